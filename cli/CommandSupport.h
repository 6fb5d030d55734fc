// What the commands share: reading the targets and the fleet options, running a fleet with its
// closing summary, and the readable and JSON reports of a device's result.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "Commands.h"
#include "DeviceResult.h"
#include "DeviceRun.h"
#include "Engine.h"
#include "Journal.h"

namespace tarnel::cli {

// Devices a search reads at once unless -j says otherwise (scan, --find).
constexpr int kScanJobs = 256;

struct Targets {
    std::vector<uint32_t> addresses;
    std::map<uint32_t, QString> names;  // the host name each address was given as
    QStringList notes;                  // reserved addresses skipped inside ranges
    QString error;
};

// The addresses named on the line and in --targets LIST (one address or range a line, '#'
// starts a comment), each once, in the order given.
Targets ReadTargets(const Invocation& in, const QStringList& named);

// A whole number option from 1 to maximum, or fallback when not given.
bool ReadCount(const Invocation& in, const char* name, const char* spelled, int fallback,
               int maximum, int* value, QString* error);

// The devices of a fleet command and how they are worked on (-j, --window, --journal).
struct TargetList {
    Targets targets;
    FleetOptions fleet;
    std::unique_ptr<Journal> journal;
    QString error;
    QStringList named;  // the targets as the command line names them
};
// The run's targets into its journal before the first connection (once); false with the
// reason said when the journal cannot be written, and nothing may be contacted.
bool StartJournal(const Invocation& in, const TargetList& list, const QString& command);
// needTargets false: no address named is no fault (the caller finds them).
TargetList ReadTargetList(const Invocation& in, const QStringList& named, int jobs = 16,
                          bool needTargets = true);

void ReportNotes(Console& console, const DeviceResult& r);
// ", confirmed", ", confirm sent, no answer: may have been kept", or nothing.
QString ConfirmText(Tri confirmed);
// A dry run's lines: the frames it would send and the values it would change.
QString DryRunText(const DeviceResult& r);
// On standard error, unless the readable result on a terminal says it already.
void ReportFailure(Console& console, const DeviceResult& r, bool saidOnOut = false);
void ReportApply(Console& console, const DeviceResult& r);
QJsonObject ReadingJson(const DeviceResult& r);
// The document of what the device reported; what it leaves out is said on standard error.
ConfigDocument ExportedDocument(const DeviceResult& r, Console& console);
void ReportScanned(Console& console, const DeviceResult& r);

// Counts of a run's results for the closing summary: each device once, by what happened to it.
struct Tally {
    int total = 0, ok = 0, okChanged = 0, okConfirmed = 0, wouldChange = 0, failed = 0,
        failedChanged = 0, unknown = 0, unreachable = 0, interrupted = 0, notStarted = 0;

    void Add(const DeviceResult& r);
    // "30 devices: 27 ok (25 changed, 27 confirmed), 2 failed (1 with changes), 1 unreachable"
    QString Text(bool changes, bool dryRun) const;
};

// A run that only reads (a probe, a search): kept out of the journal, and ended at once by an
// interrupt, as nothing it sends must be waited for.
FleetOptions ReadOnlyFleet(const FleetOptions& fleet);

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
    std::optional<MacAddress> mac;  // the unit's, when its document names it
};
// Probes every new address before anything is sent: exit 2 (each said) when something other
// than the unit itself answers at one, the signal's code when interrupted, else 0.
int CheckMoves(const Invocation& in, const std::vector<Move>& moves, const FleetOptions& fleet);
// The moves of one document applied to the targets.
std::vector<Move> MovesOf(const ApplyJob& job, const Targets& targets);

int ExportToDirectory(const Invocation& in);  // export -d DIR
int ApplyEach(const Invocation& in);          // apply --each DIR
// The safety rules that hold for a document before anything is sent.
bool CheckApply(const ApplyJob& job, const Targets& targets, QString* error);
// The document's network values a unit cannot live with, when --with-network sends them.
QString NetworkValuesRefusal(const ApplyJob& job);
// The document's own warnings, said once after source ("FILE: "); false when --strict makes
// them stop the run before it starts.
bool DocumentChecked(const Invocation& in, const QString& source, ApplyJob* job);
// --dry-run and --confirm.
ApplyJob JobOf(const Invocation& in);

}  // namespace tarnel::cli
