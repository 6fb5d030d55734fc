// SendCommand's frame building; the page sends the result or shows the status text.
#include "Address.h"
#include "PageModel.h"

namespace tarnel {

namespace {

void PutPort(uint8_t* out, int32_t port) {
    // Only the low 16 bits go on the wire.
    out[0] = uint8_t((port >> 8) & 0xFF);
    out[1] = uint8_t(port & 0xFF);
}

}  // namespace

BuildResult PageModel::BuildCommandFrame(int channelIndex, int code) {
    m_txFrame.fill(0);
    m_txLength = 0;
    m_txFrame[0] = kFrameStart0;
    m_txFrame[1] = kFrameStart1;

    const bool perChannel = code >= CMD_SET_LOCAL_PORT && code <= CMD_SET_REMOTE_IP;
    if (perChannel && unsigned(channelIndex) > 7u) {
        return BuildResult::Dropped;
    }
    // Range first: a code above 255 must not alias a command through the byte it fills.
    const int n = (code >= 0 && code <= 0xFF) ? CommandPayloadLength(uint8_t(code)) : 0;
    if (n == 0) {
        m_strMessage = QString::asprintf("下发命令码出错code=%d.\r\n", code);
        return BuildResult::UnknownCommand;
    }

    uint8_t* payload = m_txFrame.data() + 4;
    const size_t i = size_t(channelIndex);
    switch (code) {
        case CMD_SET_NETWORK:
            WriteNetworkBytes(m_deviceIp, payload);
            WriteNetworkBytes(m_deviceMask, payload + 4);
            WriteNetworkBytes(m_deviceGate, payload + 8);
            break;
        case CMD_SET_LOCAL_PORT:
            payload[0] = uint8_t(channelIndex + 1);
            PutPort(payload + 1, m_localPort[i]);
            break;
        case CMD_SET_REMOTE_PORT:
            payload[0] = uint8_t(channelIndex + 1);
            PutPort(payload + 1, m_remotePort[i]);
            break;
        case CMD_SET_SERIAL:
            payload[0] = uint8_t(channelIndex + 1);
            payload[1] = EncodeSerialByte(m_baudIndex[i], m_dataBitsIndex[i], m_parityIndex[i],
                                          m_stopBitsIndex[i]);
            break;
        case CMD_SET_REMOTE_IP:
            payload[0] = uint8_t(channelIndex + 1);
            WriteNetworkBytes(m_remoteIp[i], payload + 1);
            break;
        case CMD_CONFIRM:
        case CMD_QUERY_CONFIG:
            // The payload names the length of the configuration reply asked for.
            payload[0] = kConfigPayloadLong;
            break;
        case CMD_QUERY_MAC:
            payload[0] = 6;
            break;
        case CMD_SET_MAC:
            for (size_t k = 0; k < m_macBytes.size(); ++k) {
                payload[k] = m_macBytes[k];
            }
            break;
    }
    m_txFrame[2] = uint8_t(code);
    m_txFrame[3] = uint8_t(n);
    // The two bytes after the payload stay zero from the clearing above.
    m_txFrame[size_t(6 + n)] = kFrameEnd0;
    m_txFrame[size_t(7 + n)] = kFrameEnd1;
    m_txLength = n + kFrameOverhead;
    return BuildResult::Built;
}

}  // namespace tarnel
