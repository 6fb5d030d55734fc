#include "UnitClient.h"

#include <poll.h>

#include <cerrno>

#include "config/Address.h"
#include "eventloop/Clock.h"
#include "eventloop/Socket.h"
#include "storage/SmallFile.h"
#include "wire/CommandFrames.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"

namespace tarnel::vcom {

namespace {

// Waits for events on fd until the deadline; false when it passed.
bool WaitFor(int fd, short events, int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, int(left));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

OneReply ExchangeOnce(uint32_t address, const QByteArray& command, int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    const QString where = QStringLiteral("%1:%2").arg(DottedAddress(address)).arg(kDevicePort);
    Socket socket;
    if (!socket.Open() || !socket.Connect(address, kDevicePort)) {
        return {std::nullopt,
                QStringLiteral("cannot connect to %1: %2").arg(where, SystemError(errno))};
    }
    if (!WaitFor(socket.fd(), POLLOUT, deadline)) {
        return {std::nullopt,
                QStringLiteral("no answer from %1 within %2 ms").arg(where).arg(timeoutMs)};
    }
    if (const int error = socket.ConnectError(); error != 0) {
        return {std::nullopt,
                QStringLiteral("cannot connect to %1: %2").arg(where, SystemError(error))};
    }
    qsizetype sent = 0;
    while (sent < command.size()) {
        const ssize_t n = socket.Send(command.constData() + sent, size_t(command.size() - sent));
        if (n < 0 && errno != EAGAIN) {
            return {std::nullopt, QStringLiteral("%1: %2").arg(where, SystemError(errno))};
        }
        sent += n > 0 ? n : 0;
        if (sent < command.size() && !WaitFor(socket.fd(), POLLOUT, deadline)) {
            return {std::nullopt, QStringLiteral("%1 takes no command").arg(where)};
        }
    }
    FrameReassembler frames(ReplyGrammar(), false);
    std::optional<QByteArray> reply;
    const ScanHandlers handlers{[&reply](const uint8_t* frame, int length) {
                                    if (!reply) {
                                        reply = QByteArray(reinterpret_cast<const char*>(frame),
                                                           length);
                                    }
                                },
                                nullptr, nullptr};
    while (!reply) {
        if (!WaitFor(socket.fd(), POLLIN, deadline)) {
            return {std::nullopt,
                    QStringLiteral("no answer from %1 within %2 ms").arg(where).arg(timeoutMs)};
        }
        uint8_t arrival[512];
        const ssize_t n = socket.Receive(arrival, sizeof arrival);
        if (n < 0 && errno == EAGAIN) {
            continue;
        }
        if (n <= 0) {
            return {std::nullopt, QStringLiteral("%1 closed the connection").arg(where)};
        }
        frames.Feed(arrival, int(n), handlers);
    }
    return {reply, {}};
}

std::optional<DecodedConfig> ReadConfiguration(uint32_t address, int timeoutMs, QString* error) {
    const OneReply e = ExchangeOnce(address, RequestCommand(CMD_QUERY_CONFIG), timeoutMs);
    if (!e.reply) {
        *error = e.error;
        return std::nullopt;
    }
    const FrameView reply(*e.reply);
    const ConfigPayloadLayout* layout = ConfigLayoutOf(reply.payloadLength());
    if (reply.reply() != RPL_CONFIG || layout == nullptr) {
        *error = QStringLiteral("%1 answered the configuration query with code %2")
                     .arg(DottedAddress(address))
                     .arg(reply.code());
        return std::nullopt;
    }
    return DecodeConfigPayload(reply.payload(), *layout);
}

QString SetSerial(uint32_t address, int channel, uint8_t serial, int timeoutMs) {
    const QByteArray command = SetSerialCommand(channel, serial);
    const OneReply e = ExchangeOnce(address, command, timeoutMs);
    if (!e.reply) {
        return e.error;
    }
    const FrameView reply(*e.reply);
    if (reply.reply() == RPL_FAILED) {
        return QStringLiteral("refused (226)");
    }
    const ChannelSerialView echo(reply);
    if (reply.reply() != RPL_SERIAL || echo.channel() != channel) {
        return QStringLiteral("answered with code %1").arg(reply.code());
    }
    if (echo.serial() != serial) {
        return QStringLiteral("the echo carries 0x%1, not 0x%2")
            .arg(echo.serial(), 2, 16, QLatin1Char('0'))
            .arg(serial, 2, 16, QLatin1Char('0'));
    }
    return {};
}

}  // namespace tarnel::vcom
