// One device's run for each command, as a coroutine on a Conversation that returns the device's
// result: what was sent, what the device answered, and where the run stopped. Writes nothing
// itself.
#pragma once

#include "device/ApplyPlan.h"
#include "documents/ConfigDocument.h"
#include "engine/Engine.h"
#include "model/DeviceResult.h"

namespace tarnel::cli {

struct ApplyJob {
    ConfigDocument document;
    PlanOptions options;
    bool dryRun = false;
    bool confirm = false;
    // Verify the unit against the document and confirm it: one that differs gets nothing.
    bool onlyConfirm = false;
    // The unit the document is for: a device reporting another MAC gets nothing.
    std::optional<MacAddress> pinnedMac;
    // What the document alone gets warned of (said once by the caller); a device adds what
    // its own values bring. Strict: a device's own warning stops it before anything is sent.
    QStringList documentWarnings;
    bool strict = false;
};
// The document's network values a unit cannot live with, when --with-network sends them.
// Done, or Cause::invalid saying each value and that nothing was sent.
Expected<void> CheckNetworkValues(const ApplyJob& job);

// Queries the configuration (18) and the MAC (65).
Task<DeviceResult> ReadTask(Conversation& c);
// Reads the device, sends what differs with the read-back behind it, then the network
// command; a device that moves is followed to its new address, read back and confirmed there.
Task<DeviceResult> ApplyTask(Conversation& c, const ApplyJob& job);
Task<DeviceResult> ConfirmTask(Conversation& c);
struct TestJob {
    std::vector<int> channels;  // numbers 1..8, in order
    int bytes = 64;
    // How long a client-mode channel's unit is given to connect in: beyond its reconnect
    // interval (a few seconds).
    int clientWaitMs = 10000;
    bool strict = false;  // a client-mode channel that cannot be tested fails
};
// Reads the configuration, then sends each selected channel a pattern and judges what comes
// back: a server-mode channel on its local port, a client-mode one on the connection its unit
// makes to this host.
Task<DeviceResult> TestTask(Conversation& c, const TestJob& job);
// The test pattern: consecutive bytes differ and the run does not repeat within 256 bytes.
QByteArray TestPattern(int count);

// Connects and asks for the MAC alone: who, if anyone, answers at an address.
Task<DeviceResult> ProbeTask(Conversation& c);

// Pieces of those runs for a run of its own making (commission's bench):
// the configuration and the MAC in one window; false with the result failed or interrupted,
Task<bool> ReadUnit(Conversation& c, DecodedConfig* reading, DeviceResult& r);
// why the connection could not be made, as the result says it,
void NotConnected(const Conversation& c, DeviceResult& r);
// the apply after the unit was read on this connection (ApplyTask's run from its reading),
Task<> ApplyReading(Conversation& c, const ApplyJob& job, const DecodedConfig& device,
                    DeviceResult& r);
// and ProbeTask's look at another address, into r, the connection set aside meanwhile.
Task<> ProbeElsewhere(Conversation& c, uint32_t at, DeviceResult& r);

}  // namespace tarnel::cli
