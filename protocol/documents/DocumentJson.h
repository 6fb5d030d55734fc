// What the JSON documents share (the configuration document and the history document):
// strict readers that name the JSON path of the first fault, and writers that keep the
// documented key order with one line per channel.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include "base/Failure.h"
#include "config/Address.h"
#include "wire/Protocol.h"

namespace tarnel {

// Where a document is wrong is a Failure of Cause::invalid: the JSON path ("channels[2].baud",
// 0-based) as its where, or the line and column of a fault of the JSON text itself, and the
// reason as its detail; Text(Of(failure, file)) says "site.json:12:7: reason" or
// "site.json: channels[2].baud: reason".

namespace document_json {

// A value as the document shows it: strings quoted, numbers in full, and every control
// character as \uXXXX, so that a message naming it sends none to a terminal.
QString Shown(const QJsonValue& value);
// The text with every control character (C0, DEL, C1) as \uXXXX.
QString Escaped(const QString& text);
bool IsControl(uint character);

// The top-level object of a JSON text, or a fault without a path.
Expected<QJsonObject> ParseObject(QByteArrayView json);

// Reads one object's keys, remembering the first fault with its path. Every reader returns
// false on a fault and leaves *out alone; a missing key is no fault and leaves *out alone.
class ObjectReader {
  public:
    ObjectReader(const QJsonObject& object, QString path, std::optional<Failure>* error)
        : m_object(object), m_path(std::move(path)), m_error(error) {}

    bool Fail(const QString& key, const QString& reason) const;
    bool OnlyKnownKeys(const QStringList& known) const;
    // "format" and "version" as given.
    bool Header(const char* format, int version) const;

    bool Has(const char* key) const { return m_object.contains(QLatin1String(key)); }
    QJsonValue Value(const char* key) const { return m_object.value(QLatin1String(key)); }

    // A whole number in minimum..maximum.
    bool Integer(const char* key, int minimum, int maximum, std::optional<int>* out) const;
    bool Port(const char* key, std::optional<uint16_t>* out) const;
    // One of the given integers, what naming them for the reason.
    bool OneOf(const char* key, std::initializer_list<int> allowed, const QString& what,
               std::optional<int>* out) const;
    // A dotted IPv4 address, host order.
    bool Address(const char* key, std::optional<uint32_t>* out) const;
    // A MAC address in the strict form, whatever its first byte.
    bool Mac(const char* key, std::optional<MacAddress>* out) const;
    // Exactly N bytes as 2N hex digits.
    template <size_t N>
    bool HexBytes(const char* key, std::optional<std::array<uint8_t, N>>* out) const {
        QByteArray bytes;
        if (!HexText(key, int(N), &bytes)) {
            return false;
        }
        if (!bytes.isEmpty()) {
            std::array<uint8_t, N> value{};
            std::copy(bytes.begin(), bytes.end(), value.begin());
            *out = value;
        }
        return true;
    }

    QString KeyPath(const QString& key) const {
        return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
    }

  private:
    bool HexText(const char* key, int count, QByteArray* out) const;

    QJsonObject m_object;
    QString m_path;
    std::optional<Failure>* m_error;
};

// The list under "channels": each entry an object of known keys naming its channel number
// 1..8 (listed once), the rest read by read(reader, &entry).
template <typename Entry, typename ReadEntry>
bool ReadChannelList(const ObjectReader& r, std::optional<Failure>* error,
                     const QStringList& knownKeys, std::vector<Entry>* out, ReadEntry read) {
    if (!r.Has("channels")) {
        return true;
    }
    const QJsonValue v = r.Value("channels");
    if (!v.isArray()) {
        return r.Fail(QStringLiteral("channels"), QStringLiteral("is not a list"));
    }
    const QJsonArray list = v.toArray();
    std::set<int> seen;
    for (qsizetype k = 0; k < list.size(); ++k) {
        const QString path = QStringLiteral("channels[%1]").arg(k);
        if (!list[k].isObject()) {
            *error = Invalid(path, QStringLiteral("%1 is not an object").arg(Shown(list[k])));
            return false;
        }
        const ObjectReader entryReader(list[k].toObject(), path, error);
        std::optional<int> channel;
        if (!entryReader.OnlyKnownKeys(knownKeys) ||
            !entryReader.Integer("channel", 1, kChannelCount, &channel)) {
            return false;
        }
        if (!channel) {
            return entryReader.Fail(QStringLiteral("channel"), QStringLiteral("missing (1..8)"));
        }
        if (!seen.insert(*channel).second) {
            return entryReader.Fail(QStringLiteral("channel"),
                                    QStringLiteral("channel %1 is listed twice").arg(*channel));
        }
        Entry entry;
        entry.channel = *channel;
        if (!read(entryReader, &entry)) {
            return false;
        }
        out->push_back(entry);
    }
    return true;
}

// The document a reader made, or the fault it found.
template <typename Document>
Expected<Document> Read(bool ok, Document document, const std::optional<Failure>& fault) {
    if (ok && !fault) {
        return document;
    }
    return fault.value_or(Invalid(QString(), QStringLiteral("not a document")));
}

// (key, value) pairs in the documented order.
using Fields = std::vector<std::pair<QString, QJsonValue>>;

// Appends key: value when the value is there.
template <typename T>
void AddField(Fields* fields, const char* key, const std::optional<T>& value) {
    if (value) {
        fields->emplace_back(QLatin1String(key), QJsonValue(*value));
    }
}

QJsonObject ObjectOf(const Fields& fields);
// The whole object, top fields then "channels" with one object per channel.
QJsonObject DocumentObject(const Fields& top, const std::vector<Fields>& channels);
// The file form of the same: one line per top field and per channel.
QByteArray DocumentText(const Fields& top, const std::vector<Fields>& channels);

}  // namespace document_json
}  // namespace tarnel
