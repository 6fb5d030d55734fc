#include "Commands.h"

#include <set>

#include <QJsonArray>

#include "AddressRange.h"
#include "CommandFrames.h"
#include "DeviceRun.h"
#include "Engine.h"
#include "Files.h"
#include "FrameDescription.h"
#include "Journal.h"
#include "Summary.h"

namespace tarnel::cli {

namespace {

constexpr qint64 kMaxAddresses = 65536;  // a /16
constexpr int kMaxJobs = 4096;
constexpr int kMaxWindow = 64;

struct Targets {
    std::vector<uint32_t> addresses;
    QStringList notes;  // reserved addresses skipped inside ranges
    QString error;
};

// Not a device's address: 0.0.0.0, multicast 224.0.0.0/4 and the reserved 240.0.0.0/4 with
// the broadcast 255.255.255.255. A subnet's own broadcast address cannot be told from here.
bool IsReservedTarget(uint32_t address) {
    return address == 0 || (address >> 28) == 0xE || (address >> 28) == 0xF;
}

// Adds every address of one range text; false with error when it is not one. A reserved
// address named alone is an error; inside a range it is skipped with one note.
bool AddRange(const QString& text, const QString& where, Targets* targets,
              std::set<uint32_t>* seen) {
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
    if (in.Given("targets")) {
        const QString path = in.parser.value(QStringLiteral("targets"));
        QByteArray bytes;
        if (!ReadSmallFile(path, &bytes, &targets.error)) {
            return targets;
        }
        const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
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
    if (!in.Given(name)) {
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

// The devices of a fleet command and how they are worked on (-j, --window, --journal).
struct TargetList {
    Targets targets;
    FleetOptions fleet;
    std::unique_ptr<Journal> journal;
    QString error;
};

TargetList ReadTargetList(const Invocation& in, const QStringList& named, int jobs = 16) {
    TargetList list{ReadTargets(in, named), {}, nullptr, {}};
    list.error = list.targets.error;
    list.fleet.timeoutMs = in.timeoutMs;
    if (list.error.isEmpty()) {
        ReadCount(in, "jobs", "-j", jobs, kMaxJobs, &list.fleet.jobs, &list.error);
    }
    if (list.error.isEmpty()) {
        ReadCount(in, "window", "--window", 1, kMaxWindow, &list.fleet.window, &list.error);
    }
    if (list.error.isEmpty() && in.Given("journal")) {
        list.journal = Journal::Open(in.parser.value(QStringLiteral("journal")), &list.error);
        list.fleet.journal = list.journal.get();
    }
    for (const QString& note : list.targets.notes) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + note);
    }
    return list;
}

void ReportNotes(Console& console, const DeviceResult& r) {
    for (const QString& note : r.notes) {
        console.Err(DottedAddress(r.address) + QStringLiteral(": ") + note);
    }
}

// On standard error, unless the readable result on a terminal says it already.
void ReportFailure(Console& console, const DeviceResult& r, bool saidOnOut = false) {
    if (!(saidOnOut && console.outIsTerminal())) {
        console.Err(QStringLiteral("%1: %2: %3").arg(DottedAddress(r.address), r.status, r.error));
    }
}

QString ConfirmText(Tri confirmed) {
    switch (confirmed) {
        case Tri::True:
            return QStringLiteral(", confirmed");
        case Tri::Unknown:
            return QStringLiteral(", confirm sent, no answer: may have been kept");
        case Tri::False:
            break;
    }
    return {};
}

QString DryRunText(const DeviceResult& r) {
    QStringList lines{QStringLiteral("%1: dry run, would send %2 frame(s)")
                          .arg(DottedAddress(r.address))
                          .arg(r.wouldSend.size())};
    for (const QByteArray& c : r.wouldSend) {
        lines.append(QStringLiteral("  %1  %2").arg(HexBytes(c), DescribeCommand(c)));
    }
    return lines.join(QLatin1Char('\n'));
}

QString ApplyText(const DeviceResult& r) {
    if (r.status == QLatin1String("dry-run")) {
        return DryRunText(r);
    }
    QString head = QStringLiteral("%1: %2").arg(DottedAddress(r.address), r.status);
    const qsizetype applied =
        r.FramesWith({CommandOutcome::Applied}).size() - (r.confirmed() == Tri::True ? 1 : 0);
    if (r.ok()) {
        head += applied > 0 ? QStringLiteral(", %1 change(s) applied").arg(applied)
                            : QStringLiteral(", no change needed");
        head += r.verified ? QStringLiteral(", verified") : QStringLiteral(", not all verified");
    } else {
        head += QStringLiteral(": ") + r.error;
    }
    QStringList lines{head + ConfirmText(r.confirmed())};
    for (const CommandRecord& c : r.commands) {
        lines.append(
            QStringLiteral("  %1: %2").arg(OutcomeLabel(c.outcome), DescribeCommand(c.frame)));
    }
    return lines.join(QLatin1Char('\n'));
}

void ReportApply(Console& console, const DeviceResult& r) {
    ReportNotes(console, r);
    if (!r.ok()) {
        ReportFailure(console, r, !console.json());
    }
    if (console.json()) {
        console.OutJson(ResultToJson(r));
    } else {
        console.Out(ApplyText(r));
    }
}

QJsonObject ReadingJson(const DeviceResult& r) {
    QJsonObject o{
        {QStringLiteral("address"), DottedAddress(r.address)},
        {QStringLiteral("status"), r.status},
        {QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error)}};
    if (r.reading) {
        o.insert(QStringLiteral("document"),
                 ConfigDocumentToJson(DocumentFromConfig(r.reading->config, r.reading->channels,
                                                         r.reading->serial, nullptr)));
    }
    return o;
}

// One line per address that accepted: the device's summary, or why it is not one.
void ReportScanned(Console& console, const DeviceResult& r) {
    if (console.json()) {
        QJsonObject o = ReadingJson(r);
        if (r.reading) {
            o.insert(QStringLiteral("summary"), ChannelSummaryLine(*r.reading));
        }
        console.OutJson(o);
    } else if (r.reading) {
        const DeviceConfig& c = r.reading->config;
        console.Out(QStringLiteral("%1  %2  %3  %4")
                        .arg(DottedAddress(r.address), FormatMac(c.mac.data()), DottedAddress(c.ip),
                             ChannelSummaryLine(*r.reading)));
    } else {
        console.Out(QStringLiteral("%1  accepts connections but is not a device that answers: %2")
                        .arg(DottedAddress(r.address), r.error));
    }
}

// Counts of a run's results for the closing summary.
struct Tally {
    int total = 0, ok = 0, changed = 0, confirmed = 0, unknown = 0, failed = 0, unreachable = 0,
        interrupted = 0, notStarted = 0;

    void Add(const DeviceResult& r) {
        ++total;
        changed += r.changed() == Tri::True;
        confirmed += r.confirmed() == Tri::True;
        unknown += r.changed() == Tri::Unknown || r.confirmed() == Tri::Unknown;
        if (r.ok()) {
            ++ok;
        } else if (r.status == QLatin1String("unreachable")) {
            ++unreachable;
        } else if (r.status == QLatin1String("interrupted")) {
            ++interrupted;
        } else if (r.status == QLatin1String("notStarted")) {
            ++notStarted;
        } else {
            ++failed;
        }
    }

    // "30 devices: 27 ok (25 changed, 27 confirmed), 2 failed, 1 unreachable"
    QString Text(bool changes) const {
        QString text = QStringLiteral("%1 devices: %2 ok").arg(total).arg(ok);
        if (changes) {
            text += QStringLiteral(" (%1 changed, %2 confirmed)").arg(changed).arg(confirmed);
        }
        text += QStringLiteral(", %1 failed, %2 unreachable").arg(failed).arg(unreachable);
        const std::pair<int, const char*> more[] = {{unknown, "with an outcome not known"},
                                                    {interrupted, "interrupted"},
                                                    {notStarted, "not started"}};
        for (const auto& [count, what] : more) {
            if (count > 0) {
                text += QStringLiteral(", %1 %2").arg(count).arg(QLatin1String(what));
            }
        }
        return text;
    }
};

// Runs the fleet, reports each result, and closes a run of several devices (or an
// interrupted one) with its summary on standard error.
int RunAndSummarise(const Invocation& in, const TargetList& list, const QString& command,
                    const DeviceWork& work, const std::function<void(const DeviceResult&)>& report,
                    bool changes) {
    if (list.journal) {
        list.journal->Targets(command, list.targets.addresses);
    }
    Tally tally;
    const int code = RunFleet(
        list.targets.addresses, list.fleet, work,
        [&](const DeviceResult& r) {
            tally.Add(r);
            report(r);
        },
        in.console);
    if (list.journal && !list.journal->failure().isEmpty()) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + list.journal->failure());
    }
    const bool interrupted = code == kExitSigint || code == kExitSigterm;
    if ((tally.total > 1 && !in.console.json()) || interrupted) {
        in.console.Err(tally.Text(changes) +
                       (interrupted ? QStringLiteral(" (stopped by SIG%1)")
                                          .arg(code == kExitSigint ? QStringLiteral("INT")
                                                                   : QStringLiteral("TERM"))
                                    : QString()));
    }
    return code;
}

int ApplyToTargets(const Invocation& in, const ApplyJob& job, const TargetList& list) {
    return RunAndSummarise(
        in, list, QStringLiteral("apply"), [&job](Conversation& c) { return ApplyTask(c, job); },
        [&in](const DeviceResult& r) { ReportApply(in.console, r); }, true);
}

// The safety rules that hold for a document before anything is sent.
bool CheckApply(const ApplyJob& job, const Targets& targets, QString* error) {
    const ConfigDocument& d = job.document;
    const bool many = targets.addresses.size() > 1;
    if (job.options.withNetwork && many) {
        *error = QStringLiteral(
                     "--with-network applies to a single device only (%1 given): "
                     "one address on many devices is an outage")
                     .arg(targets.addresses.size());
        return false;
    }
    if (job.options.withMac && many) {
        *error = QStringLiteral("--with-mac applies to a single device only (%1 given)")
                     .arg(targets.addresses.size());
        return false;
    }
    if (job.options.withMac && d.mac && !MacRefusal(*d.mac).isEmpty()) {
        *error = QStringLiteral("mac ") + MacRefusal(*d.mac);
        return false;
    }
    return true;
}

ApplyJob JobOf(const Invocation& in) {
    ApplyJob job;
    job.dryRun = in.parser.isSet(QStringLiteral("dry-run"));
    job.confirm = in.parser.isSet(QStringLiteral("confirm"));
    return job;
}

}  // namespace

int InputError(Console& console, const QString& message) {
    console.Err(QStringLiteral("tarnel-cli: ") + message);
    return kExitInput;
}

int ShowCommand(const Invocation& in) {
    const TargetList list = ReadTargetList(in, in.args);
    if (!list.error.isEmpty()) {
        return InputError(in.console, list.error);
    }
    return RunAndSummarise(
        in, list, QStringLiteral("show"), ReadTask,
        [&in](const DeviceResult& r) {
            if (!r.ok() || !r.reading) {
                ReportFailure(in.console, r);
            } else if (!MissingText(*r.reading).isEmpty()) {
                in.console.Err(DottedAddress(r.address) + QStringLiteral(": ") +
                               MissingText(*r.reading));
            }
            if (in.console.json()) {
                in.console.OutJson(ReadingJson(r));
            } else if (r.reading) {
                in.console.Out(DeviceSummary(DottedAddress(r.address), *r.reading));
            }
        },
        false);
}

int ExportCommand(const Invocation& in) {
    uint32_t address = 0;
    if (in.args.size() != 1 || !ParseDottedAddress(in.args.front(), &address)) {
        return InputError(in.console, QStringLiteral("export wants one device address"));
    }
    const QString output = in.parser.value(QStringLiteral("output"));
    QString error;
    if (in.parser.isSet(QStringLiteral("output")) && !CheckOutputPath(output, &error)) {
        return InputError(in.console, error);
    }
    TargetList list = ReadTargetList(in, in.args);
    if (!list.error.isEmpty()) {
        return InputError(in.console, list.error);
    }
    DeviceResult result;
    const int code = RunFleet(
        list.targets.addresses, list.fleet, ReadTask,
        [&result](const DeviceResult& r) { result = r; }, in.console);
    if (code != kExitOk || !result.reading) {
        ReportFailure(in.console, result);
        return std::max(code, int(kExitUnreachable));
    }
    QStringList notes;
    const DeviceReading& d = *result.reading;
    const ConfigDocument document = DocumentFromConfig(d.config, d.channels, d.serial, &notes);
    if (!MissingText(d).isEmpty()) {
        notes.prepend(MissingText(d) + QStringLiteral("; the document leaves them out"));
    }
    for (const QString& note : notes) {
        in.console.Err(in.args.front() + QStringLiteral(": ") + note);
    }
    if (in.parser.isSet(QStringLiteral("output"))) {
        return WriteOutput(output, WriteConfigDocument(document), &error)
                   ? kExitOk
                   : InputError(in.console, error);
    }
    if (in.console.json()) {
        in.console.OutJson(ConfigDocumentToJson(document));
    } else {
        in.console.OutBytes(WriteConfigDocument(document));
    }
    return kExitOk;
}

int ApplyCommand(const Invocation& in) {
    if (in.args.isEmpty()) {
        return InputError(in.console, QStringLiteral("apply wants a document file"));
    }
    ApplyJob job = JobOf(in);
    job.options.withNetwork = in.parser.isSet(QStringLiteral("with-network"));
    job.options.withMac = in.parser.isSet(QStringLiteral("with-mac"));
    QString error;
    if (!ReadDocumentFile(in.args.front(), ParseConfigDocument, &job.document, &error)) {
        return InputError(in.console, error);
    }
    const TargetList list = ReadTargetList(in, in.args.mid(1));
    if (!list.error.isEmpty() || !CheckApply(job, list.targets, &error)) {
        return InputError(in.console, list.error.isEmpty() ? error : list.error);
    }
    return ApplyToTargets(in, job, list);
}

namespace {

// One KEY=VALUE of set as the document's JSON: {"ip": "..."} or a channel's keys.
struct SetPair {
    QString key;       // document key
    int channel = 0;   // 0: a device-wide key
    QJsonObject keys;  // the document keys this pair gives
    QString error;
};

QJsonValue NumberOrText(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? QJsonValue(value) : QJsonValue(text);
}

SetPair ReadChannelPair(int channel, const QString& name, const QString& value) {
    SetPair p{name, channel, {}, {}};
    if (name == QLatin1String("localPort") || name == QLatin1String("remotePort")) {
        p.keys.insert(name, NumberOrText(value));
    } else if (name == QLatin1String("remoteIp")) {
        p.keys.insert(name, value);
    } else if (name == QLatin1String("serial")) {
        const QStringList parts = value.split(QLatin1Char('/'));
        if (parts.size() != 4) {
            p.error = QStringLiteral(
                "serial wants BAUD/DATABITS/PARITY/STOPBITS, e.g. "
                "115200/8/even/2");
            return p;
        }
        p.keys = {{QStringLiteral("baud"), NumberOrText(parts[0])},
                  {QStringLiteral("dataBits"), NumberOrText(parts[1])},
                  {QStringLiteral("parity"), parts[2]},
                  {QStringLiteral("stopBits"), NumberOrText(parts[3])}};
    } else {
        p.error = QStringLiteral(
            "unknown key (chN.localPort, chN.remotePort, chN.remoteIp, "
            "chN.serial)");
    }
    return p;
}

SetPair ReadSetPair(const QString& argument) {
    const qsizetype eq = argument.indexOf(QLatin1Char('='));
    if (eq <= 0) {
        return SetPair{argument, 0, {}, QStringLiteral("wants KEY=VALUE")};
    }
    const QString key = argument.left(eq);
    const QString value = argument.mid(eq + 1);
    static const QStringList kDeviceKeys = {QStringLiteral("ip"), QStringLiteral("mask"),
                                            QStringLiteral("gateway"), QStringLiteral("mac")};
    if (kDeviceKeys.contains(key)) {
        return SetPair{key, 0, {{key, value}}, {}};
    }
    const QStringList parts = key.split(QLatin1Char('.'));
    bool ok = false;
    const int channel = parts.size() == 2 && parts[0].startsWith(QLatin1String("ch"))
                            ? parts[0].mid(2).toInt(&ok)
                            : 0;
    if (!ok || channel < 1 || channel > kChannelCount) {
        return SetPair{
            key, 0, {}, QStringLiteral("unknown key (ip, mask, gateway, mac, chN.… with N 1..8)")};
    }
    return ReadChannelPair(channel, parts[1], value);
}

QJsonObject DocumentHeader() {
    return {{QStringLiteral("format"), QLatin1String(kConfigDocumentFormat)},
            {QStringLiteral("version"), kConfigDocumentVersion}};
}

// The pair alone as a document, so that its fault is named in the pair's own terms.
QString PairFault(const SetPair& p) {
    QJsonObject json = DocumentHeader();
    if (p.channel == 0) {
        json.insert(p.keys.begin().key(), p.keys.begin().value());
    } else {
        QJsonObject channel = p.keys;
        channel.insert(QStringLiteral("channel"), p.channel);
        json.insert(QStringLiteral("channels"), QJsonArray{channel});
    }
    const ParsedDocument parsed = ConfigDocumentFromJson(json);
    return parsed.ok() ? QString() : parsed.error->reason;
}

bool DocumentOfPairs(const QStringList& arguments, ConfigDocument* document, QString* error) {
    QJsonObject json = DocumentHeader();
    std::map<int, QJsonObject> channels;
    for (const QString& argument : arguments) {
        const SetPair p = ReadSetPair(argument);
        const QString fault = p.error.isEmpty() ? PairFault(p) : p.error;
        QJsonObject& target = p.channel == 0 ? json : channels[p.channel];
        const bool twice = !p.keys.isEmpty() && target.contains(p.keys.begin().key());
        if (!fault.isEmpty() || twice) {
            *error =
                argument + QStringLiteral(": ") + (twice ? QStringLiteral("named twice") : fault);
            return false;
        }
        for (auto it = p.keys.begin(); it != p.keys.end(); ++it) {
            target.insert(it.key(), it.value());
        }
    }
    QJsonArray list;
    for (auto& [number, keys] : channels) {
        keys.insert(QStringLiteral("channel"), number);
        list.append(keys);
    }
    json.insert(QStringLiteral("channels"), list);
    const ParsedDocument parsed = ConfigDocumentFromJson(json);
    *document = parsed.document;
    return true;
}

}  // namespace

int SetCommand(const Invocation& in) {
    uint32_t address = 0;
    if (in.args.size() < 2 || !ParseDottedAddress(in.args.front(), &address)) {
        return InputError(in.console,
                          QStringLiteral("set wants one device address and KEY=VALUE…"));
    }
    ApplyJob job = JobOf(in);
    QString error;
    if (!DocumentOfPairs(in.args.mid(1), &job.document, &error)) {
        return InputError(in.console, error);
    }
    const ConfigDocument& d = job.document;
    job.options.withNetwork = d.ip || d.mask || d.gateway;  // naming them is the choice
    job.options.withMac = d.mac.has_value();
    const TargetList list = ReadTargetList(in, in.args.mid(0, 1));
    if (!list.error.isEmpty() || !CheckApply(job, list.targets, &error)) {
        return InputError(in.console, list.error.isEmpty() ? error : list.error);
    }
    return ApplyToTargets(in, job, list);
}

int ConfirmCommand(const Invocation& in) {
    const TargetList list = ReadTargetList(in, in.args);
    if (!list.error.isEmpty()) {
        return InputError(in.console, list.error);
    }
    return RunAndSummarise(
        in, list, QStringLiteral("confirm"), ConfirmTask,
        [&in](const DeviceResult& r) { ReportApply(in.console, r); }, true);
}

int ScanCommand(const Invocation& in) {
    if (in.args.size() != 1) {
        return InputError(in.console, QStringLiteral("scan wants one address range"));
    }
    const TargetList list = ReadTargetList(in, in.args, 256);
    if (!list.error.isEmpty()) {
        return InputError(in.console, list.error);
    }
    int found = 0;
    const int code = RunFleet(
        list.targets.addresses, list.fleet, ReadTask,
        [&in, &found](const DeviceResult& r) {
            if (r.status != QLatin1String("unreachable") &&
                r.status != QLatin1String("notStarted")) {
                ++found;  // else nothing listens there
                ReportScanned(in.console, r);
            }
        },
        in.console);
    in.console.Err(QStringLiteral("%1 answering address(es) of %2 scanned")
                       .arg(found)
                       .arg(list.targets.addresses.size()));
    return code >= kExitSigint ? code : kExitOk;
}

int JournalCommand(const Invocation& in) {
    if (in.args.size() != 1) {
        return InputError(in.console, QStringLiteral("journal wants one journal file"));
    }
    QByteArray bytes;
    QString error;
    if (!ReadJournalFile(in.args.front(), &bytes, &error)) {
        return InputError(in.console, error);
    }
    const JournalSummary summary = SummariseJournal(bytes);
    for (const QString& warning : summary.warnings) {
        in.console.Err(in.args.front() + QStringLiteral(": ") + warning);
    }
    if (in.parser.isSet(QStringLiteral("remaining"))) {
        QString text = QStringLiteral("# still to do, from %1\n").arg(in.args.front());
        for (const uint32_t a : summary.Remaining()) {
            text += DottedAddress(a) + QLatin1Char('\n');
        }
        in.console.OutBytes(text.toUtf8());
        return kExitOk;
    }
    const JournalState states[] = {JournalState::Done, JournalState::Partial, JournalState::Unknown,
                                   JournalState::Failed, JournalState::NotStarted};
    QJsonObject json;
    QStringList lines;
    for (const JournalState state : states) {
        QJsonArray list;
        QStringList addresses;
        for (const uint32_t a : summary.With(state)) {
            list.append(DottedAddress(a));
            addresses.append(DottedAddress(a));
        }
        json.insert(JournalStateName(state), list);
        lines.append(QStringLiteral("%1 %2  %3")
                         .arg(JournalStateName(state), -11)
                         .arg(addresses.size(), 5)
                         .arg(addresses.join(QLatin1Char(' ')))
                         .trimmed());
    }
    if (in.console.json()) {
        in.console.OutJson(json);
    } else {
        in.console.Out(lines.join(QLatin1Char('\n')));
    }
    return kExitOk;
}

}  // namespace tarnel::cli
