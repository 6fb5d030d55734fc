/*
 * Looks for settings that are legal but would not work. DocumentWarnings and DeviceWarnings each
 * fill a Picture, the first from the document alone, the second from the device's reading with the
 * document laid over it, and pass it to the same Check. Each value carries a flag for whether the
 * document names it, and a problem is reported only if the document names at least one of the
 * values involved. A value that is not known keeps the checks that need it silent.
 */
#include "device/Checks.h"

#include <optional>

#include "config/Address.h"

namespace tarnel::cli {

namespace {

template <typename T>
struct Value {
    std::optional<T> value;
    bool named = false;  // by the document

    // Has to run before Named for the same value. Named replaces the value only when the document
    // has one, while a later Known would overwrite the document's value and leave the flag set.
    void Known(T v) { value = v; }
    void Named(const std::optional<T>& v) {
        if (v) {
            value = *v;
            named = true;
        }
    }
};

struct ChannelPicture {
    Value<uint16_t> localPort;
    Value<int> mode;
    Value<uint32_t> remoteIp;
};

// A configuration as far as it is known, and which of its values the document names.
struct Picture {
    Value<uint32_t> ip, mask, gateway;
    ChannelPicture channels[kChannelCount];
};

void NameChannels(const ConfigDocument& document, Picture* p) {
    for (const ChannelDocument& c : document.channels) {
        ChannelPicture& ch = p->channels[c.channel - 1];
        ch.localPort.Named(c.localPort);
        ch.mode.Named(c.mode);
        ch.remoteIp.Named(c.remoteIp);
    }
}

void NameNetwork(const ConfigDocument& document, Picture* p) {
    p->ip.Named(document.ip);
    p->mask.Named(document.mask);
    p->gateway.Named(document.gateway);
}

void CheckPorts(const Picture& p, QStringList* out) {
    for (int i = 0; i < kChannelCount; ++i) {
        const auto& a = p.channels[i].localPort;
        if (a.named && a.value == kDevicePort) {
            out->append(QStringLiteral("channel %1 local port is %2, the device's configuration "
                                       "port")
                            .arg(i + 1)
                            .arg(kDevicePort));
        }
        for (int k = i + 1; k < kChannelCount; ++k) {
            const auto& b = p.channels[k].localPort;
            // Two empty optionals compare equal, so a.value is tested first to keep two unknown
            // ports from counting as shared. Channels 1, 2 and 3 all named with one port give
            // three lines, one for each pair.
            if (a.value && a.value == b.value && (a.named || b.named)) {
                out->append(QStringLiteral("channels %1 and %2 share local port %3")
                                .arg(i + 1)
                                .arg(k + 1)
                                .arg(*a.value));
            }
        }
    }
}

void CheckGateway(const Picture& p, QStringList* out) {
    if (!p.ip.value || !p.mask.value || !p.gateway.value ||
        !(p.ip.named || p.mask.named || p.gateway.named)) {
        return;
    }
    const uint32_t mask = *p.mask.value;
    // Only the bits set in the mask are compared. With a mask of 0 both sides become 0 and nothing
    // is reported.
    if ((*p.gateway.value & mask) != (*p.ip.value & mask)) {
        out->append(QStringLiteral("gateway %1 lies outside the device's subnet %2/%3")
                        .arg(DottedAddress(*p.gateway.value), DottedAddress(*p.ip.value & mask),
                             DottedAddress(mask)));
    }
}

void CheckClients(const Picture& p, QStringList* out) {
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelPicture& ch = p.channels[i];
        if (!ch.mode.value || *ch.mode.value == 0 || !ch.remoteIp.value) {
            continue;
        }
        const uint32_t remote = *ch.remoteIp.value;
        const bool channelNamed = ch.mode.named || ch.remoteIp.named;
        // Tested before the device's own address, so a channel gets at most one line even if that
        // address is 0 too.
        if (remote == 0 && channelNamed) {
            out->append(QStringLiteral("channel %1 works as a client to 0.0.0.0, which no host "
                                       "has")
                            .arg(i + 1));
        } else if (p.ip.value && remote == *p.ip.value && (channelNamed || p.ip.named)) {
            out->append(QStringLiteral("channel %1 works as a client to the device's own "
                                       "address %2")
                            .arg(i + 1)
                            .arg(DottedAddress(remote)));
        }
    }
}

QStringList Check(const Picture& p) {
    QStringList out;
    CheckPorts(p, &out);
    CheckGateway(p, &out);
    CheckClients(p, &out);
    return out;
}

}  // namespace

QStringList DocumentWarnings(const ConfigDocument& document) {
    Picture p;
    NameChannels(document, &p);
    NameNetwork(document, &p);
    return Check(p);
}

QStringList DeviceWarnings(const ConfigDocument& document, const DecodedConfig& device,
                           const PlanOptions& options) {
    Picture p;
    const DeviceConfig& c = device.config;
    p.ip.Known(c.ip);
    p.mask.Known(c.mask);
    p.gateway.Known(c.gate);
    for (int i = 0; i < device.channels && i < kChannelCount; ++i) {
        const ChannelConfig& ch = c.channels[size_t(i)];
        p.channels[i].localPort.Known(ch.localPort);
        p.channels[i].mode.Known(ch.mode);
        p.channels[i].remoteIp.Known(ch.remoteIp);
    }
    NameChannels(document, &p);
    // Without this option the device keeps its own network values, so the gateway and client
    // checks have to run against those and not against the document's.
    if (options.withNetwork) {
        NameNetwork(document, &p);
    }
    return Check(p);
}

}  // namespace tarnel::cli
