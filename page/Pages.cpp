// The page itself: building, start-up, the control exchange, the connection handlers, the
// status line and the log pane.
#include "Pages.h"

#include <algorithm>

#include <cstdio>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "ActivityLog.h"
#include "Address.h"
#include "DialogTemplate.h"
#include "IpAddressCtrl.h"
#include "MessageHook.h"
#include "Messages.h"
#include "MySoc.h"
#include "Protocol.h"

using tarnel::CMessageEvent;
using tarnel::DecoderAction;

namespace {

constexpr int kPagesTemplate = 130;

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// An integer edit holds optional blanks, an optional sign, decimal digits and optional
// blanks. A value beyond the 32-bit range is held at its limit, as the history record holds
// it, so that no text wraps round into a valid port.
bool ParseExchangeInteger(const QString& text, int32_t* value) {
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n && IsBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < n && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    const qsizetype digitsStart = pos;
    constexpr uint64_t kBeyond = uint64_t(1) << 32;  // past either limit
    uint64_t magnitude = 0;
    while (pos < n && text[pos] >= u'0' && text[pos] <= u'9') {
        magnitude = std::min(kBeyond, magnitude * 10u + uint64_t(text[pos].unicode() - u'0'));
        ++pos;
    }
    if (pos == digitsStart) {
        return false;
    }
    while (pos < n && IsBlank(text[pos])) {
        ++pos;
    }
    if (pos != n) {
        return false;
    }
    const int64_t signedValue = negative ? -int64_t(magnitude) : int64_t(magnitude);
    *value = int32_t(std::clamp<int64_t>(signedValue, INT32_MIN, INT32_MAX));
    return true;
}

QString Dotted(quintptr address) {
    return tarnel::DottedAddress(uint32_t(address));
}

}  // namespace

CPages::CPages() {
    // The parts of the window come with Create; the model already holds its start values.
}

CPages::~CPages() {
    // OnDestroy normally released the connection; one left over must not outlive its owner.
    delete m_pSocket;
    m_pSocket = nullptr;
}

bool CPages::Create(QWidget* parent) {
    if (parent != nullptr) {
        // The page lives inside the main window, not as a window of its own.
        setParent(parent, Qt::Widget);
    }
    const DialogTemplate& pageTemplate = GetDialogTemplate(kPagesTemplate);
    m_controls = BuildDialogControls(pageTemplate, ClientArea());

    // Everything the handlers address must be there, of the kind they expect.
    for (int id = IDC_FIRST_SWITCHED; id <= IDC_LAST_SWITCHED; ++id) {
        if (m_controls.value(id) == nullptr) {
            return false;
        }
    }
    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        for (const int id :
             {BaudListId(i), DataBitsListId(i), ParityListId(i), StopBitsListId(i)}) {
            if (List(id) == nullptr) {
                return false;
            }
        }
        if (qobject_cast<QLineEdit*>(GetDlgItem(LocalPortEditId(i))) == nullptr ||
            qobject_cast<QLineEdit*>(GetDlgItem(RemotePortEditId(i))) == nullptr ||
            qobject_cast<CIpAddressCtrl*>(GetDlgItem(RemoteIpId(i))) == nullptr) {
            return false;
        }
    }
    for (int id = IDC_TARGET_ADDRESS; id <= IDC_DEVICE_GATE; ++id) {
        if (qobject_cast<CIpAddressCtrl*>(GetDlgItem(id)) == nullptr) {
            return false;
        }
    }
    if (qobject_cast<QLineEdit*>(GetDlgItem(IDC_MAC)) == nullptr ||
        qobject_cast<QTextEdit*>(GetDlgItem(IDC_LOG)) == nullptr || StatusLabel() == nullptr) {
        return false;
    }
    for (const int id : ButtonIds()) {
        if (Button(id) == nullptr) {
            return false;
        }
    }

    m_log = qobject_cast<QTextEdit*>(GetDlgItem(IDC_LOG));
    ConnectMessageMap();
    OnInitDialog();
    return true;
}

QWidget* CPages::GetDlgItem(int id) const {
    return m_controls.value(id);
}

QComboBox* CPages::List(int id) const {
    return qobject_cast<QComboBox*>(GetDlgItem(id));
}

CColorBtn* CPages::Button(int id) const {
    return qobject_cast<CColorBtn*>(GetDlgItem(id));
}

QLabel* CPages::StatusLabel() const {
    return qobject_cast<QLabel*>(GetDlgItem(IDC_STATUS));
}

void CPages::ConnectMessageMap() {
    auto onClick = [this](int id, void (CPages::*handler)()) {
        if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
            connect(button, &QAbstractButton::clicked, this, handler);
        }
    };
    onClick(IDCANCEL, &CPages::OnCancel);
    onClick(IDOK, &CPages::OnOK);
    onClick(IDC_CONNECT, &CPages::OnBnClickedConnect);
    onClick(IDC_MODIFY_IP, &CPages::OnBnClickedModifyIp);
    onClick(IDC_QUERY_MAC, &CPages::OnBnClickedQueryMac);
    onClick(IDC_MODIFY_MAC, &CPages::OnBnClickedModifyMac);
    onClick(IDC_QUERY_CURRENT, &CPages::OnBnClickedQueryCurrent);
    onClick(IDC_QUERY_HISTORY, &CPages::OnBnClickedQueryHistory);
    onClick(IDC_LOAD_HISTORY, &CPages::OnBnClickedLoadHistory);
    onClick(IDC_CONFIRM, &CPages::OnBnClickedConfirm);

#define TARNEL_CHANNEL_MAP(n)                                            \
    &CPages::OnBnClickedLocalPort##n, &CPages::OnBnClickedRemotePort##n, \
        &CPages::OnBnClickedRemoteIp##n, &CPages::OnBnClickedSerial##n
    static constexpr std::array<void (CPages::*)(), 32> kChannelHandlers{
        TARNEL_CHANNEL_MAP(1), TARNEL_CHANNEL_MAP(2), TARNEL_CHANNEL_MAP(3), TARNEL_CHANNEL_MAP(4),
        TARNEL_CHANNEL_MAP(5), TARNEL_CHANNEL_MAP(6), TARNEL_CHANNEL_MAP(7), TARNEL_CHANNEL_MAP(8)};
#undef TARNEL_CHANNEL_MAP
    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        for (const int kind : {kLocalPortKind, kRemotePortKind, kRemoteIpKind, kSerialKind}) {
            onClick(ChannelButtonId(i, kind), kChannelHandlers[size_t(4 * i + kind)]);
        }
    }
    onClick(IDC_MAC_FROM_TIME, &CPages::OnBnClickedMacFromTime);

    auto* target = qobject_cast<CIpAddressCtrl*>(GetDlgItem(IDC_TARGET_ADDRESS));
    connect(target, &CIpAddressCtrl::fieldChanged, this, &CPages::OnTargetAddressChanged);
}

bool CPages::OnInitDialog() {
    ScrollSetup();

    for (int id = IDC_FIRST_SWITCHED; id <= IDC_LAST_SWITCHED; ++id) {
        GetDlgItem(id)->setEnabled(false);
    }
    GetDlgItem(IDC_TARGET_ADDRESS)->setEnabled(true);

    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        List(BaudListId(i))->setCurrentIndex(3);      // "9600"
        List(DataBitsListId(i))->setCurrentIndex(1);  // "8"
        List(ParityListId(i))->setCurrentIndex(0);    // "无校验"
        List(StopBitsListId(i))->setCurrentIndex(0);  // "1"
    }

    InitControls();

    m_hNotifyWnd = parentWidget();

    if (ReadHistory()) {
        FillFromHistory();
    } else {
        m_model.m_deviceIp = tarnel::HostAddress(192, 168, 1, 200);
        m_model.m_targetAddress = tarnel::HostAddress(192, 168, 1, 200);
        m_model.m_deviceMask = tarnel::HostAddress(255, 255, 255, 0);
        m_model.m_deviceGate = tarnel::HostAddress(192, 168, 1, 1);
    }

    UpdateData(false);
    return true;
}

void CPages::InitControls() {
    static constexpr std::array<int, kButtonCount> kIds = ButtonIds();
    for (size_t k = 0; k < kIds.size(); ++k) {
        m_buttons[k] = Button(kIds[k]);
        m_buttons[k]->PreSubclassWindow();
    }
    Button(IDC_CONNECT)->SetGreenScheme();
    Button(IDC_CONFIRM)->SetGoldScheme();

    // Default character format of the log: what it had, made bold, 10 points, "微软雅黑"
    // (with a CJK face behind it where that font is missing), in the text colour.
    QTextCharFormat format = m_log->currentCharFormat();
    format.setFontWeight(QFont::Bold);
    format.setFontPointSize(10);
    format.setFontFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC"),
                            QStringLiteral("Noto Sans CJK")});
    format.setForeground(QColor(0, 100, 160));
    m_logFormat = format;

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

QTextCharFormat CPages::LogDefaultFormat() const {
    return m_logFormat;
}

void CPages::OnDestroy() {
    UpdateData(true);
    // The window is going: what the status line would say goes to standard error.
    const QString unread = m_historyUnreadReason;
    const tarnel::HistoryWriteResult saved = SaveHistory();
    if (!saved.written()) {
        std::fprintf(stderr, "tarnel: %s\n", qPrintable(saved.reason));
    } else if (!saved.setAsideAs.isEmpty()) {
        std::fprintf(stderr, "tarnel: %s; it was kept as %s before the record was saved\n",
                     qPrintable(unread), qPrintable(saved.setAsideAs));
    }
    if (m_pSocket != nullptr) {
        delete m_pSocket;
        m_pSocket = nullptr;
    }
}

// ---- the control exchange ----

bool CPages::UpdateData(bool saveAndValidate) {
    return DoDataExchange(saveAndValidate);
}

bool CPages::DoDataExchange(bool saveAndValidate) {
    auto text = [&](int id, QString& member) {
        auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
        if (saveAndValidate) {
            member = edit->text();
        } else {
            edit->setText(member);
        }
    };
    auto address = [&](int id, uint32_t& member) {
        auto* control = qobject_cast<CIpAddressCtrl*>(GetDlgItem(id));
        if (saveAndValidate) {
            member = control->GetAddress();
        } else {
            control->SetAddress(member);
        }
    };
    auto integer = [&](int id, int32_t& member) {
        auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
        if (!saveAndValidate) {
            edit->setText(QString::number(member));
            return true;
        }
        int32_t value = 0;
        if (!ParseExchangeInteger(edit->text(), &value)) {
            TarnelIntegerPrompt(this);
            edit->setFocus();
            return false;
        }
        member = value;
        return true;
    };

    text(IDC_MAC, m_model.m_strMac);
    address(IDC_DEVICE_IP, m_model.m_deviceIp);
    address(IDC_DEVICE_MASK, m_model.m_deviceMask);
    address(IDC_DEVICE_GATE, m_model.m_deviceGate);
    address(IDC_TARGET_ADDRESS, m_model.m_targetAddress);
    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        const size_t k = size_t(i);
        if (!integer(LocalPortEditId(i), m_model.m_localPort[k]) ||
            !integer(RemotePortEditId(i), m_model.m_remotePort[k])) {
            return false;
        }
        address(RemoteIpId(i), m_model.m_remoteIp[k]);
    }
    m_log = qobject_cast<QTextEdit*>(GetDlgItem(IDC_LOG));
    return true;
}

void CPages::FillFromHistory() {
    const tarnel::DeviceConfigImage& h = m_model.m_historyImage;
    m_model.m_deviceIp = tarnel::FromNetworkField(h.ip);
    m_model.m_targetAddress = m_model.m_deviceIp;
    m_model.m_deviceMask = tarnel::FromNetworkField(h.mask);
    m_model.m_deviceGate = tarnel::FromNetworkField(h.gate);
    for (int i = 0; i < tarnel::kChannelCount; ++i) {
        const size_t k = size_t(i);
        SelectBaudItem(List(BaudListId(i)), h.baudRate[k]);
        List(DataBitsListId(i))->setCurrentIndex(h.dataBits[k] == 7 ? 0 : 1);
        const int parity = h.parity[k];
        List(ParityListId(i))->setCurrentIndex(parity >= 0 && parity <= 2 ? parity : 0);
        List(StopBitsListId(i))->setCurrentIndex(h.stopBits[k] == 1 ? 0 : 1);
        m_model.m_localPort[k] = h.localPort[k];
        m_model.m_remotePort[k] = h.remotePort[k];
        m_model.m_remoteIp[k] = tarnel::FromNetworkField(h.remoteIp[k]);
    }
}

void CPages::SelectBaudItem(QComboBox* list, int rate) {
    static constexpr std::array<int, 8> kRates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    int index = 3;  // "9600" for any rate not in the list
    for (size_t k = 0; k < kRates.size(); ++k) {
        if (kRates[k] == rate) {
            index = int(k);
        }
    }
    list->setCurrentIndex(index);
}

// ---- the connection ----

void CPages::SwitchControls(bool enabled) {
    for (int id = IDC_FIRST_SWITCHED; id <= IDC_LAST_SWITCHED; ++id) {
        GetDlgItem(id)->setEnabled(enabled);
    }
}

void CPages::ShowDisconnected() {
    delete m_pSocket;
    m_pSocket = nullptr;
    m_model.m_bConnected = 0;
    SwitchControls(false);
    GetDlgItem(IDC_TARGET_ADDRESS)->setEnabled(true);
    qobject_cast<QAbstractButton*>(GetDlgItem(IDC_CONNECT))->setText(QStringLiteral("连接"));
}

void CPages::OnBnClickedConnect() {
    m_model.m_currentImage.Clear();
    if (m_model.m_bConnected == 0) {
        ConnectDevice();
        return;
    }
    ShowDisconnected();
    SetStatusText(QStringLiteral("断开到设备的连接"));
}

int CPages::ConnectDevice() {
    if (m_pSocket != nullptr) {
        delete m_pSocket;
        m_pSocket = nullptr;
    }
    m_model.m_recvArea.fill(0);
    m_model.m_rxBuffer.fill(0);
    m_model.m_rxLength = 0;
    // Socket support needs no initialisation here: QTcpSocket is always available.
    m_pSocket = new CMySoc;
    UpdateData(true);

    m_pSocket->m_nRecvBufSize = m_model.m_recvAreaSize;
    m_pSocket->m_hOwner = this;
    m_pSocket->m_pRecvBuf = m_model.m_recvArea.data();
    m_pSocket->m_dwPeerAddress = m_model.m_targetAddress;
    m_pSocket->m_strPeerAddress = tarnel::DottedAddress(m_model.m_targetAddress);
    m_pSocket->m_bLinked = 0;
    m_pSocket->m_nPeerPort = tarnel::kDevicePort;
    std::fill_n(m_pSocket->m_pRecvBuf, m_pSocket->m_nRecvBufSize, uint8_t(0));

    if (m_pSocket->Create()) {
        m_pSocket->Connect(m_pSocket->m_strPeerAddress, tarnel::kDevicePort);
    }
    return 1;
}

void CPages::OnSockConnected(quintptr address) {
    m_model.m_bConnected = 1;
    SwitchControls(true);
    qobject_cast<QAbstractButton*>(GetDlgItem(IDC_CONNECT))->setText(QStringLiteral("断开"));
    GetDlgItem(IDC_TARGET_ADDRESS)->setEnabled(false);
    m_model.m_strMessage = QStringLiteral("建立了到%1的连接.").arg(Dotted(address));
    SetStatusText(m_model.m_strMessage);
}

void CPages::OnSockClosed(quintptr address) {
    ShowDisconnected();
    m_model.m_strMessage = QStringLiteral("设备%1已关闭.").arg(Dotted(address));
    SetStatusText(m_model.m_strMessage);
}

void CPages::OnSockConnectFailed(quintptr address) {
    ShowDisconnected();
    m_model.m_strMessage = QStringLiteral("连接设备%1失败！").arg(Dotted(address));
    UpdateData(false);
    SetStatusText(m_model.m_strMessage);
}

void CPages::OnSockReceived(qintptr count) {
    m_model.m_replyTime = tarnel::GetUtc8Time();
    DecodeReplies(int(qBound<qintptr>(-1, count, qintptr(tarnel::kFrameBufferSize) + 1)));
    UpdateData(false);
}

void CPages::OnTargetAddressChanged() {
    UpdateData(true);
    m_model.m_deviceIp = m_model.m_targetAddress;
    UpdateData(false);
}

bool CPages::event(QEvent* e) {
    const int type = int(e->type());
    if (type >= tarnel::WM_SOCK_CONNECTED && type <= tarnel::WM_SOCK_CONNECT_FAILED) {
        if (auto* message = dynamic_cast<CMessageEvent*>(e)) {
            switch (type) {
                case tarnel::WM_SOCK_CONNECTED:
                    OnSockConnected(message->wParam());
                    break;
                case tarnel::WM_SOCK_CLOSED:
                    OnSockClosed(message->wParam());
                    break;
                case tarnel::WM_SOCK_RECEIVED:
                    OnSockReceived(message->lParam());
                    break;
                case tarnel::WM_SOCK_CONNECT_FAILED:
                    OnSockConnectFailed(message->wParam());
                    break;
            }
            return true;
        }
    }
    return CScrollPage::event(e);
}

void CPages::keyPressEvent(QKeyEvent* e) {
    // Enter and Esc reach the page's empty IDOK and IDCANCEL handlers and go no further.
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnOK();
            e->accept();
            return;
        case Qt::Key_Escape:
            OnCancel();
            e->accept();
            return;
        default:
            CScrollPage::keyPressEvent(e);
    }
}

// ---- frames and replies ----

void CPages::SendCommand(int channelIndex, int code) {
    switch (m_model.BuildCommandFrame(channelIndex, code)) {
        case tarnel::BuildResult::Built:
            SendFrame();
            break;
        case tarnel::BuildResult::UnknownCommand:
            SetStatusText(m_model.m_strMessage);
            break;
        case tarnel::BuildResult::Dropped:
            break;
    }
}

void CPages::SendFrame() {
    if (m_pSocket == nullptr) {
        return;
    }
    const bool written = m_pSocket->SendTo(m_model.m_txFrame.data(), m_model.m_txLength) >= 0;
    emit frameSent(QByteArray(reinterpret_cast<const char*>(m_model.m_txFrame.data()),
                              int(m_model.m_txLength)),
                   written);
    if (!written) {
        // The page keeps its connected look until the operator presses "断开".
        m_model.m_strMessage = QStringLiteral("下发命令失败，设备可能已关闭！");
        SetStatusText(m_model.m_strMessage);
        delete m_pSocket;
        m_pSocket = nullptr;
    }
}

void CPages::DecodeReplies(int count) {
    if (m_pSocket == nullptr) {
        return;
    }
    std::vector<DecoderAction> actions;
    m_model.DecodeArrival(count, actions);
    // Each log entry replaces the one before and the banner shows one message: of one arrival
    // only the last entry is built and only the last notification is posted.
    const DecoderAction* lastEntry = nullptr;
    const DecoderAction* lastNotify = nullptr;
    for (const DecoderAction& action : actions) {
        if (action.kind == DecoderAction::LogEntry || action.kind == DecoderAction::Report) {
            lastEntry = &action;
        } else if (action.kind == DecoderAction::Notify) {
            lastNotify = &action;
        }
    }
    for (const DecoderAction& action : actions) {
        switch (action.kind) {
            case DecoderAction::StatusText:
                SetStatusText(action.text);
                break;
            case DecoderAction::LogEntry:
            case DecoderAction::Report:
                if (&action == lastEntry) {
                    ShowLogEntry(action.text, action.historyFlag);
                } else if (action.historyFlag) {
                    // The clock reading a history entry takes, which later headers show.
                    m_model.m_replyTime = tarnel::GetUtc8Time();
                }
                break;
            case DecoderAction::Notify:
                if (&action == lastNotify && m_hNotifyWnd != nullptr) {
                    QCoreApplication::postEvent(
                        m_hNotifyWnd,
                        new CMessageEvent(tarnel::WM_PAGE_NOTIFY, quintptr(action.notifyKind),
                                          qintptr(action.channel)));
                }
                break;
        }
    }
}

// ---- status line and log ----

void CPages::SetStatusText(const QString& text) {
    // A one-line label: a trailing line break shows as nothing.
    QString shown = text;
    while (shown.endsWith(u'\n') || shown.endsWith(u'\r')) {
        shown.chop(1);
    }
    StatusLabel()->setText(shown);
}

void CPages::ShowLogEntry(const QString& text, bool history) {
    if (history) {
        m_model.m_replyTime = tarnel::GetUtc8Time();
    }
    const QString header = tarnel::LogHeader(history, m_model.m_replyTime);
    const QString whole = header + text;
    const int headerLength = int(header.size());
    const int wholeLength = int(whole.size());

    // The log counts a "\r\n" as one position, as the document counts a paragraph break.
    QString shown = whole;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');

    QTextDocument* document = m_log->document();
    m_log->clear();
    QTextCursor cursor(document);
    cursor.insertText(shown, m_logFormat);

    const int end = document->characterCount() - 1;
    auto colour = [&](int from, int to, const QColor& color) {
        from = qBound(0, from, end);
        to = qBound(0, to, end);
        if (from >= to) {
            return;
        }
        QTextCharFormat format;
        format.setForeground(color);
        QTextCursor range(document);
        range.setPosition(from);
        range.setPosition(to, QTextCursor::KeepAnchor);
        range.mergeCharFormat(format);
    };
    // The header line with its own line break, then the text from two positions after it;
    // the first characters it misses already carry the text colour of the default format.
    colour(0, headerLength - 1, QColor(120, 0, 0));
    colour(headerLength + 1, wholeLength, QColor(0, 100, 160));

    QTextCursor top(document);
    m_log->setTextCursor(top);
    m_log->setCurrentCharFormat(m_logFormat);
}

void CPages::ShowConfigReport() {
    const bool history = m_model.m_bShowHistory != 0;
    ShowLogEntry(tarnel::ConfigReportText(history ? m_model.m_historyImage : m_model.m_currentImage,
                                          history),
                 history);
}
