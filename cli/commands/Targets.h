// The devices a fleet command is given: the addresses and ranges on the line and in --targets,
// host names resolved once, and the fleet options (-j, --window, --journal) read with them.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "base/Failure.h"
#include "commands/Commands.h"
#include "engine/Engine.h"
#include "io/Journal.h"

namespace tarnel::cli {

// Devices a search reads at once unless -j says otherwise (scan, --find).
constexpr int kScanJobs = 256;

struct Targets {
    std::vector<uint32_t> addresses;
    std::map<uint32_t, QString> names;  // the host name each address was given as
};

// The addresses named on the line and in --targets LIST (one address or range a line, '#'
// starts a comment), each once, in the order given, or the first fault (of the list's file at
// its line when it is there). needTargets false: no address named is no fault. *notes gets
// what is said of the ranges read (reserved addresses skipped, a large range), fault or not.
Expected<Targets> ReadTargets(const Invocation& in, const QStringList& named, bool needTargets,
                              QStringList* notes);

// A whole number option from 1 to maximum, or fallback when not given.
Expected<int> ReadCount(const Invocation& in, const char* name, const char* spelled, int fallback,
                        int maximum);

// The devices of a fleet command and how they are worked on (-j, --window, --journal).
struct TargetList {
    Targets targets;
    FleetOptions fleet;
    std::unique_ptr<Journal> journal;
    QStringList named;  // the targets as the command line names them
};
// The run's targets into its journal before the first connection (once); false with the
// reason said when the journal cannot be written, and nothing may be contacted.
bool StartJournal(const Invocation& in, const TargetList& list, const QString& command);
// The targets and the fleet options read, or the first fault; the notes of the targets are
// said either way. needTargets false: no address named is no fault (the caller finds them).
Expected<TargetList> ReadTargetList(const Invocation& in, const QStringList& named, int jobs = 16,
                                    bool needTargets = true);

}  // namespace tarnel::cli
