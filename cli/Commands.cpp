#include "Commands.h"

#include <set>

#include <QJsonArray>

#include "AddressRange.h"
#include "CommandFrames.h"
#include "Files.h"
#include "Fleet.h"
#include "FrameDescription.h"
#include "Summary.h"

namespace tarnel::cli {

namespace {

constexpr qint64 kMaxAddresses = 65536;  // a /16
constexpr int kMaxJobs = 1024;

struct Targets {
    std::vector<uint32_t> addresses;
    QString error;
};

// Adds every address of one range text; false with error when it is not one.
bool AddRange(const QString& text, const QString& where, Targets* targets,
              std::set<uint32_t>* seen) {
    const ParsedRange parsed = ParseAddressRange(text, kMaxAddresses);
    if (!parsed.ok()) {
        targets->error = where + *parsed.error;
        return false;
    }
    for (uint32_t a : parsed.range.Addresses()) {
        if (seen->insert(a).second) {
            targets->addresses.push_back(a);
        }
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
    if (in.parser.isSet(QStringLiteral("targets"))) {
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

bool ReadJobs(const Invocation& in, int fallback, int* jobs, QString* error) {
    *jobs = fallback;
    if (!in.parser.isSet(QStringLiteral("jobs"))) {
        return true;
    }
    bool ok = false;
    *jobs = in.parser.value(QStringLiteral("jobs")).toInt(&ok);
    if (!ok || *jobs < 1 || *jobs > kMaxJobs) {
        *error = QStringLiteral("-j wants a number from 1 to %1, not \"%2\"")
                     .arg(kMaxJobs)
                     .arg(in.parser.value(QStringLiteral("jobs")));
        return false;
    }
    return true;
}

// The devices of show, apply and confirm and how many at once (-j, default 16).
struct TargetList {
    Targets targets;
    int jobs = 0;
    QString error;
};

TargetList ReadTargetList(const Invocation& in, const QStringList& named) {
    TargetList list{ReadTargets(in, named), 0, {}};
    list.error = list.targets.error;
    if (list.error.isEmpty()) {
        ReadJobs(in, 16, &list.jobs, &list.error);
    }
    return list;
}

void ReportNotes(Console& console, const DeviceResult& r) {
    for (const QString& note : r.notes) {
        console.Err(DottedAddress(r.address) + QStringLiteral(": ") + note);
    }
}

void ReportFailure(Console& console, const DeviceResult& r) {
    console.Err(QStringLiteral("%1: %2: %3").arg(DottedAddress(r.address), r.status, r.error));
}

QStringList CommandLines(const QString& label, const QList<QByteArray>& commands) {
    QStringList lines;
    for (const QByteArray& c : commands) {
        lines.append(QStringLiteral("  %1 %2").arg(label, DescribeCommand(c)));
    }
    return lines;
}

QString ApplyText(const DeviceResult& r) {
    const QString address = DottedAddress(r.address);
    QStringList lines;
    if (r.status == QLatin1String("dry-run")) {
        lines.append(QStringLiteral("%1: dry run, would send %2 frame(s)")
                         .arg(address)
                         .arg(r.wouldSend.size()));
        for (const QByteArray& c : r.wouldSend) {
            lines.append(QStringLiteral("  %1  %2").arg(HexBytes(c), DescribeCommand(c)));
        }
        return lines.join(QLatin1Char('\n'));
    }
    QString head = QStringLiteral("%1: %2").arg(address, r.status);
    if (r.exitCode == kExitOk) {
        head += r.changed() ? QStringLiteral(", %1 change(s) sent").arg(r.sent.size())
                            : QStringLiteral(", no change needed");
        head += r.verified ? QStringLiteral(", verified") : QStringLiteral(", not all verified");
    } else {
        head += QStringLiteral(": ") + r.error;
    }
    if (r.confirmed) {
        head += QStringLiteral(", confirmed");
    }
    lines.append(head);
    lines += CommandLines(QStringLiteral("sent:"), r.sent);
    lines += CommandLines(QStringLiteral("not sent:"), r.notApplied);
    return lines.join(QLatin1Char('\n'));
}

void ReportApply(Console& console, const DeviceResult& r) {
    ReportNotes(console, r);
    if (r.exitCode != kExitOk) {
        ReportFailure(console, r);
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

int ApplyToTargets(const Invocation& in, const ApplyJob& job, const Targets& targets, int jobs) {
    return RunFleet(
        targets.addresses, jobs, [&job](uint32_t a) { return RunApply(a, job); },
        [&in](const DeviceResult& r) { ReportApply(in.console, r); }, in.console);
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
    job.timeoutMs = in.timeoutMs;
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
    const int timeout = in.timeoutMs;
    return RunFleet(
        list.targets.addresses, list.jobs, [timeout](uint32_t a) { return RunRead(a, timeout); },
        [&in](const DeviceResult& r) {
            if (r.exitCode != kExitOk) {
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
        in.console);
}

int ExportCommand(const Invocation& in) {
    uint32_t address = 0;
    if (in.args.size() != 1 || !ParseDottedAddress(in.args.front(), &address)) {
        return InputError(in.console, QStringLiteral("export wants one device address"));
    }
    const QString output = in.parser.value(QStringLiteral("output"));
    DeviceResult result;
    const int timeout = in.timeoutMs;
    const int code = RunFleet(
        {address}, 1, [timeout](uint32_t a) { return RunRead(a, timeout); },
        [&result](const DeviceResult& r) { result = r; }, in.console);
    if (code != kExitOk) {
        ReportFailure(in.console, result);
        return code;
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
    QString error;
    if (!output.isEmpty()) {
        return WriteAtomically(output, WriteConfigDocument(document), &error)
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
    return ApplyToTargets(in, job, list.targets, list.jobs);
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
    const Targets targets{{address}, {}};
    if (!CheckApply(job, targets, &error)) {
        return InputError(in.console, error);
    }
    return ApplyToTargets(in, job, targets, 1);
}

int ConfirmCommand(const Invocation& in) {
    const TargetList list = ReadTargetList(in, in.args);
    if (!list.error.isEmpty()) {
        return InputError(in.console, list.error);
    }
    const int timeout = in.timeoutMs;
    return RunFleet(
        list.targets.addresses, list.jobs, [timeout](uint32_t a) { return RunConfirm(a, timeout); },
        [&in](const DeviceResult& r) { ReportApply(in.console, r); }, in.console);
}

int ScanCommand(const Invocation& in) {
    if (in.args.size() != 1) {
        return InputError(in.console, QStringLiteral("scan wants one address range"));
    }
    const ParsedRange parsed = ParseAddressRange(in.args.front(), kMaxAddresses);
    int jobs = 0;
    QString error;
    if (!parsed.ok()) {
        return InputError(in.console, *parsed.error);
    }
    if (!ReadJobs(in, 256, &jobs, &error)) {
        return InputError(in.console, error);
    }
    int found = 0;
    const int timeout = in.timeoutMs;
    RunFleet(
        parsed.range.Addresses(), jobs, [timeout](uint32_t a) { return RunRead(a, timeout); },
        [&in, &found](const DeviceResult& r) {
            if (r.status != QLatin1String("unreachable")) {  // else nothing listens there
                ++found;
                ReportScanned(in.console, r);
            }
        },
        in.console);
    in.console.Err(QStringLiteral("%1 answering address(es) of %2 scanned")
                       .arg(found)
                       .arg(parsed.range.count()));
    return kExitOk;
}

}  // namespace tarnel::cli
