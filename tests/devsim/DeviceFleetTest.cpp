// The simulated fleet in-process: one device per address, each with its own configuration, its
// own MAC and its own state document; a fleet of one is the plain simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "DeviceFleet.h"
#include "LoopbackBlocks.h"
#include "TestSupport.h"
#include "documents/ConfigDocument.h"
#include "wire/CommandFrames.h"

namespace tarnel::devsim {
namespace {

using test::Client;
using test::WaitFor;

// The fleet tests that open sockets start their search at this last octet. If it is taken the
// block found lies higher up, so they ask the fleet for its addresses and never compute them from
// this constant.
constexpr int kFirstFleetN = loopback::kDevsimFleetHosts;

// Addresses nothing listens on: loading state files binds no socket.
const QList<QHostAddress> kUnboundAddresses{QHostAddress(QStringLiteral("127.0.0.201")),
                                            QHostAddress(QStringLiteral("127.0.0.202")),
                                            QHostAddress(QStringLiteral("127.0.0.203"))};

DeviceSimulator::Options Quiet() {
    DeviceSimulator::Options options;
    options.quiet = true;
    return options;
}

// The complete frame, not just the payload: 4 bytes of head, 6 of MAC and 4 of tail make 14. The
// size is the same for any MAC, so MacReply({}).size() serves where only the number of bytes to
// wait for matters.
QByteArray MacReply(const MacAddress& mac) {
    return MakeFrame(RPL_MAC, QByteArray(reinterpret_cast<const char*>(mac.data()), 6));
}

// The address stays the factory one, unlike in UnitAt: this is what a device holds when its fleet
// has loaded its state files but has not listened.
DeviceConfig FactoryWithMac(const MacAddress& mac) {
    DeviceConfig config = DeviceConfig::FactoryDefaults();
    config.mac = mac;
    return config;
}

// A fleet's unit once it listens: the factory values at its address, with that address's MAC.
DeviceConfig UnitAt(const QHostAddress& address) {
    DeviceConfig config = test::FactoryAt(address);
    // Set after FactoryAt, whose MAC would otherwise stay. A fleet of one keeps that MAC, so the
    // test for it compares with FactoryAt and not with this function.
    config.mac = DeviceFleet::MacOfAddress(address);
    return config;
}

// The log lines the source emits from now on, kept as long as the source lives.
template <typename Source>
const QStringList& Record(Source& source) {
    // On the heap because the connection below goes on writing to it after this function has
    // returned. The reference handed out dangles once the source is gone, so read the lines before
    // resetting a fleet.
    auto* lines = new QStringList;
    // Without a receiver object the lambda runs directly in whichever thread emits. The list has
    // no lock, so the source has to emit in the test's own thread, even when its devices run
    // elsewhere.
    QObject::connect(&source, &Source::logLine,
                     [lines](const QString& line) { lines->append(line); });
    // QObject emits destroyed from its base destructor, so lines logged while the derived parts
    // are torn down still find the list alive.
    QObject::connect(&source, &QObject::destroyed, [lines] { delete lines; });
    return *lines;
}

using test::WriteFile;

TEST(DeviceFleetMac, FourOctetsBehindAFirstByteTheDeviceTakes) {
    const std::pair<const char*, MacAddress> cases[] = {
        {"127.0.0.10", {0x04, 0x12, 0x7F, 0x00, 0x00, 0x0A}},
        {"192.168.1.200", {0x04, 0x12, 0xC0, 0xA8, 0x01, 0xC8}},
        {"0.0.0.0", {0x04, 0x12, 0x00, 0x00, 0x00, 0x00}},
        {"::1", {0x04, 0x12, 0x00, 0x00, 0x00, 0x01}},
    };
    for (const auto& [text, mac] : cases) {
        const MacAddress derived =
            DeviceFleet::MacOfAddress(QHostAddress(QString::fromLatin1(text)));
        EXPECT_EQ(derived, mac) << text;
        EXPECT_NE(derived[0], 0) << text;
        // A multiple of four has its two lowest bits clear, the multicast and the locally
        // administered bit. A first byte of 05 leaves a remainder of 1, and the device refuses it
        // in the SetMacRejected case of the logic tests.
        EXPECT_EQ(derived[0] % 4, 0) << text;
    }
    // The state tests write their documents by hand under names of this form, so a changed scheme
    // would leave those documents unread.
    EXPECT_EQ(DeviceFleet::StateFileName(QHostAddress(QStringLiteral("127.0.0.10"))),
              QStringLiteral("127.0.0.10.json"));
}

TEST(DeviceFleetTest, EachDeviceHasItsOwnMacAndConfiguration) {
    auto fleet = DeviceFleet::ListenOnFreeLoopbackBlock(3, kFirstFleetN, Quiet());
    ASSERT_NE(fleet, nullptr);
    ASSERT_EQ(fleet->size(), 3);
    // The clients outlive the loop: the second half sends over the connection of device 1 while
    // the other two stay open and idle.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < fleet->size(); ++i) {
        const MacAddress mac = DeviceFleet::MacOfAddress(fleet->address(i));
        EXPECT_EQ(fleet->device(i).state(), UnitAt(fleet->address(i)));
        EXPECT_EQ(fleet->device(i).storedState(), UnitAt(fleet->address(i)));
        // Looking a device up by address has to give the very same object as looking it up by
        // index, so the pointers are compared and not the contents.
        EXPECT_EQ(fleet->device(fleet->address(i)), &fleet->device(i));
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->Connect(fleet->address(i)));
        clients.back()->Send(RequestCommand(CMD_QUERY_MAC));
        EXPECT_EQ(clients.back()->Take(MacReply(mac).size()), MacReply(mac)) << i;
    }

    const QByteArray setPort = SetPortCommand(CMD_SET_LOCAL_PORT, 3, 8001);
    clients[1]->Send(setPort);
    // The reply to a set command is as long as the command, 11 bytes here. Waiting for it makes
    // sure the device has handled the command before its state is read.
    ASSERT_TRUE(clients[1]->WaitForBytes(setPort.size()));
    // Commands count channels from 1 and the array from 0, so channel 3 is index 2.
    EXPECT_EQ(fleet->device(1).state().channels[2].localPort, 8001);
    for (int i : {0, 2}) {
        EXPECT_EQ(fleet->device(i).state().channels[2].localPort,
                  DeviceConfig::FactoryDefaults().channels[2].localPort);
        // An exact list, so a command delivered to a neighbour shows even if it changed nothing
        // there.
        EXPECT_EQ(fleet->device(i).receivedFrames(),
                  QList<QByteArray>{RequestCommand(CMD_QUERY_MAC)});
    }
    EXPECT_EQ(fleet->device(1).receivedFrames(),
              (QList<QByteArray>{RequestCommand(CMD_QUERY_MAC), setPort}));
    EXPECT_EQ(fleet->device(QHostAddress(QStringLiteral("127.0.0.255"))), nullptr);
}

TEST(DeviceFleetTest, LogLinesNameTheDevice) {
    auto fleet = DeviceFleet::ListenOnFreeLoopbackBlock(2, kFirstFleetN, Quiet());
    ASSERT_NE(fleet, nullptr);
    const QStringList& lines = Record(*fleet);
    Client client;
    ASSERT_TRUE(client.Connect(fleet->address(1)));
    client.Send(RequestCommand(CMD_QUERY_MAC));
    ASSERT_TRUE(client.WaitForBytes(MacReply({}).size()));
    ASSERT_TRUE(WaitFor([&] { return lines.size() >= 3; }));  // connection, RX, TX
    // Time, direction, then the device's own address.
    for (const QString& line : lines) {
        // section counts from 0, so field 2 is the third word of the line. Only device 1 was
        // contacted, so a line with another address would be mislabelled.
        EXPECT_EQ(line.section(QLatin1Char(' '), 2, 2), fleet->address(1).toString())
            << qPrintable(line);
    }
}

TEST(DeviceFleetTest, DevicesSpreadOverThreadsAnswerAndLogHere) {
    auto fleet = DeviceFleet::ListenOnFreeLoopbackBlock(3, kFirstFleetN, Quiet());
    ASSERT_NE(fleet, nullptr);
    // Connected to the fleet before the devices move to their threads, so the recording also shows
    // that lines from those threads still come out of the fleet object.
    const QStringList& lines = Record(*fleet);
    fleet->SpreadOverThreads(2);
    // Each round opens a new connection to each device, so a device must answer again after its
    // first client has gone. It also fixes the count of two RX lines expected below.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < fleet->size(); ++i) {
            Client client;
            ASSERT_TRUE(client.Connect(fleet->address(i)));
            client.Send(RequestCommand(CMD_QUERY_MAC));
            const QByteArray reply = MacReply(DeviceFleet::MacOfAddress(fleet->address(i)));
            EXPECT_EQ(client.Take(reply.size()), reply) << i;
        }
    }
    for (int i = 0; i < fleet->size(); ++i) {
        const QString rx = QStringLiteral(" RX ") + fleet->address(i).toString() + QLatin1Char(' ');
        // A reply can reach the client before the log line from the device's thread is delivered
        // here, so the count is polled. It must be exactly two, so a line delivered twice fails as
        // well.
        EXPECT_TRUE(WaitFor([&] {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const QString& line) { return line.contains(rx); }) == 2;
        })) << i;
    }
    // Called while the devices still live on their own threads, so the call has to work across
    // threads.
    fleet->CloseAllConnections();
    fleet.reset();  // the devices go on their own threads
}

TEST(DeviceFleetTest, AFleetOfOneIsThePlainSimulator) {
    auto fleet = DeviceFleet::ListenOnFreeLoopbackBlock(1, kFirstFleetN, Quiet());
    ASSERT_NE(fleet, nullptr);
    EXPECT_EQ(fleet->device(0).state(), test::FactoryAt(fleet->address(0)));
    const QStringList& lines = Record(*fleet);
    // Both recordings start before the client connects, so the first line in each comes from the
    // same event and the two can be compared.
    const QStringList& deviceLines = Record(fleet->device(0));
    Client client;
    ASSERT_TRUE(client.Connect(fleet->address(0)));
    ASSERT_TRUE(WaitFor([&] { return !lines.isEmpty() && !deviceLines.isEmpty(); }));
    // With one device the line passes through unaltered, without the address that the fleet of two
    // puts in as third word.
    EXPECT_EQ(lines[0], deviceLines[0]);
}

TEST(DeviceFleetTest, TakenAddressesAreSkipped) {
    auto first = DeviceFleet::ListenOnFreeLoopbackBlock(2, kFirstFleetN, Quiet());
    ASSERT_NE(first, nullptr);
    // Starts the second search on an address the first fleet still holds. If the first has .20 and
    // .21, the search begins at 20 and must end at .22 or above.
    const int n = int(first->address(0).toIPv4Address() & 0xFF);
    auto second = DeviceFleet::ListenOnFreeLoopbackBlock(2, n, Quiet());
    ASSERT_NE(second, nullptr);
    EXPECT_GT(second->address(0).toIPv4Address(), first->address(1).toIPv4Address());
    // A block is consecutive: one taken address inside it rules out the whole block, not just that
    // address.
    EXPECT_EQ(second->address(1).toIPv4Address(), second->address(0).toIPv4Address() + 1);
}

TEST(DeviceFleetStateTest, EachDocumentIsLaidOverItsDevicesOwnDefaults) {
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("127.0.0.202.json")),
              R"({"format": "tarnel-device-config", "version": 1,
                  "channels": [{"channel": 3, "localPort": 8001}]})");
    WriteFile(dir.filePath(QStringLiteral("127.0.0.203.json")),
              R"({"format": "tarnel-device-config", "version": 1, "mac": "08-00-27-01-02-03"})");
    // Never told to listen, so the devices keep the factory IP, and the expected values below come
    // from FactoryWithMac.
    DeviceFleet fleet(kUnboundAddresses, Quiet(), dir.path());
    const Expected<void> loaded = fleet.LoadStateFiles();
    ASSERT_TRUE(loaded) << qPrintable(StateFileText(loaded.error()));

    const DeviceConfig untouched = FactoryWithMac(DeviceFleet::MacOfAddress(kUnboundAddresses[0]));
    EXPECT_EQ(fleet.device(0).state(), untouched);
    // The document names only channel 3's port, so the MAC still derives from the address and the
    // rest is factory. In the next document the MAC is given and wins over the derived one.
    DeviceConfig withPort = FactoryWithMac(DeviceFleet::MacOfAddress(kUnboundAddresses[1]));
    withPort.channels[2].localPort = 8001;
    EXPECT_EQ(fleet.device(1).state(), withPort);
    EXPECT_EQ(fleet.device(1).storedState(), withPort);
    EXPECT_EQ(fleet.device(2).state(), FactoryWithMac({0x08, 0x00, 0x27, 0x01, 0x02, 0x03}));
    // Loading only reads: a device without a document does not get one written.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("127.0.0.201.json"))));
}

TEST(DeviceFleetStateTest, ConfirmRewritesOnlyThatDevicesDocument) {
    QTemporaryDir dir;
    auto fleet = DeviceFleet::ListenOnFreeLoopbackBlock(2, kFirstFleetN, Quiet(), dir.path());
    ASSERT_NE(fleet, nullptr);
    Client client;
    ASSERT_TRUE(client.Connect(fleet->address(1)));
    const QByteArray setPort = SetPortCommand(CMD_SET_LOCAL_PORT, 3, 8001);
    // Both commands go out in one write, so the device has to take them apart and apply the port
    // before it confirms.
    client.Send(setPort + RequestCommand(CMD_CONFIRM));
    ASSERT_TRUE(WaitFor([&] { return fleet->device(1).receivedFrames().size() == 2; }));
    // The echo of the port command, 11 bytes, and then the whole configuration frame. The document
    // is opened only after this reply has arrived.
    ASSERT_TRUE(client.WaitForBytes(setPort.size() + kFrameOverhead + kConfigPayloadLong));

    const QString written = dir.filePath(DeviceFleet::StateFileName(fleet->address(1)));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(written);
    const Expected<ConfigDocument> parsed = ParseConfigDocument(file.readAll());
    ASSERT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error()));
    DeviceConfig expected = UnitAt(fleet->address(1));
    expected.channels[2].localPort = 8001;
    // Starts from a plain DeviceConfig and not from the expected values, so whatever differs
    // between the two has to come out of the document.
    DeviceConfig read;
    ApplyDocument(parsed.value(), &read);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(fleet->device(1).storedState(), expected);
    // Device 0 listened too but was never confirmed, so its file must not exist. The exact list
    // also catches a leftover temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{DeviceFleet::StateFileName(fleet->address(1))});
}

TEST(DeviceFleetStateTest, MissingDirectoryIsCreated) {
    QTemporaryDir dir;
    // Neither level exists yet, so the parent has to be created along with the directory itself.
    const QString stateDir = dir.filePath(QStringLiteral("site/fleet"));
    DeviceFleet fleet(kUnboundAddresses, Quiet(), stateDir);
    const Expected<void> loaded = fleet.LoadStateFiles();
    ASSERT_TRUE(loaded) << qPrintable(StateFileText(loaded.error()));
    EXPECT_TRUE(QFileInfo(stateDir).isDir());
}

// Every way a state directory or one of its documents is refused; nothing is changed.
TEST(DeviceFleetStateTest, RefusalsNameWhatIsWrong) {
    // prepare sets up one fault in a fresh directory and returns the path to hand to the fleet,
    // which in the last case is a plain file. The reason is matched as a part of the error text.
    struct Case {
        const char* name;
        std::function<QString(const QTemporaryDir&)> prepare;  // returns the state dir
        const char* reason;
    };
    // The fault sits at the second device, so device 0, which has no document, can be checked for
    // having kept its defaults.
    const QString second = QStringLiteral("127.0.0.202.json");
    const Case cases[] = {
        {"broken document",
         [&](const QTemporaryDir& d) {
             WriteFile(d.filePath(second), "{ broken");
             return d.path();
         },
         "not valid JSON"},
        {"too large",
         [&](const QTemporaryDir& d) {
             // One byte over the limit. Spaces alone are not valid JSON either, so the expected
             // reason also shows that the size is judged before the content.
             WriteFile(d.filePath(second), QByteArray(kConfigDocumentMaxBytes + 1, ' '));
             return d.path();
         },
         "larger than"},
        {"a directory",
         [&](const QTemporaryDir& d) {
             QDir(d.path()).mkdir(second);
             return d.path();
         },
         "not a regular file"},
        {"a FIFO",
         [&](const QTemporaryDir& d) {
             // Opening a FIFO to read normally blocks until a writer comes. The file type has to
             // be checked first, or the test would hang here instead of failing.
             mkfifo(QFile::encodeName(d.filePath(second)).constData(), 0600);
             return d.path();
         },
         "not a regular file"},
        {"dir is a file",
         [&](const QTemporaryDir& d) {
             WriteFile(d.filePath(QStringLiteral("plain")), "x");
             return d.filePath(QStringLiteral("plain"));
         },
         "is not a directory"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString stateDir = c.prepare(dir);
        DeviceFleet fleet(kUnboundAddresses, Quiet(), stateDir);
        const Expected<void> loaded = fleet.LoadStateFiles();
        ASSERT_FALSE(loaded) << c.name;
        const QString error = StateFileText(loaded.error());
        // The text starts with the path at fault. A document's path begins with the directory's,
        // so one check covers both kinds of refusal.
        EXPECT_TRUE(error.startsWith(stateDir)) << c.name << ": " << qPrintable(error);
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.reason)))
            << c.name << ": " << qPrintable(error);
        EXPECT_EQ(fleet.device(0).state(),
                  FactoryWithMac(DeviceFleet::MacOfAddress(kUnboundAddresses[0])))
            << c.name;
    }
}

}  // namespace
}  // namespace tarnel::devsim
