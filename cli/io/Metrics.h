// What a watch round found, as the Prometheus text exposition that node_exporter's textfile
// collector serves: one series of each gauge per unit, joined by their mac and name labels.
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "base/Failure.h"

namespace tarnel::cli {

struct UnitMetrics {
    QString name;      // the document's "name" (or its file's base name when it has none)
    QString mac;       // as the document names it, in the tree's MAC spelling
    QString address;   // where it was read (or its document's address when it did not answer)
    QString document;  // the document's path as given on the command line's folder
    bool up = false;
    int driftValues = 0;
    std::optional<qint64> lastAnswerUnixMs;  // never answered: none
};

struct RoundMetrics {
    std::vector<UnitMetrics> units;
    qint64 roundDurationMs = 0;
};

// The text exposition of a round: HELP and TYPE, then one sample per unit, of each gauge.
QByteArray MetricsText(const RoundMetrics& round);
// Writes the Prometheus text exposition atomically (a temporary file in FILE's folder, renamed).
// By WriteOutput's rules: a missing FILE is made, a device or FIFO (/dev/stdout) written through.
Expected<void> WriteMetricsTextfile(const QString& path, const RoundMetrics& round);

}  // namespace tarnel::cli
