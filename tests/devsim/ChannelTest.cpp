// The simulated channels carry bytes: a server channel on its local port, one connection at a
// time; a client channel connecting out; the serial side as a loopback plug, nothing, or a
// pseudo-terminal; paced at the configured rate.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>

#include "DeviceSimulator.h"
#include "LoopbackBlocks.h"
#include "TestSupport.h"
#include "wire/CommandFrames.h"

namespace tarnel::devsim {
namespace {

using test::WaitFor;

struct Unit {
    // homeIn8: the first free 127.0.8.N from there instead, for a test that checks the address
    // the unit leaves: no other test searches that block, so nothing else takes it meanwhile.
    explicit Unit(ChannelOptions channels = {},
                  DeviceConfig initial = DeviceConfig::FactoryDefaults(), int homeIn8 = 0) {
        DeviceSimulator::Options options;
        options.quiet = true;
        options.channels = true;
        options.channelOptions = channels;
        options.initial = initial;
        sim = std::make_unique<DeviceSimulator>(options);
        if (homeIn8 == 0) {
            address = DeviceSimulator::ListenOnFreeLoopback(*sim, loopback::kDevsimChannelHosts);
        }
        for (int n = homeIn8; homeIn8 > 0 && n < 255 && address.isNull(); ++n) {
            const QHostAddress a(
                QStringLiteral("127.0.%1.%2").arg(loopback::kChannelHome.first).arg(n));
            address = sim->Listen(a) ? a : QHostAddress();
        }
    }
    std::unique_ptr<DeviceSimulator> sim;
    QHostAddress address;
};

// A plain TCP peer of a channel.
struct Peer {
    bool Connect(const QHostAddress& address, quint16 port) {
        socket.connectToHost(address, port);
        return socket.waitForConnected(2000);
    }
    // Sends, then gathers until want bytes are there or the time is up. A timeout is not reported:
    // the caller gets what has arrived so far and sees the failure in its comparison. With empty
    // bytes it only reads.
    QByteArray Echo(const QByteArray& bytes, qsizetype want, int waitMs = 3000) {
        socket.write(bytes);
        QByteArray got;
        WaitFor(
            [&] {
                // TCP may deliver one write in several pieces, so the parts are added up before
                // the length is compared.
                got += socket.readAll();
                return got.size() >= want;
            },
            waitMs);
        return got;
    }
    QTcpSocket socket;
};

// As 7 is odd, the values run through all 256 before they repeat (3, 10, 17 and so on), so a lost
// or swapped byte shows. The 300 bytes used below go past one such round.
QByteArray Pattern(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes.append(char(i * 7 + 3));
    }
    return bytes;
}

TEST(ChannelTest, AServerChannelEchoesOneConnectionAtATime) {
    Unit unit;
    ASSERT_FALSE(unit.address.isNull());
    Peer first;
    ASSERT_TRUE(first.Connect(unit.address, 10001));
    EXPECT_EQ(first.Echo(Pattern(300), 300), Pattern(300));
    // A bare socket: Qt's would connect again when the connection is reset while it connects.
    const int second = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(10001);
    to.sin_addr.s_addr = htonl(unit.address.toIPv4Address());
    ASSERT_EQ(::connect(second, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_TRUE(WaitFor([&] {
        char byte = 0;
        return recv(second, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
    })) << "the channel is busy: a second connection is reset at once";
    close(second);
    EXPECT_EQ(first.Echo("still", 5), QByteArray("still"));
    first.socket.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return unit.sim->channel(0).listening(); }));
    Peer third;
    ASSERT_TRUE(third.Connect(unit.address, 10001));
    EXPECT_EQ(third.Echo("again", 5), QByteArray("again"));
}

// A peer that closes and connects again at once: its close is not yet read when the new
// connection comes, and the channel, free by then, takes it.
TEST(ChannelTest, AConnectionRightAfterTheFirstClosedIsTaken) {
    Unit unit;
    ASSERT_FALSE(unit.address.isNull());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Peer first;
        ASSERT_TRUE(first.Connect(unit.address, 10001));
        ASSERT_EQ(first.Echo("first", 5), QByteArray("first"));
        first.socket.abort();  // and at once, with no turn of the unit's loop between:
        Peer next;
        ASSERT_TRUE(next.Connect(unit.address, 10001));
        EXPECT_EQ(next.Echo("next", 4), QByteArray("next"));
    }
}

TEST(ChannelTest, NothingPluggedInGivesNothingBack) {
    ChannelOptions none;
    none.serial = SerialSide::None;
    Unit unit(none);
    ASSERT_FALSE(unit.address.isNull());
    Peer peer;
    ASSERT_TRUE(peer.Connect(unit.address, 10002));
    // When nothing comes back the whole wait is spent, so it is kept at 300 ms instead of the
    // usual 3000.
    EXPECT_TRUE(peer.Echo("hello", 5, 300).isEmpty());
}

TEST(ChannelTest, APortChangeTakesEffectAtOnceAndAPortNoChannelMayHaveIsRefused) {
    Unit unit;
    ASSERT_FALSE(unit.address.isNull());
    // Connected before the first command, so that no line about the refused ports can be missed.
    QStringList log;
    QObject::connect(unit.sim.get(), &DeviceSimulator::logLine,
                     [&log](const QString& line) { log.append(line); });
    test::Client control;
    ASSERT_TRUE(control.Connect(unit.address));
    control.Send(SetPortCommand(CMD_SET_LOCAL_PORT, 3, 7703));
    // Waiting for the reply makes sure the unit has handled the command before the old port is
    // tried.
    ASSERT_FALSE(control.Take(11).isEmpty());
    Peer old;
    old.socket.connectToHost(unit.address, 10003);
    EXPECT_FALSE(old.socket.waitForConnected(500));
    Peer moved;
    ASSERT_TRUE(moved.Connect(unit.address, 7703));
    EXPECT_EQ(moved.Echo("x", 1), QByteArray("x"));
    moved.socket.disconnectFromHost();
    // Channel 3 must be listening on 7703 again, because the next step relies on that port being
    // taken when channel 5 asks for it.
    ASSERT_TRUE(WaitFor([&] { return unit.sim->channel(2).listening(); }));

    // Two frames in one write, 11 reply bytes for each, hence 22. Channel 4 asks for the unit's
    // own configuration port and channel 5 for a port in use; the two refusals have different
    // causes and different log lines.
    control.Send(SetPortCommand(CMD_SET_LOCAL_PORT, 4, kDevicePort) +
                 SetPortCommand(CMD_SET_LOCAL_PORT, 5, 7703));
    ASSERT_FALSE(control.Take(22).isEmpty());
    const QString all = log.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains("ch4 port 65530 is the configuration port")) << qPrintable(all);
    EXPECT_TRUE(all.contains("ch5 cannot listen on")) << "taken by channel 3";
}

TEST(ChannelTest, AClientChannelConnectsOutAndCarriesTheBytesBack) {
    QTcpServer remote;
    // Port 0 lets the system pick a free one. The server has to listen before the unit is built,
    // because the port goes into the unit's initial configuration.
    ASSERT_TRUE(remote.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    DeviceConfig initial = DeviceConfig::FactoryDefaults();
    // Index 5 is channel 6, and mode 1 makes it connect out to the remote address and port instead
    // of listening.
    initial.channels[5].mode = 1;
    initial.channels[5].remoteIp = HostAddress(127, 0, 0, 1);
    initial.channels[5].remotePort = remote.serverPort();
    Unit unit({}, initial);
    ASSERT_FALSE(unit.address.isNull());
    ASSERT_TRUE(WaitFor([&] { return remote.hasPendingConnections(); }));
    // The socket belongs to the server and is deleted with it.
    QTcpSocket* channel = remote.nextPendingConnection();
    channel->write("from the host");
    QByteArray got;
    EXPECT_TRUE(WaitFor([&] {
        got += channel->readAll();
        return got == "from the host";
    }));
}

TEST(ChannelTest, PacedBytesTakeTheLinesTime) {
    ChannelOptions paced;
    paced.pace = true;
    DeviceConfig initial = DeviceConfig::FactoryDefaults();
    initial.channels[1].serial = EncodeSerialByte(8, 1, 0, 0);  // 115200 8N1; channel 1 9600
    Unit unit(paced, initial);
    ASSERT_FALSE(unit.address.isNull());
    qint64 ms[2] = {};
    // The clock starts after the connection is made, so only the transfer counts. At ten bits a
    // byte, 960 bytes are 9600 bits: 1 s on channel 1 and about 83 ms on channel 2. Asking for a
    // factor of 5 where 12 is the ideal leaves room for delays outside the pacing.
    for (int k = 0; k < 2; ++k) {
        Peer peer;
        ASSERT_TRUE(peer.Connect(unit.address, quint16(10001 + k)));
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(peer.Echo(Pattern(960), 960, 10000), Pattern(960));
        ms[k] = clock.elapsed();
    }
    // 960 bytes are a second at 9600 8N1 and a twelfth of it at 115200.
    EXPECT_GT(ms[0], 5 * ms[1]) << ms[0] << " ms against " << ms[1] << " ms";
}

TEST(ChannelTest, APseudoTerminalCarriesBytesBothWays) {
    QTemporaryDir dir;
    ChannelOptions pty;
    pty.serial = SerialSide::Pty;
    pty.ptyDir = dir.path();
    Unit unit(pty);
    ASSERT_FALSE(unit.address.isNull());
    // The link to a channel's terminal is named after the unit's address and the channel number,
    // so several units can share one directory.
    const QString link = dir.filePath(unit.address.toString() + QStringLiteral("-ch7"));
    ASSERT_TRUE(QFileInfo(link).isSymLink()) << qPrintable(link);
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. With O_NONBLOCK a
    // read finding nothing returns -1 at once, so the polling below cannot hang.
    const int terminal = open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(terminal, 0);
    Peer peer;
    ASSERT_TRUE(peer.Connect(unit.address, 10007));
    peer.socket.write("to the serial port");
    QByteArray serial;
    EXPECT_TRUE(WaitFor([&] {
        char buffer[256];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            serial.append(buffer, n);
        }
        return serial == "to the serial port";
    })) << serial.constData();
    ASSERT_EQ(write(terminal, "from it", 7), 7);
    // Nothing is sent here; Echo only waits for the 7 bytes written at the terminal's end.
    EXPECT_EQ(peer.Echo({}, 7), QByteArray("from it"));
    close(terminal);
}

// What stands where a terminal's link goes is replaced only when it is a link a simulator left
// to a terminal that is gone; at exit only the links it made go.
TEST(ChannelTest, APseudoTerminalsLinkNeverReplacesWhatItDidNotMake) {
    QTemporaryDir dir;
    DeviceSimulator::Options options;
    options.quiet = true;
    options.channels = true;
    options.channelOptions.serial = SerialSide::Pty;
    options.channelOptions.ptyDir = dir.path();
    auto sim = std::make_unique<DeviceSimulator>(options);
    QHostAddress address;
    const auto at = [&](int channel) {
        return dir.filePath(QStringLiteral("%1-ch%2").arg(address.toString()).arg(channel));
    };
    // What stands there is made before the unit listens, at each address it tries.
    for (int n = loopback::kDevsimObstacleHosts; n < 255 && sim->serverAddress().isNull(); ++n) {
        address = QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
        test::WriteFile(at(1), "keep");
        ASSERT_EQ(mkfifo(QFile::encodeName(at(2)).constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/pts/999999"), at(3)));  // a stale one
        ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), at(4)));
        if (!sim->Listen(address)) {
            for (int channel = 1; channel <= 4; ++channel) {
                QFile::remove(at(channel));
            }
        }
    }
    ASSERT_FALSE(sim->serverAddress().isNull());
    EXPECT_TRUE(QFileInfo(at(1)).isFile() && !QFileInfo(at(1)).isSymLink());
    EXPECT_FALSE(QFileInfo(at(2)).isSymLink());
    EXPECT_TRUE(QFileInfo(at(3)).symLinkTarget().startsWith("/dev/pts/"));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(at(3)).symLinkTarget())) << "replaced";
    EXPECT_EQ(QFileInfo(at(4)).symLinkTarget(), QStringLiteral("/etc/hostname"));
    EXPECT_TRUE(QFileInfo(at(5)).isSymLink());
    sim.reset();
    QFile kept(at(1));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep");
    struct stat st = {};
    EXPECT_EQ(lstat(QFile::encodeName(at(2)).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(QFileInfo(at(4)).symLinkTarget(), QStringLiteral("/etc/hostname"));
    EXPECT_FALSE(QFileInfo(at(3)).isSymLink()) << "its own link goes at exit";
    EXPECT_FALSE(QFileInfo(at(5)).isSymLink());
}

// Sent unpaced at a terminal that reads slowly, or at a loopback plug whose TCP peer reads
// slowly: what arrives is what was sent, in order, none dropped.
TEST(ChannelTest, ASlowReaderHoldsTheSenderBackAndLosesNothing) {
    QTemporaryDir dir;
    ChannelOptions pty;
    pty.serial = SerialSide::Pty;
    pty.ptyDir = dir.path();
    Unit unit(pty);
    ASSERT_FALSE(unit.address.isNull());
    const QString link = dir.filePath(unit.address.toString() + QStringLiteral("-ch2"));
    const int terminal = open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(terminal, 0);
    QByteArray sent;
    for (int i = 0; i < 256 * 1024; ++i) {
        // i * 31 alone would repeat after 256 bytes, and a lost block of that size would go
        // unseen. i / 251 shifts the values a little each round, so equal stretches do not line
        // up.
        sent.append(char((i * 31 + i / 251) & 0xFF));
    }
    Peer peer;
    ASSERT_TRUE(peer.Connect(unit.address, 10002));
    peer.socket.write(sent);
    QByteArray serial;
    int turns = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            // At most 1024 bytes on each fourth turn: the 256 KiB need at least 256 reads, or 1024
            // turns, which is why the limit is 60 s.
            if (++turns % 4 == 0) {  // a slow reader: now and then, a little
                char buffer[1024];
                const ssize_t n = read(terminal, buffer, sizeof buffer);
                if (n > 0) {
                    serial.append(buffer, n);
                }
            }
            return serial.size() >= sent.size();
        },
        60000));
    // The sizes are compared first, so a loss is reported as two numbers. The contents are
    // compared inside EXPECT_TRUE, which keeps 256 KiB out of the failure message.
    EXPECT_EQ(serial.size(), sent.size());
    EXPECT_TRUE(serial == sent) << "in order, nothing missing";
    close(terminal);

    Unit plugged;
    ASSERT_FALSE(plugged.address.isNull());
    Peer slow;
    ASSERT_TRUE(slow.Connect(plugged.address, 10003));
    // Without a limit Qt would take in all that arrives, however slowly the test reads. At 4096
    // bytes the rest stays with the system, whose full buffers then hold back the channel.
    slow.socket.setReadBufferSize(4096);  // takes what the system holds, no more
    slow.socket.write(sent);
    QByteArray back;
    EXPECT_TRUE(WaitFor(
        [&] {
            back += slow.socket.read(1024);
            return back.size() >= sent.size();
        },
        60000));
    EXPECT_TRUE(back == sent);
}

}  // namespace
}  // namespace tarnel::devsim

namespace tarnel::devsim {
namespace {

TEST(ChannelTest, TheChannelsFollowTheUnitToItsNewAddress) {
    // Starts looking at 240 in the block of its own, because the test later checks that nothing
    // answers at the address the unit left.
    Unit unit({}, DeviceConfig::FactoryDefaults(), 240);
    ASSERT_FALSE(unit.address.isNull());
    QHostAddress target;
    for (int n = 200; n < 255 && target.isNull(); ++n) {
        // A target counts as free when the device port can be bound there. The probe is destroyed
        // at the end of each round, so it no longer holds the port when the unit moves in.
        QTcpServer probe;
        const QHostAddress a(QStringLiteral("127.0.%1.%2")
                                 .arg(loopback::kChannelHome.first)
                                 .arg(n));  // its own block
        target = probe.listen(a, kDevicePort) ? a : QHostAddress();
    }
    ASSERT_FALSE(target.isNull());
    test::Client control;
    ASSERT_TRUE(control.Connect(unit.address));
    const uint32_t ip = target.toIPv4Address();
    control.Send(SetNetworkCommand(ip, HostAddress(255, 255, 255, 0), (ip & 0xFFFFFF00u) | 1));
    ASSERT_FALSE(control.Take(20).isEmpty());
    // The reply comes over the old address and the move follows, so the new one is awaited before
    // connecting.
    ASSERT_TRUE(WaitFor([&] { return unit.sim->serverAddress() == target; }));
    Peer there;
    ASSERT_TRUE(there.Connect(target, 10004));
    EXPECT_EQ(there.Echo("moved", 5), QByteArray("moved"));
    Peer old;
    // unit.address was set in the constructor and does not follow the move, so it still names the
    // old address.
    old.socket.connectToHost(unit.address, 10004);
    EXPECT_FALSE(old.socket.waitForConnected(500));
}

}  // namespace
}  // namespace tarnel::devsim
