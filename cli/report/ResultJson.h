// A device's result as the JSON output says it.
#pragma once

#include <QJsonObject>

#include "model/DeviceResult.h"

namespace tarnel::cli {

// A reading's configuration document, the object export writes for the unit.
QJsonObject ReadingDocumentJson(const DecodedConfig& reading);

// One JSON Lines object: address, status, changed, changes, commands, verified, confirmed,
// error and, when present, movedTo, notApplied, wouldSend, wouldChange, warnings, notes and
// after (the document of the last reading).
QJsonObject ResultToJson(const DeviceResult& result);
// tarnel-cli test's object: address, the unit's mac once read, status, error and channels.
QJsonObject TestResultToJson(const DeviceResult& result);

}  // namespace tarnel::cli
