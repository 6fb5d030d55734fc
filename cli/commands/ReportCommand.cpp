// report: the record handed over with a site. One row per unit, by its MAC: its name, where it
// answers, mask and gateway, each channel's ports, remote, serial setting and mode, the last
// verification and confirm, and the last data-path test, per unit and per channel. A value
// read from the unit (a journal's last reading) outranks the planned one (the site folder's
// document), which the cell names beside it where the two differ; what neither tells is said
// to be not known. CSV for spreadsheets (no cell a formula), one printable page, or JSON Lines.
#include "commands/ReportCommand.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include "commands/ReportInputs.h"
#include "config/Address.h"
#include "io/Files.h"

namespace tarnel::cli {

namespace {

// Besides being shown, this text is compared against in HtmlUnit, where a cell holding it is not
// marked as failed. Cells that mean an absent value must therefore use this constant and not a
// spelling of their own.
const QString kNotKnown = QStringLiteral("not known");

QString Known(const std::optional<QString>& text) {
    return text ? *text : kNotKnown;
}

// The first argument wins whenever it holds a value, even an empty string or 0; only an absent one
// falls through to the second. The callers choose the precedence by the order they pass: UnitCells
// and JsonLines put the planned name first.
template <typename T>
std::optional<T> Either(const std::optional<T>& read, const std::optional<T>& planned) {
    return read ? read : planned;
}

// True only when both sides are there and unequal. A value known from one side alone is no
// disagreement, so it gets no "(planned ...)" note.
template <typename T>
bool Differs(const std::optional<T>& read, const std::optional<T>& planned) {
    return read && planned && *read != *planned;
}

// The value shown, with the planned one beside it where the unit was read otherwise.
template <typename T, typename Text>
QString ReadOverPlanned(const std::optional<T>& read, const std::optional<T>& planned, Text text) {
    const std::optional<T> shown = Either(read, planned);
    QString cell = shown ? text(*shown) : kNotKnown;
    if (Differs(read, planned)) {
        cell += QStringLiteral(" (planned %1)").arg(text(*planned));
    }
    return cell;
}

// "10.0.5.20:9000"; what is missing said.
QString RemoteText(const ChannelDocument& c) {
    if (c.remoteIp && c.remotePort) {
        return QStringLiteral("%1:%2").arg(DottedAddress(*c.remoteIp)).arg(*c.remotePort);
    }
    if (c.remoteIp) {
        return DottedAddress(*c.remoteIp) + QStringLiteral(", port not known");
    }
    // Reached only without an address: a port alone still gives "port 9000, address not known",
    // and neither part gives the plain not-known text.
    return c.remotePort ? QStringLiteral("port %1, address not known").arg(*c.remotePort)
                        : kNotKnown;
}

// "9600 8N1"; a part not known as "?".
QString DocumentSerialText(const ChannelDocument& c) {
    // A channel with no serial setting gets the not-known text instead of a row of question marks.
    if (!c.HasSerial()) {
        return kNotKnown;
    }
    // The parity value indexes this string directly: 0 gives N, 1 gives O and 2 gives E. A further
    // parity value needs its letter here first.
    static const char kParity[] = "NOE";
    const auto part = [](const std::optional<int>& v) {
        return v ? QString::number(*v) : QStringLiteral("?");
    };
    const QString text =
        QStringLiteral("%1 %2%3%4")
            .arg(part(c.baud), part(c.dataBits),
                 c.parity ? QString(QLatin1Char(kParity[*c.parity])) : QStringLiteral("?"),
                 part(c.stopBits));
    // One missing part is enough for the explanation of the question mark: 8 data bits, no parity
    // and 1 stop bit without a baud rate read "? 8N1 (? not known)".
    return c.baud && c.dataBits && c.parity && c.stopBits ? text
                                                          : text + QStringLiteral(" (? not known)");
}

// A channel's cells from what was read, else what was planned, the plan named where it differs.
QStringList ChannelCells(const ChannelDocument* read, const ChannelDocument* planned) {
    // An empty document stands in for a missing side, so the code below can read each field
    // without asking for null. It must outlive r and p, which may refer to it.
    const ChannelDocument none;
    const ChannelDocument& r = read ? *read : none;
    const ChannelDocument& p = planned ? *planned : none;
    ChannelDocument shown;
    shown.localPort = Either(r.localPort, p.localPort);
    shown.remoteIp = Either(r.remoteIp, p.remoteIp);
    shown.remotePort = Either(r.remotePort, p.remotePort);
    shown.baud = Either(r.baud, p.baud);
    shown.dataBits = Either(r.dataBits, p.dataBits);
    shown.parity = Either(r.parity, p.parity);
    shown.stopBits = Either(r.stopBits, p.stopBits);
    QString remote = RemoteText(shown);
    // Address and port share a cell, so a difference in either names the whole planned remote,
    // once.
    if (Differs(r.remoteIp, p.remoteIp) || Differs(r.remotePort, p.remotePort)) {
        remote += QStringLiteral(" (planned %1)").arg(RemoteText(p));
    }
    QString serial = DocumentSerialText(shown);
    // The four serial parts are treated alike: one that differs brings the complete planned
    // setting into the note, which stays readable as one line setting.
    if (Differs(r.baud, p.baud) || Differs(r.dataBits, p.dataBits) || Differs(r.parity, p.parity) ||
        Differs(r.stopBits, p.stopBits)) {
        serial += QStringLiteral(" (planned %1)").arg(DocumentSerialText(p));
    }
    // The order of these four cells is that of kChannelHeader without its last entry, the test,
    // which ChannelRow and HtmlUnit add themselves.
    return {ReadOverPlanned(r.localPort, p.localPort,
                            [](uint16_t port) { return QString::number(port); }),
            remote, serial, ReadOverPlanned(r.mode, p.mode, [](int mode) {
                return mode == 0 ? QStringLiteral("server") : QStringLiteral("client");
            })};
}

// What a channel's test proved.
enum class Proof { Passed, Failed, NotProven, NotTested };

// A judgement kept in two forms: proof drives the counting and the page's cell style, text is what
// the reader sees. Its default is a channel that nobody tested.
struct Verdict {
    Proof proof = Proof::NotTested;
    QString text;    // "echoed", "FAILED: noEcho", "not tested: clientMode", "not tested"
    QString reason;  // the test's, for the page
};

// Looks for the channel's entry in the test and judges the first one found. No test, or a test
// without an entry for this channel, ends in "not tested", so the caller may ask for any channel
// number.
Verdict ChannelVerdict(const std::optional<UnitTest>& test, int channel) {
    if (test) {
        for (const TestedChannel& t : test->channels) {
            if (t.channel != channel) {
                continue;
            }
            const QString outcome = ChannelOutcomeName(t.outcome);
            // A fresh ChannelTest carrying only the outcome is built to ask passed(), so the rule
            // for which outcomes count as failures stays in that type. Echoed is dealt with on its
            // own below.
            ChannelTest judged;
            judged.outcome = t.outcome;
            if (t.outcome == ChannelOutcome::Echoed) {
                // An echo alone is not enough: when serialLine equals false, the answer came
                // faster than a serial line could carry it, and the channel counts as not proven
                // instead of passed.
                return t.serialLine == false
                           ? Verdict{Proof::NotProven,
                                     QStringLiteral("not proven: echoed faster than a serial "
                                                    "line"),
                                     t.reason}
                           : Verdict{Proof::Passed, outcome, t.reason};
            }
            // An outcome that is no echo yet passes means the channel was left untried, so it is
            // shown as not tested with the outcome as the cause, such as "not tested: clientMode".
            // It must not be counted as a success.
            return judged.passed()
                       ? Verdict{Proof::NotTested, QStringLiteral("not tested: ") + outcome,
                                 t.reason}
                       : Verdict{Proof::Failed, QStringLiteral("FAILED: ") + outcome, t.reason};
        }
    }
    return {Proof::NotTested, QStringLiteral("not tested"), {}};
}

// "8 echoed"; "FAILED: channel 2 noEcho; 6 echoed, 1 not tested"; "not tested".
Verdict UnitVerdict(const std::optional<UnitTest>& test) {
    if (!test) {
        return {Proof::NotTested, QStringLiteral("not tested"), {}};
    }
    // A test that ended badly before any channel was recorded has only its status to show, with
    // the error text from its JSON as the reason. Once channels are recorded, they decide the
    // verdict and the status is not looked at.
    if (test->channels.empty() && test->status != DeviceStatus::Ok) {
        return {Proof::Failed, QStringLiteral("FAILED: ") + StatusName(test->status),
                test->json.value(QLatin1String("error")).toString()};
    }
    QStringList failed, unproven;  // unproven: channel numbers
    int echoed = 0, untested = 0;
    // Counts over the channel numbers and not over the recorded entries, so a channel the test
    // left out is counted as not tested. A test with status Ok and no channels thus gives one
    // untested count for each channel.
    for (int n = 1; n <= kChannelCount; ++n) {
        const Verdict v = ChannelVerdict(test, n);
        // Drops the first word, so "FAILED: noEcho" leaves "noEcho" for the list, where "FAILED:"
        // is said once in front. Only the failed case uses it, and it relies on the prefix
        // ChannelVerdict writes being a single word.
        const QString outcome = v.text.mid(v.text.indexOf(QLatin1Char(' ')) + 1);
        switch (v.proof) {
            case Proof::Passed:
                ++echoed;
                break;
            case Proof::Failed:
                failed.append(QStringLiteral("channel %1 %2").arg(n).arg(outcome));
                break;
            case Proof::NotProven:
                unproven.append(QString::number(n));
                break;
            case Proof::NotTested:
                ++untested;
                break;
        }
    }
    QStringList parts, counts;
    if (!failed.isEmpty()) {
        parts.append(QStringLiteral("FAILED: ") + failed.join(QStringLiteral(", ")));
    }
    if (!unproven.isEmpty()) {
        parts.append(QStringLiteral("not proven: channel%1 %2 echoed faster than a serial line")
                         .arg(unproven.size() > 1 ? QStringLiteral("s") : QString(),
                              unproven.join(QStringLiteral(", "))));
    }
    if (echoed > 0) {
        counts.append(QStringLiteral("%1 echoed").arg(echoed));
    }
    if (untested > 0) {
        counts.append(QStringLiteral("%1 not tested").arg(untested));
    }
    parts.append(counts.join(QStringLiteral(", ")));
    // The worst finding wins: one failure outweighs any number of echoes, then one unproven
    // channel does. Untested channels do not spoil a pass: 6 echoed and 2 not tested is Passed,
    // while 0 echoed and 8 not tested is NotTested.
    const Proof proof = !failed.isEmpty()     ? Proof::Failed
                        : !unproven.isEmpty() ? Proof::NotProven
                        : echoed == 0         ? Proof::NotTested
                                              : Proof::Passed;
    return {proof, parts.join(QStringLiteral("; ")), {}};
}

QString YesNo(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// The unit's own cells, before its channels': name to test.
QStringList UnitCells(const RecordedUnit& u) {
    const ConfigDocument none;
    const ConfigDocument& read = u.reading ? *u.reading : none;
    const ConfigDocument& planned = u.planned ? *u.planned : none;
    // The order is reversed for the name alone: the planned one comes before the one read, and no
    // note tells of a difference.
    const std::optional<QString> name = Either(planned.name, read.name);
    const std::optional<uint32_t> at =
        u.address != 0 ? std::optional<uint32_t>(u.address) : Either(read.ip, planned.ip);
    const auto dotted = [](uint32_t a) { return DottedAddress(a); };
    // Two kinds of ignorance stay apart: without a run the cell says "not known", while a run that
    // could not tell whether its change was confirmed says "unknown". HtmlUnit marks the second as
    // failed and leaves the first plain.
    const std::optional<QString> confirmed =
        u.run ? std::optional<QString>(u.run->confirmed == Tri::Unknown
                                           ? QStringLiteral("unknown")
                                           : YesNo(u.run->confirmed == Tri::True))
              : std::nullopt;
    // The cells must keep the order and number of kUnitHeader, as the CSV header and HtmlUnit
    // match them by position. An empty name is treated like an absent one.
    return {name && !name->isEmpty() ? *name : QStringLiteral("not named"),
            u.mac.isEmpty() ? kNotKnown : u.mac,
            ReadOverPlanned(at, planned.ip, dotted),
            ReadOverPlanned(read.mask, planned.mask, dotted),
            ReadOverPlanned(read.gateway, planned.gateway, dotted),
            Known(u.run ? std::optional<QString>(YesNo(u.run->verified)) : std::nullopt),
            Known(confirmed),
            Known(u.run ? std::optional<QString>(u.run->time) : std::nullopt),
            UnitVerdict(u.test).text};
}

// HtmlUnit finds the cells to style by the names "verified", "confirmed" and "test", so renaming
// one here without changing it there would lose its marking.
const QStringList kUnitHeader{
    QStringLiteral("name"),      QStringLiteral("mac"),     QStringLiteral("address"),
    QStringLiteral("mask"),      QStringLiteral("gateway"), QStringLiteral("verified"),
    QStringLiteral("confirmed"), QStringLiteral("checked"), QStringLiteral("test")};
// These names come after a "chN." prefix in the CSV and stand alone in the page's heading, where a
// channel number column goes before them.
const QStringList kChannelHeader{QStringLiteral("localPort"), QStringLiteral("remote"),
                                 QStringLiteral("serial"), QStringLiteral("mode"),
                                 QStringLiteral("test")};

// Null when there is no document, and ChannelCells takes a null on either side. The pointer is
// into the document, so it lasts no longer than the unit does.
const ChannelDocument* ChannelOf(const std::optional<ConfigDocument>& d, int n) {
    return d ? d->Channel(n) : nullptr;
}

// A channel's four setting cells and then its verdict, five in all, to match kChannelHeader. The
// CSV has no place for the verdict's reason, which only the page shows.
QStringList ChannelRow(const RecordedUnit& u, int n) {
    return ChannelCells(ChannelOf(u.reading, n), ChannelOf(u.planned, n))
           << ChannelVerdict(u.test, n).text;
}

// RFC 4180: CRLF between records, a field quoted when it holds a comma, a quote or a line end.
// A field a spreadsheet would read as a formula (=, +, -, @, a tab or a CR first) begins with
// a quote mark, which makes it text.
QString CsvField(const QString& field) {
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    // The quote mark goes on before the test for quoting, so both rules can apply to one field:
    // =1,2 becomes '=1,2 and is then wrapped as "'=1,2".
    const QString text =
        !field.isEmpty() && kFormulaStarts.contains(field[0]) ? QLatin1Char('\'') + field : field;
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
        return text;
    }
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added; the other way round, the outer pair
    // would be doubled too. The field a"b comes out as "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray Csv(const RecordInputs& record) {
    std::vector<QStringList> rows;
    QStringList header = kUnitHeader;
    // Channel columns run across, unit by unit on one row: the nine unit columns, then
    // ch1.localPort to ch1.test, then ch2.localPort and so on. The loop over units below must
    // append in the same order.
    for (int n = 1; n <= kChannelCount; ++n) {
        for (const QString& key : kChannelHeader) {
            header.append(QStringLiteral("ch%1.%2").arg(n).arg(key));
        }
    }
    rows.push_back(header);
    for (const RecordedUnit& u : record.units) {
        QStringList cells = UnitCells(u);
        for (int n = 1; n <= kChannelCount; ++n) {
            cells += ChannelRow(u, n);
        }
        // Every row has the full set of columns whatever is known of the unit, because absent
        // values become text and not missing cells.
        rows.push_back(cells);
    }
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

// Each unit as one object a line: what was planned and read (as documents), its last run and
// its last test as test --json wrote it.
QByteArray JsonLines(const RecordInputs& record) {
    QByteArray lines;
    for (const RecordedUnit& u : record.units) {
        // The MAC, address and name are present in each object, as null when not known, so a
        // reader can count on the keys. The sections for plan, reading, run and test are left out
        // when there is nothing to put in them.
        QJsonObject o{{QStringLiteral("mac"), u.mac.isEmpty() ? QJsonValue() : u.mac},
                      {QStringLiteral("address"),
                       u.address != 0 ? QJsonValue(DottedAddress(u.address)) : QJsonValue()}};
        // The same precedence as in UnitCells, but an empty name stays an empty string here, where
        // the table says "not named".
        const std::optional<QString> name = Either(u.planned ? u.planned->name : std::nullopt,
                                                   u.reading ? u.reading->name : std::nullopt);
        o.insert(QStringLiteral("name"), name ? QJsonValue(*name) : QJsonValue());
        if (u.planned) {
            o.insert(QStringLiteral("planned"), ConfigDocumentToJson(*u.planned));
        }
        if (u.reading) {
            o.insert(QStringLiteral("reading"), ConfigDocumentToJson(*u.reading));
        }
        if (u.run) {
            o.insert(QStringLiteral("checked"), u.run->time);
            o.insert(QStringLiteral("status"), StatusName(u.run->status));
            o.insert(QStringLiteral("verified"), u.run->verified);
            o.insert(QStringLiteral("confirmed"), TriJson(u.run->confirmed));
        }
        if (u.test) {
            o.insert(QStringLiteral("test"), u.test->json);
        }
        // Compact output has no line breaks of its own and escapes those within strings, so the
        // added newline is the only one and each line parses alone.
        lines += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    return lines;
}

QString HtmlCell(const QString& text, Proof proof, const QString& reason, int rows = 1) {
    // Indexed by Proof, so the entries must follow that enum's order: Passed, Failed, NotProven,
    // NotTested. Passed has no class, which is why ordinary cells are made with it too.
    static const char* const kClass[] = {"", " class=\"failed\"", " class=\"unproven\"",
                                         " class=\"untested\""};
    // All three values go into one arg call, which fills the places in a single pass. Chained
    // calls would take a "%2" within a cell's text for a place still to be filled.
    QString cell = QStringLiteral("<td%1%2>%3")
                       .arg(rows > 1 ? QStringLiteral(" rowspan=\"%1\"").arg(rows) : QString(),
                            QLatin1String(kClass[int(proof)]), text.toHtmlEscaped());
    if (!reason.isEmpty()) {
        cell += QStringLiteral("<br><small>%1</small>").arg(reason.toHtmlEscaped());
    }
    return cell + QStringLiteral("</td>");
}

// A unit's rows: its own cells spanning its eight channel rows.
QString HtmlUnit(const RecordedUnit& u) {
    const QStringList unit = UnitCells(u);
    // The verdict is worked out again beside the cells because UnitCells keeps only its text, and
    // the test cell also needs the proof and the reason.
    const Verdict test = UnitVerdict(u.test);
    QString html = QStringLiteral("<tbody>\n");
    for (int n = 1; n <= kChannelCount; ++n) {
        html += QStringLiteral("<tr>");
        // The unit's cells are written in the first channel's row only; their rowspan covers the
        // rows below. Writing them again in a later row would push that row's channel cells out of
        // their columns.
        for (qsizetype k = 0; n == 1 && k < unit.size(); ++k) {
            const QString& key = kUnitHeader[k];
            const bool isTest = key == QLatin1String("test");
            // For the two yes-or-no columns, anything but "yes" is marked as failed, "no" and
            // "unknown" alike, except the not-known text of a unit that had no run.
            const bool refused =
                (key == QLatin1String("verified") || key == QLatin1String("confirmed")) &&
                unit[k] != QLatin1String("yes") && unit[k] != kNotKnown;
            html += HtmlCell(unit[k],
                             isTest    ? test.proof
                             : refused ? Proof::Failed
                                       : Proof::Passed,
                             isTest ? test.reason : QString(), kChannelCount);
        }
        const QStringList channel = ChannelCells(ChannelOf(u.reading, n), ChannelOf(u.planned, n));
        const Verdict v = ChannelVerdict(u.test, n);
        // The channel number column exists only on the page; in the CSV the column name carries
        // the number.
        html += HtmlCell(QString::number(n), Proof::Passed, {});
        for (const QString& cell : channel) {
            html += HtmlCell(cell, Proof::Passed, {});
        }
        html += HtmlCell(v.text, v.proof, v.reason) + QStringLiteral("</tr>\n");
    }
    return html + QStringLiteral("</tbody>\n");
}

// "2 unit(s): 1 with a failed test, 1 not tested."
QString HtmlTally(const RecordInputs& record) {
    int failed = 0, unproven = 0, untested = 0;
    for (const RecordedUnit& u : record.units) {
        // The tally uses the same verdict as the unit's test cell, so a unit is counted once as
        // failed or as unproven, never as both, even if it has channels of each kind.
        const Proof p = UnitVerdict(u.test).proof;
        failed += p == Proof::Failed ? 1 : 0;
        unproven += p == Proof::NotProven ? 1 : 0;
        untested += !u.test ? 1 : 0;
    }
    QStringList parts;
    if (failed > 0) {
        parts.append(QStringLiteral("%1 with a failed test").arg(failed));
    }
    if (unproven > 0) {
        parts.append(QStringLiteral("%1 whose test crossed no serial line").arg(unproven));
    }
    if (untested > 0) {
        parts.append(QStringLiteral("%1 not tested").arg(untested));
    }
    // With nothing to remark on, the colon goes as well: three units that all passed read "3
    // unit(s)."
    return QStringLiteral("%1 unit(s)%2.")
        .arg(record.units.size())
        .arg(parts.isEmpty() ? QString() : QStringLiteral(": ") + parts.join(QStringLiteral(", ")));
}

QByteArray Html(const RecordInputs& record, const QString& title, const QDateTime& made) {
    QStringList inputs;
    for (const ReportInput& input : record.inputs) {
        // Each input is escaped here, so the joined list goes into the page as it is, while the
        // title is escaped where it is inserted. Escaping the list again would show the entities
        // to the reader.
        inputs.append(QStringLiteral("%1 (%2)").arg(input.path, input.kind).toHtmlEscaped());
    }
    QString html =
        QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>%1</title>\n<style>\n"
            "body { font-family: sans-serif; margin: 1em; }\n"
            "table { border-collapse: collapse; font-size: 9pt; }\n"
            "th, td { border: 1px solid #888; padding: 2px 4px; text-align: left; "
            "vertical-align: top; }\n"
            "th { background: #eee; }\n"
            "tbody { page-break-inside: avoid; border-top: 2px solid #000; }\n"
            "td.failed { font-weight: bold; background: #fdd; }\n"
            "td.unproven { font-style: italic; background: #ffd; }\n"
            "td.untested { color: #555; }\n"
            "@media print { body { margin: 0; } table { font-size: 7pt; } "
            "@page { size: landscape; } }\n"
            "</style>\n</head>\n<body>\n<h1>%1</h1>\n<p>Made %2 by tarnel-cli from: %3.</p>\n"
            "<p>A value read from the unit is shown; where the plan named another, it follows "
            "as \"(planned …)\".</p>\n<table>\n<thead><tr>")
            .arg(title.toHtmlEscaped(), made.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")),
                 inputs.join(QStringLiteral(", ")));
    // The headings must line up with HtmlUnit's first row: unit cells, channel number, then the
    // channel's cells and its verdict.
    for (const QString& h : kUnitHeader + QStringList{QStringLiteral("channel")} + kChannelHeader) {
        html += QStringLiteral("<th>%1</th>").arg(h.toHtmlEscaped());
    }
    html += QStringLiteral("</tr></thead>\n");
    for (const RecordedUnit& u : record.units) {
        html += HtmlUnit(u);
    }
    html += QStringLiteral("</table>\n<p>%1</p>\n</body>\n</html>\n").arg(HtmlTally(record));
    return html.toUtf8();
}

// A message that names what a file holds, its control characters shown as escapes.
QString Printable(const QString& text) {
    QString shown;
    for (const QChar c : text) {
        shown += c.isPrint() || c == QLatin1Char(' ')
                     ? QString(c)
                     : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown;
}

}  // namespace

// Checks the options, reads all the inputs, builds the whole record in memory and only then opens
// the output. A bad option or unreadable input therefore ends the command before an output file is
// touched.
int ReportCommand(const Invocation& in) {
    in.console.SetOutputLossText(QStringLiteral("the record is incomplete"));
    if (in.args.isEmpty()) {
        return InputError(in.console,
                          QStringLiteral("report wants site folders, journals or test --json "
                                         "outputs"));
    }
    // The default makes format valid when the option is absent, so the check below passes for a
    // plain --json run; the later check asks whether the option was given, not what it holds.
    const QString format =
        in.given("format") ? in.parser.value(QStringLiteral("format")) : QStringLiteral("csv");
    if (format != QLatin1String("csv") && format != QLatin1String("html")) {
        return InputError(in.console,
                          QStringLiteral("--format wants csv or html, not \"%1\"").arg(format));
    }
    // Any --format beside --json is refused, csv included, as the JSON branch below would
    // otherwise ignore it silently.
    if (in.console.json() && in.given("format")) {
        return InputError(in.console, QStringLiteral("--json writes JSON Lines; --format is for "
                                                     "the readable record"));
    }
    const Expected<RecordInputs> read = ReadRecordInputs(in.args);
    if (!read) {
        return InputError(in.console, Printable(Text(read.error())));
    }
    const RecordInputs& record = *read;
    for (const QString& note : record.notes) {
        // Notes and the empty-record warning go through Err, apart from the record itself, so they
        // do not mix with output piped into another program.
        in.console.Err(QStringLiteral("tarnel-cli: ") + Printable(note));
    }
    // An empty record is no error: the warning is given and the output is still written, a CSV
    // with just its header row, a page with an empty table, or no JSON lines.
    if (record.units.empty()) {
        in.console.Err(
            QStringLiteral("tarnel-cli: report: the inputs name no unit; the record is "
                           "empty"));
    }
    // Only the page shows the title; with CSV or JSON Lines a given one has no effect.
    const QString title = in.given("title") ? in.parser.value(QStringLiteral("title"))
                                            : QStringLiteral("Tarnel site record");
    const QByteArray bytes = in.console.json() ? JsonLines(record)
                             : format == QLatin1String("csv")
                                 ? Csv(record)
                                 : Html(record, title, QDateTime::currentDateTimeUtc());
    if (!in.given("output")) {
        in.console.OutBytes(bytes);
        return kExitOk;
    }
    Output output;
    // A file that cannot be opened is reported as an input error, while a write that fails after
    // opening returns kExitOutput, so a script can tell the two apart.
    if (const Expected<void> opened = output.Open(in.parser.value(QStringLiteral("output")));
        !opened) {
        return InputError(in.console, Text(opened.error()));
    }
    if (const Expected<void> written = output.Write(bytes); !written) {
        in.console.Err(QStringLiteral("tarnel-cli: ") + Text(written.error()));
        return kExitOutput;
    }
    return kExitOk;
}

}  // namespace tarnel::cli
