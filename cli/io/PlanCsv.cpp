/*
 * Turns a CSV address plan laid over a base configuration into one configuration document per
 * unit. ParseAddressPlan takes the first meaningful line as the header, which maps columns to
 * fields, then reads each later line into a PlanRow and tries it out as a document before
 * accepting it. The first error ends the reading and empties the rows, so a caller gets a whole
 * plan or none. Documents are then built row by row: UnitDocument fills gaps from a unit that has
 * been read, BenchDocument does so with no unit at hand, and both share RowDocument with the
 * trial.
 */
#include "io/PlanCsv.h"

#include <set>
#include <tuple>

#include <QJsonArray>
#include <QStringList>

#include "config/Address.h"

namespace tarnel::cli {

namespace {

// One CSV line's fields: commas outside double quotes, "" a quote inside them.
QStringList Fields(const QString& line) {
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // A doubled quote counts as a literal one only inside quotes, and both characters are
        // consumed. For example a,"x, ""y""" gives the two fields a and x, "y". This test must
        // come before the plain quote below, which would otherwise close the field at the first of
        // the pair.
        if (quoted && c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == c) {
            field += c;
            ++i;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(',') && !quoted) {
            fields.append(field.trimmed());
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here; a line ending in a comma
    // therefore yields a final empty field, which counts towards the column total.
    fields.append(field.trimmed());
    return fields;
}

// The document a row makes, with the unit's own values where given.
ParsedDocument RowDocument(const AddressPlan& plan, const PlanRow& row, uint32_t unitMask,
                           uint32_t unitGateway, const MacAddress& mac) {
    // Going through JSON lets the merged result pass the same parser as a document would, so a bad
    // value in a cell comes back as that parser's error.
    QJsonObject json = ConfigDocumentToJson(plan.base);
    json.insert(QStringLiteral("ip"), DottedAddress(row.ip));
    json.insert(QStringLiteral("mask"), DottedAddress(row.mask.value_or(unitMask)));
    json.insert(QStringLiteral("gateway"), DottedAddress(row.gateway.value_or(unitGateway)));
    json.insert(QStringLiteral("mac"), FormatMac(mac.data()));
    if (!row.name.isEmpty()) {
        json.insert(QStringLiteral("name"), row.name);
    }
    QJsonArray channels = json.value(QStringLiteral("channels")).toArray();
    for (auto it = row.channels.begin(); it != row.channels.end(); ++it) {
        const int number = it.key().toInt();
        qsizetype k = 0;
        // Base channels are matched by their "channel" number and not by array position, as the
        // base may list only some of them or in another order.
        while (k < channels.size() &&
               channels[k].toObject().value(QStringLiteral("channel")) != QJsonValue(number)) {
            ++k;
        }
        QJsonObject channel = k < channels.size()
                                  ? channels[k].toObject()
                                  : QJsonObject{{QStringLiteral("channel"), number}};
        const QJsonObject keys = it.value().toObject();
        for (auto key = keys.begin(); key != keys.end(); ++key) {
            channel.insert(key.key(), key.value());
        }
        // The object edited above is a copy, so it has to be put back. Keys the row doesn't name
        // keep the base's values.
        if (k < channels.size()) {
            channels[k] = channel;
        } else {
            channels.append(channel);
        }
    }
    json.insert(QStringLiteral("channels"), channels);
    return ConfigDocumentFromJson(json);
}

// Column positions taken from the header, with -1 for a column that is absent. A key still at -1
// also tells ParseAddressPlan that no header has been read yet.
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
    // For "ch3.KEY" the part before the dot is "ch3", and dropping two characters leaves 3. Text
    // that is no number converts to 0 and so falls out of the range below.
    const int channel = name.section(QLatin1Char('.'), 0, 0).mid(2).toInt();
    return channel >= 1 && channel <= kChannelCount ? channel : 0;
}

bool ReadHeader(const QStringList& names, Header* h, bool* byMac, QString* error) {
    for (int k = 0; k < names.size(); ++k) {
        const QString n = names[k];
        // indexOf finds the first occurrence, so a differing index means the name has appeared
        // before.
        if (names.indexOf(n) != k) {
            *error = QStringLiteral("the column \"%1\" is named twice").arg(n);
            return false;
        }
        // The key column counts only in first place; mac or address further along ends up as an
        // unknown column.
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
            h->channelColumns.push_back({k, {channel, n.section(QLatin1Char('.'), 1)}});
        } else {
            *error = QStringLiteral(
                         "unknown column \"%1\" (mac or address first, then ip, mask, "
                         "gateway, name, chN.KEY)")
                         .arg(n);
            return false;
        }
    }
    h->columns = int(names.size());
    if (h->key < 0 || h->ip < 0) {
        *error = QStringLiteral("the header must start with mac or address and name ip");
        return false;
    }
    return true;
}

bool ReadAddressField(const QStringList& f, int column, const char* what, uint32_t* out,
                      QString* error) {
    if (column >= f.size() || !ParseDottedAddress(f[column], out)) {
        *error = QStringLiteral("%1 \"%2\" is not a dotted IPv4 address")
                     .arg(QLatin1String(what), column < f.size() ? f[column] : QString());
        return false;
    }
    return true;
}

// Expects as many fields as the header has columns, which the caller checks first; the key is
// indexed without a test of its own. Only one of row->mac and row->address is filled, depending on
// byMac.
bool ReadRow(const QStringList& f, const Header& h, bool byMac, PlanRow* row, QString* error) {
    if (byMac ? !ParseMacStrict(f[h.key], &row->mac)
              : !ParseDottedAddress(f[h.key], &row->address)) {
        *error = byMac
                     ? QStringLiteral("mac \"%1\" is not a MAC (04-12-7F-00-00-0A)").arg(f[h.key])
                     : QStringLiteral("address \"%1\" is not a dotted IPv4 address").arg(f[h.key]);
        return false;
    }
    if (!ReadAddressField(f, h.ip, "ip", &row->ip, error)) {
        return false;
    }
    for (const auto& [column, what, target] : {std::tuple{h.mask, "mask", &row->mask},
                                               std::tuple{h.gateway, "gateway", &row->gateway}}) {
        uint32_t value = 0;
        if (column >= 0 && column < f.size() && !f[column].isEmpty()) {
            if (!ReadAddressField(f, column, what, &value, error)) {
                return false;
            }
            *target = value;
        }
    }
    if (h.name >= 0 && h.name < f.size()) {
        row->name = f[h.name];
    }
    for (const auto& [column, channelKey] : h.channelColumns) {
        if (column < f.size() && !f[column].isEmpty()) {
            const QString number = QString::number(channelKey.first);
            // Several columns can belong to one channel, so its object is fetched, extended and
            // stored again. With ch2.A = 80 and ch2.B = x, the row ends up with {"2": {"A": 80,
            // "B": "x"}}.
            QJsonObject keys = row->channels.value(number).toObject();
            keys.insert(channelKey.second, NumberOrText(f[column]));
            row->channels.insert(number, keys);
        }
    }
    return true;
}

}  // namespace

// Quotes are gone by the time a cell gets here, so "80" in quotes becomes a number as well. Digits
// beyond the range of int, such as 3000000000, stay text.
QJsonValue NumberOrText(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? QJsonValue(value) : QJsonValue(text);
}

AddressPlan ParseAddressPlan(const QByteArray& csv, const QString& name,
                             const ConfigDocument& base) {
    AddressPlan plan;
    // Set before any row is read, because the trial document of each row is built on plan.base.
    plan.base = base;
    const QStringList lines = QString::fromUtf8(csv).split(QLatin1Char('\n'));
    Header header;
    std::set<QString> keys;
    std::set<uint32_t> ips;
    std::set<QString> names;
    for (qsizetype k = 0; k < lines.size() && plan.error.isEmpty(); ++k) {
        // Trimming also removes the carriage return of files with CRLF line ends.
        const QString line = lines[k].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        // Blank and comment lines are counted too, so the number matches what an editor shows.
        const QString where = QStringLiteral("%1:%2: ").arg(name).arg(k + 1);
        const QStringList fields = Fields(line);
        QString error;
        if (header.key < 0) {
            if (!ReadHeader(fields, &header, &plan.byMac, &error)) {
                plan.error = where + error;
            }
            continue;
        }
        PlanRow row;
        row.line = int(k + 1);
        // The order matters: the field count protects the indexing in ReadRow, and the later
        // checks need a parsed row. The trial document is thrown away; zeros fill a blank mask or
        // gateway, since the unit's own are not known yet. The set insertions both test and
        // record, and a row that fails after one of them does no harm because the loop stops
        // there.
        if (fields.size() != header.columns) {
            plan.error = where + QStringLiteral("%1 field(s) where the header names %2")
                                     .arg(fields.size())
                                     .arg(header.columns);
        } else if (!ReadRow(fields, header, plan.byMac, &row, &error)) {
            plan.error = where + error;
        } else if (const ParsedDocument made = RowDocument(plan, row, 0, 0, row.mac); !made.ok()) {
            plan.error = where + made.error->Text();
        } else if (const QString why =
                       NetworkRefusal(row.ip, row.mask ? row.mask : base.mask, row.gateway);
                   !why.isEmpty()) {
            plan.error = where + why;
        } else if (!keys.insert(plan.byMac ? FormatMac(row.mac.data()) : DottedAddress(row.address))
                        .second) {
            plan.error = where + QStringLiteral("%1 is planned twice").arg(fields[header.key]);
        } else if (!ips.insert(row.ip).second) {
            plan.error =
                where + QStringLiteral("ip %1 is given to two units").arg(DottedAddress(row.ip));
        } else if (!row.name.isEmpty() && !names.insert(row.name).second) {
            plan.error = where + QStringLiteral("the name %1 is given to two units").arg(row.name);
        } else {
            plan.rows.push_back(row);
        }
    }
    if (plan.error.isEmpty() && plan.rows.empty()) {
        plan.error = name + QStringLiteral(": no unit planned (a header, then one line a unit)");
    }
    // Rows accepted before the faulty line are dropped as well, so a plan with an error never
    // carries part of its units.
    if (!plan.error.isEmpty()) {
        plan.rows.clear();
    }
    return plan;
}

// The MAC comes from the reading and not from the row, which has none in a plan keyed by address.
// A blank mask or gateway keeps the one the unit reported.
ConfigDocument UnitDocument(const AddressPlan& plan, const PlanRow& row,
                            const DeviceReading& unit) {
    return RowDocument(plan, row, unit.config.mask, unit.config.gate, unit.config.mac).document;
}

}  // namespace tarnel::cli

namespace tarnel::cli {

// Builds the document before any unit can be read: the row's mask and gateway win, then the
// base's, and if either is still missing the result is nullopt with the reason. The MAC is the
// row's, so the plan must be keyed by MAC.
std::optional<ConfigDocument> BenchDocument(const AddressPlan& plan, const PlanRow& row,
                                            QString* error) {
    const std::optional<uint32_t> mask = row.mask ? row.mask : plan.base.mask;
    const std::optional<uint32_t> gateway = row.gateway ? row.gateway : plan.base.gateway;
    // When both are missing, the message names the mask only.
    if (!mask || !gateway) {
        *error = QStringLiteral(
                     "no %1 for %2, and no unit yet to keep its own from: give it "
                     "in the plan or the base document")
                     .arg(mask ? QStringLiteral("gateway") : QStringLiteral("mask"),
                          FormatMac(row.mac.data()));
        return std::nullopt;
    }
    return RowDocument(plan, row, *mask, *gateway, row.mac).document;
}

}  // namespace tarnel::cli
