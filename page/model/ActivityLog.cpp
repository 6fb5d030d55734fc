/*
 * Turns times and device configuration images into display text. ConfigReportText appends to one
 * string, the three network addresses first and then a block per channel, with DottedField and
 * ParityText supplying parts of it. LogHeader prints the wall clock of whatever time it is given,
 * so a caller that wants the tool's clock must pass a UTC+8 value.
 */
#include "model/ActivityLog.h"

#include "config/Address.h"

namespace tarnel {

namespace {

constexpr int kUtc8OffsetSeconds = 8 * 3600;

// Address fields of the history image hold the octets first-first, those of the device
// image a host-order value; both print first octet first.
QString DottedField(uint32_t field, bool history) {
    // A history field is brought to host order first, because DottedAddress takes the first octet
    // from the top byte.
    return DottedAddress(history ? FromNetworkField(field) : field);
}

}  // namespace

QDateTime Utc8FromUtc(const QDateTime& utc) {
    // The instant stays the same and only the wall clock moves: 20:30 UTC reads 04:30 the next
    // day.
    return utc.toOffsetFromUtc(kUtc8OffsetSeconds);
}

QDateTime GetUtc8Time() {
    return Utc8FromUtc(QDateTime::currentDateTimeUtc());
}

QString ParityText(int parity, const QString& fallback) {
    switch (parity) {
        case 0:
            return QStringLiteral("无校验");
        case 1:
            return QStringLiteral("奇校验");
        case 2:
            return QStringLiteral("偶校验");
        default:
            // The report passes a visible error mark here; the serial reply's log text passes an
            // empty string, so an unknown parity adds nothing there.
            return fallback;
    }
}

QString LogHeader(bool history, const QDateTime& time) {
    const QTime t = time.time();
    if (history) {
        return QString::asprintf("▲ %02d:%02d:%02d 加载上次历史配置信息 ---------------->\r\n",
                                 t.hour(), t.minute(), t.second());
    }
    return QString::asprintf("▲ %02d:%02d:%02d 收到设备应答信息 ---------------->\r\n", t.hour(),
                             t.minute(), t.second());
}

QString ConfigReportText(const DeviceConfigImage& image, bool history) {
    QString text;
    text += QStringLiteral("\r\n IP:") + DottedField(image.ip, history);
    text += QStringLiteral("\r\n Mask:") + DottedField(image.mask, history);
    text += QStringLiteral("\r\n Gate:") + DottedField(image.gate, history);
    text += QStringLiteral("\r\n");
    for (int i = 0; i < 8; ++i) {
        const size_t k = size_t(i);
        // Channels count from 1 in the text, so index 0 prints as channel 1.
        text += QString::asprintf(
            "----------------------------------------------\r\n%d号通道配置:\r\n  本地端口号%d, ",
            i + 1, int(image.localPort[k]));
        text += image.mode[k] != 0 ? QStringLiteral("  端口处于客户端工作模式\r\n")
                                   : QStringLiteral("  端口处于服务器工作模式\r\n");
        text += QStringLiteral("  远端IP地址设置  ") + DottedField(image.remoteIp[k], history) +
                QString::asprintf(" : %d\r\n", int(image.remotePort[k]));
        text += QString::asprintf("  UART串口配置: 波特率 %d, 数据位 %d, 停止位%d, ",
                                  int(image.baudRate[k]), int(image.dataBits[k]),
                                  int(image.stopBits[k])) +
                ParityText(image.parity[k], QStringLiteral("<Error>")) + QStringLiteral("\r\n");
    }
    return text;
}

}  // namespace tarnel
