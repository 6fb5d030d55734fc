// What applying a configuration document to a device means: the commands whose values differ
// from what the device reported, in the order they go out, and what a read-back must show.
// Pure functions, no connection.
#pragma once

#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "ConfigDocument.h"
#include "DeviceConfig.h"

namespace tarnel::cli {

// What the device reported: its configuration reply (the MAC from its MAC reply).
using DeviceReading = DecodedConfig;

struct PlanOptions {
    bool withNetwork = false;  // ip, mask and gateway may be sent
    bool withMac = false;      // the MAC may be sent
};

struct ApplyPlan {
    // In sending order: per channel local port, remote port, remote IP, serial; then the MAC;
    // the network command last, because the device may move to its new address.
    std::vector<QByteArray> commands;
    bool networkLast = false;  // the last command is the network command
    DeviceConfig expected;     // what a read-back must show once the commands before the
                               // network command are applied
    QStringList notes;         // keys left alone, and why
    QStringList unverifiable;  // commands whose effect the device's reply form cannot show
    QString error;             // non-empty: the plan cannot be carried out, nothing is sent
};

ApplyPlan PlanApply(const ConfigDocument& document, const DeviceReading& device,
                    const PlanOptions& options);

// Differences between what a read-back shows and what was expected, on the fields the reply
// carries (the MAC only when macRead).
QStringList CompareReadBack(const DeviceConfig& expected, const DeviceReading& readBack,
                            bool macRead);

// A MAC the device takes: the first byte a non-zero multiple of 4. Empty when fine, else why not.
QString MacRefusal(const MacAddress& mac);

}  // namespace tarnel::cli
