#include "IpAddressCtrl.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

int FieldValue(const QLineEdit* field) {
    const QString text = field->text();
    return text.isEmpty() ? 0 : text.toInt();
}

}  // namespace

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    layout->setContentsMargins(frame + 1, frame, frame + 1, frame);
    layout->setSpacing(0);
    auto* validator =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            dot->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(dot);
        }
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(validator);
        field->setMinimumWidth(8);
        // The control is one tab stop: Tab enters at the first field and leaves from any.
        field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        connect(field, &QLineEdit::cursorPositionChanged, this, [this, i] {
            if (m_fields[i]->hasFocus()) {
                m_current = i;
            }
        });
        layout->addWidget(field, 1);
        m_fields[i] = field;
    }
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_fields[0]);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

uint32_t CIpAddressCtrl::GetAddress() const {
    uint32_t address = 0;
    for (const QLineEdit* field : m_fields) {
        address = (address << 8) | static_cast<uint32_t>(FieldValue(field) & 0xFF);
    }
    return address;
}

void CIpAddressCtrl::SetAddress(uint32_t hostOrder) {
    for (int i = 0; i < 4; ++i) {
        const int value = static_cast<int>((hostOrder >> (8 * (3 - i))) & 0xFF);
        QLineEdit* field = m_fields[i];
        // Called back from our own notification: leave the field being typed in alone when it
        // already holds the value, so its cursor stays where the operator left it.
        if (i == m_notifyingField && FieldValue(field) == value) {
            continue;
        }
        const QString text = QString::number(value);
        if (field->text() != text) {
            field->setText(text);
        }
    }
}

void CIpAddressCtrl::ClearAddress() {
    for (QLineEdit* field : m_fields) {
        field->clear();
    }
}

bool CIpAddressCtrl::IsBlank() const {
    for (const QLineEdit* field : m_fields) {
        if (!field->text().isEmpty()) {
            return false;
        }
    }
    return true;
}

int CIpAddressCtrl::FieldIndex(QObject* object) const {
    for (int i = 0; i < 4; ++i) {
        if (m_fields[i] == object) {
            return i;
        }
    }
    return -1;
}

void CIpAddressCtrl::FocusField(int index, bool selectAll, bool atEnd) {
    if (index < 0 || index > 3) {
        return;
    }
    m_current = index;
    QLineEdit* field = m_fields[index];
    if (isVisible() && isEnabled()) {
        field->setFocus(Qt::OtherFocusReason);
    }
    if (selectAll) {
        field->selectAll();
    } else {
        field->setCursorPosition(atEnd ? field->text().size() : 0);
    }
}

void CIpAddressCtrl::OnFieldEdited(int index) {
    m_current = index;
    QLineEdit* field = m_fields[index];
    if (FieldValue(field) > 255) {
        field->setText(QStringLiteral("255"));
    }
    const bool full = field->text().size() == 3 && field->cursorPosition() == 3;
    const int previous = m_notifyingField;
    m_notifyingField = index;
    QPointer<CIpAddressCtrl> self(this);
    emit fieldChanged(index, FieldValue(field));
    if (!self) {
        return;
    }
    m_notifyingField = previous;
    // The third digit moves on to the next field.
    if (full && index < 3) {
        FocusField(index + 1, true, false);
    }
}

bool CIpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    const int index = FieldIndex(watched);
    if (index < 0) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn) {
        m_current = index;
    }
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = m_fields[index];
    const bool noSelection = !field->hasSelectedText();
    const int cursor = field->cursorPosition();
    switch (key->key()) {
        case Qt::Key_Period:
            // A dot ends a field the operator has typed into; in an empty field, or one just
            // entered by the automatic move (all selected), it is dropped, so that typing
            // "192.168.1.1" never skips a field.
            if (!field->text().isEmpty() && noSelection && cursor == field->text().size() &&
                index < 3) {
                FocusField(index + 1, true, false);
            }
            return true;
        case Qt::Key_Right:
            if (noSelection && cursor == field->text().size() && index < 3) {
                FocusField(index + 1, false, false);
                return true;
            }
            break;
        case Qt::Key_Left:
            if (noSelection && cursor == 0 && index > 0) {
                FocusField(index - 1, false, true);
                return true;
            }
            break;
        case Qt::Key_Backspace:
            if (noSelection && cursor == 0 && index > 0) {
                FocusField(index - 1, false, true);
                return true;
            }
            break;
        default:
            break;
    }
    if (m_forwarding) {
        return QWidget::eventFilter(watched, event);
    }
    // Delivered here so that a key the field leaves unhandled goes on to the parents once,
    // instead of coming back into the same field through keyPressEvent.
    static_cast<QObject*>(field)->event(key);
    m_keyFromField = !key->isAccepted();
    return true;
}

void CIpAddressCtrl::keyPressEvent(QKeyEvent* event) {
    // Keys sent to the control itself go to the field the operator is in; a key that field
    // leaves unhandled comes back here and goes on to the parent.
    if (m_forwarding || m_keyFromField) {
        m_keyFromField = false;
        QWidget::keyPressEvent(event);
        return;
    }
    m_forwarding = true;
    QPointer<CIpAddressCtrl> self(this);
    QCoreApplication::sendEvent(m_fields[m_current], event);
    if (self) {
        m_forwarding = false;
    }
    event->accept();
}

void CIpAddressCtrl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void CIpAddressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.rect = rect();
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (!isEnabled()) {
        option.state &= ~QStyle::State_Enabled;
    }
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}
