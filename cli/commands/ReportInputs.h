// What report reads, joined by MAC: each unit's planned document (a site folder), its last run
// and reading (journals) and its last data-path test (test --json). Every field read is
// checked; a line that is not what its kind says is refused with its file and line.
#pragma once

#include <optional>
#include <vector>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "base/Failure.h"
#include "documents/ConfigDocument.h"
#include "model/DeviceResult.h"
#include "model/Outcome.h"

namespace tarnel::cli {

struct TestedChannel {
    int channel = 0;
    ChannelOutcome outcome = ChannelOutcome::NoEcho;
    QString reason;
    std::optional<bool> serialLine;  // false: faster than the line's rate
};

struct UnitTest {
    DeviceStatus status = DeviceStatus::Ok;
    std::vector<TestedChannel> channels;
    QJsonObject json;  // as test --json wrote it
};

// A journal's end of the last run that reached the unit.
struct LastRun {
    QString time;
    DeviceStatus status = DeviceStatus::Ok;
    bool verified = false;
    Tri confirmed = Tri::False;
};

struct RecordedUnit {
    QString mac;           // empty when no input names it
    uint32_t address = 0;  // where it answers as far as the inputs tell; 0 when none does
    std::optional<ConfigDocument> planned;  // its site folder's document
    std::optional<ConfigDocument> reading;  // the last one a journal kept
    std::optional<LastRun> run;
    std::optional<UnitTest> test;
};

struct ReportInput {
    QString path;
    QString kind;  // "site folder", "journal", "test output", "journal and test output", "empty"
};

struct RecordInputs {
    std::vector<RecordedUnit> units;  // by address, those with none last
    std::vector<ReportInput> inputs;
    QStringList notes;  // for standard error: lines skipped (a last line cut by a crash)
};

// Later inputs, and later lines, override earlier ones; or the first fault, of its input (at
// its line for a journal or a test output).
Expected<RecordInputs> ReadRecordInputs(const QStringList& paths);

}  // namespace tarnel::cli
