// --journal FILE: what a run did, written as it happens, so that after a kill -9 or a power
// cut it still shows which devices got what. One JSON object a line: the run's whole target
// list first (a commissioning run's documents after it), then per device its start, each
// command with its outcome, and its end with what was last read of the unit. Every
// line is written at once; the file is fsynced at each device's end, at most every 100 ms.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "base/Failure.h"
#include "engine/RunObserver.h"
#include "eventloop/Clock.h"
#include "model/DeviceResult.h"

namespace tarnel::cli {

class Journal : public RunObserver {
  public:
    // Opens FILE for appending (by the rules of Files.h), or why not.
    static Expected<std::unique_ptr<Journal>> Open(const QString& path);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The run's targets, before the first connection, with the arguments that re-run the
    // command on one of them ("{}" for its address). Done, or why the journal cannot be written.
    Expected<void> Targets(const QString& command, const std::vector<uint32_t>& addresses,
                           const QStringList& rerun);
    bool targetsWritten() const { return m_targetsWritten; }
    // A commissioning run's documents, after its targets: each unit to do by its MAC, at its
    // planned address, done by re-running the command as typed. Done, or why not written.
    struct Planned {
        MacAddress mac;
        uint32_t ip = 0;
        QString file;
    };
    Expected<void> Documents(uint32_t bench, const std::vector<Planned>& documents,
                             const QStringList& rerun);
    // A unit the run sent nothing to, whose MAC was read at its address: its start, MAC and end.
    void Untouched(const DeviceResult& result);
    void Start(uint32_t address);
    // The unit's MAC was read at `at` (the target, or where it moved).
    void Unit(uint32_t address, uint32_t at, const MacAddress& mac);
    // Configuration commands and the confirm; queries are not journaled.
    void Command(uint32_t address, const QByteArray& frame, CommandOutcome outcome);
    void End(const DeviceResult& result);

    // Monotonic ms at which the next fsync is due; 0 when nothing waits for one.
    int64_t syncDue() const;
    void SyncIfDue(int64_t now);
    void Sync();

    // As the engine's observer.
    void Started(uint32_t address) override { Start(address); }
    void Identified(uint32_t address, uint32_t at, const MacAddress& mac) override {
        Unit(address, at, mac);
    }
    void Outcome(uint32_t address, const QByteArray& frame, CommandOutcome outcome) override {
        Command(address, frame, outcome);
    }
    void Ended(const DeviceResult& result) override { End(result); }
    int64_t wakeAt() const override { return syncDue(); }
    void Wake(int64_t now) override { SyncIfDue(now); }
    void RunEnded() override { Sync(); }
    bool lost() const override { return m_failure.has_value(); }
    // Why the journal stopped being written, of its path; none while all went in. A journal
    // that cannot be written does not stop the run, but the run must say so.
    const std::optional<Failure>& failure() const { return m_failure; }

  private:
    Journal(QString path, int fd, bool regular)
        : m_path(std::move(path)), m_fd(fd), m_regular(regular) {}
    void Line(const QJsonObject& object);
    void Failed(Cause cause);
    Expected<void> Written() const;

    QString m_path;
    int m_fd;
    bool m_regular;
    std::optional<Failure> m_failure;
    bool m_dirty = false;
    bool m_targetsWritten = false;
    int64_t m_lastSync = 0;
};

// Where a unit of a journal stands, by the latest run that reached it.
enum class JournalState {
    Done,        // ended ok, and confirmed if anything changed
    Partial,     // changes applied, not confirmed
    Moved,       // the network command moved it, and it was not confirmed at its new address
    Unknown,     // a command or the confirm unanswered, or started and never ended
    Failed,      // ended with a fault, nothing changed
    NotStarted,  // listed, never started
};
// "done", "partial", "moved", "unknown", "failed", "notStarted"
QString JournalStateName(JournalState state);

struct JournalUnit {
    uint32_t address = 0;  // where it last answered, or where its network echo sent it
    QString mac;           // empty while it was never read
    JournalState state = JournalState::NotStarted;
    QString finish;          // the command that finishes it, for a unit not done
    QString document;        // a commissioning run's document for it
    bool confirmed = false;  // the latest run that reached it had its confirm taken
};

struct JournalSummary {
    std::vector<JournalUnit> units;  // in the order first listed
    QStringList warnings;            // lines that could not be read (a last line cut by a crash)

    std::vector<uint32_t> with(JournalState state) const;
    // Every unit not done, in the journal's order.
    std::vector<JournalUnit> remaining() const;
};

JournalSummary SummariseJournal(const QByteArray& text);

}  // namespace tarnel::cli
