// report: the record handed over with a site. One row per unit, by its MAC: where it answers,
// each channel's ports, remote, serial setting and mode (from the site folder's documents), the
// last verification and confirm (from journals) and the last data-path test (from journals'
// neighbours, the JSON Lines of test --json). CSV for spreadsheets, or one printable page.
#include "commands/ReportCommand.h"

#include <map>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "commands/FleetRuns.h"
#include "commands/SiteCommands.h"
#include "config/Address.h"
#include "io/Files.h"
#include "io/SiteFolder.h"
#include "report/DeviceReport.h"

namespace tarnel::cli {

namespace {

struct UnitRow {
    QString mac;
    QString address;
    std::optional<ConfigDocument> document;
    QString source;    // the document's file
    QString checked;   // when the last run that reached it ended
    QString verified;  // "true", "false" or empty when no journal tells
    QString confirmed;
    QString status;
    QString test;  // the last data-path test's judgement
};

struct Record {
    std::map<QString, UnitRow> byMac;                // units known by MAC
    std::map<QString, QString> macAt;                // address -> the MAC last known there
    std::vector<std::pair<QString, QString>> tests;  // address -> judgement, in order read

    UnitRow& Unit(const QString& mac, const QString& address) {
        UnitRow& row = byMac[mac];
        row.mac = mac;
        if (!address.isEmpty()) {
            row.address = address;
            macAt[address] = mac;
        }
        return row;
    }
};

// A folder's documents: what each unit was given.
bool ReadSite(const QString& dir, Record* record, QString* error) {
    const Folder folder = ReadFolder(dir);
    if (!folder.refused.isEmpty()) {
        *error = dir + QStringLiteral(": ") + folder.refused.join(QStringLiteral("; "));
        return false;
    }
    for (const auto& [address, path] : folder.files) {
        ConfigDocument document;
        if (!ReadDocumentFile(path, ParseConfigDocument, &document, error)) {
            return false;
        }
        const QString at = DottedAddress(document.ip.value_or(address));
        const QString mac = document.mac ? FormatMac(document.mac->data()) : QString();
        UnitRow& row = record->Unit(mac.isEmpty() ? QStringLiteral("?") + at : mac, at);
        row.mac = mac;
        row.document = document;
        row.source = path;
    }
    return true;
}

QString TriText(const QJsonValue& v) {
    return v.isBool() ? (v.toBool() ? QStringLiteral("yes") : QStringLiteral("no")) : v.toString();
}

// "8 echoed", "6 of 8 echoed: channel 2 noEcho, channel 5 refused"
QString TestJudgement(const QJsonArray& channels) {
    int echoed = 0;
    QStringList faults;
    for (const QJsonValue& c : channels) {
        const QString outcome = c[QLatin1String("outcome")].toString();
        if (ChannelOutcomeOfName(outcome) == ChannelOutcome::Echoed) {
            ++echoed;
        } else {
            faults.append(QStringLiteral("channel %1 %2")
                              .arg(c[QLatin1String("channel")].toInt())
                              .arg(outcome));
        }
    }
    return faults.isEmpty() ? QStringLiteral("%1 echoed").arg(echoed)
                            : QStringLiteral("%1 of %2 echoed: %3")
                                  .arg(echoed)
                                  .arg(channels.size())
                                  .arg(faults.join(QStringLiteral(", ")));
}

// A journal's units (its end records), or test --json's channel results.
void ReadLines(const QByteArray& bytes, Record* record) {
    for (const QByteArray& line : bytes.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString address = o.value(QLatin1String("address")).toString();
        if (o.value(QLatin1String("event")) == QLatin1String("unit")) {
            record->Unit(o.value(QLatin1String("mac")).toString(),
                         o.value(QLatin1String("at")).toString());
        } else if (o.value(QLatin1String("event")) == QLatin1String("end") &&
                   o.contains(QLatin1String("mac"))) {
            // Where it was read last, or where a move that was not followed sent it.
            const QString at =
                o.value(QLatin1String(o.contains(QLatin1String("answersAt")) ? "answersAt"
                                                                             : "movedTo"))
                    .toString();
            UnitRow& row = record->Unit(o.value(QLatin1String("mac")).toString(), at);
            row.checked = o.value(QLatin1String("time")).toString();
            row.verified = TriText(o.value(QLatin1String("verified")));
            row.confirmed = TriText(o.value(QLatin1String("confirmed")));
            row.status = o.value(QLatin1String("status")).toString();
        } else if (!o.contains(QLatin1String("event")) &&
                   o.value(QLatin1String("channels")).isArray()) {
            record->tests.emplace_back(address,
                                       TestJudgement(o.value(QLatin1String("channels")).toArray()));
        }
    }
}

bool ReadInputs(const QStringList& inputs, Record* record, QString* error) {
    for (const QString& input : inputs) {
        if (QFileInfo(input).isDir()) {
            if (!ReadSite(input, record, error)) {
                return false;
            }
            continue;
        }
        QByteArray bytes;
        if (!ReadJournalFile(input, &bytes, error)) {
            return false;
        }
        ReadLines(bytes, record);
    }
    // A test names the unit by the address it answered at.
    for (const auto& [address, judgement] : record->tests) {
        if (const auto mac = record->macAt.find(address); mac != record->macAt.end()) {
            record->byMac[mac->second].test = judgement;
        }
    }
    return true;
}

QStringList Header() {
    QStringList h{QStringLiteral("mac"),      QStringLiteral("address"),
                  QStringLiteral("verified"), QStringLiteral("confirmed"),
                  QStringLiteral("checked"),  QStringLiteral("test")};
    for (int n = 1; n <= kChannelCount; ++n) {
        for (const char* key : {"localPort", "remote", "serial", "mode"}) {
            h.append(QStringLiteral("ch%1.%2").arg(n).arg(QLatin1String(key)));
        }
    }
    return h;
}

// "9600 8N1" of what the document names; what it leaves out stays out.
QString SerialCell(const ChannelDocument& c) {
    if (!c.HasSerial()) {
        return {};
    }
    static const char kParity[] = "NOE";
    const QString parity =
        c.parity ? QString(QLatin1Char(kParity[*c.parity])) : QStringLiteral("?");
    return QStringLiteral("%1 %2%3%4")
        .arg(c.baud ? QString::number(*c.baud) : QStringLiteral("?"),
             c.dataBits ? QString::number(*c.dataBits) : QStringLiteral("?"), parity,
             c.stopBits ? QString::number(*c.stopBits) : QStringLiteral("?"));
}

QStringList Cells(const UnitRow& row) {
    QStringList cells{row.mac, row.address, row.verified, row.confirmed, row.checked, row.test};
    for (int n = 1; n <= kChannelCount; ++n) {
        const ChannelDocument* c = row.document ? row.document->Channel(n) : nullptr;
        if (c == nullptr) {
            cells << QString() << QString() << QString() << QString();
            continue;
        }
        const QString remote =
            c->remoteIp || c->remotePort
                ? QStringLiteral("%1:%2").arg(
                      c->remoteIp ? DottedAddress(*c->remoteIp) : QStringLiteral("?"),
                      c->remotePort ? QString::number(*c->remotePort) : QStringLiteral("?"))
                : QString();
        cells << (c->localPort ? QString::number(*c->localPort) : QString()) << remote
              << SerialCell(*c)
              << (c->mode ? (*c->mode == 0 ? QStringLiteral("server") : QStringLiteral("client"))
                          : QString());
    }
    return cells;
}

// RFC 4180: CRLF between records, a field quoted when it holds a comma, a quote or a line end.
QString CsvField(const QString& field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r'))) {
        return field;
    }
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray Csv(const std::vector<QStringList>& rows) {
    QString text;
    for (const QStringList& row : rows) {
        QStringList fields;
        for (const QString& f : row) {
            fields.append(CsvField(f));
        }
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

QByteArray Html(const std::vector<QStringList>& rows, const QString& title) {
    QString html = QStringLiteral(
                       "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>%1</title>\n<style>\n"
                       "body { font-family: sans-serif; margin: 1em; }\n"
                       "table { border-collapse: collapse; font-size: 9pt; }\n"
                       "th, td { border: 1px solid #888; padding: 2px 4px; text-align: left; "
                       "vertical-align: top; }\n"
                       "th { background: #eee; }\n"
                       "tr { page-break-inside: avoid; }\n"
                       "@media print { body { margin: 0; } table { font-size: 7pt; } "
                       "@page { size: landscape; } }\n"
                       "</style>\n</head>\n<body>\n<h1>%1</h1>\n<table>\n")
                       .arg(title.toHtmlEscaped());
    for (size_t k = 0; k < rows.size(); ++k) {
        const QString cell = k == 0 ? QStringLiteral("th") : QStringLiteral("td");
        html += QStringLiteral("<tr>");
        for (const QString& f : rows[k]) {
            html += QStringLiteral("<%1>%2</%1>").arg(cell, f.toHtmlEscaped());
        }
        html += QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n<p>%1 unit(s).</p>\n</body>\n</html>\n").arg(rows.size() - 1);
    return html.toUtf8();
}

}  // namespace

int ReportCommand(const Invocation& in) {
    if (in.args.isEmpty()) {
        return InputError(in.console,
                          QStringLiteral("report wants site folders, journals or test --json "
                                         "outputs"));
    }
    const QString format =
        in.Given("format") ? in.parser.value(QStringLiteral("format")) : QStringLiteral("csv");
    if (format != QLatin1String("csv") && format != QLatin1String("html")) {
        return InputError(in.console,
                          QStringLiteral("--format wants csv or html, not \"%1\"").arg(format));
    }
    Record record;
    QString error;
    if (!ReadInputs(in.args, &record, &error)) {
        return InputError(in.console, error);
    }
    std::vector<QStringList> rows{Header()};
    for (const auto& [mac, row] : record.byMac) {
        rows.push_back(Cells(row));
    }
    const QByteArray bytes =
        format == QLatin1String("csv")
            ? Csv(rows)
            : Html(
                  rows,
                  QStringLiteral("Tarnel site record: %1").arg(in.args.join(QStringLiteral(", "))));
    if (!in.Given("output")) {
        in.console.OutBytes(bytes);
        return kExitOk;
    }
    if (!WriteOutput(in.parser.value(QStringLiteral("output")), bytes, &error)) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + error);
        return kExitOutput;
    }
    return kExitOk;
}

}  // namespace tarnel::cli
