/*
 * Works out which commands bring a device from its last reading to what a configuration document
 * asks for, and checks a later reading against the result. PlanApply starts from a copy of the
 * device's configuration, lets a ChannelPlanner handle each channel entry, then adds the MAC and
 * network commands. Each planned channel or MAC change goes both into the command list and into
 * plan.expected, which CompareReadBack later holds against the new reading. Fields the document
 * leaves out produce no command.
 */
#include "ApplyPlan.h"

#include "CommandFrames.h"
#include "FrameDescription.h"

namespace tarnel::cli {

namespace {

// Plans one channel entry. It holds references only, so the document, the reading and the plan
// must outlive it, and plan.expected must already be filled from the device.
struct ChannelPlanner {
    const ChannelDocument& doc;
    const DeviceReading& device;
    ApplyPlan& plan;

    // Channels are numbered from 1 in the document and from 0 in the arrays, so doc.channel must
    // be at least 1 and within the array.
    int index() const { return doc.channel - 1; }
    // Whether the reading covers this channel. With device.channels at 1, channel 2 has index 1
    // and is not carried, so current() says nothing about the device and must not be used to skip
    // a command.
    bool carried() const { return index() < device.channels; }
    const ChannelConfig& current() const { return device.config.channels[size_t(index())]; }
    ChannelConfig& expected() const { return plan.expected.channels[size_t(index())]; }

    // Queues the frame and, when a later reading cannot confirm it, lists the setting as
    // unverifiable. The frame's third byte is taken as the command code that names the setting, so
    // frames passed here need at least three bytes.
    void Add(const QByteArray& frame, bool readBack) {
        plan.commands.push_back(frame);
        if (!readBack) {
            plan.unverifiable.append(
                QStringLiteral(
                    "channel %1: %2 (the device's configuration reply does not carry it)")
                    .arg(doc.channel)
                    .arg(FieldName(uint8_t(frame.at(2)))));
        }
    }

    static QString FieldName(uint8_t code) {
        switch (code) {
            case CMD_SET_LOCAL_PORT:
                return QStringLiteral("local port");
            case CMD_SET_REMOTE_PORT:
                return QStringLiteral("remote port");
            case CMD_SET_REMOTE_IP:
                return QStringLiteral("remote IP");
            default:
                return QStringLiteral("serial settings");
        }
    }

    // The member pointer lets one routine serve both ports. If the device has 4000 and the
    // document 5000, expected becomes 5000 and one command is queued; if both have 5000, nothing
    // is. On a channel that is not carried the command is sent regardless, as there is nothing to
    // compare with.
    void Port(uint8_t code, const std::optional<uint16_t>& wanted, uint16_t ChannelConfig::*field) {
        if (wanted && (!carried() || current().*field != *wanted)) {
            expected().*field = *wanted;
            Add(SetPortCommand(code, doc.channel, *wanted), carried());
        }
    }

    void RemoteIp() {
        if (doc.remoteIp && (!carried() || current().remoteIp != *doc.remoteIp)) {
            expected().remoteIp = *doc.remoteIp;
            Add(SetRemoteIpCommand(doc.channel, *doc.remoteIp), carried());
        }
    }

    void Serial() {
        if (!doc.HasSerial()) {
            return;
        }
        // Knowing the serial byte takes both a carried channel and a reading that includes serial
        // settings, so a carried channel can still have its serial command listed as unverifiable.
        const bool known = carried() && device.serial;
        const bool complete = doc.baud && doc.dataBits && doc.parity && doc.stopBits;
        // All four settings travel in a single byte, so a document naming only some of them needs
        // the device's byte to supply the rest.
        if (!known && !complete) {
            plan.error = QStringLiteral(
                             "channel %1: the device does not report its serial settings, so "
                             "the document must name all four of baud, dataBits, parity and "
                             "stopBits")
                             .arg(doc.channel);
            return;
        }
        const uint8_t wanted = OverlaySerial(current().serial, doc);
        if (!known || wanted != current().serial) {
            expected().serial = wanted;
            Add(SetSerialCommand(doc.channel, wanted), known);
        }
    }

    // Adds only a note: no command is queued and expected keeps the device's mode.
    void Mode() {
        if (doc.mode && carried() && *doc.mode != current().mode) {
            plan.notes.append(QStringLiteral("channel %1: mode is %2 on the device and %3 in the "
                                             "document; no command sets it, left alone")
                                  .arg(doc.channel)
                                  .arg(current().mode)
                                  .arg(*doc.mode));
        }
    }

    void Plan() {
        Port(CMD_SET_LOCAL_PORT, doc.localPort, &ChannelConfig::localPort);
        Port(CMD_SET_REMOTE_PORT, doc.remotePort, &ChannelConfig::remotePort);
        RemoteIp();
        Serial();
        Mode();
    }
};

void PlanMac(const ConfigDocument& document, const DeviceReading& device,
             const PlanOptions& options, ApplyPlan& plan) {
    if (!document.mac) {
        return;
    }
    if (!options.withMac) {
        plan.notes.append(QStringLiteral("mac left alone (it is applied only with --with-mac)"));
    } else if (*document.mac != device.config.mac) {
        // Recorded as expected, so CompareReadBack can confirm it when the MAC is read again.
        plan.expected.mac = *document.mac;
        plan.commands.push_back(SetMacCommand(*document.mac));
    }
}

void PlanNetwork(const ConfigDocument& document, const DeviceReading& device,
                 const PlanOptions& options, ApplyPlan& plan) {
    if (!document.ip && !document.mask && !document.gateway) {
        return;
    }
    if (!options.withNetwork) {
        plan.notes.append(QStringLiteral(
            "ip, mask and gateway left alone (they are applied only with --with-network)"));
        return;
    }
    const DeviceConfig& c = device.config;
    // One command carries all three values, so those the document omits are filled from the
    // device. A document naming only a new mask resends the current ip and gateway with it.
    const uint32_t ip = document.ip.value_or(c.ip);
    const uint32_t mask = document.mask.value_or(c.mask);
    const uint32_t gate = document.gateway.value_or(c.gate);
    if (ip != c.ip || mask != c.mask || gate != c.gate) {
        plan.commands.push_back(SetNetworkCommand(ip, mask, gate));
        // Holds because PlanApply calls this after everything else that adds commands; a command
        // appended later would make the flag untrue. The new addresses are not put into
        // plan.expected, and CompareReadBack does not look at them.
        plan.networkLast = true;
    }
}

QString Difference(const QString& what, const QString& seen, const QString& wanted) {
    return QStringLiteral("%1 reads back as %2, expected %3").arg(what, seen, wanted);
}

}  // namespace

ApplyPlan PlanApply(const ConfigDocument& document, const DeviceReading& device,
                    const PlanOptions& options) {
    ApplyPlan plan;
    plan.expected = device.config;
    for (const ChannelDocument& channel : document.channels) {
        ChannelPlanner{channel, device, plan}.Plan();
    }
    PlanMac(document, device, options, plan);
    PlanNetwork(document, device, options, plan);
    // An error in one channel empties the whole command list, so the device is never left with
    // part of a document applied. Notes and unverifiable entries stay.
    if (!plan.error.isEmpty()) {
        plan.commands.clear();
        plan.networkLast = false;
    }
    return plan;
}

// Returns one sentence per mismatch, or an empty list when all compared fields agree. Since
// expected began as a copy of the earlier reading, a field no command touched is reported too if
// it has changed. Only channels and serial settings present in the new reading are compared, and
// the MAC only when macRead is set.
QStringList CompareReadBack(const DeviceConfig& expected, const DeviceReading& readBack,
                            bool macRead) {
    QStringList differences;
    for (int i = 0; i < readBack.channels; ++i) {
        const ChannelConfig& want = expected.channels[size_t(i)];
        const ChannelConfig& seen = readBack.config.channels[size_t(i)];
        const QString ch = QStringLiteral("channel %1 ").arg(i + 1);
        if (seen.localPort != want.localPort) {
            differences.append(Difference(ch + QStringLiteral("local port"),
                                          QString::number(seen.localPort),
                                          QString::number(want.localPort)));
        }
        if (seen.remotePort != want.remotePort) {
            differences.append(Difference(ch + QStringLiteral("remote port"),
                                          QString::number(seen.remotePort),
                                          QString::number(want.remotePort)));
        }
        if (seen.remoteIp != want.remoteIp) {
            differences.append(Difference(ch + QStringLiteral("remote IP"),
                                          DottedAddress(seen.remoteIp),
                                          DottedAddress(want.remoteIp)));
        }
        if (readBack.serial && seen.serial != want.serial) {
            differences.append(Difference(ch + QStringLiteral("serial settings"),
                                          DescribeSerialByte(seen.serial),
                                          DescribeSerialByte(want.serial)));
        }
    }
    if (macRead && readBack.config.mac != expected.mac) {
        differences.append(Difference(QStringLiteral("mac"), FormatMac(readBack.config.mac.data()),
                                      FormatMac(expected.mac.data())));
    }
    return differences;
}

QString MacRefusal(const MacAddress& mac) {
    // A multiple of 4 has its two lowest bits clear; in a MAC's first byte these mark group and
    // locally administered addresses. So 0x04 passes, while 0x01, 0x02 and 0x00 are refused. An
    // accepted address gives an empty string.
    if (mac[0] == 0 || mac[0] % 4 != 0) {
        return QStringLiteral("%1: the first byte must be a multiple of 4 and not 0")
            .arg(FormatMac(mac.data()));
    }
    return {};
}

}  // namespace tarnel::cli
