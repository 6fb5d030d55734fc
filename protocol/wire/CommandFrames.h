// Whole command frames from wire values. The page's builder fills its frame buffer from
// these; the command-line client and the tests send them as they are. Their payloads, and the
// views that read them back, come with them (Payloads.h).
#pragma once

#include <cstdint>

#include <QByteArray>

#include "config/Address.h"
#include "wire/Payloads.h"
#include "wire/Protocol.h"

namespace tarnel {

QByteArray SetNetworkCommand(uint32_t ip, uint32_t mask, uint32_t gate);
// code is CMD_SET_LOCAL_PORT or CMD_SET_REMOTE_PORT; channel is the channel number 1..8.
QByteArray SetPortCommand(Command code, int channel, uint16_t port);
QByteArray SetSerialCommand(int channel, uint8_t serial);
QByteArray SetRemoteIpCommand(int channel, uint32_t remoteIp);
// CMD_CONFIRM, CMD_QUERY_CONFIG or CMD_QUERY_MAC: the payload names the length of the reply
// asked for (92 for the configuration, 6 for the MAC).
QByteArray RequestCommand(Command code);
QByteArray SetMacCommand(const MacAddress& mac);

// Whether a frame (whole, or as its first bytes) is the confirm command (17).
bool IsConfirmCommand(QByteArrayView frame);

}  // namespace tarnel
