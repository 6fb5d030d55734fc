/*
 * Tests how frames are cut out of a byte stream that arrives in arbitrary pieces. ScanFrames works
 * on a buffer and its length, reports complete frames and wrong lengths through handlers, and
 * leaves unused bytes at the front. FeedArrival fills the same buffer piece by piece and calls a
 * scan after each piece to make room. A small made-up grammar stands in for the real codes, so
 * these tests do not depend on the device's commands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TestFrames.h"
#include "wire/FrameScanner.h"

namespace tarnel {
namespace {

using test::Bytes;
using test::Hex;

// Code 1: any length byte up to 4, frame n + 8; code 2: minimum 8 but only n == 0 is valid.
class ToyGrammar : public FrameGrammar {
  public:
    // Zero means that the code starts no frame, so the scanner treats its bytes as ordinary data.
    int MinimumLength(uint8_t code) const override { return code == 1 || code == 2 ? 8 : 0; }
    // Zero here means that the code is known but the length byte does not fit it, which the
    // scanner reports as a bad length. Code 1 with n = 5 and code 2 with n = 1 are such cases.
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

// Runs one scan over the given bytes and collects what it reported and what it left. The input has
// to fit the 200-byte buffer.
Scan ScanHeld(const QByteArray& held) {
    uint8_t buffer[200] = {};
    std::copy(held.begin(), held.end(), buffer);
    uint32_t length = uint32_t(held.size());
    Scan s;
    ScanHandlers h;
    h.onFrame = [&](const uint8_t* f, int n) {
        // The bytes are copied, because the buffer is local and gone by the time the test looks at
        // the frames.
        s.frames.emplace_back(reinterpret_cast<const char*>(f), n);
    };
    h.onBadLength = [&](const uint8_t* f) {
        // The handler gets a pointer to the start of the rejected frame, so its first byte must be
        // the start byte.
        EXPECT_EQ(f[0], 0xFA);
        ++s.badLengths;
    };
    ScanFrames(buffer, length, ToyGrammar(), h);
    // ScanFrames changes the length, so the rest is taken only after the scan.
    s.rest = QByteArray(reinterpret_cast<const char*>(buffer), length);
    return s;
}

TEST(FrameScanner, KeepsLastThreeBytesWhenNothingIsFound) {
    // A start can be judged only with four bytes: FA, FB, code and length. The last three may be
    // the beginning of one and have to be kept for the next arrival, while everything before them
    // can go.
    const Scan s = ScanHeld(Bytes({1, 2, 3, 4, 5, 0xFA, 0xFB, 0x01}));
    EXPECT_TRUE(s.frames.empty());
    EXPECT_EQ(Hex(s.rest), Hex(Bytes({0xFA, 0xFB, 0x01})));
}

TEST(FrameScanner, UnknownCodeIsOrdinaryData) {
    const QByteArray frame = MakeFrame(1, Bytes({9}));
    // Code 7 has a minimum length of zero in the toy grammar, so FA FB 07 00 is passed over and
    // the real frame behind it is still found.
    const Scan s = ScanHeld(Bytes({0xFA, 0xFB, 0x07, 0x00}) + frame);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(Hex(s.frames[0]), Hex(frame));
    EXPECT_TRUE(s.rest.isEmpty());
}

TEST(FrameScanner, IncompleteFrameAtFrontStaysUnchanged) {
    // Four payload bytes make a frame of 12, so 11 bytes are one short. Dropping or moving any of
    // them would lose the frame when its last byte arrives.
    const QByteArray held = MakeFrame(1, Bytes({1, 2, 3, 4})).left(11);
    const Scan s = ScanHeld(held);
    EXPECT_TRUE(s.frames.empty());
    EXPECT_EQ(Hex(s.rest), Hex(held));
}

TEST(FrameScanner, MovesIncompleteFrameAfterStrayBytesToFront) {
    // The partial frame has 6 of its 10 bytes. It is moved to the front so that the room behind it
    // is free for the rest.
    const QByteArray partial = MakeFrame(1, Bytes({1, 2})).left(6);
    const Scan s = ScanHeld(Bytes({0x55, 0x66, 0x77}) + partial);
    EXPECT_TRUE(s.frames.empty());
    EXPECT_EQ(Hex(s.rest), Hex(partial));
}

TEST(FrameScanner, WrongLengthCostsThreeBytesAndScanGoesOn) {
    // The length byte of the bad start (0x05 for code 2) is scanned again as data.
    const QByteArray good = MakeFrame(2, {});
    // Code 2 allows only a zero length byte, so 0x05 is wrong. Skipping the whole supposed frame
    // would risk losing a real one that begins inside it.
    const Scan s = ScanHeld(Bytes({0xFA, 0xFB, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00}) + good);
    EXPECT_EQ(s.badLengths, 1);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(Hex(s.frames[0]), Hex(good));
    // A frame may start right after the three skipped bytes.
    const Scan t = ScanHeld(Bytes({0xFA, 0xFB, 0x02}) + good);
    // The bad start takes the FA of the good frame as its length byte. Skipping exactly three
    // bytes lands on that FA, while skipping four would lose the frame.
    EXPECT_EQ(t.badLengths, 1);
    ASSERT_EQ(t.frames.size(), 1u);
}

TEST(FrameScanner, BytesAfterTheLastFrameStay) {
    const QByteArray a = MakeFrame(1, Bytes({1}));
    const QByteArray b = MakeFrame(2, {});
    // One scan delivers both frames in order, and the two bytes left over move to the front.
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

// A ten-byte buffer behind which guard bytes must stay untouched.
struct SmallBuffer {
    // Tests pass kSize as the capacity, and the array has four bytes more. A write past the
    // capacity therefore hits the guard bytes instead of unrelated memory.
    static constexpr int kSize = 10;
    uint8_t bytes[kSize + 4] = {};
    uint32_t length = 0;
    SmallBuffer() { std::fill(std::begin(bytes) + kSize, std::end(bytes), uint8_t(0xEE)); }
    bool GuardIntact() const {
        return std::all_of(std::begin(bytes) + kSize, std::end(bytes),
                           [](uint8_t b) { return b == 0xEE; });
    }
    QByteArray Held() const { return QByteArray(reinterpret_cast<const char*>(bytes), length); }
};

TEST(FrameScanner, FeedArrivalScansBetweenPiecesAndLosesNoFrame) {
    // A half frame is held when an arrival larger than the room comes: the first piece
    // completes it, the scan consumes it, the rest follows.
    SmallBuffer b;
    const QByteArray first = MakeFrame(1, Bytes({1}));  // 9 bytes
    const QByteArray second = MakeFrame(2, {});         // 8 bytes
    std::vector<QByteArray> frames;
    std::vector<QByteArray> heldAtScan;
    ScanHandlers h;
    h.onFrame = [&](const uint8_t* f, int n) {
        frames.emplace_back(reinterpret_cast<const char*>(f), n);
    };
    auto scan = [&] {
        // The content is recorded before the scan, because ScanFrames shortens the length.
        heldAtScan.push_back(b.Held());
        ScanFrames(b.bytes, b.length, ToyGrammar(), h);
    };
    const QByteArray head = first.left(5);
    FeedArrival(b.bytes, b.length, SmallBuffer::kSize,
                reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()), scan);
    EXPECT_TRUE(frames.empty());
    // Five bytes are held, so there is room for five of these 13. They complete the first frame
    // and bring one byte of the second. After the scan one byte is held, the other eight fit, and
    // the second frame and the stray 0x11 come out of the next scan.
    const QByteArray rest = first.mid(5) + second + Bytes({0x11});
    FeedArrival(b.bytes, b.length, SmallBuffer::kSize,
                reinterpret_cast<const uint8_t*>(rest.constData()), int(rest.size()), scan);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Hex(frames[0]), Hex(first));
    EXPECT_EQ(Hex(frames[1]), Hex(second));
    EXPECT_EQ(Hex(b.Held()), Hex(Bytes({0x11})));
    EXPECT_TRUE(b.GuardIntact());
    for (const QByteArray& held : heldAtScan) {
        EXPECT_LE(held.size(), SmallBuffer::kSize);
    }
}

TEST(FrameScanner, FeedArrivalCutsAFramelessStreamToItsLastBytes) {
    SmallBuffer b;
    QByteArray stream;
    for (int i = 0; i < 37; ++i) {
        // The values run from 0x30 to 0x54, so no start byte occurs, and each one differs, which
        // shows exactly which bytes were kept.
        stream.append(char(0x30 + i));
    }
    auto scan = [&] { ScanFrames(b.bytes, b.length, ToyGrammar(), {}); };
    FeedArrival(b.bytes, b.length, SmallBuffer::kSize,
                reinterpret_cast<const uint8_t*>(stream.constData()), int(stream.size()), scan);
    // Pieces of 10, 7, 7, 7 and 6 bytes, each scan keeping the last three.
    EXPECT_EQ(Hex(b.Held()), Hex(stream.right(3)));
    EXPECT_TRUE(b.GuardIntact());
}

TEST(FrameScanner, FeedArrivalScansOnceForAnEmptyArrivalAndIgnoresANegativeOne) {
    SmallBuffer b;
    int scans = 0;
    const uint8_t data[1] = {7};
    // An empty arrival still triggers a scan of what is held, while a negative count neither scans
    // nor changes the length.
    FeedArrival(b.bytes, b.length, SmallBuffer::kSize, data, 0, [&] { ++scans; });
    EXPECT_EQ(scans, 1);
    FeedArrival(b.bytes, b.length, SmallBuffer::kSize, data, -1, [&] { ++scans; });
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(b.length, 0u);
}

TEST(FrameScanner, FeedArrivalGivesUpHeldBytesOnlyWhenAScanLeavesTheBufferFull) {
    // A scan that consumes nothing: without the fallback the feed could never go on.
    SmallBuffer b;
    QByteArray stream(25, '\x42');
    int scans = 0;
    // The scan leaves the length alone, so the buffer is still full after each of the first two
    // pieces and its ten bytes are given up. The last piece of five does not fill the buffer and
    // stays held.
    FeedArrival(b.bytes, b.length, SmallBuffer::kSize,
                reinterpret_cast<const uint8_t*>(stream.constData()), int(stream.size()),
                [&] { ++scans; });
    EXPECT_EQ(scans, 3);  // 10, 10, 5
    EXPECT_EQ(b.length, 5u);
    EXPECT_TRUE(b.GuardIntact());
}

}  // namespace
}  // namespace tarnel
