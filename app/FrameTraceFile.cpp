#include "FrameTraceFile.h"

#include <QAbstractButton>
#include <QDateTime>

#include "Pages.h"
#include "config/Address.h"
#include "link/MySoc.h"
#include "model/Messages.h"
#include "wire/FrameDescription.h"

using tarnel::TraceDirection;

tarnel::Expected<void> CFrameTrace::Open(const QString& path) {
    return m_writer.Open(path);
}

void CFrameTrace::Attach(CPages& page) {
    m_page = &page;
    // The socket messages reach the page as events: seen here before the page handles them,
    // while the received bytes are still in its receive area.
    page.installEventFilter(this);
    connect(&page, &CPages::frameSent, this, &CFrameTrace::OnFrameSent);
    // Connected after the page's own handler, so it sees the click's outcome.
    if (auto* button = qobject_cast<QAbstractButton*>(page.GetDlgItem(CPages::IDC_CONNECT))) {
        connect(button, &QAbstractButton::clicked, this, &CFrameTrace::OnConnectClicked);
    }
}

bool CFrameTrace::eventFilter(QObject* watched, QEvent* event) {
    const int type = int(event->type());
    // The range test relies on the four socket messages handled below lying between these two
    // numbers. Once the page is gone m_page is null and matches nothing.
    if (watched != m_page || type < tarnel::WM_SOCK_CONNECTED ||
        type > tarnel::WM_SOCK_CONNECT_FAILED) {
        return false;
    }
    const auto* message = dynamic_cast<tarnel::CMessageEvent*>(event);
    if (message == nullptr) {
        return false;
    }
    const QString address = tarnel::DottedAddress(uint32_t(message->wParam()));
    switch (type) {
        case tarnel::WM_SOCK_CONNECTED:
            m_peer = address;
            m_connected = true;
            // Bytes left from the previous connection must not be joined to the first reply of
            // this one.
            m_cutter.Reset();
            Write(TraceDirection::Event, address, {}, QStringLiteral("connected"));
            break;
        case tarnel::WM_SOCK_CONNECT_FAILED:
            Write(TraceDirection::Event, address, {},
                  QStringLiteral("connection failed (refused or unreachable)"));
            break;
        case tarnel::WM_SOCK_CLOSED:
            // Cleared here so that the next click is not logged as the operator's disconnect.
            m_connected = false;
            Write(TraceDirection::Event, address, {}, QStringLiteral("closed by the device"));
            break;
        case tarnel::WM_SOCK_RECEIVED:
            OnReceived(int(message->lParam()));
            break;
    }
    // False on every path, so the page still gets the event.
    return false;
}

void CFrameTrace::OnReceived(int count) {
    const QByteArrayView arrival = m_page->Arrival(count);
    if (arrival.isEmpty()) {
        return;
    }
    // One arrival may yield no frame or several, and each gets its own line.
    for (const QByteArray& frame :
         m_cutter.Feed(reinterpret_cast<const uint8_t*>(arrival.data()), int(arrival.size()))) {
        Write(TraceDirection::Received, PeerAddress(), frame, tarnel::DescribeReply(frame));
    }
}

void CFrameTrace::OnFrameSent(const QByteArray& frame, bool written) {
    QString meaning = tarnel::DescribeCommand(frame);
    // A frame that failed to go out is still logged, with the failure added to its meaning.
    if (!written) {
        meaning += QStringLiteral(" -> not sent: the connection failed");
    }
    Write(TraceDirection::Sent, PeerAddress(), frame, meaning);
}

void CFrameTrace::OnConnectClicked() {
    // m_connected still holds the state before the click, while the page already shows the one
    // after it. True against a page no longer connected means the click hung up; otherwise an
    // existing connection object means an attempt has begun. With neither, nothing is logged.
    if (m_connected && !m_page->IsConnected()) {
        m_connected = false;
        Write(TraceDirection::Event, PeerAddress(), {},
              QStringLiteral("disconnected by the operator"));
    } else if (m_page->HasConnection()) {
        Write(TraceDirection::Event, m_page->PeerAddress(), {}, QStringLiteral("connecting"));
    }
}

QString CFrameTrace::PeerAddress() const {
    // The current connection comes first, then the last peer, so a frame logged after a close
    // keeps its address. The page's target serves only before any connection has succeeded.
    if (m_page->HasConnection()) {
        return m_page->PeerAddress();
    }
    return m_peer.isEmpty() ? tarnel::DottedAddress(m_page->TargetAddress()) : m_peer;
}

void CFrameTrace::Write(TraceDirection direction, const QString& address, QByteArrayView bytes,
                        const QString& meaning) {
    const QString line =
        tarnel::TraceLine(QDateTime::currentDateTimeUtc(), direction, address, bytes, meaning);
    m_writer.Write((line + u'\n').toUtf8());
}
