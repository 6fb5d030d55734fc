#include <gtest/gtest.h>

#include <vector>

#include "FrameScanner.h"
#include "TestFrames.h"

namespace tarnel {
namespace {

using test::Bytes;
using test::Hex;

// Code 1: any length byte up to 4, frame n + 8; code 2: minimum 8 but only n == 0 is valid.
class ToyGrammar : public FrameGrammar {
  public:
    int MinimumLength(uint8_t code) const override { return code == 1 || code == 2 ? 8 : 0; }
    int FrameLength(uint8_t code, uint8_t n) const override {
        if (code == 1) {
            return n <= 4 ? n + 8 : 0;
        }
        return code == 2 && n == 0 ? 8 : 0;
    }
};

struct Scan {
    std::vector<QByteArray> frames;
    int badLengths = 0;
    QByteArray rest;
};

Scan ScanHeld(const QByteArray& held) {
    uint8_t buffer[200] = {};
    std::copy(held.begin(), held.end(), buffer);
    uint32_t length = uint32_t(held.size());
    Scan s;
    ScanHandlers h;
    h.onFrame = [&](const uint8_t* f, int n) {
        s.frames.emplace_back(reinterpret_cast<const char*>(f), n);
    };
    h.onBadLength = [&](const uint8_t* f) {
        EXPECT_EQ(f[0], 0xFA);
        ++s.badLengths;
    };
    ScanFrames(buffer, length, ToyGrammar(), h);
    s.rest = QByteArray(reinterpret_cast<const char*>(buffer), length);
    return s;
}

TEST(FrameScanner, KeepsLastThreeBytesWhenNothingIsFound) {
    const Scan s = ScanHeld(Bytes({1, 2, 3, 4, 5, 0xFA, 0xFB, 0x01}));
    EXPECT_TRUE(s.frames.empty());
    EXPECT_EQ(Hex(s.rest), Hex(Bytes({0xFA, 0xFB, 0x01})));
}

TEST(FrameScanner, UnknownCodeIsOrdinaryData) {
    const QByteArray frame = MakeFrame(1, Bytes({9}));
    const Scan s = ScanHeld(Bytes({0xFA, 0xFB, 0x07, 0x00}) + frame);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(Hex(s.frames[0]), Hex(frame));
    EXPECT_TRUE(s.rest.isEmpty());
}

TEST(FrameScanner, IncompleteFrameAtFrontStaysUnchanged) {
    const QByteArray held = MakeFrame(1, Bytes({1, 2, 3, 4})).left(11);
    const Scan s = ScanHeld(held);
    EXPECT_TRUE(s.frames.empty());
    EXPECT_EQ(Hex(s.rest), Hex(held));
}

TEST(FrameScanner, MovesIncompleteFrameAfterStrayBytesToFront) {
    const QByteArray partial = MakeFrame(1, Bytes({1, 2})).left(6);
    const Scan s = ScanHeld(Bytes({0x55, 0x66, 0x77}) + partial);
    EXPECT_TRUE(s.frames.empty());
    EXPECT_EQ(Hex(s.rest), Hex(partial));
}

TEST(FrameScanner, WrongLengthCostsThreeBytesAndScanGoesOn) {
    // The length byte of the bad start (0x05 for code 2) is scanned again as data.
    const QByteArray good = MakeFrame(2, {});
    const Scan s = ScanHeld(Bytes({0xFA, 0xFB, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00}) + good);
    EXPECT_EQ(s.badLengths, 1);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(Hex(s.frames[0]), Hex(good));
    // A frame may start right after the three skipped bytes.
    const Scan t = ScanHeld(Bytes({0xFA, 0xFB, 0x02}) + good);
    EXPECT_EQ(t.badLengths, 1);
    ASSERT_EQ(t.frames.size(), 1u);
}

TEST(FrameScanner, BytesAfterTheLastFrameStay) {
    const QByteArray a = MakeFrame(1, Bytes({1}));
    const QByteArray b = MakeFrame(2, {});
    const Scan s = ScanHeld(a + b + Bytes({0x11, 0x22}));
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_EQ(Hex(s.frames[0]), Hex(a));
    EXPECT_EQ(Hex(s.frames[1]), Hex(b));
    EXPECT_EQ(Hex(s.rest), Hex(Bytes({0x11, 0x22})));
}

TEST(FrameScanner, ShortBufferIsLeftAlone) {
    const Scan s = ScanHeld(Bytes({0xFA, 0xFB, 0x01}));
    EXPECT_EQ(Hex(s.rest), Hex(Bytes({0xFA, 0xFB, 0x01})));
}

TEST(FrameScanner, AppendArrivalDropsHeldBytesRatherThanOverflow) {
    uint8_t buffer[10] = {};
    uint32_t length = 0;
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t b[4] = {7, 8, 9, 10};
    AppendArrival(buffer, length, a, 6, 10);
    AppendArrival(buffer, length, b, 4, 10);  // fills exactly
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(buffer[9], 10);
    AppendArrival(buffer, length, b, 1, 10);  // would overflow: old bytes go
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 7);
    AppendArrival(buffer, length, a, 0, 10);
    AppendArrival(buffer, length, a, -1, 10);
    AppendArrival(buffer, length, a, 11, 10);
    EXPECT_EQ(length, 1u);
}

}  // namespace
}  // namespace tarnel
