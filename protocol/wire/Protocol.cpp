/*
 * Holds the byte-level rules both ends share: payload lengths, the frame envelope, the serial
 * settings byte, baud codes and the pairing of commands with replies. CommandPayloadLength doubles
 * as the list of known commands, and ReplyCodeOf relies on its 0 for all others. DecodeSerialByte
 * undoes EncodeSerialByte and turns the baud code into a rate through the table. Nothing here
 * keeps state, so calls may come in any order.
 */
#include "wire/Protocol.h"

#include "wire/Payloads.h"

namespace tarnel {

int CommandPayloadLength(uint8_t code) {
    switch (Command(code)) {
        case CMD_SET_NETWORK:
            return NetworkLayout::kSize;
        case CMD_SET_LOCAL_PORT:
        case CMD_SET_REMOTE_PORT:
            return ChannelPortLayout::kSize;
        case CMD_SET_SERIAL:
            return ChannelSerialLayout::kSize;
        case CMD_SET_REMOTE_IP:
            return ChannelAddressLayout::kSize;
        case CMD_CONFIRM:
        case CMD_QUERY_CONFIG:
        case CMD_QUERY_MAC:
            return RequestLayout::kSize;
        case CMD_SET_MAC:
            return MacLayout::kSize;
        default:
            return 0;
    }
}

QByteArray MakeFrame(uint8_t code, QByteArrayView payload) {
    QByteArray frame;
    frame.reserve(payload.size() + kFrameOverhead);
    frame.append(char(kFrameStart0));
    frame.append(char(kFrameStart1));
    frame.append(char(code));
    // The length travels in one byte, so a payload must stay within 255 bytes, and within 192 for
    // the frame to fit kFrameBufferSize.
    frame.append(char(uint8_t(payload.size())));
    frame.append(payload.data(), payload.size());
    frame.append('\0');
    frame.append('\0');
    frame.append(char(kFrameEnd0));
    frame.append(char(kFrameEnd1));
    return frame;
}

uint8_t EncodeSerialByte(uint8_t baudIndex, uint8_t dataBitsIndex, uint8_t parityIndex,
                         uint8_t stopBitsIndex) {
    // Despite its name this is the baud code 1..8 as it stands, with nothing added. The mask keeps
    // it out of the flag bits: code 4 with eight data bits gives 0x24.
    uint8_t value = baudIndex & 0x0F;
    if (stopBitsIndex != 0) {
        value |= 0x10;
    }
    if (dataBitsIndex != 0) {
        value |= 0x20;
    }
    // Only odd and even have a code; anything else goes out as no parity.
    if (parityIndex == 1) {
        value |= 0x40;
    } else if (parityIndex == 2) {
        value |= 0x80;
    }
    return value;
}

SerialSettings DecodeSerialByte(uint8_t value) {
    SerialSettings s;
    s.baudRate = BaudRateOfCode(value & 0x0F);
    s.stopFlag = (value >> 4) & 1;
    s.dataFlag = (value >> 5) & 1;
    s.parity = (value >> 6) & 3;
    return s;
}

QString SerialText(uint8_t serial) {
    const SerialSettings s = DecodeSerialByte(serial);
    // Parity 3 must be turned away here, since the table below has only three letters.
    if (s.baudRate < 0 || s.parity > 2) {
        return QStringLiteral("serial 0x%1").arg(serial, 2, 16, QLatin1Char('0'));
    }
    static const char kParity[] = {'N', 'O', 'E'};
    return QStringLiteral("%1 %2%3%4")
        .arg(s.baudRate)
        .arg(7 + s.dataFlag)
        .arg(QLatin1Char(kParity[s.parity]))
        .arg(1 + s.stopFlag);
}

int BaudRateOfCode(int code) {
    // The range is tested before the table is indexed: code 1 reads entry 0, 1200, and code 8
    // reads entry 7, 115200.
    if (code < 1 || code > kBaudCodeCount) {
        return -1;
    }
    return kBaudRates[code - 1];
}

int BaudCodeOfRate(int rate) {
    for (int code = 1; code <= kBaudCodeCount; ++code) {
        if (kBaudRates[code - 1] == rate) {
            return code;
        }
    }
    return 0;
}

uint8_t ReplyCodeOf(uint8_t command) {
    // Without this test an unknown code 7 would yield 39, which is no reply code.
    if (CommandPayloadLength(command) == 0) {
        return 0;
    }
    // The MAC commands are answered by the next code, the others by code + 32.
    return Command(command) == CMD_QUERY_MAC || Command(command) == CMD_SET_MAC
               ? uint8_t(command + 1)
               : uint8_t(command + 32);
}

}  // namespace tarnel
