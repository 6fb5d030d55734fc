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
    return !UnitAddressRefusal(address).isEmpty();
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

// A host name resolved once, to its first IPv4 address; false with the reason when it has none.
bool AddHostName(const QString& name, const QString& where, Targets* targets,
                 std::set<uint32_t>* seen) {
    const QHostInfo info = QHostInfo::fromName(name);
    for (const QHostAddress& address : info.addresses()) {
        bool v4 = false;
        const uint32_t a = address.toIPv4Address(&v4);
        if (!v4) {
            continue;
        }
        if (IsReservedTarget(a)) {
            targets->error = where + QStringLiteral("%1 is %2, a broadcast or reserved address")
                                         .arg(name, DottedAddress(a));
            return false;
        }
        targets->names[a] = name;
        if (seen->insert(a).second) {
            targets->addresses.push_back(a);
        }
        return true;
    }
    targets->error = where + QStringLiteral("%1: %2; nothing was sent")
                                 .arg(name, info.error() == QHostInfo::NoError
                                                ? QStringLiteral("has no IPv4 address")
                                                : info.errorString());
    return false;
}

// Adds every address of one range text; false with error when it is not one. A reserved
// address named alone is an error; inside a range it is skipped with one note.
bool AddRange(const QString& text, const QString& where, Targets* targets,
              std::set<uint32_t>* seen) {
    if (LooksLikeHostName(text.trimmed())) {
        return AddHostName(text.trimmed(), where, targets, seen);
    }
    const ParsedRange parsed = ParseAddressRange(text, kMaxAddresses);
    if (!parsed.ok()) {
        targets->error = where + *parsed.error;
        return false;
    }
    if (parsed.range.count() == 1 && IsReservedTarget(parsed.range.first)) {
        targets->error = where + QStringLiteral(
                                     "%1 is a broadcast or reserved address, not a "
                                     "device's")
                                     .arg(DottedAddress(parsed.range.first));
        return false;
    }
    if (parsed.range.count() > kLargeRange) {
        targets->notes.append(
            where +
            QStringLiteral("%1: %2 addresses").arg(text.trimmed()).arg(parsed.range.count()));
    }
    int skipped = 0;
    for (uint32_t a : parsed.range.Addresses()) {
        if (IsReservedTarget(a)) {
            ++skipped;
        } else if (seen->insert(a).second) {
            targets->addresses.push_back(a);
        }
    }
    if (skipped > 0) {
        targets->notes.append(where + QStringLiteral("%1: %2 broadcast or reserved address(es) "
                                                     "skipped")
                                          .arg(text.trimmed())
                                          .arg(skipped));
    }
    if (qint64(targets->addresses.size()) > kMaxAddresses) {
        targets->error = QStringLiteral("more than %1 addresses").arg(kMaxAddresses);
        return false;
    }
    return true;
}

}  // namespace

// The addresses named on the line and in --targets LIST (one address or range a line, '#'
// starts a comment), each once, in the order given.
Targets ReadTargets(const Invocation& in, const QStringList& named) {
    Targets targets;
    std::set<uint32_t> seen;
    for (const QString& text : named) {
        if (!AddRange(text, QString(), &targets, &seen)) {
            return targets;
        }
    }
    if (in.given("targets")) {
        const QString path = in.parser.value(QStringLiteral("targets"));
        const Expected<QByteArray> bytes = ReadSmallFile(path);
        if (!bytes) {
            targets.error = Text(bytes.error());
            return targets;
        }
        const QStringList lines = QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
        for (qsizetype k = 0; k < lines.size(); ++k) {
            const QString line = lines[k].section(QLatin1Char('#'), 0, 0).trimmed();
            const QString where = QStringLiteral("%1:%2: ").arg(path).arg(k + 1);
            if (!line.isEmpty() && !AddRange(line, where, &targets, &seen)) {
                return targets;
            }
        }
    }
    if (targets.addresses.empty() && targets.error.isEmpty()) {
        targets.error = QStringLiteral("no device address given");
    }
    return targets;
}

// A whole number option from minimum to maximum, or fallback when not given.
bool ReadCount(const Invocation& in, const char* name, const char* spelled, int fallback,
               int maximum, int* value, QString* error) {
    *value = fallback;
    const QString key = QLatin1String(name);
    if (!in.given(name)) {
        return true;
    }
    bool ok = false;
    *value = in.parser.value(key).toInt(&ok);
    if (!ok || *value < 1 || *value > maximum) {
        *error = QStringLiteral("%1 wants a number from 1 to %2, not \"%3\"")
                     .arg(QLatin1String(spelled))
                     .arg(maximum)
                     .arg(in.parser.value(key));
        return false;
    }
    return true;
}

TargetList ReadTargetList(const Invocation& in, const QStringList& named, int jobs,
                          bool needTargets) {
    TargetList list{ReadTargets(in, named), {}, nullptr, {}, named};
    if (!needTargets && list.targets.addresses.empty()) {
        list.targets.error.clear();
    }
    list.error = list.targets.error;
    list.fleet.timeoutMs = in.timeoutMs;
    if (list.error.isEmpty()) {
        ReadCount(in, "jobs", "-j", jobs, kMaxJobs, &list.fleet.jobs, &list.error);
    }
    if (list.error.isEmpty()) {
        ReadCount(in, "window", "--window", 1, kMaxWindow, &list.fleet.window, &list.error);
    }
    if (list.error.isEmpty() && in.given("journal")) {
        Expected<std::unique_ptr<Journal>> opened =
            Journal::Open(in.parser.value(QStringLiteral("journal")));
        if (opened) {
            list.journal = *std::move(opened);
        } else {
            list.error = Text(opened.error());
        }
        list.fleet.observer = list.journal.get();
    }
    for (const QString& note : list.targets.notes) {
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
    if (!list.journal->Targets(command, list.targets.addresses, RerunArguments(in, list.named))) {
        InputError(in.console, list.journal->failure() + QStringLiteral("; nothing was sent"));
        return false;
    }
    return true;
}

}  // namespace tarnel::cli
