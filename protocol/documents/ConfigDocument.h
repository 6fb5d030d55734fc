// The readable configuration document: one JSON object naming the device's network settings,
// its MAC and any subset of its channels. A "description" text, top-level or per channel, is
// for people and never applied. Written by export and the simulator's state file,
// read (possibly partial) by apply and the simulator.
//
//   {"format": "tarnel-device-config", "version": 1,
//    "ip": "192.168.1.200", "mask": "255.255.255.0", "gateway": "192.168.1.1",
//    "mac": "04-12-34-56-78-9A",
//    "channels": [{"channel": 1, "mode": 0, "localPort": 10001, "remotePort": 10001,
//                  "remoteIp": "192.168.1.222", "baud": 9600, "dataBits": 8,
//                  "parity": "none", "stopBits": 1}]}
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "documents/DocumentJson.h"

namespace tarnel {

constexpr const char* kConfigDocumentFormat = "tarnel-device-config";
constexpr int kConfigDocumentVersion = 1;
constexpr qint64 kConfigDocumentMaxBytes = 1 << 20;
// Characters of a unit's name, at most; a name holds no control character.
constexpr int kMaxNameLength = 100;

// A missing key leaves that setting alone.
struct ChannelDocument {
    int channel = 0;          // channel number 1..8
    std::optional<int> mode;  // read-only on a real device: no command sets it
    std::optional<uint16_t> localPort;
    std::optional<uint16_t> remotePort;
    std::optional<uint32_t> remoteIp;  // host order
    std::optional<int> baud;           // one of kBaudRates
    std::optional<int> dataBits;       // 7 or 8
    std::optional<int> parity;         // 0 none, 1 odd, 2 even
    std::optional<int> stopBits;       // 1 or 2

    bool HasSerial() const { return baud || dataBits || parity || stopBits; }
    bool operator==(const ChannelDocument&) const = default;
};

struct ConfigDocument {
    std::optional<QString> name;  // for people and inventories ("press-3"); never sent
    std::optional<uint32_t> ip;   // host order
    std::optional<uint32_t> mask;
    std::optional<uint32_t> gateway;
    std::optional<MacAddress> mac;
    std::vector<ChannelDocument> channels;  // in the document's order, each number once

    const ChannelDocument* Channel(int number) const;
    bool operator==(const ConfigDocument&) const = default;
};

// Refuses unknown keys, wrong types, out-of-range values, a channel listed twice and a wrong
// format or version, naming the first fault found (a Failure of Cause::invalid).
Expected<ConfigDocument> ParseConfigDocument(QByteArrayView json);
Expected<ConfigDocument> ConfigDocumentFromJson(const QJsonObject& json);

// The document as a JSON object (for JSON Lines output; keys in Qt's order).
QJsonObject ConfigDocumentToJson(const ConfigDocument& document);
// The document as a file: keys in the documented order, one line per channel.
QByteArray WriteConfigDocument(const ConfigDocument& document);

// The document of what a device reported: its first `channels` channels, with serial settings
// when `serial` is set. A channel whose serial byte has no document form (an invalid baud code,
// parity code 3) is written without its serial keys; every such omission is added to notes.
ConfigDocument DocumentFromConfig(const DeviceConfig& config, int channels, bool serial,
                                  QStringList* notes);
inline ConfigDocument DocumentFromConfig(const DeviceConfig& config, QStringList* notes) {
    return DocumentFromConfig(config, kChannelCount, true, notes);
}

// The serial byte of a channel after the document's serial keys are laid over `current`.
uint8_t OverlaySerial(uint8_t current, const ChannelDocument& channel);
// Writes every setting the document names into config (mode included).
void ApplyDocument(const ConfigDocument& document, DeviceConfig* config);

// The document with every key a named channel leaves out filled from the factory defaults
// (mode excepted, which no command sets): a channel "replaced" rather than merged.
ConfigDocument WithFactoryChannelValues(const ConfigDocument& document);

// "none", "odd", "even"; empty for any other code.
QString ParityName(int parity);
// 0, 1, 2 for none, odd, even in any case or N, O, E; -1 for anything else.
int ParityCodeOf(const QString& text);
// "1200, 2400, …, 115200": the rates the device knows.
QString KnownRatesText();

}  // namespace tarnel
