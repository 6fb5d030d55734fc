/*
 * Paints a push button with its own gradient, border and shadow. The colour arrays hold start and
 * end pairs: 0 and 1 normal, 2 and 3 pressed, 4 and 5 disabled; ApplyScheme fills the first four,
 * the constructor the last two. Mouse events set m_bPressed, ChooseLook picks the look from it and
 * the enabled state, and RenderFace draws that look into an image for paintEvent. This needs
 * m_bOwnerDraw, which PreSubclassWindow sets; otherwise QPushButton paints itself.
 */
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

// The normal and pressed values of one scheme; the disabled look is the same for all.
struct ColorBtnScheme {
    struct Rgb {
        uint16_t r, g, b;
    };
    Rgb normalStart, normalEnd, pressedStart, pressedEnd;
    Rgb textNormal, textPressed, borderNormal, borderPressed;
};

namespace {

using Rgb = ColorBtnScheme::Rgb;
using Scheme = ColorBtnScheme;

// In these three schemes the pressed gradient is the normal one with its ends swapped, so pressing
// reverses the shading.
constexpr Scheme kBlue{{30, 170, 215},  {0, 100, 125},   {0, 100, 125},   {30, 170, 215},
                       {200, 240, 255}, {200, 240, 255}, {200, 240, 255}, {100, 140, 150}};
constexpr Scheme kGold{{255, 225, 132}, {255, 155, 135}, {255, 155, 135}, {255, 225, 132},
                       {10, 30, 70},    {10, 30, 70},    {180, 120, 90},  {180, 120, 90}};
constexpr Scheme kGreen{{0, 120, 30},    {0, 40, 10},     {0, 40, 10},   {0, 120, 30},
                        {200, 245, 170}, {150, 200, 120}, {40, 180, 80}, {10, 150, 50}};

QRgb Opaque(Rgb c) {
    return qRgb(c.r, c.g, c.b);
}

}  // namespace

// Leaves slots 4 and 5 alone, so the disabled look survives a change of scheme. New colours show
// at the next paint.
void CColorBtn::ApplyScheme(const ColorBtnScheme& scheme) {
    const Rgb ends[4] = {scheme.normalStart, scheme.normalEnd, scheme.pressedStart,
                         scheme.pressedEnd};
    for (size_t i = 0; i < 4; ++i) {
        m_red[i] = ends[i].r;
        m_green[i] = ends[i].g;
        m_blue[i] = ends[i].b;
    }
    m_clrTextNormal = Opaque(scheme.textNormal);
    m_clrTextPressed = Opaque(scheme.textPressed);
    m_clrBorderNormal = Opaque(scheme.borderNormal);
    m_clrBorderPressed = Opaque(scheme.borderPressed);
}

void CColorBtn::SetBlueScheme() {
    ApplyScheme(kBlue);
}

void CColorBtn::SetGoldScheme() {
    ApplyScheme(kGold);
}

void CColorBtn::SetGreenScheme() {
    ApplyScheme(kGreen);
}

void CColorBtn::PreSubclassWindow() {
    m_bOwnerDraw = true;
    update();
}

CColorBtn::Look CColorBtn::ChooseLook(bool disabled, bool hotLight) const {
    // Tested first, so a button disabled while held down does not show the pressed face.
    if (disabled) {
        return Look::Disabled;
    }
    if (m_bPressed || hotLight) {
        return Look::Pressed;
    }
    return Look::Normal;
}

QImage CColorBtn::RenderFace(int width, int height, Look look) const {
    // A size of 0 would give a null image that cannot be painted on, hence at least 1 by 1.
    QImage bitmap(qMax(width, 1), qMax(height, 1), QImage::Format_ARGB32);
    bitmap.fill(Qt::transparent);

    // The 5 pixels taken off leave room for the shadow: at 100 by 30 the face is 95 by 25, with
    // its right edge at 96 and its bottom edge at 26.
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

    // fromRgba keeps the alpha byte, so 0xB4 makes the normal shadow 180 of 255 opaque; a QColor
    // built straight from the QRgb would drop it.
    QPen shadowPen(QColor::fromRgba(shadow), 3.0);
    shadowPen.setCapStyle(Qt::FlatCap);
    painter.setPen(shadowPen);
    const qreal x = face.left(), y = face.top(), w = face.width(), h = face.height();
    // At 100 by 30 this line runs from x 4 to 99 at y 28, and the next from y 4 to 29 at x 98, so
    // the shadow falls down and to the right.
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
        // Set before the base handler, which repaints the button, so that paint already shows the
        // pressed face.
        m_bPressed = true;
    }
    QPushButton::mousePressEvent(event);
}

void CColorBtn::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Cleared before the base handler, which may emit clicked(), so a slot that repaints the
        // button finds it released.
        m_bPressed = false;
    }
    QPushButton::mouseReleaseEvent(event);
}
