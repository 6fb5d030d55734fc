// The tarnel-devsim program itself: answers a plain client, logs, stops cleanly on SIGINT and
// SIGTERM, refuses a bad state file with exit code 2.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "LoopbackBlocks.h"
#include "TestSupport.h"

namespace tarnel::devsim {
namespace {

using test::Client;
using test::Hex;

// Runs the simulator as a child process and checks it from outside: its replies over TCP, its
// standard output and error, its exit code and the files it leaves. The fixture's Start finds an
// address on which the program comes up, a Client then connects there, and what the program prints
// gathers in output. Waits go through test::WaitFor, which keeps the event loop turning, or
// through QProcess's own blocking calls. The state file and help tests use no fixture, because
// there the program ends by itself.
constexpr int kFirstProgramN = loopback::kDevsimProgramHosts;

class ProgramTest : public ::testing::Test {
  protected:
    // Starts the program on the first free 127.0.0.N from kFirstProgramN.
    // It listens once its --ready file is there.
    void Start(QStringList arguments) {
        for (int n = kFirstProgramN; n <= 254; ++n) {
            address = QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
            process = std::make_unique<QProcess>();
            // A ready file named after n belongs to one attempt only, so a file from an earlier
            // address cannot pass for this one's.
            const QString ready = readyDir.filePath(QStringLiteral("ready-%1").arg(n));
            process->start(QStringLiteral(TARNEL_DEVSIM_PROGRAM),
                           QStringList{QStringLiteral("--listen"), address.toString(),
                                       QStringLiteral("--ready"), ready} +
                               arguments);
            ASSERT_TRUE(process->waitForStarted(10000));
            // An early exit also ends the wait, so a program that cannot listen costs no full
            // timeout; which of the two happened is decided by the ready file below.
            const bool listening = test::WaitFor([&] {
                return QFileInfo::exists(ready) || process->state() == QProcess::NotRunning;
            });
            ASSERT_TRUE(listening);
            output += process->readAllStandardOutput();
            if (QFileInfo::exists(ready)) {
                return;
            }
            output.clear();  // address taken: the next one
        }
        FAIL() << "no free loopback address";
    }
    bool WaitForOutput(const char* text) {
        return test::WaitFor([&] {
            // Appends before it searches, so a text that arrives split over two reads is still
            // found, and the tests can examine the whole of output afterwards.
            output += process->readAllStandardOutput();
            return output.contains(text);
        });
    }
    void TearDown() override {
        // Only a program still running is killed, as when an assertion ended the test early; the
        // tests that stop it themselves find nothing to do here.
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

    std::unique_ptr<QProcess> process;
    QHostAddress address;
    QByteArray output;
    QTemporaryDir readyDir;
};

class StopSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, AnswersLogsAndStopsCleanly) {
    Start({});
    Client client;
    ASSERT_TRUE(client.Connect(address));
    // Sets channel 3's local port: 1F 41 is 0x1F * 256 + 0x41 = 7936 + 65 = 8001. The expected
    // answer repeats the frame with 22 in place of 02.
    client.Send(Hex("FA FB 02 03 03 1F 41 00 00 FC FD"));
    EXPECT_EQ(client.Take(11), Hex("FA FB 22 03 03 1F 41 00 00 FC FD"));
    // This wait also fills output, which the pattern below is matched against.
    EXPECT_TRUE(WaitForOutput("local port ch 3 = 8001"));
    // The trace format the window writes too: UTC time, direction, the device's address,
    // bytes and meaning (here after the connection's number).
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z RX %1 "
                       "FA FB 02 03 03 1F 41 00 00 FC FD \\| #\\d+ set local port ch 3 = 8001$")
            .arg(QRegularExpression::escape(address.toString())),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(QString::fromUtf8(output)).hasMatch()) << output.constData();
    ::kill(pid_t(process->processId()), GetParam());
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    // waitForFinished does not serve the client's socket, so the event loop has to turn before the
    // disconnect is noticed and closed is set.
    EXPECT_TRUE(test::WaitFor([&] { return client.closed; }));
    const QByteArray said = process->readAllStandardError();
    EXPECT_TRUE(said.isEmpty()) << "a stop is silent: " << said.constData();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM));

TEST_F(ProgramTest, QuietPrintsNoFrames) {
    // 65 is 0x41, the code of the command sent below, so that command is answered with an E2
    // frame.
    Start({QStringLiteral("--quiet"), QStringLiteral("--fail"), QStringLiteral("65")});
    Client client;
    ASSERT_TRUE(client.Connect(address));
    client.Send(Hex("FA FB 41 01 06 00 00 FC FD"));
    EXPECT_EQ(client.Take(8), Hex("FA FB E2 00 00 00 FC FD"));
    process->terminate();
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 0);
    // Joined to what Start already read, so a line printed at start-up fails the test as well.
    output += process->readAllStandardOutput();
    EXPECT_TRUE(output.isEmpty()) << "quiet means quiet: " << output.constData();
    const QByteArray said = process->readAllStandardError();
    EXPECT_TRUE(said.isEmpty()) << said.constData();
}

// Every descriptor a unit watches (its channels' listeners and terminals, the signal's) is
// unwatched before it is closed: a stop says nothing.
TEST_F(ProgramTest, AStopWithPseudoTerminalsSaysNothing) {
    QTemporaryDir links;
    Start({QStringLiteral("--quiet"), QStringLiteral("--serial"), QStringLiteral("pty"),
           links.path()});
    process->terminate();
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_EQ(process->readAllStandardError(), QByteArray());
    EXPECT_TRUE(QDir(links.path()).isEmpty()) << "its links go with it";
}

TEST(ProgramStateTest, UnreadableStateFileIsRefusedWithExitCode2) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.json"));
    {
        // The inner scope closes the file, which flushes it before the program reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ broken");
    }
    QProcess process;
    process.start(
        QStringLiteral(TARNEL_DEVSIM_PROGRAM),
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--state"), path});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(error.contains(path)) << qPrintable(error);
    EXPECT_TRUE(error.contains(QStringLiteral("not valid JSON"))) << qPrintable(error);
    // The refused file must keep its bytes, so that a user can still repair it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{ broken"));
}

TEST(ProgramStateTest, HelpNamesEveryOption) {
    QProcess process;
    process.start(QStringLiteral(TARNEL_DEVSIM_PROGRAM), {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput();
    for (const char* option :
         {"--listen", "--state", "--state-dir", "--fragment", "--stray", "--form72", "--fail",
          "--close-after", "--delay-ms", "--silent", "--seed", "--quiet", "--factory"}) {
        EXPECT_TRUE(help.contains(option)) << option;
    }
}

}  // namespace
}  // namespace tarnel::devsim
