// tarnel-vcom end to end: the real program between an application on its port and an in-process
// simulated unit whose channels' serial sides are pseudo-terminals of their own (the "serial
// device" the test reads and writes), all on loopback addresses of these tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "DeviceFleet.h"
#include "DeviceSimulator.h"
#include "Done.h"
#include "LoopbackBlocks.h"
#include "config/Address.h"
#include "wire/Protocol.h"

namespace tarnel::vcom {
namespace {

using devsim::DeviceFleet;
using devsim::DeviceSimulator;

QString At(int host, int block = loopback::kVcom.first) {
    return QStringLiteral("127.0.%1.%2").arg(block).arg(host);
}

// Polls the condition while running this thread's event loop, which the in-process unit needs to
// answer at all; a plain sleep would stall it. The condition is tested before the deadline, so it
// gets at least one try. Called with a condition that is never true, it serves as a pause that
// keeps the unit alive.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A serial program's end of a port: raw, non-blocking.
class Terminal {
  public:
    explicit Terminal(const QString& path) {
        // O_NONBLOCK matters because these reads and writes share the thread with the simulated
        // unit: a blocking call would stop the side that has to make it return. O_NOCTTY keeps the
        // terminal from becoming the test's controlling one.
        fd = open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            termios t{};
            tcgetattr(fd, &t);
            // Without raw mode the terminal layer would echo input, translate line ends and act on
            // control characters, and the binary patterns would not arrive as written.
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    ~Terminal() { Close(); }
    void Close() {
        if (fd >= 0) {
            close(fd);
            // Resetting fd makes a second Close harmless, so a test may close early and still
            // leave the destructor to run.
            fd = -1;
        }
    }
    // Sets rate and stop bits as an application does.
    void SetLine(speed_t speed, bool twoStop) {
        termios t{};
        tcgetattr(fd, &t);
        cfsetspeed(&t, speed);
        t.c_cflag = twoStop ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~tcflag_t(CSTOPB));
        tcsetattr(fd, TCSANOW, &t);
    }
    // Reads the settings afresh on each call, so a rate that the program puts back on the port
    // becomes visible here.
    speed_t Speed() const {
        termios t{};
        tcgetattr(fd, &t);
        return cfgetospeed(&t);
    }
    int fd = -1;
};

// Writes out to `to` and reads what arrives at `from` (both directions at once when given
// twice), running the event loop for the in-process unit meanwhile.
struct Flow {
    int writeFd;
    QByteArray out;
    int readFd;
    QByteArray in;
    qsizetype sent = 0;
    // One write of at most 64 KiB and one read per call. A write that takes nothing returns -1 and
    // counts as zero, so the same bytes are offered again at the next step; a short write resumes
    // at sent.
    void Step() {
        if (sent < out.size()) {
            const ssize_t n = write(writeFd, out.constData() + sent,
                                    size_t(std::min<qsizetype>(65536, out.size() - sent)));
            sent += n > 0 ? n : 0;
        }
        char buffer[65536];
        const ssize_t n = read(readFd, buffer, sizeof buffer);
        if (n > 0) {
            in.append(buffer, int(n));
        }
    }
    // Compares sizes only, so callers still have to compare the contents. It looks at what
    // arrived, not at what was sent, which lets one Flow serve as a pure reader.
    bool done() const { return in.size() >= out.size(); }
};

// The flows are borrowed and must outlive the call. Each one is stepped in every round, even after
// an earlier one was found unfinished, so that opposite directions move together and neither waits
// for the other to end.
bool RunFlows(std::vector<Flow*> flows, int timeoutMs) {
    return WaitFor(
        [&flows] {
            bool all = true;
            for (Flow* f : flows) {
                f->Step();
                all = all && f->done();
            }
            return all;
        },
        timeoutMs);
}

// The i >> 8 term shifts each block of 256 bytes by one, so a lost or repeated block shows up.
// With seed 1, byte 0 is 1 and byte 256 is 2; without the term both would be 1. The pattern
// repeats after 64 KiB.
QByteArray Pattern(qsizetype size, int seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char((i * 7 + (i >> 8) + seed) & 0xFF);
    }
    return bytes;
}

// The program under test, its standard error kept.
class Program {
  public:
    // The wait also ends when the process stops, so a run that fails early returns false at once
    // instead of using up the timeout. The last check refuses a program that said it was ready and
    // then exited.
    bool Start(const QStringList& arguments, const QString& ready = QStringLiteral("ready at")) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(TARNEL_VCOM_PROGRAM), arguments);
        return WaitFor([&] { return Said(ready) || process.state() == QProcess::NotRunning; }) &&
               process.state() == QProcess::Running;
    }
    // Searches everything said since the start, not just the new output. A text that already
    // appeared matches again at once, so a test that waits for a later event needs wording that
    // was not used before.
    bool Said(const QString& text) {
        log += QString::fromUtf8(process.readAllStandardError());
        return log.contains(text);
    }
    bool WaitSaid(const QString& text, int timeoutMs = 10000) {
        return WaitFor([&] { return Said(text); }, timeoutMs);
    }
    int Stop(int signal = SIGTERM) {
        if (process.state() == QProcess::Running) {
            kill(pid_t(process.processId()), signal);
        }
        // Waiting through the event loop lets the in-process unit go on answering while the
        // program shuts down.
        WaitFor([&] { return process.state() == QProcess::NotRunning; });
        // An empty text is passed just to collect the last output into the log before a test looks
        // at it.
        Said({});
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // For runs that are expected to end by themselves: no signal is sent, so the exit code is the
    // program's own choice. A crash gives -1.
    int Finish() {
        WaitFor([&] { return process.state() == QProcess::NotRunning; });
        Said({});
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // A failed ASSERT returns from the test body, and this destructor then keeps the child from
    // outliving it.
    ~Program() { Stop(); }
    QProcess process;
    QString log;
};

// KiB of resident memory of a process.
long ResidentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The line has the form "VmRSS:    5120 kB": the key is cut off, the padding trimmed and the
    // first word, 5120, converted. A missing line or an unreadable file gives -1.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

class VcomTest : public ::testing::Test {
  public:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // One unit at host of the tests' block, its serial sides as terminals in dir/serial.
    std::unique_ptr<DeviceSimulator> Unit(int host, DeviceSimulator::Options options = {},
                                          int block = loopback::kVcom.first) {
        QDir(dir.path()).mkpath(QStringLiteral("serial"));
        options.quiet = true;
        options.channels = true;
        options.channelOptions.serial = devsim::SerialSide::Pty;
        options.channelOptions.ptyDir = dir.filePath(QStringLiteral("serial"));
        auto unit = std::make_unique<DeviceSimulator>(options);
        return unit->Listen(QHostAddress(At(host, block))) ? std::move(unit) : nullptr;
    }
    QString Serial(int host, int channel, int block = loopback::kVcom.first) const {
        return dir.filePath(QStringLiteral("serial/%1-ch%2").arg(At(host, block)).arg(channel));
    }
    QString Port(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(VcomTest, BytesCrossWholeAndInOrderBothWaysPacedAndNot) {
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        DeviceSimulator::Options options;
        options.channelOptions.pace = paced;
        // The pace follows the channel's own serial setting, so the rate is set here; at the
        // factory 9600 the paced round would take twelve times as long.
        options.initial.channels[0].serial = EncodeSerialByte(8, 1, 0, 0);  // 115200 8N1
        auto unit = Unit(paced ? 11 : 10, options);
        ASSERT_NE(unit, nullptr);
        const QString port = Port(paced ? "paced" : "unpaced");
        Program vcom;
        ASSERT_TRUE(vcom.Start({At(paced ? 11 : 10) + ":1=" + port})) << vcom.log.toStdString();
        Terminal app(port);
        Terminal serial(Serial(paced ? 11 : 10, 1));
        ASSERT_GE(app.fd, 0);
        ASSERT_GE(serial.fd, 0);
        // What the line brings while nobody is connected goes nowhere, as on a real unit.
        ASSERT_TRUE(vcom.WaitSaid("connected to")) << vcom.log.toStdString();
        // Paced at 115200 8N1 a byte takes 87 us each way; 256 KiB both ways at once: 23 s.
        const qsizetype size = 256 * 1024;
        // Different seeds for the two directions make bytes that end up on the wrong side differ
        // from what is expected there.
        Flow out{app.fd, Pattern(size, 1), serial.fd, {}};
        Flow back{serial.fd, Pattern(size, 2), app.fd, {}};
        ASSERT_TRUE(RunFlows({&out, &back}, paced ? 60000 : 20000))
            << out.in.size() << " and " << back.in.size() << " of " << size;
        // Compared inside EXPECT_TRUE so that a failure does not print two arrays of 256 KiB.
        EXPECT_TRUE(out.in == out.out) << "toward the unit's serial side";
        EXPECT_TRUE(back.in == back.out) << "toward the application";
    }
}

// Loopback's socket buffers take megabytes before a writer is held back; beyond what they
// and the two terminals hold, nothing is taken.
constexpr qsizetype kMoreThanTheKernelHolds = 24 * 1024 * 1024;

// Writes until the writer is held back (nothing taken for half a second); the bytes taken.
qsizetype WriteUntilHeldBack(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    // Restarted by each accepted write, so only an unbroken half second of refusals ends the loop.
    // The 60 seconds below bound the whole attempt.
    QDeadlineTimer quiet(500);
    WaitFor(
        [&] {
            const ssize_t n = write(fd, data.constData() + sent,
                                    size_t(std::min<qsizetype>(65536, data.size() - sent)));
            if (n > 0) {
                sent += n;
                quiet.setRemainingTime(500);
            }
            return sent == data.size() || quiet.hasExpired();
        },
        60000);
    return sent;
}

// The unit's channel is paced at 9600: the application is held back, nothing is dropped, and
// the program holds no more of it than its buffers.
TEST_F(VcomTest, AWriterFasterThanTheLineIsHeldBackWithMemoryBounded) {
    DeviceSimulator::Options options;
    options.channelOptions.pace = true;  // the factory 9600 8N1
    auto unit = Unit(12, options);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(12) + ":1=" + Port("slow")})) << vcom.log.toStdString();
    // Taken before the application opens the port, so that buffers filled by the transfer count
    // toward the growth.
    const long before = ResidentKiB(vcom.process.processId());
    Terminal app(Port("slow"));
    Terminal serial(Serial(12, 1));
    ASSERT_TRUE(vcom.WaitSaid("connected to"));
    const QByteArray data = Pattern(kMoreThanTheKernelHolds, 3);
    const qsizetype taken = WriteUntilHeldBack(app.fd, data);
    EXPECT_LT(taken, data.size()) << "the writer is held back";
    const long during = ResidentKiB(vcom.process.processId());
    Flow line{-1, data.left(1500), serial.fd, {}};
    // Marking everything as sent turns the Flow into a reader: Step never touches the write
    // descriptor -1. At 960 bytes a second the 1500 bytes need about 1.6 seconds of the ten
    // allowed.
    line.sent = line.out.size();
    ASSERT_TRUE(RunFlows({&line}, 10000)) << "the line carries about 960 bytes a second";
    // A read may bring more than the 1500 bytes waited for, hence a comparison of the beginning
    // only.
    EXPECT_TRUE(line.in.startsWith(data.left(1500))) << "what arrived is what was written";
    // The 1 MiB allowed is small beside the 24 MiB offered, so a program that queued what the line
    // cannot carry would exceed it.
    EXPECT_LT(during - before, 1024) << before << " KiB at start, " << during << " KiB now";
}

// A reader that stops reading stalls the unit's sender; nothing is lost once it reads again.
TEST_F(VcomTest, AReaderThatStopsStallsTheSenderAndLosesNothing) {
    auto unit = Unit(13);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(13) + ":1=" + Port("reader")})) << vcom.log.toStdString();
    Terminal app(Port("reader"));
    Terminal serial(Serial(13, 1));
    ASSERT_TRUE(vcom.WaitSaid("connected to"));
    const QByteArray data = Pattern(kMoreThanTheKernelHolds, 4);
    const qsizetype sent = WriteUntilHeldBack(serial.fd, data);
    EXPECT_LT(sent, data.size()) << "the unit's serial side is held back";
    Flow rest{serial.fd, data, app.fd, {}};
    // Goes on where WriteUntilHeldBack stopped. Nothing has been read from the application's side
    // yet, so all 24 MiB are still expected there, including the part already taken.
    rest.sent = sent;
    ASSERT_TRUE(RunFlows({&rest}, 180000)) << rest.in.size() << " of " << data.size();
    EXPECT_TRUE(rest.in == data) << "nothing lost once the reader reads again";
}

TEST_F(VcomTest, AnApplicationsRateAndStopBitsReachTheUnitAndWhatItCannotHaveIsPutBack) {
    auto unit = Unit(14);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(14) + ":2=" + Port("line")})) << vcom.log.toStdString();
    Terminal app(Port("line"));
    EXPECT_EQ(app.Speed(), B9600) << "the port starts with the unit's rate";
    app.SetLine(B19200, true);
    ASSERT_TRUE(vcom.WaitSaid("setting sent: 19200 8N2")) << vcom.log.toStdString();
    const SerialSettings s = DecodeSerialByte(unit->state().channels[1].serial);
    EXPECT_EQ(s.baudRate, 19200);
    EXPECT_EQ(s.stopFlag, 1);
    // The running state changed but the stored one did not: a rate followed from the application
    // is applied without the confirm command, so the unit's saved configuration stays as it was.
    EXPECT_EQ(unit->storedState().channels[1].serial,
              DeviceConfig::FactoryDefaults().channels[1].serial)
        << "never confirmed";
    app.SetLine(B230400, false);
    ASSERT_TRUE(vcom.WaitSaid("230400 bit/s is not a rate the unit has"));
    // The port returns to 19200, the last rate the unit accepted, and not to the 9600 it started
    // with.
    EXPECT_TRUE(WaitFor([&] { return app.Speed() == B19200; }))
        << "the port is put back to what the unit holds";

    auto other = Unit(15);
    ASSERT_NE(other, nullptr);
    Program quiet;
    ASSERT_TRUE(quiet.Start({"--no-termios", At(15) + ":2=" + Port("fixed")}));
    Terminal fixed(Port("fixed"));
    fixed.SetLine(B19200, false);
    // Proving that nothing happens takes time: half a second with the event loop running gives an
    // unwanted setting the chance to reach the unit.
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(other->state().channels[1].serial,
              DeviceConfig::FactoryDefaults().channels[1].serial);
    EXPECT_FALSE(quiet.Said("setting"));
}

TEST_F(VcomTest, TheUnitRefusingASettingPutsThePortBack) {
    DeviceSimulator::Options options;
    // The simulator answers this command with a failure, so the rate is one the unit knows and the
    // refusal comes from the unit itself.
    options.failCodes = {Code(CMD_SET_SERIAL)};
    auto unit = Unit(16, options);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(16) + ":1=" + Port("refused")}));
    Terminal app(Port("refused"));
    app.SetLine(B38400, false);
    ASSERT_TRUE(vcom.WaitSaid("setting refused: the unit did not take 38400 8N1 (refused (226))"))
        << vcom.log.toStdString();
    EXPECT_TRUE(WaitFor([&] { return app.Speed() == B9600; }));
}

// Data bits and parity cannot be seen on a pseudo-terminal: --serial sets them once at start
// (a mapping's own format wins); --always keeps the channel connected with nobody on the
// port; SIGUSR1 says each port's state.
TEST_F(VcomTest, AFormatIsSetAtStartAlwaysStaysConnectedAndSigusr1SaysEachPort) {
    auto unit = Unit(22);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    // 7E2 is the general format and reaches channel 1; the mapping of channel 2 carries 8O1 and
    // overrides it. Waiting for the second port's ready line means both ports have been set up.
    ASSERT_TRUE(vcom.Start({"--always", "--serial", "7E2", At(22) + ":1=" + Port("one"),
                            At(22) + ":2=" + Port("two") + ",8O1"},
                           Port("two") + ": ready"))
        << vcom.log.toStdString();
    ASSERT_TRUE(vcom.WaitSaid(Port("one") + ": connected to")) << "with nobody on the port";
    const SerialSettings one = DecodeSerialByte(unit->state().channels[0].serial);
    EXPECT_EQ(one.dataFlag, 0);
    EXPECT_EQ(one.parity, 2);
    EXPECT_EQ(one.stopFlag, 1);
    EXPECT_EQ(one.baudRate, 9600) << "the rate stays the unit's";
    const SerialSettings two = DecodeSerialByte(unit->state().channels[1].serial);
    EXPECT_EQ(two.dataFlag, 1);
    EXPECT_EQ(two.parity, 1);
    kill(pid_t(vcom.process.processId()), SIGUSR1);
    EXPECT_TRUE(vcom.WaitSaid(Port("one") + ": connected; 0 bytes to the unit, 0 from it, 0 "
                                            "reconnect(s), 9600 7E2"))
        << vcom.log.toStdString();

    DeviceSimulator::Options refusing;
    refusing.failCodes = {Code(CMD_SET_SERIAL)};
    auto other = Unit(23, refusing);
    ASSERT_NE(other, nullptr);
    Program refused;
    refused.Start({"--serial", "8E1", At(23) + ":1=" + Port("never")});
    // A format refused at start ends the program with 1, whereas a mapping it cannot serve ends it
    // with 2 in the tests below.
    EXPECT_EQ(refused.Finish(), 1);
    EXPECT_TRUE(refused.Said("did not take 9600 8E1")) << refused.log.toStdString();
    EXPECT_FALSE(QFileInfo(Port("never")).isSymLink()) << "no port was made";
}

// While no application holds the port the channel is free for another host; once one opens it
// the port carries its bytes; after it closes the channel is free again within a second.
TEST_F(VcomTest, TheChannelIsConnectedOnlyWhileAnApplicationHoldsThePort) {
    auto unit = Unit(17);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(17) + ":1=" + Port("shared")}));
    // A completed TCP connection alone does not show that the channel took it, so four bytes must
    // also come back from the plug. The socket is local, so its connection is gone when the lambda
    // returns and the channel is free for the next step.
    const auto otherHostGetsIt = [&] {
        QTcpSocket other;
        other.connectToHost(QHostAddress(At(17)), 10001);
        if (!WaitFor([&] { return other.state() == QAbstractSocket::ConnectedState; }, 2000)) {
            return false;
        }
        other.write("ping");  // the loopback plug answers, if the channel took this connection
        return WaitFor([&] { return other.bytesAvailable() >= 4; }, 1000);
    };
    Terminal serialPlug(Serial(17, 1));
    // A loopback plug on the serial side: what comes in goes back.
    QObject plug;
    const auto loopBack = [&] {
        char buffer[4096];
        const ssize_t n = read(serialPlug.fd, buffer, sizeof buffer);
        if (n > 0) {
            [[maybe_unused]] const ssize_t w = write(serialPlug.fd, buffer, size_t(n));
        }
    };
    // The timer fires only while WaitFor runs the event loop, which is enough because both checks
    // and the echo run inside it.
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, loopBack);
    pump.start(5);
    EXPECT_TRUE(otherHostGetsIt()) << "free while nobody holds the port";
    {
        // The inner scope holds the port open; its end closes the descriptor, which is what the
        // program has to notice.
        Terminal app(Port("shared"));
        ASSERT_TRUE(vcom.WaitSaid("connected to " + At(17) + ":10001"));
        // Both ends are the application's descriptor: the bytes cross the port, the unit and the
        // plug and return the same way.
        Flow echo{app.fd, QByteArray("hello through the port"), app.fd, {}};
        ASSERT_TRUE(RunFlows({&echo}, 5000));
        EXPECT_EQ(echo.in, echo.out);
    }
    ASSERT_TRUE(vcom.WaitSaid("disconnected, the channel is free", 1000));
    EXPECT_TRUE(otherHostGetsIt()) << "free again once the application closed it";
}

TEST_F(VcomTest, BytesFlowAgainAfterTheUnitRestarts) {
    auto unit = Unit(18);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(18) + ":1=" + Port("restart")}));
    Terminal app(Port("restart"));
    Terminal serial(Serial(18, 1));
    ASSERT_TRUE(vcom.WaitSaid("connected to"));
    Flow before{app.fd, QByteArray("before"), serial.fd, {}};
    ASSERT_TRUE(RunFlows({&before}, 5000));
    // The unit restarts: its connections go, and it answers again a moment later.
    unit.reset();
    // This terminal belonged to the unit just destroyed. The new unit makes another one, opened
    // below under the same path, while the application keeps its descriptor throughout.
    serial.Close();
    ASSERT_TRUE(vcom.WaitSaid("the unit went away")) << vcom.log.toStdString();
    WaitFor([] { return false; }, 300);
    unit = Unit(18);
    ASSERT_NE(unit, nullptr);
    // "connected to" is already in the log from the first connection, so only the word
    // "reconnected" proves a new one.
    ASSERT_TRUE(vcom.WaitSaid("reconnected to")) << vcom.log.toStdString();
    Terminal again(Serial(18, 1));
    Flow after{app.fd, QByteArray("after the restart"), again.fd, {}};
    ASSERT_TRUE(RunFlows({&after}, 5000)) << after.in.constData();
    EXPECT_EQ(after.in, after.out);
}

TEST_F(VcomTest, AClientModeChannelWhoseRemoteIsThisHostConnectsIn) {
    DeviceSimulator::Options options;
    options.initial.channels[2].mode = 1;
    // The unit's own loopback address is also an address of this host, so the program can listen
    // on it and the channel, in client mode, connects to port 17003.
    options.initial.channels[2].remoteIp = QHostAddress(At(19)).toIPv4Address();
    options.initial.channels[2].remotePort = 17003;
    auto unit = Unit(19, options);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(19) + ":3=" + Port("client")}));
    Terminal app(Port("client"));
    Terminal serial(Serial(19, 3));
    ASSERT_TRUE(vcom.WaitSaid("the unit connected in at " + At(19) + ":17003", 10000))
        << vcom.log.toStdString();
    Flow out{app.fd, Pattern(4096, 5), serial.fd, {}};
    Flow back{serial.fd, Pattern(4096, 6), app.fd, {}};
    ASSERT_TRUE(RunFlows({&out, &back}, 10000));
    EXPECT_TRUE(out.in == out.out && back.in == back.out);

    DeviceSimulator::Options away;
    away.initial.channels[2].mode = 1;
    away.initial.channels[2].remoteIp = HostAddress(10, 9, 9, 9);  // not this host
    auto far = Unit(20, away);
    ASSERT_NE(far, nullptr);
    Program refused;
    refused.Start({At(20) + ":3=" + Port("far")});
    // The channel would connect to another machine and never reach the program, so the mapping is
    // refused before a port is made.
    EXPECT_EQ(refused.Finish(), 2);
    EXPECT_TRUE(refused.Said("which is not this host")) << refused.log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Port("far")));
}

TEST_F(VcomTest, APathInTheWayIsRefusedAndLeftWholeAndOnlyOwnLinksGoAtTheEnd) {
    auto unit = Unit(21);
    ASSERT_NE(unit, nullptr);
    QFile file(Port("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    ASSERT_EQ(mkfifo(Port("fifo").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(QFile::link(Port("file"), Port("someones")));
    // One case for each kind of obstacle: a plain file, a pipe, a directory and a link that points
    // to something other than a terminal.
    for (const char* name : {"file", "fifo", "folder", "someones"}) {
        SCOPED_TRACE(name);
        Program vcom;
        vcom.Start({At(21) + ":1=" + Port(name)});
        EXPECT_EQ(vcom.Finish(), 2);
        EXPECT_TRUE(vcom.Said("nothing was replaced")) << vcom.log.toStdString();
    }
    QFile kept(Port("file"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));
    EXPECT_EQ(QFile::symLinkTarget(Port("someones")), Port("file"));
    EXPECT_TRUE(QFileInfo(Port("folder")).isDir());

    // A link left behind by a killed run is taken; SIGTERM removes the links and nothing else.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/pts/999999"), Port("stale")));
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(21) + ":1=" + Port("stale"), At(21) + ":2=" + Port("fresh")}));
    EXPECT_TRUE(QFile::symLinkTarget(Port("stale")).startsWith("/dev/pts/"));
    EXPECT_EQ(vcom.Stop(SIGTERM), 0);
    // QFileInfo::exists follows links and is false for a dangling one, so isSymLink is needed as
    // well to show that the link itself is gone.
    EXPECT_FALSE(QFileInfo::exists(Port("stale")) || QFileInfo(Port("stale")).isSymLink());
    EXPECT_FALSE(QFileInfo(Port("fresh")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(Port("file")));
    EXPECT_TRUE(QFileInfo(Port("someones")).isSymLink());
}

// 64 ports from --links over 8 units, each carrying its own bytes.
TEST_F(VcomTest, SixtyFourPortsOverEightUnits) {
    QDir(dir.path()).mkpath(QStringLiteral("serial"));
    DeviceSimulator::Options options;
    options.quiet = true;
    options.channels = true;
    options.channelOptions.serial = devsim::SerialSide::Pty;
    options.channelOptions.ptyDir = dir.filePath(QStringLiteral("serial"));
    QList<QHostAddress> addresses;
    QStringList arguments{"--links", Port("links")};
    for (int i = 0; i < 8; ++i) {
        addresses.append(QHostAddress(At(30 + i)));
        arguments.append(At(30 + i));
    }
    DeviceFleet fleet(addresses, options);
    ASSERT_TRUE(Done(fleet.Listen()));
    ASSERT_TRUE(QDir(dir.path()).mkdir("links"));
    Program vcom;
    ASSERT_TRUE(vcom.Start(arguments, At(37) + "-ch8"));
    std::vector<std::unique_ptr<Terminal>> ends;
    std::vector<Flow> flows;
    flows.reserve(64);
    for (int i = 0; i < 8; ++i) {
        for (int ch = 1; ch <= 8; ++ch) {
            const QString name = QStringLiteral("links/%1-ch%2").arg(At(30 + i)).arg(ch);
            ends.push_back(std::make_unique<Terminal>(Port(name)));
            ends.push_back(std::make_unique<Terminal>(Serial(30 + i, ch)));
            flows.push_back(
                {ends[ends.size() - 2]->fd, Pattern(2048, i * 8 + ch), ends.back()->fd, {}});
        }
    }
    std::vector<Flow*> all;
    for (Flow& f : flows) {
        all.push_back(&f);
    }
    ASSERT_TRUE(RunFlows(all, 30000));
    for (const Flow& f : flows) {
        EXPECT_TRUE(f.in == f.out);
    }
    EXPECT_EQ(QDir(Port("links")).entryList(QDir::System | QDir::NoDotAndDotDot).size(), 64);
}

// A channel's serial byte from a rate and a format's data bits, parity and stop bits.
uint8_t SerialOf(int baud, int dataBits, int parity, int stopBits) {
    return EncodeSerialByte(uint8_t(BaudCodeOfRate(baud)), dataBits == 8 ? 1 : 0, uint8_t(parity),
                            stopBits == 2 ? 1 : 0);
}

// Reads what arrives at fd until at least `size` bytes came (or the time ran out).
QByteArray ReadAtLeast(int fd, qsizetype size, int timeoutMs = 10000) {
    Flow line{-1, QByteArray(size, 0), fd, {}};
    line.sent = size;
    RunFlows({&line}, timeoutMs);
    return line.in;
}

// What a program writes just before it closes goes out then, as a real port's close waits for
// its output (echo > PORT); what cannot go out within the bound is discarded at that close and
// said, never carried into the next program's session.
TEST_F(VcomTest, WhatAShortLivedOpenerWroteGoesOutAtItsCloseAndNeverIntoTheNextSession) {
    const int block = loopback::kVcomSession.first;
    auto unit = Unit(1, {}, block);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(1, block) + ":1=" + Port("echo")})) << vcom.log.toStdString();
    auto serial = std::make_unique<Terminal>(Serial(1, 1, block));
    {
        Terminal echo(Port("echo"));
        ASSERT_EQ(write(echo.fd, "hello\n", 6), 6);
    }
    EXPECT_EQ(ReadAtLeast(serial->fd, 6), QByteArray("hello\n")) << vcom.log.toStdString();

    unit.reset();  // the unit is away: nothing can take what the next opener writes
    serial.reset();
    {
        Terminal stale(Port("echo"));
        ASSERT_EQ(write(stale.fd, "stale command\n", 14), 14);
    }
    ASSERT_TRUE(vcom.WaitSaid("14 bytes written before the port closed were discarded"))
        << vcom.log.toStdString();
    unit = Unit(1, {}, block);
    ASSERT_NE(unit, nullptr);
    serial = std::make_unique<Terminal>(Serial(1, 1, block));
    Terminal next(Port("echo"));
    ASSERT_EQ(write(next.fd, "fresh\n", 6), 6);
    EXPECT_EQ(ReadAtLeast(serial->fd, 6), QByteArray("fresh\n")) << "only this session's bytes";
}

// A session starts from what the unit holds then (set by another tool meanwhile), changes only
// what the application changed, and puts the unit back at its end; a unit that restarts while
// the port is held is read again, and the port follows it.
TEST_F(VcomTest, ASessionStartsFromTheUnitsSettingChangesOnlyWhatTheApplicationChanged) {
    const int block = loopback::kVcomSession.first;
    auto unit = Unit(2, {}, block);
    ASSERT_NE(unit, nullptr);
    Program vcom;
    ASSERT_TRUE(vcom.Start({At(2, block) + ":1=" + Port("set")})) << vcom.log.toStdString();
    DeviceConfig confirmed = unit->state();
    confirmed.channels[0].serial = SerialOf(19200, 8, 2, 1);  // as tarnel-cli set ... --confirm
    unit->SetState(confirmed);
    const auto unitHolds = [&](uint8_t serial) {
        return WaitFor([&] { return unit->state().channels[0].serial == serial; });
    };
    {
        Terminal app(Port("set"));
        termios saved{};
        tcgetattr(app.fd, &saved);  // as picocom does, to put it back when it ends
        app.SetLine(B115200, false);
        EXPECT_TRUE(unitHolds(SerialOf(115200, 8, 2, 1))) << "the parity is the unit's";
        tcsetattr(app.fd, TCSANOW, &saved);
    }
    EXPECT_TRUE(unitHolds(SerialOf(19200, 8, 2, 1))) << vcom.log.toStdString();

    Terminal held(Port("set"));
    EXPECT_TRUE(WaitFor([&] { return held.Speed() == B19200; }));
    held.SetLine(B38400, false);
    ASSERT_TRUE(unitHolds(SerialOf(38400, 8, 2, 1))) << vcom.log.toStdString();
    unit.reset();  // it restarts at the factory 9600 8N1
    ASSERT_TRUE(vcom.WaitSaid("the unit went away"));
    unit = Unit(2, {}, block);
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(vcom.WaitSaid("reconnected to")) << vcom.log.toStdString();
    EXPECT_TRUE(WaitFor([&] { return held.Speed() == B9600; })) << vcom.log.toStdString();
    vcom.log.clear();
    kill(pid_t(vcom.process.processId()), SIGUSR1);
    EXPECT_TRUE(vcom.WaitSaid("reconnect(s), 9600 8N1")) << vcom.log.toStdString();
}

// The ports get the group and mode asked for, as serial ports have (root:dialout 0660).
TEST_F(VcomTest, PortsHaveTheGroupAndModeAskedAndABadOneIsRefused) {
    const int block = loopback::kVcomSession.first;
    auto unit = Unit(3, {}, block);
    ASSERT_NE(unit, nullptr);
    const gid_t group = getgid();
    Program vcom;
    ASSERT_TRUE(vcom.Start({"--group", QString::number(group), "--mode", "0660",
                            At(3, block) + ":1=" + Port("grouped")}))
        << vcom.log.toStdString();
    struct stat st {};
    ASSERT_EQ(stat(Port("grouped").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_uid, geteuid()) << "the program's own user";

    const struct {
        QStringList options;
        const char* said;
    } refused[] = {
        {{"--mode", "4660"}, "--mode wants permission bits"},
        {{"--mode", "0x1b6"}, "--mode wants permission bits"},
        {{"--mode", "668"}, "--mode wants permission bits"},
        {{"--group", "no-such-group-of-tarnel"}, "no group named no-such-group-of-tarnel"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.said);
        Program bad;
        bad.Start(c.options + QStringList{At(3, block) + ":2=" + Port("bad")});
        EXPECT_EQ(bad.Finish(), 2);
        EXPECT_TRUE(bad.Said(c.said)) << bad.log.toStdString();
        EXPECT_FALSE(QFileInfo(Port("bad")).isSymLink());
    }
}

// A path with a control character would be written raw into every log line: refused.
TEST_F(VcomTest, APathWithAControlCharacterIsRefused) {
    const int block = loopback::kVcomSession.first;
    auto unit = Unit(4, {}, block);
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(QDir(dir.path()).mkdir("two\nlines"));
    const QStringList cases[] = {
        {"--links", Port("two\nlines"), At(4, block)},
        {At(4, block) + ":1=" + Port("tab\there")},
        {At(4, block) + ":1=" + Port("escape\x1b[2Jhere")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        Program vcom;
        vcom.Start(arguments);
        EXPECT_EQ(vcom.Finish(), 2);
        EXPECT_TRUE(vcom.Said("a control character")) << vcom.log.toStdString();
        EXPECT_EQ(vcom.log.count('\n'), 1) << "one line, nothing raw in it";
    }
    EXPECT_TRUE(QDir(Port("two\nlines")).isEmpty());
}

// What stops the start is said in one line, in whole words, and makes no port: the unit
// that does not answer, the channel it does not report, the setting it refuses, the path.
TEST_F(VcomTest, EachRefusalAtStartIsSaidInOneWholeLine) {
    const int block = loopback::kVcomSession.first;
    DeviceSimulator::Options shortForm;
    shortForm.form72 = true;
    auto three = Unit(5, shortForm, block);
    DeviceSimulator::Options refusing;
    refusing.failCodes = {Code(CMD_SET_SERIAL)};
    auto refuser = Unit(6, refusing, block);
    ASSERT_NE(three, nullptr);
    ASSERT_NE(refuser, nullptr);
    const QString nobody = At(7, block);
    const QString none = dir.filePath(QStringLiteral("none/port"));
    const struct {
        QStringList arguments;
        int code;
        QString said;
    } cases[] = {
        {{nobody + ":1=" + Port("p")},
         3,
         nobody + ": cannot read its configuration: cannot connect to " + nobody +
             ":65530: Connection refused"},
        {{At(5, block) + ":4=" + Port("p")},
         2,
         At(5, block) + ":4: the unit reports channels 1 to 3 only; no port was made"},
        {{At(5, block) + ":1=" + none}, 2, none + ": its folder does not exist; no port was made"},
        {{"--serial", "7E1", At(6, block) + ":1=" + Port("p")},
         1,
         Port("p") + ": the unit did not take 9600 7E1: refused (226); no port was made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        Program vcom;
        vcom.Start(c.arguments);
        EXPECT_EQ(vcom.Finish(), c.code);
        EXPECT_EQ(vcom.log, QStringLiteral("tarnel-vcom: ") + c.said + QLatin1Char('\n'));
        EXPECT_FALSE(QFileInfo(Port("p")).isSymLink());
    }
}

}  // namespace
}  // namespace tarnel::vcom
