/*
 * Turns device results into readable lines or JSON for the console, and counts them for a summary.
 * An apply is first rendered into two byte strings and then said, so the rendering can be
 * separated from the writing; ReportApply does both in a row. Scans and exports start from the
 * reading held in the result. A Tally takes each result through Add, and text then words the
 * totals.
 */
#include "report/DeviceReport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "device/Checks.h"
#include "report/ReadingText.h"
#include "report/ResultJson.h"
#include "wire/FrameDescription.h"

namespace tarnel::cli {

namespace {

QString NoteText(const DeviceResult& r, const QString& note) {
    return TargetText(r) + QStringLiteral(": ") + note;
}

// The three texts go into one arg call, so a percent sign inside a device's name or error is not
// taken for a placeholder.
QString FailureText(const DeviceResult& r) {
    return QStringLiteral("%1: %2: %3").arg(TargetText(r), StatusName(r.status), r.error);
}

}  // namespace

void ReportNotes(Console& console, const DeviceResult& r) {
    for (const QString& note : r.notes) {
        console.Note(NoteText(r, note));
    }
}

// On standard error, unless the readable result on a terminal says it already.
void ReportFailure(Console& console, const DeviceResult& r, bool saidOnOut) {
    if (!(saidOnOut && console.outIsTerminal())) {
        console.Err(FailureText(r));
    }
}

// False adds nothing here; ApplyText says it in a line of its own when there are changes to lose.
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

// Values that would change come first, then each frame as hex bytes with its meaning. The count in
// the first line is of frames, not of changed values.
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

QString ApplyText(const DeviceResult& r) {
    if (r.status == DeviceStatus::DryRun) {
        return DryRunText(r);
    }
    // A device that took a new address is shown with both, the old one first.
    const QString at = r.movedTo
                           ? QStringLiteral("%1 → %2").arg(TargetText(r), DottedAddress(*r.movedTo))
                           : TargetText(r);
    QString head = QStringLiteral("%1: %2").arg(at, StatusName(r.status));
    // A confirmation that was answered is itself an applied command but not a change, so it is
    // taken off: three applied frames, one of them the confirmation, read "2 change(s) applied".
    const qsizetype applied =
        r.framesWith({CommandOutcome::Applied}).size() - (r.confirmed() == Tri::True ? 1 : 0);
    if (r.ok()) {
        head += applied > 0 ? QStringLiteral(", %1 change(s) applied").arg(applied)
                            : QStringLiteral(", no change needed");
        head += r.verified ? QStringLiteral(", verified") : QStringLiteral(", not all verified");
    } else {
        head += QStringLiteral(": ") + r.error;
    }
    QStringList lines{head + ConfirmText(r.confirmed())};
    // Every command is listed whatever its outcome, so a partly applied run shows where it
    // stopped.
    for (const CommandRecord& c : r.commands) {
        lines.append(
            QStringLiteral("  %1: %2").arg(OutcomeLabel(c.outcome), DescribeCommand(c.frame)));
    }
    // An unknown change counts as a possible one, so the line appears for it too. An unknown
    // confirmation is left out, as ConfirmText has already worded it.
    if (r.changed() != Tri::False && r.confirmed() == Tri::False) {
        lines.append(
            QStringLiteral("  not confirmed: the device loses these changes when it "
                           "restarts"));
    }
    return lines.join(QLatin1Char('\n'));
}

// Standard error's part is built in the order notes, warnings, failure. Nothing is written and the
// console is const, so its settings must not change while this runs on another thread.
ApplyReport RenderApply(const Console& console, const DeviceResult& r) {
    ApplyReport report;
    report.made = true;
    const auto err = [&report](const QString& line) { report.err += line.toUtf8() + '\n'; };
    if (!console.quiet()) {
        for (const QString& note : r.notes) {
            err(NoteText(r, note));
        }
    }
    // The first documentWarnings entries are skipped: with five warnings and a count of two, the
    // last three are printed. The JSON record still carries all five.
    for (const QString& w : r.warnings.mid(r.documentWarnings)) {
        err(TargetText(r) + QStringLiteral(": warning: ") + w);
    }
    // The failure line is left out only when the readable text shows the same error on the same
    // terminal. Under quiet outIsTerminal is false, so the failure is still said.
    if (!r.ok() && !(!console.json() && console.outIsTerminal())) {
        err(FailureText(r));
    }
    // JSON is made even when quiet, while the readable text is not.
    if (console.json()) {
        report.out = QJsonDocument(ResultToJson(r)).toJson(QJsonDocument::Compact) + '\n';
    } else if (!console.quiet()) {
        report.out = ApplyText(r).toUtf8() + '\n';
    }
    return report;
}

void SayApply(Console& console, const ApplyReport& report) {
    console.ErrBytes(report.err);
    // OutBytes would erase and redraw the progress line even for nothing to write; ErrBytes makes
    // this check itself.
    if (!report.out.isEmpty()) {
        console.OutBytes(report.out);
    }
}

void ReportApply(Console& console, const DeviceResult& r) {
    SayApply(console, RenderApply(console, r));
}

// The result must hold a reading, since it is dereferenced without a test.
ConfigDocument ExportedDocument(const DeviceResult& r, Console& console) {
    QStringList notes;
    const DecodedConfig& d = *r.reading;
    const ConfigDocument document = DocumentFromConfig(d.config, d.channels, d.serial, &notes);
    // Put ahead of the conversion's own notes, so the reader first learns that whole channels are
    // absent.
    if (!MissingText(d).isEmpty()) {
        notes.prepend(MissingText(d) + QStringLiteral("; the document leaves them out"));
    }
    for (const QString& note : notes) {
        console.Err(TargetText(r) + QStringLiteral(": ") + note);
    }
    return document;
}

// The error key is always there, null when nothing went wrong, while name and document appear only
// when the result has them.
QJsonObject ReadingJson(const DeviceResult& r) {
    QJsonObject o{
        {QStringLiteral("address"), DottedAddress(r.address)},
        {QStringLiteral("status"), StatusName(r.status)},
        {QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error)}};
    if (!r.name.isEmpty()) {
        o.insert(QStringLiteral("name"), r.name);
    }
    if (r.reading) {
        o.insert(QStringLiteral("document"), ReadingDocumentJson(*r.reading));
    }
    return o;
}

// One line per address that accepted: the device's summary, or why it is not one.
void ReportScanned(Console& console, const DeviceResult& r) {
    if (console.json()) {
        QJsonObject o = ReadingJson(r);
        // A result without a reading gets no summary key; its status and error tell why.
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
    // The branches are tried in order and each result takes one, so the six outcome counts add up
    // to total. Unknown is tested before the connection and interrupt cases: a device that went
    // silent after a command was written may have changed, and must not pass for merely
    // unreachable.
    ++total;
    const bool changed = r.changed() == Tri::True;
    if (r.status == DeviceStatus::DryRun) {
        ++ok;
        // Counts devices, not values: one with four values to change adds 1.
        wouldChange += r.wouldChange.isEmpty() ? 0 : 1;
    } else if (r.ok()) {
        ++ok;
        okChanged += changed;
        okConfirmed += r.confirmed() == Tri::True;
    } else if (r.changed() == Tri::Unknown || r.confirmed() == Tri::Unknown) {
        ++unknown;
    } else if (NoConnection(r.status)) {
        ++unreachable;
    } else if (r.status == DeviceStatus::Interrupted) {
        ++interrupted;
    } else if (r.status == DeviceStatus::NotStarted) {
        ++notStarted;
    } else {
        ++failed;
        // A part of failed, not a count beside it; okChanged and okConfirmed relate to ok in the
        // same way.
        failedChanged += changed;
    }
}

// The ok, failed and unreachable counts are always given, even at zero. With changes set, three
// devices may read "3 devices: 2 ok (1 changed, 1 confirmed), 0 failed, 1 unreachable".
QString Tally::text(bool changes, bool dryRun) const {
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
    // These rarer outcomes are named only when at least one device had them.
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

}  // namespace tarnel::cli
