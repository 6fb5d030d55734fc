/*
 * Turns a parsed command line into device runs and their reports. Arguments, documents and targets
 * are checked first, and a fault there ends the command through InputError before the run it asks
 * for starts. Commands that talk to devices then hand a coroutine for one device to
 * RunAndSummarise or RunFleet, with a callback that prints that device's DeviceResult. Applying a
 * document file and setting KEY=VALUE pairs both build an ApplyJob and go through ApplyChecked,
 * where the order of the checks matters. Rendering a document and summing up a journal work from
 * files alone. Results go out as text or JSON, refusals of input to Err.
 */
#include "commands/Commands.h"

#include <set>

#include <QJsonArray>
#include <QRegularExpression>

#include "commands/FleetRuns.h"
#include "commands/SiteCommands.h"
#include "config/AddressRange.h"
#include "device/DeviceRun.h"
#include "engine/Engine.h"
#include "io/Files.h"
#include "io/Journal.h"
#include "io/PlanCsv.h"
#include "report/DeviceReport.h"
#include "report/ReadingText.h"
#include "report/ResultJson.h"
#include "wire/CommandFrames.h"
#include "wire/FrameDescription.h"

namespace tarnel::cli {

// Returns the exit code as well as printing, so that a command can refuse and leave in one return
// statement.
int InputError(Console& console, const QString& message) {
    console.Err(QStringLiteral("tarnel-cli: ") + message);
    return kExitInput;
}

// Reads the targets' configuration without changing it; the callback decides for each device what
// goes to Err and what to the output.
int ShowCommand(const Invocation& in) {
    Expected<TargetList> read = ReadTargetList(in, in.args);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    const TargetList& list = *read;
    return RunAndSummarise(
        in, list, QStringLiteral("show"), ReadTask,
        [&in](const DeviceResult& r) {
            // A failed run can still carry a reading, so the failure is reported here and the
            // values that were read are printed further down all the same.
            if (!r.ok() || !r.reading) {
                ReportFailure(in.console, r);
            } else if (!MissingText(*r.reading).isEmpty()) {
                in.console.Err(TargetText(r) + QStringLiteral(": ") + MissingText(*r.reading));
            }
            // JSON gives an object for each reported device, read or not, so a script can match
            // results to targets; the text form has nothing to summarise without a reading.
            if (in.console.json()) {
                in.console.OutJson(ReadingJson(r));
            } else if (r.reading) {
                in.console.Out(DeviceSummary(TargetText(r), *r.reading));
            }
        },
        false);
}

// With --dir the work goes to ExportToDirectory; otherwise exactly one device is read and its
// document goes to a file or to the output.
int ExportCommand(const Invocation& in) {
    if (in.given("dir")) {
        return in.given("output") ? InputError(in.console, QStringLiteral("-o and -d exclude each "
                                                                          "other"))
                                  : ExportToDirectory(in);
    }
    uint32_t address = 0;
    // Parsed only to refuse anything but one dotted address; the value is not used again, as
    // ReadTargetList reads the same argument below.
    if (in.args.size() != 1 || !ParseDottedAddress(in.args.front(), &address)) {
        return InputError(in.console, QStringLiteral("export wants one device address"));
    }
    const QString output = in.parser.value(QStringLiteral("output"));
    // The path is checked before the device is contacted, so that a path that cannot be used costs
    // no connection. Writing can still fail later and is checked again there.
    if (in.parser.isSet(QStringLiteral("output"))) {
        if (const Expected<void> can = CheckOutputPath(output); !can) {
            return InputError(in.console, Text(can.error()));
        }
    }
    Expected<TargetList> read = ReadTargetList(in, in.args);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    TargetList& list = *read;
    DeviceResult result;
    // The callback only keeps the result, since the document can be built and written after the
    // run has ended.
    const int code = RunFleet(
        list.targets.addresses, list.fleet, ReadTask,
        [&result](const DeviceResult& r) { result = r; }, in.console);
    if (code != kExitOk || !result.reading) {
        ReportFailure(in.console, result);
        // A run can end with kExitOk and still have no reading; the code is raised then, because
        // an export that produced no document must not look like a success.
        return std::max(code, int(kExitUnreachable));
    }
    const ConfigDocument document = ExportedDocument(result, in.console);
    // With an output file the command ends here, so --json has no effect on it: the file gets the
    // document format that is printed below when neither is given.
    if (in.parser.isSet(QStringLiteral("output"))) {
        const Expected<void> written = WriteOutput(output, WriteConfigDocument(document));
        return written ? kExitOk : InputError(in.console, Text(written.error()));
    }
    if (in.console.json()) {
        in.console.OutJson(ConfigDocumentToJson(document));
    } else {
        in.console.OutBytes(WriteConfigDocument(document));
    }
    return kExitOk;
}

namespace {

// The checks every apply passes before anything is sent, then the run.
int ApplyChecked(const Invocation& in, ApplyJob& job, const Expected<TargetList>& read,
                 const QString& source) {
    // The target list comes in unopened, so that apply and set refuse a bad one in the same way
    // and before the job is looked at.
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    const TargetList& list = *read;
    if (const Expected<void> safe = CheckApply(job, list.targets); !safe) {
        return InputError(in.console, Text(safe.error()));
    }
    if (!DocumentChecked(in, source, &job)) {
        return InputError(in.console, QStringLiteral("--strict: the document has warnings; "
                                                     "nothing was sent"));
    }
    // The journal starts only after the checks above, so an apply they refuse does not begin one.
    // No message is printed here, unlike the other refusals. The check of the moves comes later,
    // so a run it refuses has its journal started already.
    if (!StartJournal(in, list, QStringLiteral("apply"))) {
        return kExitInput;
    }
    // Any code but kExitOk ends the command before ApplyToTargets, and it is passed on as it is,
    // so the caller sees why the check stopped.
    if (const int refused = CheckMoves(in, MovesOf(job, list.targets), list.fleet);
        refused != kExitOk) {
        return refused;
    }
    return ApplyToTargets(in, job, list);
}

}  // namespace

// The first argument is the document and the rest are targets, except with --each, which is handed
// over whole to ApplyEach.
int ApplyCommand(const Invocation& in) {
    if (in.given("each")) {
        return ApplyEach(in);
    }
    if (in.given("find")) {
        return InputError(in.console, QStringLiteral("--find goes with --each DIR"));
    }
    if (in.args.isEmpty()) {
        return InputError(in.console, QStringLiteral("apply wants a document file"));
    }
    ApplyJob job = JobOf(in);
    Expected<ConfigDocument> document = ReadDocumentFile(in.args.front(), ParseConfigDocument);
    if (!document) {
        return InputError(in.console, Text(document.error()));
    }
    // Moves the document out of its Expected; from here on job.document is the one to use.
    job.document = *std::move(document);
    // Done before ApplyChecked, so that its checks judge the document with the filled-in values,
    // which is the one that will be applied.
    if (in.given("fill-factory")) {
        job.document = WithFactoryChannelValues(job.document);
    }
    // A document's MAC serves either as a value to write or as the mark of the unit it belongs to.
    // With withMac set it is to be written, and the unit may still have another one, so it is not
    // pinned then.
    if (in.given("pin-mac") && job.document.mac && !job.options.withMac) {
        job.pinnedMac = job.document.mac;  // as --each does: the document is for that unit
        job.options.macPinned = true;
    }
    return ApplyChecked(in, job, ReadTargetList(in, in.args.mid(1)),
                        in.args.front() + QStringLiteral(": "));
}

namespace {

// One KEY=VALUE of set as the document's JSON: {"ip": "..."} or a channel's keys.
struct SetPair {
    QString key;       // document key
    int channel = 0;   // 0: a device-wide key
    QJsonObject keys;  // the document keys this pair gives
    // Set only when the pair could not be read, and keys is then empty; with no error keys holds
    // at least one entry. PairFault relies on this when it takes the first key.
    QString error;
};

// BAUD/DATA/PARITY/STOP, BAUD,DATA,PARITY,STOP, "BAUD 8N1" or BAUD,8N1 as four texts; empty
// when the value has none of these forms.
QStringList SerialParts(const QString& value) {
    // The forms are tried from the longest to the shortest, and only the shape is judged: whether
    // a rate or parity is allowed is left to the document parser.
    QStringList parts = value.split(QLatin1Char('/'));
    if (parts.size() == 4) {
        return parts;
    }
    parts = value.split(QLatin1Char(','));
    if (parts.size() == 4) {
        return parts;
    }
    // Two comma parts are kept as rate and short form; anything else is split at spaces.
    // \"9600,8N1\" arrives as 9600 and 8N1, while \"9600 8N1\" has one comma part and becomes the
    // same two here.
    if (parts.size() != 2) {
        parts = value.simplified().split(QLatin1Char(' '));
    }
    static const QRegularExpression kShort(QStringLiteral("^([0-9])([A-Za-z])([0-9])$"));
    // The short form is one digit, one letter, one digit: 8N1 gives 8, N and 1, so the result has
    // four texts like the long forms. A lone rate has no second part and ends as no match.
    const QRegularExpressionMatch m =
        parts.size() == 2 ? kShort.match(parts[1].trimmed()) : QRegularExpressionMatch();
    if (!m.hasMatch()) {
        return {};
    }
    return {parts[0], m.captured(1), m.captured(2), m.captured(3)};
}

// Puts the value under its document key without judging it; PairFault runs the result through the
// document parser. Only serial gives more than one key: ch1.serial=115200/8/even/2 fills baud,
// dataBits, parity and stopBits.
SetPair ReadChannelPair(int channel, const QString& name, const QString& value) {
    SetPair p{name, channel, {}, {}};
    static const QStringList kNumbers = {QStringLiteral("localPort"), QStringLiteral("remotePort"),
                                         QStringLiteral("baud"), QStringLiteral("dataBits"),
                                         QStringLiteral("stopBits")};
    if (kNumbers.contains(name)) {
        p.keys.insert(name, NumberOrText(value.trimmed()));
    } else if (name == QLatin1String("remoteIp") || name == QLatin1String("parity")) {
        p.keys.insert(name, value.trimmed());
    } else if (name == QLatin1String("serial")) {
        const QStringList parts = SerialParts(value);
        if (parts.isEmpty()) {
            p.error = QStringLiteral(
                "serial wants BAUD/DATABITS/PARITY/STOPBITS (115200/8/even/2), \"9600 8N1\", "
                "9600,8N1 or 9600,8,N,1");
            return p;
        }
        p.keys = {{QStringLiteral("baud"), NumberOrText(parts[0].trimmed())},
                  {QStringLiteral("dataBits"), NumberOrText(parts[1].trimmed())},
                  {QStringLiteral("parity"), parts[2].trimmed()},
                  {QStringLiteral("stopBits"), NumberOrText(parts[3].trimmed())}};
    } else {
        p.error = QStringLiteral(
            "unknown key (chN.localPort, chN.remotePort, chN.remoteIp, chN.baud, chN.dataBits, "
            "chN.parity, chN.stopBits, chN.serial)");
    }
    return p;
}

// Splits at the first equals sign, so later ones belong to the value. Device keys are matched
// whole; other keys must have the form chN.name.
SetPair ReadSetPair(const QString& argument) {
    const qsizetype eq = argument.indexOf(QLatin1Char('='));
    // Covers both a missing equals sign (-1) and an empty key before it (0).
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
    // The key ch3.baud splits into ch3 and baud, and the digits after ch give channel 3. When the
    // form does not fit, toInt is not called and ok stays false, so the test below refuses the key
    // along with channels 0 and 9.
    const int channel = parts.size() == 2 && parts[0].startsWith(QLatin1String("ch"))
                            ? parts[0].mid(2).toInt(&ok)
                            : 0;
    if (!ok || channel < 1 || channel > kChannelCount) {
        return SetPair{
            key, 0, {}, QStringLiteral("unknown key (ip, mask, gateway, mac, chN.… with N 1..8)")};
    }
    return ReadChannelPair(channel, parts[1], value);
}

// Pairs are checked as complete documents, so both the single pair and the whole set start from
// this header.
QJsonObject DocumentHeader() {
    return {{QStringLiteral("format"), QLatin1String(kConfigDocumentFormat)},
            {QStringLiteral("version"), kConfigDocumentVersion}};
}

// The pair alone as a document, so that its fault is named in the pair's own terms.
QString PairFault(const SetPair& p) {
    // May be called only for a pair without an error of its own: the device-wide branch reads the
    // first key, which must exist. Such a pair has exactly one key, while a channel pair can have
    // several and goes in as an object.
    QJsonObject json = DocumentHeader();
    if (p.channel == 0) {
        json.insert(p.keys.begin().key(), p.keys.begin().value());
    } else {
        QJsonObject channel = p.keys;
        channel.insert(QStringLiteral("channel"), p.channel);
        json.insert(QStringLiteral("channels"), QJsonArray{channel});
    }
    const Expected<ConfigDocument> parsed = ConfigDocumentFromJson(json);
    return parsed ? QString() : parsed.error().detail;
}

// Checks each pair alone first, so that a fault can be blamed on one argument, then parses all of
// them together, which is where faults between pairs can show. *document is assigned only on
// success; on false *error has the reason.
bool DocumentOfPairs(const QStringList& arguments, ConfigDocument* document, QString* error) {
    QJsonObject json = DocumentHeader();
    std::map<int, QJsonObject> channels;
    for (const QString& argument : arguments) {
        const SetPair p = ReadSetPair(argument);
        const QString fault = p.error.isEmpty() ? PairFault(p) : p.error;
        // Device-wide keys go straight into the document, channel keys into an object of their
        // own, so that several pairs for one channel end up in one entry.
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
    // The map is ordered by number, so the channels are listed in ascending order whatever the
    // order of the arguments: ch3.baud=9600 ch1.baud=19200 gives channel 1, then 3.
    QJsonArray list;
    for (auto& [number, keys] : channels) {
        keys.insert(QStringLiteral("channel"), number);
        list.append(keys);
    }
    json.insert(QStringLiteral("channels"), list);
    Expected<ConfigDocument> parsed = ConfigDocumentFromJson(json);
    if (!parsed) {
        *error = parsed.error().detail;
        return false;
    }
    *document = *std::move(parsed);
    return true;
}

}  // namespace

// Builds the document from the command line instead of a file, then takes the same path as apply,
// with the same checks, journal and run.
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
    // Both options are set from the document and replace what JobOf put there; one of the three
    // network values is enough to turn the network part on.
    job.options.withNetwork = d.ip || d.mask || d.gateway;  // naming them is the choice
    job.options.withMac = d.mac.has_value();
    // Only the first argument is a target; the others are the pairs already read.
    return ApplyChecked(in, job, ReadTargetList(in, in.args.mid(0, 1)),
                        QStringLiteral("tarnel-cli: "));
}

// Sends the confirm alone, for devices whose changes were applied earlier.
int ConfirmCommand(const Invocation& in) {
    Expected<TargetList> read = ReadTargetList(in, in.args);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    const TargetList& list = *read;
    return RunAndSummarise(
        in, list, QStringLiteral("confirm"), ConfirmTask,
        [&in](const DeviceResult& r) {
            // The short text below is for runs that ended ok. An unanswered confirm can be among
            // them, so it is worded as uncertain and not as confirmed.
            if (in.console.json() || !r.ok()) {
                return ReportApply(in.console, r);
            }
            in.console.Out(TargetText(r) +
                           (r.confirmed() == Tri::True
                                ? QStringLiteral(": confirmed")
                                : QStringLiteral(": confirm sent, no answer: may have been kept")));
        },
        true);
}

// Reads the addresses of a range, reports those where something answered, then warns of MACs and
// IPs that turn up more than once.
int ScanCommand(const Invocation& in) {
    if (in.args.size() != 1) {
        return InputError(in.console, QStringLiteral("scan wants one address range"));
    }
    Expected<TargetList> read = ReadTargetList(in, in.args, kScanJobs);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    const TargetList& list = *read;
    int found = 0;
    std::map<MacAddress, QStringList> byMac;
    std::map<uint32_t, QStringList> byIp;
    const int code = RunFleet(
        Answering(list.targets.addresses), list.fleet, ReadTask,
        [&](const DeviceResult& r) {
            // A device that took the connection but could not be read still counts as found; it is
            // reported, though it adds nothing to the two maps.
            if (!NoConnection(r.status) && r.status != DeviceStatus::NotStarted) {
                ++found;  // else nothing listens there
                ReportScanned(in.console, r);
            }
            // The keys are what the device says of itself, the values the address it was reached
            // at. Two addresses whose devices both report the same IP therefore share one entry,
            // and a list longer than one is the sign of a clash.
            if (r.reading) {
                byMac[r.reading->config.mac].append(DottedAddress(r.address));
                byIp[r.reading->config.ip].append(DottedAddress(r.address));
            }
        },
        in.console);
    // The total is the list as asked for, not what Answering returned.
    in.console.Err(QStringLiteral("%1 answering address(es) of %2 scanned")
                       .arg(found)
                       .arg(list.targets.addresses.size()));
    for (const auto& [mac, at] : byMac) {
        if (at.size() > 1) {
            in.console.Err(QStringLiteral("warning: %1 devices report the same MAC %2: %3")
                               .arg(at.size())
                               .arg(FormatMac(mac.data()), at.join(QLatin1Char(' '))));
        }
    }
    for (const auto& [ip, at] : byIp) {
        if (at.size() > 1) {
            in.console.Err(QStringLiteral("warning: %1 devices report the same IP %2: %3")
                               .arg(at.size())
                               .arg(DottedAddress(ip), at.join(QLatin1Char(' '))));
        }
    }
    // Silent addresses are normal in a range, so the codes of single devices do not fail the scan;
    // only codes from kExitSigint up are passed on.
    return code >= kExitSigint ? code : kExitOk;
}

// Shows the frames a document stands for without contacting a device, so it needs no targets.
int RenderCommand(const Invocation& in) {
    if (in.args.size() != 1) {
        return InputError(in.console, QStringLiteral("render wants one document file"));
    }
    Expected<ConfigDocument> read = ReadDocumentFile(in.args.front(), ParseConfigDocument);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    ConfigDocument document = *std::move(read);
    if (in.given("fill-factory")) {
        document = WithFactoryChannelValues(document);
    }
    const Rendering r = RenderDocument(document);
    // Notes go to Err in both forms, so the text output holds nothing but frames; the JSON object
    // repeats them for scripts.
    for (const QString& note : r.notes) {
        in.console.Err(in.args.front() + QStringLiteral(": ") + note);
    }
    if (in.console.json()) {
        QJsonArray commands;
        for (const QByteArray& c : r.commands) {
            commands.append(QJsonObject{{QStringLiteral("frame"), HexBytes(c)},
                                        {QStringLiteral("command"), DescribeCommand(c)}});
        }
        in.console.OutJson({{QStringLiteral("commands"), commands},
                            {QStringLiteral("notes"), QJsonArray::fromStringList(r.notes)}});
        return kExitOk;
    }
    QStringList lines;
    for (const QByteArray& c : r.commands) {
        lines.append(QStringLiteral("%1  %2").arg(HexBytes(c), DescribeCommand(c)));
    }
    in.console.Out(lines.isEmpty() ? QStringLiteral("(no frame: the document names no value)")
                                   : lines.join(QLatin1Char('\n')));
    return kExitOk;
}

namespace {

// "1,3-5" as channel numbers in order, each once.
bool ReadChannelList(const QString& text, std::vector<int>* out, QString* error) {
    // Keeps a number from being listed twice while out keeps the order as written: \"3-5,4,1\"
    // gives 3, 4, 5, 1.
    std::set<int> seen;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        bool ok1 = false;
        // True from the start because a single number has no second end to convert.
        bool ok2 = true;
        const int first = ends.value(0).toInt(&ok1);
        const int last = ends.size() == 2 ? ends[1].toInt(&ok2) : first;
        // An empty part, as in \"1,,3\", and a leading dash fail the first conversion; \"1-3-5\"
        // has too many ends. Ranges before the faulty part are already in out, so a caller must
        // not use it after false.
        if (ends.size() > 2 || !ok1 || !ok2 || first < 1 || last > kChannelCount || last < first) {
            *error = QStringLiteral(
                         "--channels wants channel numbers 1 to 8 and ranges, as "
                         "1,3-5, not \"%1\"")
                         .arg(text);
            return false;
        }
        for (int n = first; n <= last; ++n) {
            if (seen.insert(n).second) {
                out->push_back(n);
            }
        }
    }
    return true;
}

// Builds one block of text per device: a count of echoed channels, a line for each tested channel,
// and a closing note where it applies.
QString TestText(const DeviceResult& r) {
    bool faster = false;
    // No channel tests means the run stopped before it had a result for one, so its status and
    // error take the place of the list.
    if (r.channelTests.empty()) {
        return QStringLiteral("%1: %2: %3").arg(TargetText(r), StatusName(r.status), r.error);
    }
    int echoed = 0;
    for (const ChannelTest& t : r.channelTests) {
        echoed += t.outcome == ChannelOutcome::Echoed ? 1 : 0;
    }
    QStringList lines{QStringLiteral("%1: %2 of %3 channel(s) echoed")
                          .arg(TargetText(r))
                          .arg(echoed)
                          .arg(r.channelTests.size())};
    for (const ChannelTest& t : r.channelTests) {
        // Outcome and reason go in through one arg call, so a percent sign with a digit inside the
        // reason is not taken for a place marker.
        QString line = QStringLiteral("  ch%1: %2, %3")
                           .arg(t.channel)
                           .arg(ChannelOutcomeName(t.outcome), t.reason);
        // A rate is given only for an echoed channel with a known configured rate, as there is
        // nothing to compare otherwise.
        if (t.outcome == ChannelOutcome::Echoed && t.configuredBaud > 0) {
            line += QStringLiteral(", effective %1 of %2 bit/s")
                        .arg(qRound(t.effectiveBaud))
                        .arg(t.configuredBaud);
            // One such channel is enough; the explanation is added once after the list, not under
            // each channel.
            faster = faster || t.serialLine == false;
        }
        lines.append(line);
    }
    if (faster) {
        lines.append(QStringLiteral(
            "  faster than a serial line at its rate can carry: the bytes did not cross one (a "
            "simulator carries them at memory speed unless started with --pace)"));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Fills a TestJob from the options, then runs it on each target. Without --channels all channels
// from 1 to kChannelCount are tested.
int TestCommand(const Invocation& in) {
    TestJob job;
    QString error;
    if (in.given("channels")) {
        if (!ReadChannelList(in.parser.value(QStringLiteral("channels")), &job.channels, &error)) {
            return InputError(in.console, error);
        }
    } else {
        for (int n = 1; n <= kChannelCount; ++n) {
            job.channels.push_back(n);
        }
    }
    const Expected<int> bytes = ReadCount(in, "bytes", "--bytes", 64, 65536);
    // Takes over the failure of bytes when there is one, so the single test below covers both
    // options and *bytes may be read after it. With both wrong, --bytes is the one named.
    const Expected<int> clientWait =
        bytes ? ReadCount(in, "client-wait-ms", "--client-wait-ms", job.clientWaitMs, 600000)
              : bytes;
    if (!clientWait) {
        return InputError(in.console, Text(clientWait.error()));
    }
    job.bytes = *bytes;
    job.clientWaitMs = *clientWait;
    job.strict = in.given("strict");
    Expected<TargetList> read = ReadTargetList(in, in.args);
    if (!read) {
        return InputError(in.console, Text(read.error()));
    }
    const TargetList& list = *read;
    // TestTask gets job by reference, so job must stay alive and unchanged until RunAndSummarise
    // returns; it lives in this function's frame for that reason.
    return RunAndSummarise(
        in, list, QStringLiteral("test"), [&job](Conversation& c) { return TestTask(c, job); },
        [&in](const DeviceResult& r) {
            // Once channels were tested, their own lines carry the outcomes and reasons, so
            // ReportFailure is left for runs that have none.
            if (r.channelTests.empty() && !r.ok()) {
                ReportFailure(in.console, r, !in.console.json());
            }
            if (in.console.json()) {
                in.console.OutJson(TestResultToJson(r));
            } else {
                in.console.Out(TestText(r));
            }
        },
        false);
}

namespace {

// The plain name is replaced for moved units because the text is read by a person, who must see
// that the confirm is still due.
QString RemainingState(JournalState state) {
    return state == JournalState::Moved ? QStringLiteral("moved, not confirmed")
                                        : JournalStateName(state);
}

}  // namespace

// Works from the journal file alone and contacts no device. Lines that could not be read are
// warned about on Err and do not change the exit code.
int JournalCommand(const Invocation& in) {
    if (in.args.size() != 1) {
        return InputError(in.console, QStringLiteral("journal wants one journal file"));
    }
    const Expected<QByteArray> bytes = ReadJournalFile(in.args.front());
    if (!bytes) {
        return InputError(in.console, Text(bytes.error()));
    }
    const JournalSummary summary = SummariseJournal(*bytes);
    for (const QString& warning : summary.warnings) {
        in.console.Err(in.args.front() + QStringLiteral(": ") + warning);
    }
    // Handled before the JSON form and returns by itself, so --remaining gives the targets list
    // even with --json.
    if (in.parser.isSet(QStringLiteral("remaining"))) {
        // A targets list: each unit where it last answered; the rest of the line a comment.
        QString text = QStringLiteral("# still to do, from %1\n").arg(in.args.front());
        // Leaves out the separator along with an empty value, so a failed unit with neither
        // document nor finish reads \"# failed, \" and its MAC, with nothing hanging after it.
        const auto part = [](const char* before, const QString& what) {
            return what.isEmpty() ? QString() : QLatin1String(before) + what;
        };
        for (const JournalUnit& u : summary.remaining()) {
            text += QStringLiteral("%1  # %2%3%4%5\n")
                        .arg(DottedAddress(u.address), RemainingState(u.state), part(", ", u.mac),
                             part(", ", u.document), part("; finish: ", u.finish));
        }
        in.console.OutBytes(text.toUtf8());
        return kExitOk;
    }
    // Fixes the order of the text lines. A state missing from this array would have no line and no
    // JSON list, so a new JournalState must be added here too.
    const JournalState states[] = {JournalState::Done,   JournalState::Partial,
                                   JournalState::Moved,  JournalState::Unknown,
                                   JournalState::Failed, JournalState::NotStarted};
    QJsonObject json;
    QStringList lines;
    // A state without devices still gets its empty list and a line with 0, so a script finds the
    // same keys for any journal.
    for (const JournalState state : states) {
        QJsonArray list;
        QStringList addresses;
        for (const uint32_t a : summary.with(state)) {
            list.append(DottedAddress(a));
            addresses.append(DottedAddress(a));
        }
        json.insert(JournalStateName(state), list);
        // The negative width pads the name on the right to 11 places, one more than notStarted
        // needs, and the count is right-aligned in 5. Trimming removes the two spaces left at the
        // end when there are no addresses.
        lines.append(QStringLiteral("%1 %2  %3")
                         .arg(JournalStateName(state), -11)
                         .arg(addresses.size(), 5)
                         .arg(addresses.join(QLatin1Char(' ')))
                         .trimmed());
    }
    QJsonArray units;
    for (const JournalUnit& u : summary.units) {
        // An unknown MAC is written as null, so the key is there for each unit, whereas finish and
        // document are left out when empty.
        QJsonObject unit{{QStringLiteral("address"), DottedAddress(u.address)},
                         {QStringLiteral("state"), JournalStateName(u.state)},
                         {QStringLiteral("mac"), u.mac.isEmpty() ? QJsonValue() : u.mac}};
        if (!u.finish.isEmpty()) {
            unit.insert(QStringLiteral("finish"), u.finish);
        }
        if (!u.document.isEmpty()) {
            unit.insert(QStringLiteral("document"), u.document);
        }
        units.append(unit);
    }
    json.insert(QStringLiteral("units"), units);
    if (in.console.json()) {
        in.console.OutJson(json);
    } else {
        in.console.Out(lines.join(QLatin1Char('\n')));
    }
    return kExitOk;
}

}  // namespace tarnel::cli
