#include "wire/FrameDescription.h"

#include "config/Address.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"
#include "wire/Protocol.h"

namespace tarnel {

namespace {

const uint8_t* Bytes(QByteArrayView frame) {
    return reinterpret_cast<const uint8_t*>(frame.data());
}

QString AddressAt(QByteArrayView frame, int offset) {
    return DottedAddress(HostAddressFromBytes(Bytes(frame) + offset));
}

QString NetworkText(QByteArrayView frame) {
    return QStringLiteral("ip %1 mask %2 gate %3")
        .arg(AddressAt(frame, 4), AddressAt(frame, 8), AddressAt(frame, 12));
}

int Channel(QByteArrayView frame) {
    return Bytes(frame)[4];
}

QString PortText(bool local, QByteArrayView frame) {
    return QStringLiteral("%1 port ch %2 = %3")
        .arg(local ? QStringLiteral("local") : QStringLiteral("remote"))
        .arg(Channel(frame))
        .arg(PortFromBytes(Bytes(frame) + 5));
}

QString SerialText(QByteArrayView frame) {
    return QStringLiteral("serial ch %1 = %2")
        .arg(Channel(frame))
        .arg(DescribeSerialByte(Bytes(frame)[5]));
}

QString RemoteIpText(QByteArrayView frame) {
    return QStringLiteral("remote ip ch %1 = %2").arg(Channel(frame)).arg(AddressAt(frame, 5));
}

// The frame's own length byte must match its size before any payload byte is read.
bool Whole(QByteArrayView frame) {
    return frame.size() >= 8 && frame.size() == Bytes(frame)[3] + 8;
}

}  // namespace

QString DescribeSerialByte(uint8_t value) {
    const SerialSettings s = DecodeSerialByte(value);
    static const char* const kParity[] = {"N", "O", "E", "?"};
    if (s.baudRate < 0) {
        return QString::asprintf("0x%02X (invalid baud code %d)", value, value & 0x0F);
    }
    return QString::asprintf("0x%02X (%d,%d,%s,%d)", value, s.baudRate, 7 + s.dataFlag,
                             kParity[s.parity], 1 + s.stopFlag);
}

QString DescribeCommand(QByteArrayView frame) {
    if (frame.size() < 8) {
        return QStringLiteral("short frame");
    }
    const uint8_t code = Bytes(frame)[2];
    const int n = Bytes(frame)[3];
    const int expected = CommandPayloadLength(code);
    if (expected == 0) {
        return QStringLiteral("command code %1").arg(code);
    }
    if (n != expected || !Whole(frame)) {
        return QStringLiteral("command code %1 with length byte %2").arg(code).arg(n);
    }
    switch (code) {
        case CMD_SET_NETWORK:
            return QStringLiteral("set network ") + NetworkText(frame);
        case CMD_SET_LOCAL_PORT:
        case CMD_SET_REMOTE_PORT:
            return QStringLiteral("set ") + PortText(code == CMD_SET_LOCAL_PORT, frame);
        case CMD_SET_SERIAL:
            return QStringLiteral("set ") + SerialText(frame);
        case CMD_SET_REMOTE_IP:
            return QStringLiteral("set ") + RemoteIpText(frame);
        case CMD_CONFIRM:
            return QStringLiteral("confirm configuration");
        case CMD_QUERY_CONFIG:
            return QStringLiteral("query configuration");
        case CMD_QUERY_MAC:
            return QStringLiteral("query MAC");
        default:  // CMD_SET_MAC
            return QStringLiteral("set MAC ") + FormatMac(Bytes(frame) + 4);
    }
}

QString DescribeReply(QByteArrayView frame) {
    if (frame.size() < 8) {
        return QStringLiteral("?");
    }
    const uint8_t code = Bytes(frame)[2];
    if (code == RPL_FAILED) {
        return QStringLiteral("failed");
    }
    // Only a frame of its code's own length is read further.
    if (ReplyGrammar().FrameLength(code, Bytes(frame)[3]) != frame.size()) {
        return QStringLiteral("reply %1").arg(code);
    }
    switch (code) {
        case RPL_NETWORK:
            return QStringLiteral("network ") + NetworkText(frame);
        case RPL_LOCAL_PORT:
        case RPL_REMOTE_PORT:
            return PortText(code == RPL_LOCAL_PORT, frame);
        case RPL_SERIAL:
            return SerialText(frame);
        case RPL_REMOTE_IP:
            return RemoteIpText(frame);
        case RPL_CONFIRM:
        case RPL_CONFIG:
            return QStringLiteral("%1 (%2-byte configuration)")
                .arg(code == RPL_CONFIRM ? QStringLiteral("confirmed") : QStringLiteral("config"))
                .arg(Bytes(frame)[3]);
        case RPL_MAC:
            return QStringLiteral("MAC ") + FormatMac(Bytes(frame) + 4);
        case RPL_SET_MAC:
            return Bytes(frame)[4] == kMacSetSuccess ? QStringLiteral("set MAC: success")
                                                     : QStringLiteral("set MAC: failure");
        default:
            return QStringLiteral("reply %1").arg(code);
    }
}

QString HexBytes(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

}  // namespace tarnel
