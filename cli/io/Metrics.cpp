#include "io/Metrics.h"

#include <functional>

#include <QStringList>

#include "io/Files.h"

namespace tarnel::cli {

namespace {

// A label value as the exposition format wants it: backslash, double quote and line feed
// escaped, everything else (UTF-8 among it) as it is.
QString EscapedLabel(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\') {
            out += QLatin1String("\\\\");
        } else if (c == u'"') {
            out += QLatin1String("\\\"");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

// Milliseconds as exact decimal seconds ("1767052800.125"), never through a double.
QString Seconds(qint64 ms) {
    const bool negative = ms < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(ms) : quint64(ms);
    return QStringLiteral("%1%2.%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(magnitude / 1000)
        .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

// The labels that join a unit's series: the document is there so that two documents of one
// name and MAC still make two series (a textfile with one series twice is refused whole).
QString UnitLabels(const UnitMetrics& unit) {
    return QStringLiteral("name=\"%1\",mac=\"%2\",document=\"%3\"")
        .arg(EscapedLabel(unit.name), EscapedLabel(unit.mac), EscapedLabel(unit.document));
}

QString InfoLabels(const UnitMetrics& unit) {
    return QStringLiteral("name=\"%1\",mac=\"%2\",address=\"%3\",document=\"%4\"")
        .arg(EscapedLabel(unit.name), EscapedLabel(unit.mac), EscapedLabel(unit.address),
             EscapedLabel(unit.document));
}

struct UnitGauge {
    const char* name;
    const char* help;
    // The sample's labels and value, or nothing when the unit has none.
    std::function<std::optional<std::pair<QString, QString>>(const UnitMetrics&)> sample;
};

const UnitGauge kUnitGauges[] = {
    {"tarnel_unit_up", "Whether the unit answered in the last round (1) or not (0).",
     [](const UnitMetrics& u) {
         return std::optional(std::pair(UnitLabels(u), QString::number(u.up ? 1 : 0)));
     }},
    {"tarnel_unit_drift_values", "How many values the unit holds otherwise than its document.",
     [](const UnitMetrics& u) {
         return std::optional(std::pair(UnitLabels(u), QString::number(u.driftValues)));
     }},
    {"tarnel_unit_last_answer_timestamp_seconds",
     "When the unit last answered, in seconds since 1970 (none before its first answer).",
     [](const UnitMetrics& u) -> std::optional<std::pair<QString, QString>> {
         if (!u.lastAnswerUnixMs) {
             return std::nullopt;
         }
         return std::pair(UnitLabels(u), Seconds(*u.lastAnswerUnixMs));
     }},
    {"tarnel_unit_info", "The unit's name, MAC, address and document; always 1.",
     [](const UnitMetrics& u) {
         return std::optional(std::pair(InfoLabels(u), QStringLiteral("1")));
     }},
};

void Family(QString* out, const char* name, const char* help, const QStringList& samples) {
    if (samples.isEmpty()) {  // no HELP and TYPE without a sample
        return;
    }
    *out += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n")
                .arg(QLatin1String(name), QLatin1String(help));
    for (const QString& sample : samples) {
        *out += QLatin1String(name) + sample + u'\n';
    }
}

}  // namespace

QByteArray MetricsText(const RoundMetrics& round) {
    QString out;
    for (const UnitGauge& gauge : kUnitGauges) {
        QStringList samples;
        for (const UnitMetrics& unit : round.units) {
            if (const auto sample = gauge.sample(unit)) {
                samples.append(QStringLiteral("{%1} %2").arg(sample->first, sample->second));
            }
        }
        Family(&out, gauge.name, gauge.help, samples);
    }
    Family(&out, "tarnel_watch_round_duration_seconds", "How long the last round took.",
           {QStringLiteral(" ") + Seconds(round.roundDurationMs)});
    return out.toUtf8();
}

Expected<void> WriteMetricsTextfile(const QString& path, const RoundMetrics& round) {
    return WriteOutput(path, MetricsText(round));
}

}  // namespace tarnel::cli
