// The device's configuration as the wire carries it, and the one description of the
// configuration payload of replies 49 and 50 in its two forms.
#pragma once

#include <array>
#include <cstdint>

#include <QByteArray>

#include "wire/Protocol.h"

namespace tarnel {

struct ChannelConfig {
    uint8_t mode = 0;  // 0 server, anything else client
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    uint32_t remoteIp = 0;  // host order
    uint8_t serial = 0;     // serial settings byte as the wire carries it

    bool operator==(const ChannelConfig&) const = default;
};

struct DeviceConfig {
    uint32_t ip = 0;  // host order
    uint32_t mask = 0;
    uint32_t gate = 0;
    std::array<uint8_t, 6> mac{};
    std::array<ChannelConfig, kChannelCount> channels{};

    // The device server as it leaves the factory: 192.168.1.200 / 255.255.255.0 /
    // 192.168.1.1, MAC 04-12-34-56-78-9A, channel index i with local and remote port
    // 10001 + i, remote IP 192.168.1.222, 9600 bit/s 8N1 (0x24), server mode.
    static DeviceConfig FactoryDefaults();

    bool operator==(const DeviceConfig&) const = default;
};

// Where the configuration payload keeps each field; offsets are from the payload's first byte
// (frame offset - 4).
struct ConfigPayloadLayout {
    uint8_t payloadLength;
    int channels;    // channel indexes 0 .. channels - 1 are carried
    int localPort;   // + 2i, big-endian
    int remotePort;  // + 2i
    int serial;      // + i; -1: this form carries no serial settings
    int remoteIp;    // + 4i, network order
    int mode;        // + i, or one byte for all channels when sharedMode
    bool sharedMode;
};
// Both forms start with IP, mask and gateway at payload offsets 0, 4 and 8.
inline constexpr ConfigPayloadLayout kLongConfigLayout{
    kConfigPayloadLong, 8, 12, 28, 44, 52, 84, false};
inline constexpr ConfigPayloadLayout kShortConfigLayout{
    kConfigPayloadShort, 3, 12, 24, -1, 42, 66, true};

// The layout of a payload length byte; nullptr when it is neither 92 nor 72.
const ConfigPayloadLayout* ConfigLayoutOf(uint8_t payloadLength);

// The payload of a configuration reply in the given form. Bytes no field covers are zero; in
// the short form the one mode byte is channel 1's.
QByteArray EncodeConfigPayload(const DeviceConfig& config, const ConfigPayloadLayout& layout);

struct DecodedConfig {
    DeviceConfig config;  // fields the payload does not carry are zero
    int channels = 0;     // channel indexes 0 .. channels - 1 were carried
    bool serial = false;  // the serial bytes were carried
};
// Decodes payloadLength bytes (92 or 72, see ConfigLayoutOf) at payload.
DecodedConfig DecodeConfigPayload(const uint8_t* payload, const ConfigPayloadLayout& layout);

}  // namespace tarnel
