// A device's result for people and for --json: its notes, its failure, the lines of an apply
// and of a dry run, its reading, and the counts of a run's closing summary.
#pragma once

#include <QJsonObject>
#include <QString>

#include "documents/ConfigDocument.h"
#include "model/DeviceResult.h"
#include "report/Console.h"

namespace tarnel::cli {

void ReportNotes(Console& console, const DeviceResult& r);
// ", confirmed", ", confirm sent, no answer: may have been kept", or nothing.
QString ConfirmText(Tri confirmed);
// A dry run's lines: the frames it would send and the values it would change.
QString DryRunText(const DeviceResult& r);
// On standard error, unless the readable result on a terminal says it already.
void ReportFailure(Console& console, const DeviceResult& r, bool saidOnOut = false);
void ReportApply(Console& console, const DeviceResult& r);
// What ReportApply says, made without writing (on any thread: it only reads the console's
// settings), and then said: the lines for standard error, and standard output's part.
struct ApplyReport {
    QByteArray err;
    QByteArray out;
    bool made = false;
};
ApplyReport RenderApply(const Console& console, const DeviceResult& r);
void SayApply(Console& console, const ApplyReport& report);
QJsonObject ReadingJson(const DeviceResult& r);
// The document of what the device reported; what it leaves out is said on standard error.
ConfigDocument ExportedDocument(const DeviceResult& r, Console& console);
void ReportScanned(Console& console, const DeviceResult& r);

// Counts of a run's results for the closing summary: each device once, by what happened to it.
struct Tally {
    int total = 0, ok = 0, okChanged = 0, okConfirmed = 0, wouldChange = 0, failed = 0,
        failedChanged = 0, unknown = 0, unreachable = 0, interrupted = 0, notStarted = 0;

    void Add(const DeviceResult& r);
    // "30 devices: 27 ok (25 changed, 27 confirmed), 2 failed (1 with changes), 1 unreachable"
    QString text(bool changes, bool dryRun) const;
};

}  // namespace tarnel::cli
