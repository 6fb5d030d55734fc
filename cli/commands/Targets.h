// The devices a fleet command is given: the addresses and ranges on the line and in --targets,
// host names resolved once, and the fleet options (-j, --window, --journal) read with them.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "commands/Commands.h"
#include "engine/Engine.h"
#include "io/Journal.h"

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

}  // namespace tarnel::cli
