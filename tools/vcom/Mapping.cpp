/*
 * Turns the command line's port arguments into a checked list of mappings, or the first fault
 * found. ReadMappings refuses control characters, then hands one argument after another to
 * PortsOf, which reads either a single mapping or a unit's channels. The results run through two
 * sets, one of paths and one of unit and channel pairs, which live across the arguments, so
 * clashes between two arguments are found as well.
 */
#include "Mapping.h"

#include <set>

#include <QDir>
#include <QRegularExpression>

#include "config/Address.h"
#include "wire/Protocol.h"

namespace tarnel::vcom {

// The expression has already limited the digits and the letter, so what is neither N nor O must be
// E. Either case is taken: "7e2" gives 7 data bits, parity 2 and 2 stop bits.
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
    // The code is padded with a zero to two hex digits, so a tab becomes \x09.
    QString shown;
    for (const QChar c : path) {
        shown += c.category() == QChar::Other_Control
                     ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                     : QString(c);
    }
    return shown;
}

// A path (or a mapping) with a control character in it cannot be taken: it would be written
// raw into every log line.
Expected<void> WithoutControls(const QString& what, const QString& path) {
    if (Visible(path) == path) {
        return {};
    }
    return Invalid(
        QString(),
        QStringLiteral("%1 \"%2\" holds a control character: refused").arg(what, Visible(path)));
}

// ADDRESS:CHANNEL=PATH[,FORMAT]
Expected<Mapping> ReadMapping(const QString& text, const std::optional<DataFormat>& format) {
    // Address and channel cannot hold '=', so the first one ends them and a later one belongs to
    // the path.
    static const QRegularExpression shape(QStringLiteral("^([0-9.]+):([0-9]+)=(.+)$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch()) {
        return Invalid(QString(),
                       QStringLiteral("\"%1\" is not ADDRESS:CHANNEL=PATH[,8E1]").arg(text));
    }
    Mapping out;
    if (!ParseDottedAddress(m.captured(1), &out.unit) || !CheckUnitAddress(out.unit)) {
        return Invalid(text,
                       QStringLiteral("\"%1\" is not a unit's IPv4 address").arg(m.captured(1)));
    }
    // A number too big for an int comes back from toInt as 0 and fails the range check below, as
    // channel 0 does.
    out.channel = m.captured(2).toInt();
    if (out.channel < 1 || out.channel > kChannelCount) {
        return Invalid(text, QStringLiteral("the channel is 1 to %1").arg(kChannelCount));
    }
    QString path = m.captured(3);
    out.format = format;
    // The last comma parts path from format: "/tmp/a,7E2" gives the path "/tmp/a" and 7E2 in place
    // of the common format. A path with its own comma needs a format behind it, since "/tmp/a,b"
    // is refused for "b". A comma in first place stays in the path, which therefore cannot become
    // empty.
    if (const qsizetype comma = path.lastIndexOf(QLatin1Char(',')); comma > 0) {
        out.format = ParseDataFormat(path.mid(comma + 1));
        if (!out.format) {
            return Invalid(text, QStringLiteral("\"%1\" is not a data format like 8N1 or 7E2")
                                     .arg(path.mid(comma + 1)));
        }
        path.truncate(comma);
    }
    out.path = path;
    return out;
}

// Every channel of a unit as DIR/<address>-ch<N>.
Expected<std::vector<Mapping>> LinksOf(const QString& argument, const QString& linksDir,
                                       const std::optional<DataFormat>& format) {
    uint32_t unit = 0;
    if (linksDir.isEmpty()) {
        return Invalid(QString(),
                       QStringLiteral("\"%1\": a unit alone wants --links DIR").arg(argument));
    }
    if (!ParseDottedAddress(argument, &unit)) {
        return Invalid(QString(), QStringLiteral("\"%1\" is not an IPv4 address").arg(argument));
    }
    std::vector<Mapping> these;
    // Numbers start at 1 like those ReadMapping takes, so a channel asked for in both forms
    // compares equal in ReadMappings.
    for (int n = 1; n <= kChannelCount; ++n) {
        these.push_back(
            {unit, n,
             QDir(linksDir).filePath(QStringLiteral("%1-ch%2").arg(DottedAddress(unit)).arg(n)),
             format});
    }
    return these;
}

// The ports one argument asks for: one mapping, or a unit's every channel.
Expected<std::vector<Mapping>> PortsOf(const QString& argument, const QString& linksDir,
                                       const std::optional<DataFormat>& format) {
    if (!argument.contains(QLatin1Char('='))) {
        return LinksOf(argument, linksDir, format);
    }
    Expected<Mapping> one = ReadMapping(argument, format);
    if (!one) {
        return one.error();
    }
    return std::vector<Mapping>{*std::move(one)};
}

}  // namespace

Expected<std::vector<Mapping>> ReadMappings(const QStringList& arguments, const QString& linksDir,
                                            const std::optional<DataFormat>& format) {
    if (Expected<void> plain = WithoutControls(QStringLiteral("--links"), linksDir); !plain) {
        return plain.error();
    }
    // All arguments are looked at before the first is parsed, because the messages further down
    // quote them as they are.
    for (const QString& argument : arguments) {
        if (Expected<void> plain = WithoutControls(QStringLiteral("the port"), argument); !plain) {
            return plain.error();
        }
    }
    std::vector<Mapping> ports;
    std::set<QString> paths;
    std::set<std::pair<uint32_t, int>> channels;
    for (const QString& argument : arguments) {
        const Expected<std::vector<Mapping>> these = PortsOf(argument, linksDir, format);
        if (!these) {
            return these.error();
        }
        for (const Mapping& m : *these) {
            // Paths are compared in absolute, cleaned form, so "/tmp/x/../a" and "/tmp/a" count as
            // one. This works on the text and resolves no symbolic link. The mapping itself keeps
            // the path as given.
            if (!paths.insert(QDir::cleanPath(QDir(m.path).absolutePath())).second) {
                return Invalid(QString(), QStringLiteral("%1 is named twice").arg(m.path));
            }
            // Catches a channel with two different paths, such as a unit given alone and one of
            // its channels given again with a path of its own.
            if (!channels.insert({m.unit, m.channel}).second) {
                Failure twice = Invalid(
                    QString(), QStringLiteral("%1 channel %2 is mapped twice: the unit takes one "
                                              "connection per channel")
                                   .arg(DottedAddress(m.unit))
                                   .arg(m.channel));
                twice.address = m.unit;
                return twice;
            }
            ports.push_back(m);
        }
    }
    // An empty argument list comes through both loops without a fault and is refused here; a
    // --links directory alone asks for no port.
    if (ports.empty()) {
        return Invalid(QString(),
                       QStringLiteral("no port asked for (ADDRESS:CHANNEL=PATH, or --links DIR "
                                      "ADDRESS)"));
    }
    return ports;
}

}  // namespace tarnel::vcom
