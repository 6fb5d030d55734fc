/*
 * Turns one parsed command line into a run over devices and returns the process exit code. Faults
 * in the arguments, the target list or the document end a command through InputError before it
 * contacts a device. show and confirm then hand a ready-made task to RunAndSummarise, while apply
 * and set fill an ApplyJob, pass it through CheckApply and give it to ApplyToTargets. export and
 * scan call RunFleet directly, because they report in their own way and decide their own exit
 * code. journal only reads a file. Results go to standard output and notes to standard error, so
 * output can be piped.
 */
#include "Commands.h"

#include "CommandSupport.h"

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

// Returns the exit code as well as printing, so a command can say the fault and stop in one return
// statement.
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
            // A failed result with a partial reading passes through here and is still printed
            // below; a good but incomplete one gets a note of what is missing instead.
            if (!r.ok() || !r.reading) {
                ReportFailure(in.console, r);
            } else if (!MissingText(*r.reading).isEmpty()) {
                in.console.Err(DottedAddress(r.address) + QStringLiteral(": ") +
                               MissingText(*r.reading));
            }
            // In JSON mode a device that gave no reading still gets its object, so a consumer sees
            // failed devices too; the readable form prints only actual readings.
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
    // Takes a single plain address, as one document describes one device; a range fails to parse
    // here.
    if (in.args.size() != 1 || !ParseDottedAddress(in.args.front(), &address)) {
        return InputError(in.console, QStringLiteral("export wants one device address"));
    }
    const QString output = in.parser.value(QStringLiteral("output"));
    QString error;
    // Checked before the device is read, so an output path that cannot be used costs no
    // connection.
    if (in.parser.isSet(QStringLiteral("output")) && !CheckOutputPath(output, &error)) {
        return InputError(in.console, error);
    }
    TargetList list = ReadTargetList(in, in.args);
    if (!list.error.isEmpty()) {
        return InputError(in.console, list.error);
    }
    DeviceResult result;
    // The callback only keeps the result; everything is reported after the run, when it is known
    // whether there is a document to write.
    const int code = RunFleet(
        list.targets.addresses, list.fleet, ReadTask,
        [&result](const DeviceResult& r) { result = r; }, in.console);
    // Both tests are needed: a run may end with kExitOk and still leave no reading. The max then
    // lifts the code to at least kExitUnreachable, so a missing export is not returned as success.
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
    // A named output file takes precedence over JSON mode: it gets the document's own text form
    // either way.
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
    // The network and MAC values in a document go out only when their flags are given, since one
    // document may serve many devices. Set these before CheckApply, which judges the job with its
    // options.
    job.options.withNetwork = in.parser.isSet(QStringLiteral("with-network"));
    job.options.withMac = in.parser.isSet(QStringLiteral("with-mac"));
    QString error;
    if (!ReadDocumentFile(in.args.front(), ParseConfigDocument, &job.document, &error)) {
        return InputError(in.console, error);
    }
    // The first argument is the document, so the targets start at the second.
    const TargetList list = ReadTargetList(in, in.args.mid(1));
    // CheckApply runs only when the target list is good, so at most one of the two error strings
    // is filled, and the line below picks that one.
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

// Text that is no whole number, or is too large for an int, stays text, so the document parser is
// the one to refuse it and name the reason.
QJsonValue NumberOrText(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? QJsonValue(value) : QJsonValue(text);
}

// Fills either keys or error, never both. Values are only shaped here; their ranges are judged
// later by PairFault.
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
        // One pair gives four document keys: 115200/8/even/2 becomes baud 115200, dataBits 8,
        // parity "even" and stopBits 2.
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
    // Covers both a missing '=' (-1) and an empty key (0). Only the first '=' splits, so a value
    // may contain more.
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
    // For ch3.remotePort the parts are "ch3" and "remotePort", and the channel is 3. With any
    // other shape toInt is not called, ok stays false and the key is refused below.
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
    // Reads the first key without a check, so call this only for a pair with no error, which has
    // at least one.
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

// Works in two passes: each pair is checked alone, then merged into one document. Pairs for the
// same channel share one object, so ch1.localPort=5000 and ch1.remotePort=6000 end as a single
// channel entry. On failure the document is left untouched.
bool DocumentOfPairs(const QStringList& arguments, ConfigDocument* document, QString* error) {
    QJsonObject json = DocumentHeader();
    std::map<int, QJsonObject> channels;
    for (const QString& argument : arguments) {
        const SetPair p = ReadSetPair(argument);
        const QString fault = p.error.isEmpty() ? PairFault(p) : p.error;
        QJsonObject& target = p.channel == 0 ? json : channels[p.channel];
        // Looking at the first key is enough, even for serial with its four, because they come
        // only from that pair and always together. It must run before the merge below, or each
        // pair would find itself.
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
    // The map is sorted, so channels are listed by number whatever the order of the arguments.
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
    // Set before CheckApply and only for what was named: ip=… alone turns on withNetwork and
    // leaves withMac off.
    job.options.withNetwork = d.ip || d.mask || d.gateway;  // naming them is the choice
    job.options.withMac = d.mac.has_value();
    // Only the first argument is a target; the rest are pairs and would be misread as addresses.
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
            // A device that answered but then failed still counts as found, since something is at
            // that address.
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
    // Silent addresses are normal in a scan, so codes below kExitSigint become success; an
    // interrupt keeps its code.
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
    // Answers before the JSON choice, so this list is plain text in either mode. It has one
    // address a line under a '#' comment, the form --targets reads, and can be fed to a new run.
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
    // A state with no devices still gets an empty array and a line with count 0, so the output has
    // the same shape for any journal.
    for (const JournalState state : states) {
        QJsonArray list;
        QStringList addresses;
        for (const uint32_t a : summary.With(state)) {
            list.append(DottedAddress(a));
            addresses.append(DottedAddress(a));
        }
        json.insert(JournalStateName(state), list);
        // The name is padded on the right to 11 places and the count on the left to 5, which lines
        // up the columns. trimmed drops the trailing spaces left when there are no addresses.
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
