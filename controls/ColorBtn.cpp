#include "ColorBtn.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

namespace {

QColor Opaque(QRgb colour) {
    return QColor(qRed(colour), qGreen(colour), qBlue(colour), 255);
}

}  // namespace

CColorBtn::CColorBtn(QWidget* parent) : QPushButton(parent) {
    m_alpha = 250;
    m_bPressed = false;
    SetBlueScheme();
    m_red[4] = 80;
    m_green[4] = 80;
    m_blue[4] = 80;
    m_red[5] = 30;
    m_green[5] = 30;
    m_blue[5] = 30;
    m_clrTextDisabled = qRgb(180, 180, 180);
    m_clrBorderDisabled = qRgb(160, 160, 160);
}

void CColorBtn::SetBlueScheme() {
    m_red[0] = 30, m_green[0] = 170, m_blue[0] = 215;
    m_red[1] = 0, m_green[1] = 100, m_blue[1] = 125;
    m_red[2] = 0, m_green[2] = 100, m_blue[2] = 125;
    m_red[3] = 30, m_green[3] = 170, m_blue[3] = 215;
    m_clrTextNormal = qRgb(200, 240, 255);
    m_clrTextPressed = qRgb(200, 240, 255);
    m_clrBorderNormal = qRgb(200, 240, 255);
    m_clrBorderPressed = qRgb(100, 140, 150);
}

void CColorBtn::SetGoldScheme() {
    m_red[0] = 255, m_green[0] = 225, m_blue[0] = 132;
    m_red[1] = 255, m_green[1] = 155, m_blue[1] = 135;
    m_red[2] = 255, m_green[2] = 155, m_blue[2] = 135;
    m_red[3] = 255, m_green[3] = 225, m_blue[3] = 132;
    m_clrTextNormal = qRgb(10, 30, 70);
    m_clrTextPressed = qRgb(10, 30, 70);
    m_clrBorderNormal = qRgb(180, 120, 90);
    m_clrBorderPressed = qRgb(180, 120, 90);
}

void CColorBtn::SetGreenScheme() {
    m_red[0] = 0, m_green[0] = 120, m_blue[0] = 30;
    m_red[1] = 0, m_green[1] = 40, m_blue[1] = 10;
    m_red[2] = 0, m_green[2] = 40, m_blue[2] = 10;
    m_red[3] = 0, m_green[3] = 120, m_blue[3] = 30;
    m_clrTextNormal = qRgb(200, 245, 170);
    m_clrTextPressed = qRgb(150, 200, 120);
    m_clrBorderNormal = qRgb(40, 180, 80);
    m_clrBorderPressed = qRgb(10, 150, 50);
}

void CColorBtn::PreSubclassWindow() {
    m_bOwnerDraw = true;
    update();
}

CColorBtn::Look CColorBtn::ChooseLook(bool disabled, bool hotLight) const {
    if (disabled) {
        return Look::Disabled;
    }
    if (m_bPressed || hotLight) {
        return Look::Pressed;
    }
    return Look::Normal;
}

QImage CColorBtn::RenderFace(int width, int height, Look look) const {
    QImage bitmap(qMax(width, 1), qMax(height, 1), QImage::Format_ARGB32);
    bitmap.fill(Qt::transparent);

    const QRectF face(1.0, 1.0, width - 5.0, height - 5.0);
    const int start = look == Look::Normal ? 0 : look == Look::Pressed ? 2 : 4;
    const auto gradientEnd = [this](int i) {
        return QColor(m_red[i] & 0xFF, m_green[i] & 0xFF, m_blue[i] & 0xFF, m_alpha & 0xFF);
    };
    QRgb text = m_clrTextNormal, border = m_clrBorderNormal, shadow = 0xB478828C;
    if (look == Look::Pressed) {
        text = m_clrTextPressed, border = m_clrBorderPressed, shadow = 0xFFF8FAFF;
    } else if (look == Look::Disabled) {
        text = m_clrTextDisabled, border = m_clrBorderDisabled, shadow = 0xA078828C;
    }

    QPainter painter(&bitmap);
    if (!painter.isActive()) {
        return bitmap;
    }

    // Object mode stretches the 45-degree gradient over the face, so the start colour sits in
    // the top-left corner and the end colour in the bottom-right one whatever the aspect.
    QLinearGradient gradient(0.0, 0.0, 1.0, 1.0);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setSpread(QGradient::RepeatSpread);
    gradient.setColorAt(0.0, gradientEnd(start));
    gradient.setColorAt(1.0, gradientEnd(start + 1));
    painter.fillRect(face, gradient);

    painter.setPen(QPen(Opaque(border), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(face);

    QPen shadowPen(QColor::fromRgba(shadow), 3.0);
    shadowPen.setCapStyle(Qt::FlatCap);
    painter.setPen(shadowPen);
    const qreal x = face.left(), y = face.top(), w = face.width(), h = face.height();
    painter.drawLine(QPointF(x + 3, y + h + 2), QPointF(x + w + 3, y + h + 2));
    painter.drawLine(QPointF(x + w + 2, y + 3), QPointF(x + w + 2, y + h + 3));

    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(9.0);
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(Opaque(text));
    painter.drawText(face, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextDontClip, this->text());
    return bitmap;
}

void CColorBtn::paintEvent(QPaintEvent* event) {
    if (!m_bOwnerDraw) {
        QPushButton::paintEvent(event);
        return;
    }
    // The platform never reports hot-tracking for push buttons, so hovering shows no change.
    const QImage face = RenderFace(width(), height(), ChooseLook(!isEnabled(), false));
    QPainter painter(this);
    painter.drawImage(1, 1, face);
}

void CColorBtn::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_bPressed = true;
    }
    QPushButton::mousePressEvent(event);
}

void CColorBtn::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_bPressed = false;
    }
    QPushButton::mouseReleaseEvent(event);
}
