// Checks that catch a wrong but legal configuration: what a document makes of a device that
// the device would take without complaint and that would still not work.
#pragma once

#include <QStringList>

#include "device/ApplyPlan.h"
#include "documents/ConfigDocument.h"

namespace tarnel::cli {

// What the document alone shows: a local port 65530 (the configuration port), two channels
// it gives one local port, a gateway outside the subnet it names, a client-mode channel it
// points at 0.0.0.0 or at the ip it names.
QStringList DocumentWarnings(const ConfigDocument& document);

// The same checks on what the device will be once the document is applied (network values
// only with options.withNetwork), each only where the document names one of the values
// involved.
QStringList DeviceWarnings(const ConfigDocument& document, const DecodedConfig& device,
                           const PlanOptions& options);

}  // namespace tarnel::cli
