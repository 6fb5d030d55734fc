// DecodeReplies without the connection check, which stays with the page.
#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "model/ActivityLog.h"
#include "model/Messages.h"
#include "model/PageModel.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"
#include "wire/Payloads.h"

namespace tarnel {

namespace {

// Guards the ch - 1 indexing below: a channel of 0 would wrap to a huge size_t.
bool IsChannelNumber(int ch) {
    return ch >= 1 && ch <= kChannelCount;
}

// A complete configuration frame (code 49 or 50) taken into the image.
void ApplyConfigReply(DeviceConfigImage& image, FrameView frame) {
    const ConfigPayloadLayout* layout = ConfigLayoutOf(frame.payloadLength());
    if (layout == nullptr) {
        return;
    }
    const DecodedConfig d = DecodeConfigPayload(frame.payload(), *layout);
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
        if (d.serial && s.baudRate >= 0) {
            image.baudRate[i] = s.baudRate;
            image.dataBits[i] = 7 + s.dataFlag;
            image.parity[i] = s.parity;
            image.stopBits[i] = 1 + s.stopFlag;
        }
    }
}

// One reply frame (as the reply grammar delimits it) taken into the page's model, with the
// actions it asks of the page appended in order.
class ReplyReader {
  public:
    ReplyReader(PageModel& model, std::vector<DecoderAction>& actions)
        : m_model(model), m_image(model.m_currentImage), m_actions(actions) {}

    void Take(FrameView frame) {
        switch (frame.reply()) {
            case RPL_NETWORK:
                Network(NetworkView(frame));
                break;
            case RPL_LOCAL_PORT:
            case RPL_REMOTE_PORT:
                Port(frame.reply() == RPL_LOCAL_PORT, ChannelPortView(frame));
                break;
            case RPL_SERIAL:
                Serial(ChannelSerialView(frame));
                break;
            case RPL_REMOTE_IP:
                RemoteIp(ChannelAddressView(frame));
                break;
            case RPL_CONFIRM:
            case RPL_CONFIG:
                Configuration(frame);
                break;
            case RPL_MAC:
                Mac(MacView(frame));
                break;
            case RPL_SET_MAC:
                Status(MacSetView(frame).taken() ? QStringLiteral("MAC地址修改成功")
                                                 : QStringLiteral("MAC地址修改失败"));
                break;
            case RPL_FAILED:
                Status(QStringLiteral("设备配置失败！"));
                break;
        }
    }

  private:
    // The message as it stands goes into the log.
    void Log() { m_actions.push_back({DecoderAction::LogEntry, m_model.m_strMessage}); }
    void Notify(int kind, int ch) {
        DecoderAction a{DecoderAction::Notify, QString()};
        a.notifyKind = kind;
        a.channel = ch;
        m_actions.push_back(a);
    }
    void Status(const QString& text) { m_actions.push_back({DecoderAction::StatusText, text}); }

    void Network(const NetworkView& v) {
        m_model.m_strMessage =
            QStringLiteral("设备的IP设置如下：\r\n\r\n  IP(%1) Mask(%2) Gate(%3)")
                .arg(DottedAddress(v.ip()), DottedAddress(v.mask()), DottedAddress(v.gate()));
        m_image.ip = v.ip();
        m_image.mask = v.mask();
        m_image.gate = v.gate();
        Log();
    }

    void Port(bool local, const ChannelPortView& v) {
        const int ch = v.channel();
        if (IsChannelNumber(ch)) {
            const int port = v.port();
            (local ? m_image.localPort : m_image.remotePort)[size_t(ch - 1)] = port;
            m_model.m_strMessage = QString::asprintf(
                local ? "本地端口修改为%d(网络端口%d)" : "远端端口修改为%d(网络端口%d)", port, ch);
            Notify(local ? NOTIFY_LOCAL_PORT_CHANGED : NOTIFY_REMOTE_PORT_CHANGED, ch);
        }
        Log();
    }

    void Serial(const ChannelSerialView& v) {
        const int ch = v.channel();
        const SerialSettings s = DecodeSerialByte(v.serial());
        if (s.baudRate < 0) {
            m_model.m_strMessage = QString::asprintf("网络端口%d参数配置出错", ch);
        } else if (IsChannelNumber(ch)) {
            const size_t i = size_t(ch - 1);
            m_image.baudRate[i] = s.baudRate;
            m_image.dataBits[i] = 7 + s.dataFlag;
            m_image.parity[i] = s.parity;
            m_image.stopBits[i] = 1 + s.stopFlag;
            m_model.m_strMessage =
                QString::asprintf("网络端口%d参数修改为\r\n波特率%d，数据位%d，停止位%d，", ch,
                                  s.baudRate, 7 + s.dataFlag, 1 + s.stopFlag) +
                ParityText(s.parity, QString());
            Notify(NOTIFY_SERIAL_CHANGED, ch);
        }
        Log();
    }

    void RemoteIp(const ChannelAddressView& v) {
        const int ch = v.channel();
        if (IsChannelNumber(ch)) {
            m_image.remoteIp[size_t(ch - 1)] = v.address();
            m_model.m_strMessage = QStringLiteral("网络端口%1的远端IP地址修改为：\r\n\r\n  IP(%2)")
                                       .arg(ch)
                                       .arg(DottedAddress(v.address()));
            Notify(NOTIFY_REMOTE_IP_CHANGED, ch);
        }
        Log();
    }

    // The configuration goes into the image, and the report of the image shown is asked for.
    void Configuration(FrameView frame) {
        ApplyConfigReply(m_image, frame);
        const bool history = m_model.m_bShowHistory != 0;
        DecoderAction a{
            DecoderAction::Report,
            ConfigReportText(history ? m_model.m_historyImage : m_model.m_currentImage, history)};
        a.historyFlag = history;
        m_actions.push_back(a);
    }

    void Mac(const MacView& v) {
        m_image.mac = v.mac();
        m_model.m_strMac = FormatMac(m_image.mac.data());
    }

    PageModel& m_model;
    DeviceConfigImage& m_image;
    std::vector<DecoderAction>& m_actions;
};

}  // namespace

void PageModel::DecodeArrival(int count, std::vector<DecoderAction>& actions) {
    if (count < 0 || count > kFrameBufferSize) {
        return;
    }
    ScanHandlers handlers;
    handlers.onFrame = [&](const uint8_t* frame, int length) {
        ReplyReader(*this, actions).Take(QByteArrayView(frame, length));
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
    Reassemble(m_rxBuffer.data(), m_rxLength, ReplyGrammar(), true, m_recvArea.data(), count,
               handlers, {clearOnce, {}});
}

}  // namespace tarnel
