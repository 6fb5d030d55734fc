/*
 * Checks the wire protocol's byte rules against tables: payload lengths, frame layout, the packed
 * serial byte, baud codes and reply codes. Encoding and decoding of the serial byte have tables of
 * their own because they are not exact inverses. The baud code test also runs each valid code to
 * its rate and back.
 */
#include <gtest/gtest.h>

#include "TestFrames.h"
#include "wire/Protocol.h"

namespace tarnel {
namespace {

using test::Bytes;

TEST(Protocol, CommandPayloadLengths) {
    const std::pair<int, int> known[] = {{1, 12}, {2, 3},  {3, 3},  {4, 2}, {5, 5},
                                         {17, 1}, {18, 1}, {65, 1}, {67, 6}};
    for (auto [code, n] : known) {
        EXPECT_EQ(CommandPayloadLength(uint8_t(code)), n) << code;
    }
    // Codes outside the table give length 0 and no error, so 0 does not tell an unknown command
    // from one without payload.
    for (int code : {0, 6, 16, 19, 33, 64, 66, 68, 226, 255}) {
        EXPECT_EQ(CommandPayloadLength(uint8_t(code)), 0) << code;
    }
}

TEST(Protocol, MakeFrameWrapsPayload) {
    // The length byte counts the payload alone, here 3. Two zero bytes and the closing FC FD
    // follow even when the payload is empty.
    EXPECT_EQ(MakeFrame(0x22, Bytes({1, 0x27, 0x11})),
              Bytes({0xFA, 0xFB, 0x22, 0x03, 0x01, 0x27, 0x11, 0x00, 0x00, 0xFC, 0xFD}));
    EXPECT_EQ(MakeFrame(0xE2, {}), Bytes({0xFA, 0xFB, 0xE2, 0x00, 0x00, 0x00, 0xFC, 0xFD}));
}

TEST(Protocol, EncodeSerialByte) {
    struct Case {
        int baud, data, parity, stop;
        int expected;
    };
    // The byte is the baud code plus 0x10 for the stop flag, 0x20 for the data flag and parity
    // shifted left by six. For 115200, 8 data, even, 2 stop that is 0x08 + 0x10 + 0x20 + 0x80 =
    // 0xB8.
    const Case cases[] = {
        {4, 1, 0, 0, 0x24},                           // 9600 8N1
        {8, 1, 2, 1, 0xB8},                           // 115200, 8 data, even, 2 stop
        {1, 0, 1, 0, 0x41},                           // 1200, 7 data, odd, 1 stop
        {4, 1, 3, 0, 0x24},                           // parity 3 or more goes out as none
        {4, 1, 255, 0, 0x24}, {0x1F, 0, 0, 0, 0x0F},  // only the low four bits of the baud code
        {4, 7, 0, 9, 0x34},                           // any non-zero flag counts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            EncodeSerialByte(uint8_t(c.baud), uint8_t(c.data), uint8_t(c.parity), uint8_t(c.stop)),
            c.expected)
            << c.baud << " " << c.data << " " << c.parity << " " << c.stop;
    }
}

TEST(Protocol, DecodeSerialByte) {
    struct Case {
        int value;
        SerialSettings expected;
    };
    // Expected values are in the order rate, stop flag, data flag, parity. Parity 3 survives
    // decoding, as in 0xC7, although encoding sends it as none. An unknown baud code gives rate -1
    // while the flags are still decoded.
    const Case cases[] = {
        {0x24, {9600, 0, 1, 0}},  {0xB8, {115200, 1, 1, 2}}, {0x41, {1200, 0, 0, 1}},
        {0xC7, {57600, 0, 0, 3}}, {0x10, {-1, 1, 0, 0}},     {0x09, {-1, 0, 0, 0}},
        {0x0F, {-1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SerialSettings s = DecodeSerialByte(uint8_t(c.value));
        EXPECT_EQ(s.baudRate, c.expected.baudRate) << c.value;
        EXPECT_EQ(s.stopFlag, c.expected.stopFlag) << c.value;
        EXPECT_EQ(s.dataFlag, c.expected.dataFlag) << c.value;
        EXPECT_EQ(s.parity, c.expected.parity) << c.value;
    }
}

TEST(Protocol, BaudRateOfCode) {
    const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int code = 1; code <= 8; ++code) {
        EXPECT_EQ(BaudRateOfCode(code), rates[code - 1]);
    }
    for (int code : {-1, 0, 9, 15, 100}) {
        EXPECT_EQ(BaudRateOfCode(code), -1) << code;
    }
    for (int code = 1; code <= kBaudCodeCount; ++code) {
        EXPECT_EQ(BaudCodeOfRate(BaudRateOfCode(code)), code);
    }
    // An unlisted rate gives code 0, itself no valid code, and is not rounded: 115201 fails
    // although 115200 is listed.
    for (int rate : {0, 300, 14400, 115201, -1}) {
        EXPECT_EQ(BaudCodeOfRate(rate), 0) << rate;
    }
}

TEST(Protocol, ReplyCodeOfEachCommand) {
    // The last row shows that a command without a known reply maps to 0.
    const std::pair<uint8_t, uint8_t> pairs[] = {
        {Code(CMD_SET_NETWORK), Code(RPL_NETWORK)},
        {Code(CMD_SET_LOCAL_PORT), Code(RPL_LOCAL_PORT)},
        {Code(CMD_SET_REMOTE_PORT), Code(RPL_REMOTE_PORT)},
        {Code(CMD_SET_SERIAL), Code(RPL_SERIAL)},
        {Code(CMD_SET_REMOTE_IP), Code(RPL_REMOTE_IP)},
        {Code(CMD_CONFIRM), Code(RPL_CONFIRM)},
        {Code(CMD_QUERY_CONFIG), Code(RPL_CONFIG)},
        {Code(CMD_QUERY_MAC), Code(RPL_MAC)},
        {Code(CMD_SET_MAC), Code(RPL_SET_MAC)},
        {0x07, 0},
    };
    for (const auto& [command, reply] : pairs) {
        EXPECT_EQ(ReplyCodeOf(command), reply) << int(command);
    }
}

}  // namespace
}  // namespace tarnel
