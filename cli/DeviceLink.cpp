/*
 * Carries one command and its reply at a time over a blocking TCP socket. Exchange writes the
 * command, then takes complete frames off the queue and, when that is empty, calls ReadArrival,
 * which feeds socket bytes into the reassembly buffer and queues the frames they complete. Connect
 * has to succeed first, since Write fails on a socket that is not connected. Failures come back as
 * a LinkReply with an outcome and a readable reason.
 */
#include "DeviceLink.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include "Address.h"
#include "FrameDescription.h"
#include "FrameScanner.h"

namespace tarnel::cli {

DeviceLink::DeviceLink(uint32_t address, int timeoutMs)
    : m_address(address), m_timeoutMs(timeoutMs), m_socket(std::make_unique<QTcpSocket>()) {}

// Defined here because the header only forward-declares QTcpSocket, and unique_ptr needs the full
// type to delete it.
DeviceLink::~DeviceLink() {
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->abort();
    }
}

LinkReply DeviceLink::Failure(LinkOutcome outcome, const QString& reason) const {
    return LinkReply{outcome, {}, reason};
}

LinkReply DeviceLink::Connect() {
    m_socket->connectToHost(QHostAddress(m_address), kDevicePort);
    if (!m_socket->waitForConnected(m_timeoutMs)) {
        const QString reason = m_socket->error() == QAbstractSocket::SocketTimeoutError
                                   ? QStringLiteral("no answer within %1 ms").arg(m_timeoutMs)
                                   : m_socket->errorString();
        // Ends an attempt that may still be under way after a timeout, leaving the socket
        // unconnected.
        m_socket->abort();
        return Failure(LinkOutcome::Unreachable, QStringLiteral("cannot connect to %1:%2: %3")
                                                     .arg(DottedAddress(m_address))
                                                     .arg(kDevicePort)
                                                     .arg(reason));
    }
    return {};
}

bool DeviceLink::IsConnected() const {
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool DeviceLink::StillConnected() {
    // The socket state changes only when the socket is serviced, so the zero wait is what lets a
    // close by the device show in IsConnected.
    if (IsConnected() && m_socket->bytesAvailable() == 0) {
        m_socket->waitForReadyRead(0);  // bytes that arrive stay buffered for the next exchange
    }
    return IsConnected();
}

// Reads what has arrived, never more than the reassembly buffer has room for, so that no
// byte of the stream is dropped, and queues the replies it completes.
bool DeviceLink::ReadArrival(int timeoutMs) {
    // Waits only when nothing is buffered. False can mean a timeout or a close, so Exchange looks
    // at the socket state to tell them apart.
    if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(timeoutMs)) {
        return false;
    }
    while (m_socket->bytesAvailable() > 0) {
        char arrival[kFrameBufferSize];
        const qint64 count = m_socket->read(arrival, kFrameBufferSize - qint64(m_length));
        // A full reassembly buffer makes the read size zero; leaving the loop then avoids spinning
        // while bytes still wait in the socket.
        if (count <= 0) {
            break;
        }
        FeedArrival(m_buffer, m_length, kFrameBufferSize, reinterpret_cast<const uint8_t*>(arrival),
                    int(count), [this] {
                        ScanFrames(m_buffer, m_length, ReplyGrammar(),
                                   {[this](const uint8_t* frame, int length) {
                                        m_frames.emplace_back(reinterpret_cast<const char*>(frame),
                                                              length);
                                    },
                                    {}});
                    });
    }
    return true;
}

bool DeviceLink::Write(const QByteArray& command) {
    if (!IsConnected() || m_socket->write(command) != command.size()) {
        return false;
    }
    m_socket->flush();  // a frame this small goes to the system at once, without a wait
    return m_socket->bytesToWrite() == 0 || m_socket->waitForBytesWritten(m_timeoutMs);
}

LinkReply DeviceLink::Exchange(const QByteArray& command) {
    // Byte 2 of a frame is its code, so the command must be at least three bytes long.
    const uint8_t expected = ReplyCodeOf(uint8_t(command.at(2)));
    const auto what = [&command] { return DescribeCommand(command); };  // for failures only
    // Replies queued during an earlier exchange are dropped, so that one with the same code is not
    // taken as the answer to this command. Bytes of a half-received frame stay in m_buffer.
    m_frames.clear();
    if (!Write(command)) {
        LinkReply lost =
            Failure(LinkOutcome::Closed,
                    QStringLiteral("connection lost before \"%1\" was sent").arg(what()));
        lost.delivered = false;
        return lost;
    }
    // One deadline serves all reads of this exchange, so replies that are passed over do not
    // extend it: with 3000 ms and an unrelated reply after 1000, about 2000 remain.
    QDeadlineTimer deadline(m_timeoutMs);
    while (true) {
        while (!m_frames.empty()) {
            const QByteArray frame = m_frames.front();
            m_frames.pop_front();
            const uint8_t code = uint8_t(frame.at(2));
            if (code == RPL_FAILED) {
                return LinkReply{
                    LinkOutcome::Refused, frame,
                    QStringLiteral("the device refused \"%1\" (reply 226)").arg(what())};
            }
            if (code == expected) {
                return LinkReply{LinkOutcome::Ok, frame, {}};
            }
        }
        // Reported only with the queue drained and no bytes left to read, so a reply that came in
        // just before the close still counts.
        if (m_socket->state() != QAbstractSocket::ConnectedState &&
            m_socket->bytesAvailable() == 0) {
            return Failure(
                LinkOutcome::Closed,
                QStringLiteral("the device closed the connection before answering \"%1\"")
                    .arg(what()));
        }
        if (deadline.hasExpired() || !ReadArrival(int(deadline.remainingTime()))) {
            if (m_socket->state() != QAbstractSocket::ConnectedState) {
                continue;  // closed while waiting: reported above once the queue is empty
            }
            return Failure(
                LinkOutcome::Silent,
                QStringLiteral("no reply to \"%1\" within %2 ms").arg(what()).arg(m_timeoutMs));
        }
    }
}

QString OutcomeName(LinkOutcome outcome) {
    switch (outcome) {
        case LinkOutcome::Ok:
            return QStringLiteral("ok");
        case LinkOutcome::Refused:
            return QStringLiteral("refused");
        case LinkOutcome::Unreachable:
            return QStringLiteral("unreachable");
        case LinkOutcome::Silent:
            return QStringLiteral("silent");
        case LinkOutcome::Closed:
            return QStringLiteral("closed");
    }
    return {};
}

}  // namespace tarnel::cli
