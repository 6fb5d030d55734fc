#include "ScrollPage.h"

#include <QApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>

namespace {

constexpr int kLineStep = 15;

}  // namespace

CScrollPage::CScrollPage(QWidget* parent) : QDialog(parent) {
    // A child of the main window, not a window of its own.
    setWindowFlags(Qt::Widget);
    // A dialog's own background: the main window's header must not show through the page.
    setAutoFillBackground(true);
    m_client = new QWidget(this);
    m_client->setAutoFillBackground(true);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    m_scrollBar->setContextMenuPolicy(Qt::NoContextMenu);
    m_scrollBar->setSingleStep(kLineStep);
    m_scrollBar->setRange(0, 0);
    connect(m_scrollBar, &QScrollBar::actionTriggered, this, &CScrollPage::OnScrollBarAction);
    connect(m_scrollBar, &QScrollBar::sliderReleased, this, [this] {
        OnVScroll(SB_THUMBPOSITION, m_scrollBar->sliderPosition());
        OnVScroll(SB_ENDSCROLL, 0);
    });
    qApp->installEventFilter(this);
}

CScrollPage::~CScrollPage() {
    qApp->removeEventFilter(this);
}

void CScrollPage::ScrollSetup() {
    const int visible = m_viewHeight;
    m_si.nMin = 0;
    m_si.nMax = m_pageHeight;
    m_si.nPage = visible;
    m_si.nPos = 0;
    m_si.nTrackPos = 0;
    LayOutParts();
    SyncScrollBar();
    m_viewHeight = m_pageHeight - visible;
}

void CScrollPage::SyncScrollBar() {
    const QSignalBlocker blocker(m_scrollBar);
    // The bar's own end lies one past the clamps: nMax - nPage + 1.
    m_scrollBar->setRange(m_si.nMin, qMax(m_si.nMin, m_si.nMax - m_si.nPage + 1));
    m_scrollBar->setPageStep(qMax(1, m_si.nPage));
    m_scrollBar->setValue(m_si.nPos);
}

CScrollPage::ScrollInfo CScrollPage::GetScrollInfo() const {
    return m_si;
}

void CScrollPage::ApplyPosition(int oldPos, int newPos) {
    if (newPos != oldPos) {
        OnBeforeScroll();
    }
    m_si.nPos = newPos;
    {
        const QSignalBlocker blocker(m_scrollBar);
        m_scrollBar->setValue(newPos);
    }
    if (newPos != oldPos) {
        if (m_client->isVisible()) {
            m_client->scroll(0, oldPos - newPos);
        } else {
            // QWidget::scroll does nothing while hidden; the controls move all the same.
            for (QWidget* child : m_client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                child->move(child->x(), child->y() + oldPos - newPos);
            }
        }
    }
}

void CScrollPage::OnVScroll(unsigned code, int thumbPos) {
    Q_UNUSED(thumbPos);  // the 16-bit message argument; the record's track position is used
    const ScrollInfo si = GetScrollInfo();
    const int oldPos = si.nPos;
    int newPos = oldPos;
    switch (code) {
        case SB_LINEUP:
            newPos = qMax(oldPos - kLineStep, si.nMin);
            break;
        case SB_LINEDOWN:
            newPos = qMin(oldPos + kLineStep, m_viewHeight);
            break;
        case SB_PAGEUP:
            newPos = qMax(oldPos - si.nPage, si.nMin);
            break;
        case SB_PAGEDOWN:
            newPos = qMin(oldPos + si.nPage, m_viewHeight);
            break;
        case SB_THUMBTRACK:
            newPos = si.nTrackPos;
            break;
        case SB_TOP:
            newPos = si.nMin;
            break;
        case SB_BOTTOM:
            newPos = m_viewHeight;
            break;
        default:  // SB_THUMBPOSITION, SB_ENDSCROLL and anything else
            break;
    }
    ApplyPosition(oldPos, newPos);
}

void CScrollPage::OnScrollBarAction(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            OnVScroll(SB_LINEDOWN, 0);
            break;
        case QAbstractSlider::SliderSingleStepSub:
            OnVScroll(SB_LINEUP, 0);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            OnVScroll(SB_PAGEDOWN, 0);
            break;
        case QAbstractSlider::SliderPageStepSub:
            OnVScroll(SB_PAGEUP, 0);
            break;
        case QAbstractSlider::SliderToMinimum:
            OnVScroll(SB_TOP, 0);
            break;
        case QAbstractSlider::SliderToMaximum:
            OnVScroll(SB_BOTTOM, 0);
            break;
        case QAbstractSlider::SliderMove:
            m_si.nTrackPos = m_scrollBar->sliderPosition();
            OnVScroll(SB_THUMBTRACK, m_si.nTrackPos & 0xFFFF);
            break;
        default:
            return;
    }
    // The slider takes the position the handler chose, not its own step.
    m_scrollBar->setSliderPosition(m_si.nPos);
}

void CScrollPage::OnMouseWheel(int delta) {
    if (delta == 0) {
        return;
    }
    const ScrollInfo si = GetScrollInfo();
    const int oldPos = si.nPos;
    const int newPos =
        delta < 0 ? qMin(oldPos + kLineStep, m_viewHeight) : qMax(oldPos - kLineStep, si.nMin);
    ApplyPosition(oldPos, newPos);
}

bool CScrollPage::PreTranslateMessage(QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // With Alt held the keys are system keys and do not scroll.
    if (key->modifiers() & Qt::AltModifier) {
        return false;
    }
    const ScrollInfo si = GetScrollInfo();
    const int oldPos = si.nPos;
    int newPos = oldPos;
    switch (key->key()) {
        case Qt::Key_PageUp:
            newPos = qMax(oldPos - si.nPage, si.nMin);
            break;
        case Qt::Key_PageDown:
            newPos = qMin(oldPos + si.nPage, m_viewHeight);
            break;
        case Qt::Key_Up:
            newPos = qMax(oldPos - kLineStep, si.nMin);
            break;
        case Qt::Key_Down:
            newPos = qMin(oldPos + kLineStep, m_viewHeight);
            break;
        default:
            return false;
    }
    ApplyPosition(oldPos, newPos);
    return false;
}

void CScrollPage::ScrollTo(int position) {
    const int oldPos = GetScrollInfo().nPos;
    ApplyPosition(oldPos, qMin(position, m_viewHeight));
}

void CScrollPage::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOutParts();
}

void CScrollPage::LayOutParts() {
    const int barWidth = m_scrollBar->sizeHint().width();
    m_scrollBar->setGeometry(width() - barWidth, 0, barWidth, height());
    m_client->setGeometry(0, 0, qMax(0, width() - barWidth), height());
}

void CScrollPage::wheelEvent(QWheelEvent* event) {
    OnMouseWheel(event->angleDelta().y());
    event->accept();
}

bool CScrollPage::KeyRoute::IsOriginalTarget(QObject* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    // A new event may reuse the address of an old one on the stack: the release, and the
    // shortcut check that precedes each new press, end the record. A press handed on by
    // sendEvent gets a shortcut check of its own, with the key and time of that press.
    if (type == QEvent::KeyRelease) {
        m_event = nullptr;
        return false;
    }
    if (type == QEvent::ShortcutOverride) {
        const auto* check = static_cast<QKeyEvent*>(event);
        if (check->timestamp() != m_timestamp || check->key() != m_key) {
            m_event = nullptr;
        }
        return false;
    }
    if (type != QEvent::KeyPress || !receiver->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(receiver);
    const QWidget* focus = QApplication::focusWidget();
    bool travelling = focus && focus != widget && widget->isAncestorOf(focus);
    // The same event again: on its way up from where it was first delivered, or handed back
    // down to that control by a compound widget (sendEvent makes it non-spontaneous). A held
    // key repeats as new spontaneous presses to the same control.
    if (!travelling && event == m_event && m_receiver) {
        travelling = (m_receiver != widget && widget->isAncestorOf(m_receiver)) ||
                     (m_receiver == widget && !event->spontaneous());
    }
    if (!travelling) {
        m_event = event;
        m_receiver = widget;
        m_timestamp = static_cast<QKeyEvent*>(event)->timestamp();
        m_key = static_cast<QKeyEvent*>(event)->key();
    }
    return !travelling;
}

bool CScrollPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrollBar && event->type() == QEvent::Wheel) {
        // The bar's own wheel handling would step by the wheel's size.
        OnMouseWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    }
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease ||
        type == QEvent::ShortcutOverride) {
        // Keys addressed to the page or any of its controls scroll, and still go on to them.
        if (m_keyRoute.IsOriginalTarget(watched, event)) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == this || isAncestorOf(widget)) {
                PreTranslateMessage(event);
            }
        }
    }
    return false;
}
