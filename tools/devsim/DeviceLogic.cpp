#include "DeviceLogic.h"

#include <algorithm>
#include <cstring>

#include "config/Address.h"
#include "wire/FrameDescription.h"
#include "wire/Payloads.h"
#include "wire/Protocol.h"

namespace tarnel::devsim {

QList<CommandAssembler::Frame> CommandAssembler::Feed(const char* data, int count) {
    QList<Frame> frames;
    int64_t lastBad = -1;  // where the scan met its last bad frame start
    ScanHandlers handlers;
    handlers.onFrame = [&frames](const uint8_t* frame, int length) {
        frames.append({QByteArray(reinterpret_cast<const char*>(frame), length), false});
    };
    handlers.onBadLength = [&](const uint8_t* start) {
        frames.append({QByteArray(reinterpret_cast<const char*>(start),
                                  CommandGrammar().MinimumLength(start[2])),
                       true});
        lastBad = start - m_reassembler.data();
    };
    // The scan keeps everything from the end of its last frame, so a bad frame start after it
    // would be examined, and answered, once more with the next arrival. It has been answered:
    // give up its three bytes here, and the stray bytes before it.
    const auto afterScan = [&](uint32_t held) {
        const int64_t keptFrom = int64_t(held) - int64_t(m_reassembler.held());
        if (lastBad >= keptFrom) {
            m_reassembler.Drop(uint32_t(lastBad + 3 - keptFrom));
        }
        lastBad = -1;
    };
    m_reassembler.Feed(reinterpret_cast<const uint8_t*>(data), count, handlers, {{}, afterScan});
    return frames;
}

QByteArray FailedReply() {
    return MakeFrame(RPL_FAILED, {});
}

namespace {

// What a command handler decided: the reply's payload, or why the command is refused.
struct HandlerDecision {
    QByteArray payload;
    QString refusal;
    bool confirm = false;
};

// A command frame as the handlers get it: whole, its length byte checked (FrameFault).
struct Incoming {
    FrameView frame;
    bool form72;
    // The payload as it came, for the replies that echo it.
    QByteArray payload() const { return frame.payloadBytes().toByteArray(); }
};

// The channel a per-channel command names, or nullptr when it is outside 1..8.
ChannelConfig* ChannelOf(DeviceConfig& next, uint8_t ch) {
    return ch >= 1 && ch <= kChannelCount ? &next.channels[size_t(ch - 1)] : nullptr;
}

HandlerDecision Accepted(QByteArray payload) {
    HandlerDecision a;
    a.payload = std::move(payload);
    return a;
}

HandlerDecision Refused(const char* why) {
    HandlerDecision a;
    a.refusal = QString::fromLatin1(why);
    return a;
}

QByteArray Configuration(const DeviceConfig& config, bool form72) {
    return EncodeConfigPayload(config, form72 ? kShortConfigLayout : kLongConfigLayout);
}

HandlerDecision SetNetwork(DeviceConfig& next, const Incoming& c) {
    const NetworkView v{c.frame};
    next.ip = v.ip();
    next.mask = v.mask();
    next.gate = v.gate();
    return Accepted(c.payload());
}

// Local and remote port alike: the channel's field named by Port.
template <uint16_t ChannelConfig::*Port>
HandlerDecision SetPort(DeviceConfig& next, const Incoming& c) {
    const ChannelPortView v{c.frame};
    ChannelConfig* ch = ChannelOf(next, v.channel());
    if (ch == nullptr) {
        return Refused("channel outside 1..8");
    }
    ch->*Port = v.port();
    return Accepted(c.payload());
}

HandlerDecision SetSerial(DeviceConfig& next, const Incoming& c) {
    const ChannelSerialView v{c.frame};
    ChannelConfig* ch = ChannelOf(next, v.channel());
    if (ch == nullptr) {
        return Refused("channel outside 1..8");
    }
    if (DecodeSerialByte(v.serial()).baudRate < 0) {
        return Refused("invalid baud code");
    }
    ch->serial = v.serial();
    return Accepted(c.payload());
}

HandlerDecision SetRemoteIp(DeviceConfig& next, const Incoming& c) {
    const ChannelAddressView v{c.frame};
    ChannelConfig* ch = ChannelOf(next, v.channel());
    if (ch == nullptr) {
        return Refused("channel outside 1..8");
    }
    ch->remoteIp = v.address();
    return Accepted(c.payload());
}

HandlerDecision Confirm(DeviceConfig& next, const Incoming& c) {
    HandlerDecision a = Accepted(Configuration(next, c.form72));
    a.confirm = true;
    return a;
}

HandlerDecision QueryConfig(DeviceConfig& next, const Incoming& c) {
    return Accepted(Configuration(next, c.form72));
}

HandlerDecision QueryMac(DeviceConfig& next, const Incoming&) {
    return Accepted(MacPayload(next.mac));
}

HandlerDecision SetMac(DeviceConfig& next, const Incoming& c) {
    // The device takes only a MAC whose first byte is a multiple of 4 (unicast, globally
    // administered), and says so in its answer rather than with 226.
    const MacAddress mac = MacView(c.frame).mac();
    const bool accepted = mac[0] % 4 == 0;
    if (accepted) {
        next.mac = mac;
    }
    return Accepted(MacSetPayload(accepted));
}

using Handler = HandlerDecision (*)(DeviceConfig& next, const Incoming& c);

Handler HandlerOf(uint8_t code) {
    switch (Command(code)) {
        case CMD_SET_NETWORK:
            return SetNetwork;
        case CMD_SET_LOCAL_PORT:
            return SetPort<&ChannelConfig::localPort>;
        case CMD_SET_REMOTE_PORT:
            return SetPort<&ChannelConfig::remotePort>;
        case CMD_SET_SERIAL:
            return SetSerial;
        case CMD_SET_REMOTE_IP:
            return SetRemoteIp;
        case CMD_CONFIRM:
            return Confirm;
        case CMD_QUERY_CONFIG:
            return QueryConfig;
        case CMD_QUERY_MAC:
            return QueryMac;
        case CMD_SET_MAC:
            return SetMac;
        default:
            return nullptr;
    }
}

// Why a frame cannot be handled at all, or empty.
QString FrameFault(const QByteArray& frame) {
    if (frame.size() < kFrameOverhead) {
        return QStringLiteral("short frame");
    }
    const uint8_t code = FrameView(frame).code();
    const int n = FrameView(frame).payloadLength();
    if (HandlerOf(code) == nullptr) {
        return QStringLiteral("unknown code");
    }
    if (n != CommandPayloadLength(code) || frame.size() != n + kFrameOverhead) {
        return QStringLiteral("wrong length byte");
    }
    return QString();
}

}  // namespace

HandledCommand HandleCommand(DeviceConfig& working, const QByteArray& frame, bool form72,
                             const QList<int>& failCodes, bool describe) {
    HandledCommand out;
    if (describe) {
        out.meaning = DescribeCommand(frame);
    }
    const auto refuse = [&out, describe](const QString& why) {
        out.reply = FailedReply();
        out.confirm = false;
        if (describe) {
            out.meaning += QStringLiteral(" -> refused: ") + why;
        }
        return out;
    };
    const QString fault = FrameFault(frame);
    if (!fault.isEmpty()) {
        return refuse(fault);
    }
    const uint8_t code = FrameView(frame).code();
    DeviceConfig next = working;
    const HandlerDecision decision = HandlerOf(code)(next, Incoming{FrameView(frame), form72});
    if (!decision.refusal.isEmpty()) {
        return refuse(decision.refusal);
    }
    if (failCodes.contains(int(code))) {
        return refuse(QStringLiteral("failure on demand"));
    }
    working = next;
    out.confirm = decision.confirm;
    out.reply = MakeFrame(ReplyCodeOf(code), decision.payload);
    return out;
}

}  // namespace tarnel::devsim
