// A fleet run said on the console: its progress line, the engine's warnings as the program's,
// --verbose's frames as trace lines on standard error.
#pragma once

#include <functional>
#include <vector>

#include "engine/Engine.h"
#include "report/Console.h"

namespace tarnel::cli {

// A run's warning in words.
QString WarningText(const RunWarning& warning);

// What the console makes of a run's callbacks; result is report.
FleetCallbacks ConsoleCallbacks(Console& console,
                                const std::function<void(const DeviceResult&)>& report);

// RunFleet told through the console.
int RunFleet(const std::vector<uint32_t>& addresses, const FleetOptions& options,
             const DeviceWork& work, const std::function<void(const DeviceResult&)>& report,
             Console& console);

}  // namespace tarnel::cli
