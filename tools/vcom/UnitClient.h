// The few exchanges tarnel-vcom has with a unit's configuration port 65530, each on a
// connection of its own and bounded by a timeout: its configuration at start, and a channel's
// serial setting when an application changes the port's.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

#include "base/Failure.h"
#include "config/DeviceConfig.h"

namespace tarnel::vcom {

// One command and its reply frame, or why there is none (noConnection, noAnswer, unsent,
// notTaken, closed: of the unit's address:port).
Expected<QByteArray> ExchangeOnce(uint32_t address, const QByteArray& command, int timeoutMs);

// The configuration (18), or why not (what ExchangeOnce gives, or unexpectedReply).
Expected<DecodedConfig> ReadConfiguration(uint32_t address, int timeoutMs);

// The channel's serial command (4) with serial: done when the echo carried it, else why not
// (commandRefused: "refused (226)"; noAnswer: "no answer from 127.0.0.5:65530 within 1500 ms";
// unexpectedReply: "the echo carries 0x25, not 0x24").
Expected<void> SetSerial(uint32_t address, int channel, uint8_t serial, int timeoutMs);

}  // namespace tarnel::vcom
