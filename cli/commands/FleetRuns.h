// Fleet runs as the commands make them: read-only runs, runs closed with their summary, an
// apply's document on its targets, and the checks that hold before anything is sent.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "commands/Targets.h"
#include "device/DeviceRun.h"
#include "engine/Conversation.h"
#include "io/SiteFolder.h"
#include "report/FleetConsole.h"

namespace tarnel::cli {

// A run that only reads (a probe, a search): kept out of the journal, and ended at once by an
// interrupt, as nothing it sends must be waited for.
FleetOptions ReadOnlyFleet(const FleetOptions& fleet);

// Waits up to ms for an interrupt (inside an ActiveRun): its exit code, or 0. The thread's
// events go on meanwhile, as they do during a run.
int WaitForInterrupt(int ms);

// Runs the fleet, reports each result, and closes a run of several devices (or an
// interrupted one) with its summary on standard error. The report may fail a device whose
// result it could not write (its summary and exit code count that).
int RunAndSummarise(const Invocation& in, const TargetList& list, const QString& command,
                    const DeviceWork& work, const std::function<void(DeviceResult&)>& report,
                    bool changes);
int ApplyToTargets(const Invocation& in, const ApplyJob& job, const TargetList& list);
// The same with each device's own job; nobodyHint, when given, is said when no device of
// the run answered.
int ApplyWithJobs(const Invocation& in, const std::function<const ApplyJob&(uint32_t)>& jobOf,
                  const TargetList& list, const QString& nobodyHint = {});

// A device the network command will move.
struct Move {
    uint32_t from = 0;
    uint32_t to = 0;
    std::optional<MacAddress> mac;  // the unit's own, when its document is pinned to it
};
// The move the job makes of the unit at target, if any.
std::optional<Move> MoveOf(uint32_t target, const ApplyJob& job);
// The moves of one document applied to the targets.
std::vector<Move> MovesOf(const ApplyJob& job, const Targets& targets);

// A probe before a move, and a search, ask ARP a few times over a short window, as a host does
// before it takes an address: a unit answers ARP within milliseconds, where a connect to nobody
// on a segment waits out its whole timeout (nothing there refuses it).
constexpr int kArpProbeWindowMs = 200;
constexpr int kArpProbeRequests = 3;
// The window grows with the addresses asked at once: each request is a broadcast every host on
// the segment takes in, and a lab of 250 units on one machine answers 250 of them at once in
// up to 400 ms.
constexpr int kArpProbeMsPerAddress = 2;

// What this host knows of an address before it connects there.
struct ArpSight {
    bool asked = false;               // asked over ARP: answers is the whole truth there
    std::vector<MacAddress> answers;  // who answered ARP for it
    QString ownInterface;             // this host holds it itself, on that interface
};
// Each address this host holds itself, and every other one on a segment of this host's asked
// over ARP, all at once, where this process may (CAP_NET_RAW); the rest stay unasked, left to
// a connect alone.
std::vector<ArpSight> SeenOverArp(const std::vector<uint32_t>& addresses);
// The addresses a search connects to, in order: all but those on this host's segments that no
// host answered ARP for (asked as SeenOverArp does).
std::vector<uint32_t> Answering(const std::vector<uint32_t>& addresses);

// The folder's documents, or the exit code of why they cannot be used (said).
int ReadEachFolder(const Invocation& in, const QString& dir, Folder* folder);

// The safety rules that hold for a document before anything is sent, or the first broken.
Expected<void> CheckApply(const ApplyJob& job, const Targets& targets);
// The document's own warnings, said once after source ("FILE: "); false when --strict makes
// them stop the run before it starts.
bool DocumentChecked(const Invocation& in, const QString& source, ApplyJob* job);
// The job's documentWarnings, said so after source.
void SayDocumentWarnings(const Invocation& in, const QString& source, const ApplyJob& job);
// --dry-run and --confirm.
ApplyJob JobOf(const Invocation& in);

}  // namespace tarnel::cli
