// What applying a configuration document to a device means: the commands whose values differ
// from what the device reported, in the order they go out, and what a read-back must show.
// Pure functions, no connection.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "base/Failure.h"
#include "config/DeviceConfig.h"
#include "documents/ConfigDocument.h"

namespace tarnel::cli {

struct PlanOptions {
    bool withNetwork = false;  // ip, mask and gateway may be sent
    bool withMac = false;      // the MAC may be sent
    bool macPinned = false;    // the document's MAC names the unit it is for, not a change
};

// The fields of one channel, as bits: what a reading carries and what a document names.
enum ChannelField : uint8_t {
    kFieldLocalPort = 1,
    kFieldRemotePort = 2,
    kFieldRemoteIp = 4,
    kFieldSerial = 8,
    kFieldMode = 16,
};
using ChannelFields = std::array<uint8_t, kChannelCount>;

// The fields a reading carries, per channel.
ChannelFields CarriedFields(const DecodedConfig& reading);

struct NetworkValues {
    uint32_t ip = 0, mask = 0, gate = 0;  // host order
    void WriteTo(DeviceConfig& config) const;
};

// Each network value of a configuration beside the one the network command sets.
struct NetworkPair {
    const char* key;  // as the document names it
    uint32_t now;
    uint32_t wanted;
};
std::array<NetworkPair, 3> NetworkPairs(const DeviceConfig& config, const NetworkValues& network);

// A value the document names that the device holds otherwise, by the key apply names it by
// ("channel 2 local port", "mac", "ip"): the device's value and the document's.
struct ValueDifference {
    QString key;
    QString device;  // "?" where the device does not report the channel
    QString document;
    bool operator==(const ValueDifference&) const = default;
};
// "key: from → to"
QString ChangeText(const QString& key, const QString& from, const QString& to);

struct ApplyPlan {
    // In sending order: per channel local port, remote port, remote IP, serial; then the MAC;
    // the network command last, because the device may move to its new address.
    std::vector<QByteArray> commands;
    bool networkLast = false;  // the last command is the network command
    DeviceConfig expected;     // what a read-back must show once the commands before the network
                               // command are applied, on the fields known (see below)
    ChannelFields known{};     // what the first reading carried or the document names
    ChannelFields named{};     // what the document names
    std::optional<NetworkValues> network;  // what the network command sets, when it is sent
    QStringList changes;  // per command, old -> new: "channel 2 local port: 10002 → 8002"
    // Every value named that differs, the work mode (which no command sets) included.
    std::vector<ValueDifference> differences;
};

// The plan, or why it cannot be carried out (Cause::unsupported: nothing is sent).
Expected<ApplyPlan> PlanApply(const ConfigDocument& document, const DecodedConfig& device,
                              const PlanOptions& options);
// The keys of the document a plan leaves alone, and why ("mac left alone (it is applied only
// with --with-mac)"), whether or not it can be carried out.
QStringList LeftAlone(const ConfigDocument& document, const DecodedConfig& device,
                      const PlanOptions& options);

// The values a document names that a reading holds otherwise, as apply names them: its network
// values too, its MAC not (the unit's identity, not a setting).
std::vector<ValueDifference> DocumentDifferences(const ConfigDocument& document,
                                                 const DecodedConfig& reading);
// What changed from one reading of a unit to the next, the MAC included: device is the
// earlier's value, document the later's.
std::vector<ValueDifference> ReadingDifferences(const DecodedConfig& earlier,
                                                const DecodedConfig& later);

struct Verification {
    QStringList differences;  // "channel 2 local port reads back as 7002, expected 7001"
    QStringList unreadable;   // values the document names that the reading does not carry
    bool ok() const { return differences.isEmpty() && unreadable.isEmpty(); }
};
// What a reading (the read-back, or the first reading when nothing was sent) shows of the
// plan: every known field it carries must be as expected (the work mode only as server or
// client), and every field the document names must be carried. The MAC, which its own query
// always reads, is compared too.
Verification VerifyReading(const ApplyPlan& plan, const DecodedConfig& reading);

// The network values a reading shows against the network command's (empty when none is
// sent): "ip reads back as 127.0.0.10, expected 127.0.30.1".
QStringList NetworkDifferences(const ApplyPlan& plan, const DecodedConfig& reading);

// Every frame a document names, with no device to compare against: per channel its ports,
// remote IP and serial settings (keys left out of a serial setting take the factory value),
// then the MAC, then the network command (a value left out takes the factory value). Notes
// say what was filled in and what is never sent.
struct Rendering {
    std::vector<QByteArray> commands;
    QStringList notes;
};
Rendering RenderDocument(const ConfigDocument& document);

// A MAC the device takes: the first byte a non-zero multiple of 4. Done, or
// Cause::untakenMac of the key mac ("mac 01-...: the first byte must be ...").
Expected<void> CheckDeviceMac(const MacAddress& mac);

}  // namespace tarnel::cli
