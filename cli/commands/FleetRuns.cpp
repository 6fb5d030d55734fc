#include "commands/FleetRuns.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include "device/Checks.h"
#include "eventloop/Interrupt.h"
#include "io/Files.h"
#include "report/DeviceReport.h"
#include "report/ReadingText.h"
#include "segment/Segment.h"

namespace tarnel::cli {

FleetOptions ReadOnlyFleet(const FleetOptions& fleet) {
    FleetOptions reading = fleet;
    reading.observer = nullptr;
    reading.abandonOnInterrupt = true;
    return reading;
}

int WaitForInterrupt(int ms) {
    QEventLoop loop;
    QSocketNotifier notifier(InterruptReadFd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    unsigned char number = 0;
    return read(InterruptReadFd(), &number, 1) == 1 ? 128 + number : 0;
}

int RunAndSummarise(const Invocation& in, const TargetList& list, const QString& command,
                    const DeviceWork& work, const std::function<void(DeviceResult&)>& report,
                    bool changes) {
    if (!StartJournal(in, list, command)) {
        return kExitInput;
    }
    Tally tally;
    int reported = kExitOk;
    const int fleetCode = RunFleet(
        list.targets.addresses, list.fleet, work,
        [&](const DeviceResult& done) {
            DeviceResult r = done;
            if (const auto name = list.targets.names.find(r.address);
                name != list.targets.names.end()) {
                r.name = name->second;
            }
            report(r);  // what it writes may still fail, and the device with it
            tally.Add(r);
            reported = std::max(reported, r.exitCode);
        },
        in.console);
    const int code = IsInterruptCode(fleetCode) ? fleetCode : std::max(fleetCode, reported);
    int closing = code;
    if (list.journal && list.journal->failure()) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + Text(*list.journal->failure()) +
                       QStringLiteral("; no device was started after that"));
        closing = IsInterruptCode(code) ? code : std::max(code, int(kExitOutput));
    }
    const bool interrupted = IsInterruptCode(code);
    if ((tally.total > 1 && !in.console.json()) || interrupted) {
        in.console.Err(tally.text(changes, in.given("dry-run")) + StoppedText(code));
    }
    return closing;
}

namespace {

// A device's apply with its report made on the engine's thread, beside the other devices'
// runs, so that the calling thread only writes it once the device's turn comes.
Task<DeviceResult> ReportedApply(Conversation& c, const ApplyJob& job, const Console& console,
                                 QString name, ApplyReport* report) {
    DeviceResult r = co_await ApplyTask(c, job);
    r.name = std::move(name);
    *report = RenderApply(console, r);
    co_return r;
}

}  // namespace

int ApplyToTargets(const Invocation& in, const ApplyJob& job, const TargetList& list) {
    // The explicit reference return type matters: without it the lambda would return a copy and
    // std::function would hand back a reference to a dead temporary.
    return ApplyWithJobs(
        in, [&job](uint32_t) -> const ApplyJob& { return job; }, list);
}

int ApplyWithJobs(const Invocation& in, const std::function<const ApplyJob&(uint32_t)>& jobOf,
                  const TargetList& list, const QString& nobodyHint) {
    int dryRuns = 0;
    int wouldChange = 0;
    size_t unreachable = 0;
    // One place each, made before the run: each engine thread fills only its devices' own.
    std::map<uint32_t, ApplyReport> reports;
    for (const uint32_t address : list.targets.addresses) {
        reports[address];
    }
    const int code = RunAndSummarise(
        in, list, QStringLiteral("apply"),
        [&](Conversation& c) {
            const auto name = list.targets.names.find(c.address());
            return ReportedApply(c, jobOf(c.address()), in.console,
                                 name != list.targets.names.end() ? name->second : QString(),
                                 &reports.at(c.address()));
        },
        [&](const DeviceResult& r) {
            if (r.status == DeviceStatus::DryRun) {
                ++dryRuns;
                wouldChange += r.wouldChange.isEmpty() ? 0 : 1;
            }
            unreachable += NoConnection(r.status) ? 1 : 0;
            ApplyReport& report = reports.at(r.address);
            if (report.made) {
                SayApply(in.console, report);
                report = {};
            } else {  // never run (an interrupt came first): the engine's result
                ReportApply(in.console, r);
            }
        },
        true);
    if (!nobodyHint.isEmpty() && unreachable > 0 && unreachable == list.targets.addresses.size()) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + nobodyHint);
    }
    if (dryRuns > 0 && !in.console.json()) {
        in.console.Out(QStringLiteral("would change %1 of %2 devices")
                           .arg(wouldChange)
                           .arg(list.targets.addresses.size()));
    }
    return code;
}

std::optional<Move> MoveOf(uint32_t target, const ApplyJob& job) {
    if (!job.options.withNetwork || !job.document.ip || *job.document.ip == target) {
        return std::nullopt;
    }
    // Only a MAC that pins the document to its unit is the unit's own: a MAC the document
    // gives the unit (a clone's), or one it merely names, may be its original's, answering
    // at the new address as another unit.
    return Move{target, *job.document.ip, job.pinnedMac};
}

std::vector<Move> MovesOf(const ApplyJob& job, const Targets& targets) {
    std::vector<Move> moves;
    for (const uint32_t target : targets.addresses) {
        if (const std::optional<Move> move = MoveOf(target, job)) {
            moves.push_back(*move);
        }
    }
    return moves;
}

Expected<void> CheckApply(const ApplyJob& job, const Targets& targets) {
    const ConfigDocument& d = job.document;
    const bool many = targets.addresses.size() > 1;
    if (job.options.withNetwork && many) {
        return Invalid(QString(), QStringLiteral("--with-network applies to a single device only "
                                                 "(%1 given): one address on many devices is "
                                                 "an outage")
                                      .arg(targets.addresses.size()));
    }
    if (job.options.withMac && many) {
        return Invalid(QString(),
                       QStringLiteral("--with-mac applies to a single device only (%1 given)")
                           .arg(targets.addresses.size()));
    }
    if (job.options.withMac && d.mac) {
        if (const Expected<void> taken = CheckDeviceMac(*d.mac); !taken) {
            return taken;
        }
    }
    return CheckNetworkValues(job);
}

bool DocumentChecked(const Invocation& in, const QString& source, ApplyJob* job) {
    job->documentWarnings = DocumentWarnings(job->document);
    SayDocumentWarnings(in, source, *job);
    return !(job->strict && !job->documentWarnings.isEmpty());
}

void SayDocumentWarnings(const Invocation& in, const QString& source, const ApplyJob& job) {
    for (const QString& w : job.documentWarnings) {
        in.console.Err(source + QStringLiteral("warning: ") + w);
    }
}

ApplyJob JobOf(const Invocation& in) {
    ApplyJob job;
    job.dryRun = in.given("dry-run");
    job.confirm = in.given("confirm");
    job.strict = in.given("strict");
    job.options.withNetwork = in.given("with-network");
    job.options.withMac = in.given("with-mac");
    return job;
}

int ReadEachFolder(const Invocation& in, const QString& dir, Folder* folder) {
    if (!QFileInfo(dir).isDir()) {
        return InputError(in.console, Text(Failure{Cause::notFolder, 0, dir}));
    }
    *folder = ReadFolder(dir);
    if (!folder->refused.empty()) {
        return InputError(
            in.console,
            QStringLiteral("%1: %2; nothing was sent").arg(dir, Texts(folder->refused)));
    }
    if (!folder->misnamed.isEmpty()) {
        return InputError(in.console,
                          QStringLiteral("%1: .json files not named after an address: %2")
                              .arg(dir, folder->misnamed.join(QStringLiteral(", "))));
    }
    return kExitOk;
}

std::vector<ArpSight> SeenOverArp(const std::vector<uint32_t>& addresses) {
    std::vector<ArpSight> seen(addresses.size());
    const Expected<QList<OwnAddress>> own = OwnAddresses();
    if (!own) {
        return seen;
    }
    std::map<QString, std::pair<OwnAddress, std::vector<size_t>>> byLink;
    for (size_t k = 0; k < addresses.size(); ++k) {
        for (const OwnAddress& a : *own) {
            if (!a.loopback && a.ip == addresses[k]) {
                seen[k].ownInterface = a.interface;
            }
        }
        const std::optional<OwnAddress> link = OnLink(*own, addresses[k]);
        if (seen[k].ownInterface.isEmpty() && link && !link->loopback) {
            auto& [onLink, moves] = byLink[link->interface];
            onLink = *link;
            moves.push_back(k);
        }
    }
    for (const auto& [name, group] : byLink) {
        std::vector<uint32_t> ips;
        for (const size_t k : group.second) {
            ips.push_back(addresses[k]);
        }
        const Expected<std::vector<std::vector<MacAddress>>> answers = ArpAnswers(
            group.first, ips, std::max(kArpProbeWindowMs, kArpProbeMsPerAddress * int(ips.size())),
            kArpProbeRequests);
        for (size_t i = 0; answers && i < ips.size(); ++i) {
            seen[group.second[i]].asked = true;
            seen[group.second[i]].answers = (*answers)[i];
        }
    }
    return seen;
}

std::vector<uint32_t> Answering(const std::vector<uint32_t>& addresses) {
    const std::vector<ArpSight> seen = SeenOverArp(addresses);
    std::vector<uint32_t> answering;
    for (size_t k = 0; k < addresses.size(); ++k) {
        if (!seen[k].asked || !seen[k].answers.empty()) {
            answering.push_back(addresses[k]);
        }
    }
    return answering;
}

}  // namespace tarnel::cli
