/*
 * Turns a device's state into a JSON document and back, and keeps that document in a file. Saving
 * runs ToJson, then writes the text through QSaveFile. Loading parses the file and hands the
 * object to FromJson, which checks it field by field with ReadAddress, ReadInt and ParseMac. Error
 * text grows on the way out: the field readers name the key, FromJson puts the channel in front
 * and LoadStateFile the path. Nothing is shared between calls.
 */
#include "DeviceState.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStringList>

#include "Address.h"
#include "PageModel.h"

namespace tarnel::devsim {

DeviceState DeviceState::Defaults() {
    DeviceState s;
    // Addresses are held as host-order numbers, so this one is 0xC0A801C8, whatever the byte order
    // on the wire.
    s.ip = HostAddress(192, 168, 1, 200);
    s.mask = HostAddress(255, 255, 255, 0);
    s.gate = HostAddress(192, 168, 1, 1);
    s.mac = {0x04, 0x12, 0x34, 0x56, 0x78, 0x9A};
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelState& c = s.channels[size_t(i)];
        c.mode = 0;
        // Local and remote port get the same number: 10001 for index 0 up to 10008 for index 7.
        c.localPort = uint16_t(10001 + i);
        c.remotePort = uint16_t(10001 + i);
        c.remoteIp = HostAddress(192, 168, 1, 222);
        c.serial = 0x24;
    }
    return s;
}

namespace {

// Bytes are stored as they are parsed, so a failure at the fourth part leaves the first three
// already written. The caller therefore passes a scratch state. An empty text splits into one part
// and is refused by the count.
bool ParseMac(const QString& text, std::array<uint8_t, 6>* mac) {
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint value = parts[i].toUInt(&ok, 16);
        // The length test refuses "4" and "004", which toUInt would accept as 4.
        if (!ok || parts[i].size() != 2 || value > 0xFF) {
            return false;
        }
        (*mac)[size_t(i)] = uint8_t(value);
    }
    return true;
}

// A missing key yields an undefined value, which is not a string, so absence and a wrong type end
// in the same message.
bool ReadAddress(const QJsonObject& json, const char* key, uint32_t* out, QString* error) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isString() || !ParseDottedAddress(value.toString(), out)) {
        *error = QStringLiteral("\"%1\" must be a dotted IPv4 address").arg(QLatin1String(key));
        return false;
    }
    return true;
}

bool ReadInt(const QJsonObject& json, const char* key, int maximum, int* out, QString* error) {
    const QJsonValue value = json.value(QLatin1String(key));
    const double number = value.toDouble(-1);
    // The range is tested before the cast, since converting a double outside int's range is
    // undefined. The last test refuses fractions: 1.5 becomes 1, and 1.0 differs from 1.5. A
    // quoted "80" fails isDouble.
    if (!value.isDouble() || number < 0 || number > maximum || number != double(int(number))) {
        *error = QStringLiteral("\"%1\" must be a whole number from 0 to %2")
                     .arg(QLatin1String(key))
                     .arg(maximum);
        return false;
    }
    *out = int(number);
    return true;
}

}  // namespace

// A channel is identified by its place in the list alone, so the order of the array must stay that
// of the channel index.
QJsonObject DeviceState::ToJson() const {
    QJsonArray list;
    for (const ChannelState& c : channels) {
        QJsonObject channel;
        channel[QStringLiteral("mode")] = int(c.mode);
        channel[QStringLiteral("localPort")] = int(c.localPort);
        channel[QStringLiteral("remotePort")] = int(c.remotePort);
        channel[QStringLiteral("remoteIp")] = DottedAddress(c.remoteIp);
        channel[QStringLiteral("serial")] = int(c.serial);
        list.append(channel);
    }
    QJsonObject json;
    json[QStringLiteral("ip")] = DottedAddress(ip);
    json[QStringLiteral("mask")] = DottedAddress(mask);
    json[QStringLiteral("gate")] = DottedAddress(gate);
    json[QStringLiteral("mac")] = FormatMac(mac.data());
    json[QStringLiteral("channels")] = list;
    return json;
}

// Works on a local state and assigns *out at the very end, so a refused document leaves the
// caller's state as it was. Keys it does not know are ignored.
bool DeviceState::FromJson(const QJsonObject& json, DeviceState* out, QString* error) {
    QString reason;
    DeviceState s;
    // The chain stops at the first failure, so reason names the first bad key in this order.
    if (!ReadAddress(json, "ip", &s.ip, &reason) || !ReadAddress(json, "mask", &s.mask, &reason) ||
        !ReadAddress(json, "gate", &s.gate, &reason)) {
        *error = reason;
        return false;
    }
    // A missing or non-text "mac" becomes an empty string here, which ParseMac refuses.
    if (!ParseMac(json.value(QStringLiteral("mac")).toString(), &s.mac)) {
        *error = QStringLiteral("\"mac\" must look like 04-12-34-56-78-9A");
        return false;
    }
    // Anything but an array turns into an empty list, so the count below also catches a missing
    // key.
    const QJsonArray list = json.value(QStringLiteral("channels")).toArray();
    if (list.size() != kChannelCount) {
        *error = QStringLiteral("\"channels\" must be a list of %1 channels").arg(kChannelCount);
        return false;
    }
    for (int i = 0; i < kChannelCount; ++i) {
        if (!list[i].isObject()) {
            *error = QStringLiteral("channel %1 is not an object").arg(i + 1);
            return false;
        }
        const QJsonObject channel = list[i].toObject();
        ChannelState& c = s.channels[size_t(i)];
        // ReadInt delivers an int while the fields are narrower. Its maximum of 255 or 65535
        // matches the field's width, so the casts below lose nothing.
        int mode = 0, localPort = 0, remotePort = 0, serial = 0;
        if (!ReadInt(channel, "mode", 255, &mode, &reason) ||
            !ReadInt(channel, "localPort", 65535, &localPort, &reason) ||
            !ReadInt(channel, "remotePort", 65535, &remotePort, &reason) ||
            !ReadAddress(channel, "remoteIp", &c.remoteIp, &reason) ||
            !ReadInt(channel, "serial", 255, &serial, &reason)) {
            *error = QStringLiteral("channel %1: %2").arg(i + 1).arg(reason);
            return false;
        }
        c.mode = uint8_t(mode);
        c.localPort = uint16_t(localPort);
        c.remotePort = uint16_t(remotePort);
        c.serial = uint8_t(serial);
    }
    *out = s;
    return true;
}

StateFileStatus LoadStateFile(const QString& path, DeviceState* out, QString* error) {
    QFile file(path);
    // Tested apart from opening, so that an absent file counts as Missing and one that exists but
    // cannot be opened as Invalid.
    if (!file.exists()) {
        return StateFileStatus::Missing;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
        return StateFileStatus::Invalid;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: not valid JSON at offset %2: %3")
                     .arg(path)
                     .arg(parseError.offset)
                     .arg(parseError.errorString());
        return StateFileStatus::Invalid;
    }
    // A top-level array is valid JSON too and passes the parser, hence this second test.
    if (!document.isObject()) {
        *error = QStringLiteral("%1: expected a JSON object").arg(path);
        return StateFileStatus::Invalid;
    }
    QString reason;
    if (!DeviceState::FromJson(document.object(), out, &reason)) {
        *error = QStringLiteral("%1: %2").arg(path, reason);
        return StateFileStatus::Invalid;
    }
    return StateFileStatus::Loaded;
}

bool SaveStateFile(const QString& path, const DeviceState& state, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = QJsonDocument(state.ToJson()).toJson(QJsonDocument::Indented);
    // A short write (a full disk) shows only in the flush; commit alone would let it pass.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Cancelling makes the commit below fail, so a short write takes the same error path and
        // the file already at path stays in place.
        file.cancelWriting();
    }
    if (!file.commit()) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace tarnel::devsim
