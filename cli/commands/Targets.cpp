#include "commands/Targets.h"

#include <algorithm>
#include <set>

#include <QHostInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include "config/AddressRange.h"
#include "io/Files.h"

namespace tarnel::cli {

namespace {

constexpr qint64 kMaxAddresses = 65536;  // a /16
constexpr qint64 kLargeRange = 4096;     // more is said before the run: a prefix mistyped?
constexpr int kMaxJobs = 4096;
constexpr int kMaxWindow = 64;

// Not a device's address: 0.0.0.0/8, multicast 224.0.0.0/4 and the reserved 240.0.0.0/4 with
// the broadcast 255.255.255.255. A subnet's own broadcast address cannot be told from here.
bool IsReservedTarget(uint32_t address) {
    return !CheckUnitAddress(address);
}

// A DNS name rather than an address or a range: letters, digits, '-' and '.', with a letter in
// its last label (no top-level domain is all digits) and not a spelling of numbers that the
// resolver would read as an address (0x7f.0.0.1, 0x7f000001): only a.b.c.d in decimal is one,
// and any other such spelling is refused with what it would be read as, never resolved.
bool LooksLikeHostName(const QString& text) {
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,62})(?:\\.[A-Za-z0-9-]{1,63})*\\.?$"));
    static const QRegularExpression numbers(
        QStringLiteral("^(?:0[xX][0-9A-Fa-f]*|[0-9]+)(?:[.-](?:0[xX][0-9A-Fa-f]*|[0-9]+))*$"));
    const QString last =
        (text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text).section(QLatin1Char('.'), -1);
    const bool lettered =
        std::any_of(last.begin(), last.end(), [](QChar c) { return c.isLetter(); });
    return text.size() <= 253 && lettered && name.match(text).hasMatch() &&
           !numbers.match(text).hasMatch();
}

// Where targets were named: the command line (no file), or a line of the --targets list.
struct Place {
    QString file;
    int line = 0;

    // "LIST:4: " before a note of a list's line.
    QString prefix() const {
        return file.isEmpty() ? QString() : QStringLiteral("%1:%2: ").arg(file).arg(line);
    }
    Failure Fault(const QString& why) const {
        Failure fault = Invalid(QString(), why);
        fault.path = file;
        fault.line = line;
        return fault;
    }
};

// What the names read so far come to, each address once.
struct Reading {
    Targets targets;
    std::set<uint32_t> seen;
    QStringList* notes;
};

// A host name resolved once, to its first IPv4 address, or why it has none.
Expected<void> AddHostName(const QString& name, const Place& place, Reading* reading) {
    const QHostInfo info = QHostInfo::fromName(name);
    for (const QHostAddress& address : info.addresses()) {
        bool v4 = false;
        const uint32_t a = address.toIPv4Address(&v4);
        if (!v4) {
            continue;
        }
        if (IsReservedTarget(a)) {
            return place.Fault(QStringLiteral("%1 is %2, a broadcast or reserved address")
                                   .arg(name, DottedAddress(a)));
        }
        reading->targets.names[a] = name;
        if (reading->seen.insert(a).second) {
            reading->targets.addresses.push_back(a);
        }
        return {};
    }
    return place.Fault(QStringLiteral("%1: %2; nothing was sent")
                           .arg(name, info.error() == QHostInfo::NoError
                                          ? QStringLiteral("has no IPv4 address")
                                          : info.errorString()));
}

// Adds every address of one range text, or says why it is not one. A reserved address named
// alone is a fault; inside a range it is skipped with one note.
Expected<void> AddRange(const QString& text, const Place& place, Reading* reading) {
    if (LooksLikeHostName(text.trimmed())) {
        return AddHostName(text.trimmed(), place, reading);
    }
    const Expected<AddressRange> parsed = ParseAddressRange(text, kMaxAddresses);
    if (!parsed) {
        return place.Fault(Reason(parsed.error()));
    }
    if (parsed->count() == 1 && IsReservedTarget(parsed->first)) {
        return place.Fault(QStringLiteral("%1 is a broadcast or reserved address, not a device's")
                               .arg(DottedAddress(parsed->first)));
    }
    if (parsed->count() > kLargeRange) {
        reading->notes->append(
            place.prefix() +
            QStringLiteral("%1: %2 addresses").arg(text.trimmed()).arg(parsed->count()));
    }
    int skipped = 0;
    std::vector<uint32_t>& addresses = reading->targets.addresses;
    for (uint32_t a : parsed->Addresses()) {
        if (IsReservedTarget(a)) {
            ++skipped;
        } else if (reading->seen.insert(a).second) {
            addresses.push_back(a);
        }
    }
    if (skipped > 0) {
        reading->notes->append(place.prefix() +
                               QStringLiteral("%1: %2 broadcast or reserved address(es) skipped")
                                   .arg(text.trimmed())
                                   .arg(skipped));
    }
    if (qint64(addresses.size()) > kMaxAddresses) {
        return Invalid(QString(), QStringLiteral("more than %1 addresses").arg(kMaxAddresses));
    }
    return {};
}

// Every line of the --targets list.
Expected<void> AddListed(const QString& path, Reading* reading) {
    const Expected<QByteArray> bytes = ReadSmallFile(path);
    if (!bytes) {
        return bytes.error();
    }
    const QStringList lines = QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QString line = lines[k].section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (const Expected<void> added = AddRange(line, Place{path, int(k + 1)}, reading); !added) {
            return added;
        }
    }
    return {};
}

// The fleet options and the journal with the targets read.
Expected<TargetList> ReadFleet(const Invocation& in, Targets targets, const QStringList& named,
                               int jobs) {
    TargetList list{std::move(targets), {}, nullptr, named};
    list.fleet.timeoutMs = in.timeoutMs;
    const Expected<int> jobsGiven = ReadCount(in, "jobs", "-j", jobs, kMaxJobs);
    if (!jobsGiven) {
        return jobsGiven.error();
    }
    list.fleet.jobs = *jobsGiven;
    const Expected<int> window = ReadCount(in, "window", "--window", 1, kMaxWindow);
    if (!window) {
        return window.error();
    }
    list.fleet.window = *window;
    if (in.given("journal")) {
        Expected<std::unique_ptr<Journal>> opened =
            Journal::Open(in.parser.value(QStringLiteral("journal")));
        if (!opened) {
            return opened.error();
        }
        list.journal = *std::move(opened);
        list.fleet.observer = list.journal.get();
    }
    return list;
}

}  // namespace

Expected<Targets> ReadTargets(const Invocation& in, const QStringList& named, bool needTargets,
                              QStringList* notes) {
    Reading reading{{}, {}, notes};
    for (const QString& text : named) {
        if (const Expected<void> added = AddRange(text, Place{}, &reading); !added) {
            return added.error();
        }
    }
    if (in.given("targets")) {
        if (const Expected<void> added =
                AddListed(in.parser.value(QStringLiteral("targets")), &reading);
            !added) {
            return added.error();
        }
    }
    if (reading.targets.addresses.empty() && needTargets) {
        return Invalid(QString(), QStringLiteral("no device address given"));
    }
    return std::move(reading.targets);
}

Expected<int> ReadCount(const Invocation& in, const char* name, const char* spelled, int fallback,
                        int maximum) {
    const QString key = QLatin1String(name);
    if (!in.given(name)) {
        return fallback;
    }
    bool ok = false;
    const int value = in.parser.value(key).toInt(&ok);
    if (!ok || value < 1 || value > maximum) {
        return Invalid(QString(), QStringLiteral("%1 wants a number from 1 to %2, not \"%3\"")
                                      .arg(QLatin1String(spelled))
                                      .arg(maximum)
                                      .arg(in.parser.value(key)));
    }
    return value;
}

Expected<TargetList> ReadTargetList(const Invocation& in, const QStringList& named, int jobs,
                                    bool needTargets) {
    QStringList notes;
    Expected<Targets> targets = ReadTargets(in, named, needTargets, &notes);
    Expected<TargetList> list =
        targets ? ReadFleet(in, *std::move(targets), named, jobs) : targets.error();
    for (const QString& note : notes) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + note);
    }
    return list;
}

namespace {

// The command line that re-runs the command on one of its targets: the targets named on the
// line and --targets LIST give way to "{}" where the first of them stood.
QStringList RerunArguments(const Invocation& in, const QStringList& named) {
    QStringList rerun;
    QStringList left = named;
    bool placed = false;
    for (qsizetype k = 0; k < in.arguments.size(); ++k) {
        const QString& a = in.arguments[k];
        if (a == QLatin1String("--targets")) {
            ++k;
            continue;
        }
        if (a.startsWith(QLatin1String("--targets="))) {
            continue;
        }
        if (left.removeOne(a)) {
            if (!placed) {
                rerun.append(QStringLiteral("{}"));
                placed = true;
            }
            continue;
        }
        rerun.append(a);
    }
    if (!placed) {
        rerun.append(QStringLiteral("{}"));
    }
    return rerun;
}

}  // namespace

bool StartJournal(const Invocation& in, const TargetList& list, const QString& command) {
    if (!list.journal || list.journal->targetsWritten()) {
        return true;
    }
    if (const Expected<void> written =
            list.journal->Targets(command, list.targets.addresses, RerunArguments(in, list.named));
        !written) {
        InputError(in.console, Text(written.error()) + QStringLiteral("; nothing was sent"));
        return false;
    }
    return true;
}

}  // namespace tarnel::cli
