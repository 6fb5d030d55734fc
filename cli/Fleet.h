// Runs one blocking device run per address on up to `jobs` worker threads while the calling
// thread keeps its event loop going (in-process simulators live there in the tests). Results
// are handed to `report` on the calling thread in the order of the addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Console.h"
#include "DeviceRun.h"

namespace tarnel::cli {

// Returns the highest exit code of the results.
int RunFleet(const std::vector<uint32_t>& addresses, int jobs,
             const std::function<DeviceResult(uint32_t)>& work,
             const std::function<void(const DeviceResult&)>& report, Console& console);

}  // namespace tarnel::cli
