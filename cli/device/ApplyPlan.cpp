/*
 * Compares a configuration document with a reading of a device and turns the values that differ
 * into commands, change texts and an expected configuration. Planned does the comparing for
 * PlanApply, DocumentDifferences and ReadingDifferences, which differ in the options they pass and
 * in what they do with a refusal. VerifyReading then checks a later reading against the plan's
 * expected values, and NetworkDifferences checks the network values apart, since a plan keeps the
 * new ones outside the expected configuration. RenderDocument builds frames with no reading at all
 * and fills gaps from the factory defaults.
 */
#include "device/ApplyPlan.h"

#include "wire/CommandFrames.h"
#include "wire/FrameDescription.h"
#include "wire/Protocol.h"

namespace tarnel::cli {

std::array<NetworkPair, 3> NetworkPairs(const DeviceConfig& config, const NetworkValues& network) {
    return {{{"ip", config.ip, network.ip},
             {"mask", config.mask, network.mask},
             {"gateway", config.gate, network.gate}}};
}

void NetworkValues::WriteTo(DeviceConfig& config) const {
    config.ip = ip;
    config.mask = mask;
    config.gate = gate;
}

namespace {

// Takes a single bit, not a mask: a combination such as 3 matches no case and comes out as the
// work mode, as kFieldMode itself does through the default.
QString FieldName(uint8_t field) {
    switch (field) {
        case kFieldLocalPort:
            return QStringLiteral("local port");
        case kFieldRemotePort:
            return QStringLiteral("remote port");
        case kFieldRemoteIp:
            return QStringLiteral("remote IP");
        case kFieldSerial:
            return QStringLiteral("serial settings");
        default:
            return QStringLiteral("work mode");
    }
}

// 0 is the server and every other value a client. Mode and ChannelDifferences compare modes by the
// same split, so a reported difference never shows the same name on both sides.
QString ModeName(uint8_t mode) {
    return mode == 0 ? QStringLiteral("server") : QStringLiteral("client");
}

// Plans one channel of the document. The members are references, so the planners made for one
// document add to the same plan in turn, and their const methods can still write to it. The
// channel number must lie in 1 to kChannelCount, because index() goes straight into the arrays.
struct ChannelPlanner {
    const ChannelDocument& doc;
    const DecodedConfig& device;
    ApplyPlan& plan;
    std::optional<Failure>& refused;  // the last thing asked that the device cannot do

    int index() const { return doc.channel - 1; }
    bool carried() const { return index() < device.channels; }
    const ChannelConfig& current() const { return device.config.channels[size_t(index())]; }
    ChannelConfig& expected() const { return plan.expected.channels[size_t(index())]; }
    // Runs for each value the document names, even one the device has already, so that
    // VerifyReading also checks values that needed no command. Setting known as well covers a
    // channel the first reading did not carry.
    void Name(uint8_t field) const {
        plan.named[size_t(index())] |= field;
        plan.known[size_t(index())] |= field;
    }
    QString Key(uint8_t field) const {
        return QStringLiteral("channel %1 %2").arg(doc.channel).arg(FieldName(field));
    }
    // A value that differs and the command that sets it.
    void Change(uint8_t field, const QString& from, const QString& to) const {
        Differ(field, from, to);
        // Differ must run first: the text takes the old value from the entry just added, which
        // holds "?" instead of a number when the device does not report the channel.
        plan.changes.append(ChangeText(Key(field), plan.differences.back().device, to));
    }
    void Differ(uint8_t field, const QString& from, const QString& to) const {
        plan.differences.push_back({Key(field), carried() ? from : QStringLiteral("?"), to});
    }

    // Serves both ports through the member pointer. With 10002 on the device and 8002 asked for,
    // it records the change, sets the expected port to 8002 and queues one command; with 8002 on
    // both sides it only marks the field as named.
    void Port(Command code, const std::optional<uint16_t>& wanted, uint16_t ChannelConfig::*field) {
        if (!wanted) {
            return;
        }
        const uint8_t name = code == CMD_SET_LOCAL_PORT ? kFieldLocalPort : kFieldRemotePort;
        Name(name);
        if (!carried() || current().*field != *wanted) {
            Change(name, QString::number(current().*field), QString::number(*wanted));
            expected().*field = *wanted;
            plan.commands.push_back(SetPortCommand(code, doc.channel, *wanted));
        }
    }

    void RemoteIp() {
        if (!doc.remoteIp) {
            return;
        }
        Name(kFieldRemoteIp);
        if (!carried() || current().remoteIp != *doc.remoteIp) {
            Change(kFieldRemoteIp, DottedAddress(current().remoteIp), DottedAddress(*doc.remoteIp));
            expected().remoteIp = *doc.remoteIp;
            plan.commands.push_back(SetRemoteIpCommand(doc.channel, *doc.remoteIp));
        }
    }

    void Serial() {
        if (!doc.HasSerial()) {
            return;
        }
        Name(kFieldSerial);
        const bool known = carried() && device.serial;
        const bool complete = doc.baud && doc.dataBits && doc.parity && doc.stopBits;
        // One byte holds all the serial settings, so a key the document leaves out has to come
        // from the device's own byte. When that is not known, baud alone cannot be planned, while
        // all four keys together can.
        if (!known && !complete) {
            refused = Unsupported(QStringLiteral("channel %1").arg(doc.channel),
                                  QStringLiteral("the device does not report its serial "
                                                 "settings, so the document must name all four "
                                                 "of baud, dataBits, parity and stopBits"));
            return;
        }
        const uint8_t wanted = OverlaySerial(current().serial, doc);
        if (!known || wanted != current().serial) {
            // Differ puts in "?" only for a channel that is not reported, so a reported channel
            // without serial settings has to get its "?" here.
            Change(kFieldSerial, known ? SerialText(current().serial) : QStringLiteral("?"),
                   SerialText(wanted));
            expected().serial = wanted;
            plan.commands.push_back(SetSerialCommand(doc.channel, wanted));
        }
    }

    // No command sets the work mode: a device that works otherwise cannot be made to match.
    void Mode() {
        if (!doc.mode) {
            return;
        }
        Name(kFieldMode);
        // A mode that was not reported cannot be compared, so it is listed as a difference but
        // does not refuse the plan. If the read-back lacks it too, VerifyReading lists it as
        // unreadable.
        if (!carried()) {
            expected().mode = uint8_t(*doc.mode);
            Differ(kFieldMode, {}, ModeName(uint8_t(*doc.mode)));
        } else if ((*doc.mode == 0) != (current().mode == 0)) {
            Differ(kFieldMode, ModeName(current().mode), ModeName(uint8_t(*doc.mode)));
            refused = Unsupported(QString(),
                                  QStringLiteral("channel %1 works as a %2; the "
                                                 "document asks for a %3; no command "
                                                 "sets the work mode")
                                      .arg(doc.channel)
                                      .arg(ModeName(current().mode), ModeName(uint8_t(*doc.mode))));
        }
    }

    // The order of these calls is the sending order within a channel. Serial and Mode both write
    // refused, so when both refuse, the work mode is the reason that remains.
    void Plan() {
        Port(CMD_SET_LOCAL_PORT, doc.localPort, &ChannelConfig::localPort);
        Port(CMD_SET_REMOTE_PORT, doc.remotePort, &ChannelConfig::remotePort);
        RemoteIp();
        Serial();
        Mode();
    }
};

// What the document's MAC asks of the device: nothing when it names none, pins the unit or
// names what is there already.
bool MacWanted(const ConfigDocument& document, const DecodedConfig& device,
               const PlanOptions& options) {
    return document.mac && !options.macPinned && *document.mac != device.config.mac;
}

void PlanMac(const ConfigDocument& document, const DecodedConfig& device,
             const PlanOptions& options, ApplyPlan& plan) {
    if (!options.withMac || !MacWanted(document, device, options)) {
        return;
    }
    plan.differences.push_back({QStringLiteral("mac"), FormatMac(device.config.mac.data()),
                                FormatMac(document.mac->data())});
    plan.changes.append(ChangeText(plan.differences.back().key, plan.differences.back().device,
                                   plan.differences.back().document));
    plan.expected.mac = *document.mac;
    plan.commands.push_back(SetMacCommand(*document.mac));
}

// The network values the document asks for, the device's own where it names none; nothing
// when it names none or they are what the device has.
std::optional<NetworkValues> NetworkWanted(const ConfigDocument& document,
                                           const DecodedConfig& device) {
    if (!document.ip && !document.mask && !document.gateway) {
        return std::nullopt;
    }
    const DeviceConfig& c = device.config;
    // The network command carries all three values at once, so a document that names only the ip
    // needs the mask and gateway filled in from the device.
    const NetworkValues wanted{document.ip.value_or(c.ip), document.mask.value_or(c.mask),
                               document.gateway.value_or(c.gate)};
    if (wanted.ip == c.ip && wanted.mask == c.mask && wanted.gate == c.gate) {
        return std::nullopt;
    }
    return wanted;
}

void PlanNetwork(const ConfigDocument& document, const DecodedConfig& device,
                 const PlanOptions& options, ApplyPlan& plan) {
    const std::optional<NetworkValues> wanted = NetworkWanted(document, device);
    if (!options.withNetwork || !wanted) {
        return;
    }
    plan.commands.push_back(SetNetworkCommand(wanted->ip, wanted->mask, wanted->gate));
    plan.networkLast = true;
    // The new values go here and not into plan.expected, which describes the device before this
    // command and so keeps the old addresses. NetworkDifferences reads them from here.
    plan.network = wanted;
    // One command can give up to three entries: changing ip and mask but not the gateway queues
    // one frame and adds two differences and two changes.
    for (const NetworkPair& p : NetworkPairs(device.config, *plan.network)) {
        if (p.now != p.wanted) {
            plan.differences.push_back(
                {QLatin1String(p.key), DottedAddress(p.now), DottedAddress(p.wanted)});
            plan.changes.append(
                ChangeText(QLatin1String(p.key), DottedAddress(p.now), DottedAddress(p.wanted)));
        }
    }
}

QString Difference(const QString& what, const QString& seen, const QString& wanted) {
    return QStringLiteral("%1 reads back as %2, expected %3").arg(what, seen, wanted);
}

// Every value the document names planned, whether or not the device can do them all (*refused:
// the last thing asked that it cannot).
ApplyPlan Planned(const ConfigDocument& document, const DecodedConfig& device,
                  const PlanOptions& options, std::optional<Failure>* refused) {
    ApplyPlan plan;
    // Values the document does not name are thus expected back unchanged. Both this and known must
    // be set before the loop, because the planners add to them.
    plan.expected = device.config;
    plan.known = CarriedFields(device);
    for (const ChannelDocument& channel : document.channels) {
        ChannelPlanner{channel, device, plan, *refused}.Plan();
    }
    PlanMac(document, device, options, plan);
    // Has to stay the last step that queues a command, or networkLast would no longer be true.
    PlanNetwork(document, device, options, plan);
    return plan;
}

}  // namespace

QString ChangeText(const QString& key, const QString& from, const QString& to) {
    return QStringLiteral("%1: %2 → %3").arg(key, from, to);
}

Expected<ApplyPlan> PlanApply(const ConfigDocument& document, const DecodedConfig& device,
                              const PlanOptions& options) {
    std::optional<Failure> refused;
    ApplyPlan plan = Planned(document, device, options, &refused);
    // One refusal drops the whole plan, including the commands that could have been sent. When
    // several values are refused, only the last one found is returned.
    if (refused) {
        return *refused;
    }
    return plan;
}

std::vector<ValueDifference> DocumentDifferences(const ConfigDocument& document,
                                                 const DecodedConfig& reading) {
    PlanOptions compared;
    compared.withNetwork = true;
    compared.macPinned = true;
    std::optional<Failure> refused;  // what no command could set differs all the same
    return Planned(document, reading, compared, &refused).differences;
}

std::vector<ValueDifference> ReadingDifferences(const DecodedConfig& earlier,
                                                const DecodedConfig& later) {
    QStringList notes;  // what a document cannot carry is left out of both
    PlanOptions compared;
    compared.withNetwork = true;
    compared.withMac = true;
    std::optional<Failure> refused;
    // The later reading plays the document and the earlier one the device: a local port read as
    // 7001 and then as 7002 gives 7001 under device and 7002 under document.
    return Planned(DocumentFromConfig(later.config, later.channels, later.serial, &notes), earlier,
                   compared, &refused)
        .differences;
}

QStringList LeftAlone(const ConfigDocument& document, const DecodedConfig& device,
                      const PlanOptions& options) {
    QStringList notes;  // what the document names and the device has already is no news
    if (!options.withMac && MacWanted(document, device, options)) {
        notes.append(QStringLiteral("mac left alone (it is applied only with --with-mac)"));
    }
    if (!options.withNetwork && NetworkWanted(document, device)) {
        notes.append(QStringLiteral(
            "ip, mask and gateway left alone (they are applied only with --with-network)"));
    }
    return notes;
}

ChannelFields CarriedFields(const DecodedConfig& reading) {
    ChannelFields carried{};
    // The second limit keeps the index inside the array if a reading claims more than
    // kChannelCount channels. Channels past the reported ones keep 0, nothing carried. A reported
    // one gets 31 with serial settings and 23 without.
    for (int i = 0; i < reading.channels && i < kChannelCount; ++i) {
        carried[size_t(i)] = kFieldLocalPort | kFieldRemotePort | kFieldRemoteIp | kFieldMode |
                             (reading.serial ? kFieldSerial : 0);
    }
    return carried;
}

namespace {

// The fields of a channel that differ, each as (field, seen, wanted).
void ChannelDifferences(int channel, uint8_t fields, const ChannelConfig& seen,
                        const ChannelConfig& want, QStringList* out) {
    const QString ch = QStringLiteral("channel %1 ").arg(channel);
    const auto differ = [&](uint8_t field, bool same, const QString& s, const QString& w) {
        if ((fields & field) != 0 && !same) {
            out->append(Difference(ch + FieldName(field), s, w));
        }
    };
    differ(kFieldLocalPort, seen.localPort == want.localPort, QString::number(seen.localPort),
           QString::number(want.localPort));
    differ(kFieldRemotePort, seen.remotePort == want.remotePort, QString::number(seen.remotePort),
           QString::number(want.remotePort));
    differ(kFieldRemoteIp, seen.remoteIp == want.remoteIp, DottedAddress(seen.remoteIp),
           DottedAddress(want.remoteIp));
    differ(kFieldSerial, seen.serial == want.serial, DescribeSerialByte(seen.serial),
           DescribeSerialByte(want.serial));
    differ(kFieldMode, (seen.mode == 0) == (want.mode == 0), ModeName(seen.mode),
           ModeName(want.mode));
}

}  // namespace

Verification VerifyReading(const ApplyPlan& plan, const DecodedConfig& reading) {
    Verification v;
    const ChannelFields carried = CarriedFields(reading);
    for (int i = 0; i < kChannelCount; ++i) {
        const size_t k = size_t(i);
        // A field is compared only if its expected value is known and this reading carries it.
        // With known 31 and a reading without serial settings, 23, the mask is 23 and the serial
        // byte is passed over.
        ChannelDifferences(i + 1, plan.known[k] & carried[k], reading.config.channels[k],
                           plan.expected.channels[k], &v.differences);
        // What the document names and this reading lacks counts against the result separately.
        // Named 9 (local port and serial) against carried 23 leaves 8, so the serial settings are
        // listed as unreadable.
        const uint8_t missing = plan.named[k] & ~carried[k];
        for (uint8_t field = kFieldLocalPort; field <= kFieldMode; field <<= 1) {
            if ((missing & field) != 0) {
                v.unreadable.append(
                    QStringLiteral("channel %1: %2").arg(i + 1).arg(FieldName(field)));
            }
        }
    }
    // When no MAC change was planned, expected.mac is the one first read, so an answer from a unit
    // with another MAC shows up here too.
    if (reading.config.mac != plan.expected.mac) {
        v.differences.append(Difference(QStringLiteral("mac"), FormatMac(reading.config.mac.data()),
                                        FormatMac(plan.expected.mac.data())));
    }
    return v;
}

Rendering RenderDocument(const ConfigDocument& document) {
    Rendering r;
    // With no device to ask, factory values fill the gaps where PlanApply would use the reading.
    // On a unit set otherwise, sending these frames would therefore also change serial and network
    // values the document leaves out.
    const DeviceConfig factory = DeviceConfig::FactoryDefaults();
    for (const ChannelDocument& c : document.channels) {
        if (c.localPort) {
            r.commands.push_back(SetPortCommand(CMD_SET_LOCAL_PORT, c.channel, *c.localPort));
        }
        if (c.remotePort) {
            r.commands.push_back(SetPortCommand(CMD_SET_REMOTE_PORT, c.channel, *c.remotePort));
        }
        if (c.remoteIp) {
            r.commands.push_back(SetRemoteIpCommand(c.channel, *c.remoteIp));
        }
        if (c.HasSerial()) {
            const uint8_t factorySerial = factory.channels[size_t(c.channel - 1)].serial;
            if (!(c.baud && c.dataBits && c.parity && c.stopBits)) {
                r.notes.append(QStringLiteral("channel %1: the serial keys left out take the "
                                              "factory value (%2)")
                                   .arg(c.channel)
                                   .arg(SerialText(factorySerial)));
            }
            r.commands.push_back(SetSerialCommand(c.channel, OverlaySerial(factorySerial, c)));
        }
        if (c.mode) {
            r.notes.append(QStringLiteral("channel %1: mode is never sent (no command sets it)")
                               .arg(c.channel));
        }
    }
    if (document.mac) {
        r.commands.push_back(SetMacCommand(*document.mac));
    }
    if (document.ip || document.mask || document.gateway) {
        if (!(document.ip && document.mask && document.gateway)) {
            r.notes.append(QStringLiteral("ip, mask or gateway left out take the factory value"));
        }
        r.commands.push_back(SetNetworkCommand(document.ip.value_or(factory.ip),
                                               document.mask.value_or(factory.mask),
                                               document.gateway.value_or(factory.gate)));
    }
    return r;
}

QStringList NetworkDifferences(const ApplyPlan& plan, const DecodedConfig& reading) {
    QStringList out;
    // An empty list means either that no network command was planned or that all three values
    // match; plan.network tells the two apart.
    if (!plan.network) {
        return out;
    }
    for (const NetworkPair& p : NetworkPairs(reading.config, *plan.network)) {
        if (p.now != p.wanted) {
            out.append(
                Difference(QLatin1String(p.key), DottedAddress(p.now), DottedAddress(p.wanted)));
        }
    }
    return out;
}

Expected<void> CheckDeviceMac(const MacAddress& mac) {
    // 0 is a multiple of 4 as well, so it needs its own test. First bytes 4 and 8 pass, 1 and 2
    // fail: a multiple of 4 has its two low bits clear, the ones that mark group and locally
    // administered addresses.
    if (mac[0] == 0 || mac[0] % 4 != 0) {
        return At(MacFault(Cause::untakenMac, mac), QStringLiteral("mac"));
    }
    return {};
}

}  // namespace tarnel::cli
