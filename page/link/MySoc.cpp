#include "link/MySoc.h"

#include <cstring>

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

#include "model/Messages.h"

namespace {

// The socket error codes the notifications carry (the Winsock numbers); 0 is no error.
int ErrorCode(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return 10061;  // connection refused
        case QAbstractSocket::RemoteHostClosedError:
            return 10053;  // connection aborted
        case QAbstractSocket::HostNotFoundError:
            return 11001;  // host not found
        case QAbstractSocket::SocketTimeoutError:
            return 10060;  // timed out
        case QAbstractSocket::NetworkError:
            return 10051;  // network unreachable
        case QAbstractSocket::SocketAccessError:
            return 10013;  // access denied
        case QAbstractSocket::SocketResourceError:
            return 10055;  // no buffer space
        default:
            return 10054;  // connection reset
    }
}

}  // namespace

CMySoc::CMySoc() = default;

CMySoc::~CMySoc() {
    if (!m_socket) {
        return;
    }
    // The page closed the connection itself: no notification may follow.
    m_socket->disconnect(this);
    if (m_bLinked) {
        m_bLinked = 0;
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
    m_socket->close();
    if (m_inSocketSignal > 0) {
        // Deleted from a handler of one of the socket's own signals (the owner handled a sent
        // WM_SOCK_RECEIVED by deleting us): the socket is still inside its signal, so it goes
        // when control is back in the event loop, at the latest with the application.
        m_socket->setParent(QCoreApplication::instance());
        m_socket->deleteLater();
    } else {
        delete m_socket;
    }
    m_socket = nullptr;
}

bool CMySoc::Create() {
    if (m_socket) {
        return true;
    }
    m_socket = new QTcpSocket(this);
    // The socket takes no more from the system than a few pieces, so that a peer that keeps
    // sending is held back by the connection's window instead of filling memory.
    m_socket->setReadBufferSize(kReadBufferSize);
    m_state = State::Idle;
    // Each handler runs with the counter raised, so that a deletion of this object from inside
    // it leaves the socket alive until its signal has returned.
    auto guarded = [this](auto handler) {
        return [this, handler](auto... args) {
            QPointer<CMySoc> self(this);
            ++m_inSocketSignal;
            handler(args...);
            if (self) {
                --m_inSocketSignal;
            }
        };
    };
    connect(m_socket, &QTcpSocket::connected, this, guarded([this] {
                if (m_state == State::Connecting) {
                    m_state = State::Connected;
                    OnConnect(0);
                }
            }));
    connect(m_socket, &QTcpSocket::readyRead, this, guarded([this] {
                if (m_state == State::Connected) {
                    OnReceive(0);
                }
            }));
    connect(m_socket, &QTcpSocket::errorOccurred, this,
            guarded([this](QAbstractSocket::SocketError error) { OnSocketEnd(ErrorCode(error)); }));
    connect(m_socket, &QTcpSocket::disconnected, this, guarded([this] { OnSocketEnd(0); }));
    return true;
}

void CMySoc::OnSocketEnd(int errorCode) {
    if (m_state == State::Connecting) {
        m_state = State::Ended;
        OnConnect(errorCode != 0 ? errorCode : 10061);
    } else if (m_state == State::Connected) {
        m_state = State::Ended;
        // What arrived before the close is still delivered, as the platform does.
        QPointer<CMySoc> self(this);
        while (m_socket->bytesAvailable() > 0 && ReceivePiece()) {
        }
        if (self) {
            OnClose(errorCode);
        }
    }
}

void CMySoc::Connect(const QString& address, quint16 port) {
    if (!m_socket) {
        return;
    }
    m_state = State::Connecting;
    m_socket->connectToHost(address, port);
}

int CMySoc::SendTo(const uint8_t* data, int length) {
    if (!m_socket || m_state != State::Connected ||
        m_socket->state() != QAbstractSocket::ConnectedState || length < 0) {
        return -1;
    }
    const qint64 written = m_socket->write(reinterpret_cast<const char*>(data), length);
    if (written < 0) {
        return -1;
    }
    m_socket->flush();
    return static_cast<int>(written);
}

void CMySoc::OnReceive(int /*errorCode*/) {
    // One piece per call: the owner handles it, and whatever is still waiting is read on a
    // later turn of the event loop, so that input and paint events are served in between
    // while a peer keeps sending.
    if (ReceivePiece() && m_socket->bytesAvailable() > 0) {
        QueueReread();
    }
}

bool CMySoc::ReceivePiece() {
    if (!m_socket || !m_pRecvBuf) {
        return false;
    }
    // The owner may delete this object while it handles the piece; nothing of it is touched
    // after that.
    QPointer<CMySoc> self(this);
    const qint64 count =
        m_socket->read(reinterpret_cast<char*>(m_pRecvBuf), qMax(m_nRecvBufSize, 0));
    tarnel::CMessageEvent event(tarnel::WM_SOCK_RECEIVED, 0, static_cast<qintptr>(count));
    if (m_hOwner) {
        QCoreApplication::sendEvent(m_hOwner, &event);
    }
    return self && count > 0 && m_socket && m_pRecvBuf;
}

void CMySoc::QueueReread() {
    if (m_rereadQueued) {
        return;
    }
    m_rereadQueued = true;
    // Queued on this object: a deletion of the connection takes the call with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_rereadQueued = false;
            if (m_state == State::Connected) {
                OnReceive(0);
            }
        },
        Qt::QueuedConnection);
}

void CMySoc::OnConnect(int errorCode) {
    if (errorCode != 0) {
        m_bLinked = 0;
        Post(tarnel::WM_SOCK_CONNECT_FAILED);
    } else {
        m_bLinked = 1;
        Post(tarnel::WM_SOCK_CONNECTED);
    }
}

void CMySoc::OnClose(int /*errorCode*/) {
    m_bLinked = 0;
    if (m_pRecvBuf && m_nRecvBufSize > 0) {
        std::memset(m_pRecvBuf, 0, static_cast<size_t>(m_nRecvBufSize));
    }
    Post(tarnel::WM_SOCK_CLOSED);
}

void CMySoc::Post(int message) {
    if (m_hOwner) {
        QCoreApplication::postEvent(
            m_hOwner,
            new tarnel::CMessageEvent(message, m_dwPeerAddress, static_cast<qintptr>(m_nPeerPort)));
    }
}
