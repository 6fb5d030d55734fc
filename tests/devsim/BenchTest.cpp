// A commissioning bench: factory units at one address, one after another; each moved unit
// answers at its new address, and the next appears after the gap; a state directory keeps
// what was confirmed across sessions.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "DeviceBench.h"
#include "Done.h"
#include "LoopbackBlocks.h"
#include "TestSupport.h"
#include "config/Address.h"
#include "wire/CommandFrames.h"
#include "wire/Payloads.h"

namespace tarnel::devsim {
namespace {

using test::Client;
using test::WaitFor;

// Each test uses last numbers of its own, 200 and 11 to 13 or 201 and 21, so their units do not
// meet.
QHostAddress InBenchBlock(int n) {
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(loopback::kBench.first).arg(n));
}

// The MAC of the unit answering at address, read over a fresh connection.
MacAddress MacAt(const QHostAddress& address) {
    Client client;
    if (!client.Connect(address)) {
        // A failed connection and a short reply both give an all-zero MAC, so the caller's
        // comparison fails instead of the helper.
        return {};
    }
    client.Send(RequestCommand(CMD_QUERY_MAC));
    MacAddress mac{};
    const QByteArray reply = client.Take(kFrameOverhead + qsizetype(mac.size()));
    if (reply.size() == kFrameOverhead + qsizetype(mac.size())) {
        mac = MacView(FrameView(reply)).mac();
    }
    return mac;
}

// Moves the unit at from to to and confirms there, as commissioning does.
void Commission(const QHostAddress& from, const QHostAddress& to) {
    // A failed ASSERT here leaves only this function; the calling test goes on.
    Client client;
    ASSERT_TRUE(client.Connect(from));
    const uint32_t ip = to.toIPv4Address();
    const QByteArray network =
        SetNetworkCommand(ip, HostAddress(255, 255, 255, 0), (ip & 0xFFFFFF00u) | 1u);
    client.Send(network);
    // The reply is as long as the command. It must be read off before confirming, or its bytes
    // would count towards the next reply.
    ASSERT_EQ(client.Take(network.size()).size(), network.size());
    client.Send(RequestCommand(CMD_CONFIRM));
    ASSERT_EQ(client.Take(kFrameOverhead + kConfigPayloadLong).size(),
              kFrameOverhead + kConfigPayloadLong);
}

DeviceSimulator::Options Quiet() {
    DeviceSimulator::Options options;
    options.quiet = true;
    return options;
}

TEST(BenchTest, UnitsAppearOneAfterAnotherAtTheBenchAndStayWhereTheyMoved) {
    const QHostAddress at = InBenchBlock(200);
    DeviceBench bench(3, at, Quiet(), {}, 50);
    ASSERT_TRUE(Done(bench.Start()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bench.unit(i).state(),
                  [i] {
                      DeviceConfig factory = DeviceConfig::FactoryDefaults();
                      // Units are indexed from 0 but their MACs are numbered from 1: unit(0) has
                      // MacOfUnit(1).
                      factory.mac = DeviceBench::MacOfUnit(i + 1);
                      return factory;
                  }())
            << "unit " << i << " is fresh from the box";
    }
    EXPECT_EQ(MacAt(at), DeviceBench::MacOfUnit(1));
    EXPECT_EQ(MacAt(at), DeviceBench::MacOfUnit(1)) << "a unit not moved stays";

    Commission(at, InBenchBlock(11));
    // The next unit takes the address only after a delay, so asking for its MAC at once could find
    // nobody.
    ASSERT_TRUE(WaitFor([&] { return bench.current() == 1; }));
    EXPECT_EQ(MacAt(at), DeviceBench::MacOfUnit(2));
    EXPECT_EQ(MacAt(InBenchBlock(11)), DeviceBench::MacOfUnit(1));

    Commission(at, InBenchBlock(12));
    ASSERT_TRUE(WaitFor([&] { return bench.current() == 2; }));
    Commission(at, InBenchBlock(13));
    // After the last unit no index follows, so the wait watches the unit's own address instead of
    // current().
    ASSERT_TRUE(WaitFor([&] { return bench.unit(2).serverAddress() == InBenchBlock(13); }));
    EXPECT_EQ(bench.current(), -1) << "every unit has left the bench";
    QTcpSocket nobody;
    nobody.connectToHost(at, kDevicePort);
    EXPECT_FALSE(nobody.waitForConnected(2000)) << "nobody is at the bench";
    EXPECT_EQ(MacAt(InBenchBlock(12)), DeviceBench::MacOfUnit(2));
}

TEST(BenchTest, AStateDirectoryKeepsWhatWasConfirmedAcrossSessions) {
    const QTemporaryDir dir;
    const QHostAddress at = InBenchBlock(201);
    {
        // The inner scope destroys the first bench before the second one starts on the same
        // addresses and directory.
        DeviceBench bench(2, at, Quiet(), dir.path(), 10);
        ASSERT_TRUE(Done(bench.Start()));
        Commission(at, InBenchBlock(21));
        ASSERT_TRUE(WaitFor([&] { return bench.current() == 1; }));
    }
    EXPECT_TRUE(QFileInfo::exists(
        dir.filePath(FormatMac(DeviceBench::MacOfUnit(1).data()) + QStringLiteral(".json"))));
    DeviceBench again(2, at, Quiet(), dir.path(), 10);
    ASSERT_TRUE(Done(again.Start()));
    EXPECT_TRUE(again.commissionedAtStart(0));
    EXPECT_FALSE(again.commissionedAtStart(1));
    // No wait is needed: unit 0 was restored as commissioned, so the queue begins with unit 1.
    EXPECT_EQ(again.current(), 1) << "the commissioned unit is out of the queue";
    EXPECT_EQ(MacAt(InBenchBlock(21)), DeviceBench::MacOfUnit(1));
    EXPECT_EQ(MacAt(at), DeviceBench::MacOfUnit(2));
}

}  // namespace
}  // namespace tarnel::devsim
