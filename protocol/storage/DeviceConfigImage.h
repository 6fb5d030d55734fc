// The 284-byte configuration record, shared by the device image and the history file.
#pragma once

#include <array>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>

namespace tarnel {

constexpr int kImageSize = 284;

// Field offsets in the serialised record.
namespace image_offset {
constexpr int reserved = 0;
constexpr int ip = 8;
constexpr int mask = 12;
constexpr int gate = 16;
constexpr int mac = 20;
constexpr int pad = 26;
constexpr int mode = 28;
constexpr int localPort = 60;
constexpr int remotePort = 92;
constexpr int remoteIp = 124;
constexpr int baudRate = 156;
constexpr int dataBits = 188;
constexpr int parity = 220;
constexpr int stopBits = 252;
}  // namespace image_offset

// Address fields hold a host-order address in the device image and the octets first-first
// (see ToNetworkField) in the history image; the record itself does not know which.
struct DeviceConfigImage {
    std::array<uint8_t, 8> reserved{};
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gate = 0;
    std::array<uint8_t, 6> mac{};
    std::array<uint8_t, 2> pad{};
    std::array<int32_t, 8> mode{};
    std::array<int32_t, 8> localPort{};
    std::array<int32_t, 8> remotePort{};
    std::array<uint32_t, 8> remoteIp{};
    std::array<int32_t, 8> baudRate{};
    std::array<int32_t, 8> dataBits{};
    std::array<int32_t, 8> parity{};
    std::array<int32_t, 8> stopBits{};

    void Clear() { *this = DeviceConfigImage{}; }

    // Exactly kImageSize bytes, little-endian fields.
    QByteArray Serialize() const;
    // Reads the first kImageSize bytes; a shorter input leaves the missing bytes zero.
    static DeviceConfigImage Deserialize(QByteArrayView bytes);

    bool operator==(const DeviceConfigImage&) const = default;
};

}  // namespace tarnel
