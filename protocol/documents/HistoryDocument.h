// The history record (the window's users.dat: one DeviceConfigImage with network-order
// addresses) as a readable JSON document, and back:
//
//   {"format": "tarnel-history-record", "version": 1,
//    "reserved": "0000000000000000",
//    "ip": "192.168.1.200", "mask": "255.255.255.0", "gateway": "192.168.1.1",
//    "mac": "00-00-00-00-00-00", "pad": "0000",
//    "channels": [{"channel": 1, "mode": 0, "localPort": 10001, "remotePort": 10001,
//                  "remoteIp": "192.168.1.222", "baud": 9600, "dataBits": 8, "parity": 0,
//                  "stopBits": 1}]}
//
// The record may hold what no device would take (a port of 70000, a baud of 300, parity 7), so
// every field is carried as it is, unvalidated, and a record read, written out and laid back
// is the same bytes. Parity is its code here (0 none, 1 odd, 2 even), the bytes nobody reads
// are hex.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include "config/Address.h"
#include "documents/DocumentJson.h"
#include "storage/DeviceConfigImage.h"
#include "storage/HistoryRecord.h"

namespace tarnel {

constexpr const char* kHistoryDocumentFormat = "tarnel-history-record";
constexpr int kHistoryDocumentVersion = 1;

// A missing key leaves that field of the record alone.
struct HistoryChannel {
    int channel = 0;  // channel number 1..8
    std::optional<int32_t> mode;
    std::optional<int32_t> localPort;
    std::optional<int32_t> remotePort;
    std::optional<uint32_t> remoteIp;  // host order
    std::optional<int32_t> baud;       // bit/s
    std::optional<int32_t> dataBits;
    std::optional<int32_t> parity;
    std::optional<int32_t> stopBits;
    bool operator==(const HistoryChannel&) const = default;
};

struct HistoryDocument {
    std::optional<std::array<uint8_t, 8>> reserved;
    std::optional<uint32_t> ip;  // host order
    std::optional<uint32_t> mask;
    std::optional<uint32_t> gateway;
    std::optional<MacAddress> mac;
    std::optional<std::array<uint8_t, 2>> pad;
    std::vector<HistoryChannel> channels;  // in the document's order, each number once
    bool operator==(const HistoryDocument&) const = default;
};

// Every field of the record, all eight channels in order.
HistoryDocument HistoryDocumentFromRecord(const DeviceConfigImage& record);
// Writes what the document names into the record; every other byte stays as it was.
void LayHistoryDocument(const HistoryDocument& document, DeviceConfigImage* record);

// A history document, or a configuration document as export writes it (it names no reserved or
// pad bytes; its values are those a device takes). Refuses unknown keys, wrong types, numbers
// that are not 32-bit integers, a channel listed twice and a wrong format or version, naming
// the first fault found (a Failure of Cause::invalid).
Expected<HistoryDocument> ParseHistoryDocument(QByteArrayView json);
Expected<HistoryDocument> HistoryDocumentFromJson(const QJsonObject& json);

// The document as a file: keys in the documented order, one line per channel.
QByteArray WriteHistoryDocument(const HistoryDocument& document);
// The document as one JSON object (for JSON Lines).
QJsonObject HistoryDocumentToJson(const HistoryDocument& document);

// Lays the document over the record in the file at path and writes the result back atomically
// (WriteHistoryRecord). No file: the document goes over a record of zeros. A regular file that
// is not a whole record is laid over as far as it was read and kept aside first, as the window
// does; anything else at path is left alone.
HistoryWriteResult WriteHistoryDocumentTo(const QString& path, const HistoryDocument& document);

// The record for a person: the network settings and MAC, then one line per channel.
QString HistorySummary(const DeviceConfigImage& record);

}  // namespace tarnel
