// The device's answers without sockets: every command byte for byte, the refusals, the
// configuration layouts checked against the tool's own decoder, and command reassembly.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "DeviceLogic.h"
#include "TestSupport.h"
#include "config/Address.h"
#include "model/PageModel.h"
#include "wire/FrameDescription.h"

namespace tarnel::devsim {
namespace {

using test::Hex;

// The defaults in the 92-byte form, written out by hand.
constexpr const char* kDefaultPayload92 =
    "C0A801C8 FFFFFF00 C0A80101"
    "2711 2712 2713 2714 2715 2716 2717 2718"
    "2711 2712 2713 2714 2715 2716 2717 2718"
    "2424242424242424"
    "C0A801DE C0A801DE C0A801DE C0A801DE C0A801DE C0A801DE C0A801DE C0A801DE"
    "0000000000000000";

// A null change means the state must stay at the factory defaults, either because the command only
// asks, is refused, or sets what is already there.
struct AnswerCase {
    const char* name;
    const char* command;
    QByteArray reply;
    std::function<void(DeviceConfig&)> change;
};

std::vector<AnswerCase> AnswerCases() {
    // Three bytes of start and code, the length byte 5C for 92, the payload and four closing
    // bytes: 100 in all. Confirm and query differ only in the code.
    const auto config = [](const char* code) {
        return Hex(code) + Hex("5C") + Hex(kDefaultPayload92) + Hex("0000FCFD");
    };
    // Set commands are answered by their own payload under a code raised by 0x20, so 02 comes back
    // as 22. Setting the MAC is different: one byte, 45 when it is taken and 00 when it is not,
    // which is not the general failure frame. Serial byte C1 is stored as it came, though its
    // parity code is 3.
    return {
        {"SetNetwork", "FA FB 01 0C C0 A8 01 C8 FF FF FF 00 C0 A8 01 01 00 00 FC FD",
         Hex("FA FB 21 0C C0 A8 01 C8 FF FF FF 00 C0 A8 01 01 00 00 FC FD"), nullptr},
        {"SetNetworkNew", "FA FB 01 0C 0A 00 00 05 FF 00 00 00 0A 00 00 01 00 00 FC FD",
         Hex("FA FB 21 0C 0A 00 00 05 FF 00 00 00 0A 00 00 01 00 00 FC FD"),
         [](DeviceConfig& s) {
             s.ip = HostAddress(10, 0, 0, 5);
             s.mask = HostAddress(255, 0, 0, 0);
             s.gate = HostAddress(10, 0, 0, 1);
         }},
        {"SetLocalPortCh1", "FA FB 02 03 01 27 11 00 00 FC FD",
         Hex("FA FB 22 03 01 27 11 00 00 FC FD"), nullptr},
        {"SetLocalPortCh3", "FA FB 02 03 03 1F 41 00 00 FC FD",
         Hex("FA FB 22 03 03 1F 41 00 00 FC FD"),
         [](DeviceConfig& s) { s.channels[2].localPort = 8001; }},
        {"SetRemotePortCh8", "FA FB 03 03 08 FF FF 00 00 FC FD",
         Hex("FA FB 23 03 08 FF FF 00 00 FC FD"),
         [](DeviceConfig& s) { s.channels[7].remotePort = 65535; }},
        {"SetSerialCh3", "FA FB 04 02 03 24 00 00 FC FD", Hex("FA FB 24 02 03 24 00 00 FC FD"),
         nullptr},
        {"SetSerialCh8EvenTwoStop", "FA FB 04 02 08 B8 00 00 FC FD",
         Hex("FA FB 24 02 08 B8 00 00 FC FD"),
         [](DeviceConfig& s) { s.channels[7].serial = 0xB8; }},
        {"SetSerialParityCodeThreeKept", "FA FB 04 02 01 C1 00 00 FC FD",
         Hex("FA FB 24 02 01 C1 00 00 FC FD"),
         [](DeviceConfig& s) { s.channels[0].serial = 0xC1; }},
        {"SetRemoteIpCh8", "FA FB 05 05 08 0A 01 02 03 00 00 FC FD",
         Hex("FA FB 25 05 08 0A 01 02 03 00 00 FC FD"),
         [](DeviceConfig& s) { s.channels[7].remoteIp = HostAddress(10, 1, 2, 3); }},
        {"Confirm", "FA FB 11 01 5C 00 00 FC FD", config("FAFB31"), nullptr},
        {"QueryConfig", "FA FB 12 01 5C 00 00 FC FD", config("FAFB32"), nullptr},
        {"QueryMac", "FA FB 41 01 06 00 00 FC FD", Hex("FA FB 42 06 04 12 34 56 78 9A 00 00 FC FD"),
         nullptr},
        {"SetMacAccepted", "FA FB 43 06 08 00 27 AB CD EF 00 00 FC FD",
         Hex("FA FB 44 01 45 00 00 FC FD"),
         [](DeviceConfig& s) { s.mac = {0x08, 0x00, 0x27, 0xAB, 0xCD, 0xEF}; }},
        {"SetMacRejected", "FA FB 43 06 05 00 27 AB CD EF 00 00 FC FD",
         Hex("FA FB 44 01 00 00 00 FC FD"), nullptr},
    };
}

// GoogleTest finds this by argument lookup and shows the name in its messages; otherwise it would
// dump the struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, RepliesByteForByteAndChangesOnlyWhatItSays) {
    const AnswerCase& c = GetParam();
    DeviceConfig state = DeviceConfig::FactoryDefaults();
    // HandleCommand edits the state it is given and returns the reply, with no socket involved.
    // The last argument lists codes to fail on demand, none here.
    const HandledCommand outcome = HandleCommand(state, Hex(c.command), false, {});
    EXPECT_EQ(HexBytes(outcome.reply), HexBytes(c.reply));
    DeviceConfig expected = DeviceConfig::FactoryDefaults();
    // An empty std::function converts to false. Calling one would throw, so the test is needed for
    // the cases with nullptr.
    if (c.change) {
        c.change(expected);
    }
    // Compares the whole configuration, so a command that also touches another field or channel
    // fails.
    EXPECT_EQ(state, expected);
    // Byte 2 of a frame is its code, after the two start bytes. The flag has to be set for confirm
    // and for no other command, the configuration query included.
    EXPECT_EQ(outcome.confirm, Hex(c.command)[2] == char(CMD_CONFIRM));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, AnswerTest, ::testing::ValuesIn(AnswerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerTest, ConfirmAndQueryCarryTheWorkingConfiguration) {
    DeviceConfig state = DeviceConfig::FactoryDefaults();
    HandleCommand(state, Hex("FA FB 02 03 03 1F 41 00 00 FC FD"), false, {});
    const HandledCommand outcome =
        HandleCommand(state, Hex("FA FB 12 01 5C 00 00 FC FD"), false, {});
    // An assertion that ends the test, because the lines below index into the reply.
    ASSERT_EQ(outcome.reply.size(), 100);
    // The local ports start at frame offset 16, after 4 bytes of head and 12 of IP, mask and
    // gateway. Channel 3 lies two ports further, at 20, high byte first: 1F 41 is 8001.
    EXPECT_EQ(uint8_t(outcome.reply[16 + 4]), 0x1F);
    EXPECT_EQ(uint8_t(outcome.reply[16 + 5]), 0x41);
}

// failCodes makes the device refuse commands that are otherwise good. The codes are in decimal: 2
// is byte 02, 17 is 11 and 67 is 43.
struct RefusalCase {
    const char* name;
    const char* command;
    QList<int> failCodes;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, AnswersFailedAndChangesNothing) {
    DeviceConfig state = DeviceConfig::FactoryDefaults();
    const HandledCommand outcome =
        HandleCommand(state, Hex(GetParam().command), false, GetParam().failCodes);
    // The same eight bytes for each refusal, whatever the command was: code E2, length 0, no
    // payload to say why.
    EXPECT_EQ(HexBytes(outcome.reply), QStringLiteral("FA FB E2 00 00 00 FC FD"));
    // A confirm that is made to fail must not be reported as one, or the caller would act on it
    // despite the refusal.
    EXPECT_FALSE(outcome.confirm);
    EXPECT_EQ(state, DeviceConfig::FactoryDefaults());
}

// Channels run from 1 to 8, so 0, 9 and 255 are refused. The baud code is the low half of the
// serial byte: 20, 29 and 2F carry 0, 9 and 15, while 24, B8 and C1 pass above with 4, 8 and 1.
// WrongLengthByte announces 2 bytes where code 02 takes 3.
INSTANTIATE_TEST_SUITE_P(
    BadCommands, RefusalTest,
    ::testing::Values(RefusalCase{"LocalPortCh0", "FA FB 02 03 00 1F 41 00 00 FC FD", {}},
                      RefusalCase{"LocalPortCh9", "FA FB 02 03 09 1F 41 00 00 FC FD", {}},
                      RefusalCase{"RemotePortCh0", "FA FB 03 03 00 1F 41 00 00 FC FD", {}},
                      RefusalCase{"SerialCh9", "FA FB 04 02 09 24 00 00 FC FD", {}},
                      RefusalCase{"RemoteIpCh255", "FA FB 05 05 FF 0A 01 02 03 00 00 FC FD", {}},
                      RefusalCase{"SerialBaudCode0", "FA FB 04 02 03 20 00 00 FC FD", {}},
                      RefusalCase{"SerialBaudCode9", "FA FB 04 02 03 29 00 00 FC FD", {}},
                      RefusalCase{"SerialBaudCode15", "FA FB 04 02 03 2F 00 00 FC FD", {}},
                      RefusalCase{"UnknownCode7", "FA FB 07 01 00 00 00 FC FD", {}},
                      RefusalCase{"UnknownCode0", "FA FB 00 00 00 00 FC FD", {}},
                      RefusalCase{"WrongLengthByte", "FA FB 02 02 03 1F 00 00 FC FD", {}},
                      RefusalCase{"FailOnDemandPort", "FA FB 02 03 03 1F 41 00 00 FC FD", {2}},
                      RefusalCase{
                          "FailOnDemandMac", "FA FB 43 06 08 00 27 AB CD EF 00 00 FC FD", {67}},
                      RefusalCase{"FailOnDemandConfirm", "FA FB 11 01 5C 00 00 FC FD", {17}}),
    [](const auto& info) { return std::string(info.param.name); });

// A state where every field of every channel differs, so a misplaced byte shows.
DeviceConfig DistinctState() {
    DeviceConfig s;
    s.ip = HostAddress(10, 20, 30, 40);
    s.mask = HostAddress(255, 255, 240, 0);
    s.gate = HostAddress(10, 20, 16, 1);
    s.mac = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    // The low halves run from 1 to 8, so each channel has its own baud code and all of them are
    // valid.
    static const uint8_t kSerial[] = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0xB8};
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelConfig& c = s.channels[size_t(i)];
        // With channel 1 set further down, the modes are 7, 1, 0, 3, 0, 5, 0, 7.
        c.mode = uint8_t(i % 2 == 0 ? 0 : i);
        // Each step of 0x111 moves both bytes: 1101, 1212, 1323 and so on up to 1878. Swapped
        // bytes or a neighbour's port therefore show. The remote ports keep 9A as high byte and
        // differ in the low one.
        c.localPort = uint16_t(0x1101 + 0x111 * i);
        c.remotePort = uint16_t(0x9A01 + 0x23 * i);
        c.remoteIp = HostAddress(172, 16, uint8_t(i), uint8_t(100 + i));
        c.serial = kSerial[i];
    }
    // The short form carries this channel's mode alone. A value other than zero, and unlike those
    // of channels 2 and 3, shows whose mode arrived.
    s.channels[0].mode = 7;
    return s;
}

// Hands a reply to the tool's decoder, as if it had arrived in one piece.
PageModel DecodedByTheTool(const QByteArray& reply) {
    PageModel model;
    // Written straight into the model's receive area, as a socket read would do, so the reply has
    // to fit there. DecodeArrival is then told only the length.
    std::copy(reply.begin(), reply.end(), model.ReceiveArea());
    std::vector<DecoderAction> actions;
    model.DecodeArrival(int(reply.size()), actions);
    return model;
}

TEST(ConfigPayloadTest, LongFormIsReadBackByTheToolsDecoder) {
    const DeviceConfig s = DistinctState();
    const QByteArray reply = MakeFrame(RPL_CONFIG, EncodeConfigPayload(s, kLongConfigLayout));
    ASSERT_EQ(reply.size(), 100);
    const DeviceConfigImage image = DecodedByTheTool(reply).m_currentImage;
    EXPECT_EQ(image.ip, s.ip);
    EXPECT_EQ(image.mask, s.mask);
    EXPECT_EQ(image.gate, s.gate);
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE(i);
        const ChannelConfig& c = s.channels[size_t(i)];
        const SerialSettings serial = DecodeSerialByte(c.serial);
        EXPECT_EQ(image.mode[size_t(i)], c.mode);
        EXPECT_EQ(image.localPort[size_t(i)], c.localPort);
        EXPECT_EQ(image.remotePort[size_t(i)], c.remotePort);
        EXPECT_EQ(image.remoteIp[size_t(i)], c.remoteIp);
        EXPECT_EQ(image.baudRate[size_t(i)], serial.baudRate);
        // The serial byte holds flags and the image holds counts: data flag 0 means 7 bits and 1
        // means 8, stop flag 0 means one stop bit and 1 means two.
        EXPECT_EQ(image.dataBits[size_t(i)], 7 + serial.dataFlag);
        EXPECT_EQ(image.parity[size_t(i)], serial.parity);
        EXPECT_EQ(image.stopBits[size_t(i)], 1 + serial.stopFlag);
    }
}

TEST(ConfigPayloadTest, ShortFormCarriesChannelsOneToThreeAndChannelOnesMode) {
    const DeviceConfig s = DistinctState();
    const QByteArray payload = EncodeConfigPayload(s, kShortConfigLayout);
    ASSERT_EQ(payload.size(), 72);
    // Frame offsets 4..15, 16..21, 28..33, 46..57 and 70 carry data; every other byte is zero.
    const QByteArray frame = MakeFrame(RPL_CONFIG, payload);
    // Built by hand from the layout and not from the encoder's table, so an error in that table
    // cannot hide itself.
    QList<int> used;
    // Twelve bytes of IP, mask and gateway, then three local ports of two bytes, end at offset 21.
    // Offsets 22 to 27, where five more ports would begin, stay zero.
    for (int o = 4; o < 22; ++o)
        used << o;
    for (int o = 28; o < 34; ++o)
        used << o;
    for (int o = 46; o < 58; ++o)
        used << o;
    used << 70;
    // The payload covers offsets 4 to 75, its 72 bytes after the 4 of the head.
    for (int o = 4; o < 76; ++o) {
        if (!used.contains(o)) {
            EXPECT_EQ(frame[o], '\0') << "frame offset " << o;
        }
    }
    const DeviceConfigImage image = DecodedByTheTool(frame).m_currentImage;
    EXPECT_EQ(image.ip, s.ip);
    EXPECT_EQ(image.gate, s.gate);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The one mode byte is read as the mode of all three channels. Comparing with each
        // channel's own mode would fail, since channels 2 and 3 have 1 and 0 in the state.
        EXPECT_EQ(image.mode[size_t(i)], 7);
        EXPECT_EQ(image.localPort[size_t(i)], s.channels[size_t(i)].localPort);
        EXPECT_EQ(image.remotePort[size_t(i)], s.channels[size_t(i)].remotePort);
        EXPECT_EQ(image.remoteIp[size_t(i)], s.channels[size_t(i)].remoteIp);
    }
    // Channel 4 is not in the short form, so its port of 1434 hex must not appear.
    EXPECT_EQ(image.localPort[3], 0);
}

// Command stream with a stray prefix, a frame start with a wrong length byte, an unknown code
// and three good commands, as the device must split it.
struct Stream {
    QByteArray bytes;
    // The second member of a frame is true when its length byte does not fit its code.
    QList<CommandAssembler::Frame> expected;
};

Stream MixedStream() {
    const QByteArray a = Hex("FA FB 02 03 03 1F 41 00 00 FC FD");
    // Code 02 takes 3 bytes of payload but 5 are announced and sent, 13 bytes in all.
    const QByteArray bad = Hex("FA FB 02 05 01 27 11 00 00 00 00 FC FD");
    const QByteArray b = Hex("FA FB 12 01 5C 00 00 FC FD");
    const QByteArray unknown = Hex("FA FB 07 02 AA BB 00 00 FC FD");
    const QByteArray c = Hex("FA FB 01 0C C0 A8 01 C8 FF FF FF 00 C0 A8 01 01 00 00 FC FD");
    Stream s;
    // The prefix holds an FA without FB after it and an FB without FA before it, neither of which
    // may start a frame.
    s.bytes = Hex("00 11 FA 22 FB") + a + bad + b + Hex("FC FD 00") + unknown + c;
    // The bad frame is cut at the length its code calls for, 8 + 3 = 11 bytes, not at the one it
    // announces. The FC FD left over is skipped as stray bytes. The unknown code has no fixed
    // length, so its own length byte counts, and it is not marked as wrong.
    s.expected = {{a, false}, {bad.left(11), true}, {b, false}, {unknown, false}, {c, false}};
    return s;
}

// The cuts are end positions in the whole stream, rising, and the last must be the stream's size
// or the tail is never fed. One assembler takes all the pieces, so a frame begun in one is
// finished in a later one.
QList<CommandAssembler::Frame> Reassemble(const QByteArray& bytes, const std::vector<int>& cuts) {
    CommandAssembler assembler;
    QList<CommandAssembler::Frame> frames;
    int from = 0;
    for (int cut : cuts) {
        frames += assembler.Feed(bytes.constData() + from, cut - from);
        from = cut;
    }
    return frames;
}

TEST(CommandAssemblerTest, SplitsAStreamCutAnywhereTheSameWay) {
    const Stream s = MixedStream();
    const int size = int(s.bytes.size());
    EXPECT_EQ(Reassemble(s.bytes, {size}), s.expected);
    // Tries each position, so the cut also falls between FA and FB, before the length byte and
    // inside the tail.
    for (int cut = 1; cut < size; ++cut) {
        ASSERT_EQ(Reassemble(s.bytes, {cut, size}), s.expected) << "cut at " << cut;
    }
    // A fixed seed gives the same cuts on each run, so a round that fails can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round) {
        std::vector<int> cuts;
        for (int at = 0; at < size;) {
            // Pieces of 1 to 12 bytes. The lower bound keeps the loop moving, and min makes the
            // last cut land exactly on the size.
            at = std::min(size, at + 1 + int(random() % 12));
            cuts.push_back(at);
        }
        ASSERT_EQ(Reassemble(s.bytes, cuts), s.expected) << "round " << round;
    }
}

TEST(CommandAssemblerTest, AnArrivalBeyondTheRoomCompletesTheHeldFrameFirst) {
    // A half command is held; the next read is larger than the room. What fits completes the
    // held frame, which is taken before the rest of the read follows.
    CommandAssembler assembler;
    const QByteArray network = Hex("FA FB 01 0C C0 A8 01 C8 FF FF FF 00 C0 A8 01 01 00 00 FC FD");
    const QByteArray queryMac = Hex("FA FB 41 01 06 00 00 FC FD");
    // The 150 filler bytes contain no frame start and have to be dropped at once. Only the 6 bytes
    // of the half command may go on taking up room.
    const QByteArray head = QByteArray(150, '\x55') + network.left(6);
    EXPECT_TRUE(assembler.Feed(head.constData(), int(head.size())).isEmpty());
    EXPECT_EQ(assembler.heldLength(), 6);
    EXPECT_EQ(assembler.room(), kFrameBufferSize - 6);
    QByteArray arrival = network.mid(6);
    for (int i = 0; i < 30; ++i) {
        arrival += queryMac;
    }
    // 14 bytes finish the held command and 30 queries of 9 bytes follow, 284 in all. If the buffer
    // were enlarged past that, this test would no longer check what it is for, so it stops here.
    ASSERT_GT(arrival.size(), assembler.room());
    const QList<CommandAssembler::Frame> frames =
        assembler.Feed(arrival.constData(), int(arrival.size()));
    ASSERT_EQ(frames.size(), 31);
    EXPECT_EQ(frames[0], (CommandAssembler::Frame{network, false}));
    for (qsizetype i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], (CommandAssembler::Frame{queryMac, false})) << i;
    }
    EXPECT_EQ(assembler.heldLength(), 0);
}

TEST(CommandAssemblerTest, FullReadsOfACommandStreamLoseNoFrame) {
    const Stream s = MixedStream();
    QByteArray bytes;
    QList<CommandAssembler::Frame> expected;
    for (int i = 0; i < 40; ++i) {
        bytes += s.bytes;
        // The stream ends on a complete frame and begins with stray bytes, so nothing joins up
        // across two copies and the expected frames simply repeat.
        expected += s.expected;
    }
    std::vector<int> cuts;
    // 40 copies of 71 bytes are 2840, read in 14 pieces of 200 and one of 40. Since 200 is no
    // multiple of 71, the cuts fall at different places in the copies. The loop stops short of the
    // end so that the last cut is added just once.
    for (int at = 200; at < int(bytes.size()); at += 200) {
        cuts.push_back(at);
    }
    cuts.push_back(int(bytes.size()));
    EXPECT_EQ(Reassemble(bytes, cuts), expected);
}

TEST(CommandGrammarTest, LengthsOfKnownAndUnknownCodes) {
    const FrameGrammar& grammar = CommandGrammar();
    EXPECT_EQ(grammar.MinimumLength(0x07), 8);
    // An unknown code is as long as its length byte says plus 8 bytes of frame, up to 200: 192
    // just fits, and 193 gives 0, meaning no valid frame.
    EXPECT_EQ(grammar.FrameLength(0x07, 192), 200);
    EXPECT_EQ(grammar.FrameLength(0x07, 193), 0);
    EXPECT_EQ(grammar.MinimumLength(Code(CMD_SET_NETWORK)), 20);
    // A known code accepts only its own payload length. 11 is refused for a command that takes 12,
    // although the frame would be shorter than the limit.
    EXPECT_EQ(grammar.FrameLength(Code(CMD_SET_NETWORK), 11), 0);
}

}  // namespace
}  // namespace tarnel::devsim
