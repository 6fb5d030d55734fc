// tarnel-devsim in fleet mode: several --listen values and ranges, one device each with its own
// MAC, log lines naming the device, --state-dir with the refusals of --state, and the option
// conflicts refused before anything listens.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "DeviceFleet.h"
#include "LoopbackBlocks.h"
#include "TestSupport.h"
#include "documents/ConfigDocument.h"
#include "wire/CommandFrames.h"
#include "wire/FrameDescription.h"

namespace tarnel::devsim {
namespace {

using test::Client;

// Last octet of the first address Start tries. A fleet in MoveTest.cpp searches from the same
// constant, so an address may already be taken when the tests run side by side; Start then moves
// on to a later block.
constexpr int kFirstFleetProgramN = loopback::kDevsimFleetProgramHosts;

// The whole frame that a device at address has to send. The MAC is derived from the address alone,
// so an answer from the wrong device doesn't match.
QByteArray MacReply(const QHostAddress& address) {
    const MacAddress mac = DeviceFleet::MacOfAddress(address);
    return MakeFrame(RPL_MAC, QByteArray(reinterpret_cast<const char*>(mac.data()), 6));
}

class FleetProgramTest : public ::testing::Test {
  protected:
    // Starts the program on the first free block of count addresses from kFirstFleetProgramN,
    // the first two given as a range and the rest one --listen each.
    void Start(int count, const QStringList& arguments) {
        // No step here: n moves only when a start was refused. The bound keeps the last address at
        // .254 or below, so with count 3 the last n tried is 252.
        for (int n = kFirstFleetProgramN; n + count - 1 <= 254;) {
            addresses.clear();
            QStringList listen{QStringLiteral("--listen"),
                               QStringLiteral("127.0.0.%1-%2").arg(n).arg(n + 1)};
            for (int i = 0; i < count; ++i) {
                addresses.append(QHostAddress(QStringLiteral("127.0.0.%1").arg(n + i)));
                if (i >= 2) {
                    listen << QStringLiteral("--listen") << addresses.back().toString();
                }
            }
            process = std::make_unique<QProcess>();
            // Named after n, so that each attempt looks for a file of its own.
            const QString ready = readyDir.filePath(QStringLiteral("ready-%1").arg(n));
            process->start(QStringLiteral(TARNEL_DEVSIM_PROGRAM),
                           listen + arguments + QStringList{QStringLiteral("--ready"), ready});
            ASSERT_TRUE(process->waitForStarted(10000));
            // Either outcome ends the wait: the ready file, or a program that has ended because it
            // could not listen.
            const bool settled = test::WaitFor([&] {
                return QFileInfo::exists(ready) || process->state() == QProcess::NotRunning;
            });
            ASSERT_TRUE(settled);
            // The result is not checked: a refused start may never print count lines, and its
            // error output decides below. Under --quiet the first look is enough, since no lines
            // are expected.
            test::WaitFor([&] {  // what it printed before the file, when it prints
                output += process->readAllStandardOutput();
                return arguments.contains(QStringLiteral("--quiet")) ||
                       output.count("listening on") == count;
            });
            if (QFileInfo::exists(ready)) {
                return;
            }
            // An address is taken: the next block starts past it.
            const QString error = QString::fromUtf8(process->readAllStandardError());
            const QRegularExpressionMatch taken =
                QRegularExpression(QStringLiteral("cannot listen on 127\\.0\\.0\\.(\\d+)"))
                    .match(error);
            // Only a taken address leads to another try; any other error fails the test with its
            // text.
            ASSERT_TRUE(taken.hasMatch()) << qPrintable(error);
            // With n 50, count 3 and .51 taken, the next block starts at .52, as every block
            // holding .51 would be refused again.
            n = taken.captured(1).toInt() + 1;
            // Lines of the refused attempt would otherwise count towards the next one's total.
            output.clear();
        }
        FAIL() << "no free block of loopback addresses";
    }
    // A test that has ended the program itself leaves nothing to do here. Waiting after the kill
    // reaps the program and frees its addresses before the next test.
    void TearDown() override {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

    std::unique_ptr<QProcess> process;
    // The block in use, ascending; on a retry it is filled afresh.
    QList<QHostAddress> addresses;
    // Standard output read so far. Reading drains the process, so tests append to this instead of
    // replacing it.
    QByteArray output;
    QTemporaryDir readyDir;
};

TEST_F(FleetProgramTest, OneDeviceAnsweringWithItsOwnMacPerAddress) {
    Start(3, {});
    QByteArray expectedStart;
    for (const QHostAddress& address : addresses) {
        // One line per device, in the order of the --listen values; startsWith leaves room for
        // later log lines.
        expectedStart += "listening on " + address.toString().toLatin1() + ":65530\n";
    }
    EXPECT_TRUE(output.startsWith(expectedStart)) << output.constData();
    for (const QHostAddress& address : addresses) {
        Client client;
        ASSERT_TRUE(client.Connect(address));
        client.Send(RequestCommand(CMD_QUERY_MAC));
        EXPECT_EQ(client.Take(MacReply(address).size()), MacReply(address))
            << qPrintable(address.toString());
    }
    const QByteArray query = ' ' + HexBytes(RequestCommand(CMD_QUERY_MAC)).toLatin1() + ' ';
    EXPECT_TRUE(test::WaitFor([&] {
        output += process->readAllStandardOutput();
        return output.count(" RX ") == addresses.size();
    })) << output.constData();
    // Each device logs its own query, under its own address.
    for (const QHostAddress& a : addresses) {
        EXPECT_EQ(output.count(" RX " + a.toString().toLatin1() + query), 1) << output.constData();
    }
    ::kill(pid_t(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 0);
}

TEST_F(FleetProgramTest, ConfirmWritesTheDevicesOwnDocumentInTheStateDir) {
    QTemporaryDir dir;
    Start(2, {QStringLiteral("--quiet"), QStringLiteral("--state-dir"), dir.path()});
    Client client;
    ASSERT_TRUE(client.Connect(addresses[1]));
    // The port is set before the confirm, as the document must already hold it. The second device
    // is used, so a document written under the first one's name would show.
    client.Send(SetPortCommand(CMD_SET_LOCAL_PORT, 3, 8001) + RequestCommand(CMD_CONFIRM));
    // Waits for both replies, the port command's and the long configuration. The file is opened
    // right after, so the test relies on the document being written before the confirm is
    // answered.
    ASSERT_TRUE(client.WaitForBytes(SetPortCommand(CMD_SET_LOCAL_PORT, 3, 8001).size() +
                                    kFrameOverhead + kConfigPayloadLong));
    QFile file(dir.filePath(DeviceFleet::StateFileName(addresses[1])));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    const Expected<ConfigDocument> parsed = ParseConfigDocument(file.readAll());
    ASSERT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error()));
    EXPECT_EQ(parsed.value().mac, DeviceFleet::MacOfAddress(addresses[1]));
    ASSERT_NE(parsed.value().Channel(3), nullptr);
    EXPECT_EQ(parsed.value().Channel(3)->localPort, 8001);
    // The device that got no confirm must leave no file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{DeviceFleet::StateFileName(addresses[1])});
}

// Runs the program to its end; none of these may ever listen.
struct Refusal {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // DIR stands for the test's temporary directory and is replaced before the start.
    QStringList arguments;
    // In the table below, 1 goes with arguments refused as such, 2 with a state document or
    // directory that can't be used.
    int exitCode;
    const char* message;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

// DIR/127.0.0.202.json, not valid JSON.
void WriteBrokenDocument(const QTemporaryDir& dir) {
    // The middle address of 201-203, so the fault lies beyond the first device's document.
    // StateDirIsAFile uses the same file as a plain file where a directory is wanted.
    QFile file(dir.filePath(QStringLiteral("127.0.0.202.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ broken");
}

class FleetRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(FleetRefusalTest, ExitsBeforeListening) {
    QTemporaryDir dir;
    WriteBrokenDocument(dir);
    QStringList arguments = GetParam().arguments;
    // Case matters: --state-dir is left alone while DIR/a.json becomes a path in the temporary
    // directory.
    arguments.replaceInStrings(QStringLiteral("DIR"), dir.path());
    QProcess process;
    process.start(QStringLiteral(TARNEL_DEVSIM_PROGRAM), arguments);
    // A program that went on to listen would not end, and fails here.
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), GetParam().exitCode);
    EXPECT_FALSE(process.readAllStandardOutput().contains("listening on"));
    const QString error = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().message))) << qPrintable(error);
}

QStringList Args(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* word : words) {
        list.append(QString::fromUtf8(word));
    }
    return list;
}

// Numbers in the messages: a /19 leaves 13 host bits, so 8192 addresses; 201-240 is 40 devices of
// 8 channels, so 320, where 256 channels make 32 devices.
INSTANTIATE_TEST_SUITE_P(
    Cases, FleetRefusalTest,
    ::testing::Values(
        Refusal{"StateAndStateDir",
                Args({"--listen", "127.0.0.201", "--state", "DIR/a.json", "--state-dir", "DIR"}), 1,
                "--state and --state-dir exclude each other"},
        Refusal{"StateForSeveral", Args({"--listen", "127.0.0.201-202", "--state", "DIR/a.json"}),
                1, "--state holds one device"},
        Refusal{"AddressTwice", Args({"--listen", "127.0.0.201-203", "--listen", "127.0.0.202"}), 1,
                "--listen names 127.0.0.202 more than once"},
        Refusal{"BackwardRange", Args({"--listen", "127.0.0.201-200"}), 1,
                "\"127.0.0.201-200\": the range ends at 127.0.0.200, before it starts"},
        Refusal{"TooMany", Args({"--listen", "127.0.0.0/19"}), 1,
                "8192 addresses, more than the 4096 allowed"},
        Refusal{"NotAnAddress", Args({"--listen", "device.local"}), 1,
                "--listen wants an IP address or a range"},
        Refusal{"BrokenDocument", Args({"--listen", "127.0.0.201-203", "--state-dir", "DIR"}), 2,
                "127.0.0.202.json:1:4: not valid JSON"},
        Refusal{"MorePtysThanTheSystemShares",
                Args({"--listen", "127.0.0.201-240", "--serial", "pty", "DIR"}), 1,
                "at most 256 channels (32 devices), not 320"},
        Refusal{"NoSuchSerialSide", Args({"--listen", "127.0.0.201", "--serial", "modem"}), 1,
                "--serial wants loopback, none or pty DIR"},
        Refusal{"StateDirIsAFile",
                Args({"--listen", "127.0.0.201-203", "--state-dir", "DIR/127.0.0.202.json"}), 2,
                "127.0.0.202.json: is not a directory"},
        Refusal{"ThisHost", Args({"--listen", "0.0.0.0"}), 1, "--listen 0.0.0.0: in 0.0.0.0/8"},
        Refusal{"Broadcast", Args({"--listen", "255.255.255.255"}), 1,
                "--listen 255.255.255.255: the broadcast address"},
        Refusal{"Multicast", Args({"--listen", "127.0.0.201", "--listen", "224.0.0.1"}), 1,
                "--listen 224.0.0.1: a multicast address"},
        Refusal{"Reserved", Args({"--listen", "240.0.0.1"}), 1, "reserved 240.0.0.0/4"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the program under a limit of open files, to its end or until killed after waitMs.
QProcess* UnderLimit(int files, const QStringList& arguments) {
    // The caller owns the process and waits for its end.
    auto* process = new QProcess;
    QStringList quoted;
    for (const QString& a : arguments) {
        // Quoted so the shell passes each argument as one word; an argument must not hold a single
        // quote itself.
        quoted.append(QLatin1Char('\'') + a + QLatin1Char('\''));
    }
    // The limit set in the shell carries over to the program. With exec the program replaces the
    // shell, so the exit code and error output are its own.
    process->start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("ulimit -n %1 && exec '%2' %3")
                                              .arg(files)
                                              .arg(QStringLiteral(TARNEL_DEVSIM_PROGRAM),
                                                   quoted.join(QLatin1Char(' ')))});
    process->waitForStarted(10000);
    return process;
}

TEST(FleetLimitTest, ASetThatCannotFitUnderTheLimitOfOpenFilesIsRefusedSayingHowManyFit) {
    // 20 units, whose 244 descriptors exceed the 200 allowed.
    std::unique_ptr<QProcess> process(UnderLimit(200, {"--listen", "127.0.0.201-220"}));
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 2);
    const QString error = QString::fromUtf8(process->readAllStandardError());
    EXPECT_TRUE(error.contains("20 units need 244 file descriptors")) << qPrintable(error);
    EXPECT_TRUE(error.contains("the limit of open files (200) fits 15")) << qPrintable(error);
}

}  // namespace
}  // namespace tarnel::devsim
