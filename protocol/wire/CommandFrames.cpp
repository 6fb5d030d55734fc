// The command frames, each from its wire values.
#include "wire/CommandFrames.h"

#include "config/Address.h"
#include "wire/Payloads.h"
#include "wire/Protocol.h"

namespace tarnel {

QByteArray SetNetworkCommand(uint32_t ip, uint32_t mask, uint32_t gate) {
    return MakeFrame(CMD_SET_NETWORK, NetworkPayload(ip, mask, gate));
}

// The code is not checked here: any other one would still go out with this three-byte payload, so
// callers pass only the two port codes.
QByteArray SetPortCommand(Command code, int channel, uint16_t port) {
    return MakeFrame(code, ChannelPortPayload(channel, port));
}

QByteArray SetSerialCommand(int channel, uint8_t serial) {
    return MakeFrame(CMD_SET_SERIAL, ChannelSerialPayload(channel, serial));
}

QByteArray SetRemoteIpCommand(int channel, uint32_t remoteIp) {
    return MakeFrame(CMD_SET_REMOTE_IP, ChannelAddressPayload(channel, remoteIp));
}

QByteArray RequestCommand(Command code) {
    // The confirm command thus goes out as FA FB 11 01 5C 00 00 FC FD, its single payload byte 5C
    // being 92.
    const uint8_t asked = code == CMD_QUERY_MAC ? uint8_t(MacLayout::kSize) : kConfigPayloadLong;
    return MakeFrame(code, RequestPayload(asked));
}

QByteArray SetMacCommand(const MacAddress& mac) {
    return MakeFrame(CMD_SET_MAC, MacPayload(mac));
}

bool IsConfirmCommand(QByteArrayView frame) {
    // Three bytes are enough to decide; a shorter piece reads as code 0, which is no command, and
    // gives false.
    return FrameView(frame).command() == CMD_CONFIRM;
}

}  // namespace tarnel
