/*
 * Runs single command-and-reply exchanges with a unit, blocking the caller until a reply, a
 * failure or the timeout. ExchangeOnce connects, sends the command and collects the first reply
 * frame. ReadConfiguration and SetSerial build the command, hand it over and judge whether the
 * frame that came back answers it. Nothing is kept between calls.
 */
#include "UnitClient.h"

#include <poll.h>

#include <cerrno>

#include "config/Address.h"
#include "eventloop/Clock.h"
#include "eventloop/Socket.h"
#include "wire/CommandFrames.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"

namespace tarnel::vcom {

namespace {

// Waits for events on fd until the deadline; false when it passed.
bool WaitFor(int fd, short events, int64_t deadline) {
    // The time left is worked out anew each round, so a signal that interrupts poll does not
    // lengthen the wait. True can also mean an error or hang-up on the descriptor, which the
    // caller meets in its next socket call.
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

// A failure of the exchange with the unit at where.
Failure AtUnit(Cause cause, uint32_t address, const QString& where, int error = 0) {
    Failure failure{cause, error, {}, where};
    failure.address = address;
    return failure;
}

// What a reply is when it is not the command's.
Failure UnexpectedReply(uint32_t address, QString what) {
    Failure failure{Cause::unexpectedReply};
    failure.address = address;
    failure.detail = std::move(what);
    return failure;
}

}  // namespace

Expected<QByteArray> ExchangeOnce(uint32_t address, const QByteArray& command, int timeoutMs) {
    // One deadline spans connecting, sending and receiving: with 1500 ms, a connection that takes
    // 400 leaves 1100 for the rest.
    const int64_t deadline = MonotonicMs() + timeoutMs;
    const QString where = QStringLiteral("%1:%2").arg(DottedAddress(address)).arg(kDevicePort);
    Failure silent = AtUnit(Cause::noAnswer, address, where);
    silent.limit = timeoutMs;
    Socket socket;
    if (!socket.Open() || !socket.Connect(address, kDevicePort)) {
        return AtUnit(Cause::noConnection, address, where, errno);
    }
    if (!WaitFor(socket.fd(), POLLOUT, deadline)) {
        return silent;
    }
    // Writable means only that the connection attempt has ended; the socket's error tells whether
    // it succeeded.
    if (const int error = socket.ConnectError(); error != 0) {
        return AtUnit(Cause::noConnection, address, where, error);
    }
    qsizetype sent = 0;
    while (sent < command.size()) {
        const ssize_t n = socket.Send(command.constData() + sent, size_t(command.size() - sent));
        if (n < 0 && errno != EAGAIN) {
            return AtUnit(Cause::unsent, address, where, errno);
        }
        // A full send buffer (EAGAIN) counts as nothing sent; the loop then waits for room and
        // goes on from the same offset.
        sent += n > 0 ? n : 0;
        if (sent < command.size() && !WaitFor(socket.fd(), POLLOUT, deadline)) {
            return AtUnit(Cause::notTaken, address, where);
        }
    }
    FrameReassembler frames(ReplyGrammar(), false);
    std::optional<QByteArray> reply;
    const ScanHandlers handlers{[&reply](const uint8_t* frame, int length) {
                                    // Only the first frame is kept, even if one Feed completes
                                    // several.
                                    if (!reply) {
                                        reply = QByteArray(reinterpret_cast<const char*>(frame),
                                                           length);
                                    }
                                },
                                nullptr, nullptr};
    // A frame may arrive in pieces, so the reassembler lives across reads and the loop ends only
    // once a whole one is out.
    while (!reply) {
        if (!WaitFor(socket.fd(), POLLIN, deadline)) {
            return silent;
        }
        uint8_t arrival[512];
        const ssize_t n = socket.Receive(arrival, sizeof arrival);
        if (n < 0 && errno == EAGAIN) {
            continue;
        }
        // Zero is the unit's end of stream; a read error other than EAGAIN is reported the same
        // way.
        if (n <= 0) {
            return AtUnit(Cause::closed, address, where);
        }
        frames.Feed(arrival, int(n), handlers);
    }
    return *reply;
}

Expected<DecodedConfig> ReadConfiguration(uint32_t address, int timeoutMs) {
    const Expected<QByteArray> frame =
        ExchangeOnce(address, RequestCommand(CMD_QUERY_CONFIG), timeoutMs);
    if (!frame) {
        return frame.error();
    }
    const FrameView reply(*frame);
    const ConfigPayloadLayout* layout = ConfigLayoutOf(reply.payloadLength());
    // The payload's length picks the layout, so a length with no layout is refused even under the
    // right code, before the pointer is used.
    if (reply.reply() != RPL_CONFIG || layout == nullptr) {
        return UnexpectedReply(address,
                               QStringLiteral("%1 answered the configuration query with code %2")
                                   .arg(DottedAddress(address))
                                   .arg(reply.code()));
    }
    return DecodeConfigPayload(reply.payload(), *layout);
}

Expected<void> SetSerial(uint32_t address, int channel, uint8_t serial, int timeoutMs) {
    const Expected<QByteArray> frame =
        ExchangeOnce(address, SetSerialCommand(channel, serial), timeoutMs);
    if (!frame) {
        return frame.error();
    }
    const FrameView reply(*frame);
    // Tested before the echo is looked at, so that a refusal gets a cause of its own instead of
    // passing for an unexpected reply.
    if (reply.reply() == RPL_FAILED) {
        Failure refused{Cause::commandRefused};
        refused.address = address;
        return refused;
    }
    const ChannelSerialView echo(reply);
    if (reply.reply() != RPL_SERIAL || echo.channel() != channel) {
        return UnexpectedReply(address, QStringLiteral("answered with code %1").arg(reply.code()));
    }
    // The right code and channel are not enough: success needs the unit to repeat the byte asked
    // for.
    if (echo.serial() != serial) {
        return UnexpectedReply(address, QStringLiteral("the echo carries 0x%1, not 0x%2")
                                            .arg(echo.serial(), 2, 16, QLatin1Char('0'))
                                            .arg(serial, 2, 16, QLatin1Char('0')));
    }
    return {};
}

}  // namespace tarnel::vcom
