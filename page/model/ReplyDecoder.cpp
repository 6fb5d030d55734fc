// DecodeReplies without the connection check, which stays with the page.
#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "model/ActivityLog.h"
#include "model/Messages.h"
#include "model/PageModel.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"

namespace tarnel {

namespace {

// Guards the ch - 1 indexing below: a channel of 0 would wrap to a huge size_t.
bool IsChannelNumber(int ch) {
    return ch >= 1 && ch <= kChannelCount;
}

}  // namespace

// Runs the received bytes through Reassemble with onFrame as the handler for a frame. The handler
// changes m_currentImage and m_strMac at once, while the page's work is only queued in actions, so
// the image may already hold later values when the page gets to an earlier action. In a frame,
// f[2] is the reply code, f[3] the payload length, and the payload starts at f[4].
void PageModel::DecodeArrival(int count, std::vector<DecoderAction>& actions) {
    // A failed socket read gives -1, which must not reach the scan; a count above the buffer size
    // would read past m_recvArea.
    if (count < 0 || count > kFrameBufferSize) {
        return;
    }

    // The text is copied into the action, so a later frame of the same arrival can overwrite
    // m_strMessage without changing entries already queued.
    auto log = [&] { actions.push_back({DecoderAction::LogEntry, m_strMessage}); };
    auto notify = [&](int kind, int ch) {
        DecoderAction a{DecoderAction::Notify, QString()};
        a.notifyKind = kind;
        a.channel = ch;
        actions.push_back(a);
    };
    auto status = [&](const QString& text) {
        actions.push_back({DecoderAction::StatusText, text});
    };

    // The handlers refer to locals of this call, so they must not be kept beyond it.
    ScanHandlers handlers;
    handlers.onFrame = [&](const uint8_t* f, int) {
        // This is a channel number only in the per-channel replies; elsewhere the byte is already
        // data, such as the first octet of the IP.
        const int ch = f[4];
        DeviceConfigImage& image = m_currentImage;
        switch (Reply(f[2])) {
            case RPL_NETWORK:
                m_strMessage = QString::asprintf(
                    "设备的IP设置如下：\r\n\r\n  IP(%d.%d.%d.%d) Mask(%d.%d.%d.%d) "
                    "Gate(%d.%d.%d.%d)",
                    f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15]);
                // Kept in host order, which is why the report on m_currentImage is built with
                // history false.
                image.ip = HostAddressFromBytes(f + 4);
                image.mask = HostAddressFromBytes(f + 8);
                image.gate = HostAddressFromBytes(f + 12);
                log();
                break;
            case RPL_LOCAL_PORT:
            case RPL_REMOTE_PORT: {
                const bool local = Reply(f[2]) == RPL_LOCAL_PORT;
                if (IsChannelNumber(ch)) {
                    const int port = PortFromBytes(f + 5);
                    (local ? image.localPort : image.remotePort)[size_t(ch - 1)] = port;
                    m_strMessage = QString::asprintf(
                        local ? "本地端口修改为%d(网络端口%d)" : "远端端口修改为%d(网络端口%d)",
                        port, ch);
                    // Queued after the image is updated and ahead of the log entry; the page must
                    // work through the actions in that order.
                    notify(local ? NOTIFY_LOCAL_PORT_CHANGED : NOTIFY_REMOTE_PORT_CHANGED, ch);
                }
                log();
                break;
            }
            case RPL_SERIAL: {
                const SerialSettings s = DecodeSerialByte(f[5]);
                // A negative baud rate marks an invalid code. It is tested before the channel
                // number, so such a reply is logged as an error and changes no setting.
                if (s.baudRate < 0) {
                    m_strMessage = QString::asprintf("网络端口%d参数配置出错", ch);
                } else if (IsChannelNumber(ch)) {
                    const size_t i = size_t(ch - 1);
                    image.baudRate[i] = s.baudRate;
                    // The flag counts up from 7 data bits, so 1 means 8; the stop flag counts up
                    // from 1 stop bit in the same way.
                    image.dataBits[i] = 7 + s.dataFlag;
                    image.parity[i] = s.parity;
                    image.stopBits[i] = 1 + s.stopFlag;
                    m_strMessage =
                        QString::asprintf("网络端口%d参数修改为\r\n波特率%d，数据位%d，停止位%d，",
                                          ch, s.baudRate, 7 + s.dataFlag, 1 + s.stopFlag) +
                        ParityText(s.parity, QString());
                    notify(NOTIFY_SERIAL_CHANGED, ch);
                }
                log();
                break;
            }
            case RPL_REMOTE_IP:
                if (IsChannelNumber(ch)) {
                    image.remoteIp[size_t(ch - 1)] = HostAddressFromBytes(f + 5);
                    m_strMessage =
                        QString::asprintf("网络端口%d的远端IP地址修改为：\r\n\r\n  IP(%d.%d.%d.%d)",
                                          ch, f[5], f[6], f[7], f[8]);
                    notify(NOTIFY_REMOTE_IP_CHANGED, ch);
                }
                log();
                break;
            case RPL_CONFIRM:
            case RPL_CONFIG: {
                // Applied first, so that a report on the current image shows the new values. With
                // m_bShowHistory set, the reply still updates m_currentImage, but the report
                // describes m_historyImage.
                ApplyConfigReply(f);
                const bool history = m_bShowHistory != 0;
                DecoderAction a{
                    DecoderAction::Report,
                    ConfigReportText(history ? m_historyImage : m_currentImage, history)};
                a.historyFlag = history;
                actions.push_back(a);
                break;
            }
            case RPL_MAC:
                // This reply queues no action; it changes only the image and m_strMac.
                for (size_t k = 0; k < image.mac.size(); ++k) {
                    image.mac[k] = f[4 + k];
                }
                m_strMac = FormatMac(f + 4);
                break;
            case RPL_SET_MAC:
                status(f[4] == kMacSetSuccess ? QStringLiteral("MAC地址修改成功")
                                              : QStringLiteral("MAC地址修改失败"));
                break;
            case RPL_FAILED:
                status(QStringLiteral("设备配置失败！"));
                break;
        }
    };
    // An arrival that does not fit behind the held bytes is taken in pieces, each scanned
    // before the next, all as one call: the message is cleared once, before the first scan.
    bool scanned = false;
    const auto clearOnce = [&] {
        if (!scanned) {
            m_strMessage.clear();
            scanned = true;
        }
    };
    // The buffer and its length are members, so the bytes of an incomplete frame can wait for the
    // next arrival.
    Reassemble(m_rxBuffer.data(), m_rxLength, ReplyGrammar(), true, m_recvArea.data(), count,
               handlers, {clearOnce, {}});
}

void PageModel::ApplyConfigReply(const uint8_t* frame) {
    // The payload length selects the layout. An unknown length leaves the image unchanged, and
    // DecodeArrival then reports the values it already had.
    const ConfigPayloadLayout* layout = ConfigLayoutOf(frame[3]);
    if (layout == nullptr) {
        return;
    }
    const DecodedConfig d = DecodeConfigPayload(frame + 4, *layout);
    DeviceConfigImage& image = m_currentImage;
    image.ip = d.config.ip;
    image.mask = d.config.mask;
    image.gate = d.config.gate;
    // Channels the form does not carry, and serial settings it does not carry or whose baud
    // code is invalid, keep what they had.
    for (size_t i = 0; i < size_t(d.channels); ++i) {
        const ChannelConfig& c = d.config.channels[i];
        image.mode[i] = c.mode;
        image.localPort[i] = c.localPort;
        image.remotePort[i] = c.remotePort;
        image.remoteIp[i] = c.remoteIp;
        const SerialSettings s = DecodeSerialByte(c.serial);
        // The serial byte is decoded in either case, but the result counts only if the form
        // carries serial settings. The four values change together or not at all.
        if (d.serial && s.baudRate >= 0) {
            image.baudRate[i] = s.baudRate;
            image.dataBits[i] = 7 + s.dataFlag;
            image.parity[i] = s.parity;
            image.stopBits[i] = 1 + s.stopFlag;
        }
    }
}

}  // namespace tarnel
