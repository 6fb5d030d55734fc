/*
 * Turns JSON text into a checked object and writes documents back with their keys in a chosen
 * order. ParseObject checks the encoding, parses, then walks the text again for repeated keys.
 * ObjectReader takes typed values out of the resulting object; its readers share one optional
 * Failure through a pointer, and Fail keeps the first one stored, so callers can chain readers
 * with && and look at the fault at the end. On the way out, ordered Fields become text in
 * DocumentText, or a QJsonObject, which sorts its keys, in DocumentObject.
 */
#include "documents/DocumentJson.h"

#include <algorithm>

#include <cctype>
#include <cmath>
#include <cstring>
#include <tuple>

#include <QJsonDocument>
#include <QJsonParseError>

namespace tarnel::document_json {

namespace {

// QJsonDocument takes an array or object at its top, so the value travels in a one-element array
// whose brackets are cut off again: [true] loses its first byte, then its last, and leaves true.
QByteArray Compact(const QJsonValue& value) {
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// Text Qt's writer leaves as it is between the quotes: printable ASCII but the quote and the
// backslash.
bool Plain(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7F && c != QLatin1Char('"') &&
               c != QLatin1Char('\\');
    });
}

// The compact form of a value, the bytes Qt's writer makes: plain text and whole numbers
// written here (most of a document), anything else by the writer itself.
void AppendCompact(QByteArray* out, const QJsonValue& value) {
    if (value.isString()) {
        const QString text = value.toString();
        if (Plain(text)) {
            *out += '"';
            *out += text.toLatin1();
            *out += '"';
            return;
        }
    } else if (value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong) {
        *out += QByteArray::number(value.toInteger());
        return;
    }
    *out += Compact(value);
}

// The separator goes between fields and not after the last one, so the caller adds the closing
// text. Keys pass through AppendCompact too and get the same escaping as string values.
void AppendLine(QByteArray* out, const Fields& fields, const char* separator) {
    for (size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) {
            *out += separator;
        }
        AppendCompact(out, fields[k].first);
        *out += ": ";
        AppendCompact(out, fields[k].second);
    }
}

// Walks a JSON text that has already been parsed without fault and finds the first key that
// an object names twice, since the parser silently keeps only the last one.
class DuplicateKeyFinder {
  public:
    explicit DuplicateKeyFinder(QByteArrayView text) : m_text(text) {}

    std::optional<QString> Find() {
        Value(QString());
        return m_found;
    }

  private:
    void Blanks() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) {
            ++m_at;
        }
    }
    void SkipString() {
        // Starts on the opening quote and ends one past the closing one. A backslash moves on by
        // one more, so the character it escapes is never tested: in "a\"b" the middle quote does
        // not end the string.
        for (++m_at; m_at < m_text.size() && m_text[m_at] != '"'; ++m_at) {
            m_at += m_text[m_at] == '\\' ? 1 : 0;
        }
        ++m_at;
    }
    // A key as the parser reads it, escapes decoded, so that "a" and "\u0061" are one key.
    QString Key() {
        const qsizetype start = m_at;
        SkipString();
        const QByteArrayView quoted = m_text.sliced(start, m_at - start);
        if (!quoted.contains('\\')) {
            return QString::fromUtf8(quoted.sliced(1, quoted.size() - 2));
        }
        // The parser decodes the escapes: the key, still in its quotes, is wrapped in brackets to
        // make a one-element array.
        return QJsonDocument::fromJson("[" + quoted.toByteArray() + "]").array().at(0).toString();
    }
    void Value(const QString& path) {
        Blanks();
        // Once a duplicate is found, each level returns without reading on, so the first one in
        // text order is reported.
        if (m_at >= m_text.size() || m_found) {
            return;
        }
        const char c = m_text[m_at];
        if (c == '{') {
            Object(path);
        } else if (c == '[') {
            Array(path);
        } else if (c == '"') {
            SkipString();
        } else {
            // A number, true, false or null: it runs up to the next comma, closing bracket or
            // blank.
            while (m_at < m_text.size() && !std::strchr(",]} \t\r\n", m_text[m_at])) {
                ++m_at;
            }
        }
    }
    void Object(const QString& path) {
        // One set per object, so "baud" may appear in each channel but not twice in the same one.
        std::set<QString> keys;
        ++m_at;
        for (Blanks(); m_at < m_text.size() && m_text[m_at] != '}' && !m_found; Blanks()) {
            if (m_text[m_at] == ',') {
                ++m_at;
                continue;
            }
            const QString key = Key();
            const QString keyPath = path.isEmpty() ? key : path + QLatin1Char('.') + key;
            if (!keys.insert(key).second) {
                m_found = keyPath;
                return;
            }
            Blanks();
            ++m_at;  // the colon
            Value(keyPath);
        }
        ++m_at;
    }
    void Array(const QString& path) {
        ++m_at;
        for (int index = 0; !m_found; ++index) {
            Blanks();
            if (m_at >= m_text.size() || m_text[m_at] == ']') {
                break;
            }
            // Gives paths such as channels[2], which Object extends to channels[2].baud, the same
            // 0-based form the readers use.
            Value(QStringLiteral("%1[%2]").arg(path).arg(index));
            Blanks();
            if (m_at < m_text.size() && m_text[m_at] == ',') {
                ++m_at;
            }
        }
        ++m_at;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
    std::optional<QString> m_found;
};

}  // namespace

bool IsControl(uint character) {
    return QChar::category(char32_t(character)) == QChar::Other_Control;
}

QString Escaped(const QString& text) {
    QString shown;
    for (const uint c : text.toUcs4()) {
        const char32_t one = c;
        shown += IsControl(c) ? QStringLiteral("\\u") +
                                    QStringLiteral("%1").arg(c, 4, 16, QLatin1Char('0')).toUpper()
                              : QString::fromUcs4(&one, 1);
    }
    return shown;
}

QString Shown(const QJsonValue& value) {
    if (value.isString()) {
        return QStringLiteral("\"%1\"").arg(Escaped(value.toString()));
    }
    if (value.isDouble()) {
        // Seventeen significant digits tell any two doubles apart, so a value just off a whole
        // number is not shown rounded to it; 9600 still prints as 9600.
        return QString::number(value.toDouble(), 'g', 17);
    }
    return Escaped(QString::fromUtf8(Compact(value)));
}

namespace {

// Where a byte offset of the text is, as an editor shows it: line and column, both from 1.
std::pair<int, int> LineAndColumn(QByteArrayView text, qsizetype offset) {
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    const QByteArrayView before = text.first(offset);
    const qsizetype lineStart = before.lastIndexOf('\n') + 1;
    const int line = int(before.count('\n')) + 1;
    // The column counts decoded UTF-16 units rather than bytes, so a two-byte letter such as é
    // moves it by one.
    return {line, int(QString::fromUtf8(before.sliced(lineStart)).size()) + 1};
}

// Without a byte order mark, UTF-16 shows itself by a zero byte: an opening { is stored as 7B 00
// or 00 7B.
bool LooksUtf16(QByteArrayView json) {
    return json.startsWith("\xFF\xFE") || json.startsWith("\xFE\xFF") ||
           (json.size() >= 2 && (json[0] == '\0' || json[1] == '\0'));
}

}  // namespace

Expected<QJsonObject> ParseObject(QByteArrayView json) {
    if (LooksUtf16(json)) {
        return Invalid(QString(), QStringLiteral("the document is UTF-16; save it as UTF-8"));
    }
    if (json.startsWith("\xEF\xBB\xBF")) {  // a byte order mark some editors write
        // The parser and LineAndColumn both work on the shortened view, so reported columns do not
        // count the mark.
        json = json.sliced(3);
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        Failure fault =
            Invalid(QString(), QStringLiteral("not valid JSON: %1").arg(parseError.errorString()));
        std::tie(fault.line, fault.column) = LineAndColumn(json, parseError.offset);
        return fault;
    }
    if (!document.isObject()) {
        return Invalid(QString(), QStringLiteral("expected a JSON object"));
    }
    // This must follow a successful parse, because the finder does not check syntax itself. A
    // repeated key is the one fault here that carries a path.
    if (const std::optional<QString> twice = DuplicateKeyFinder(json).Find()) {
        return Invalid(*twice, QStringLiteral("named twice (a JSON object names each key once)"));
    }
    return document.object();
}

// Later faults are dropped, so the message names the first one met. The constant false lets a
// reader end with "return Fail(...)".
bool ObjectReader::Fail(const QString& key, const QString& reason) const {
    if (!m_error->has_value()) {
        *m_error = Invalid(KeyPath(key), reason);
    }
    return false;
}

// QJsonObject iterates in sorted key order, so of two unknown keys the one that sorts first is
// named, not the one that comes first in the text.
bool ObjectReader::OnlyKnownKeys(const QStringList& known) const {
    for (auto it = m_object.begin(); it != m_object.end(); ++it) {
        if (!known.contains(it.key())) {
            return Fail(it.key(), QStringLiteral("unknown key (known keys: %1)")
                                      .arg(known.join(QStringLiteral(", "))));
        }
    }
    return true;
}

// Unlike the value readers, this one treats a missing key as a fault, so both keys are required.
bool ObjectReader::Header(const char* format, int version) const {
    const QJsonValue f = Value("format");
    if (!Has("format") || f.toString() != QLatin1String(format)) {
        return Fail(QStringLiteral("format"),
                    QStringLiteral("%1 is not \"%2\"")
                        .arg(Has("format") ? Shown(f) : QStringLiteral("missing"))
                        .arg(QLatin1String(format)));
    }
    const QJsonValue v = Value("version");
    if (!Has("version") || !v.isDouble() || v.toDouble() != version) {
        return Fail(QStringLiteral("version"),
                    QStringLiteral("%1 is not a version this program reads (%2)")
                        .arg(Has("version") ? Shown(v) : QStringLiteral("missing"))
                        .arg(version));
    }
    return true;
}

bool ObjectReader::Integer(const char* key, int minimum, int maximum,
                           std::optional<int>* out) const {
    if (!Has(key)) {
        return true;
    }
    const QJsonValue v = Value(key);
    const double d = v.toDouble();
    if (!v.isDouble() || d != std::floor(d)) {
        return Fail(key, QStringLiteral("%1 is not a whole number").arg(Shown(v)));
    }
    // The range is checked on the double, before the cast, because converting a double that does
    // not fit an int is undefined behaviour.
    if (d < minimum || d > maximum) {
        return Fail(key,
                    QStringLiteral("%1 is outside %2..%3").arg(Shown(v)).arg(minimum).arg(maximum));
    }
    *out = int(d);
    return true;
}

bool ObjectReader::Port(const char* key, std::optional<uint16_t>* out) const {
    std::optional<int> value;
    // Reading into an int first lets 65536 be refused instead of wrapping to 0. Port 0 itself is
    // accepted.
    if (!Integer(key, 0, 65535, &value)) {
        return false;
    }
    if (value) {
        *out = uint16_t(*value);
    }
    return true;
}

bool ObjectReader::OneOf(const char* key, std::initializer_list<int> allowed, const QString& what,
                         std::optional<int>* out) const {
    std::optional<int> value;
    // The full int range is allowed here, so a whole number that fits an int but is not in the
    // list gets the message built from what, not a range message.
    if (!Integer(key, INT32_MIN, INT32_MAX, &value)) {
        return false;
    }
    if (value && std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) {
        return Fail(key, QStringLiteral("%1 is not %2").arg(*value).arg(what));
    }
    *out = value;
    return true;
}

bool ObjectReader::Address(const char* key, std::optional<uint32_t>* out) const {
    if (!Has(key)) {
        return true;
    }
    // Parsing into a local leaves *out untouched when the text is refused.
    uint32_t address = 0;
    const QJsonValue v = Value(key);
    if (!v.isString() || !ParseDottedAddress(v.toString(), &address)) {
        return Fail(key, QStringLiteral("%1 is not a dotted IPv4 address").arg(Shown(v)));
    }
    *out = address;
    return true;
}

bool ObjectReader::Mac(const char* key, std::optional<MacAddress>* out) const {
    if (!Has(key)) {
        return true;
    }
    MacAddress mac{};
    const QJsonValue v = Value(key);
    if (!v.isString() || !ParseMacStrict(v.toString(), &mac)) {
        return Fail(key,
                    QStringLiteral("%1 is not a MAC address like 04-12-34-56-78-9A").arg(Shown(v)));
    }
    *out = mac;
    return true;
}

// On a missing key this returns true with *out still empty, which is how HexBytes tells an absent
// key from a value it has to store.
bool ObjectReader::HexText(const char* key, int count, QByteArray* out) const {
    if (!Has(key)) {
        return true;
    }
    const QJsonValue v = Value(key);
    const QString text = v.toString();
    bool hex = v.isString() && text.size() == 2 * count;
    for (QChar c : text) {
        // Each character is checked because fromHex skips invalid ones silently and would return
        // too few bytes. The test against 128 comes first, since isxdigit is defined only for
        // values that fit an unsigned char, or EOF.
        hex = hex && c.unicode() < 128 && isxdigit(c.unicode());
    }
    if (!hex) {
        return Fail(key, QStringLiteral("%1 is not %2 hex digits").arg(Shown(v)).arg(2 * count));
    }
    *out = QByteArray::fromHex(text.toLatin1());
    return true;
}

QJsonObject ObjectOf(const Fields& fields) {
    QJsonObject o;
    for (const auto& [key, value] : fields) {
        o.insert(key, value);
    }
    return o;
}

QJsonObject DocumentObject(const Fields& top, const std::vector<Fields>& channels) {
    QJsonObject o = ObjectOf(top);
    QJsonArray list;
    for (const Fields& channel : channels) {
        list.append(ObjectOf(channel));
    }
    o.insert(QStringLiteral("channels"), list);
    return o;
}

// top must hold at least one field, because the comma before "channels" is written without a
// check. The reserved size is an estimate; the array grows past it when needed.
QByteArray DocumentText(const Fields& top, const std::vector<Fields>& channels) {
    QByteArray out;
    out.reserve(160 + 112 * qsizetype(channels.size()));
    out += "{\n  ";
    AppendLine(&out, top, ",\n  ");
    out += ",\n  \"channels\": [";
    for (size_t k = 0; k < channels.size(); ++k) {
        out += k == 0 ? "\n    {" : ",\n    {";
        AppendLine(&out, channels[k], ", ");
        out += "}";
    }
    // With no channels the bracket closes on the same line, giving "channels": []; otherwise it
    // goes on a line of its own after the last channel.
    out += channels.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace tarnel::document_json
