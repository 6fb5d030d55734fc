// The trace never holds the window up: a FIFO nobody reads is refused at start, a reader that
// stops reading costs dropped lines (counted in the trace), and a write that fails is said
// once on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "TraceWriter.h"

namespace {

QByteArray Line(int n) {
    return QByteArray::number(n).rightJustified(96, '.') + '\n';
}

TEST(TraceWriterTest, AFifoWithoutAReaderIsRefusedAtStart) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("trace.fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TraceWriter writer;
    const tarnel::Expected<void> opened = writer.Open(fifo);
    ASSERT_FALSE(opened);
    EXPECT_EQ(TraceOpenText(opened.error()),
              QStringLiteral("the trace FIFO %1 has no reader; start the reader first").arg(fifo));

    QProcess program;  // the window itself: exit 2 with the message, never blocked in open
    program.start(QStringLiteral(TARNEL_PROGRAM), {QStringLiteral("--trace"), fifo});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(program.readAllStandardError().contains("has no reader"));
}

TEST(TraceWriterTest, AReaderThatStopsReadingCostsLinesNotTheWindow) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("trace.fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    TraceWriter writer;
    ASSERT_TRUE(writer.Open(fifo));
    // Far more than the pipe and the queue hold, while nobody reads: every call returns.
    const int lines = int(4 * TraceWriter::kQueueBytes / Line(0).size());
    for (int n = 0; n < lines; ++n) {
        writer.Write(Line(n));
    }
    EXPECT_GT(writer.dropped(), 0);

    QByteArray got;
    const auto drain = [&] {
        char buffer[65536];
        for (ssize_t n = 0; (n = read(reader, buffer, sizeof buffer)) > 0;) {
            got.append(buffer, n);
        }
    };
    // The reader comes back: what waited goes out, then the next line with the count first.
    for (int k = 0; k < 2000 && !writer.Flush(10); ++k) {
        drain();
    }
    drain();
    writer.Write("after\n");
    for (int k = 0; k < 200 && !got.endsWith("after\n"); ++k) {
        writer.Flush(10);
        drain();
    }
    ASSERT_TRUE(got.endsWith("after\n"));
    EXPECT_TRUE(got.startsWith(Line(0))) << "the first lines went out whole";
    // Every line dropped is counted in the trace, in one note or in several.
    qint64 counted = 0;
    const QRegularExpression note(
        QStringLiteral("^\\.\\.\\. (\\d+) trace line\\(s\\) dropped: the reader did not keep up$"),
        QRegularExpression::MultilineOption);
    for (auto it = note.globalMatch(QString::fromUtf8(got)); it.hasNext();) {
        counted += it.next().captured(1).toLongLong();
    }
    EXPECT_GT(counted, 0);
    EXPECT_EQ(counted, writer.dropped());
    close(reader);
}

TEST(TraceWriterTest, AWriteThatFailsIsSaidOnceAndTheTraceStops) {
    TraceWriter writer;
    ASSERT_TRUE(writer.Open(QStringLiteral("/dev/full")));
    testing::internal::CaptureStderr();
    for (int n = 0; n < 100; ++n) {
        writer.Write(Line(n));
    }
    writer.Flush(5000);
    writer.Write(Line(100));
    writer.Flush(1000);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "tarnel: the trace /dev/full cannot be written: No space left on device; the trace "
              "stops here\n");
}

}  // namespace
