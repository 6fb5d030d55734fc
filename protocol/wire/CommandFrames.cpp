// The command frames, each from its wire values.
#include "wire/CommandFrames.h"

#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "wire/Protocol.h"

namespace tarnel {

namespace {

// The channel in byte 0 and zeros after it for the caller to fill; size counts the channel byte
// and must be at least 1.
QByteArray ChannelPayload(int channel, int size) {
    QByteArray payload(size, '\0');
    payload[0] = char(uint8_t(channel));
    return payload;
}

QByteArray AddressBytes(uint32_t address) {
    QByteArray out(4, '\0');
    WriteNetworkBytes(address, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

}  // namespace

// Twelve payload bytes: the addresses at offsets 0, 4 and 8, where NetworkText reads them back.
QByteArray SetNetworkCommand(uint32_t ip, uint32_t mask, uint32_t gate) {
    return MakeFrame(CMD_SET_NETWORK, AddressBytes(ip) + AddressBytes(mask) + AddressBytes(gate));
}

QByteArray SetPortCommand(Command code, int channel, uint16_t port) {
    QByteArray payload = ChannelPayload(channel, 3);
    // The port takes payload bytes 1 and 2, behind the channel.
    WritePortBytes(port, reinterpret_cast<uint8_t*>(payload.data() + 1));
    return MakeFrame(code, payload);
}

QByteArray SetSerialCommand(int channel, uint8_t serial) {
    QByteArray payload = ChannelPayload(channel, 2);
    payload[1] = char(serial);
    return MakeFrame(CMD_SET_SERIAL, payload);
}

QByteArray SetRemoteIpCommand(int channel, uint32_t remoteIp) {
    // One channel byte and four address bytes make a payload of 5.
    return MakeFrame(CMD_SET_REMOTE_IP, ChannelPayload(channel, 1) + AddressBytes(remoteIp));
}

QByteArray RequestCommand(Command code) {
    // This number is the payload's content, not its size: the request carries a single byte, and a
    // confirm asks for the long configuration just as a query does.
    const uint8_t asked = code == CMD_QUERY_MAC ? uint8_t(6) : kConfigPayloadLong;
    return MakeFrame(code, QByteArray(1, char(asked)));
}

QByteArray SetMacCommand(const MacAddress& mac) {
    return MakeFrame(CMD_SET_MAC, QByteArray(reinterpret_cast<const char*>(mac.data()), 6));
}

bool IsConfirmCommand(QByteArrayView frame) {
    return FrameView(frame).command() == CMD_CONFIRM;
}

}  // namespace tarnel
