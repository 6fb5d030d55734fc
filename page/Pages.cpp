// The page itself: building template 130, the message map, start-up and shutdown, and the
// keys the page keeps.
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
