// The warnings of a wrong but legal configuration: what a document alone shows, what it makes
// of a device's own values, and --strict stopping a run on them.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "CliTestSupport.h"
#include "LoopbackBlocks.h"
#include "device/Checks.h"

namespace tarnel::cli::test {
namespace {

// The factory unit as a device reports it.
DecodedConfig Factory() {
    // With all channels and the serial bytes marked as reported, checks may rely on any value in
    // config.
    DecodedConfig reading;
    reading.config = DeviceConfig::FactoryDefaults();
    reading.channels = kChannelCount;
    reading.serial = true;
    return reading;
}

// Both arguments are JSON fragments that Document builds into a full text. A non-empty top ends
// with a comma because further keys follow it.
ConfigDocument Parsed(const QByteArray& channels, const QByteArray& top = {}) {
    const Expected<ConfigDocument> parsed = ParseConfigDocument(Document(channels, top));
    EXPECT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error()));
    return parsed.value();
}

// documentSays is a warning that the document alone must give and that must show again when it is
// laid over a device. deviceSays is one that appears only when the document's values meet the
// device's.
struct WarningCase {
    const char* name;
    QByteArray channels;
    QByteArray top;
    bool withNetwork;
    int clientChannel;         // 0, or a channel the device runs as a client
    const char* documentSays;  // nullptr: the document alone is fine
    const char* deviceSays;    // nullptr: nothing on the factory unit either
};

TEST(ChecksTest, EachWarningFromTheDocumentOrFromWhatItMakesOfTheDevice) {
    const WarningCase cases[] = {
        {"the configuration port",
         R"({"channel": 3, "localPort": 65530})",
         {},
         false,
         0,
         "channel 3 local port is 65530, the device's configuration port",
         nullptr},
        {"two channels of the document, one port",
         R"({"channel": 1, "localPort": 9000}, {"channel": 2, "localPort": 9000})",
         {},
         false,
         0,
         "channels 1 and 2 share local port 9000",
         nullptr},
        {"a port another channel of the device has",
         R"({"channel": 1, "localPort": 10002})",
         {},
         false,
         0,
         nullptr,
         "channels 1 and 2 share local port 10002"},
        {"a gateway outside the subnet the document names",
         {},
         R"("ip": "10.0.0.5", "mask": "255.255.255.0", "gateway": "10.0.1.1", )",
         true,
         0,
         "gateway 10.0.1.1 lies outside the device's subnet 10.0.0.0/255.255.255.0",
         nullptr},
        {"a new ip that leaves the device's gateway outside",
         {},
         R"("ip": "10.0.0.5", )",
         true,
         0,
         nullptr,
         "gateway 192.168.1.1 lies outside the device's subnet 10.0.0.0/255.255.255.0"},
        {"the same without --with-network changes nothing",
         {},
         R"("ip": "10.0.0.5", )",
         false,
         0,
         nullptr,
         nullptr},
        {"a client to 0.0.0.0",
         R"({"channel": 4, "mode": 1, "remoteIp": "0.0.0.0"})",
         {},
         false,
         0,
         "channel 4 works as a client to 0.0.0.0, which no host has",
         nullptr},
        {"a client channel of the device pointed at the device itself",
         R"({"channel": 5, "remoteIp": "192.168.1.200"})",
         {},
         false,
         5,
         nullptr,
         "channel 5 works as a client to the device's own address 192.168.1.200"},
        {"a server channel pointed at the device is fine",
         R"({"channel": 5, "remoteIp": "192.168.1.200"})",
         {},
         false,
         0,
         nullptr,
         nullptr},
    };
    for (const WarningCase& c : cases) {
        const ConfigDocument document = Parsed(c.channels, c.top);
        DecodedConfig device = Factory();
        if (c.clientChannel > 0) {
            // The channel number counts from 1 and the array from 0. Mode 1 makes the channel a
            // client, so the document can change its target without naming a mode itself.
            device.config.channels[size_t(c.clientChannel - 1)].mode = 1;
        }
        const QStringList own = DocumentWarnings(document);
        const QStringList made = DeviceWarnings(document, device, {c.withNetwork, false});
        if (c.documentSays != nullptr) {
            EXPECT_EQ(own, QStringList{QString::fromUtf8(c.documentSays)}) << c.name;
            // Only containment is required here, since the device's own values may add further
            // warnings to the document's.
            EXPECT_TRUE(made.contains(QString::fromUtf8(c.documentSays))) << c.name;
        } else {
            EXPECT_TRUE(own.isEmpty()) << c.name << ": " << qPrintable(own.join("; "));
        }
        if (c.deviceSays != nullptr) {
            // An exact match: the combination must give this one warning and nothing besides.
            EXPECT_EQ(made, QStringList{QString::fromUtf8(c.deviceSays)}) << c.name;
        } else if (c.documentSays == nullptr) {
            EXPECT_TRUE(made.isEmpty()) << c.name << ": " << qPrintable(made.join("; "));
        }
    }
}

TEST(ChecksTest, ADevicesOwnFaultsTheDocumentDoesNotTouchAreNotWarned) {
    DecodedConfig device = Factory();
    // Channels 7 and 8 now share a port, and the gateway set next lies outside the unit's
    // 192.168.1.x subnet. The document names only channel 1's port, so neither is its doing and no
    // warning is due, even with network changes allowed.
    device.config.channels[6].localPort = device.config.channels[7].localPort;
    device.config.gate = HostAddress(10, 0, 0, 1);
    EXPECT_TRUE(
        DeviceWarnings(Parsed(R"({"channel": 1, "localPort": 7001})"), device, {true, false})
            .isEmpty());
}

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and its
// own simulated device, and no settings or recorded frames carry over.
class StrictTest : public ::testing::Test {
  public:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so no command is started
        // with an unusable directory or an empty device address.
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(device.address.isEmpty());
    }
    QString File(const QByteArray& bytes) {
        return WriteFile(dir, QStringLiteral("d.json"), bytes);
    }
    QTemporaryDir dir;
    SimulatedDevice device;
};

TEST_F(StrictTest, ADocumentsOwnFaultStopsTheRunBeforeAnyDeviceIsContacted) {
    const QString doc = File(Document(R"({"channel": 3, "localPort": 65530})"));
    // The dry run shows the default: the warning goes to standard error under the document's name
    // and the exit code stays kExitOk.
    const CliRun warned =
        RunInProcess({QStringLiteral("apply"), doc, device.address, QStringLiteral("--dry-run")});
    EXPECT_EQ(warned.code, kExitOk);
    EXPECT_TRUE(warned.err.contains(doc + ": warning: channel 3 local port is 65530"))
        << warned.err.toStdString();
    // Forgets whatever the dry run sent, so the empty list checked below speaks for the strict run
    // alone.
    device.sim->ClearReceivedFrames();
    const CliRun strict =
        RunInProcess({QStringLiteral("apply"), doc, device.address, QStringLiteral("--strict")});
    EXPECT_EQ(strict.code, kExitInput);
    EXPECT_TRUE(device.Codes().empty()) << "not contacted";
}

TEST_F(StrictTest, ADevicesFaultStopsThatDeviceWithNothingChanged) {
    // The document is faultless by itself; the clash is with channel 2's factory port 10002. The
    // strict run therefore has to read the device before it can stop.
    const QString doc = File(Document(R"({"channel": 1, "localPort": 10002})"));
    const CliRun strict = RunInProcess({QStringLiteral("apply"), doc, device.address,
                                        QStringLiteral("--strict"), QStringLiteral("--json")});
    EXPECT_EQ(strict.code, kExitDevice);
    // The two queries are all the device received. A set command in this list would mean that the
    // run changed something before it stopped.
    EXPECT_EQ(device.Codes(), (std::vector<int>{Code(CMD_QUERY_CONFIG), Code(CMD_QUERY_MAC)}));
    ASSERT_EQ(strict.JsonLines().size(), 1u);
    const QJsonObject r = strict.JsonLines()[0];
    EXPECT_EQ(r["status"].toString(), QStringLiteral("unsafe"));
    EXPECT_EQ(r["warnings"].toArray().at(0).toString(),
              QStringLiteral("channels 1 and 2 share local port 10002"));

    // The same document without --strict goes through, and the simulator then really holds 10002
    // on channel 1, the duplicate that was warned about.
    const CliRun warned = RunInProcess({QStringLiteral("apply"), doc, device.address});
    EXPECT_EQ(warned.code, kExitOk) << "a warning alone changes no exit code";
    EXPECT_TRUE(warned.err.contains(device.address + ": warning: channels 1 and 2 share"));
    EXPECT_EQ(device.sim->state().channels[0].localPort, 10002);
}

TEST(ScanWarningTest, UnitsThatReportOneIpOrOneMacAreWarned) {
    devsim::DeviceSimulator::Options factory;
    factory.quiet = true;
    factory.addressedByListen = false;  // every unit reports 192.168.1.200
    std::vector<std::unique_ptr<devsim::DeviceSimulator>> units;
    QString net;
    // Tries one 127.0.n block after another until both addresses can be listened on. net stays
    // empty after a partial success, which keeps the loop going.
    for (int n = loopback::kScanWarning.first; n < loopback::kScanWarning.end() && net.isEmpty();
         ++n) {
        // Destroys the simulators of the failed attempt before the next block is tried. Those of
        // the successful attempt stay in units, which must outlive the scan.
        units.clear();
        bool all = true;
        for (int host : {5, 6}) {
            units.push_back(std::make_unique<devsim::DeviceSimulator>(factory));
            // Once one Listen has failed, the && skips the remaining one, as the block is given up
            // anyway.
            all = all && units.back()->Listen(
                             QHostAddress(QStringLiteral("127.0.%1.%2").arg(n).arg(host)));
        }
        net = all ? QStringLiteral("127.0.%1").arg(n) : QString();
    }
    ASSERT_FALSE(net.isEmpty());
    const CliRun scan = RunInProcess({QStringLiteral("scan"), net + ".0/24"});
    // The warning names the IP the units report and then the addresses they answered at, which
    // differ here because addressedByListen is off.
    EXPECT_TRUE(scan.err.contains("warning: 2 devices report the same IP 192.168.1.200: " + net +
                                  ".5 " + net + ".6"))
        << scan.err.toStdString();
    EXPECT_TRUE(scan.err.contains("warning: 2 devices report the same MAC 04-12-34-56-78-9A"))
        << "two plain simulators share the factory MAC";
}

}  // namespace
}  // namespace tarnel::cli::test
