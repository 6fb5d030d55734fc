/*
 * Logs a run as JSON Lines and works out from such a log where each device stands. A targets event
 * lists the addresses, then each device has start, command and end events; targets are synced at
 * once, end events only mark the journal dirty for a later sync. SummariseJournal replays the
 * lines into one Progress per listed address, and State judges each of them. A write or sync
 * failure is kept as a message and does not stop the run.
 */
#include "Journal.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include "Address.h"
#include "Files.h"
#include "FrameDescription.h"
#include "Protocol.h"
#include "SmallFile.h"

namespace tarnel::cli {

namespace {

// Devices that end within this span can share one fsync.
constexpr int64_t kSyncEveryMs = 100;

QString UtcNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

bool IsQuery(const QByteArray& frame) {
    const uint8_t code = uint8_t(frame.at(2));
    return code == CMD_QUERY_CONFIG || code == CMD_QUERY_MAC;
}

}  // namespace

// A monotonic clock keeps the sync interval unaffected by changes of the system time. 5 s and
// 250000000 ns give 5250.
int64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::unique_ptr<Journal> Journal::Open(const QString& path, QString* error) {
    bool regular = false;
    const int fd = OpenAppendOutput(path, &regular, error);
    if (fd < 0) {
        return nullptr;
    }
    // Whether the file is regular goes along because Sync calls fsync only in that case.
    return std::unique_ptr<Journal>(new Journal(path, fd, regular));
}

Journal::~Journal() {
    // End events since the last sync have to reach the disk before the descriptor is closed.
    Sync();
    close(m_fd);
}

void Journal::Line(const QJsonObject& object) {
    // Compact JSON escapes line breaks inside strings, so one object stays on one line;
    // SummariseJournal relies on that when it splits the text.
    if (!WriteAll(m_fd, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n')) {
        Failed("written");
    }
}

void Journal::Failed(const char* what) {
    // The first failure is kept and later ones are ignored, as the message speaks for everything
    // after it. It reads errno, so it is called straight after the failed call.
    if (m_failure.isEmpty()) {
        m_failure = QStringLiteral("%1: the journal could not be %2 from this point on: %3")
                        .arg(m_path, QLatin1String(what), SystemError(errno));
    }
}

void Journal::Targets(const QString& command, const std::vector<uint32_t>& addresses) {
    QJsonArray list;
    for (const uint32_t a : addresses) {
        list.append(DottedAddress(a));
    }
    Line({{QStringLiteral("event"), QStringLiteral("targets")},
          {QStringLiteral("time"), UtcNow()},
          {QStringLiteral("command"), command},
          {QStringLiteral("pid"), qint64(getpid())},
          {QStringLiteral("addresses"), list}});
    // Without this mark Sync would skip the fsync; the list is synced ahead of the device events,
    // so that a cut-off run still shows which devices it was meant for.
    m_dirty = true;
    Sync();
}

// Leaves m_dirty alone, as Command does: only targets and end events ask for a sync, which then
// covers the lines written before it.
void Journal::Start(uint32_t address) {
    Line({{QStringLiteral("event"), QStringLiteral("start")},
          {QStringLiteral("address"), DottedAddress(address)}});
}

void Journal::Command(uint32_t address, const QByteArray& frame, CommandOutcome outcome) {
    // Queries change nothing on the device, so they are not logged.
    if (IsQuery(frame)) {
        return;
    }
    Line({{QStringLiteral("event"), QStringLiteral("command")},
          {QStringLiteral("address"), DottedAddress(address)},
          {QStringLiteral("command"), DescribeCommand(frame)},
          {QStringLiteral("frame"), HexBytes(frame)},
          {QStringLiteral("outcome"), OutcomeName(outcome)}});
}

void Journal::End(const DeviceResult& r) {
    Line({{QStringLiteral("event"), QStringLiteral("end")},
          {QStringLiteral("time"), UtcNow()},
          {QStringLiteral("address"), DottedAddress(r.address)},
          {QStringLiteral("status"), StatusName(r.status)},
          {QStringLiteral("changed"), TriJson(r.changed())},
          {QStringLiteral("confirmed"), TriJson(r.confirmed())},
          {QStringLiteral("verified"), r.verified}});
    m_dirty = true;
}

int64_t Journal::SyncDue() const {
    // Gives the time of the next sync, with 0 for none; the lower limit of 1 keeps a real time
    // from reading as none. A last sync at 5000 gives 5100.
    return m_dirty ? std::max<int64_t>(1, m_lastSync + kSyncEveryMs) : 0;
}

void Journal::SyncIfDue(int64_t now) {
    if (m_dirty && now >= m_lastSync + kSyncEveryMs) {
        Sync();
    }
}

void Journal::Sync() {
    // fsync fails on a pipe or terminal, so it is tried only on a regular file.
    if (m_dirty && m_regular && fsync(m_fd) != 0) {
        Failed("kept on disk");
    }
    m_dirty = false;
    m_lastSync = MonotonicMs();
}

// --- reading ------------------------------------------------------------------------------

QString JournalStateName(JournalState state) {
    switch (state) {
        case JournalState::Done:
            return QStringLiteral("done");
        case JournalState::Partial:
            return QStringLiteral("partial");
        case JournalState::Unknown:
            return QStringLiteral("unknown");
        case JournalState::Failed:
            return QStringLiteral("failed");
        case JournalState::NotStarted:
            return QStringLiteral("notStarted");
    }
    return {};
}

namespace {

// What the journal tells of one device since its latest start event.
struct Progress {
    bool started = false;
    bool ended = false;
    bool applied = false;
    bool unanswered = false;
    QJsonObject end;

    // A command event: what it tells of the configuration and of answers that did not come.
    void Took(const QJsonObject& event) {
        const QString outcome = event.value(QLatin1String("outcome")).toString();
        const QByteArray frame =
            QByteArray::fromHex(event.value(QLatin1String("frame")).toString().toLatin1());
        // A confirm changes no configuration, so it never sets applied, but one with an unknown
        // outcome does set unanswered. A frame too short to hold a code is not taken as a confirm.
        const bool confirm = frame.size() > 2 && uint8_t(frame.at(2)) == CMD_CONFIRM;
        applied = applied || (!confirm && (outcome == QLatin1String("applied") ||
                                           outcome == QLatin1String("mismatch")));
        unanswered = unanswered || outcome == QLatin1String("unknown");
    }

    JournalState State() const {
        if (!started) {
            return JournalState::NotStarted;
        }
        const QJsonValue changed = end.value(QLatin1String("changed"));
        const QJsonValue confirmed = end.value(QLatin1String("confirmed"));
        // Tested before anything else about the outcome: a run without an end event, or with one
        // unanswered command, is Unknown even if other commands were applied. A string in changed
        // or confirmed counts as undecided.
        if (!ended || unanswered || changed.isString() || confirmed.isString()) {
            return JournalState::Unknown;
        }
        // A changed device is Done only once confirmed, whatever its status says; the status
        // decides only when nothing was changed.
        if (applied || changed.toBool()) {
            return confirmed.toBool() ? JournalState::Done : JournalState::Partial;
        }
        const QString status = end.value(QLatin1String("status")).toString();
        return status == QLatin1String("ok") || status == QLatin1String("dry-run")
                   ? JournalState::Done
                   : JournalState::Failed;
    }
};

}  // namespace

JournalSummary SummariseJournal(const QByteArray& text) {
    JournalSummary summary;
    std::vector<uint32_t> order;
    std::map<uint32_t, Progress> devices;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (lines[k].trimmed().isEmpty()) {
            continue;
        }
        // A line that does not parse, such as one cut off in the middle, gives an empty object and
        // so ends in the warning below.
        const QJsonObject o = QJsonDocument::fromJson(lines[k]).object();
        const QString event = o.value(QLatin1String("event")).toString();
        uint32_t address = 0;
        if (event == QLatin1String("targets")) {
            for (const QJsonValue v : o.value(QLatin1String("addresses")).toArray()) {
                // An address listed again keeps its state and its first place, so a second targets
                // line only adds new devices.
                if (ParseDottedAddress(v.toString(), &address) && devices.count(address) == 0) {
                    devices[address] = {};
                    order.push_back(address);
                }
            }
            continue;
        }
        const bool listed =
            ParseDottedAddress(o.value(QLatin1String("address")).toString(), &address) &&
            devices.count(address) != 0;
        // An event for an address that no earlier targets line named gets no Progress and is
        // reported as a warning.
        Progress* p = listed ? &devices[address] : nullptr;
        // A new start drops what an earlier attempt recorded: a device that failed and then ran
        // again with status ok and nothing changed is Done.
        if (p != nullptr && event == QLatin1String("start")) {
            *p = Progress{};
            p->started = true;
        } else if (p != nullptr && event == QLatin1String("command")) {
            p->Took(o);
        } else if (p != nullptr && event == QLatin1String("end")) {
            p->ended = true;
            p->end = o;
        } else {
            summary.warnings.append(QStringLiteral("line %1 is not a journal event: %2")
                                        .arg(k + 1)
                                        .arg(QString::fromUtf8(lines[k].left(80))));
        }
    }
    // The map sorts by address, so this separate list is what keeps the devices in the order the
    // targets gave.
    for (const uint32_t a : order) {
        summary.devices.emplace_back(a, devices[a].State());
    }
    return summary;
}

std::vector<uint32_t> JournalSummary::With(JournalState state) const {
    std::vector<uint32_t> list;
    for (const auto& [address, s] : devices) {
        if (s == state) {
            list.push_back(address);
        }
    }
    return list;
}

std::vector<uint32_t> JournalSummary::Remaining() const {
    std::vector<uint32_t> list;
    for (const auto& [address, s] : devices) {
        // Unknown and Partial devices are included along with Failed and NotStarted ones.
        if (s != JournalState::Done) {
            list.push_back(address);
        }
    }
    return list;
}

}  // namespace tarnel::cli
