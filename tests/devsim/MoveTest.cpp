// A simulated unit on the network: it answers at the address it listens on, a network command
// moves it there for new connections while the one that sent it stays served, and its state
// document brings it back where it was moved to.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <QTcpServer>
#include <QTemporaryDir>

#include "DeviceFleet.h"
#include "DevicePortSockets.h"
#include "DeviceSimulator.h"
#include "LoopbackBlocks.h"
#include "TestSupport.h"
#include "config/Address.h"
#include "wire/CommandFrames.h"

namespace tarnel::devsim {
namespace {

using test::Client;
using test::WaitFor;

// Move targets come from 127.0.9.N, away from the 127.0.0.N the devices start on; so do the
// homes of the units whose old address is checked after the move.
constexpr int kMoveBlock = loopback::kDevsimMove.first;

// Each test takes its own part of the block, as the tests run side by side.
QHostAddress FreeMoveTarget(int from) {
    for (int n = from; n < 255; ++n) {
        const QHostAddress a(QStringLiteral("127.0.%1.%2").arg(kMoveBlock).arg(n));
        QTcpServer probe;
        if (probe.listen(a, kDevicePort)) {
            return a;
        }
    }
    return {};
}

// A home in the test's own part of the block: once the unit has moved off it, no other test
// can take it while this one checks that nothing answers there any more.
QHostAddress ListenInMoveBlock(DeviceSimulator& simulator, int from) {
    for (int n = from; n < 255; ++n) {
        const QHostAddress a(QStringLiteral("127.0.%1.%2").arg(kMoveBlock).arg(n));
        if (simulator.Listen(a)) {
            return a;
        }
    }
    return {};
}

// Whether a new connection to address:65530 is accepted (the client side alone).
bool Accepts(const QHostAddress& address) {
    QTcpSocket socket;
    socket.connectToHost(address, kDevicePort);
    return socket.waitForConnected(2000);
}

QByteArray NetworkTo(const QHostAddress& address) {
    const uint32_t ip = address.toIPv4Address();
    return SetNetworkCommand(ip, HostAddress(255, 255, 255, 0), (ip & 0xFFFFFF00u) | 1u);
}

struct Unit {
    explicit Unit(DeviceSimulator::Options options = {}) {
        options.quiet = true;
        sim = std::make_unique<DeviceSimulator>(options);
        QObject::connect(sim.get(), &DeviceSimulator::logLine,
                         [this](const QString& line) { log.append(line); });
    }
    std::unique_ptr<DeviceSimulator> sim;
    QStringList log;
    bool Logged(const char* text) const {
        return std::any_of(log.begin(), log.end(),
                           [text](const QString& l) { return l.contains(QLatin1String(text)); });
    }
};

TEST(MoveTest, ANetworkChangeMovesNewConnectionsAndKeepsTheOneThatSentIt) {
    Unit unit;
    const QHostAddress home = ListenInMoveBlock(*unit.sim, 240);
    ASSERT_FALSE(home.isNull());
    EXPECT_EQ(unit.sim->state(), test::FactoryAt(home)) << "it reports where it answers";
    const QHostAddress target = FreeMoveTarget(1);
    ASSERT_FALSE(target.isNull());

    Client sender;
    ASSERT_TRUE(sender.Connect(home));
    const QByteArray network = NetworkTo(target);
    sender.Send(network);
    ASSERT_EQ(sender.Take(network.size()).at(2), char(RPL_NETWORK));
    ASSERT_TRUE(WaitFor([&] { return unit.sim->serverAddress() == target; }));
    EXPECT_FALSE(Accepts(home)) << "no longer at the old address";

    Client newcomer;
    ASSERT_TRUE(newcomer.Connect(target));
    newcomer.Send(RequestCommand(CMD_QUERY_CONFIG));
    const QByteArray config = newcomer.Take(kFrameOverhead + kConfigPayloadLong);
    ASSERT_EQ(config.size(), kFrameOverhead + kConfigPayloadLong);
    EXPECT_EQ(HostAddressFromBytes(reinterpret_cast<const uint8_t*>(config.constData()) + 4),
              target.toIPv4Address());

    sender.Send(RequestCommand(CMD_CONFIRM));  // the old connection is still served
    EXPECT_EQ(sender.Take(kFrameOverhead + kConfigPayloadLong).size(),
              kFrameOverhead + kConfigPayloadLong);
    EXPECT_EQ(unit.sim->storedState().ip, target.toIPv4Address());
    EXPECT_TRUE(unit.Logged("new connections reach it there"));
}

TEST(MoveTest, AnAddressThatCannotBeBoundLeavesTheUnitUnreachable) {
    const QHostAddress taken = FreeMoveTarget(60);
    ASSERT_FALSE(taken.isNull());
    const tarnel::test::BoundOnly holder(taken);
    ASSERT_TRUE(holder.bound);
    const struct {
        QHostAddress to;
        const char* said;
    } cases[] = {{QHostAddress(QStringLiteral("10.9.9.9")), "not a loopback address"},
                 {taken, "cannot listen there"}};
    for (const auto& c : cases) {
        Unit unit;
        const QHostAddress home = ListenInMoveBlock(*unit.sim, 248);
        ASSERT_FALSE(home.isNull());
        Client sender;
        ASSERT_TRUE(sender.Connect(home));
        sender.Send(NetworkTo(c.to));
        ASSERT_EQ(sender.Take(NetworkTo(c.to).size()).at(2), char(RPL_NETWORK));
        ASSERT_TRUE(WaitFor([&] { return unit.Logged(c.said); })) << c.said;
        EXPECT_TRUE(unit.sim->serverAddress().isNull());
        EXPECT_EQ(unit.sim->address(), c.to);
        EXPECT_FALSE(Accepts(home));
    }
}

TEST(MoveTest, TwoUnitsMovedToOneAddressLeaveTheSecondUnreachable) {
    DeviceSimulator::Options options;
    options.quiet = true;
    auto fleet = DeviceFleet::ListenOnFreeLoopbackBlock(2, loopback::kDevsimProgramHosts, options);
    ASSERT_NE(fleet, nullptr);
    const QHostAddress target = FreeMoveTarget(120);
    ASSERT_FALSE(target.isNull());
    QStringList log;
    QObject::connect(fleet.get(), &DeviceFleet::logLine,
                     [&log](const QString& line) { log.append(line); });
    for (int i = 0; i < 2; ++i) {
        Client sender;
        ASSERT_TRUE(sender.Connect(fleet->address(i)));
        sender.Send(NetworkTo(target));
        ASSERT_FALSE(sender.Take(NetworkTo(target).size()).isEmpty());
        ASSERT_TRUE(WaitFor([&] { return fleet->device(i).address() == target; }));
    }
    EXPECT_EQ(fleet->device(0).serverAddress(), target);
    EXPECT_TRUE(fleet->device(1).serverAddress().isNull());
    EXPECT_TRUE(WaitFor([&] { return log.join(QLatin1Char('\n')).contains("cannot listen"); }));
}

TEST(MoveTest, AConfirmedMoveIsWhereTheUnitStartsNextTime) {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("unit.json"));
    DeviceSimulator::Options options;
    options.statePath = state;
    QHostAddress home;
    const QHostAddress target = FreeMoveTarget(180);
    ASSERT_FALSE(target.isNull());
    {
        Unit unit(options);
        ASSERT_EQ(unit.sim->LoadStateFile().error().cause, Cause::missing);
        home = DeviceSimulator::ListenOnFreeLoopback(*unit.sim, loopback::kDevsimMoveHosts);
        ASSERT_FALSE(home.isNull());
        Client sender;
        ASSERT_TRUE(sender.Connect(home));
        sender.Send(NetworkTo(target) + RequestCommand(CMD_CONFIRM));
        ASSERT_TRUE(
            sender.WaitForBytes(NetworkTo(target).size() + kFrameOverhead + kConfigPayloadLong));
    }
    Unit again(options);
    ASSERT_TRUE(again.sim->LoadStateFile());
    ASSERT_TRUE(again.sim->Listen(home));  // named after its --listen address still
    EXPECT_EQ(again.sim->serverAddress(), target);
    EXPECT_EQ(again.sim->state().ip, target.toIPv4Address());

    // A document that names a non-loopback address changes nothing about where it listens.
    test::WriteFile(state, R"({"format": "tarnel-device-config", "version": 1,
                               "ip": "192.168.1.200"})");
    Unit older(options);
    ASSERT_TRUE(older.sim->LoadStateFile());
    const QHostAddress at =
        DeviceSimulator::ListenOnFreeLoopback(*older.sim, loopback::kDevsimMoveHosts);
    EXPECT_EQ(older.sim->serverAddress(), at);
    EXPECT_EQ(older.sim->state().ip, HostAddress(192, 168, 1, 200));
}

TEST(MoveTest, FactoryUnitsReportTheFactoryNetworkWhereverTheyListen) {
    DeviceSimulator::Options options;
    options.quiet = true;
    options.addressedByListen = false;
    auto fleet =
        DeviceFleet::ListenOnFreeLoopbackBlock(2, loopback::kDevsimFleetProgramHosts, options);
    ASSERT_NE(fleet, nullptr);
    for (int i = 0; i < 2; ++i) {
        DeviceConfig expected = DeviceConfig::FactoryDefaults();
        expected.mac = DeviceFleet::MacOfAddress(fleet->address(i));
        EXPECT_EQ(fleet->device(i).state(), expected);
        EXPECT_EQ(fleet->device(i).serverAddress(), fleet->address(i));
    }
}

}  // namespace
}  // namespace tarnel::devsim
