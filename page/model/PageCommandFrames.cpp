// SendCommand's frame building from the page's model, through the command frames of the
// protocol core; the page sends the result or shows the status text.
#include <algorithm>

#include "model/PageModel.h"
#include "wire/CommandFrames.h"

namespace tarnel {

namespace {

// One builder per command code, from the page's model; i is the channel index.
using ModelCommand = QByteArray (*)(const PageModel& m, size_t i);

QByteArray NetworkFromModel(const PageModel& m, size_t) {
    return SetNetworkCommand(m.m_deviceIp, m.m_deviceMask, m.m_deviceGate);
}
// Only the low 16 bits of a port go on the wire.
QByteArray LocalPortFromModel(const PageModel& m, size_t i) {
    return SetPortCommand(CMD_SET_LOCAL_PORT, int(i) + 1, uint16_t(m.m_localPort[i]));
}
QByteArray RemotePortFromModel(const PageModel& m, size_t i) {
    return SetPortCommand(CMD_SET_REMOTE_PORT, int(i) + 1, uint16_t(m.m_remotePort[i]));
}
QByteArray SerialFromModel(const PageModel& m, size_t i) {
    return SetSerialCommand(int(i) + 1, EncodeSerialByte(m.m_baudIndex[i], m.m_dataBitsIndex[i],
                                                         m.m_parityIndex[i], m.m_stopBitsIndex[i]));
}
QByteArray RemoteIpFromModel(const PageModel& m, size_t i) {
    return SetRemoteIpCommand(int(i) + 1, m.m_remoteIp[i]);
}
QByteArray ConfirmFromModel(const PageModel&, size_t) {
    return RequestCommand(CMD_CONFIRM);
}
QByteArray QueryConfigFromModel(const PageModel&, size_t) {
    return RequestCommand(CMD_QUERY_CONFIG);
}
QByteArray QueryMacFromModel(const PageModel&, size_t) {
    return RequestCommand(CMD_QUERY_MAC);
}
QByteArray SetMacFromModel(const PageModel& m, size_t) {
    return SetMacCommand(m.m_macBytes);
}

ModelCommand ModelCommandOf(int code) {
    if (code < 0 || code > 255) {
        return nullptr;  // no byte would carry it
    }
    switch (Command(code)) {
        case CMD_SET_NETWORK:
            return NetworkFromModel;
        case CMD_SET_LOCAL_PORT:
            return LocalPortFromModel;
        case CMD_SET_REMOTE_PORT:
            return RemotePortFromModel;
        case CMD_SET_SERIAL:
            return SerialFromModel;
        case CMD_SET_REMOTE_IP:
            return RemoteIpFromModel;
        case CMD_CONFIRM:
            return ConfirmFromModel;
        case CMD_QUERY_CONFIG:
            return QueryConfigFromModel;
        case CMD_QUERY_MAC:
            return QueryMacFromModel;
        case CMD_SET_MAC:
            return SetMacFromModel;
        default:
            return nullptr;
    }
}

}  // namespace

BuildResult PageModel::BuildCommandFrame(int channelIndex, int code) {
    m_txFrame.fill(0);
    m_txLength = 0;
    m_txFrame[0] = kFrameStart0;
    m_txFrame[1] = kFrameStart1;

    const bool perChannel = code >= Code(CMD_SET_LOCAL_PORT) && code <= Code(CMD_SET_REMOTE_IP);
    if (perChannel && unsigned(channelIndex) > 7u) {
        return BuildResult::Dropped;
    }
    // A code above 255 must not alias a command through the byte it fills.
    const ModelCommand build = ModelCommandOf(code);
    if (build == nullptr) {
        m_strMessage = QString::asprintf("下发命令码出错code=%d.\r\n", code);
        return BuildResult::UnknownCommand;
    }
    const QByteArray frame = build(*this, perChannel ? size_t(channelIndex) : 0);
    std::copy(frame.begin(), frame.end(), m_txFrame.begin());
    m_txLength = int(frame.size());
    return BuildResult::Built;
}

}  // namespace tarnel
