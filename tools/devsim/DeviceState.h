// What the simulated device holds, and its small JSON state file.
#pragma once

#include <array>
#include <cstdint>

#include <QJsonObject>
#include <QString>

#include "Protocol.h"

namespace tarnel::devsim {

struct ChannelState {
    uint8_t mode = 0;  // 0 server, anything else client
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    uint32_t remoteIp = 0;  // host order, first octet in the most significant byte
    uint8_t serial = 0x24;  // serial settings byte exactly as the tool sends it

    bool operator==(const ChannelState&) const = default;
};

struct DeviceState {
    uint32_t ip = 0;  // host order
    uint32_t mask = 0;
    uint32_t gate = 0;
    std::array<uint8_t, 6> mac{};
    std::array<ChannelState, kChannelCount> channels{};

    // 192.168.1.200 / 255.255.255.0 / 192.168.1.1, MAC 04-12-34-56-78-9A, channel index i
    // with local and remote port 10001 + i, remote IP 192.168.1.222, serial 0x24, mode 0.
    static DeviceState Defaults();

    // {"ip": "a.b.c.d", "mask", "gate", "mac": "04-12-34-56-78-9A",
    //  "channels": [{"mode", "localPort", "remotePort", "remoteIp", "serial"} x 8]}
    QJsonObject ToJson() const;
    // Every field must be present and in range; false with a reason otherwise.
    static bool FromJson(const QJsonObject& json, DeviceState* out, QString* error);

    bool operator==(const DeviceState&) const = default;
};

enum class StateFileStatus { Loaded, Missing, Invalid };

// Missing file: *out untouched. Invalid: *error says why; the file is left alone.
StateFileStatus LoadStateFile(const QString& path, DeviceState* out, QString* error);
// Atomic replace (QSaveFile).
bool SaveStateFile(const QString& path, const DeviceState& state, QString* error);

}  // namespace tarnel::devsim
