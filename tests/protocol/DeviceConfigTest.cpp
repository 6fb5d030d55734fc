// The configuration payload in both forms, through the encoder, the decoder and the reply
// decoder of the page; the command frames and their meanings.
#include <gtest/gtest.h>

#include "TestFrames.h"
#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "model/PageModel.h"
#include "wire/CommandFrames.h"
#include "wire/FrameDescription.h"

namespace tarnel {
namespace {

// Every field of every channel differs, so a misplaced byte shows.
DeviceConfig Distinct() {
    DeviceConfig c;
    c.ip = HostAddress(10, 20, 30, 40);
    c.mask = HostAddress(255, 255, 240, 0);
    c.gate = HostAddress(10, 20, 16, 1);
    // The low halves run from 1 to 8, so each channel has its own baud code, and the upper bits
    // vary parity, data bits and stop bits. All of them decode to valid settings.
    static const uint8_t kSerial[] = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0xB8};
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelConfig& ch = c.channels[size_t(i)];
        ch.mode = uint8_t(7 + i);
        // Steps of 0x111 change both bytes of the port, from 0x1101 to 0x1212 and so on up to
        // 0x1878, so a read that slips by one channel is seen.
        ch.localPort = uint16_t(0x1101 + 0x111 * i);
        // These run from 0x9A01 to 0x9AF6, well away from the local ports, so the two blocks
        // cannot be mistaken for each other.
        ch.remotePort = uint16_t(0x9A01 + 0x23 * i);
        ch.remoteIp = HostAddress(172, 16, uint8_t(i), uint8_t(100 + i));
        ch.serial = kSerial[i];
    }
    return c;
}

// What a form carries of a configuration: the first channels, the serial bytes if any, and in
// the short form channel 1's mode for all three.
DeviceConfig Carried(const DeviceConfig& c, const ConfigPayloadLayout& layout) {
    DeviceConfig out;
    out.ip = c.ip;
    out.mask = c.mask;
    out.gate = c.gate;
    // Channels past the form's count keep the values of a fresh DeviceConfig, which is what the
    // decoder is expected to leave there.
    for (int i = 0; i < layout.channels; ++i) {
        out.channels[size_t(i)] = c.channels[size_t(i)];
        // A negative value marks a form without serial bytes. The copied byte must then go back to
        // 0, since the decoder has nothing to read it from.
        if (layout.serial < 0) {
            out.channels[size_t(i)].serial = 0;
        }
        // Has to follow the copy of the whole channel above, which would otherwise put the
        // channel's own mode back.
        if (layout.sharedMode) {
            out.channels[size_t(i)].mode = c.channels[0].mode;
        }
    }
    return out;
}

// The parameter is a pointer so that the tests can check which layout object a lookup returns, not
// just that its fields agree.
class ConfigFormTest : public ::testing::TestWithParam<const ConfigPayloadLayout*> {};

TEST_P(ConfigFormTest, EncodedPayloadDecodesToWhatTheFormCarries) {
    const ConfigPayloadLayout& layout = *GetParam();
    const QByteArray payload = EncodeConfigPayload(Distinct(), layout);
    // Checked first because the decoder gets only a pointer and a layout, no length, and so relies
    // on the payload having the full size.
    ASSERT_EQ(payload.size(), layout.payloadLength);
    // The payload's length alone tells the two forms apart, and the lookup must return the address
    // of the same layout object.
    ASSERT_EQ(ConfigLayoutOf(uint8_t(payload.size())), &layout);
    const DecodedConfig d =
        DecodeConfigPayload(reinterpret_cast<const uint8_t*>(payload.constData()), layout);
    EXPECT_EQ(d.channels, layout.channels);
    EXPECT_EQ(d.serial, layout.serial >= 0);
    EXPECT_EQ(d.config, Carried(Distinct(), layout));
    // And back: the decoded configuration encodes to the same bytes.
    EXPECT_EQ(EncodeConfigPayload(d.config, layout), payload);
}

TEST_P(ConfigFormTest, ThePagesDecoderReadsTheSameFields) {
    const ConfigPayloadLayout& layout = *GetParam();
    const DeviceConfig c = Distinct();
    // The page's decoder works on whole frames, so the payload is wrapped as a reply before it is
    // handed over.
    const QByteArray reply = MakeFrame(RPL_CONFIG, EncodeConfigPayload(c, layout));
    PageModel model;
    // The bytes go into the model's own buffer first; DecodeArrival is then told only how many
    // have arrived.
    std::copy(reply.begin(), reply.end(), model.ReceiveArea());
    // The decoder needs somewhere to put its actions, but only the decoded image is checked here.
    std::vector<DecoderAction> actions;
    model.DecodeArrival(int(reply.size()), actions);
    const DeviceConfigImage& image = model.m_currentImage;
    EXPECT_EQ(image.ip, c.ip);
    EXPECT_EQ(image.gate, c.gate);
    const DeviceConfig carried = Carried(c, layout);
    for (size_t i = 0; i < size_t(kChannelCount); ++i) {
        SCOPED_TRACE(i);
        // Channels the form does not carry must read as 0 in the page's image, whatever Distinct()
        // holds for them.
        const bool has = int(i) < layout.channels;
        EXPECT_EQ(image.localPort[i], has ? carried.channels[i].localPort : 0);
        EXPECT_EQ(image.remoteIp[i], has ? carried.channels[i].remoteIp : 0u);
        EXPECT_EQ(image.mode[i], has ? carried.channels[i].mode : 0);
        // Taken from the full configuration, because Carried() has already cleared the serial byte
        // in the form without serial settings; the next line expects 0 for that form.
        const SerialSettings s = DecodeSerialByte(c.channels[i].serial);
        EXPECT_EQ(image.baudRate[i], layout.serial >= 0 ? s.baudRate : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ConfigFormTest,
                         ::testing::Values(&kLongConfigLayout, &kShortConfigLayout),
                         [](const auto& info) {
                             // The payload length becomes the test's suffix, which works because
                             // the two forms differ in length.
                             return std::to_string(info.param->payloadLength);
                         });

TEST(DeviceConfig, FactoryDefaultsInTheLongForm) {
    // Multi-byte values go out high byte first: port 10001 is 27 11. The order is ip, mask and
    // gateway, the eight local ports, the eight remote ports, the serial bytes, the remote
    // addresses and the modes, so a channel's fields do not lie together. That makes 12 + 16 + 16
    // + 8 + 32 + 8 = 92 bytes. The spaces in the hex text are skipped by fromHex.
    const QByteArray payload =
        EncodeConfigPayload(DeviceConfig::FactoryDefaults(), kLongConfigLayout);
    EXPECT_EQ(test::Hex(payload),
              test::Hex(QByteArray::fromHex("C0A801C8 FFFFFF00 C0A80101"
                                            "2711 2712 2713 2714 2715 2716 2717 2718"
                                            "2711 2712 2713 2714 2715 2716 2717 2718"
                                            "2424242424242424"
                                            "C0A801DE C0A801DE C0A801DE C0A801DE C0A801DE C0A801DE "
                                            "C0A801DE C0A801DE"
                                            "0000000000000000")));
    // One byte short of the long form: a length that fits no layout gives nullptr, not the nearest
    // one.
    EXPECT_EQ(ConfigLayoutOf(91), nullptr);
}

TEST(CommandFrames, EachBuilderMakesItsFrameAndMeaning) {
    // Each frame is FA FB, the code, the length of the data, the data, two zero bytes and FC FD.
    // Setting local port 3 to 8001 thus has length 03 and data 03 1F 41, as 0x1F41 is 8001. The
    // length byte counts neither the code nor what follows the data.
    const struct {
        QByteArray frame;
        const char* hex;
        const char* meaning;
    } cases[] = {
        {SetNetworkCommand(HostAddress(192, 168, 1, 200), HostAddress(255, 255, 255, 0),
                           HostAddress(192, 168, 1, 1)),
         "FA FB 01 0C C0 A8 01 C8 FF FF FF 00 C0 A8 01 01 00 00 FC FD",
         "set network ip 192.168.1.200 mask 255.255.255.0 gate 192.168.1.1"},
        {SetPortCommand(CMD_SET_LOCAL_PORT, 3, 8001), "FA FB 02 03 03 1F 41 00 00 FC FD",
         "set local port ch 3 = 8001"},
        {SetPortCommand(CMD_SET_REMOTE_PORT, 8, 10008), "FA FB 03 03 08 27 18 00 00 FC FD",
         "set remote port ch 8 = 10008"},
        {SetSerialCommand(3, 0x24), "FA FB 04 02 03 24 00 00 FC FD",
         "set serial ch 3 = 0x24 (9600,8,N,1)"},
        {SetRemoteIpCommand(8, HostAddress(192, 168, 1, 222)),
         "FA FB 05 05 08 C0 A8 01 DE 00 00 FC FD", "set remote ip ch 8 = 192.168.1.222"},
        {RequestCommand(CMD_CONFIRM), "FA FB 11 01 5C 00 00 FC FD", "confirm configuration"},
        {RequestCommand(CMD_QUERY_CONFIG), "FA FB 12 01 5C 00 00 FC FD", "query configuration"},
        {RequestCommand(CMD_QUERY_MAC), "FA FB 41 01 06 00 00 FC FD", "query MAC"},
        {SetMacCommand({0x04, 0x12, 0x34, 0x56, 0x78, 0x9A}),
         "FA FB 43 06 04 12 34 56 78 9A 00 00 FC FD", "set MAC 04-12-34-56-78-9A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexBytes(c.frame), QString::fromLatin1(c.hex));
        // The meaning is read back from the finished bytes, so builder and description must agree
        // on where each field lies.
        EXPECT_EQ(DescribeCommand(c.frame), QString::fromLatin1(c.meaning));
    }
}

TEST(FrameDescription, RepliesAndFramesThatDoNotFitTheirCode) {
    // A description has to cope with data that does not fit: the remote address reply without data
    // falls back to its code number, 37, and the serial byte 0x20 is shown with its baud code 0
    // named as invalid. Extra data after a plain failure changes nothing.
    const struct {
        QByteArray frame;
        const char* meaning;
    } cases[] = {
        {test::Frame(Code(RPL_LOCAL_PORT), {3, 0x1F, 0x41}), "local port ch 3 = 8001"},
        {test::Frame(Code(RPL_SERIAL), {2, 0x20}), "serial ch 2 = 0x20 (invalid baud code 0)"},
        {test::Frame(Code(RPL_REMOTE_IP), {}), "reply 37"},  // too short to read an address from
        {test::Frame(Code(RPL_FAILED), {1, 2}), "failed"},
        {test::Frame(Code(RPL_SET_MAC), {0x45}), "set MAC: success"},
        {MakeFrame(RPL_CONFIG, QByteArray(72, '\0')), "config (72-byte configuration)"},
        {test::Frame(Code(RPL_MAC), {4, 0x12, 0x34, 0x56, 0x78, 0x9A}), "MAC 04-12-34-56-78-9A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeReply(c.frame), QString::fromUtf8(c.meaning))
            << qPrintable(HexBytes(c.frame));
    }
    // Setting a port takes three data bytes, the channel and two for the port. With only two, the
    // text gives code and length instead of a port put together from what is there.
    EXPECT_EQ(DescribeCommand(test::Frame(Code(CMD_SET_LOCAL_PORT), {3, 0x1F})),
              QStringLiteral("command code 2 with length byte 2"));
    // A code with no known command is still described, by its number.
    EXPECT_EQ(DescribeCommand(test::Frame(0x07, {})), QStringLiteral("command code 7"));
}

}  // namespace
}  // namespace tarnel
