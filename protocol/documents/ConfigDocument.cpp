#include "documents/ConfigDocument.h"

#include <algorithm>

namespace tarnel {

namespace {

using document_json::Fields;
using document_json::ObjectReader;
using document_json::Shown;

const QStringList kTopKeys = {
    QStringLiteral("format"),   QStringLiteral("version"),     QStringLiteral("ip"),
    QStringLiteral("mask"),     QStringLiteral("gateway"),     QStringLiteral("mac"),
    QStringLiteral("channels"), QStringLiteral("description"), QStringLiteral("name")};
const QStringList kChannelKeys = {QStringLiteral("channel"),   QStringLiteral("mode"),
                                  QStringLiteral("localPort"), QStringLiteral("remotePort"),
                                  QStringLiteral("remoteIp"),  QStringLiteral("baud"),
                                  QStringLiteral("dataBits"),  QStringLiteral("parity"),
                                  QStringLiteral("stopBits"),  QStringLiteral("description")};
// The position in this list is the parity code itself, in the document structure and in the serial
// byte, so the order must not change.
const QStringList kParityNames = {QStringLiteral("none"), QStringLiteral("odd"),
                                  QStringLiteral("even")};

bool ReadParity(const ObjectReader& r, std::optional<int>* out) {
    if (!r.Has("parity")) {
        return true;
    }
    const QJsonValue v = r.Value("parity");
    // A value that is not a string gets the same -1 as an unknown word, so both end in one
    // message.
    const int code = v.isString() ? ParityCodeOf(v.toString()) : -1;
    if (code < 0) {
        return r.Fail(
            QStringLiteral("parity"),
            QStringLiteral("%1 is not \"none\", \"odd\" or \"even\" (N, O or E)").arg(Shown(v)));
    }
    *out = code;
    return true;
}

bool ReadBaud(const ObjectReader& r, std::optional<int>* out) {
    std::optional<int> baud;
    // The whole int range is let through here so that a wrong rate such as 9601 is answered with
    // the list of known rates instead of a range.
    if (!r.Integer("baud", INT32_MIN, INT32_MAX, &baud)) {
        return false;
    }
    // Code 0 is how BaudCodeOfRate reports an unknown rate; a missing key leaves baud empty and
    // skips the test.
    if (baud && BaudCodeOfRate(*baud) == 0) {
        return r.Fail(QStringLiteral("baud"),
                      QStringLiteral("%1 is not a rate the device knows (%2)")
                          .arg(*baud)
                          .arg(KnownRatesText()));
    }
    *out = baud;
    return true;
}

// A note for people: any text, never applied.
bool ReadDescription(const ObjectReader& r) {
    // The text is checked but not stored, so a document that is read and written again loses it.
    if (r.Has("description") && !r.Value("description").isString()) {
        return r.Fail(QStringLiteral("description"),
                      QStringLiteral("%1 is not a text").arg(Shown(r.Value("description"))));
    }
    return true;
}

// The unit's name for people and inventories: a text, never sent, that every terminal, report
// and inventory shows as it is.
bool ReadName(const ObjectReader& r, std::optional<QString>* out) {
    if (!r.Has("name")) {
        return true;
    }
    const QJsonValue v = r.Value("name");
    const QString name = v.toString();
    const QList<uint> characters = name.toUcs4();
    if (v.isString() && characters.size() > kMaxNameLength) {
        return r.Fail(QStringLiteral("name"),
                      QStringLiteral("%1 characters, more than the %2 a name may have")
                          .arg(characters.size())
                          .arg(kMaxNameLength));
    }
    if (std::any_of(characters.begin(), characters.end(), document_json::IsControl)) {
        return r.Fail(QStringLiteral("name"),
                      QStringLiteral("%1 holds a control character").arg(Shown(v)));
    }
    if (!v.isString() || name.trimmed().isEmpty()) {
        return r.Fail(QStringLiteral("name"), QStringLiteral("%1 is not a name").arg(Shown(v)));
    }
    *out = name;
    return true;
}

// The keys after "channel".
bool ReadChannel(const ObjectReader& r, ChannelDocument* out) {
    // The order of the chain decides which fault is reported when a channel has several. Keys read
    // before the fault are already stored in out.
    return ReadDescription(r) && r.Integer("mode", 0, 255, &out->mode) &&
           r.Port("localPort", &out->localPort) && r.Port("remotePort", &out->remotePort) &&
           r.Address("remoteIp", &out->remoteIp) && ReadBaud(r, &out->baud) &&
           r.OneOf("dataBits", {7, 8}, QStringLiteral("7 or 8"), &out->dataBits) &&
           ReadParity(r, &out->parity) &&
           r.OneOf("stopBits", {1, 2}, QStringLiteral("1 or 2"), &out->stopBits);
}

}  // namespace

// The pointer leads into the channels vector and is valid only until that vector changes. A
// channel the document does not name gives nullptr.
const ChannelDocument* ConfigDocument::Channel(int number) const {
    for (const ChannelDocument& c : channels) {
        if (c.channel == number) {
            return &c;
        }
    }
    return nullptr;
}

ConfigDocument WithFactoryChannelValues(const ConfigDocument& document) {
    const DeviceConfig factory = DeviceConfig::FactoryDefaults();
    ConfigDocument filled = document;
    for (ChannelDocument& c : filled.channels) {
        // The channel number serves directly as an index, so it must lie in 1..kChannelCount.
        const ChannelConfig& f = factory.channels[size_t(c.channel - 1)];
        // The factory byte 0x24 decodes to baud code 4, data flag 1, stop flag 0 and parity 0,
        // which fills in 9600, 8, 1 and none.
        const SerialSettings s = DecodeSerialByte(f.serial);
        c.localPort = c.localPort.value_or(f.localPort);
        c.remotePort = c.remotePort.value_or(f.remotePort);
        c.remoteIp = c.remoteIp.value_or(f.remoteIp);
        c.baud = c.baud.value_or(s.baudRate);
        c.dataBits = c.dataBits.value_or(7 + s.dataFlag);
        c.parity = c.parity.value_or(s.parity);
        c.stopBits = c.stopBits.value_or(1 + s.stopFlag);
    }
    return filled;
}

int ParityCodeOf(const QString& text) {
    const QString t = text.trimmed().toLower();
    const int named = int(kParityNames.indexOf(t));
    if (named >= 0) {
        return named;
    }
    const QStringList letters = {QStringLiteral("n"), QStringLiteral("o"), QStringLiteral("e")};
    // The letters stand in the same order as kParityNames, so both lookups give the same code: "
    // Even " and "E" both yield 2, while "mark" is in neither list and yields -1.
    return int(letters.indexOf(t));
}

QString KnownRatesText() {
    QStringList rates;
    for (const int rate : kBaudRates) {
        rates.append(QString::number(rate));
    }
    return rates.join(QStringLiteral(", "));
}

QString ParityName(int parity) {
    return parity >= 0 && parity < kParityNames.size() ? kParityNames[parity] : QString();
}

Expected<ConfigDocument> ParseConfigDocument(QByteArrayView json) {
    const Expected<QJsonObject> object = document_json::ParseObject(json);
    return object ? ConfigDocumentFromJson(*object) : object.error();
}

Expected<ConfigDocument> ConfigDocumentFromJson(const QJsonObject& json) {
    ConfigDocument d;
    std::optional<Failure> fault;
    const ObjectReader r(json, QString(), &fault);
    const bool ok =
        r.OnlyKnownKeys(kTopKeys) && r.Header(kConfigDocumentFormat, kConfigDocumentVersion) &&
        ReadDescription(r) && ReadName(r, &d.name) && r.Address("ip", &d.ip) &&
        r.Address("mask", &d.mask) && r.Address("gateway", &d.gateway) && r.Mac("mac", &d.mac) &&
        document_json::ReadChannelList(r, &fault, kChannelKeys, &d.channels, ReadChannel);
    return document_json::Read(ok, std::move(d), fault);
}

namespace {

Fields ChannelFields(const ChannelDocument& c) {
    Fields f{{QStringLiteral("channel"), c.channel}};
    const auto add = [&f](const char* key, const auto& value) {
        document_json::AddField(&f, key, value);
    };
    add("mode", c.mode);
    // The test is for presence, not for a nonzero value, so port 0 is still written.
    add("localPort", c.localPort ? std::optional<int>(*c.localPort) : std::nullopt);
    add("remotePort", c.remotePort ? std::optional<int>(*c.remotePort) : std::nullopt);
    add("remoteIp", c.remoteIp ? std::optional<QString>(DottedAddress(*c.remoteIp)) : std::nullopt);
    add("baud", c.baud);
    add("dataBits", c.dataBits);
    add("parity", c.parity ? std::optional<QString>(ParityName(*c.parity)) : std::nullopt);
    add("stopBits", c.stopBits);
    return f;
}

Fields TopFields(const ConfigDocument& d) {
    // The order in which fields are added here is their order in the file text.
    Fields f{{QStringLiteral("format"), QLatin1String(kConfigDocumentFormat)},
             {QStringLiteral("version"), kConfigDocumentVersion}};
    if (d.name) {
        f.emplace_back(QStringLiteral("name"), *d.name);
    }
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

std::vector<Fields> AllChannelFields(const ConfigDocument& document) {
    std::vector<Fields> channels;
    for (const ChannelDocument& c : document.channels) {
        channels.push_back(ChannelFields(c));
    }
    return channels;
}

}  // namespace

QJsonObject ConfigDocumentToJson(const ConfigDocument& document) {
    return document_json::DocumentObject(TopFields(document), AllChannelFields(document));
}

QByteArray WriteConfigDocument(const ConfigDocument& document) {
    return document_json::DocumentText(TopFields(document), AllChannelFields(document));
}

ConfigDocument DocumentFromConfig(const DeviceConfig& config, int channels, bool serial,
                                  QStringList* notes) {
    ConfigDocument d;
    d.ip = config.ip;
    d.mask = config.mask;
    d.gateway = config.gate;
    d.mac = config.mac;
    // A count above kChannelCount is cut to the array's size.
    for (int i = 0; i < channels && i < kChannelCount; ++i) {
        const ChannelConfig& c = config.channels[size_t(i)];
        ChannelDocument doc;
        doc.channel = i + 1;
        doc.mode = c.mode;
        doc.localPort = c.localPort;
        doc.remotePort = c.remotePort;
        doc.remoteIp = c.remoteIp;
        const SerialSettings s = DecodeSerialByte(c.serial);
        // The four serial keys are written together or not at all. Byte 0xC4 has a valid baud code
        // 4 but parity code 3, so even its baud rate is left out and a note is added. If the baud
        // code is bad as well, the note names that one.
        if (serial && s.baudRate > 0 && s.parity <= 2) {
            doc.baud = s.baudRate;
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
    // This note concerns what the reply did not carry, so it is added once for the document and
    // not per channel.
    if (notes != nullptr && (channels < kChannelCount || !serial)) {
        notes->append(
            QStringLiteral("the device reported channels 1-%1 only%2; the rest is left out")
                .arg(channels)
                .arg(serial ? QString() : QStringLiteral(", without serial settings")));
    }
    return d;
}

uint8_t OverlaySerial(uint8_t current, const ChannelDocument& c) {
    uint8_t value = current;
    // Replaces only the bits under mask and keeps the others. The second mask stops an oversized
    // field from spilling into its neighbours.
    const auto put = [&value](uint8_t mask, int shift, int field) {
        value = uint8_t((value & ~mask) | ((field << shift) & mask));
    };
    // The baud code takes bits 0-3, stop bits bit 4, data bits bit 5 and parity bits 6-7. With
    // current 0x24, stopBits 2 gives 0x34 and parity even then gives 0xB4; baud and data bits stay
    // as they were.
    if (c.baud) {
        // The rate must be a known one, as ReadBaud ensures; an unknown rate would put code 0 into
        // the byte.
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

void ApplyDocument(const ConfigDocument& document, DeviceConfig* config) {
    // Each setting falls back to its own current value, so an absent key changes nothing. The
    // document's name has no counterpart in config and is not used.
    config->ip = document.ip.value_or(config->ip);
    config->mask = document.mask.value_or(config->mask);
    config->gate = document.gateway.value_or(config->gate);
    config->mac = document.mac.value_or(config->mac);
    for (const ChannelDocument& d : document.channels) {
        // As in WithFactoryChannelValues, the number must be in 1..kChannelCount.
        ChannelConfig& c = config->channels[size_t(d.channel - 1)];
        // ReadChannel limits mode to 0..255, so the cast loses nothing for a document that was
        // read from JSON.
        c.mode = uint8_t(d.mode.value_or(c.mode));
        c.localPort = d.localPort.value_or(c.localPort);
        c.remotePort = d.remotePort.value_or(c.remotePort);
        c.remoteIp = d.remoteIp.value_or(c.remoteIp);
        c.serial = OverlaySerial(c.serial, d);
    }
}

}  // namespace tarnel
