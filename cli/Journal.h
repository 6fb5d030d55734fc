// --journal FILE: what a run did, written as it happens, so that after a kill -9 or a power
// cut it still shows which devices got what. One JSON object a line: the run's whole target
// list first, then per device its start, each command with its outcome, and its end. Every
// line is written at once; the file is fsynced at each device's end, at most every 100 ms.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "DeviceResult.h"

namespace tarnel::cli {

// Milliseconds of the monotonic clock, the engine's and the journal's time.
int64_t MonotonicMs();

class Journal {
  public:
    // Opens FILE for appending (by the rules of Files.h); nullptr with the reason.
    static std::unique_ptr<Journal> Open(const QString& path, QString* error);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void Targets(const QString& command, const std::vector<uint32_t>& addresses);
    void Start(uint32_t address);
    // Configuration commands and the confirm; queries are not journaled.
    void Command(uint32_t address, const QByteArray& frame, CommandOutcome outcome);
    void End(const DeviceResult& result);

    // Monotonic ms at which the next fsync is due; 0 when nothing waits for one.
    int64_t SyncDue() const;
    void SyncIfDue(int64_t now);
    void Sync();
    // Why the journal stopped being written, with its path; empty while all went in. A
    // journal that cannot be written does not stop the run, but the run must say so.
    QString failure() const { return m_failure; }

  private:
    Journal(QString path, int fd, bool regular)
        : m_path(std::move(path)), m_fd(fd), m_regular(regular) {}
    void Line(const QJsonObject& object);
    void Failed(const char* what);

    QString m_path;
    int m_fd;
    bool m_regular;
    QString m_failure;
    bool m_dirty = false;
    int64_t m_lastSync = 0;
};

// Where a device of a journal stands, by its latest run that started it.
enum class JournalState {
    Done,        // ended ok, and confirmed if anything changed
    Partial,     // changes applied, not confirmed
    Unknown,     // a command or the confirm unanswered, or started and never ended
    Failed,      // ended with a fault, nothing changed
    NotStarted,  // listed, never started
};
// "done", "partial", "unknown", "failed", "notStarted"
QString JournalStateName(JournalState state);

struct JournalSummary {
    std::vector<std::pair<uint32_t, JournalState>> devices;  // in the order first listed
    QStringList warnings;  // lines that could not be read (a last line cut by a crash)

    std::vector<uint32_t> With(JournalState state) const;
    // Every device not done, in the journal's order.
    std::vector<uint32_t> Remaining() const;
};

JournalSummary SummariseJournal(const QByteArray& text);

}  // namespace tarnel::cli
