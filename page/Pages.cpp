// The page itself: building template 130, the message map, start-up and shutdown, and the
// keys the page keeps.
#include "Pages.h"

#include <cstdio>

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include "DialogTemplate.h"
#include "IpAddressCtrl.h"
#include "config/Address.h"
#include "link/MySoc.h"

namespace {

constexpr int kPagesTemplate = 130;

}  // namespace

CPages::CPages() {
    // The parts of the window come with Create; the model already holds its start values.
}

CPages::~CPages() {
    // OnDestroy normally released the connection; one left over must not outlive its owner.
    delete m_pSocket;
    m_pSocket = nullptr;
}

// The order matters: the template is checked before anything is built, the first controls are
// built before they are wired, and they are wired before OnInitDialog fills them. On false no
// control has been made.
bool CPages::Create(QWidget* parent) {
    if (parent != nullptr) {
        // The page lives inside the main window, not as a window of its own.
        setParent(parent, Qt::Widget);
    }
    const DialogTemplate& pageTemplate = GetDialogTemplate(kPagesTemplate);
    if (!HasEveryControl(pageTemplate)) {
        return false;
    }
    m_firstScreenHeight = m_viewHeight;  // ScrollSetup turns m_viewHeight into a position
    m_dialogControls = std::make_unique<DialogControls>(pageTemplate, ClientArea());
    const bool defer = m_deferBelowFirstScreen;
    const int firstScreen = m_firstScreenHeight;
    m_dialogControls->Build([defer, firstScreen](const ControlTemplate& c) {
        // The top edge decides: a control that starts on the first screen and runs past its foot
        // is built now, and one that starts at or below the foot waits.
        return !defer || DluToPixelY(c.y) < firstScreen;
    });

    // InitControls uses m_log directly, so it has to be set before OnInitDialog. Going through
    // GetDlgItem means that a log left for later would be made here, and the other deferred
    // controls with it.
    m_log = qobject_cast<QTextEdit*>(GetDlgItem(IDC_LOG));
    // While this is set, Configure stores settings for controls not yet made. Once it is cleared,
    // Configure makes the controls instead.
    m_starting = true;
    ConnectMessageMap();
    OnInitDialog();
    m_starting = false;
    return true;
}

// The rest of the page casts and dereferences controls without checking, on the strength of this
// test. An id or kind that a handler newly relies on should be tested here too.
bool CPages::HasEveryControl(const DialogTemplate& t) {
    auto is = [&t](int id, ControlTemplate::Kind kind) {
        const ControlTemplate* c = t.Find(id);
        return c != nullptr && c->kind == kind;
    };
    // SwitchControls and OnInitDialog walk this whole range, so a gap in the ids would give them a
    // null pointer.
    for (int id = IDC_FIRST_SWITCHED; id <= IDC_LAST_SWITCHED; ++id) {
        if (t.Find(id) == nullptr) {
            return false;
        }
    }
    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        for (const int id :
             {BaudListId(i), DataBitsListId(i), ParityListId(i), StopBitsListId(i)}) {
            if (!is(id, ControlTemplate::ComboBox)) {
                return false;
            }
        }
        if (!is(LocalPortEditId(i), ControlTemplate::Edit) ||
            !is(RemotePortEditId(i), ControlTemplate::Edit) ||
            !is(RemoteIpId(i), ControlTemplate::IpAddress)) {
            return false;
        }
    }
    for (int id = IDC_TARGET_ADDRESS; id <= IDC_DEVICE_GATE; ++id) {
        if (!is(id, ControlTemplate::IpAddress)) {
            return false;
        }
    }
    if (!is(IDC_MAC, ControlTemplate::Edit) || !is(IDC_LOG, ControlTemplate::Log) ||
        !is(IDC_STATUS, ControlTemplate::Label)) {
        return false;
    }
    // InitControls casts each of these to CColorBtn with static_cast, so being a push button is
    // not enough: the template must mark it as a colour button.
    for (const int id : ButtonIds()) {
        const ControlTemplate* c = t.Find(id);
        if (c == nullptr || c->kind != ControlTemplate::PushButton || !c->colourButton) {
            return false;
        }
    }
    return true;
}

// Null before Create has built anything, for a control left for later, and for an id the template
// does not have.
QWidget* CPages::Made(int id) const {
    return m_dialogControls != nullptr ? m_dialogControls->ById().value(id) : nullptr;
}

QWidget* CPages::GetDlgItem(int id) {
    // One missing id makes all the deferred controls, not just the one asked for. For an id
    // unknown to the template the result is still null.
    if (Made(id) == nullptr && HasDeferredControls()) {
        MakeDeferredControls();
    }
    return Made(id);
}

QComboBox* CPages::List(int id) {
    return qobject_cast<QComboBox*>(GetDlgItem(id));
}

CColorBtn* CPages::Button(int id) {
    return qobject_cast<CColorBtn*>(GetDlgItem(id));
}

QLabel* CPages::StatusLabel() {
    return qobject_cast<QLabel*>(GetDlgItem(IDC_STATUS));
}

// A made control is set at once. During start-up a missing one has its setter queued, so that
// start-up does not force it into being; later on it is made first and then set. A setter must
// therefore capture by value and not count on running before Configure returns.
void CPages::Configure(int id, std::function<void(QWidget*)> set) {
    if (QWidget* control = Made(id)) {
        set(control);
    } else if (m_starting && HasDeferredControls()) {
        m_startSettings.emplace_back(id, std::move(set));
    } else if (QWidget* made = GetDlgItem(id)) {
        set(made);
    }
}

void CPages::SetListIndex(int id, int index) {
    Configure(id,
              [index](QWidget* list) { static_cast<QComboBox*>(list)->setCurrentIndex(index); });
}

bool CPages::HasDeferredControls() const {
    return m_dialogControls != nullptr && !m_dialogControls->Complete();
}

// Builds the rest at the current scroll offset, then replays the queued setters. Calling it again
// is harmless, so the paint timer, input, scrolling and resizing can each call it without asking
// who came first.
void CPages::MakeDeferredControls() {
    if (!HasDeferredControls()) {
        return;
    }
    // Placed as the scrolled controls are.
    m_dialogControls->BuildRest(QPoint(0, -GetScrollInfo().nPos));
    // What start-up gave them, in the order it gave it.
    const auto settings = std::move(m_startSettings);
    // The queue is moved out and emptied before any setter runs, so a setter that calls back into
    // the page cannot disturb the list being walked.
    m_startSettings.clear();
    for (const auto& [id, set] : settings) {
        set(Made(id));
    }
}

// Only watches: the event goes on to the base class in every case, so the key or click that
// triggers the building still reaches its widget.
bool CPages::eventFilter(QObject* watched, QEvent* event) {
    if (HasDeferredControls()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && watched == ClientArea() && !m_makeScheduled) {
            // Once this first frame is out.
            m_makeScheduled = true;
            // A zero timer fires once control is back in the event loop, after this paint has been
            // handled. With the page as its context it is dropped if the page goes first, and
            // m_makeScheduled keeps repeated paints from starting more timers.
            QTimer::singleShot(0, this, &CPages::MakeDeferredControls);
        } else if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride ||
                    type == QEvent::MouseButtonPress || type == QEvent::Wheel) &&
                   watched->isWidgetType() &&
                   static_cast<QWidget*>(watched)->window() == window()) {
            // Before the input is handled: a Tab, a scroll or a click may reach them.
            MakeDeferredControls();
        }
    }
    return CScrollPage::eventFilter(watched, event);
}

void CPages::resizeEvent(QResizeEvent* event) {
    CScrollPage::resizeEvent(event);
    // A page taller than the first screen would show empty space where the deferred controls
    // belong. Before Create there is nothing to build and the call returns at once.
    if (height() > m_firstScreenHeight) {
        MakeDeferredControls();
    }
}

void CPages::OnBeforeScroll() {
    MakeDeferredControls();
}

// Connections go through Configure as well, so a deferred button is wired when it is made and is
// not made early just for this.
void CPages::ConnectMessageMap() {
    auto onClick = [this](int id, void (CPages::*handler)()) {
        Configure(id, [this, handler](QWidget* control) {
            if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                connect(button, &QAbstractButton::clicked, this, handler);
            }
        });
    };
    onClick(IDC_CONNECT, &CPages::OnBnClickedConnect);
    onClick(IDC_MODIFY_IP, &CPages::OnBnClickedModifyIp);
    onClick(IDC_QUERY_MAC, &CPages::OnBnClickedQueryMac);
    onClick(IDC_MODIFY_MAC, &CPages::OnBnClickedModifyMac);
    onClick(IDC_QUERY_CURRENT, &CPages::OnBnClickedQueryCurrent);
    onClick(IDC_QUERY_HISTORY, &CPages::OnBnClickedQueryHistory);
    onClick(IDC_CONFIRM, &CPages::OnBnClickedConfirm);

    // The four buttons of each channel: one handler per kind, told the channel.
    static constexpr std::array<void (CPages::*)(int), 4> kChannelHandlers{
        &CPages::OnBnClickedLocalPort, &CPages::OnBnClickedRemotePort, &CPages::OnBnClickedRemoteIp,
        &CPages::OnBnClickedSerial};
    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        // The kind serves both as offset in the button id and as index into kChannelHandlers, so
        // that array must keep the order of ChannelKind. Channel 2 with kind 1 is button 1208 + 8
        // + 1 = 1217 and calls OnBnClickedRemotePort(2).
        for (const int kind : {kLocalPortKind, kRemotePortKind, kRemoteIpKind, kSerialKind}) {
            Configure(ChannelButtonId(i, kind), [this, i, kind](QWidget* control) {
                if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                    connect(button, &QAbstractButton::clicked, this,
                            [this, i, kind] { (this->*kChannelHandlers[size_t(kind)])(i); });
                }
            });
        }
    }
    onClick(IDC_MAC_FROM_TIME, &CPages::OnBnClickedMacFromTime);

    // Needed as a real object for connect, so unlike the buttons it is made now if it was left for
    // later.
    auto* target = qobject_cast<CIpAddressCtrl*>(GetDlgItem(IDC_TARGET_ADDRESS));
    connect(target, &CIpAddressCtrl::fieldChanged, this, &CPages::OnTargetAddressChanged);
}

// Runs from general to particular: everything off, default list items, looks, then the record or
// the factory network, and last the model to the controls. Each later step may override an earlier
// one.
bool CPages::OnInitDialog() {
    ScrollSetup();

    for (int id = IDC_FIRST_SWITCHED; id <= IDC_LAST_SWITCHED; ++id) {
        Configure(id, [](QWidget* control) { control->setEnabled(false); });
    }
    // 1188 lies within the range just disabled, so this has to come after the loop.
    Configure(IDC_TARGET_ADDRESS, [](QWidget* control) { control->setEnabled(true); });

    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        // These items stay only when no record is read; otherwise FillFromHistory replaces them.
        SetListIndex(BaudListId(i), 3);      // "9600"
        SetListIndex(DataBitsListId(i), 1);  // "8"
        SetListIndex(ParityListId(i), 0);    // "无校验"
        SetListIndex(StopBitsListId(i), 0);  // "1"
    }

    InitControls();

    m_hNotifyWnd = parentWidget();

    if (ReadHistory()) {
        FillFromHistory();
    } else {
        m_model.TakeFactoryNetwork();
    }

    // Both branches above leave addresses and ports in the model only, so this must come after
    // them or the edits would show the earlier values.
    UpdateData(false);
    return true;
}

void CPages::InitControls() {
    static constexpr std::array<int, kButtonCount> kIds = ButtonIds();
    for (size_t k = 0; k < kIds.size(); ++k) {
        // An entry of m_buttons stays null until its button is made; k is copied because the
        // setter may run after the loop has ended.
        Configure(kIds[k], [this, k](QWidget* control) {
            m_buttons[k] = static_cast<CColorBtn*>(control);
            m_buttons[k]->PreSubclassWindow();
        });
    }
    // Queued after the general set-up of all buttons, so these two schemes are applied last, for
    // deferred buttons too.
    Configure(IDC_CONNECT,
              [](QWidget* control) { static_cast<CColorBtn*>(control)->SetGreenScheme(); });
    Configure(IDC_CONFIRM,
              [](QWidget* control) { static_cast<CColorBtn*>(control)->SetGoldScheme(); });

    // Default character format of the log: what it had, made bold, 10 points, "微软雅黑"
    // (with a CJK face behind it where that font is missing), in the text colour.
    QTextCharFormat format = m_log->currentCharFormat();
    format.setFontWeight(QFont::Bold);
    format.setFontPointSize(10);
    format.setFontFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC"),
                            QStringLiteral("Noto Sans CJK")});
    format.setForeground(QColor(0, 100, 160));
    // ShowLogEntry inserts each entry with this format and restores it afterwards, so clearing the
    // log does not lose the look.
    m_logFormat = format;

    // The document font and the palette are set to match, for text that carries no character
    // format of its own.
    QFont font = m_log->document()->defaultFont();
    font.setBold(true);
    font.setPointSize(10);
    font.setFamilies(format.fontFamilies().toStringList());
    m_log->document()->setDefaultFont(font);
    QPalette palette = m_log->palette();
    palette.setColor(QPalette::Text, QColor(0, 100, 160));
    m_log->setPalette(palette);
    m_log->setCurrentCharFormat(format);
}

// The controls must still exist here, as both the exchange and the record read from them. The save
// goes ahead whatever UpdateData returns.
void CPages::OnDestroy() {
    UpdateData(true);
    // The window is going: what the status line would say goes to standard error.
    const QString unread = m_historyUnreadReason;
    // The reason for the unread file is copied before this call, so the message below can still
    // name it if saving changes the member.
    const tarnel::HistoryWriteResult saved = SaveHistory();
    if (!saved.written()) {
        std::fprintf(stderr, "tarnel: %s\n", qPrintable(saved.reason));
    } else if (!saved.setAsideAs.isEmpty()) {
        std::fprintf(stderr, "tarnel: %s; it was kept as %s before the record was saved\n",
                     qPrintable(unread), qPrintable(saved.setAsideAs));
    }
    if (m_pSocket != nullptr) {
        delete m_pSocket;
        // Nulled so that the destructor's own delete has nothing left to do.
        m_pSocket = nullptr;
    }
}

void CPages::keyPressEvent(QKeyEvent* e) {
    // Enter and Esc do nothing on the page and go no further.
    switch (e->key()) {
        // Key_Return is the main key and Key_Enter the one on the keypad. Accepting the event
        // without calling the base class keeps it from being passed to the parent widget.
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            e->accept();
            return;
        default:
            CScrollPage::keyPressEvent(e);
    }
}
