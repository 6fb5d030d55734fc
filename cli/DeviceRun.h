// One device's run for each command, as a coroutine on a Conversation: what was sent, what
// the device answered, and where the run stopped. Writes nothing itself.
#pragma once

#include "ApplyPlan.h"
#include "ConfigDocument.h"
#include "DeviceResult.h"
#include "Engine.h"

namespace tarnel::cli {

struct ApplyJob {
    ConfigDocument document;
    PlanOptions options;
    bool dryRun = false;
    bool confirm = false;
};

// Queries the configuration (18) and the MAC (65).
Task<> ReadTask(Conversation& c);
// Reads the device, sends what differs with the read-back behind it, then the network
// command and the confirm.
Task<> ApplyTask(Conversation& c, const ApplyJob& job);
Task<> ConfirmTask(Conversation& c);

}  // namespace tarnel::cli
