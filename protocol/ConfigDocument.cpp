/*
 * Converts device settings between a JSON document and the ConfigDocument and DeviceConfig
 * structures. Reading goes from text through ParseConfigDocument to ConfigDocumentFromJson, where
 * ObjectReader checks each object and the first fault, with its key path, ends the reading. A
 * setting absent from the document stays an empty optional, and ApplyDocument later leaves the
 * matching device value as it was. Writing builds ordered field lists, which become either a
 * QJsonObject or laid-out text. The position of a name in kParityNames is its parity code, shared
 * by reading, writing and the serial byte.
 */
#include "ConfigDocument.h"

#include <cmath>
#include <set>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace tarnel {

namespace {

// Any other key at the top level is refused, so a new setting must be added here as well as in
// ConfigDocumentFromJson and TopFields.
const QStringList kTopKeys = {QStringLiteral("format"),  QStringLiteral("version"),
                              QStringLiteral("ip"),      QStringLiteral("mask"),
                              QStringLiteral("gateway"), QStringLiteral("mac"),
                              QStringLiteral("channels")};
// The same holds for the keys of one channel, read by ReadChannel and written by ChannelFields.
const QStringList kChannelKeys = {
    QStringLiteral("channel"),    QStringLiteral("mode"),     QStringLiteral("localPort"),
    QStringLiteral("remotePort"), QStringLiteral("remoteIp"), QStringLiteral("baud"),
    QStringLiteral("dataBits"),   QStringLiteral("parity"),   QStringLiteral("stopBits")};
// The order matters: the index is the code stored in the device's serial byte, none 0, odd 1, even
// 2.
const QStringList kParityNames = {QStringLiteral("none"), QStringLiteral("odd"),
                                  QStringLiteral("even")};

// Renders a rejected value for an error message, with strings in quotes so that "80" and 80 can be
// told apart.
QString Shown(const QJsonValue& value) {
    if (value.isString()) {
        return QStringLiteral("\"%1\"").arg(value.toString());
    }
    // Seventeen significant digits are enough to tell any two doubles apart, so a value just off a
    // whole number is not shown as that whole number.
    if (value.isDouble()) {
        return QString::number(value.toDouble(), 'g', 17);
    }
    // QJsonDocument holds only an array or an object, so the value is wrapped in an array and the
    // brackets are cut off again: [true] becomes true.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// Reads one object's keys, remembering the first fault with its path.
class ObjectReader {
  public:
    // The error belongs to the caller and must outlive the reader. The top-level reader and the
    // channel readers are given the same one.
    ObjectReader(const QJsonObject& object, QString path, std::optional<DocumentError>* error)
        : m_object(object), m_path(std::move(path)), m_error(error) {}

    // The result is false in every case, so that a check can report and leave in one statement.
    // The method is const because it writes only through the pointer.
    bool Fail(const QString& key, const QString& reason) const {
        // A fault already recorded is kept, so a later one cannot hide the cause that came first.
        if (!m_error->has_value()) {
            *m_error = DocumentError{KeyPath(key), reason};
        }
        return false;
    }

    // Refusing unknown keys turns a misspelt setting into an error; otherwise it would look like a
    // setting left out and be dropped silently.
    bool OnlyKnownKeys(const QStringList& known) const {
        for (auto it = m_object.begin(); it != m_object.end(); ++it) {
            if (!known.contains(it.key())) {
                return Fail(it.key(), QStringLiteral("unknown key (known keys: %1)")
                                          .arg(known.join(QStringLiteral(", "))));
            }
        }
        return true;
    }

    // Tells a key that is absent from one that is present with null. An absent key is acceptable
    // for optional settings, while null goes on to the type checks and fails there.
    bool Has(const char* key) const { return m_object.contains(QLatin1String(key)); }
    QJsonValue Value(const char* key) const { return m_object.value(QLatin1String(key)); }

    // A whole number in minimum..maximum.
    bool Integer(const char* key, int minimum, int maximum, std::optional<int>* out) const {
        // An absent key is a success that leaves *out untouched, so the caller's empty optional
        // goes on meaning "not given".
        if (!Has(key)) {
            return true;
        }
        const QJsonValue v = Value(key);
        const double d = v.toDouble();
        if (!v.isDouble() || d != std::floor(d)) {
            return Fail(key, QStringLiteral("%1 is not a whole number").arg(Shown(v)));
        }
        // The range is compared as double before the cast, because converting a double that does
        // not fit an int is undefined.
        if (d < minimum || d > maximum) {
            return Fail(
                key,
                QStringLiteral("%1 is outside %2..%3").arg(Shown(v)).arg(minimum).arg(maximum));
        }
        *out = int(d);
        return true;
    }

    // Integer has already limited the value to 0..65535, so the narrowing to uint16_t loses
    // nothing.
    bool Port(const char* key, std::optional<uint16_t>* out) const {
        std::optional<int> value;
        if (!Integer(key, 0, 65535, &value)) {
            return false;
        }
        if (value) {
            *out = uint16_t(*value);
        }
        return true;
    }

    // The address is parsed into a local first, so a refused text leaves *out as it was.
    bool Address(const char* key, std::optional<uint32_t>* out) const {
        if (!Has(key)) {
            return true;
        }
        uint32_t address = 0;
        const QJsonValue v = Value(key);
        if (!v.isString() || !ParseDottedAddress(v.toString(), &address)) {
            return Fail(key, QStringLiteral("%1 is not a dotted IPv4 address").arg(Shown(v)));
        }
        *out = address;
        return true;
    }

    // One of the given integers.
    bool OneOf(const char* key, std::initializer_list<int> allowed, const QString& what,
               std::optional<int>* out) const {
        // The full int range is passed on purpose: Integer checks only that the number is whole
        // and fits, and the allowed list decides the rest.
        std::optional<int> value;
        if (!Integer(key, INT32_MIN, INT32_MAX, &value)) {
            return false;
        }
        // An absent key skips the list check and passes an empty optional on to *out.
        if (value && std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) {
            return Fail(key, QStringLiteral("%1 is not %2").arg(*value).arg(what));
        }
        *out = value;
        return true;
    }

    // Builds the path shown to the user: "baud" under "channels[2]" becomes "channels[2].baud",
    // while a top-level key stands alone.
    QString KeyPath(const QString& key) const {
        return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
    }

  private:
    // Held by value, so a reader may be built from a temporary such as value.toObject() in
    // ReadChannel.
    QJsonObject m_object;
    QString m_path;
    std::optional<DocumentError>* m_error;
};

// Unlike the settings, both header keys are required. They are checked before any setting is read,
// so a document of another kind is reported as such and not by some odd value inside it.
bool ReadHeader(const ObjectReader& r) {
    const QJsonValue format = r.Value("format");
    if (!r.Has("format") || format.toString() != QLatin1String(kConfigDocumentFormat)) {
        return r.Fail(QStringLiteral("format"),
                      QStringLiteral("%1 is not \"%2\"")
                          .arg(r.Has("format") ? Shown(format) : QStringLiteral("missing"))
                          .arg(QLatin1String(kConfigDocumentFormat)));
    }
    const QJsonValue version = r.Value("version");
    // The comparison is made on the double, so a fractional version is not rounded to one that is
    // accepted.
    if (!r.Has("version") || !version.isDouble() || version.toDouble() != kConfigDocumentVersion) {
        return r.Fail(QStringLiteral("version"),
                      QStringLiteral("%1 is not a version this program reads (%2)")
                          .arg(r.Has("version") ? Shown(version) : QStringLiteral("missing"))
                          .arg(kConfigDocumentVersion));
    }
    return true;
}

// Follows the same pattern as ObjectReader::Address: absent is fine, and *out is set only after
// the whole text has parsed.
bool ReadMac(const ObjectReader& r, std::optional<MacAddress>* out) {
    if (!r.Has("mac")) {
        return true;
    }
    MacAddress mac{};
    const QJsonValue v = r.Value("mac");
    if (!v.isString() || !ParseMacStrict(v.toString(), &mac)) {
        return r.Fail(
            QStringLiteral("mac"),
            QStringLiteral("%1 is not a MAC address like 04-12-34-56-78-9A").arg(Shown(v)));
    }
    *out = mac;
    return true;
}

bool ReadParity(const ObjectReader& r, std::optional<int>* out) {
    if (!r.Has("parity")) {
        return true;
    }
    const QJsonValue v = r.Value("parity");
    // A value that is no string and a name not in the list both end as -1. The match is
    // case-sensitive, so "even" gives 2 and "Even" is refused.
    const int code = v.isString() ? int(kParityNames.indexOf(v.toString())) : -1;
    if (code < 0) {
        return r.Fail(QStringLiteral("parity"),
                      QStringLiteral("%1 is not \"none\", \"odd\" or \"even\"").arg(Shown(v)));
    }
    *out = code;
    return true;
}

bool ReadBaud(const ObjectReader& r, std::optional<int>* out) {
    std::optional<int> baud;
    if (!r.Integer("baud", INT32_MIN, INT32_MAX, &baud)) {
        return false;
    }
    // BaudCodeOfRate answering 0 is taken as "no such rate". Checking it here means OverlaySerial
    // gets a usable code for a rate that came from a document.
    if (baud && BaudCodeOfRate(*baud) == 0) {
        return r.Fail(QStringLiteral("baud"),
                      QStringLiteral("%1 is not a rate the device knows").arg(*baud));
    }
    *out = baud;
    return true;
}

// Reads one entry of the channel list. On failure *out may be partly filled, and ReadChannels then
// discards it.
bool ReadChannel(const QJsonValue& value, const QString& path, std::optional<DocumentError>* error,
                 ChannelDocument* out) {
    // There is no reader for this entry yet, so the error is set directly, with the entry's own
    // path and no key.
    if (!value.isObject()) {
        *error = DocumentError{path, QStringLiteral("%1 is not an object").arg(Shown(value))};
        return false;
    }
    const ObjectReader r(value.toObject(), path, error);
    std::optional<int> channel;
    if (!r.OnlyKnownKeys(kChannelKeys) || !r.Integer("channel", 1, kChannelCount, &channel)) {
        return false;
    }
    // The number is the one required key, since without it the other settings could not be
    // assigned to a channel.
    if (!channel) {
        return r.Fail(QStringLiteral("channel"), QStringLiteral("missing (1..8)"));
    }
    out->channel = *channel;
    // The && chain stops at the first setting that fails, so *error names that one. The mode limit
    // of 255 lets ApplyDocument store it in a uint8_t.
    return r.Integer("mode", 0, 255, &out->mode) && r.Port("localPort", &out->localPort) &&
           r.Port("remotePort", &out->remotePort) && r.Address("remoteIp", &out->remoteIp) &&
           ReadBaud(r, &out->baud) &&
           r.OneOf("dataBits", {7, 8}, QStringLiteral("7 or 8"), &out->dataBits) &&
           ReadParity(r, &out->parity) &&
           r.OneOf("stopBits", {1, 2}, QStringLiteral("1 or 2"), &out->stopBits);
}

// A document without "channels" is valid and leaves the list empty, just as an empty list does.
bool ReadChannels(const ObjectReader& r, std::optional<DocumentError>* error,
                  std::vector<ChannelDocument>* out) {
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
        // A fresh entry for every round, so settings given for one channel cannot carry over to
        // the next.
        ChannelDocument channel;
        if (!ReadChannel(list[k], path, error, &channel)) {
            return false;
        }
        // insert reports false for a number already in the set. With channels 1, 3, 1 the fault is
        // placed at channels[2].channel, the second mention.
        if (!seen.insert(channel.channel).second) {
            *error =
                DocumentError{path + QStringLiteral(".channel"),
                              QStringLiteral("channel %1 is listed twice").arg(channel.channel)};
            return false;
        }
        out->push_back(channel);
    }
    return true;
}

}  // namespace

// Looks the channel up by its number and not by position, as a document may list channels in any
// order and leave some out. The pointer refers into the vector and is invalid once that is
// changed; null means the channel is not listed.
const ChannelDocument* ConfigDocument::Channel(int number) const {
    for (const ChannelDocument& c : channels) {
        if (c.channel == number) {
            return &c;
        }
    }
    return nullptr;
}

// A code without a name, such as 3, gives an empty string.
QString ParityName(int parity) {
    return parity >= 0 && parity < kParityNames.size() ? kParityNames[parity] : QString();
}

ParsedDocument ParseConfigDocument(QByteArrayView json) {
    ParsedDocument parsed;
    QJsonParseError parseError;
    // fromJson needs a QByteArray, hence the copy of the view.
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        parsed.error = DocumentError{QString(), QStringLiteral("not valid JSON at offset %1: %2")
                                                    .arg(parseError.offset)
                                                    .arg(parseError.errorString())};
        return parsed;
    }
    // Valid JSON may still be an array at the top. The path stays empty here because no key is at
    // fault.
    if (!document.isObject()) {
        parsed.error = DocumentError{QString(), QStringLiteral("expected a JSON object")};
        return parsed;
    }
    return ConfigDocumentFromJson(document.object());
}

// Entry point for JSON that is already parsed; ParseConfigDocument ends here too, so both apply
// the same checks.
ParsedDocument ConfigDocumentFromJson(const QJsonObject& json) {
    ParsedDocument parsed;
    ConfigDocument& d = parsed.document;
    // The reader writes straight into parsed.error, so a failed check needs no further copying of
    // its reason.
    const ObjectReader r(json, QString(), &parsed.error);
    const bool ok = r.OnlyKnownKeys(kTopKeys) && ReadHeader(r) && r.Address("ip", &d.ip) &&
                    r.Address("mask", &d.mask) && r.Address("gateway", &d.gateway) &&
                    ReadMac(r, &d.mac) && ReadChannels(r, &parsed.error, &d.channels);
    // Settings read before the fault are thrown away, so a caller never gets half a document along
    // with an error.
    if (!ok) {
        parsed.document = ConfigDocument{};
    }
    return parsed;
}

namespace {

// (key, value) pairs in the documented order.
using Fields = std::vector<std::pair<QString, QJsonValue>>;

// Lists the settings that are present, in the order in which they are to be written.
Fields ChannelFields(const ChannelDocument& c) {
    Fields f{{QStringLiteral("channel"), c.channel}};
    // Takes any optional whose content QJsonValue can hold, and skips an empty one so that an
    // absent setting stays absent when the document is read again.
    const auto add = [&f](const char* key, const auto& value) {
        if (value) {
            f.emplace_back(QLatin1String(key), QJsonValue(*value));
        }
    };
    add("mode", c.mode);
    add("localPort", c.localPort ? std::optional<int>(*c.localPort) : std::nullopt);
    add("remotePort", c.remotePort ? std::optional<int>(*c.remotePort) : std::nullopt);
    // The address and the parity go out as text, in the forms that ObjectReader::Address and
    // ReadParity accept.
    add("remoteIp", c.remoteIp ? std::optional<QString>(DottedAddress(*c.remoteIp)) : std::nullopt);
    add("baud", c.baud);
    add("dataBits", c.dataBits);
    add("parity", c.parity ? std::optional<QString>(ParityName(*c.parity)) : std::nullopt);
    add("stopBits", c.stopBits);
    return f;
}

// The format and version come first and are written without condition, because ReadHeader demands
// both.
Fields TopFields(const ConfigDocument& d) {
    Fields f{{QStringLiteral("format"), QLatin1String(kConfigDocumentFormat)},
             {QStringLiteral("version"), kConfigDocumentVersion}};
    const auto address = [&f](const char* key, const std::optional<uint32_t>& value) {
        if (value) {
            f.emplace_back(QLatin1String(key), DottedAddress(*value));
        }
    };
    address("ip", d.ip);
    address("mask", d.mask);
    address("gateway", d.gateway);
    if (d.mac) {
        f.emplace_back(QStringLiteral("mac"), FormatMac(d.mac->data()));
    }
    return f;
}

// QJsonObject sorts its keys, so the order of the fields is lost here. Text that must keep the
// order is built by Line instead.
QJsonObject ObjectOf(const Fields& fields) {
    QJsonObject o;
    for (const auto& [key, value] : fields) {
        o.insert(key, value);
    }
    return o;
}

// Lets Qt do the quoting and escaping of a single value, with the same array wrapping as in Shown.
QByteArray Compact(const QJsonValue& value) {
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

QByteArray Line(const Fields& fields, const char* separator) {
    QByteArray out;
    for (const auto& [key, value] : fields) {
        // The output is empty only before the first pair, so the separator falls between pairs and
        // never at the front. With ", " the result looks like "channel": 1, "mode": 2.
        if (!out.isEmpty()) {
            out += separator;
        }
        out += Compact(key) + ": " + Compact(value);
    }
    return out;
}

}  // namespace

QJsonObject ConfigDocumentToJson(const ConfigDocument& document) {
    QJsonObject o = ObjectOf(TopFields(document));
    QJsonArray channels;
    for (const ChannelDocument& c : document.channels) {
        channels.append(ObjectOf(ChannelFields(c)));
    }
    // The list is inserted even when it is empty, as WriteConfigDocument does too.
    o.insert(QStringLiteral("channels"), channels);
    return o;
}

// Writes the text by hand to keep the documented key order and to put each channel on one line.
QByteArray WriteConfigDocument(const ConfigDocument& document) {
    QByteArray out = "{\n  " + Line(TopFields(document), ",\n  ") + ",\n  \"channels\": [";
    for (size_t k = 0; k < document.channels.size(); ++k) {
        // The comma goes before every channel but the first, so none is left trailing after the
        // last, which JSON would not allow.
        out += (k == 0 ? "\n    {" : ",\n    {") + Line(ChannelFields(document.channels[k]), ", ") +
               "}";
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket gets a line of its own.
    out += document.channels.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// Takes the first channels entries of config. When serial is false, the serial settings are left
// out of the document. The notes, which may be null, collect what could not be carried over.
ConfigDocument DocumentFromConfig(const DeviceConfig& config, int channels, bool serial,
                                  QStringList* notes) {
    ConfigDocument d;
    d.ip = config.ip;
    d.mask = config.mask;
    d.gateway = config.gate;
    d.mac = config.mac;
    // The second bound keeps the index inside the config even if more channels are asked for.
    for (int i = 0; i < channels && i < kChannelCount; ++i) {
        const ChannelConfig& c = config.channels[size_t(i)];
        ChannelDocument doc;
        // Documents count channels from 1, the array from 0.
        doc.channel = i + 1;
        doc.mode = c.mode;
        doc.localPort = c.localPort;
        doc.remotePort = c.remotePort;
        doc.remoteIp = c.remoteIp;
        const SerialSettings s = DecodeSerialByte(c.serial);
        // The four serial settings are written together or not at all. Parity code 3 fits the two
        // bits of the byte but has no name in kParityNames.
        if (serial && s.baudRate > 0 && s.parity <= 2) {
            doc.baud = s.baudRate;
            // The flags hold an offset from the smaller choice: data flag 1 gives 8 bits, and stop
            // flag 0 gives 1 stop bit.
            doc.dataBits = 7 + s.dataFlag;
            doc.parity = s.parity;
            doc.stopBits = 1 + s.stopFlag;
        } else if (serial && notes != nullptr) {
            notes->append(QStringLiteral("channel %1: serial byte 0x%2 has no document form "
                                         "(%3); its serial settings are left out")
                              .arg(i + 1)
                              .arg(c.serial, 2, 16, QLatin1Char('0'))
                              .arg(s.baudRate < 0
                                       ? QStringLiteral("invalid baud code %1").arg(c.serial & 0x0F)
                                       : QStringLiteral("parity code 3")));
        }
        d.channels.push_back(doc);
    }
    if (notes != nullptr && (channels < kChannelCount || !serial)) {
        notes->append(
            QStringLiteral("the device reported channels 1-%1 only%2; the rest is left out")
                .arg(channels)
                .arg(serial ? QString() : QStringLiteral(", without serial settings")));
    }
    return d;
}

// Replaces only the fields the document gives and keeps the other bits. For example 0x05 with 8
// data bits, even parity and 2 stop bits, but no baud, becomes 0xB5: the low nibble 5 stays, 0x10
// and 0x20 are set, and parity 2 adds 0x80.
uint8_t OverlaySerial(uint8_t current, const ChannelDocument& c) {
    uint8_t value = current;
    // Clears the field's bits before setting them, and masks the new value so that it cannot spill
    // into a neighbouring field.
    const auto put = [&value](uint8_t mask, int shift, int field) {
        value = uint8_t((value & ~mask) | ((field << shift) & mask));
    };
    if (c.baud) {
        put(0x0F, 0, BaudCodeOfRate(*c.baud));
    }
    if (c.stopBits) {
        put(0x10, 4, *c.stopBits == 2 ? 1 : 0);
    }
    if (c.dataBits) {
        put(0x20, 5, *c.dataBits == 8 ? 1 : 0);
    }
    if (c.parity) {
        put(0xC0, 6, *c.parity);
    }
    return value;
}

// Merges the document into an existing config, which must already hold the device's current
// values, since they fill in for everything the document leaves out.
void ApplyDocument(const ConfigDocument& document, DeviceConfig* config) {
    config->ip = document.ip.value_or(config->ip);
    config->mask = document.mask.value_or(config->mask);
    config->gate = document.gateway.value_or(config->gate);
    config->mac = document.mac.value_or(config->mac);
    for (const ChannelDocument& d : document.channels) {
        // The channel number must lie in 1..kChannelCount. ReadChannel ensures that for parsed
        // documents; one built in code has to keep to it as well.
        ChannelConfig& c = config->channels[size_t(d.channel - 1)];
        c.mode = uint8_t(d.mode.value_or(c.mode));
        c.localPort = d.localPort.value_or(c.localPort);
        c.remotePort = d.remotePort.value_or(c.remotePort);
        c.remoteIp = d.remoteIp.value_or(c.remoteIp);
        c.serial = OverlaySerial(c.serial, d);
    }
}

}  // namespace tarnel
