/*
 * Turns the bytes of an address plan into checked rows, and a row into a whole configuration
 * document. ParseAddressPlan tests the bytes as UTF-8, splits them into records, reads the first
 * record as the header and each later one as a row, and stops at the first fault. Rows are read in
 * file order, because each is also compared with the keys, ips and names that earlier rows took.
 * UnitDocument and BenchDocument then lay a parsed row over the base; they differ in where a
 * missing mask or gateway comes from.
 */
#include "io/PlanCsv.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include "config/Address.h"

namespace tarnel::cli {

namespace {

using document_json::Escaped;

// A record of the plan: its fields, blanks around each dropped, and the line it starts on.
struct Record {
    int line = 0;
    QStringList fields;
};

// The records of an RFC 4180 text: fields split by commas, a field in double quotes holding
// commas, line breaks and quotes doubled; records end in LF or CRLF. Blank lines and lines
// beginning with # are skipped. Quoting that breaks the rules is refused at the line where it
// breaks, never read as a guess.
class CsvReader {
  public:
    // Turning CRLF into LF first lets the rest of the reader look for one kind of line end. Line
    // breaks inside quoted fields therefore come out as LF too.
    explicit CsvReader(const QString& text) : m_text(text) {
        m_text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }

    Expected<std::vector<Record>> Read() {
        std::vector<Record> records;
        while (m_at < m_text.size()) {
            if (SkipsLine()) {
                continue;
            }
            // The line is taken before the fields are read, since Field and Quoted move m_line on
            // as they pass line breaks.
            Record record{m_line, {}};
            bool more = true;
            while (more) {
                QString field;
                // A comma that ends the text still brings one more, empty field: "a," sets more,
                // and the next call finds no text and ends the record, giving two fields.
                if (!Field(&field, &more)) {
                    return m_fault;
                }
                // The trimming comes after the quotes are gone, so blanks just inside them are
                // dropped as well: " a " in quotes reads as a.
                record.fields.append(field.trimmed());
            }
            records.push_back(record);
        }
        return records;
    }

  private:
    // Past the end this gives a null character, which equals no blank, quote, comma or line feed,
    // so callers can test it without a bounds check. m_at can stand one past the size after the
    // last record.
    QChar at() const { return m_at < m_text.size() ? m_text[m_at] : QChar(); }

    // A blank or comment line at a record's start, passed over with its line break.
    bool SkipsLine() {
        // Only Read calls this, at the start of a record, so a blank line or a # inside a quoted
        // field stays part of that field. A last line without a break puts m_at beyond the text,
        // which ends Read's loop.
        qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_at);
        end = end < 0 ? m_text.size() : end;
        const QString line = m_text.mid(m_at, end - m_at).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) {
            return false;
        }
        m_at = end + 1;
        ++m_line;
        return true;
    }

    // Keeps the fault for Read to return and gives false, so that a caller can fail and report in
    // one statement. The line is passed in because it is not always the current one.
    bool Fail(int line, const QString& why) {
        m_fault = Invalid(QString(), why);
        m_fault.line = line;
        return false;
    }

    // One field and what ends it: a comma (*more) or the record's end.
    bool Field(QString* field, bool* more) {
        // Blanks before an opening quote must go first, or the quote would count as one inside an
        // unquoted field.
        while (at() == QLatin1Char(' ') || at() == QLatin1Char('\t')) {
            ++m_at;
        }
        // After Quoted succeeds, the position is at a comma, a line feed or the end, so the loop
        // below adds nothing to a quoted field.
        if (at() == QLatin1Char('"') && !Quoted(field)) {
            return false;
        }
        for (; m_at < m_text.size(); ++m_at) {
            const QChar c = m_text[m_at];
            if (c == QLatin1Char(',') || c == QLatin1Char('\n')) {
                break;
            }
            if (c == QLatin1Char('"')) {
                return Fail(m_line,
                            QStringLiteral("a double quote inside a field that does not start "
                                           "with one (quote the whole field and double the "
                                           "quotes inside it: \"ab\"\"c\")"));
            }
            *field += c;
        }
        *more = at() == QLatin1Char(',');
        // Counts the line break that ends a record; those inside quotes are counted by Quoted.
        if (at() == QLatin1Char('\n')) {
            ++m_line;
        }
        ++m_at;
        return true;
    }

    // The quoted part of a field, from its opening quote to past the closing one; only blanks
    // may follow it before the comma or the record's end.
    bool Quoted(QString* field) {
        // Remembered because a quote that is never closed swallows the rest of the text, and by
        // then m_line is far from where the mistake is.
        const int opened = m_line;
        for (++m_at;; ++m_at) {
            if (m_at >= m_text.size()) {
                return Fail(opened, QStringLiteral("the quote opened here is never closed"));
            }
            const QChar c = m_text[m_at];
            // The doubled quote has to be tested before the closing one, or the first of the pair
            // would end the field. In "ab""c" the second of the pair is stepped over and one is
            // kept, giving ab"c.
            if (c == QLatin1Char('"') && m_at + 1 < m_text.size() && m_text[m_at + 1] == c) {
                ++m_at;
            } else if (c == QLatin1Char('"')) {
                break;
            } else if (c == QLatin1Char('\n')) {
                ++m_line;
            }
            *field += c;
        }
        for (++m_at; at() == QLatin1Char(' ') || at() == QLatin1Char('\t'); ++m_at) {
        }
        if (m_at < m_text.size() && at() != QLatin1Char(',') && at() != QLatin1Char('\n')) {
            return Fail(m_line, QStringLiteral("text after the closing quote of a field (a quote "
                                               "inside a quoted field is written twice: \"\")"));
        }
        return true;
    }

    QString m_text;
    qsizetype m_at = 0;
    int m_line = 1;
    Failure m_fault;
};

// The line of the first byte that is not UTF-8, or 0 when all are.
int FirstLineNotUtf8(const QByteArray& bytes) {
    int line = 1;
    // A line feed byte is never part of a longer UTF-8 sequence, so cutting the bytes here splits
    // no character. Each piece gets its own decoder, so an error belongs to that line alone.
    for (const QByteArray& piece : bytes.split('\n')) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        [[maybe_unused]] const QString text = decoder.decode(piece);
        if (decoder.hasError()) {
            return line;
        }
        ++line;
    }
    return 0;
}

// A channel's values laid over it, each key the values name replacing its own.
void Overlay(const ChannelDocument& values, ChannelDocument* channel) {
    // An unset value leaves the channel's own: a row that gives only remoteIp keeps the base's
    // baud. A key with no put below would be lost whenever the base already has the channel.
    const auto put = [](const auto& value, auto* into) {
        if (value) {
            *into = value;
        }
    };
    put(values.mode, &channel->mode);
    put(values.localPort, &channel->localPort);
    put(values.remotePort, &channel->remotePort);
    put(values.remoteIp, &channel->remoteIp);
    put(values.baud, &channel->baud);
    put(values.dataBits, &channel->dataBits);
    put(values.parity, &channel->parity);
    put(values.stopBits, &channel->stopBits);
}

// The document a row makes: the base with the row's values, the unit's own where given.
ConfigDocument RowDocument(const AddressPlan& plan, const PlanRow& row, uint32_t unitMask,
                           uint32_t unitGateway, const MacAddress& mac) {
    ConfigDocument document = plan.base;
    document.ip = row.ip;
    // The base's mask and gateway are overwritten either way. A caller that wants them as the
    // fallback has to pass them in, as BenchDocument does.
    document.mask = row.mask.value_or(unitMask);
    document.gateway = row.gateway.value_or(unitGateway);
    document.mac = mac;
    if (!row.name.isEmpty()) {
        document.name = row.name;
    }
    for (const ChannelDocument& values : row.channels) {
        const auto it = std::find_if(
            document.channels.begin(), document.channels.end(),
            [&values](const ChannelDocument& c) { return c.channel == values.channel; });
        if (it == document.channels.end()) {
            // With no such channel in the base there is nothing to lay the values over, so they
            // become the channel, after the base's own.
            document.channels.push_back(values);
        } else {
            Overlay(values, &*it);
        }
    }
    return document;
}

// The fault of a row's document named by the plan's column: channels[k].KEY as chN.KEY.
Failure ColumnFault(const Failure& fault, const QJsonObject& json) {
    // The number in brackets is a place in the list, not a channel number. If the list's first
    // entry is channel 3, channels[0].baud becomes ch3.baud. A fault of any other shape, such as
    // one of the name, passes through as it is.
    static const QRegularExpression entry(QStringLiteral("^channels\\[(\\d+)\\]\\.(.+)$"));
    const QRegularExpressionMatch m = entry.match(fault.where);
    if (!m.hasMatch()) {
        return fault;
    }
    const QJsonObject channel =
        json.value(QStringLiteral("channels")).toArray().at(m.captured(1).toInt()).toObject();
    return Invalid(QStringLiteral("ch%1.%2")
                       .arg(channel.value(QStringLiteral("channel")).toInt())
                       .arg(m.captured(2)),
                   fault.detail);
}

// An index of -1 means that the header lacks the column. key is -1 or 0, and ReadRecordsInto also
// takes -1 to mean that no header has been read yet.
struct Header {
    int columns = 0;
    int key = -1, ip = -1, mask = -1, gateway = -1, name = -1;
    std::vector<std::pair<int, std::pair<int, QString>>> channelColumns;  // column, (N, KEY)
};

// N of a column "chN.KEY" with N 1..8, else 0.
int ChannelOfColumn(const QString& name) {
    if (!name.startsWith(QLatin1String("ch")) || !name.contains(QLatin1Char('.'))) {
        return 0;
    }
    // "ch3.baud" gives 3. toInt gives 0 for text that is no number, so "chx.baud" gives 0 like
    // "ch9.baud", and ReadHeader reports both as unknown columns.
    const int channel = name.section(QLatin1Char('.'), 0, 0).mid(2).toInt();
    return channel >= 1 && channel <= kChannelCount ? channel : 0;
}

// A fault of the plan's text (its line is set where it is known).
Failure Fault(const QString& why) {
    return Invalid(QString(), why);
}

Expected<void> ReadHeader(const QStringList& names, Header* h, bool* byMac) {
    for (int k = 0; k < names.size(); ++k) {
        const QString n = names[k];
        // indexOf finds the first column of that name, so any other index means that this one
        // repeats it.
        if (names.indexOf(n) != k) {
            return Fault(QStringLiteral("the column \"%1\" is named twice").arg(Escaped(n)));
        }
        // mac and address are known only as the first column; further on they fall through to the
        // unknown column fault.
        if (k == 0 && (n == QLatin1String("mac") || n == QLatin1String("address"))) {
            h->key = 0;
            *byMac = n == QLatin1String("mac");
        } else if (n == QLatin1String("ip")) {
            h->ip = k;
        } else if (n == QLatin1String("mask")) {
            h->mask = k;
        } else if (n == QLatin1String("gateway")) {
            h->gateway = k;
        } else if (n == QLatin1String("name")) {
            h->name = k;
        } else if (const int channel = ChannelOfColumn(n); channel > 0) {
            const QString key = n.section(QLatin1Char('.'), 1);
            // ReadRowValues writes this key itself from the N of the column name, so a value given
            // here would be overwritten. Other keys are not checked here: they go to the
            // document's reader along with a row's values.
            if (key == QLatin1String("channel")) {
                return Fault(
                    QStringLiteral("%1 is no column: the channel is %2").arg(n).arg(channel));
            }
            h->channelColumns.push_back({k, {channel, key}});
        } else {
            return Fault(QStringLiteral("unknown column \"%1\" (mac or address first, then ip, "
                                        "mask, gateway, name, chN.KEY)")
                             .arg(Escaped(n)));
        }
    }
    h->columns = int(names.size());
    if (h->key < 0 || h->ip < 0) {
        return Fault(QStringLiteral("the header must start with mac or address and name ip"));
    }
    return {};
}

// An empty field is a fault here. That suits ip, which a row must have; for mask and gateway
// ReadRow calls this only when the field holds something.
Expected<uint32_t> ReadAddressField(const QStringList& f, int column, const char* what) {
    uint32_t address = 0;
    if (column >= f.size() || !ParseDottedAddress(f[column], &address)) {
        return Fault(
            QStringLiteral("%1 \"%2\" is not a dotted IPv4 address")
                .arg(QLatin1String(what), column < f.size() ? Escaped(f[column]) : QString()));
    }
    return address;
}

// The row's channel columns: channel number as text -> its keys, as the document holds them.
Expected<void> ReadRow(const QStringList& f, const Header& h, bool byMac, PlanRow* row,
                       QJsonObject* channels) {
    if (byMac ? !ParseMacStrict(f[h.key], &row->mac)
              : !ParseDottedAddress(f[h.key], &row->address)) {
        return Fault(byMac ? QStringLiteral("mac \"%1\" is not a MAC (04-12-7F-00-00-0A)")
                                 .arg(Escaped(f[h.key]))
                           : QStringLiteral("address \"%1\" is not a dotted IPv4 address")
                                 .arg(Escaped(f[h.key])));
    }
    // A plan by address has no MAC to check, and the default Expected<void> stands for success.
    if (const Expected<void> unit = byMac ? CheckUnitMac(row->mac) : Expected<void>(); !unit) {
        return Fault(QStringLiteral("mac %1 is %2").arg(f[h.key], Reason(unit.error())));
    }
    const Expected<uint32_t> ip = ReadAddressField(f, h.ip, "ip");
    if (!ip) {
        return ip.error();
    }
    row->ip = *ip;
    // A missing column and an empty field both leave the optional unset, which means that the row
    // does not say. The fallback is chosen only when a document is made.
    for (const auto& [column, what, target] : {std::tuple{h.mask, "mask", &row->mask},
                                               std::tuple{h.gateway, "gateway", &row->gateway}}) {
        if (column >= 0 && column < f.size() && !f[column].isEmpty()) {
            const Expected<uint32_t> value = ReadAddressField(f, column, what);
            if (!value) {
                return value.error();
            }
            *target = *value;
        }
    }
    if (h.name >= 0 && h.name < f.size()) {
        row->name = f[h.name];
    }
    for (const auto& [column, channelKey] : h.channelColumns) {
        if (column < f.size() && !f[column].isEmpty()) {
            const QString number = QString::number(channelKey.first);
            QJsonObject keys = channels->value(number).toObject();
            keys.insert(channelKey.second, NumberOrText(f[column]));
            channels->insert(number, keys);
        }
    }
    return {};
}

// What the rows before have taken: each unit's key, ip and name once.
struct Seen {
    std::set<QString> keys;
    std::set<uint32_t> ips;
    std::set<QString> names;
};

// The row's own values (its name and channel keys) read as the document it makes reads them,
// into row->channels; the first fault, named by its column. The base's values are a
// document's already, so only the row's are read, in the order the document lists them.
Expected<void> ReadRowValues(const AddressPlan& plan, const QJsonObject& channels, PlanRow* row) {
    if (channels.isEmpty() && row->name.isEmpty()) {
        return {};
    }
    QJsonArray list;
    const auto add = [&list, &channels](const QString& number) {
        QJsonObject channel = channels.value(number).toObject();
        channel.insert(QStringLiteral("channel"), number.toInt());
        list.append(channel);
    };
    // This order must match RowDocument, which keeps the base's channels in place and appends the
    // others. With a base of channels 3 and 1 and a row for 1, 2 and 3, both give 3, 1, 2.
    for (const ChannelDocument& c : plan.base.channels) {
        if (channels.contains(QString::number(c.channel))) {
            add(QString::number(c.channel));
        }
    }
    // QJsonObject runs through its keys in text order, which for the single digits 1 to 8 is also
    // number order.
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        if (plan.base.Channel(it.key().toInt()) == nullptr) {
            add(it.key());
        }
    }
    // A small document of the row's values alone goes through the ordinary document reader, so a
    // field is judged by the same rules as a document's key. It is kept in json because
    // ColumnFault needs the list to turn a place into a channel number.
    QJsonObject json{{QStringLiteral("format"), QLatin1String(kConfigDocumentFormat)},
                     {QStringLiteral("version"), kConfigDocumentVersion},
                     {QStringLiteral("channels"), list}};
    if (!row->name.isEmpty()) {
        json.insert(QStringLiteral("name"), row->name);
    }
    const Expected<ConfigDocument> made = ConfigDocumentFromJson(json);
    if (!made) {
        return ColumnFault(made.error(), json);
    }
    row->channels = made->channels;
    return {};
}

// The row read into *row and checked alone and against the rows before.
Expected<void> ReadCheckedRow(const AddressPlan& plan, const Header& header,
                              const QStringList& fields, PlanRow* row, Seen* seen) {
    // Checked before anything else, because ReadRow indexes the key field without a bounds check.
    if (fields.size() != header.columns) {
        return Fault(QStringLiteral("%1 field(s) where the header names %2")
                         .arg(fields.size())
                         .arg(header.columns));
    }
    QJsonObject channels;
    if (const Expected<void> read = ReadRow(fields, header, plan.byMac, row, &channels); !read) {
        return read;
    }
    if (const Expected<void> values = ReadRowValues(plan, channels, row); !values) {
        return values;
    }
    // Without a mask in the row, the base's is used for the check. The gateway is the row's alone,
    // and either may still be unset.
    if (const std::vector<Failure> faults =
            NetworkFaults(row->ip, row->mask ? row->mask : plan.base.mask, row->gateway);
        !faults.empty()) {
        return Fault(Texts(faults));
    }
    // The key is written out again from the parsed value, so how the field was typed does not
    // matter when rows are compared.
    if (!seen->keys.insert(plan.byMac ? FormatMac(row->mac.data()) : DottedAddress(row->address))
             .second) {
        return Fault(QStringLiteral("%1 is planned twice").arg(fields[header.key]));
    }
    if (!seen->ips.insert(row->ip).second) {
        return Fault(QStringLiteral("ip %1 is given to two units").arg(DottedAddress(row->ip)));
    }
    // Rows without a name are not entered, so many units may go unnamed.
    if (!row->name.isEmpty() && !seen->names.insert(row->name).second) {
        return Fault(QStringLiteral("the name %1 is given to two units").arg(row->name));
    }
    return {};
}

// The plan's records: its text as UTF-8 (a byte order mark allowed), then as RFC 4180 has it.
Expected<std::vector<Record>> ReadRecords(const QByteArray& csv) {
    // Tested on the raw bytes, since fromUtf8 replaces bad bytes instead of failing and the fault
    // would be hidden.
    if (const int line = FirstLineNotUtf8(csv); line > 0) {
        Failure notText = Fault(QStringLiteral("not UTF-8 text (save the plan as UTF-8)"));
        notText.line = line;
        return notText;
    }
    // A byte order mark left in place would stick to the first column's name, and the header would
    // no longer start with mac or address.
    const QByteArray text = csv.startsWith("\xEF\xBB\xBF") ? csv.mid(3) : csv;
    return CsvReader(QString::fromUtf8(text)).Read();
}

// The header and the rows of the records, each row checked.
Expected<void> ReadRecordsInto(const std::vector<Record>& records, AddressPlan* plan) {
    Header header;
    Seen seen;
    for (const Record& record : records) {
        // ReadHeader succeeds only with key set to 0, and a failure returns at once, so exactly
        // the first record is read as the header. It also sets byMac, which the rows after it
        // depend on.
        const bool first = header.key < 0;
        PlanRow row;
        row.line = record.line;
        const Expected<void> read = first
                                        ? ReadHeader(record.fields, &header, &plan->byMac)
                                        : ReadCheckedRow(*plan, header, record.fields, &row, &seen);
        if (!read) {
            Failure fault = read.error();
            // A record may span several lines through its quoted fields; its faults are given the
            // line on which it starts.
            fault.line = record.line;
            return fault;
        }
        if (first) {
            // Kept so that BenchDocument can tell a column the plan lacks from a field left empty.
            plan->columns = record.fields;
        } else {
            plan->rows.push_back(row);
        }
    }
    return {};
}

}  // namespace

QJsonValue NumberOrText(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? QJsonValue(value) : QJsonValue(text);
}

Expected<AddressPlan> ParseAddressPlan(const QByteArray& csv, const QString& name,
                                       const ConfigDocument& base) {
    AddressPlan plan;
    // Set before the records are read, because each row is checked against the base's channels and
    // mask.
    plan.base = base;
    const Expected<std::vector<Record>> records = ReadRecords(csv);
    if (!records) {
        return Of(records.error(), name);
    }
    if (const Expected<void> read = ReadRecordsInto(*records, &plan); !read) {
        return Of(read.error(), name);
    }
    // An empty file and one with only a header both pass the steps above without a fault and are
    // caught here. The fault has no line, as it is of the whole file.
    if (plan.rows.empty()) {
        return Of(Fault(QStringLiteral("no unit planned (a header, then one line a unit)")), name);
    }
    return plan;
}

ConfigDocument UnitDocument(const AddressPlan& plan, const PlanRow& row,
                            const DecodedConfig& unit) {
    // The MAC is the one read from the unit, since in a plan by address the row's own mac is never
    // filled in.
    return RowDocument(plan, row, unit.config.mask, unit.config.gate, unit.config.mac);
}

Expected<ConfigDocument> BenchDocument(const AddressPlan& plan, const PlanRow& row) {
    // The row's value goes before the base's. Both values are looked at before failing, so one
    // message can name mask and gateway together.
    const std::optional<uint32_t> mask = row.mask ? row.mask : plan.base.mask;
    const std::optional<uint32_t> gateway = row.gateway ? row.gateway : plan.base.gateway;
    QStringList missing;
    QStringList why;
    for (const auto& [what, value] : {std::pair{"mask", mask}, std::pair{"gateway", gateway}}) {
        const QString column = QLatin1String(what);
        if (!value) {
            missing.append(column);
            why.append(plan.columns.contains(column)
                           ? QStringLiteral("its row leaves the %1 empty").arg(column)
                           : QStringLiteral("the plan has no %1 column").arg(column));
        }
    }
    if (!missing.isEmpty()) {
        Failure fault =
            Fault(QStringLiteral("no %1 for %2: %3 and no base document (--base DOC) gives %4, "
                                 "and a unit not yet connected has none of its own to keep")
                      .arg(missing.join(QStringLiteral(" or ")), FormatMac(row.mac.data()),
                           why.join(QStringLiteral(", ")),
                           missing.size() == 1 ? QStringLiteral("one") : QStringLiteral("them")));
        // Only the line can be set here; the plan's file name is not known to this function.
        fault.line = row.line;
        return fault;
    }
    // Both optionals hold a value by now, since an unset one was listed in missing. The MAC is the
    // row's, which only a plan by MAC fills in.
    return RowDocument(plan, row, *mask, *gateway, row.mac);
}

}  // namespace tarnel::cli
