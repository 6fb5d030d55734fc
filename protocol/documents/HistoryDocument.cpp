/*
 * Moves history settings between JSON, a HistoryDocument whose values may be absent, and the fixed
 * binary record with one array slot per channel. Reading accepts the history format and also the
 * configuration format, which is converted by FromConfigDocument. Laying a document over a record
 * changes just the settings it names, so WriteHistoryDocumentTo first reads the record at the path
 * and uses it as the base. The two NumberField tables drive the reading, writing, laying and
 * extracting of the 32-bit channel settings, so these stay in step and in the same key order.
 */
#include "documents/HistoryDocument.h"

#include "documents/ConfigDocument.h"

namespace tarnel {

namespace {

using document_json::Fields;
using document_json::ObjectReader;

// OnlyKnownKeys refuses whatever is not listed here. A new top-level key therefore has to be added
// here, to the chain in HistoryDocumentFromJson and to TopFields, as well as to the two functions
// that convert to and from the record.
const QStringList kTopKeys = {
    QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("reserved"),
    QStringLiteral("ip"),     QStringLiteral("mask"),    QStringLiteral("gateway"),
    QStringLiteral("mac"),    QStringLiteral("pad"),     QStringLiteral("channels")};
// A new 32-bit channel setting needs its key here and a row in one of the tables below; the loops
// over those tables then pick it up.
const QStringList kChannelKeys = {
    QStringLiteral("channel"),    QStringLiteral("mode"),     QStringLiteral("localPort"),
    QStringLiteral("remotePort"), QStringLiteral("remoteIp"), QStringLiteral("baud"),
    QStringLiteral("dataBits"),   QStringLiteral("parity"),   QStringLiteral("stopBits")};

// A 32-bit field of every channel: its key, its place in the document and in the record.
struct NumberField {
    const char* key;
    // ReadNumbers passes the address of this member to ObjectReader::Integer, which expects
    // std::optional<int>*, so the code relies on int32_t being int.
    std::optional<int32_t> HistoryChannel::*document;
    // One array per setting, indexed by channel number minus 1.
    std::array<int32_t, 8> DeviceConfigImage::*record;
};
// In the documented order: these before remoteIp, the serial ones after it.
constexpr NumberField kPortFields[] = {
    {"mode", &HistoryChannel::mode, &DeviceConfigImage::mode},
    {"localPort", &HistoryChannel::localPort, &DeviceConfigImage::localPort},
    {"remotePort", &HistoryChannel::remotePort, &DeviceConfigImage::remotePort},
};
constexpr NumberField kSerialFields[] = {
    {"baud", &HistoryChannel::baud, &DeviceConfigImage::baudRate},
    {"dataBits", &HistoryChannel::dataBits, &DeviceConfigImage::dataBits},
    {"parity", &HistoryChannel::parity, &DeviceConfigImage::parity},
    {"stopBits", &HistoryChannel::stopBits, &DeviceConfigImage::stopBits},
};

// Two lowercase digits per byte, so the bytes 0A FF give "0aff". HexBytes reads this back and
// takes uppercase digits too.
template <size_t N>
QString HexDigits(const std::array<uint8_t, N>& bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(N)).toHex());
}

template <size_t N>
bool ReadNumbers(const ObjectReader& r, const NumberField (&fields)[N], HistoryChannel* out) {
    for (const NumberField& f : fields) {
        // Any 32-bit value is accepted, so a record holding a port or baud rate outside the usual
        // ones can still be written out and read back unchanged.
        if (!r.Integer(f.key, INT32_MIN, INT32_MAX, &(out->*f.document))) {
            return false;
        }
    }
    return true;
}

// The keys after "channel".
bool ReadChannel(const ObjectReader& r, HistoryChannel* out) {
    // The && chain stops at the first fault, so a bad localPort is reported before a bad remoteIp,
    // whatever their order in the text.
    return ReadNumbers(r, kPortFields, out) && r.Address("remoteIp", &out->remoteIp) &&
           ReadNumbers(r, kSerialFields, out);
}

// A configuration document names only what a device takes, so every value fits the record.
HistoryDocument FromConfigDocument(const ConfigDocument& config) {
    // reserved and pad are not set here, so laying the result over a record leaves those bytes of
    // the record alone. The configuration's name is not carried over.
    HistoryDocument d;
    d.ip = config.ip;
    d.mask = config.mask;
    d.gateway = config.gateway;
    d.mac = config.mac;
    for (const ChannelDocument& c : config.channels) {
        HistoryChannel h;
        h.channel = c.channel;
        h.mode = c.mode;
        // The 16-bit port widens to the record's 32-bit type, and an absent port stays absent.
        h.localPort = c.localPort;
        h.remotePort = c.remotePort;
        h.remoteIp = c.remoteIp;
        h.baud = c.baud;
        h.dataBits = c.dataBits;
        h.parity = c.parity;
        h.stopBits = c.stopBits;
        d.channels.push_back(h);
    }
    return d;
}

Fields TopFields(const HistoryDocument& d) {
    // These two are present whatever the document holds, which gives DocumentText the non-empty
    // top list it needs.
    Fields f{{QStringLiteral("format"), QLatin1String(kHistoryDocumentFormat)},
             {QStringLiteral("version"), kHistoryDocumentVersion}};
    const auto add = [&f](const char* key, const auto& value) {
        document_json::AddField(&f, key, value);
    };
    // An absent address stays an empty optional, which AddField skips, so its key is left out
    // rather than written as 0.0.0.0.
    const auto address = [](const std::optional<uint32_t>& a) {
        return a ? std::optional<QString>(DottedAddress(*a)) : std::nullopt;
    };
    add("reserved", d.reserved ? std::optional<QString>(HexDigits(*d.reserved)) : std::nullopt);
    add("ip", address(d.ip));
    add("mask", address(d.mask));
    add("gateway", address(d.gateway));
    add("mac", d.mac ? std::optional<QString>(FormatMac(d.mac->data())) : std::nullopt);
    add("pad", d.pad ? std::optional<QString>(HexDigits(*d.pad)) : std::nullopt);
    return f;
}

std::vector<Fields> ChannelFields(const HistoryDocument& d) {
    std::vector<Fields> channels;
    for (const HistoryChannel& c : d.channels) {
        Fields f{{QStringLiteral("channel"), c.channel}};
        // The address is written between the two tables to keep the documented order; merging the
        // loops would move it.
        for (const NumberField& field : kPortFields) {
            document_json::AddField(&f, field.key, c.*field.document);
        }
        document_json::AddField(
            &f, "remoteIp",
            c.remoteIp ? std::optional<QString>(DottedAddress(*c.remoteIp)) : std::nullopt);
        for (const NumberField& field : kSerialFields) {
            document_json::AddField(&f, field.key, c.*field.document);
        }
        channels.push_back(f);
    }
    return channels;
}

// A record's channel i settings as the summary says them: "9600/8/none/1".
QString RecordSerialText(const DeviceConfigImage& record, size_t i) {
    // ParityName returns an empty text for a code it does not know, and the raw number is then
    // shown: code 3 gives "9600/8/3/1".
    const QString parity = ParityName(record.parity[i]);
    return QStringLiteral("%1/%2/%3/%4")
        .arg(record.baudRate[i])
        .arg(record.dataBits[i])
        .arg(parity.isEmpty() ? QString::number(record.parity[i]) : parity)
        .arg(record.stopBits[i]);
}

}  // namespace

// Sets each optional, even where the record holds zeros, so the resulting document names all the
// settings and laying it over another record replaces them all.
HistoryDocument HistoryDocumentFromRecord(const DeviceConfigImage& record) {
    HistoryDocument d;
    d.reserved = record.reserved;
    // The record keeps addresses in network order and documents keep them in host order, so each
    // address is converted here and converted back in LayHistoryDocument.
    d.ip = FromNetworkField(record.ip);
    d.mask = FromNetworkField(record.mask);
    d.gateway = FromNetworkField(record.gate);
    d.mac = record.mac;
    d.pad = record.pad;
    for (size_t i = 0; i < size_t(kChannelCount); ++i) {
        HistoryChannel c;
        c.channel = int(i) + 1;
        for (const NumberField& f : kPortFields) {
            c.*f.document = (record.*f.record)[i];
        }
        c.remoteIp = FromNetworkField(record.remoteIp[i]);
        for (const NumberField& f : kSerialFields) {
            c.*f.document = (record.*f.record)[i];
        }
        d.channels.push_back(c);
    }
    return d;
}

// Absent values keep what the record already holds. Channels are laid in list order, so if a
// number were listed twice the later entry would win where both name a setting.
void LayHistoryDocument(const HistoryDocument& d, DeviceConfigImage* record) {
    record->reserved = d.reserved.value_or(record->reserved);
    const auto address = [](const std::optional<uint32_t>& host, uint32_t* field) {
        if (host) {
            *field = ToNetworkField(*host);
        }
    };
    address(d.ip, &record->ip);
    address(d.mask, &record->mask);
    address(d.gateway, &record->gate);
    record->mac = d.mac.value_or(record->mac);
    record->pad = d.pad.value_or(record->pad);
    for (const HistoryChannel& c : d.channels) {
        // The number must be in 1..8, as ReadChannelList ensures for parsed documents. It is not
        // checked here, and 0 would turn into a huge index.
        const size_t i = size_t(c.channel - 1);
        for (const NumberField& f : kPortFields) {
            (record->*f.record)[i] = (c.*f.document).value_or((record->*f.record)[i]);
        }
        address(c.remoteIp, &record->remoteIp[i]);
        for (const NumberField& f : kSerialFields) {
            (record->*f.record)[i] = (c.*f.document).value_or((record->*f.record)[i]);
        }
    }
}

Expected<HistoryDocument> ParseHistoryDocument(QByteArrayView json) {
    const Expected<QJsonObject> object = document_json::ParseObject(json);
    // A fault of the text itself passes through unchanged, keeping its line and column.
    return object ? HistoryDocumentFromJson(*object) : object.error();
}

Expected<HistoryDocument> HistoryDocumentFromJson(const QJsonObject& json) {
    if (json.value(QStringLiteral("format")).toString() == QLatin1String(kConfigDocumentFormat)) {
        const Expected<ConfigDocument> config = ConfigDocumentFromJson(json);
        return config ? Expected<HistoryDocument>(FromConfigDocument(*config)) : config.error();
    }
    HistoryDocument d;
    // Declared before the reader, which keeps a pointer to it and writes its first fault there.
    std::optional<Failure> fault;
    const ObjectReader r(json, QString(), &fault);
    // This test exists for its message, which names both accepted formats. A missing format passes
    // it and is reported by Header, though an unknown key is reported first.
    if (json.contains(QStringLiteral("format")) &&
        json.value(QStringLiteral("format")).toString() != QLatin1String(kHistoryDocumentFormat)) {
        r.Fail(
            QStringLiteral("format"),
            QStringLiteral("%1 is neither \"%2\" nor \"%3\"")
                .arg(document_json::Shown(json.value(QStringLiteral("format"))),
                     QLatin1String(kHistoryDocumentFormat), QLatin1String(kConfigDocumentFormat)));
        return document_json::Read(false, std::move(d), fault);
    }
    // Evaluation stops at the first false, so unknown keys are reported before a wrong version,
    // and that before bad values. ReadChannelList also gets the fault itself, because it makes a
    // new reader for each entry.
    const bool ok =
        r.OnlyKnownKeys(kTopKeys) && r.Header(kHistoryDocumentFormat, kHistoryDocumentVersion) &&
        r.HexBytes("reserved", &d.reserved) && r.Address("ip", &d.ip) &&
        r.Address("mask", &d.mask) && r.Address("gateway", &d.gateway) && r.Mac("mac", &d.mac) &&
        r.HexBytes("pad", &d.pad) &&
        document_json::ReadChannelList(r, &fault, kChannelKeys, &d.channels, ReadChannel);
    return document_json::Read(ok, std::move(d), fault);
}

QByteArray WriteHistoryDocument(const HistoryDocument& document) {
    return document_json::DocumentText(TopFields(document), ChannelFields(document));
}

QJsonObject HistoryDocumentToJson(const HistoryDocument& document) {
    return document_json::DocumentObject(TopFields(document), ChannelFields(document));
}

HistoryWriteResult WriteHistoryDocumentTo(const QString& path, const HistoryDocument& document) {
    const HistoryReadResult read = ReadHistoryRecord(path);
    // The record just read is the base, so settings the document leaves out are written back as
    // they were read. The read also decides, through keepOld(), what the write is told about the
    // old file.
    DeviceConfigImage record = read.image;
    LayHistoryDocument(document, &record);
    return WriteHistoryRecord(path, record, read.keepOld());
}

QString HistorySummary(const DeviceConfigImage& record) {
    QString text =
        QStringLiteral("ip %1, mask %2, gateway %3, MAC %4\n")
            .arg(DottedAddress(FromNetworkField(record.ip)),
                 DottedAddress(FromNetworkField(record.mask)),
                 DottedAddress(FromNetworkField(record.gate)), FormatMac(record.mac.data()));
    for (size_t i = 0; i < size_t(kChannelCount); ++i) {
        // Mode 0 reads as server and every other value as client, so an unusual mode number is not
        // visible in the summary.
        text += QStringLiteral("channel %1: %2, local port %3, remote %4:%5, serial %6\n")
                    .arg(i + 1)
                    .arg(record.mode[i] == 0 ? QStringLiteral("server") : QStringLiteral("client"))
                    .arg(record.localPort[i])
                    .arg(DottedAddress(FromNetworkField(record.remoteIp[i])))
                    .arg(record.remotePort[i])
                    .arg(RecordSerialText(record, i));
    }
    // The line appears when either field has a non-zero byte, and then shows both.
    if (record.reserved != decltype(record.reserved){} || record.pad != decltype(record.pad){}) {
        text += QStringLiteral("reserved bytes %1, pad bytes %2\n")
                    .arg(HexDigits(record.reserved), HexDigits(record.pad));
    }
    return text;
}

}  // namespace tarnel
