#include "Mapping.h"

#include <set>

#include <QDir>
#include <QRegularExpression>

#include "config/Address.h"
#include "wire/Protocol.h"

namespace tarnel::vcom {

std::optional<DataFormat> ParseDataFormat(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([78])([NOEnoe])([12])$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QChar parity = m.captured(2).at(0).toUpper();
    return DataFormat{m.captured(1).toInt(),
                      parity == QLatin1Char('N')   ? 0
                      : parity == QLatin1Char('O') ? 1
                                                   : 2,
                      m.captured(3).toInt()};
}

namespace {

// A path with its control characters as \xNN, so that a message stays one readable line.
QString Visible(const QString& path) {
    QString shown;
    for (const QChar c : path) {
        shown += c.category() == QChar::Other_Control
                     ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                     : QString(c);
    }
    return shown;
}

// Why a path (or a mapping) cannot be taken: a control character in it would be written raw
// into every log line.
QString ControlRefusal(const QString& what, const QString& path) {
    if (Visible(path) == path) {
        return {};
    }
    return QStringLiteral("%1 \"%2\" holds a control character: refused").arg(what, Visible(path));
}

// ADDRESS:CHANNEL=PATH[,FORMAT]
bool ReadMapping(const QString& text, const std::optional<DataFormat>& format, Mapping* out,
                 QString* error) {
    static const QRegularExpression shape(QStringLiteral("^([0-9.]+):([0-9]+)=(.+)$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch()) {
        *error = QStringLiteral("\"%1\" is not ADDRESS:CHANNEL=PATH[,8E1]").arg(text);
        return false;
    }
    if (!ParseDottedAddress(m.captured(1), &out->unit) ||
        !UnitAddressRefusal(out->unit).isEmpty()) {
        *error = QStringLiteral("%1: \"%2\" is not a unit's IPv4 address").arg(text, m.captured(1));
        return false;
    }
    out->channel = m.captured(2).toInt();
    if (out->channel < 1 || out->channel > kChannelCount) {
        *error = QStringLiteral("%1: the channel is 1 to %2").arg(text).arg(kChannelCount);
        return false;
    }
    QString path = m.captured(3);
    out->format = format;
    if (const qsizetype comma = path.lastIndexOf(QLatin1Char(',')); comma > 0) {
        out->format = ParseDataFormat(path.mid(comma + 1));
        if (!out->format) {
            *error = QStringLiteral("%1: \"%2\" is not a data format like 8N1 or 7E2")
                         .arg(text, path.mid(comma + 1));
            return false;
        }
        path.truncate(comma);
    }
    out->path = path;
    return true;
}

}  // namespace

Mappings ReadMappings(const QStringList& arguments, const QString& linksDir,
                      const std::optional<DataFormat>& format) {
    Mappings result;
    result.error = ControlRefusal(QStringLiteral("--links"), linksDir);
    for (const QString& argument : arguments) {
        if (result.error.isEmpty()) {
            result.error = ControlRefusal(QStringLiteral("the port"), argument);
        }
    }
    if (!result.error.isEmpty()) {
        return result;
    }
    std::set<QString> paths;
    std::set<std::pair<uint32_t, int>> channels;
    for (const QString& argument : arguments) {
        std::vector<Mapping> these;
        if (argument.contains(QLatin1Char('='))) {
            Mapping m;
            if (!ReadMapping(argument, format, &m, &result.error)) {
                return result;
            }
            these.push_back(m);
        } else {
            uint32_t unit = 0;
            if (linksDir.isEmpty() || !ParseDottedAddress(argument, &unit)) {
                result.error =
                    linksDir.isEmpty()
                        ? QStringLiteral("\"%1\": a unit alone wants --links DIR").arg(argument)
                        : QStringLiteral("\"%1\" is not an IPv4 address").arg(argument);
                return result;
            }
            for (int n = 1; n <= kChannelCount; ++n) {
                these.push_back({unit, n,
                                 QDir(linksDir).filePath(
                                     QStringLiteral("%1-ch%2").arg(DottedAddress(unit)).arg(n)),
                                 format});
            }
        }
        for (const Mapping& m : these) {
            if (!paths.insert(QDir::cleanPath(QDir(m.path).absolutePath())).second) {
                result.error = QStringLiteral("%1 is named twice").arg(m.path);
                return result;
            }
            if (!channels.insert({m.unit, m.channel}).second) {
                result.error = QStringLiteral(
                                   "%1 channel %2 is mapped twice: the unit takes one "
                                   "connection per channel")
                                   .arg(DottedAddress(m.unit))
                                   .arg(m.channel);
                return result;
            }
            result.ports.push_back(m);
        }
    }
    if (result.ports.empty()) {
        result.error = QStringLiteral(
            "no port asked for (ADDRESS:CHANNEL=PATH, or --links DIR "
            "ADDRESS)");
    }
    return result;
}

}  // namespace tarnel::vcom
