/*
 * Carries a command from its arguments to its reported results. ReadTargetList gathers the
 * addresses, the fleet options and an opened journal; RunAndSummarise then records the targets,
 * runs the given work on each address, hands each result to a report function and folds the
 * results into a tally and one exit code. The apply commands come in through ApplyToTargets or
 * ApplyWithJobs, with a job whose flags JobOf reads and whose document the check functions judge.
 * Input errors travel as text in the returned structures or through an error pointer, so a caller
 * has to look at them before it starts a run.
 */
#include "CommandSupport.h"

#include <set>

#include <QHostInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include "Checks.h"
#include "Files.h"
#include "Summary.h"
#include "config/AddressRange.h"
#include "wire/FrameDescription.h"

namespace tarnel::cli {

namespace {

// Used twice: as the limit for a single range when it is parsed, and for the running total after
// each range.
constexpr qint64 kMaxAddresses = 65536;  // a /16
// Upper bound of -j. The default comes from the command, through the jobs argument of
// ReadTargetList.
constexpr int kMaxJobs = 4096;
// Upper bound of --window, the same 64 the option's help text names.
constexpr int kMaxWindow = 64;

// Not a device's address: 0.0.0.0/8, multicast 224.0.0.0/4 and the reserved 240.0.0.0/4 with
// the broadcast 255.255.255.255. A subnet's own broadcast address cannot be told from here.
bool IsReservedTarget(uint32_t address) {
    // Only whether there is a refusal matters here; the callers word their own messages, as they
    // know whether a name, a single address or a range led to it.
    return !UnitAddressRefusal(address).isEmpty();
}

// A DNS name rather than an address or a range: letters, digits, '-' and '.', a letter in it.
bool LooksLikeHostName(const QString& text) {
    static const QRegularExpression name(QStringLiteral(
        "^(?=.*[A-Za-z])[A-Za-z0-9](?:[A-Za-z0-9-]{0,62})(?:\\.[A-Za-z0-9-]{1,63})*\\.?$"));
    // 253 characters is the longest a DNS name can be in text form; the length is tested first, so
    // longer text never reaches the pattern.
    return text.size() <= 253 && name.match(text).hasMatch();
}

// A host name resolved once, to its first IPv4 address; false with the reason when it has none.
bool AddHostName(const QString& name, const QString& where, Targets* targets,
                 std::set<uint32_t>* seen) {
    // This lookup blocks the calling thread until it ends, so a long list of names is resolved one
    // after the other before any device is contacted.
    const QHostInfo info = QHostInfo::fromName(name);
    for (const QHostAddress& address : info.addresses()) {
        bool v4 = false;
        const uint32_t a = address.toIPv4Address(&v4);
        if (!v4) {
            continue;
        }
        // The first IPv4 address decides. If it is reserved the name is refused, and later
        // addresses of the same name are not tried.
        if (IsReservedTarget(a)) {
            targets->error = where + QStringLiteral("%1 is %2, a broadcast or reserved address")
                                         .arg(name, DottedAddress(a));
            return false;
        }
        // Stored before the duplicate test, so an address already given in digits still gets its
        // name in the reports. If two names lead to one address, the later one stays.
        targets->names[a] = name;
        // The set answers whether the address is new, the vector keeps the order given; both must
        // be updated together.
        if (seen->insert(a).second) {
            targets->addresses.push_back(a);
        }
        return true;
    }
    // Reached when no address was IPv4: either the lookup succeeded with none of that kind, or it
    // failed and Qt's own text is used.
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
    // Names are sorted out first; what is left has to parse as an address or a range.
    if (LooksLikeHostName(text.trimmed())) {
        return AddHostName(text.trimmed(), where, targets, seen);
    }
    const ParsedRange parsed = ParseAddressRange(text, kMaxAddresses);
    if (!parsed.ok()) {
        targets->error = where + *parsed.error;
        return false;
    }
    // Goes by the count, not the spelling, so a range whose two ends are the same address is also
    // treated as an address named alone.
    if (parsed.range.count() == 1 && IsReservedTarget(parsed.range.first)) {
        targets->error = where + QStringLiteral(
                                     "%1 is a broadcast or reserved address, not a "
                                     "device's")
                                     .arg(DottedAddress(parsed.range.first));
        return false;
    }
    int skipped = 0;
    // Duplicates, within this range or from an earlier one, are dropped without a note; only
    // reserved addresses are counted as skipped.
    for (uint32_t a : parsed.range.Addresses()) {
        if (IsReservedTarget(a)) {
            ++skipped;
        } else if (seen->insert(a).second) {
            targets->addresses.push_back(a);
        }
    }
    // A range made up of reserved addresses alone still returns true, having added nothing;
    // ReadTargets then finds the list empty if nothing else was given.
    if (skipped > 0) {
        targets->notes.append(where + QStringLiteral("%1: %2 broadcast or reserved address(es) "
                                                     "skipped")
                                          .arg(text.trimmed())
                                          .arg(skipped));
    }
    // The parser has limited this one range already; this limits the sum. Two distinct /16 ranges
    // each pass by themselves, but the second brings the total to about twice the limit and fails
    // here.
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
    // On the first bad entry the function returns with the addresses gathered so far still in
    // place, so a filled list does not mean success; the error text does.
    Targets targets;
    std::set<uint32_t> seen;
    for (const QString& text : named) {
        if (!AddRange(text, QString(), &targets, &seen)) {
            return targets;
        }
    }
    // The file comes after the line's addresses, and the same set is used for both, so an address
    // named in both places keeps its place from the line.
    if (in.Given("targets")) {
        const QString path = in.parser.value(QStringLiteral("targets"));
        QByteArray bytes;
        if (!ReadSmallFile(path, &bytes, &targets.error)) {
            return targets;
        }
        const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        for (qsizetype k = 0; k < lines.size(); ++k) {
            // Takes what stands before the first '#'. Trimming also removes the carriage return of
            // a file with Windows line ends.
            const QString line = lines[k].section(QLatin1Char('#'), 0, 0).trimmed();
            // The index starts at 0, the line number shown to the user at 1.
            const QString where = QStringLiteral("%1:%2: ").arg(path).arg(k + 1);
            if (!line.isEmpty() && !AddRange(line, where, &targets, &seen)) {
                return targets;
            }
        }
    }
    // A targets file with nothing but comments ends here too.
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
    // The fallback is returned as it is, without a check against the maximum.
    if (!in.Given(name)) {
        return true;
    }
    bool ok = false;
    *value = in.parser.value(key).toInt(&ok);
    // Text that is no number, or one beyond an int, gives 0 with ok false. The message uses the
    // spelled form, so it can say -j where the key is jobs.
    if (!ok || *value < 1 || *value > maximum) {
        *error = QStringLiteral("%1 wants a number from 1 to %2, not \"%3\"")
                     .arg(QLatin1String(spelled))
                     .arg(maximum)
                     .arg(in.parser.value(key));
        return false;
    }
    return true;
}

// Builds all a run needs from the line. Each step is taken only while the error is empty, so the
// first error is the one reported and a journal file is not opened for a line that is already
// refused. The jobs argument is the command's default, replaced by -j when given.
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
    // The observer is a plain pointer to the journal the list owns, so the list has to outlive
    // each run that uses its fleet options. A failed open leaves its reason in the error.
    if (list.error.isEmpty() && in.Given("journal")) {
        list.journal = Journal::Open(in.parser.value(QStringLiteral("journal")), &list.error);
        list.fleet.observer = list.journal.get();
    }
    // Printed even when an error was found, since a skipped range may help to explain it.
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
        // The value is the next word here, so two words are dropped; the form with "=" below is a
        // single word.
        if (a == QLatin1String("--targets")) {
            ++k;
            continue;
        }
        if (a.startsWith(QLatin1String("--targets="))) {
            continue;
        }
        // Takes one entry off the list per match, so a word is replaced only as often as it was
        // named as a target. The first match becomes the placeholder, the others vanish.
        if (left.removeOne(a)) {
            if (!placed) {
                rerun.append(QStringLiteral("{}"));
                placed = true;
            }
            continue;
        }
        rerun.append(a);
    }
    // All targets came from the file, so no word marked a place and the placeholder goes to the
    // end.
    if (!placed) {
        rerun.append(QStringLiteral("{}"));
    }
    return rerun;
}

}  // namespace

// Writes the run's targets to the journal before any device is contacted. Without a journal, or
// when the targets are in it already, it does nothing, so it may be called more than once for one
// list. On false the error has been reported and the caller must not start the run.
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

void ReportNotes(Console& console, const DeviceResult& r) {
    for (const QString& note : r.notes) {
        console.Note(TargetText(r) + QStringLiteral(": ") + note);
    }
}

// On standard error, unless the readable result on a terminal says it already.
void ReportFailure(Console& console, const DeviceResult& r, bool saidOnOut) {
    // Both conditions are needed: if the readable result went to a file or a pipe, the person at
    // the terminal would not see the failure unless it is repeated here.
    if (!(saidOnOut && console.outIsTerminal())) {
        console.Err(QStringLiteral("%1: %2: %3").arg(TargetText(r), StatusName(r.status), r.error));
    }
}

// A suffix for a result line, which is why it starts with a comma. An unconfirmed device adds
// nothing; ApplyText says it on a line of its own when it matters.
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

// Lists the changes in words first, then the frames as hex with their meaning. The two lists may
// differ in length, so they are not paired.
QString DryRunText(const DeviceResult& r) {
    QStringList lines{QStringLiteral("%1: dry run, would send %2 frame(s)")
                          .arg(TargetText(r))
                          .arg(r.wouldSend.size())};
    for (const QString& change : r.wouldChange) {
        lines.append(QStringLiteral("  would change %1").arg(change));
    }
    for (const QByteArray& c : r.wouldSend) {
        lines.append(QStringLiteral("  %1  %2").arg(HexBytes(c), DescribeCommand(c)));
    }
    return lines.join(QLatin1Char('\n'));
}

// Builds the readable result: a head line with status, changes, verification and confirm, then one
// line per command with its outcome. A dry run has its own form.
QString ApplyText(const DeviceResult& r) {
    if (r.status == DeviceStatus::DryRun) {
        return DryRunText(r);
    }
    const QString at = r.movedTo
                           ? QStringLiteral("%1 → %2").arg(TargetText(r), DottedAddress(*r.movedTo))
                           : TargetText(r);
    QString head = QStringLiteral("%1: %2").arg(at, StatusName(r.status));
    // The confirm is among the applied frames but is no change, so it is taken off: three settings
    // and a confirm are 4 applied frames and 3 changes.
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
    // An unknown change counts as a possible one, so the reminder is left out only when it is
    // certain that nothing changed. A confirm without an answer does not lead here either, as the
    // head line already says so.
    if (r.changed() != Tri::False && r.confirmed() == Tri::False) {
        lines.append(
            QStringLiteral("  not confirmed: the device loses these changes when it "
                           "restarts"));
    }
    return lines.join(QLatin1Char('\n'));
}

// Notes and warnings come first, then the failure, then the result itself, as one JSON object or
// as text.
void ReportApply(Console& console, const DeviceResult& r) {
    ReportNotes(console, r);
    // The leading documentWarnings entries come from the document and DocumentChecked has printed
    // them once; skipping them keeps a run over many devices from repeating them for each. With 2
    // of 5 warnings from the document, the last 3 are shown.
    for (const QString& w : r.warnings.mid(r.documentWarnings)) {
        console.Err(TargetText(r) + QStringLiteral(": warning: ") + w);
    }
    if (!r.ok()) {
        // The text form carries the error in its head line, so only in that form can it count as
        // said already.
        ReportFailure(console, r, !console.json());
    }
    if (console.json()) {
        console.OutJson(ResultToJson(r));
    } else {
        console.Out(ApplyText(r));
    }
}

// Needs a result with a reading; the optional is read without a test. What the document cannot
// hold or the device did not report is said on standard error, so that standard output can carry
// the document alone.
ConfigDocument ExportedDocument(const DeviceResult& r, Console& console) {
    QStringList notes;
    const DeviceReading& d = *r.reading;
    const ConfigDocument document = DocumentFromConfig(d.config, d.channels, d.serial, &notes);
    // Put in front so that the missing parts are named before the details.
    if (!MissingText(d).isEmpty()) {
        notes.prepend(MissingText(d) + QStringLiteral("; the document leaves them out"));
    }
    for (const QString& note : notes) {
        console.Err(TargetText(r) + QStringLiteral(": ") + note);
    }
    return document;
}

// The common JSON form of a device that was read. The error key is always there, null when empty,
// whereas name and document appear only when there is something to put in them.
QJsonObject ReadingJson(const DeviceResult& r) {
    QJsonObject o{
        {QStringLiteral("address"), DottedAddress(r.address)},
        {QStringLiteral("status"), StatusName(r.status)},
        {QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error)}};
    if (!r.name.isEmpty()) {
        o.insert(QStringLiteral("name"), r.name);
    }
    if (r.reading) {
        // No list is passed for the notes, so keys the document leaves out are not named here,
        // unlike in ExportedDocument.
        o.insert(QStringLiteral("document"),
                 ConfigDocumentToJson(DocumentFromConfig(r.reading->config, r.reading->channels,
                                                         r.reading->serial, nullptr)));
    }
    return o;
}

// One line per address that accepted: the device's summary, or why it is not one.
void ReportScanned(Console& console, const DeviceResult& r) {
    // One branch serves both outcomes, since the object holds status and error; only the summary
    // depends on a reading.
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

// Runs the fleet, reports each result, and closes a run of several devices (or an
// interrupted one) with its summary on standard error.
void Tally::Add(const DeviceResult& r) {
    // Each result raises the total and exactly one of ok, unknown, unreachable, interrupted,
    // notStarted and failed, so those six add up to the total. The order of the tests decides
    // where a result with several traits goes.
    ++total;
    const bool changed = r.changed() == Tri::True;
    if (r.status == DeviceStatus::DryRun) {
        ++ok;
        wouldChange += r.wouldChange.isEmpty() ? 0 : 1;
    } else if (r.ok()) {
        ++ok;
        // Adding a bool counts 1 for true.
        okChanged += changed;
        okConfirmed += r.confirmed() == Tri::True;
    } else if (r.changed() == Tri::Unknown || r.confirmed() == Tri::Unknown) {
        // Tested before the status, so a device interrupted while a command was unanswered counts
        // as unknown: whether it changed matters more than why the run ended.
        ++unknown;
    } else if (r.status == DeviceStatus::Unreachable) {
        ++unreachable;
    } else if (r.status == DeviceStatus::Interrupted) {
        ++interrupted;
    } else if (r.status == DeviceStatus::NotStarted) {
        ++notStarted;
    } else {
        ++failed;
        // Devices that failed but are known to have changed, which the summary names apart because
        // they may be left half configured.
        failedChanged += changed;
    }
}

// A run may read "5 devices: 3 ok (2 changed, 1 confirmed), 1 failed, 1 unreachable". Failed and
// unreachable are shown even at 0, the rarer outcomes only when they occurred.
QString Tally::Text(bool changes, bool dryRun) const {
    QString text = QStringLiteral("%1 devices: %2 ok").arg(total).arg(ok);
    if (changes && dryRun) {
        text += QStringLiteral(" (%1 would change)").arg(wouldChange);
    } else if (changes) {
        text += QStringLiteral(" (%1 changed, %2 confirmed)").arg(okChanged).arg(okConfirmed);
    }
    text += QStringLiteral(", %1 failed").arg(failed);
    if (changes && failedChanged > 0) {
        text += QStringLiteral(" (%1 with changes)").arg(failedChanged);
    }
    text += QStringLiteral(", %1 unreachable").arg(unreachable);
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

// A copy for runs that only read. Without the observer the journal gets no entries from them, and
// they may be abandoned on an interrupt because no change is waiting for its answer. Timeout, jobs
// and window stay as given.
FleetOptions ReadOnlyFleet(const FleetOptions& fleet) {
    FleetOptions reading = fleet;
    reading.observer = nullptr;
    reading.abandonOnInterrupt = true;
    return reading;
}

// Runs the work on the listed addresses and returns the exit code. The targets must be in the
// journal first, otherwise a run cut off early would leave no record of the devices it had not
// reached.
int RunAndSummarise(const Invocation& in, const TargetList& list, const QString& command,
                    const DeviceWork& work, const std::function<void(DeviceResult&)>& report,
                    bool changes) {
    if (!StartJournal(in, list, command)) {
        return kExitInput;
    }
    Tally tally;
    int reported = kExitOk;
    const int fleetCode = RunFleet(
        list.targets.addresses, list.fleet, work,
        [&](const DeviceResult& done) {
            // A copy, because the finished result is const while the name is added here and the
            // report function may alter it.
            DeviceResult r = done;
            if (const auto name = list.targets.names.find(r.address);
                name != list.targets.names.end()) {
                r.name = name->second;
            }
            report(r);  // what it writes may still fail, and the device with it
            tally.Add(r);
            // Read after the report, so that a code the report function raised is counted.
            reported = std::max(reported, r.exitCode);
        },
        in.console);
    // An interrupt code stands by itself. Otherwise the higher one wins: with 1 from the fleet and
    // 3 from a report, the result is 3.
    const int code = IsInterruptCode(fleetCode) ? fleetCode : std::max(fleetCode, reported);
    int closing = code;
    // A journal that could not be written raises the code to at least the output error, even if
    // the devices all went well, but it does not hide an interrupt.
    if (list.journal && !list.journal->failure().isEmpty()) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + list.journal->failure() +
                       QStringLiteral("; no device was started after that"));
        closing = IsInterruptCode(code) ? code : std::max(code, int(kExitOutput));
    }
    const bool interrupted = IsInterruptCode(code);
    // A single device needs no summary and JSON output does without it; an interrupted run gets
    // one in either case.
    if ((tally.total > 1 && !in.console.json()) || interrupted) {
        in.console.Err(tally.Text(changes, in.Given("dry-run")) + StoppedText(code));
    }
    return closing;
}

// The same job for each address. The lambda names a reference as its return type, as otherwise the
// job would be copied at each call, and the job must live until the run returns.
int ApplyToTargets(const Invocation& in, const ApplyJob& job, const TargetList& list) {
    return ApplyWithJobs(
        in, [&job](uint32_t) -> const ApplyJob& { return job; }, list);
}

// Applies to each address the job that jobOf gives for it. The reference it returns has to stay
// valid for as long as the work on that device goes on, so the jobs should be kept by the caller
// and not made on the spot.
int ApplyWithJobs(const Invocation& in, const std::function<const ApplyJob&(uint32_t)>& jobOf,
                  const TargetList& list, const QString& nobodyHint) {
    int dryRuns = 0;
    int wouldChange = 0;
    size_t unreachable = 0;
    const int code = RunAndSummarise(
        in, list, QStringLiteral("apply"),
        [&jobOf](Conversation& c) { return ApplyTask(c, jobOf(c.address())); },
        [&](const DeviceResult& r) {
            if (r.status == DeviceStatus::DryRun) {
                ++dryRuns;
                wouldChange += r.wouldChange.isEmpty() ? 0 : 1;
            }
            unreachable += r.status == DeviceStatus::Unreachable ? 1 : 0;
            ReportApply(in.console, r);
        },
        true);
    // The hint is for the case that no target could be reached; one that was, even if it failed
    // later, suppresses it.
    if (!nobodyHint.isEmpty() && unreachable > 0 && unreachable == list.targets.addresses.size()) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + nobodyHint);
    }
    // The second number is all targets, not only those that were read: with 3 addresses, 2 read
    // and 1 of them differing, the line says 1 of 3.
    if (dryRuns > 0 && !in.console.json()) {
        in.console.Out(QStringLiteral("would change %1 of %2 devices")
                           .arg(wouldChange)
                           .arg(list.targets.addresses.size()));
    }
    return code;
}

// Lists the devices that would change address, each with its old and new one and the document's
// MAC if it names one. Without --with-network or an ip in the document nothing moves.
std::vector<Move> MovesOf(const ApplyJob& job, const Targets& targets) {
    std::vector<Move> moves;
    if (!job.options.withNetwork || !job.document.ip) {
        return moves;
    }
    for (const uint32_t target : targets.addresses) {
        if (*job.document.ip != target) {
            moves.push_back({target, *job.document.ip, job.document.mac});
        }
    }
    return moves;
}

// The safety rules that hold for a document before anything is sent.
bool CheckApply(const ApplyJob& job, const Targets& targets, QString* error) {
    const ConfigDocument& d = job.document;
    const bool many = targets.addresses.size() > 1;
    // The count of distinct addresses decides, so the same address given twice still passes as a
    // single device.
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
    // The MAC is judged only when it would be sent; a document may name one that serves just to
    // identify its unit.
    if (job.options.withMac && d.mac && !MacRefusal(*d.mac).isEmpty()) {
        *error = QStringLiteral("mac ") + MacRefusal(*d.mac);
        return false;
    }
    *error = NetworkValuesRefusal(job);
    return error->isEmpty();
}

// Empty when the ip, mask and gateway may be sent, or when they will not be sent at all.
// CheckApply asks for it last, so its answer becomes the final error text.
QString NetworkValuesRefusal(const ApplyJob& job) {
    const ConfigDocument& d = job.document;
    if (!job.options.withNetwork) {
        return {};
    }
    const QString refusal = NetworkRefusal(d.ip, d.mask, d.gateway);
    return refusal.isEmpty() ? QString()
                             : refusal + QStringLiteral(
                                             "; the unit would answer nowhere, nothing "
                                             "was sent");
}

// Keeps the warnings in the job and prints each behind the source text, which has to bring its own
// separator. The result is false only with --strict and at least one warning; the caller then
// stops before contacting a device.
bool DocumentChecked(const Invocation& in, const QString& source, ApplyJob* job) {
    job->documentWarnings = DocumentWarnings(job->document);
    for (const QString& w : job->documentWarnings) {
        in.console.Err(source + QStringLiteral("warning: ") + w);
    }
    return !(job->strict && !job->documentWarnings.isEmpty());
}

// Reads the flags only. The caller still has to put the document in before DocumentChecked or
// CheckApply can say anything about it.
ApplyJob JobOf(const Invocation& in) {
    ApplyJob job;
    job.dryRun = in.Given("dry-run");
    job.confirm = in.Given("confirm");
    job.strict = in.Given("strict");
    job.options.withNetwork = in.Given("with-network");
    job.options.withMac = in.Given("with-mac");
    return job;
}

}  // namespace tarnel::cli
