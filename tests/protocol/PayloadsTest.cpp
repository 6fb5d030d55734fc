/*
 * Checks the payload encoders against literal wire bytes and the views against frames, cut pieces
 * and bare payloads. Encoders and views are tested as a pair but also against fixed bytes, so a
 * mistake made the same way in both still shows. The later tests turn to input that is too short,
 * too long or different, where a view must report the shortfall and read zeros, and to matching a
 * reply with its command.
 */
#include <gtest/gtest.h>

#include "TestFrames.h"
#include "config/Address.h"
#include "wire/Payloads.h"

namespace tarnel {
namespace {

using test::Bytes;
using test::Hex;

constexpr uint32_t kAddress = HostAddress(192, 168, 7, 254);
constexpr MacAddress kMac{0x04, 0x12, 0x34, 0x56, 0x78, 0x9A};

// Each encoder writes its layout's bytes in wire order, and its view reads every field back
// out of the frame that carries it.
TEST(Payloads, EncodeThenViewRoundTrips) {
    // The lambdas capture nothing, so they convert to plain function pointers and each row can
    // carry its own check.
    struct Case {
        const char* name;
        QByteArray payload;
        QByteArray wire;
        bool (*readsBack)(FrameView);
    };
    // Numbers go out high byte first: port 0xC001 is C0 01. A channel is cut to one byte, so 0x109
    // becomes 9.
    const Case cases[] = {
        {"network", NetworkPayload(kAddress, HostAddress(255, 255, 0, 0), 0xFFFFFFFF),
         Bytes({192, 168, 7, 254, 255, 255, 0, 0, 255, 255, 255, 255}),
         [](FrameView f) {
             const NetworkView v(f);
             return v.ip() == kAddress && v.mask() == HostAddress(255, 255, 0, 0) &&
                    v.gate() == 0xFFFFFFFF;
         }},
        {"port", ChannelPortPayload(8, 0xC001), Bytes({8, 0xC0, 0x01}),
         [](FrameView f) {
             const ChannelPortView v(f);
             return v.channel() == 8 && v.port() == 0xC001;
         }},
        {"port, low byte of the channel", ChannelPortPayload(0x109, 0), Bytes({9, 0, 0}),
         [](FrameView f) {
             const ChannelPortView v(f);
             return v.channel() == 9 && v.port() == 0;
         }},
        {"serial", ChannelSerialPayload(1, 0xB8), Bytes({1, 0xB8}),
         [](FrameView f) {
             const ChannelSerialView v(f);
             return v.channel() == 1 && v.serial() == 0xB8;
         }},
        {"remote address", ChannelAddressPayload(3, kAddress), Bytes({3, 192, 168, 7, 254}),
         [](FrameView f) {
             const ChannelAddressView v(f);
             return v.channel() == 3 && v.address() == kAddress;
         }},
        {"request", RequestPayload(kConfigPayloadLong), Bytes({92}),
         [](FrameView f) { return RequestView(f).asked() == kConfigPayloadLong; }},
        {"MAC", MacPayload(kMac), Bytes({0x04, 0x12, 0x34, 0x56, 0x78, 0x9A}),
         [](FrameView f) { return MacView(f).mac() == kMac; }},
        {"MAC taken", MacSetPayload(true), Bytes({0x45}),
         [](FrameView f) { return MacSetView(f).taken(); }},
        {"MAC not taken", MacSetPayload(false), Bytes({0x00}),
         [](FrameView f) { return !MacSetView(f).taken(); }},
    };
    for (const Case& c : cases) {
        // Compared as hex text, so a failure prints readable bytes.
        EXPECT_EQ(Hex(c.payload), Hex(c.wire)) << c.name;
        // One code serves for all the rows: the views read by position and do not depend on the
        // frame's code.
        const QByteArray frame = MakeFrame(uint8_t(0x21), c.payload);
        EXPECT_TRUE(c.readsBack(FrameView(frame))) << c.name;
    }
}

// A view of a payload shorter than its layout says so, reads 0 for the missing bytes and
// nothing past the end of what it was given.
TEST(Payloads, ShortPayloadsAreToldAndReadZero) {
    struct Case {
        const char* name;
        QByteArray piece;  // a frame, or its first bytes
        bool whole;
        QString shortfall;
        uint32_t address;  // ChannelAddressView::address() of the piece
    };
    // The available payload is the smaller of what the length byte says and what is there. In the
    // second row the length is 3, so 2, 10, 7 are read, 8 and 9 are ignored, and the address is
    // 10.7.0.0. In the third the length says 5 but only 2, 10, 9 have arrived, which gives
    // 10.9.0.0.
    const Case cases[] = {
        {"whole", MakeFrame(RPL_REMOTE_IP, Bytes({2, 10, 0, 0, 1})), true, QString(),
         HostAddress(10, 0, 0, 1)},
        {"length byte short of the layout", Bytes({0xFA, 0xFB, 37, 3, 2, 10, 7, 8, 9}), false,
         QStringLiteral("a 3-byte payload where 5 are needed"), HostAddress(10, 7, 0, 0)},
        {"piece cut in the payload", Bytes({0xFA, 0xFB, 37, 5, 2, 10, 9}), false,
         QStringLiteral("a 3-byte payload where 5 are needed"), HostAddress(10, 9, 0, 0)},
        {"no payload", MakeFrame(RPL_REMOTE_IP, {}), false,
         QStringLiteral("a 0-byte payload where 5 are needed"), 0},
        {"not even a length byte", Bytes({0xFA, 0xFB, 37}), false,
         QStringLiteral("a 0-byte payload where 5 are needed"), 0},
        {"nothing", QByteArray(), false, QStringLiteral("a 0-byte payload where 5 are needed"), 0},
    };
    for (const Case& c : cases) {
        const ChannelAddressView v{FrameView(c.piece)};
        EXPECT_EQ(v.whole(), c.whole) << c.name;
        EXPECT_EQ(v.shortfall().toStdString(), c.shortfall.toStdString()) << c.name;
        EXPECT_EQ(DottedAddress(v.address()).toStdString(), DottedAddress(c.address).toStdString())
            << c.name;
    }
}

// A payload's own bytes are read from their first byte; longer than the layout is whole.
TEST(Payloads, ViewsOfPayloadBytes) {
    const QByteArray longer = Bytes({5, 0x27, 0x11, 0xEE});
    const ChannelPortView port{PayloadBytes{longer}};
    EXPECT_TRUE(port.whole());
    EXPECT_EQ(port.channel(), 5);
    // 0x2711 is 10001; the extra EE after it is not read.
    EXPECT_EQ(port.port(), 10001);

    const QByteArray cut = Bytes({0x04, 0x12, 0x34});
    const MacView mac{PayloadBytes{cut}};
    EXPECT_FALSE(mac.whole());
    EXPECT_EQ(mac.shortfall(), QStringLiteral("a 3-byte payload where 6 are needed"));
    // The three bytes present keep their places and the missing ones read as 0.
    EXPECT_EQ(mac.mac(), (MacAddress{0x04, 0x12, 0x34, 0, 0, 0}));
    // An empty payload reads as 0, which is not the 0x45 that means taken.
    EXPECT_FALSE(MacSetView{PayloadBytes{}}.taken());
}

// An echo carries the command's payload as the reply's first bytes after its header; a reply
// cut before them, or with another byte there, does not.
TEST(Payloads, AnEchoCarriesTheCommandsPayload) {
    // The payload is 03 27 11: the channel, then the port with its high byte first.
    const QByteArray command = MakeFrame(CMD_SET_LOCAL_PORT, ChannelPortPayload(3, 10001));
    // Port 10002 is 27 12, so that row differs in the last byte alone. Cutting to 6 bytes keeps
    // the 4 header bytes and 03 27, one byte short of a match. A longer reply still matches,
    // because only the command's own length is compared.
    const struct {
        const char* name;
        QByteArray reply;
        bool carries;
    } kCases[] = {
        {"the same payload", MakeFrame(RPL_LOCAL_PORT, ChannelPortPayload(3, 10001)), true},
        {"another port", MakeFrame(RPL_LOCAL_PORT, ChannelPortPayload(3, 10002)), false},
        {"another channel", MakeFrame(RPL_LOCAL_PORT, ChannelPortPayload(4, 10001)), false},
        {"cut after the header", MakeFrame(RPL_LOCAL_PORT, ChannelPortPayload(3, 10001)).left(6),
         false},
        {"a longer payload that starts the same",
         MakeFrame(RPL_LOCAL_PORT, ChannelPortPayload(3, 10001) + Bytes({0xEE})), true},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(CarriesPayloadOf(FrameView(c.reply), FrameView(command)), c.carries) << c.name;
    }
}

}  // namespace
}  // namespace tarnel
