// The connection to the device: connecting and disconnecting, the socket messages, and the
// frames sent and the replies decoded on it.
#include "Pages.h"

#include <QAbstractButton>
#include <QCoreApplication>

#include "config/Address.h"
#include "link/MySoc.h"
#include "model/ActivityLog.h"
#include "model/Messages.h"
#include "wire/Protocol.h"

using tarnel::CMessageEvent;
using tarnel::DecoderAction;

// Runs the link to the device. ConnectDevice creates the socket, makes the page its owner and
// lends it the model's receive area; what happens on the socket comes back as events that event()
// hands to the OnSock methods. Commands go through SendCommand, which has the model build a frame,
// to SendFrame; arrivals go through OnSockReceived to DecodeReplies, which carries out the actions
// the model decoded. m_pSocket is null after a failed send, so the methods that may run then test
// it first.
QString CPages::PeerAddress() const {
    return m_pSocket != nullptr ? m_pSocket->m_strPeerAddress : QString();
}

namespace {

// Addresses travel in the message's pointer-sized parameter; only the low 32 bits are the address.
QString Dotted(quintptr address) {
    return tarnel::DottedAddress(uint32_t(address));
}

}  // namespace

void CPages::OnBnClickedConnect() {
    m_model.m_currentImage.Clear();
    // The flag turns 1 only when the connected message arrives. A second press while an attempt is
    // pending therefore goes to ConnectDevice again, which drops that attempt and starts afresh.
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
    m_model.ClearReceived();
    // Socket support needs no initialisation here: QTcpSocket is always available.
    m_pSocket = new CMySoc;
    UpdateData(true);

    m_pSocket->m_nRecvBufSize = m_model.ReceiveAreaSize();
    m_pSocket->m_hOwner = this;
    m_pSocket->m_pRecvBuf = m_model.ReceiveArea();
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
    // Taken before decoding, so that log entries built from this arrival show its time.
    m_model.m_replyTime = tarnel::GetUtc8Time();
    // Limited before narrowing to int: on a 64-bit platform a count of 2^32 + 5 would otherwise
    // turn into 5. One past the buffer size still shows the decoder that the count was too large.
    DecodeReplies(int(qBound<qintptr>(-1, count, qintptr(tarnel::kFrameBufferSize) + 1)));
    UpdateData(false);
}

void CPages::OnTargetAddressChanged() {
    // Reads every edit in first, because the UpdateData(false) below writes the model back over
    // the controls and would undo pending input.
    UpdateData(true);
    m_model.m_deviceIp = m_model.m_targetAddress;
    UpdateData(false);
}

bool CPages::event(QEvent* e) {
    const int type = int(e->type());
    // The range test needs the four message numbers to lie between these two. An event with such a
    // number but of another class goes on to the base class.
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
    const QByteArrayView frame = m_model.Frame();
    const bool written =
        m_pSocket->SendTo(reinterpret_cast<const uint8_t*>(frame.data()), int(frame.size())) >= 0;
    emit frameSent(frame.toByteArray(), written);
    if (!written) {
        // The page keeps its connected look until the operator presses "断开".
        m_model.m_strMessage = QStringLiteral("下发命令失败，设备可能已关闭！");
        SetStatusText(m_model.m_strMessage);
        delete m_pSocket;
        m_pSocket = nullptr;
    }
}

// Works in two passes: the first finds the last log entry and the last notification, the second
// carries out the actions in order. For entry, status, entry, the status text is set and only the
// second entry is shown.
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
                // Compared by address, so two entries with equal text stay distinct. This needs
                // the vector to stay unchanged between the passes.
                if (&action == lastEntry) {
                    ShowLogEntry(action.text, action.historyFlag);
                } else if (action.historyFlag) {
                    // The clock reading a history entry takes, which later headers show.
                    m_model.m_replyTime = tarnel::GetUtc8Time();
                }
                break;
            case DecoderAction::Notify:
                // Without a window to notify, the notification is dropped. The posted event
                // belongs to Qt's queue and is delivered after this loop has finished.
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
