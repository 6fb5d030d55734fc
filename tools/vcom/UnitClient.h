// The few exchanges tarnel-vcom has with a unit's configuration port 65530, each on a
// connection of its own and bounded by a timeout: its configuration at start, and a channel's
// serial setting when an application changes the port's.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

#include "config/DeviceConfig.h"

namespace tarnel::vcom {

// One command and its reply frame, or why there is none.
struct OneReply {
    std::optional<QByteArray> reply;
    QString error;
};
OneReply ExchangeOnce(uint32_t address, const QByteArray& command, int timeoutMs);

// The configuration (18), or nothing with *error.
std::optional<DecodedConfig> ReadConfiguration(uint32_t address, int timeoutMs, QString* error);

// The channel's serial command (4) with serial; empty when the echo carried it, else why not
// ("refused (226)", "no answer within 1500 ms", "the echo carries 0x25").
QString SetSerial(uint32_t address, int channel, uint8_t serial, int timeoutMs);

}  // namespace tarnel::vcom
