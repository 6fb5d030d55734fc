/*
 * Turns a command or reply frame into one line of text. Both describers go the same way: a piece
 * below eight bytes gets a fixed answer, then the code and length byte are held against the
 * lengths the protocol allows, and only a frame that passes has its payload read. The text helpers
 * are shared, since a set command and its reply carry the same layout; the command side puts "set
 * " in front. The helpers check nothing themselves, so they must be called after those tests. A
 * frame that fails the tests is still named by its code.
 */
#include "wire/FrameDescription.h"

#include "config/Address.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"
#include "wire/Payloads.h"
#include "wire/Protocol.h"

namespace tarnel {

namespace {

QString NetworkText(QByteArrayView frame) {
    const NetworkView v{FrameView(frame)};
    return QStringLiteral("ip %1 mask %2 gate %3")
        .arg(DottedAddress(v.ip()), DottedAddress(v.mask()), DottedAddress(v.gate()));
}

// The flag picks only the word; both ports travel in the same layout, so the caller derives it
// from the frame's code.
QString PortText(bool local, QByteArrayView frame) {
    const ChannelPortView v{FrameView(frame)};
    return QStringLiteral("%1 port ch %2 = %3")
        .arg(local ? QStringLiteral("local") : QStringLiteral("remote"))
        .arg(int(v.channel()))
        .arg(v.port());
}

// A serial command's or reply's channel and settings byte: "serial ch 2 = 0x24 (9600,8,N,1)".
QString ChannelSerialText(QByteArrayView frame) {
    const ChannelSerialView v{FrameView(frame)};
    return QStringLiteral("serial ch %1 = %2")
        .arg(int(v.channel()))
        .arg(DescribeSerialByte(v.serial()));
}

QString RemoteIpText(QByteArrayView frame) {
    const ChannelAddressView v{FrameView(frame)};
    return QStringLiteral("remote ip ch %1 = %2")
        .arg(int(v.channel()))
        .arg(DottedAddress(v.address()));
}

QString MacText(QByteArrayView frame) {
    // mac() returns a temporary whose bytes live until this statement ends, so the pointer must
    // not be kept in a variable of its own.
    return FormatMac(MacView(FrameView(frame)).mac().data());
}

// The frame's own length byte must match its size before any payload byte is read.
bool Whole(QByteArrayView frame) {
    // A port frame, length byte 3, must be exactly 11 bytes: a cut one fails, and so does one with
    // bytes of the next frame behind it.
    return frame.size() >= kFrameOverhead &&
           frame.size() == FrameView(frame).payloadLength() + kFrameOverhead;
}

}  // namespace

QString DescribeSerialByte(uint8_t value) {
    const SerialSettings s = DecodeSerialByte(value);
    // The two parity bits can hold 3, which has no letter; the fourth entry keeps the index inside
    // the table.
    static const char* const kParity[] = {"N", "O", "E", "?"};
    // Codes 0 and 9..15 have no rate. For 0x24 the low four bits give code 4, 9600 bit/s, and bit
    // 5 gives eight data bits.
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
    const uint8_t code = FrameView(frame).code();
    const int n = FrameView(frame).payloadLength();
    const int expected = CommandPayloadLength(code);
    // Zero can only mean an unknown code here, as every known command carries at least one payload
    // byte.
    if (expected == 0) {
        return QStringLiteral("command code %1").arg(code);
    }
    if (n != expected || !Whole(frame)) {
        return QStringLiteral("command code %1 with length byte %2").arg(code).arg(n);
    }
    switch (Command(code)) {
        case CMD_SET_NETWORK:
            return QStringLiteral("set network ") + NetworkText(frame);
        case CMD_SET_LOCAL_PORT:
        case CMD_SET_REMOTE_PORT:
            return QStringLiteral("set ") + PortText(Command(code) == CMD_SET_LOCAL_PORT, frame);
        case CMD_SET_SERIAL:
            return QStringLiteral("set ") + ChannelSerialText(frame);
        case CMD_SET_REMOTE_IP:
            return QStringLiteral("set ") + RemoteIpText(frame);
        case CMD_CONFIRM:
            return QStringLiteral("confirm configuration");
        case CMD_QUERY_CONFIG:
            return QStringLiteral("query configuration");
        case CMD_QUERY_MAC:
            return QStringLiteral("query MAC");
        // Unknown codes have already left above, so only the MAC command arrives here. A command
        // newly added to CommandPayloadLength needs a case of its own, or its payload would be
        // printed as a MAC.
        default:  // CMD_SET_MAC
            return QStringLiteral("set MAC ") + MacText(frame);
    }
}

QString DescribeReply(QByteArrayView frame) {
    if (frame.size() < 8) {
        return QStringLiteral("?");
    }
    const uint8_t code = FrameView(frame).code();
    // This comes before the length test because the grammar gives eight bytes for a failure
    // whatever its length byte; a longer one would otherwise be shown as "reply 226".
    if (Reply(code) == RPL_FAILED) {
        return QStringLiteral("failed");
    }
    // Only a frame of its code's own length is read further.
    if (ReplyGrammar().FrameLength(code, FrameView(frame).payloadLength()) != frame.size()) {
        // Unknown codes end here too: their frame length is 0, which no frame of eight bytes or
        // more can equal.
        return QStringLiteral("reply %1").arg(code);
    }
    switch (Reply(code)) {
        case RPL_NETWORK:
            return QStringLiteral("network ") + NetworkText(frame);
        case RPL_LOCAL_PORT:
        case RPL_REMOTE_PORT:
            return PortText(Reply(code) == RPL_LOCAL_PORT, frame);
        case RPL_SERIAL:
            return ChannelSerialText(frame);
        case RPL_REMOTE_IP:
            return RemoteIpText(frame);
        case RPL_CONFIRM:
        case RPL_CONFIG:
            // The grammar lets both configuration sizes through, so the text tells whether 72 or
            // 92 bytes came.
            return QStringLiteral("%1 (%2-byte configuration)")
                .arg(Reply(code) == RPL_CONFIRM ? QStringLiteral("confirmed")
                                                : QStringLiteral("config"))
                .arg(FrameView(frame).payloadLength());
        case RPL_MAC:
            return QStringLiteral("MAC ") + MacText(frame);
        case RPL_SET_MAC:
            return MacSetView(FrameView(frame)).taken() ? QStringLiteral("set MAC: success")
                                                        : QStringLiteral("set MAC: failure");
        default:
            return QStringLiteral("reply %1").arg(code);
    }
}

QString HexBytes(QByteArrayView bytes) {
    // The space is put between bytes, not after the last, and no bytes give an empty string.
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

}  // namespace tarnel
