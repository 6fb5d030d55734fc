// watch: a handed-over site read in rounds. Each round reads every unit at its document's
// address (and, with --find, looks for the ones not there by their MAC), compares what each
// holds with its document as apply names the values, and says what changed since the round
// before. It sends nothing but the two queries, on the configuration port only.
#include "commands/WatchCommand.h"

#include <map>
#include <set>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include "commands/FleetRuns.h"
#include "commands/Watch.h"
#include "commands/WatchState.h"
#include "config/Address.h"
#include "eventloop/Interrupt.h"
#include "io/Files.h"
#include "io/History.h"
#include "io/Metrics.h"

namespace tarnel::cli {

namespace {

std::function<void(int)>& BetweenRounds() {
    static std::function<void(int)> told;
    return told;
}

constexpr qint64 kDefaultEveryMs = 60 * 1000;
constexpr qint64 kMostEveryMs = 24 * 3600 * 1000;

struct WatchSettings {
    qint64 everyMs = kDefaultEveryMs;
    int rounds = 0;    // 0: until stopped
    QString textfile;  // --textfile: the round's metrics
    QString history;   // --history: the git repository of the units' configurations
    QString state;     // --state: what the watch remembers, kept between runs
};

// Where --textfile, --history and --state write, judged before anything is contacted: the
// textfile and the state file as every output is, the history a directory when it is there.
Expected<void> OutputsWritable(const WatchSettings& settings) {
    const std::pair<const char*, const QString&> files[] = {{"--textfile", settings.textfile},
                                                            {"--state", settings.state}};
    for (const auto& [option, path] : files) {
        if (const Expected<void> can = path.isEmpty() ? Expected<void>{} : CheckOutputPath(path);
            !can) {
            return Invalid(QLatin1String(option), Text(can.error()));
        }
    }
    const QFileInfo history(settings.history);
    if (!settings.history.isEmpty() && history.exists() && !history.isDir()) {
        return Invalid(QStringLiteral("--history"),
                       QStringLiteral("%1: is not a directory").arg(settings.history));
    }
    return {};
}

// --every SECONDS (a decimal number; 0: one round after the other).
Expected<qint64> ReadEvery(const Invocation& in) {
    if (!in.given("every")) {
        return kDefaultEveryMs;
    }
    bool ok = false;
    const QString given = in.parser.value(QStringLiteral("every"));
    const double seconds = given.toDouble(&ok);
    if (!ok || !(seconds >= 0) || seconds * 1000 > double(kMostEveryMs)) {
        return Invalid(
            QString(),
            QStringLiteral("--every wants seconds from 0 to 86400, not \"%1\"").arg(given));
    }
    return qint64(seconds * 1000 + 0.5);
}

// The rounds' options, the outputs' paths judged.
Expected<WatchSettings> ReadSettings(const Invocation& in) {
    if (in.given("once") && in.given("rounds")) {
        return Invalid(QString(), QStringLiteral("--once and --rounds exclude each other"));
    }
    const Expected<qint64> every = ReadEvery(in);
    const Expected<int> rounds =
        in.given("once") ? Expected<int>(1) : ReadCount(in, "rounds", "--rounds", 0, 100000000);
    if (!every || !rounds) {
        return !every ? every.error() : rounds.error();
    }
    const auto value = [&in](const char* name) {
        return in.given(name) ? in.parser.value(QLatin1String(name)) : QString();
    };
    WatchSettings settings{*every, *rounds, value("textfile"), value("history"), value("state")};
    if (const Expected<void> writable = OutputsWritable(settings); !writable) {
        return writable.error();
    }
    return settings;
}

// The site's units by their documents, in the order of their addresses; false (said) when the
// folder cannot be watched.
bool ReadUnits(const Invocation& in, const QString& dir, std::vector<WatchedUnit>* units,
               int* code) {
    Folder folder;
    if (*code = ReadEachFolder(in, dir, &folder); *code != kExitOk) {
        return false;
    }
    QStringList faults;
    for (const auto& [address, path] : folder.files) {
        const Expected<ConfigDocument>& read = folder.documents.at(address);
        if (!read) {
            faults.append(Text(read.error()));
            continue;
        }
        units->push_back(
            {address, path, *read, read->name.value_or(QFileInfo(path).completeBaseName())});
    }
    if (faults.isEmpty() && units->empty()) {
        faults.append(
            QStringLiteral("%1 holds no document named after an address (A.B.C.D.json)").arg(dir));
    }
    if (!faults.isEmpty()) {
        *code = InputError(in.console, faults.join(QStringLiteral("; ")));
    }
    return faults.isEmpty();
}

// How the round's units stand, as an exit code: 3 one does not answer, 1 one differs from its
// document or answers with another MAC, else 0.
int StandingCode(const std::vector<WatchedUnit>& units, const std::vector<UnitState>& states) {
    int code = kExitOk;
    for (size_t k = 0; k < units.size(); ++k) {
        const UnitState& s = states[k];
        if (!s.up) {
            return kExitUnreachable;
        }
        if (!s.drift.empty() || !OwnMac(units[k], *s.mac)) {
            code = kExitDevice;
        }
    }
    return code;
}

// A unit's metrics after a round: up only with its document's MAC.
UnitMetrics MetricsOf(const WatchedUnit& unit, const Sighting& seen, const UnitState& state) {
    const bool own = state.up && OwnMac(unit, *state.mac);
    return {unit.name,
            unit.document.mac ? FormatMac(unit.document.mac->data()) : QString(),
            DottedAddress(seen.at),
            unit.path,
            own,
            own ? int(state.drift.size()) : 0,
            state.lastAnswerMs};
}

// What the history records of a unit read with its own MAC: its configuration when it is the
// first reading or differs from the one before (the values that changed, old → new).
std::optional<UnitChange> ChangeOf(const WatchedUnit& unit, const DecodedConfig& now,
                                   const std::optional<DecodedConfig>& before) {
    if (before && before->config == now.config && before->channels == now.channels &&
        before->serial == now.serial) {
        return std::nullopt;
    }
    QStringList notes;  // what a document cannot carry is left out
    UnitChange change{
        unit.name,
        FormatMac(now.config.mac.data()),
        WriteConfigDocument(DocumentFromConfig(now.config, now.channels, now.serial, &notes)),
        {}};
    if (before) {
        for (const ValueDifference& d : ReadingDifferences(*before, now)) {
            change.changed.append(ChangeText(d.key, d.device, d.document));
        }
    }
    return change;
}

class SiteWatch {
  public:
    SiteWatch(const Invocation& in, std::vector<WatchedUnit> units, TargetList list,
              const WatchSettings& settings)
        : m_in(in),
          m_units(std::move(units)),
          m_list(std::move(list)),
          m_settings(settings),
          m_states(m_units.size()) {
        std::set<uint32_t> homes;
        for (const WatchedUnit& u : m_units) {
            homes.insert(u.home);
        }
        for (const uint32_t a : m_list.targets.addresses) {
            if (homes.count(a) == 0) {
                m_search.push_back(a);
            }
        }
    }

    // One round: the units read, judged and said, and the outputs written. The signal's code
    // when it was stopped (the round is then not judged), 4 when an output could not be
    // written (said), else 0.
    int Round(int number);
    int standing() const { return StandingCode(m_units, m_states); }
    // What an earlier run remembered, for the units of the folder.
    void Remember(const std::map<uint32_t, UnitState>& states) {
        for (size_t k = 0; k < m_units.size(); ++k) {
            if (const auto it = states.find(m_units[k].home); it != states.end()) {
                m_states[k] = it->second;
            }
        }
    }
    size_t size() const { return m_units.size(); }

  private:
    std::vector<Sighting> Look(int* code) const;
    void Find(std::vector<Sighting>* seen, int* code) const;
    void Say(const WatchedUnit& unit, const WatchEvent& event, int number) const;
    void SayFirst(qint64 tookMs) const;
    int Write(const std::vector<Sighting>& seen, std::vector<UnitChange> changes,
              qint64 tookMs) const;

    const Invocation& m_in;
    std::vector<WatchedUnit> m_units;
    TargetList m_list;
    WatchSettings m_settings;
    std::vector<UnitState> m_states;
    std::vector<uint32_t> m_search;  // --find: the addresses given that are no unit's home
};

// Every unit read at its document's address.
std::vector<Sighting> SiteWatch::Look(int* code) const {
    std::vector<Sighting> seen(m_units.size());
    std::vector<uint32_t> homes;
    for (size_t k = 0; k < m_units.size(); ++k) {
        homes.push_back(m_units[k].home);
        seen[k].at = m_units[k].home;
    }
    size_t k = 0;
    *code = RunFleet(
        homes, ReadOnlyFleet(m_list.fleet), ReadTask,
        [&](const DeviceResult& r) {
            Sighting& s = seen[k++];
            s.reading = r.reading;
            s.why = r.error;
        },
        m_in.console);
    return seen;
}

// --find: the units not at home looked for by their MAC where the addresses given answer
// (and at the other units' homes), each taken where it answers first.
void SiteWatch::Find(std::vector<Sighting>* seen, int* code) const {
    std::vector<size_t> missing;
    for (size_t k = 0; k < m_units.size(); ++k) {
        const Sighting& s = (*seen)[k];
        if (m_units[k].document.mac && !(s.reading && OwnMac(m_units[k], s.reading->config.mac))) {
            missing.push_back(k);
        }
    }
    if (missing.empty() || m_search.empty()) {
        return;
    }
    std::map<MacAddress, Sighting> found;
    for (const Sighting& s : *seen) {
        if (s.reading) {
            found.emplace(s.reading->config.mac, s);
        }
    }
    *code = RunFleet(
        m_search, ReadOnlyFleet(m_list.fleet), ReadTask,
        [&found](const DeviceResult& r) {
            if (r.reading) {
                found.emplace(r.reading->config.mac, Sighting{r.address, r.reading, {}});
            }
        },
        m_in.console);
    for (const size_t k : missing) {
        if (const auto it = found.find(*m_units[k].document.mac); it != found.end()) {
            (*seen)[k] = it->second;
        }
    }
}

void SiteWatch::Say(const WatchedUnit& unit, const WatchEvent& event, int number) const {
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    if (m_in.console.json()) {
        QJsonObject o = WatchEventJson(unit, event, number);
        o.insert(QStringLiteral("time"), now);
        m_in.console.OutJson(o);
    } else {
        // The watch's data, said under --quiet too.
        m_in.console.OutBytes((now + QLatin1Char(' ') + WatchEventText(unit, event)).toUtf8() +
                              '\n');
    }
}

// After the first round, how the site stands and how long a round takes.
void SiteWatch::SayFirst(qint64 tookMs) const {
    int up = 0, drifted = 0, other = 0;
    for (size_t k = 0; k < m_units.size(); ++k) {
        const UnitState& s = m_states[k];
        up += s.up ? 1 : 0;
        other += s.up && !OwnMac(m_units[k], *s.mac) ? 1 : 0;
        drifted += s.up && OwnMac(m_units[k], *s.mac) && !s.drift.empty() ? 1 : 0;
    }
    m_in.console.Note(QStringLiteral("watching %1 unit(s): %2 answer, %3 drifted, %4 with another "
                                     "MAC, %5 do not answer (the round took %6 s)")
                          .arg(m_units.size())
                          .arg(up)
                          .arg(drifted)
                          .arg(other)
                          .arg(int(m_units.size()) - up)
                          .arg(double(tookMs) / 1000, 0, 'f', 2));
}

int SiteWatch::Round(int number) {
    QElapsedTimer clock;
    clock.start();
    int code = kExitOk;
    std::vector<Sighting> seen = Look(&code);
    if (!IsInterruptCode(code)) {
        Find(&seen, &code);
    }
    if (IsInterruptCode(code)) {
        return code;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<UnitChange> changes;
    for (size_t k = 0; k < m_units.size(); ++k) {
        const std::optional<DecodedConfig> before = m_states[k].reading;
        for (const WatchEvent& event : Judge(m_units[k], seen[k], now, &m_states[k])) {
            Say(m_units[k], event, number);
        }
        const bool own = seen[k].reading && OwnMac(m_units[k], seen[k].reading->config.mac);
        if (own && !m_settings.history.isEmpty()) {
            if (std::optional<UnitChange> change = ChangeOf(m_units[k], *seen[k].reading, before)) {
                changes.push_back(*std::move(change));
            }
        }
    }
    if (number == 1) {
        SayFirst(clock.elapsed());
    }
    return Write(seen, std::move(changes), clock.elapsed());
}

int SiteWatch::Write(const std::vector<Sighting>& seen, std::vector<UnitChange> changes,
                     qint64 tookMs) const {
    Expected<void> written;
    if (!m_settings.textfile.isEmpty()) {
        RoundMetrics round{{}, tookMs};
        for (size_t k = 0; k < m_units.size(); ++k) {
            round.units.push_back(MetricsOf(m_units[k], seen[k], m_states[k]));
        }
        written = WriteMetricsTextfile(m_settings.textfile, round);
    }
    if (written && !changes.empty()) {
        written = RecordChanges(m_settings.history, changes);
    }
    if (written && !m_settings.state.isEmpty()) {
        written = WriteOutput(m_settings.state, WatchStateText(m_units, m_states));
    }
    if (!written) {
        m_in.console.Err(QStringLiteral("tarnel-cli: ") + Text(written.error()));
        return kExitOutput;
    }
    return kExitOk;
}

// Rounds until the last or a signal, each begun --every after the one before (or as soon as
// it ends, when it took longer); the exit code.
int Rounds(const Invocation& in, SiteWatch& watch, const WatchSettings& settings) {
    bool saidLate = false;
    for (int round = 1;; ++round) {
        QElapsedTimer clock;
        clock.start();
        if (const int stopped = watch.Round(round); IsInterruptCode(stopped)) {
            in.console.Err(QStringLiteral("tarnel-cli: watch stopped during round %1, which is "
                                          "not judged%2")
                               .arg(round)
                               .arg(StoppedText(stopped)));
            return stopped;
        } else if (stopped != kExitOk) {
            in.console.Err(
                QStringLiteral("tarnel-cli: watch stopped after %1 round(s)").arg(round));
            return stopped;
        }
        if (round == settings.rounds || in.console.errFault() != StreamFault::None) {
            return watch.standing();
        }
        if (BetweenRounds()) {
            BetweenRounds()(round);
        }
        const qint64 left = settings.everyMs - clock.elapsed();
        if (left < 0 && !saidLate && settings.everyMs > 0) {
            saidLate = true;
            in.console.Err(QStringLiteral("tarnel-cli: round %1 took %2 s, longer than --every: "
                                          "each round starts as the one before ends")
                               .arg(round)
                               .arg(double(clock.elapsed()) / 1000, 0, 'f', 2));
        }
        if (const int stopped = WaitForInterrupt(int(std::max<qint64>(0, left))); stopped != 0) {
            in.console.Err(QStringLiteral("tarnel-cli: watch stopped after %1 round(s)%2")
                               .arg(round)
                               .arg(StoppedText(stopped)));
            return stopped;
        }
    }
}

}  // namespace

void SetBetweenRounds(std::function<void(int round)> told) {
    BetweenRounds() = std::move(told);
}

int WatchCommand(const Invocation& in) {
    if (in.args.isEmpty()) {
        return InputError(in.console, QStringLiteral("watch wants a site folder"));
    }
    if (in.args.size() > 1 && !in.given("find")) {
        return InputError(in.console, QStringLiteral("watch takes one site folder; the ranges "
                                                     "after it are for --find"));
    }
    const Expected<WatchSettings> given = ReadSettings(in);
    if (!given) {
        return InputError(in.console, Text(given.error()));
    }
    const WatchSettings& settings = *given;
    Expected<TargetList> read = ReadTargetList(in, in.args.mid(1), kScanJobs, false);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    TargetList& list = *read;
    if (in.given("find") && list.targets.addresses.empty()) {
        return InputError(in.console, QStringLiteral("--find wants the ranges where the units "
                                                     "may answer"));
    }
    std::vector<WatchedUnit> units;
    if (int refused = kExitOk; !ReadUnits(in, in.args.front(), &units, &refused)) {
        return refused;
    }
    SiteWatch watch(in, std::move(units), std::move(list), settings);
    if (!settings.state.isEmpty()) {
        const Expected<std::map<uint32_t, UnitState>> remembered = ReadWatchState(settings.state);
        if (!remembered) {
            return InputError(in.console, Text(remembered.error()));
        }
        watch.Remember(*remembered);
    }
    const ActiveRun run;  // a signal between two rounds ends the watch in order
    return Rounds(in, watch, settings);
}

}  // namespace tarnel::cli
