// commission: a bench where factory units, all at one address, are connected one after
// another. Each unit is known by its MAC: the site folder's document with that MAC is applied
// with its network values and confirmed, the unit is verified where it went, and the next
// one is awaited.
#include "commands/CommissionCommand.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include <QFileInfo>

#include "commands/FleetRuns.h"
#include "commands/SiteCommands.h"
#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "device/Checks.h"
#include "engine/RunObserver.h"
#include "eventloop/Interrupt.h"
#include "io/Files.h"
#include "io/Journal.h"
#include "io/SiteFolder.h"
#include "report/DeviceReport.h"
#include "report/ResultJson.h"
#include "segment/Segment.h"
#include "storage/SmallFile.h"
#include "wire/CommandFrames.h"
#include "wire/Payloads.h"

namespace tarnel::cli {

namespace {

// Between two looks at an empty bench whose connect was refused: the refusal comes at once
// and costs the unit nothing, so the next unit is taken within a few ms of listening.
constexpr int kRefusedLookMs = 5;
// After a look that found no unit otherwise (a connect that timed out, no unit's replies).
constexpr int kEmptyBenchMs = 50;
// Between two looks at a unit that stays (done, or with no document): light on the unit.
constexpr int kSameUnitMs = 500;
// How long the answers to an ARP request for the bench address are collected: a unit's stack
// answers within milliseconds.
constexpr int kArpWindowMs = 200;

// A document of the folder and the unit it is for.
struct BenchDocument {
    QString path;
    uint32_t ip = 0;
    bool done = false;
};

struct Bench {
    uint32_t at = DeviceConfig::FactoryDefaults().ip;
    std::map<MacAddress, BenchDocument> documents;
    int count = 0;  // units to handle, 0: until every document is done
    int handled = 0;
    int notPlanned = 0;
    int exitCode = kExitOk;
    Tally tally;
    std::set<MacAddress> knownConfirmed;  // at their planned address, as the journal knows
    // What this host may do on the bench's segment, said once when it may not.
    bool saidNoProbe = false;
    bool saidNoDrop = false;
    std::vector<MacAddress> crowd;  // the units last said to answer at once

    bool finished() const {
        if (count > 0 && handled >= count) {
            return true;
        }
        for (const auto& [mac, document] : documents) {
            if (!document.done) {
                return false;
            }
        }
        return true;
    }
    int remaining() const {
        int left = 0;
        for (const auto& [mac, document] : documents) {
            left += document.done ? 0 : 1;
        }
        return left;
    }
};

// The folder's documents by the MAC each names; false (said) when one names none (two naming
// one are refused with the folder).
bool ReadBenchDocuments(const Invocation& in, const QString& dir, Bench* bench) {
    Folder folder;
    if (ReadEachFolder(in, dir, &folder) != kExitOk) {
        return false;
    }
    QStringList faults;
    for (const auto& [address, path] : folder.files) {
        const Expected<ConfigDocument> document = ReadDocumentFile(path, ParseConfigDocument);
        if (!document) {
            faults.append(Text(document.error()));
        } else if (!document->mac || !document->ip) {
            faults.append(
                QStringLiteral("%1: names no %2: commission finds each unit by its "
                               "mac and sends it to its ip")
                    .arg(path, document->mac ? QStringLiteral("ip") : QStringLiteral("mac")));
        } else {
            bench->documents.emplace(*document->mac, BenchDocument{path, *document->ip});
        }
    }
    if (faults.isEmpty() && bench->documents.empty()) {
        faults.append(QStringLiteral("%1 holds no document (A.B.C.D.json)").arg(dir));
    }
    if (!faults.isEmpty()) {
        InputError(in.console,
                   faults.join(QStringLiteral("; ")) + QStringLiteral("; nothing was sent"));
    }
    return faults.isEmpty();
}

// The units an earlier session's journal (this one's, appended to) knows confirmed at their
// planned address. A journal that cannot be read knows nothing.
void ReadKnownConfirmed(const Invocation& in, Bench* bench) {
    if (!in.given("journal")) {
        return;
    }
    const Expected<QByteArray> bytes = ReadJournalFile(in.parser.value(QStringLiteral("journal")));
    if (!bytes) {
        return;
    }
    std::map<QString, uint32_t> confirmed;  // MAC -> where
    for (const JournalUnit& u : SummariseJournal(*bytes).units) {
        if (u.state == JournalState::Done && u.confirmed) {
            confirmed[u.mac] = u.address;
        }
    }
    for (const auto& [mac, document] : bench->documents) {
        const auto it = confirmed.find(FormatMac(mac.data()));
        if (it != confirmed.end() && it->second == document.ip) {
            bench->knownConfirmed.insert(mac);
        }
    }
}

// The journal's targets (the bench) and the documents to do, by MAC.
bool StartBenchJournal(const Invocation& in, const TargetList& list, const Bench& bench) {
    if (!StartJournal(in, list, QStringLiteral("commission"))) {
        return false;
    }
    if (!list.journal) {
        return true;
    }
    std::vector<Journal::Planned> planned;
    for (const auto& [mac, document] : bench.documents) {
        planned.push_back({mac, document.ip, document.path});
    }
    if (const Expected<void> written = list.journal->Documents(bench.at, planned, in.arguments);
        !written) {
        InputError(in.console, Text(written.error()) + QStringLiteral("; nothing was sent"));
        return false;
    }
    return true;
}

// Where the unit of a run that stopped short is, as far as its result knows.
QString Whereabouts(const DeviceResult& r) {
    if (r.answersAt) {
        return QStringLiteral("at %1").arg(DottedAddress(*r.answersAt));
    }
    if (r.movedTo) {
        return QStringLiteral("moved to %1, not read there").arg(DottedAddress(*r.movedTo));
    }
    for (const CommandRecord& c : r.commands) {
        if (FrameView(c.frame).command() == CMD_SET_NETWORK) {  // sent, without a sure echo
            return QStringLiteral("may be at %1 or %2")
                .arg(DottedAddress(r.address), DottedAddress(NetworkView(FrameView(c.frame)).ip()));
        }
    }
    return QStringLiteral("at %1").arg(DottedAddress(r.address));
}

// found: the unit was found at its planned address, not on the bench.
QString UnitLine(const MacAddress& mac, const DeviceResult& r, bool found) {
    const QString name = FormatMac(mac.data());
    if (r.status == DeviceStatus::DryRun) {
        return name + QStringLiteral(": ") + DryRunText(r);
    }
    const QString verified =
        r.verified ? QStringLiteral("verified") : QStringLiteral("not all verified");
    if (r.ok()) {
        return QStringLiteral("%1: at %2%3, %4%5")
            .arg(name, DottedAddress(r.answersAt.value_or(r.address)),
                 found ? QStringLiteral(" already") : QString(), verified,
                 ConfirmText(r.confirmed()) +
                     (found ? QString() : QStringLiteral(" — connect the next unit")));
    }
    if (r.status == DeviceStatus::AddressTaken) {  // it is still on the bench
        return QStringLiteral("%1: %2: %3, then connect the next unit")
            .arg(name, StatusName(r.status), r.error);
    }
    return QStringLiteral("%1: %2: %3 (%4) — check it%5")
        .arg(name, StatusName(r.status), r.error, Whereabouts(r),
             found ? QString() : QStringLiteral(", then connect the next unit"));
}

// The unit's result, said and counted; its document is done once the result is ok.
void ReportUnit(const Invocation& in, Bench* bench, const MacAddress& mac, const DeviceResult& r,
                bool found) {
    BenchDocument& document = bench->documents.at(mac);
    ReportNotes(in.console, r);
    bench->tally.Add(r);
    bench->exitCode = std::max(bench->exitCode, r.exitCode);
    document.done = r.ok() && r.status != DeviceStatus::DryRun;
    if (in.console.json()) {
        QJsonObject o = ResultToJson(r);
        o.insert(QStringLiteral("mac"), FormatMac(mac.data()));
        o.insert(QStringLiteral("file"), document.path);
        in.console.OutJson(o);
    } else {
        in.console.Out(UnitLine(mac, r, found));
    }
}

// A unit the run left alone, as its result: known by the MAC read at the bench.
DeviceResult LeftAlone(const Bench& bench, const MacAddress& mac, DeviceStatus status, int code,
                       const QString& why) {
    DeviceResult r;
    r.address = bench.at;
    r.mac = mac;
    r.answersAt = bench.at;
    r.Fail(code, status, why);
    return r;
}

void Journaled(const TargetList& list, const DeviceResult& r) {
    if (list.journal) {
        list.journal->Untouched(r);
    }
}

// The unit's document as its job at `at` (from common: --dry-run, --strict), with its network
// values and the confirm, the document's warnings in it: done, or why it cannot be used (the
// document's failure, or Cause::invalid of its warnings under --strict). Says nothing:
// the engine's thread asks it too.
Expected<void> BenchJob(const ApplyJob& common, const BenchDocument& document, uint32_t at,
                        ApplyJob* job) {
    *job = common;
    job->options.withNetwork = true;
    job->confirm = true;
    if (const Expected<void> taken = ReadEachDocument(at, document.path, job); !taken) {
        return taken;
    }
    job->documentWarnings = DocumentWarnings(job->document);
    if (job->strict && !job->documentWarnings.isEmpty()) {
        return Invalid(QString(), QStringLiteral("--strict: %1 has warnings").arg(document.path));
    }
    return {};
}

void SayWarnings(const Invocation& in, const BenchDocument& document, const ApplyJob& job) {
    SayDocumentWarnings(in, document.path + QStringLiteral(": "), job);
}

// Units found at their planned address with their MAC: done when the journal knows them
// confirmed; else verified there against their document and confirmed, or said not done (a
// unit moved and never confirmed is back at the bench address after a restart).
int TakeFoundUnits(const Invocation& in, TargetList& list, Bench* bench) {
    std::vector<uint32_t> addresses;
    std::map<uint32_t, MacAddress> macOf;
    for (const auto& [mac, document] : bench->documents) {
        if (document.ip != bench->at) {
            addresses.push_back(document.ip);
            macOf[document.ip] = mac;
        }
    }
    FleetOptions probing = ReadOnlyFleet(list.fleet);
    probing.jobs = kScanJobs;
    std::map<uint32_t, ApplyJob> jobs;
    const int code = RunFleet(
        addresses, probing, ProbeTask,
        [&](const DeviceResult& r) {
            const MacAddress& mac = macOf[r.address];
            if (!r.reading || r.reading->config.mac != mac) {
                return;
            }
            BenchDocument& document = bench->documents[mac];
            if (bench->knownConfirmed.count(mac) > 0) {
                document.done = true;
                in.console.Err(QStringLiteral("%1: at %2 already, commissioned before")
                                   .arg(FormatMac(mac.data()), DottedAddress(r.address)));
                return;
            }
            ApplyJob& job = jobs[r.address];
            const Expected<void> made = BenchJob(JobOf(in), document, r.address, &job);
            SayWarnings(in, document, job);
            if (!made) {
                jobs.erase(r.address);
                in.console.Err(
                    QStringLiteral("%1: at %2: %3")
                        .arg(FormatMac(mac.data()), DottedAddress(r.address), Text(made.error())));
                bench->exitCode = std::max(bench->exitCode, int(kExitInput));
            } else {
                jobs[r.address].onlyConfirm = true;
            }
        },
        in.console);
    if (IsInterruptCode(code) || jobs.empty()) {
        return IsInterruptCode(code) ? code : 0;
    }
    std::vector<uint32_t> found;
    for (const auto& [address, job] : jobs) {
        found.push_back(address);
    }
    const int confirmed = RunFleet(
        found, list.fleet, [&jobs](Conversation& c) { return ApplyTask(c, jobs.at(c.address())); },
        [&](const DeviceResult& r) { ReportUnit(in, bench, macOf[r.address], r, true); },
        in.console);
    return IsInterruptCode(confirmed) ? confirmed : 0;
}

// Where this host reaches the bench on its own segment: none on loopback (a simulated bench
// has no neighbours), a failure when the bench is on no segment of this host's.
Expected<std::optional<OwnAddress>> BenchLink(const Bench& bench) {
    const Expected<QList<OwnAddress>> addresses = OwnAddresses();
    if (!addresses) {
        return addresses.error();
    }
    const std::optional<OwnAddress> link = OnLink(*addresses, bench.at);
    if (!link) {
        return Invalid({}, QStringLiteral("no interface of this host is on its subnet"));
    }
    return link->loopback ? std::nullopt : link;
}

// Why the bench cannot be asked over ARP, said once: a second unit there goes unseen.
void SayCannotAsk(const Invocation& in, Bench* bench, const Failure& why) {
    if (!std::exchange(bench->saidNoProbe, true)) {
        in.console.Err(QStringLiteral("cannot ask who answers at %1, so a second unit plugged in "
                                      "at once goes unseen: %2; connect one unit at a time")
                           .arg(DottedAddress(bench->at), Reason(why)));
    }
}

// "MACs A and B", "MACs A, B and C"
QString MacsText(const std::vector<MacAddress>& macs) {
    QStringList each;
    for (const MacAddress& mac : macs) {
        each.append(FormatMac(mac.data()));
    }
    const QString last = each.takeLast();
    return QStringLiteral("MACs ") + each.join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           last;
}

// Who answers ARP for the bench address, sorted (said the same whichever answered first);
// nobody is asked on loopback. Asked on the engine's thread once a new unit is read.
using Asked = Expected<std::optional<std::vector<MacAddress>>>;
Asked WhoAnswers(const Bench& bench) {
    const Expected<std::optional<OwnAddress>> link = BenchLink(bench);
    if (!link) {
        return link.error();
    }
    if (!*link) {
        return std::optional<std::vector<MacAddress>>();
    }
    Expected<std::vector<MacAddress>> answers = ArpAnswers(**link, bench.at, kArpWindowMs);
    if (!answers) {
        return answers.error();
    }
    std::sort(answers->begin(), answers->end());
    return std::optional<std::vector<MacAddress>>(std::move(*answers));
}

// Two units plugged at once both answer at the bench address, and the host's neighbour entry
// picks one of them for each connection: asked over ARP, every one answers. True (said, once
// for each crowd) when more than one does; nothing is sent then. Said once when it cannot ask.
bool Crowded(const Invocation& in, Bench* bench, const Asked& asked) {
    if (!asked) {
        SayCannotAsk(in, bench, asked.error());
        return false;
    }
    if (!*asked) {
        return false;
    }
    const std::vector<MacAddress>* answers = &**asked;
    if (answers->size() < 2) {
        bench->crowd.clear();
        return false;
    }
    if (*answers != bench->crowd) {
        bench->crowd = *answers;
        in.console.Err(
            QStringLiteral("%1 units answer at %2: %3 — disconnect %4")
                .arg(
                    answers->size() == 2 ? QStringLiteral("two") : QString::number(answers->size()),
                    DottedAddress(bench->at), MacsText(*answers),
                    answers->size() == 2 ? QStringLiteral("one") : QStringLiteral("all but one")));
    }
    return true;
}

// A unit has left the bench address: this host forgets the Ethernet address it kept there, so
// that the next unit is asked for at once rather than once the entry goes stale. Said once
// when it may not; true when it did.
bool ForgetBenchUnit(const Invocation& in, Bench* bench) {
    const Expected<std::optional<OwnAddress>> link = BenchLink(*bench);
    if (!link || !*link) {
        return false;  // nothing kept for it on a segment of this host's
    }
    const Expected<void> dropped = DropNeighbour(**link, bench->at);
    if (!dropped && !std::exchange(bench->saidNoDrop, true)) {
        in.console.Err(QStringLiteral("cannot make this host forget the last unit's Ethernet "
                                      "address at %1: %2; the next unit is reached only once "
                                      "that entry goes stale (up to a minute)")
                           .arg(DottedAddress(bench->at), Reason(dropped.error())));
    }
    return bool(dropped);
}

void SayNotPlanned(const Invocation& in, const TargetList& list, Bench* bench,
                   const MacAddress& mac) {
    ++bench->notPlanned;
    const DeviceResult r =
        LeftAlone(*bench, mac, DeviceStatus::NoDocument, kExitOk,
                  QStringLiteral("no document for %1: nothing sent; disconnect it")
                      .arg(FormatMac(mac.data())));
    Journaled(list, r);
    if (in.console.json()) {
        QJsonObject o = ResultToJson(r);
        o.insert(QStringLiteral("mac"), FormatMac(mac.data()));
        in.console.OutJson(o);
    } else {
        in.console.Out(r.error);
    }
}

// Connections that time out rather than being refused, just after a unit left: the host's
// neighbour table still sends to the old unit's MAC.
bool LooksStale(const DeviceResult& r) {
    return r.status == DeviceStatus::Unreachable && r.connectError == ETIMEDOUT;
}

// Connections to the bench time out: the host still sends to the last unit's MAC there, or,
// once it has forgotten that, something there answers ARP and nothing more.
void SayTimingOut(const Invocation& in, const Bench& bench, bool forgot) {
    const QString at = DottedAddress(bench.at);
    in.console.Err(
        forgot ? QStringLiteral("connections to %1 time out: something there answers ARP but not "
                                "on port %2; waiting")
                     .arg(at)
                     .arg(kDevicePort)
               : QStringLiteral("connections to %1 time out: this host may still send to the "
                                "last unit's MAC there for up to a minute; waiting (as root, "
                                "ip neigh flush %1 clears it)")
                     .arg(at));
}

// What was said of looks at the bench that read nothing.
struct EmptyBench {
    bool saidStale = false;    // since a unit last answered
    bool forgotStale = false;  // these timeouts began with the last unit's entry forgotten
    bool saidNoRoute = false;  // this session
};

// Nothing was read at the bench: why, said once, and the last unit's entry forgotten where
// this host may.
void NothingRead(const Invocation& in, Bench* bench, const DeviceResult& r, EmptyBench* empty) {
    if (r.connectError == ENETUNREACH && !std::exchange(empty->saidNoRoute, true)) {
        in.console.Err(r.error + QStringLiteral("; waiting"));  // until it has one
    } else if (LooksStale(r) && !empty->forgotStale && ForgetBenchUnit(in, bench)) {
        empty->forgotStale = true;  // the next look asks the segment afresh
    } else if (LooksStale(r) && !std::exchange(empty->saidStale, true)) {
        SayTimingOut(in, *bench, empty->forgotStale);
    }
}

// The journal told of a look at the bench only once its unit is to be commissioned: the
// looks at an empty bench are no unit's run, and a unit left alone is journaled as such.
class BenchObserver : public RunObserver {
  public:
    explicit BenchObserver(RunObserver& inner) : m_inner(inner) {}
    void Started(uint32_t /*address*/) override { m_started = false; }
    void Identified(uint32_t address, uint32_t at, const MacAddress& mac) override {
        if (!m_started) {
            m_inner.Started(address);
            m_started = true;
        }
        m_inner.Identified(address, at, mac);
    }
    void Outcome(uint32_t address, const QByteArray& command, CommandOutcome outcome) override {
        if (m_started) {
            m_inner.Outcome(address, command, outcome);
        }
    }
    void Ended(const DeviceResult& result) override {
        if (m_started) {
            m_inner.Ended(result);
        }
    }
    int64_t wakeAt() const override { return m_inner.wakeAt(); }
    void Wake(int64_t now) override { m_inner.Wake(now); }
    void RunEnded() override { m_inner.RunEnded(); }
    bool lost() const override { return m_inner.lost(); }

  private:
    RunObserver& m_inner;
    bool m_started = false;
};

// What one look at the bench came to, for the calling thread to say and count.
struct Visit {
    enum class Kind {
        Nobody,        // no unit could be read there
        Same,          // the unit dealt with last is still there
        Crowded,       // more than one answers ARP for the bench address
        NoDocument,    // a unit no document names
        Done,          // a unit whose document is done
        Unusable,      // its document cannot be used (why)
        Taken,         // its new address answers for something else (why)
        Commissioned,  // its run (result)
    };
    bool looked = false;   // the engine started the look
    bool emptied = false;  // a look found the bench empty: the unit there before has gone
    Kind kind = Kind::Nobody;
    MacAddress mac{};
    DeviceResult result;  // Nobody: why; Commissioned: the unit's run
    ApplyJob job;         // from Unusable on: its document's
    QString why;
    std::optional<Move> move;
    std::optional<Asked> asked;  // who answers ARP there, asked for a new unit
};

// What a look reads of the bench on the engine's thread, while the calling thread waits.
struct BenchLook {
    const Bench& bench;
    const ApplyJob& common;  // --dry-run, --strict
    std::optional<MacAddress> present;
};

// What the unit read at the bench gets; its job with the move it makes when it is to be
// commissioned.
void Choose(const BenchLook& look, Visit& v) {
    const auto it = look.bench.documents.find(v.mac);
    if (look.present == v.mac && !v.emptied) {
        v.kind = Visit::Kind::Same;
        return;
    }
    v.asked = WhoAnswers(look.bench);  // which one answers is else the neighbour entry's choice
    if (*v.asked && **v.asked && (**v.asked)->size() > 1) {
        v.kind = Visit::Kind::Crowded;
    } else if (it == look.bench.documents.end()) {
        v.kind = Visit::Kind::NoDocument;
    } else if (it->second.done) {
        v.kind = Visit::Kind::Done;
    } else if (const Expected<void> made = BenchJob(look.common, it->second, look.bench.at, &v.job);
               !made) {
        v.kind = Visit::Kind::Unusable;
        v.why = Text(made.error());
    } else {
        v.kind = Visit::Kind::Commissioned;
        v.move = MoveOf(look.bench.at, v.job);
    }
}

// Waits at the bench for a unit, a refused connect tried again after kRefusedLookMs, and reads
// its configuration and MAC in one window; false with r failed when none could be read.
Task<bool> ReadAtBench(Conversation& c, Visit& v, DecodedConfig* unit, DeviceResult& r) {
    bool connected = co_await c.Connect();
    while (!connected && c.refused()) {
        v.emptied = true;
        co_await c.Pause(kRefusedLookMs);
        connected = co_await c.Reconnect(c.address());
    }
    if (!connected) {
        NotConnected(c, r);
        co_return false;
    }
    const bool read = co_await ReadUnit(c, unit, r);  // named first, as GCC 12 wants it
    co_return read;
}

// One look at the bench: the unit read there is commissioned on the same connection once its
// new address is probed free (in a dry run too), so that the MAC read is that of the unit the
// network command goes to, and the run takes the read, the sets and the network command.
Task<DeviceResult> VisitBench(Conversation& c, const BenchLook& look, Visit& v) {
    v.looked = true;
    DeviceResult r = c.NewResult();
    DecodedConfig unit;
    if (!co_await ReadAtBench(c, v, &unit, r)) {
        v.result = r;
        co_return r;
    }
    v.mac = unit.config.mac;
    Choose(look, v);
    if (v.kind != Visit::Kind::Commissioned) {
        co_return r;
    }
    if (v.move) {
        // Asked over ARP on the engine's thread: the bench has one unit at a time, and its
        // connection waits those 200 ms as it waits the connect probe.
        const ArpSight seen = SeenOverArp({v.move->to}).front();
        QString there;
        bool itself = false;
        if (ConnectDecides(seen)) {
            DeviceResult probe = c.NewResult();
            probe.address = v.move->to;
            co_await ProbeElsewhere(c, v.move->to, probe);
            if (probe.stopped) {
                v.kind = Visit::Kind::Nobody;
                co_return r;
            }
            there = WhatAnswers(*v.move, probe);
            itself = there.isEmpty() && probe.reading;
        }
        v.why = HeldOverArp(seen, there, itself);
        if (!v.why.isEmpty()) {
            v.kind = Visit::Kind::Taken;
            co_return r;
        }
    }
    co_await ApplyReading(c, v.job, unit, r);
    v.result = r;
    co_return r;
}

// What a look found said and counted; whether the bench goes on (a dry run ends with its unit).
bool Handle(const Invocation& in, const TargetList& list, Bench* bench, const Visit& v) {
    switch (v.kind) {
        case Visit::Kind::Nobody:
        case Visit::Kind::Same:
        case Visit::Kind::Crowded:
            return true;
        case Visit::Kind::NoDocument:
            SayNotPlanned(in, list, bench, v.mac);
            return true;
        case Visit::Kind::Done:
            in.console.Out(QStringLiteral("%1: commissioned already (%2); disconnect it")
                               .arg(FormatMac(v.mac.data()), bench->documents.at(v.mac).path));
            return true;
        case Visit::Kind::Unusable:
            SayWarnings(in, bench->documents.at(v.mac), v.job);
            in.console.Err(QStringLiteral("%1: %2; nothing was sent, disconnect it")
                               .arg(FormatMac(v.mac.data()), v.why));
            bench->exitCode = std::max(bench->exitCode, int(kExitInput));
            break;
        case Visit::Kind::Taken: {
            SayWarnings(in, bench->documents.at(v.mac), v.job);
            const DeviceResult r =
                LeftAlone(*bench, v.mac, DeviceStatus::AddressTaken, kExitInput,
                          QStringLiteral("%1: %2; nothing was sent; disconnect it")
                              .arg(NewAddressText(*v.move), v.why));
            Journaled(list, r);
            ReportUnit(in, bench, v.mac, r, false);
            ++bench->handled;
            break;
        }
        case Visit::Kind::Commissioned:
            SayWarnings(in, bench->documents.at(v.mac), v.job);
            if (v.move && v.job.dryRun) {
                SayFree(in.console, *v.move);
            }
            ReportUnit(in, bench, v.mac, v.result, false);
            if (v.result.movedTo) {
                ForgetBenchUnit(in, bench);
            }
            ++bench->handled;
            break;
    }
    return !in.given("dry-run");
}

// The bench until it is finished or stopped: the signal's code, or 0.
int RunBench(const Invocation& in, TargetList& list, Bench* bench) {
    std::optional<MacAddress> present;  // the unit at the bench that was dealt with
    EmptyBench empty;
    const ApplyJob common = JobOf(in);
    FleetOptions fleet = list.fleet;
    std::optional<BenchObserver> observer;
    if (fleet.observer != nullptr) {
        fleet.observer = &observer.emplace(*fleet.observer);
    }
    while (!bench->finished()) {
        Visit v;
        const BenchLook look{*bench, common, present};
        const int code = RunFleet(
            {bench->at}, fleet, [&](Conversation& c) { return VisitBench(c, look, v); },
            [](const DeviceResult&) {}, in.console);
        if (!v.looked || (IsInterruptCode(code) && v.kind != Visit::Kind::Commissioned)) {
            return IsInterruptCode(code) ? code : 0;  // not started: stopped, or no journal
        }
        if (v.kind == Visit::Kind::Nobody) {
            present.reset();  // the bench is empty: the same unit may be connected again
            NothingRead(in, bench, v.result, &empty);
        } else {
            empty.saidStale = empty.forgotStale = false;
        }
        if (v.asked && Crowded(in, bench, *v.asked)) {
            v.kind = Visit::Kind::Crowded;
        } else if (v.kind != Visit::Kind::Nobody) {
            present = v.mac;
        }
        if (!Handle(in, list, bench, v) || IsInterruptCode(code)) {
            return IsInterruptCode(code) ? code : 0;
        }
        const int wait = v.kind == Visit::Kind::Nobody ? kEmptyBenchMs
                         : v.kind == Visit::Kind::Same || v.kind == Visit::Kind::Crowded
                             ? kSameUnitMs
                             : 0;
        if (const int stopped = wait > 0 ? WaitForInterrupt(wait) : 0; stopped != 0) {
            return stopped;
        }
    }
    return 0;
}

bool ReadBenchOptions(const Invocation& in, Bench* bench, QString* error) {
    if (in.given("at") && !ParseDottedAddress(in.parser.value(QStringLiteral("at")), &bench->at)) {
        *error = QStringLiteral("--at wants the bench's IPv4 address, not \"%1\"")
                     .arg(in.parser.value(QStringLiteral("at")));
        return false;
    }
    if (const Expected<void> unit = CheckUnitAddress(bench->at); !unit) {
        *error = Reason(At(unit.error(), QStringLiteral("--at")));
        return false;
    }
    if (!in.given("count")) {
        return true;
    }
    const Expected<int> count = ReadCount(in, "count", "--count", 0, 1000000);
    if (!count) {
        *error = Text(count.error());
        return false;
    }
    bench->count = *count;
    return true;
}

}  // namespace

int CommissionCommand(const Invocation& in) {
    if (in.args.size() != 1) {
        return InputError(in.console, QStringLiteral("commission wants one site folder"));
    }
    Bench bench;
    QString error;
    if (!ReadBenchOptions(in, &bench, &error)) {
        return InputError(in.console, error);
    }
    if (!ReadBenchDocuments(in, in.args.front(), &bench)) {
        return kExitInput;
    }
    Expected<TargetList> read = ReadTargetList(in, {DottedAddress(bench.at)}, 1);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    TargetList& list = *read;
    ReadKnownConfirmed(in, &bench);  // before this session's lines
    const ActiveRun run;             // a signal between two units ends the bench in order
    if (!StartBenchJournal(in, list, bench)) {
        return kExitInput;
    }
    int stopped = TakeFoundUnits(in, list, &bench);
    if (stopped == 0 && !bench.finished()) {
        in.console.Err(QStringLiteral("waiting for units at %1: %2 document(s) to do (Ctrl-C "
                                      "ends)")
                           .arg(DottedAddress(bench.at))
                           .arg(bench.remaining()));
        stopped = RunBench(in, list, &bench);
    }
    if (list.journal && list.journal->failure()) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + Text(*list.journal->failure()));
        bench.exitCode = std::max(bench.exitCode, int(kExitOutput));
    }
    QString summary = bench.tally.total > 0 ? bench.tally.text(true, in.given("dry-run"))
                                            : QStringLiteral("no unit commissioned");
    if (bench.notPlanned > 0) {
        summary += QStringLiteral("; %1 unit(s) with no document left alone").arg(bench.notPlanned);
    }
    in.console.Err(summary + QStringLiteral("; %1 document(s) still to do").arg(bench.remaining()) +
                   StoppedText(stopped));
    return stopped != 0 ? stopped : bench.exitCode;
}

}  // namespace tarnel::cli
