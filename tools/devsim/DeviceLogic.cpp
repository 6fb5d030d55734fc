#include "DeviceLogic.h"

#include <algorithm>
#include <cstring>

#include "Address.h"
#include "PageModel.h"
#include "Protocol.h"

namespace tarnel::devsim {

int CommandGrammar::MinimumLength(uint8_t code) const {
    const int n = CommandPayloadLength(code);
    return n > 0 ? n + kFrameOverhead : kFrameOverhead;
}

int CommandGrammar::FrameLength(uint8_t code, uint8_t payloadLength) const {
    const int n = CommandPayloadLength(code);
    if (n > 0) {
        return payloadLength == n ? n + kFrameOverhead : 0;
    }
    const int length = payloadLength + kFrameOverhead;
    return length <= kFrameBufferSize ? length : 0;
}

namespace {

void PutPort(QByteArray& out, int offset, uint16_t port) {
    out[offset] = char(port >> 8);
    out[offset + 1] = char(port & 0xFF);
}

void PutAddress(QByteArray& out, int offset, uint32_t address) {
    WriteNetworkBytes(address, reinterpret_cast<uint8_t*>(out.data() + offset));
}

uint16_t PortAt(const QByteArray& frame, int offset) {
    return uint16_t((uint8_t(frame[offset]) << 8) | uint8_t(frame[offset + 1]));
}

uint32_t AddressAt(const QByteArray& frame, int offset) {
    return HostAddressFromBytes(reinterpret_cast<const uint8_t*>(frame.constData() + offset));
}

QString SerialText(uint8_t value) {
    const SerialSettings s = DecodeSerialByte(value);
    static const char* const kParity[] = {"N", "O", "E", "?"};
    if (s.baudRate < 0) {
        return QString::asprintf("0x%02X (invalid baud code %d)", value, value & 0x0F);
    }
    return QString::asprintf("0x%02X (%d,%d,%s,%d)", value, s.baudRate, 7 + s.dataFlag,
                             kParity[s.parity], 1 + s.stopFlag);
}

QString NetworkText(const QByteArray& frame) {
    return QStringLiteral("ip %1 mask %2 gate %3")
        .arg(DottedAddress(AddressAt(frame, 4)), DottedAddress(AddressAt(frame, 8)),
             DottedAddress(AddressAt(frame, 12)));
}

QString MacAt(const QByteArray& frame, int offset) {
    return FormatMac(reinterpret_cast<const uint8_t*>(frame.constData() + offset));
}

bool ValidChannel(uint8_t channel) {
    return channel >= 1 && channel <= kChannelCount;
}

}  // namespace

QList<CommandAssembler::Frame> CommandAssembler::Feed(const char* data, int count) {
    static const CommandGrammar grammar;
    QList<Frame> frames;
    auto scan = [&] {
        if (m_length < uint32_t(kFrameOverhead)) {
            return;
        }
        const uint32_t held = m_length;
        int64_t lastBad = -1;
        ScanHandlers handlers;
        handlers.onFrame = [&frames](const uint8_t* frame, int length) {
            frames.append({QByteArray(reinterpret_cast<const char*>(frame), length), false});
        };
        handlers.onBadLength = [&](const uint8_t* start) {
            frames.append(
                {QByteArray(reinterpret_cast<const char*>(start), grammar.MinimumLength(start[2])),
                 true});
            lastBad = start - m_buffer;
        };
        ScanFrames(m_buffer, m_length, grammar, handlers);
        // The scan keeps everything from the end of its last frame, so a bad frame start after
        // it would be examined, and answered, once more with the next arrival. It has been
        // answered: give up its three bytes here, and the stray bytes before it.
        const int64_t keptFrom = int64_t(held) - int64_t(m_length);
        if (lastBad >= keptFrom) {
            const int64_t drop = lastBad + 3 - keptFrom;
            std::memmove(m_buffer, m_buffer + drop, size_t(int64_t(m_length) - drop));
            m_length -= uint32_t(drop);
        }
    };
    FeedArrival(m_buffer, m_length, kFrameBufferSize, reinterpret_cast<const uint8_t*>(data), count,
                scan);
    return frames;
}

QByteArray ConfigPayload(const DeviceState& state, bool form72) {
    // Built at frame offsets, then the four header bytes are cut off.
    const int payloadLength = form72 ? kConfigPayloadShort : kConfigPayloadLong;
    QByteArray frame(4 + payloadLength, '\0');
    PutAddress(frame, 4, state.ip);
    PutAddress(frame, 8, state.mask);
    PutAddress(frame, 12, state.gate);
    if (form72) {
        for (int i = 0; i < 3; ++i) {
            const ChannelState& c = state.channels[size_t(i)];
            PutPort(frame, 16 + 2 * i, c.localPort);
            PutPort(frame, 28 + 2 * i, c.remotePort);
            PutAddress(frame, 46 + 4 * i, c.remoteIp);
        }
        frame[70] = char(state.channels[0].mode);
    } else {
        for (int i = 0; i < kChannelCount; ++i) {
            const ChannelState& c = state.channels[size_t(i)];
            PutPort(frame, 16 + 2 * i, c.localPort);
            PutPort(frame, 32 + 2 * i, c.remotePort);
            frame[48 + i] = char(c.serial);
            PutAddress(frame, 56 + 4 * i, c.remoteIp);
            frame[88 + i] = char(c.mode);
        }
    }
    return frame.mid(4);
}

QByteArray FailedReply() {
    return MakeFrame(RPL_FAILED, {});
}

CommandOutcome HandleCommand(DeviceState& working, const QByteArray& frame, bool form72,
                             const QList<int>& failCodes) {
    CommandOutcome out;
    const auto fail = [&out](const QString& why) {
        out.reply = FailedReply();
        out.confirm = false;
        out.meaning += QStringLiteral(" -> refused: ") + why;
        return out;
    };
    if (frame.size() < kFrameOverhead) {
        out.meaning = QStringLiteral("short frame");
        return fail(QStringLiteral("short frame"));
    }
    const uint8_t code = uint8_t(frame[2]);
    const int n = uint8_t(frame[3]);
    const int expected = CommandPayloadLength(code);
    if (expected == 0) {
        out.meaning = QStringLiteral("command code %1").arg(code);
        return fail(QStringLiteral("unknown code"));
    }
    if (n != expected || frame.size() != n + kFrameOverhead) {
        out.meaning = QStringLiteral("command code %1 with length byte %2").arg(code).arg(n);
        return fail(QStringLiteral("wrong length byte"));
    }

    const uint8_t channel = uint8_t(frame[4]);
    DeviceState next = working;
    QByteArray payload;
    switch (code) {
        case CMD_SET_NETWORK:
            out.meaning = QStringLiteral("set network ") + NetworkText(frame);
            next.ip = AddressAt(frame, 4);
            next.mask = AddressAt(frame, 8);
            next.gate = AddressAt(frame, 12);
            payload = frame.mid(4, 12);
            break;
        case CMD_SET_LOCAL_PORT:
        case CMD_SET_REMOTE_PORT: {
            const bool local = code == CMD_SET_LOCAL_PORT;
            const uint16_t port = PortAt(frame, 5);
            out.meaning = QStringLiteral("set %1 port ch %2 = %3")
                              .arg(local ? QStringLiteral("local") : QStringLiteral("remote"))
                              .arg(channel)
                              .arg(port);
            if (!ValidChannel(channel)) {
                return fail(QStringLiteral("channel outside 1..8"));
            }
            ChannelState& c = next.channels[size_t(channel - 1)];
            (local ? c.localPort : c.remotePort) = port;
            payload = frame.mid(4, 3);
            break;
        }
        case CMD_SET_SERIAL: {
            const uint8_t value = uint8_t(frame[5]);
            out.meaning =
                QStringLiteral("set serial ch %1 = %2").arg(channel).arg(SerialText(value));
            if (!ValidChannel(channel)) {
                return fail(QStringLiteral("channel outside 1..8"));
            }
            if (BaudRateOfCode(value & 0x0F) < 0) {
                return fail(QStringLiteral("invalid baud code"));
            }
            next.channels[size_t(channel - 1)].serial = value;
            payload = frame.mid(4, 2);
            break;
        }
        case CMD_SET_REMOTE_IP: {
            const uint32_t address = AddressAt(frame, 5);
            out.meaning =
                QStringLiteral("set remote ip ch %1 = %2").arg(channel).arg(DottedAddress(address));
            if (!ValidChannel(channel)) {
                return fail(QStringLiteral("channel outside 1..8"));
            }
            next.channels[size_t(channel - 1)].remoteIp = address;
            payload = frame.mid(4, 5);
            break;
        }
        case CMD_CONFIRM:
            out.meaning = QStringLiteral("confirm configuration");
            out.confirm = true;
            payload = ConfigPayload(next, form72);
            break;
        case CMD_QUERY_CONFIG:
            out.meaning = QStringLiteral("query configuration");
            payload = ConfigPayload(next, form72);
            break;
        case CMD_QUERY_MAC:
            out.meaning = QStringLiteral("query MAC");
            payload = QByteArray(reinterpret_cast<const char*>(next.mac.data()), 6);
            break;
        case CMD_SET_MAC: {
            out.meaning = QStringLiteral("set MAC ") + MacAt(frame, 4);
            // The device takes only a MAC whose first byte is a multiple of 4 (unicast,
            // globally administered).
            const bool accepted = uint8_t(frame[4]) % 4 == 0;
            if (accepted) {
                std::copy_n(reinterpret_cast<const uint8_t*>(frame.constData() + 4), 6,
                            next.mac.begin());
            }
            payload = QByteArray(1, char(accepted ? kMacSetSuccess : 0x00));
            break;
        }
        default:
            return fail(QStringLiteral("unknown code"));
    }
    if (failCodes.contains(int(code))) {
        return fail(QStringLiteral("failure on demand"));
    }
    working = next;
    const uint8_t replyCode =
        code == CMD_QUERY_MAC || code == CMD_SET_MAC ? uint8_t(code + 1) : uint8_t(code + 32);
    out.reply = MakeFrame(replyCode, payload);
    return out;
}

QString DescribeReply(const QByteArray& frame) {
    if (frame.size() < kFrameOverhead) {
        return QStringLiteral("?");
    }
    const uint8_t code = uint8_t(frame[2]);
    const int n = uint8_t(frame[3]);
    if (frame.size() != n + kFrameOverhead) {
        return QStringLiteral("reply %1").arg(code);
    }
    switch (code) {
        case RPL_NETWORK:
            return QStringLiteral("network ") + NetworkText(frame);
        case RPL_LOCAL_PORT:
        case RPL_REMOTE_PORT:
            return QStringLiteral("%1 port ch %2 = %3")
                .arg(code == RPL_LOCAL_PORT ? QStringLiteral("local") : QStringLiteral("remote"))
                .arg(uint8_t(frame[4]))
                .arg(PortAt(frame, 5));
        case RPL_SERIAL:
            return QStringLiteral("serial ch %1 = %2")
                .arg(uint8_t(frame[4]))
                .arg(SerialText(uint8_t(frame[5])));
        case RPL_REMOTE_IP:
            return QStringLiteral("remote ip ch %1 = %2")
                .arg(uint8_t(frame[4]))
                .arg(DottedAddress(AddressAt(frame, 5)));
        case RPL_CONFIRM:
        case RPL_CONFIG:
            return QStringLiteral("%1 (%2-byte configuration)")
                .arg(code == RPL_CONFIRM ? QStringLiteral("confirmed") : QStringLiteral("config"))
                .arg(n);
        case RPL_MAC:
            return QStringLiteral("MAC ") + MacAt(frame, 4);
        case RPL_SET_MAC:
            return uint8_t(frame[4]) == kMacSetSuccess ? QStringLiteral("set MAC: success")
                                                       : QStringLiteral("set MAC: failure");
        case RPL_FAILED:
            return QStringLiteral("failed");
        default:
            return QStringLiteral("reply %1").arg(code);
    }
}

QString HexBytes(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

}  // namespace tarnel::devsim
