/*
 * Keeps the watch's memory between runs as one JSON object: a format and version header and a list
 * of units, each under its home address. WatchStateText writes it from the units and their states;
 * ReadWatchState reads it back into a map by home, which the caller matches with the folder's
 * units. Each Read function returns false at its first fault, and that fault travels up through
 * the one optional that ParseWatchState owns. Writer and reader have to change together, key lists
 * included.
 */
#include "commands/WatchState.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "config/Address.h"
#include "documents/DocumentJson.h"
#include "storage/SmallFile.h"

namespace tarnel::cli {

namespace {

using document_json::ObjectReader;

constexpr const char* kStateFormat = "tarnel-watch-state";
constexpr int kStateVersion = 1;
// 64 MiB: 64 shifted left by 20 is 67108864 bytes. The qint64 keeps the shift in 64 bits.
constexpr qint64 kStateMaxBytes = qint64(64) << 20;

// The keys the readers accept; a key added to UnitJson or ReadingJson belongs here too, or the
// next run refuses the file this one wrote.
const QStringList kUnitKeys = {"home", "up", "mac", "drift", "lastAnswer", "reading"};
const QStringList kReadingKeys = {"mac", "payload", "channels", "serial"};

QJsonObject ReadingJson(const DecodedConfig& reading) {
    // The MAC, channels and serial flag stand beside the payload because ReadReading sets them
    // itself after decoding it. The payload must be written and read with the same layout.
    return {{QStringLiteral("mac"), FormatMac(reading.config.mac.data())},
            {QStringLiteral("payload"),
             QString::fromLatin1(EncodeConfigPayload(reading.config, kLongConfigLayout).toHex())},
            {QStringLiteral("channels"), reading.channels},
            {QStringLiteral("serial"), reading.serial}};
}

QJsonObject UnitJson(const WatchedUnit& unit, const UnitState& s) {
    QJsonObject o{{QStringLiteral("home"), DottedAddress(unit.home)},
                  {QStringLiteral("up"), s.up},
                  {QStringLiteral("drift"), DifferencesJson(s.drift)}};
    // What is not known is left out rather than written as null, and comes back as an empty
    // optional.
    if (s.mac) {
        o.insert(QStringLiteral("mac"), FormatMac(s.mac->data()));
    }
    if (s.lastAnswerMs) {
        // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above any
        // present Unix time in milliseconds.
        o.insert(QStringLiteral("lastAnswer"), double(*s.lastAnswerMs));
    }
    if (s.reading) {
        o.insert(QStringLiteral("reading"), ReadingJson(*s.reading));
    }
    return o;
}

// An absent key is no fault and leaves *out as the caller set it: up and serial then stay false.
bool ReadBool(const ObjectReader& r, const char* key, bool* out) {
    if (!r.Has(key)) {
        return true;
    }
    if (!r.Value(key).isBool()) {
        return r.Fail(QLatin1String(key), QStringLiteral("is not true or false"));
    }
    *out = r.Value(key).toBool();
    return true;
}

bool ReadDrift(const ObjectReader& r, std::vector<ValueDifference>* out) {
    for (const QJsonValue& v : r.Value("drift").toArray()) {
        const QJsonObject d = v.toObject();
        const QJsonValue texts[] = {d.value(QLatin1String("key")), d.value(QLatin1String("unit")),
                                    d.value(QLatin1String("document"))};
        // An entry that is not an object turns into an empty one above, so it fails here as well.
        if (!texts[0].isString() || !texts[1].isString() || !texts[2].isString()) {
            return r.Fail(QStringLiteral("drift"), QStringLiteral("wants key, document and unit"));
        }
        out->push_back({texts[0].toString(), texts[1].toString(), texts[2].toString()});
    }
    return true;
}

bool ReadReading(const ObjectReader& unit, std::optional<Failure>* fault,
                 std::optional<DecodedConfig>* out) {
    if (!unit.Has("reading")) {
        return true;
    }
    // Shares the caller's fault, so a failure inside the reading is reported with its full key
    // path.
    const ObjectReader r(unit.Value("reading").toObject(), unit.KeyPath("reading"), fault);
    std::optional<MacAddress> mac;
    std::optional<std::array<uint8_t, kConfigPayloadLong>> payload;
    std::optional<int> channels;
    bool serial = false;
    if (!r.OnlyKnownKeys(kReadingKeys) || !r.Mac("mac", &mac) ||
        !r.HexBytes<kConfigPayloadLong>("payload", &payload) ||
        !r.Integer("channels", 0, kChannelCount, &channels) || !ReadBool(r, "serial", &serial)) {
        return false;
    }
    // The readers above accept an absent key, so the required ones are checked here, before they
    // are dereferenced. Only serial may be missing.
    if (!mac || !payload || !channels) {
        return r.Fail(QStringLiteral("payload"), QStringLiteral("wants mac, payload and channels"));
    }
    DecodedConfig reading = DecodeConfigPayload(payload->data(), kLongConfigLayout);
    // Has to follow the decoding, which yields a whole new DecodedConfig and would overwrite these
    // values.
    reading.config.mac = *mac;
    reading.channels = *channels;
    reading.serial = serial;
    *out = reading;
    return true;
}

bool ReadUnit(const ObjectReader& r, std::optional<Failure>* fault,
              std::map<uint32_t, UnitState>* states) {
    std::optional<uint32_t> home;
    UnitState s;
    // Only judged units are written, so one read back counts as judged. The first round of a new
    // run then says just what changed since the last one, such as Up for a unit saved as down.
    s.judged = true;
    if (!r.OnlyKnownKeys(kUnitKeys) || !r.Address("home", &home) || !ReadBool(r, "up", &s.up) ||
        !r.Mac("mac", &s.mac) || !ReadDrift(r, &s.drift) || !ReadReading(r, fault, &s.reading)) {
        return false;
    }
    // The home is the key in the map, so a unit without one cannot be kept. If two entries share a
    // home, the later replaces the earlier.
    if (!home) {
        return r.Fail(QStringLiteral("home"), QStringLiteral("missing"));
    }
    if (r.Has("lastAnswer")) {
        s.lastAnswerMs = qint64(r.Value("lastAnswer").toDouble());
    }
    (*states)[*home] = std::move(s);
    return true;
}

Expected<std::map<uint32_t, UnitState>> ParseWatchState(QByteArrayView text) {
    const Expected<QJsonObject> object = document_json::ParseObject(text);
    if (!object) {
        return object.error();
    }
    std::optional<Failure> fault;
    const ObjectReader top(*object, {}, &fault);
    std::map<uint32_t, UnitState> states;
    bool ok = top.OnlyKnownKeys({"format", "version", "units"}) &&
              top.Header(kStateFormat, kStateVersion);
    const QJsonArray units = top.Value("units").toArray();
    // Stops at the first faulty unit, and reads none when the keys or the header failed.
    for (qsizetype k = 0; ok && k < units.size(); ++k) {
        ok = ReadUnit(ObjectReader(units[k].toObject(), QStringLiteral("units[%1]").arg(k), &fault),
                      &fault, &states);
    }
    return document_json::Read(ok, std::move(states), fault);
}

}  // namespace

Expected<std::map<uint32_t, UnitState>> ReadWatchState(const QString& path) {
    const Expected<QByteArray> text = ReadSmallRegularFile(path, kStateMaxBytes);
    if (!text) {
        // No file yet is the normal start of a first run and gives an empty map; other read
        // failures go back to the caller.
        if (text.error().cause == Cause::missing) {
            return std::map<uint32_t, UnitState>{};
        }
        return text.error();
    }
    Expected<std::map<uint32_t, UnitState>> states = ParseWatchState(*text);
    // The parser sees only the text, so the path is joined to its fault here.
    if (!states) {
        return Of(states.error(), path);
    }
    return states;
}

QByteArray WatchStateText(const std::vector<WatchedUnit>& units,
                          const std::vector<UnitState>& states) {
    QJsonArray list;
    for (size_t k = 0; k < units.size(); ++k) {
        // states runs parallel to units, one entry for each index. A unit no round has judged is
        // left out; read back, it would pass for judged and its first Down would go unsaid.
        if (states[k].judged) {
            list.append(UnitJson(units[k], states[k]));
        }
    }
    const QJsonObject o{{QStringLiteral("format"), QLatin1String(kStateFormat)},
                        {QStringLiteral("version"), kStateVersion},
                        {QStringLiteral("units"), list}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace tarnel::cli
