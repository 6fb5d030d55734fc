#include "io/Journal.h"

#include "model/Names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "config/Address.h"
#include "io/Files.h"
#include "report/ResultJson.h"
#include "storage/SmallFile.h"
#include "wire/CommandFrames.h"
#include "wire/FrameDescription.h"
#include "wire/Payloads.h"
#include "wire/Protocol.h"

namespace tarnel::cli {

namespace {

constexpr int64_t kSyncEveryMs = 100;

QString UtcNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

bool IsQuery(const QByteArray& frame) {
    const uint8_t code = FrameView(frame).code();
    return Command(code) == CMD_QUERY_CONFIG || Command(code) == CMD_QUERY_MAC;
}

}  // namespace

Expected<std::unique_ptr<Journal>> Journal::Open(const QString& path) {
    bool regular = false;
    const Expected<int> fd = OpenAppendOutput(path, &regular);
    if (!fd) {
        return fd.error();
    }
    return std::unique_ptr<Journal>(new Journal(path, *fd, regular));
}

Journal::~Journal() {
    Sync();
    close(m_fd);
}

void Journal::Line(const QJsonObject& object) {
    if (!WriteAll(m_fd, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n')) {
        Failed(Cause::journalUnwritten);
    }
}

void Journal::Failed(Cause cause) {
    if (!m_failure) {
        m_failure = Failure{cause, errno, m_path};
    }
}

Expected<void> Journal::Written() const {
    if (m_failure) {
        return *m_failure;
    }
    return {};
}

Expected<void> Journal::Targets(const QString& command, const std::vector<uint32_t>& addresses,
                                const QStringList& rerun) {
    QJsonArray list;
    for (const uint32_t a : addresses) {
        list.append(DottedAddress(a));
    }
    Line({{QStringLiteral("event"), QStringLiteral("targets")},
          {QStringLiteral("time"), UtcNow()},
          {QStringLiteral("command"), command},
          {QStringLiteral("pid"), qint64(getpid())},
          {QStringLiteral("addresses"), list},
          {QStringLiteral("rerun"), QJsonArray::fromStringList(rerun)}});
    m_targetsWritten = true;
    m_dirty = true;
    Sync();
    return Written();
}

Expected<void> Journal::Documents(uint32_t bench, const std::vector<Planned>& documents,
                                  const QStringList& rerun) {
    QJsonArray list;
    for (const Planned& d : documents) {
        list.append(QJsonObject{{QStringLiteral("mac"), FormatMac(d.mac.data())},
                                {QStringLiteral("ip"), DottedAddress(d.ip)},
                                {QStringLiteral("file"), d.file}});
    }
    Line({{QStringLiteral("event"), QStringLiteral("documents")},
          {QStringLiteral("bench"), DottedAddress(bench)},
          {QStringLiteral("documents"), list},
          {QStringLiteral("rerun"), QJsonArray::fromStringList(rerun)}});
    m_dirty = true;
    Sync();
    return Written();
}

void Journal::Untouched(const DeviceResult& r) {
    Start(r.address);
    if (r.mac) {
        Unit(r.address, r.answersAt.value_or(r.address), *r.mac);
    }
    End(r);
    Sync();
}

void Journal::Start(uint32_t address) {
    Line({{QStringLiteral("event"), QStringLiteral("start")},
          {QStringLiteral("address"), DottedAddress(address)}});
}

void Journal::Unit(uint32_t address, uint32_t at, const MacAddress& mac) {
    Line({{QStringLiteral("event"), QStringLiteral("unit")},
          {QStringLiteral("address"), DottedAddress(address)},
          {QStringLiteral("at"), DottedAddress(at)},
          {QStringLiteral("mac"), FormatMac(mac.data())}});
}

void Journal::Command(uint32_t address, const QByteArray& frame, CommandOutcome outcome) {
    if (IsQuery(frame)) {
        return;
    }
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("command")},
                      {QStringLiteral("address"), DottedAddress(address)},
                      {QStringLiteral("command"), DescribeCommand(frame)},
                      {QStringLiteral("frame"), HexBytes(frame)},
                      {QStringLiteral("outcome"), OutcomeName(outcome)}};
    const uint32_t to = FrameView(frame).command() == CMD_SET_NETWORK
                            ? NetworkView(FrameView(frame)).ip()
                            : address;
    if (to != address && outcome != CommandOutcome::NotSent) {
        // Where the unit goes once it takes it: known from the moment its echo arrives.
        event.insert(QStringLiteral("to"), DottedAddress(to));
    }
    Line(event);
}

void Journal::End(const DeviceResult& r) {
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("end")},
                      {QStringLiteral("time"), UtcNow()},
                      {QStringLiteral("address"), DottedAddress(r.address)},
                      {QStringLiteral("status"), StatusName(r.status)},
                      {QStringLiteral("changed"), TriJson(r.changed())},
                      {QStringLiteral("confirmed"), TriJson(r.confirmed())},
                      {QStringLiteral("verified"), r.verified}};
    if (r.mac) {
        event.insert(QStringLiteral("mac"), FormatMac(r.mac->data()));
    }
    if (r.movedTo) {
        event.insert(QStringLiteral("movedTo"), DottedAddress(*r.movedTo));
    }
    if (r.answersAt) {
        event.insert(QStringLiteral("answersAt"), DottedAddress(*r.answersAt));
    }
    if (r.reading) {  // what was verified, for the hand-over record
        event.insert(QStringLiteral("reading"), ReadingDocumentJson(*r.reading));
    }
    Line(event);
    m_dirty = true;
}

int64_t Journal::syncDue() const {
    return m_dirty ? std::max<int64_t>(1, m_lastSync + kSyncEveryMs) : 0;
}

void Journal::SyncIfDue(int64_t now) {
    if (m_dirty && now >= m_lastSync + kSyncEveryMs) {
        Sync();
    }
}

void Journal::Sync() {
    if (m_dirty && m_regular && fsync(m_fd) != 0) {
        Failed(Cause::journalUnsynced);
    }
    m_dirty = false;
    m_lastSync = MonotonicMs();
}

// --- reading ------------------------------------------------------------------------------

namespace {

constexpr Named<JournalState> kJournalStates[] = {
    {JournalState::Done, "done"},     {JournalState::Partial, "partial"},
    {JournalState::Moved, "moved"},   {JournalState::Unknown, "unknown"},
    {JournalState::Failed, "failed"}, {JournalState::NotStarted, "notStarted"},
};

}  // namespace

QString JournalStateName(JournalState state) {
    return NameIn(kJournalStates, state);
}

namespace {

bool IsConfirmEvent(const QJsonObject& event) {
    return IsConfirmCommand(
        QByteArray::fromHex(event.value(QLatin1String("frame")).toString().toLatin1()));
}

// A command's outcome as the journal kept it: none when its word names no outcome (a line of
// a later version), which counts as sent and nothing else.
struct Taken {
    std::optional<CommandOutcome> outcome;
    bool confirm = false;
};

// What one run did to one unit, from its events. A command journaled twice (an echo that came
// out of order after it was given up) counts by its last outcome.
struct Progress {
    bool started = false;
    bool ended = false;
    std::map<QString, Taken> outcomes;  // by frame
    std::optional<uint32_t> movedTo;    // the network echo (or an unanswered one) sent it there
    QJsonObject end;

    void Took(const QJsonObject& event) {
        const std::optional<CommandOutcome> outcome =
            OutcomeOfName(event.value(QLatin1String("outcome")).toString());
        outcomes[event.value(QLatin1String("frame")).toString()] = {outcome, IsConfirmEvent(event)};
        uint32_t to = 0;
        if (event.contains(QLatin1String("to")) && outcome != CommandOutcome::Refused &&
            ParseDottedAddress(event.value(QLatin1String("to")).toString(), &to)) {
            movedTo = to;
        }
    }
    bool any(bool (*test)(const Taken& taken)) const {
        return std::any_of(outcomes.begin(), outcomes.end(),
                           [test](const auto& o) { return test(o.second); });
    }
    bool sent() const {
        return any([](const Taken& t) { return t.outcome != CommandOutcome::NotSent; });
    }
    bool applied() const {
        return any([](const Taken& t) {
            return !t.confirm &&
                   (t.outcome == CommandOutcome::Applied || t.outcome == CommandOutcome::Mismatch);
        });
    }
    bool unanswered() const {
        return any([](const Taken& t) { return t.outcome == CommandOutcome::Unknown; });
    }
    bool confirmApplied() const {
        return any(
            [](const Taken& t) { return t.confirm && t.outcome == CommandOutcome::Applied; });
    }

    JournalState state() const {
        if (!started) {
            return JournalState::NotStarted;
        }
        const QJsonValue changed = end.value(QLatin1String("changed"));
        const QJsonValue confirmed = end.value(QLatin1String("confirmed"));
        if (!ended || unanswered() || changed.isString() || confirmed.isString()) {
            return JournalState::Unknown;
        }
        if (movedTo && !confirmed.toBool()) {
            return JournalState::Moved;
        }
        if (applied() || changed.toBool()) {
            return confirmed.toBool() ? JournalState::Done : JournalState::Partial;
        }
        const std::optional<DeviceStatus> status =
            StatusOfName(end.value(QLatin1String("status")).toString());
        return status == DeviceStatus::Ok || status == DeviceStatus::DryRun ? JournalState::Done
                                                                            : JournalState::Failed;
    }
};

struct UnitRecord {
    uint32_t at = 0;                    // where it answers as far as the journal knows
    std::optional<uint32_t> movedFrom;  // where the run that moved it found it
    QString mac;
    Progress progress;
    bool laterConfirm = false;  // a later run confirmed it without reading it
    QStringList rerun;          // of the run that last reached it
    bool merged = false;        // a placeholder that turned out to be another unit's address
    QString document;           // a commissioning run's document for it
    bool bench = false;         // a commissioning bench: where units come, not a unit

    // A unit that showed up on a bench with no document, and was left alone.
    bool leftAlone() const {
        return progress.ended &&
               StatusOfName(progress.end.value(QLatin1String("status")).toString()) ==
                   DeviceStatus::NoDocument;
    }
    bool confirmed() const {
        return laterConfirm || progress.end.value(QLatin1String("confirmed")).toBool();
    }

    JournalState state() const {
        const JournalState s = progress.state();
        const bool finished = s == JournalState::Moved || s == JournalState::Partial;
        return finished && laterConfirm ? JournalState::Done : s;
    }
};

UnitRecord NewRecord(uint32_t at, const QString& mac = {}, const QStringList& rerun = {}) {
    UnitRecord u;
    u.at = at;
    u.mac = mac;
    u.rerun = rerun;
    return u;
}

// A shell word as typed: quoted when it holds anything a shell would read.
QString ShellWord(const QString& word) {
    static const QRegularExpression kPlain(QStringLiteral("^[A-Za-z0-9_./:=,@%+-]+$"));
    if (kPlain.match(word).hasMatch()) {
        return word;
    }
    QString quoted = word;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The run's own command on the unit at address; empty when the journal has none.
QString RerunCommand(const UnitRecord& u, uint32_t address) {
    if (u.rerun.isEmpty()) {
        return {};
    }
    QStringList words{QStringLiteral("tarnel-cli")};
    for (const QString& word : u.rerun) {
        words.append(word == QLatin1String("{}") ? DottedAddress(address) : ShellWord(word));
    }
    return words.join(QLatin1Char(' '));
}

// A moved unit keeps its new address only until it restarts: then it is back where it was
// found, unconfirmed changes lost, and the run's own command finishes it there.
QString FinishCommand(const UnitRecord& u, JournalState state) {
    if (state != JournalState::Moved) {
        return RerunCommand(u, u.at);
    }
    const QString confirm = QStringLiteral("tarnel-cli confirm %1").arg(DottedAddress(u.at));
    const QString again = u.movedFrom ? RerunCommand(u, *u.movedFrom) : QString();
    if (again.isEmpty()) {
        return confirm;
    }
    return QStringLiteral("%1; if it restarted since, it answers at %2 again: %3")
        .arg(confirm, DottedAddress(*u.movedFrom), again);
}

// The units of a journal, followed by MAC across addresses and runs.
class Reader {
  public:
    void Read(const QByteArray& text, QStringList* warnings) {
        const QList<QByteArray> lines = text.split('\n');
        for (qsizetype k = 0; k < lines.size(); ++k) {
            if (lines[k].trimmed().isEmpty()) {
                continue;
            }
            if (!Event(QJsonDocument::fromJson(lines[k]).object())) {
                warnings->append(QStringLiteral("line %1 is not a journal event: %2")
                                     .arg(k + 1)
                                     .arg(QString::fromUtf8(lines[k].left(80))));
            }
        }
    }
    std::vector<JournalUnit> units() const {
        std::vector<JournalUnit> list;
        for (const UnitRecord& u : m_units) {
            if (!u.merged && !u.bench && !u.leftAlone()) {
                const JournalState state = u.state();
                list.push_back({u.at, u.mac, state,
                                state == JournalState::Done ? QString() : FinishCommand(u, state),
                                u.document, u.confirmed()});
            }
        }
        return list;
    }

  private:
    // A run's work at one target, until the unit there is known.
    struct Run {
        Progress progress;
        std::optional<size_t> unit;  // once identified
    };

    bool Event(const QJsonObject& o) {
        const QString event = o.value(QLatin1String("event")).toString();
        if (event == QLatin1String("targets")) {
            return Targets(o);
        }
        if (event == QLatin1String("documents")) {
            return Documents(o);
        }
        uint32_t address = 0;
        if (!ParseDottedAddress(o.value(QLatin1String("address")).toString(), &address) ||
            m_at.count(address) == 0) {
            return false;
        }
        if (event == QLatin1String("start")) {
            m_runs[address] = Run{};
            m_runs[address].progress.started = true;
            return true;
        }
        if (m_runs.count(address) == 0) {
            return false;
        }
        Run& run = m_runs[address];
        if (event == QLatin1String("unit")) {
            return Identified(address, o, run);
        }
        Progress& p = run.unit ? m_units[*run.unit].progress : run.progress;
        if (event == QLatin1String("command")) {
            p.Took(o);
            if (run.unit && p.movedTo) {
                m_units[*run.unit].movedFrom = address;
                MoveTo(*run.unit, *p.movedTo);
            }
            return true;
        }
        if (event == QLatin1String("end")) {
            p.ended = true;
            p.end = o;
            if (!run.unit) {
                Unidentified(address, run.progress);
            }
            m_runs.erase(address);
            return true;
        }
        return false;
    }

    bool Targets(const QJsonObject& o) {
        m_commission = false;
        m_rerun.clear();
        m_runMacs.clear();
        m_runTargets.clear();
        for (const QJsonValue v : o.value(QLatin1String("rerun")).toArray()) {
            m_rerun.append(v.toString());
        }
        for (const QJsonValue v : o.value(QLatin1String("addresses")).toArray()) {
            uint32_t address = 0;
            if (!ParseDottedAddress(v.toString(), &address)) {
                continue;
            }
            m_runTargets.insert(address);
            if (m_at.count(address) == 0) {
                m_at[address] = m_units.size();
                m_units.push_back(NewRecord(address, {}, m_rerun));
            }
        }
        return true;
    }

    // A commissioning run's documents: each unit to do, by its MAC, at its planned address
    // until it is seen; the bench itself is no unit.
    bool Documents(const QJsonObject& o) {
        if (!ParseDottedAddress(o.value(QLatin1String("bench")).toString(), &m_bench)) {
            return false;
        }
        m_commission = true;
        m_rerun.clear();
        for (const QJsonValue v : o.value(QLatin1String("rerun")).toArray()) {
            m_rerun.append(v.toString());
        }
        const auto at = m_at.find(m_bench);
        if (at == m_at.end() || !m_units[at->second].mac.isEmpty()) {
            m_at[m_bench] = m_units.size();
            m_units.push_back(NewRecord(m_bench));
        }
        m_units[m_at[m_bench]].bench = true;
        for (const QJsonValue v : o.value(QLatin1String("documents")).toArray()) {
            const QString mac = v[QLatin1String("mac")].toString();
            uint32_t ip = 0;
            if (mac.isEmpty() || !ParseDottedAddress(v[QLatin1String("ip")].toString(), &ip)) {
                continue;
            }
            const auto known = m_byMac.find(mac);
            const size_t index = known != m_byMac.end() ? known->second : m_units.size();
            if (known == m_byMac.end()) {
                m_units.push_back(NewRecord(ip, mac));
                m_byMac[mac] = index;
            }
            UnitRecord& u = m_units[index];
            u.document = v[QLatin1String("file")].toString();
            if (!u.progress.started) {
                u.rerun = m_rerun;
            }
            m_at.emplace(ip, index);  // a unit seen there before keeps the address
        }
        return true;
    }

    // The record of the unit with this MAC read at address: the one there, one that moved
    // there, or a new one where another unit answered before. A MAC two units of one run
    // report (a clone) stays two units; on a bench, where units come one after another, a MAC
    // is one unit.
    size_t UnitFor(uint32_t address, const QString& mac) {
        if (m_commission) {
            if (const auto known = m_byMac.find(mac); known != m_byMac.end()) {
                return known->second;
            }
            m_units.push_back(NewRecord(address));
            return m_units.size() - 1;
        }
        const size_t there = m_at[address];
        if (m_units[there].mac == mac) {
            return there;
        }
        const auto known = m_byMac.find(mac);
        if (known != m_byMac.end() && m_runMacs.count(mac) == 0 && uncertain(known->second) &&
            m_runTargets.count(m_units[known->second].at) == 0) {
            if (m_units[there].mac.isEmpty() && !m_units[there].progress.started) {
                m_units[there].merged = true;  // only ever this unit's address
            }
            return known->second;
        }
        if (m_units[there].mac.isEmpty()) {
            return there;
        }
        m_units.push_back(NewRecord(address));
        return m_units.size() - 1;
    }

    // The unit at address is the one with this MAC: what the run does now is its record.
    bool Identified(uint32_t address, const QJsonObject& o, Run& run) {
        const QString mac = o.value(QLatin1String("mac")).toString();
        if (mac.isEmpty()) {
            return false;
        }
        uint32_t at = address;
        ParseDottedAddress(o.value(QLatin1String("at")).toString(), &at);
        if (run.unit) {  // read again where it moved
            MoveTo(*run.unit, at);
            return true;
        }
        const size_t index = UnitFor(address, mac);
        UnitRecord& u = m_units[index];
        u.mac = mac;
        u.progress = run.progress;
        u.laterConfirm = false;
        u.rerun = m_rerun;
        m_byMac[mac] = index;
        m_runMacs.insert(mac);
        MoveTo(index, at);
        run.unit = index;
        return true;
    }

    // Whether the journal may not know where the unit answers now: its network command was
    // sent, or its run's end is not known. Otherwise a unit with its MAC elsewhere is a clone,
    // and so is one whose last address this run reaches too.
    bool uncertain(size_t index) const {
        const JournalState state = m_units[index].state();
        return m_units[index].progress.movedTo.has_value() || state == JournalState::Unknown;
    }

    void MoveTo(size_t index, uint32_t to) {
        m_units[index].at = to;
        if (!(m_commission && to == m_bench)) {  // the bench stays where units come
            m_at[to] = index;
        }
    }

    // A run that ended without reading the unit: it sent nothing (unreachable, never started)
    // or only a confirm. What the journal knows of the unit there is never lost to it.
    void Unidentified(uint32_t address, const Progress& run) {
        UnitRecord& u = m_units[m_at[address]];
        if (!u.progress.started) {
            u.progress = run;
            u.rerun = m_rerun;
        } else if (run.confirmApplied() && !run.applied() && !run.unanswered()) {
            u.laterConfirm = true;
        } else if (run.sent()) {
            u.progress = run;
        }
    }

    std::vector<UnitRecord> m_units;
    std::map<uint32_t, size_t> m_at;  // where a unit answers, as far as the journal knows
    std::map<QString, size_t> m_byMac;
    std::set<QString> m_runMacs;      // identified in the current run
    std::set<uint32_t> m_runTargets;  // the current run's targets
    std::map<uint32_t, Run> m_runs;   // by target, while a device's run goes on
    QStringList m_rerun;
    bool m_commission = false;  // the current run is a bench's, its units known by MAC
    uint32_t m_bench = 0;
};

}  // namespace

JournalSummary SummariseJournal(const QByteArray& text) {
    JournalSummary summary;
    Reader reader;
    reader.Read(text, &summary.warnings);
    summary.units = reader.units();
    return summary;
}

std::vector<uint32_t> JournalSummary::with(JournalState state) const {
    std::vector<uint32_t> list;
    for (const JournalUnit& u : units) {
        if (u.state == state) {
            list.push_back(u.address);
        }
    }
    return list;
}

std::vector<JournalUnit> JournalSummary::remaining() const {
    std::vector<JournalUnit> list;
    for (const JournalUnit& u : units) {
        if (u.state != JournalState::Done) {
            list.push_back(u);
        }
    }
    return list;
}

}  // namespace tarnel::cli
