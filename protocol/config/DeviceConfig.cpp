/*
 * Converts between a DeviceConfig and the payload bytes of a configuration reply. Encoding and
 * decoding take their offsets from the same ConfigPayloadLayout, so a change to a layout moves
 * both directions together. To decode, a caller first picks the layout with ConfigLayoutOf from
 * the length byte and then passes it on with the payload. The MAC has no place in either form:
 * encoding drops it and decoding leaves it zero.
 */
#include "config/DeviceConfig.h"

#include "config/Address.h"

namespace tarnel {

namespace {

void PutPort(QByteArray& out, int offset, uint16_t port) {
    WritePortBytes(port, reinterpret_cast<uint8_t*>(out.data() + offset));
}

void PutAddress(QByteArray& out, int offset, uint32_t address) {
    WriteNetworkBytes(address, reinterpret_cast<uint8_t*>(out.data() + offset));
}

}  // namespace

DeviceConfig DeviceConfig::FactoryDefaults() {
    DeviceConfig c;
    c.ip = HostAddress(192, 168, 1, 200);
    c.mask = HostAddress(255, 255, 255, 0);
    c.gate = HostAddress(192, 168, 1, 1);
    c.mac = {0x04, 0x12, 0x34, 0x56, 0x78, 0x9A};
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelConfig& ch = c.channels[size_t(i)];
        ch.localPort = uint16_t(10001 + i);
        ch.remotePort = uint16_t(10001 + i);
        ch.remoteIp = HostAddress(192, 168, 1, 222);
        ch.serial = 0x24;
    }
    return c;
}

// The length byte alone decides the form, so the two layouts must keep different payload lengths.
const ConfigPayloadLayout* ConfigLayoutOf(uint8_t payloadLength) {
    if (payloadLength == kLongConfigLayout.payloadLength) {
        return &kLongConfigLayout;
    }
    if (payloadLength == kShortConfigLayout.payloadLength) {
        return &kShortConfigLayout;
    }
    return nullptr;
}

QByteArray EncodeConfigPayload(const DeviceConfig& config, const ConfigPayloadLayout& layout) {
    QByteArray out(layout.payloadLength, '\0');
    PutAddress(out, 0, config.ip);
    PutAddress(out, 4, config.mask);
    PutAddress(out, 8, config.gate);
    // In the long form, channel index 2 has its local port at 12 + 4 = 16, its remote IP at 52 + 8
    // = 60 and its mode at 84 + 2 = 86.
    for (int i = 0; i < layout.channels; ++i) {
        const ChannelConfig& c = config.channels[size_t(i)];
        PutPort(out, layout.localPort + 2 * i, c.localPort);
        PutPort(out, layout.remotePort + 2 * i, c.remotePort);
        PutAddress(out, layout.remoteIp + 4 * i, c.remoteIp);
        if (layout.serial >= 0) {
            out[layout.serial + i] = char(c.serial);
        }
        if (!layout.sharedMode) {
            out[layout.mode + i] = char(c.mode);
        }
    }
    if (layout.sharedMode) {
        out[layout.mode] = char(config.channels[0].mode);
    }
    return out;
}

DecodedConfig DecodeConfigPayload(const uint8_t* payload, const ConfigPayloadLayout& layout) {
    DecodedConfig d;
    d.channels = layout.channels;
    d.serial = layout.serial >= 0;
    d.config.ip = HostAddressFromBytes(payload);
    d.config.mask = HostAddressFromBytes(payload + 4);
    d.config.gate = HostAddressFromBytes(payload + 8);
    for (int i = 0; i < layout.channels; ++i) {
        ChannelConfig& c = d.config.channels[size_t(i)];
        c.localPort = PortFromBytes(payload + layout.localPort + 2 * i);
        c.remotePort = PortFromBytes(payload + layout.remotePort + 2 * i);
        c.remoteIp = HostAddressFromBytes(payload + layout.remoteIp + 4 * i);
        if (d.serial) {
            c.serial = payload[layout.serial + i];
        }
        // A shared mode byte is given to each carried channel, so the short form's three channels
        // decode to one mode even if they were encoded from different ones.
        c.mode = payload[layout.mode + (layout.sharedMode ? 0 : i)];
    }
    return d;
}

}  // namespace tarnel
