// The trace line format shared by the window's --trace file and the simulator's frame log, and
// the cutting of a reply stream into frames for it.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "wire/FrameTrace.h"

namespace {

using tarnel::TraceDirection;

// Characters that are not hex digits are dropped, and an empty text gives an empty array, which is
// how the event case below gets no bytes.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(text);  // the spaces are skipped
}

TEST(TraceLine, TimeDirectionAddressBytesMeaning) {
    // A fixed UTC time with milliseconds keeps the expected text the same in any time zone.
    const QDateTime when(QDate(2026, 12, 20), QTime(22, 2, 11, 123), QTimeZone::utc());
    struct Case {
        TraceDirection direction;
        const char* bytes;
        const char* expected;
    };
    const Case cases[] = {
        {TraceDirection::Sent, "FA FB 02 03 03 1F 41 00 00 FC FD",
         "2026-12-20T22:02:11.123Z TX 10.0.0.5 FA FB 02 03 03 1F 41 00 00 FC FD | m"},
        {TraceDirection::Received, "FA FB 22 03 03 1F 41 00 00 FC FD",
         "2026-12-20T22:02:11.123Z RX 10.0.0.5 FA FB 22 03 03 1F 41 00 00 FC FD | m"},
        {TraceDirection::Event, "", "2026-12-20T22:02:11.123Z -- 10.0.0.5 | m"},
    };
    for (const Case& c : cases) {
        // The event case passes no bytes, and just one space may then stand between the address
        // and the bar.
        EXPECT_EQ(tarnel::TraceLine(when, c.direction, QStringLiteral("10.0.0.5"), Hex(c.bytes),
                                    QStringLiteral("m")),
                  QString::fromLatin1(c.expected));
    }
    // A local time is written as UTC.
    const QDateTime plus8(QDate(2026, 12, 21), QTime(6, 2, 11, 123), QTimeZone(8 * 3600));
    // 06:02:11 on the 21st at eight hours east is 22:02:11 on the 20th, so the date has to move as
    // well as the hour.
    EXPECT_TRUE(tarnel::TraceLine(plus8, TraceDirection::Event, QStringLiteral("a"), {},
                                  QStringLiteral("m"))
                    .startsWith(QStringLiteral("2026-12-20T22:02:11.123Z ")));
}

TEST(ReplyFrameCutter, WholeRepliesOnceWhereverTheArrivalsAreCut) {
    // Two replies of 11 bytes with a stray 17 between them, 23 bytes in all; the stray byte must
    // end up in neither frame.
    const QByteArray stream =
        Hex("FA FB 22 03 03 1F 41 00 00 FC FD 17 FA FB 23 03 01 00 00 00 00 FC FD");
    // Cuts run from 1 to 22, so neither part is empty.
    for (int cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A cutter carries an unfinished frame from one Feed to the next, so each cut needs a new
        // one.
        tarnel::ReplyFrameCutter cutter;
        QList<QByteArray> frames;
        const auto* bytes = reinterpret_cast<const uint8_t*>(stream.constData());
        frames += cutter.Feed(bytes, cut);
        frames += cutter.Feed(bytes + cut, int(stream.size()) - cut);
        // Fatal, because the lines below index both frames.
        ASSERT_EQ(frames.size(), 2);
        EXPECT_EQ(frames[0], Hex("FA FB 22 03 03 1F 41 00 00 FC FD"));
        EXPECT_EQ(frames[1], Hex("FA FB 23 03 01 00 00 00 00 FC FD"));
    }
}

}  // namespace
