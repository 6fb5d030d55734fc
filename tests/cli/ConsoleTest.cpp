// The console: the progress line on a terminal, cleared before every other line so that none
// is glued to it and erased at the end; --quiet's silence about what went well.
#include <gtest/gtest.h>

#include <QBuffer>

#include "report/Console.h"

namespace tarnel::cli {
namespace {

// Checks the exact bytes a Console writes to two in-memory streams, one for output and one for
// errors. Progress text and its clearing codes go to the error stream, so the output stream holds
// nothing but result lines. Both buffers are opened before a Console gets them and have to outlive
// it.
struct Streams {
    Streams() {
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
    }
    QBuffer out;
    QBuffer err;
};

TEST(ConsoleTest, TheProgressLineIsClearedBeforeEveryLineAndErasedAtTheEnd) {
    Streams s;
    Console console(&s.out, &s.err, false, true);
    console.Progress(0, 3, 0);
    console.Out(QStringLiteral("10.0.0.1: ok"));
    console.Err(QStringLiteral("10.0.0.2: refused"));
    console.Progress(2, 3, 1);
    console.EndProgress();
    const QByteArray clear = "\r\033[K";
    EXPECT_EQ(s.out.data(), QByteArray("10.0.0.1: ok\n"));
    // Each clearing starts with a carriage return, so five pieces mean four clearings: one each
    // for Out, Err, the second Progress and EndProgress.
    const QList<QByteArray> pieces = s.err.data().split('\r');
    ASSERT_EQ(pieces.size(), 5) << s.err.data().constData();
    EXPECT_EQ(pieces[0], "[0/3] 0 failed");
    EXPECT_EQ(pieces[1], "\033[K[0/3] 0 failed") << "put back after the output line";
    EXPECT_EQ(pieces[2], "\033[K10.0.0.2: refused\n[0/3] 0 failed");
    EXPECT_TRUE(pieces[3].startsWith("\033[K[2/3] 1 failed, ")) << pieces[3].constData();
    EXPECT_TRUE(pieces[3].endsWith(" left")) << "an estimate once a device is done";
    EXPECT_EQ(pieces[4], "\033[K") << "erased when done";
    EXPECT_TRUE(s.err.data().endsWith(clear));
}

TEST(ConsoleTest, NoProgressForOneDeviceOrOffATerminal) {
    // Each pair has one reason for silence: a single device with progress on, then five devices
    // with progress off.
    for (const auto& [progress, total] : {std::pair{true, 1}, std::pair{false, 5}}) {
        Streams s;
        Console console(&s.out, &s.err, false, progress);
        console.Progress(0, total, 0);
        console.Out(QStringLiteral("line"));
        console.EndProgress();
        EXPECT_TRUE(s.err.data().isEmpty()) << total;
        EXPECT_EQ(s.out.data(), QByteArray("line\n"));
    }
}

TEST(ConsoleTest, QuietSaysFailuresAndSummariesAndKeepsTheJson) {
    Streams s;
    Console console(&s.out, &s.err, false, false, true);
    // Silences Out and Note, while Err and OutJson still write.
    console.SetQuiet(true);
    console.Out(QStringLiteral("10.0.0.1: ok"));
    console.Note(QStringLiteral("10.0.0.1: the device now answers at 10.0.0.9"));
    console.Err(QStringLiteral("10.0.0.2: refused"));
    console.OutJson({{QStringLiteral("status"), QStringLiteral("ok")}});
    EXPECT_EQ(s.out.data(), QByteArray("{\"status\":\"ok\"}\n"));
    EXPECT_EQ(s.err.data(), QByteArray("10.0.0.2: refused\n"));
    EXPECT_FALSE(console.outIsTerminal()) << "a failure said on the terminal's output is not";
}

}  // namespace
}  // namespace tarnel::cli
