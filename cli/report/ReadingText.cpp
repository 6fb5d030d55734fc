/*
 * Words a decoded configuration for people, either as a block with a line per channel or as a
 * single line for a scan. The single line condenses the channels: local ports become a range where
 * they can, and repeated remotes and serial settings are counted instead of listed again.
 */
#include "report/ReadingText.h"

#include <algorithm>
#include <map>

#include <QStringList>

namespace tarnel::cli {

namespace {

// "a" or "a, b (x3)": the distinct values in first-seen order with their counts.
QString Distinct(const QStringList& values) {
    // The map sorts its keys, so this list keeps the order in which values first came. One
    // distinct value stands without a count; otherwise each has its own, so a, a, b gives "a (x2),
    // b (x1)".
    QStringList order;
    std::map<QString, int> counts;
    for (const QString& v : values) {
        if (counts[v]++ == 0) {
            order.append(v);
        }
    }
    if (order.size() == 1) {
        return order.front();
    }
    QStringList parts;
    for (const QString& v : order) {
        parts.append(QStringLiteral("%1 (x%2)").arg(v).arg(counts[v]));
    }
    return parts.join(QStringLiteral(", "));
}

QString PortRange(const DecodedConfig& device) {
    QStringList ports;
    bool consecutive = true;
    for (int i = 0; i < device.channels; ++i) {
        const uint16_t port = device.config.channels[size_t(i)].localPort;
        // Ports 10001, 10002, 10003 give "10001-10003", while 10001, 10003 are listed with a
        // comma. The sum is computed as int, so 65535 followed by 0 is not taken for a run.
        consecutive =
            consecutive && (i == 0 || port == device.config.channels[size_t(i - 1)].localPort + 1);
        ports.append(QString::number(port));
    }
    if (consecutive && ports.size() > 1) {
        return ports.front() + QLatin1Char('-') + ports.back();
    }
    return ports.join(QLatin1Char(','));
}

}  // namespace

QString MissingText(const DecodedConfig& device) {
    // Both conditions are needed for a full reply. With four channels reported, the text names
    // channels 5-8.
    if (device.channels == kChannelCount && device.serial) {
        return {};
    }
    return QStringLiteral(
               "the device answers in the 72-byte form: channels %1-8 and the serial "
               "settings are not reported")
        .arg(device.channels + 1);
}

QString DeviceSummary(const QString& address, const DecodedConfig& device) {
    const DeviceConfig& c = device.config;
    QStringList lines{QStringLiteral("%1  mac %2  ip %3  mask %4  gateway %5")
                          .arg(address, FormatMac(c.mac.data()), DottedAddress(c.ip),
                               DottedAddress(c.mask), DottedAddress(c.gate))};
    // Only the channels the device reported are read; they are numbered from 1 in the text and
    // from 0 in the array.
    for (int i = 0; i < device.channels; ++i) {
        const ChannelConfig& ch = c.channels[size_t(i)];
        lines.append(
            QStringLiteral("  ch%1  %2  local %3  remote %4:%5%6")
                .arg(i + 1)
                .arg(ch.mode == 0 ? QStringLiteral("server") : QStringLiteral("client"))
                .arg(ch.localPort)
                .arg(DottedAddress(ch.remoteIp))
                .arg(ch.remotePort)
                .arg(device.serial ? QStringLiteral("  ") + SerialText(ch.serial) : QString()));
    }
    const QString missing = MissingText(device);
    if (!missing.isEmpty()) {
        lines.append(QStringLiteral("  (") + missing + QLatin1Char(')'));
    }
    return lines.join(QLatin1Char('\n'));
}

QString ChannelSummaryLine(const DecodedConfig& device) {
    QStringList remotes;
    QStringList serials;
    for (int i = 0; i < device.channels; ++i) {
        const ChannelConfig& ch = device.config.channels[size_t(i)];
        remotes.append(DottedAddress(ch.remoteIp));
        serials.append(SerialText(ch.serial));
    }
    QString line = QStringLiteral("%1 ch, local %2, remote %3")
                       .arg(device.channels)
                       .arg(PortRange(device), Distinct(remotes));
    // The serial texts are gathered for each channel above but shown only if the device reported
    // serial settings.
    if (device.serial) {
        line += QStringLiteral(", ") + Distinct(serials);
    }
    return line;
}

}  // namespace tarnel::cli
