// tarnel-cli in-process against simulated devices on loopback: what goes over the wire, what
// the devices end up with, and the exit codes.
#include <gtest/gtest.h>

#include <functional>

#include <QJsonArray>

#include "CliTestSupport.h"
#include "LoopbackBlocks.h"
#include "storage/DeviceConfigImage.h"
#include "wire/Protocol.h"

namespace tarnel::cli::test {
namespace {

using devsim::DeviceSimulator;

// Runs the command-line program against simulated devices listening on loopback and checks three
// things for each command: the frames a device received, the state it holds afterwards, and the
// exit code with its output. A test usually starts its devices, writes a document through the
// fixture, runs the program with its output captured, and compares the recorded command codes with
// an expected list. Those lists are built from the two queries that read a device, extended with
// the set, network and confirm commands in the order they must arrive. A device keeps recording
// across runs, so a test that makes several runs clears the frames when it wants to judge the
// later one alone.
const std::vector<int> kRead = {Code(CMD_QUERY_CONFIG), Code(CMD_QUERY_MAC)};

// Takes the first list by value and returns it extended, so calls nest from the inside out:
// Then(kRead, Then({a, b}, kRead)) is read, a, b, read back. The result is compared with Codes()
// as a whole, so an extra, lost or reordered frame fails the test.
std::vector<int> Then(std::vector<int> codes, const std::vector<int>& more) {
    codes.insert(codes.end(), more.begin(), more.end());
    return codes;
}

// The members are public because the argument makers in RefusalCases are plain lambdas that call
// File through a CliTest reference.
class CliTest : public ::testing::Test {
  public:
    // A fatal failure here makes gtest skip the test body, so no test writes files into a
    // directory that was not created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The counter goes up before it is used, giving doc1.json, doc2.json and so on, so a test can
    // hold several documents at once without one overwriting another. The files go away with the
    // temporary directory.
    QString File(const QByteArray& bytes) {
        return WriteFile(dir, QStringLiteral("doc%1.json").arg(++files), bytes);
    }
    QTemporaryDir dir;
    int files = 0;
};

TEST_F(CliTest, ExportApplyToAnotherDeviceExportGivesTheSameChannels) {
    SimulatedDevice source;
    SimulatedDevice target;
    ASSERT_FALSE(source.address.isEmpty());
    ASSERT_FALSE(target.address.isEmpty());
    DeviceConfig config = DeviceConfig::FactoryDefaults();
    for (int i = 0; i < kChannelCount; ++i) {
        config.channels[size_t(i)].localPort = uint16_t(4000 + i);
        config.channels[size_t(i)].remoteIp = HostAddress(10, 0, 1, uint8_t(i));
        config.channels[size_t(i)].serial = EncodeSerialByte(uint8_t(1 + i), i % 2, i % 3, 1);
    }
    config.ip = HostAddress(10, 0, 0, 9);
    source.sim->SetState(config);

    const QString exported = dir.filePath(QStringLiteral("source.json"));
    ASSERT_EQ(
        RunInProcess({QStringLiteral("export"), source.address, QStringLiteral("-o"), exported})
            .code,
        kExitOk);
    const CliRun apply = RunInProcess({QStringLiteral("apply"), exported, target.address});
    EXPECT_EQ(apply.code, kExitOk) << apply.err.toStdString();
    EXPECT_TRUE(apply.err.contains(QLatin1String("--with-network"))) << "the ip is skipped, said";

    // With --json the export prints its document as a JSON line on standard output, so the copy is
    // read from there, while the original comes from the file that -o wrote. Both ways out are
    // covered.
    const CliRun again =
        RunInProcess({QStringLiteral("--json"), QStringLiteral("export"), target.address});
    const ConfigDocument copy = ConfigDocumentFromJson(again.JsonLines().at(0)).value();
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ConfigDocument original = ParseConfigDocument(file.readAll()).value();
    EXPECT_EQ(copy.channels, original.channels);
    EXPECT_NE(copy.ip, original.ip);
    // The documents could agree and both be wrong, so the target's own state is also compared with
    // the values set at the start.
    EXPECT_EQ(target.sim->state().channels, config.channels);
}

TEST_F(CliTest, PartialDocumentChangesOnlyWhatItNamesAndASecondApplySendsNothing) {
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    // Documents number channels from 1 and the configuration arrays from 0: channel 2 is
    // channels[1] and channel 5 is channels[4] in the expectations below.
    const QString doc = File(Document(
        R"({"channel": 2, "localPort": 8002}, {"channel": 5, "baud": 115200, "dataBits": 8,
            "parity": "even", "stopBits": 2, "mode": 0})"));
    const QStringList arguments = {QStringLiteral("apply"), doc, device.address,
                                   QStringLiteral("--json")};

    const CliRun first = RunInProcess(arguments);
    EXPECT_EQ(first.code, kExitOk) << first.err.toStdString();
    // The four serial fields of channel 5 travel as one command. Its mode of 0 is what the device
    // already has, so it adds no frame.
    EXPECT_EQ(device.Codes(),
              Then(kRead, Then({Code(CMD_SET_LOCAL_PORT), Code(CMD_SET_SERIAL)}, kRead)));
    DeviceConfig expected = device.Factory();
    expected.channels[1].localPort = 8002;
    expected.channels[4].serial = EncodeSerialByte(8, 1, 2, 1);
    EXPECT_EQ(device.sim->state(), expected);
    const QJsonObject result = first.JsonLines().at(0);
    EXPECT_TRUE(result[QLatin1String("changed")].toBool());
    // Two changes for the six settings named: one port, and one serial setting that takes baud,
    // data bits, parity and stop bits together.
    EXPECT_EQ(result[QLatin1String("changes")].toArray().size(), 2);
    EXPECT_TRUE(result[QLatin1String("verified")].toBool());
    EXPECT_EQ(result[QLatin1String("address")].toString(), device.address);

    // Without this the frames of the first run would still stand in front of those of the second.
    device.sim->ClearReceivedFrames();
    const CliRun second = RunInProcess(arguments + QStringList{QStringLiteral("--confirm")});
    EXPECT_EQ(second.code, kExitOk);
    // With no difference found there is nothing to verify, so no second read follows the first;
    // the confirm comes straight after it.
    EXPECT_EQ(device.Codes(), Then(kRead, {Code(CMD_CONFIRM)})) << "confirm is always sent";
    EXPECT_FALSE(second.JsonLines().at(0)[QLatin1String("changed")].toBool());
    EXPECT_TRUE(second.JsonLines().at(0)[QLatin1String("confirmed")].toBool());
}

TEST_F(CliTest, FillFactoryReplacesAChannelWholeAndADryRunSaysWhatTheDeviceWouldBe) {
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    // Channel 4 is moved off the factory values in two settings the document does not name.
    // Whether they return to factory tells a filled channel from one that is merely patched.
    DeviceConfig changed = device.Factory();
    changed.channels[3].remotePort = 9999;
    changed.channels[3].serial = EncodeSerialByte(8, 1, 2, 1);
    device.sim->SetState(changed);
    const QString doc = File(Document(R"({"channel": 4, "localPort": 7004})"));
    const CliRun dry = RunInProcess({QStringLiteral("apply"), doc, device.address,
                                     QStringLiteral("--fill-factory"), QStringLiteral("--dry-run"),
                                     QStringLiteral("--json")});
    ASSERT_EQ(dry.code, kExitOk) << dry.err.toStdString();
    // The dry run reports the whole resulting configuration. Channel 4 is at index 3, with 7004
    // from the document, while remote port 9999 has gone back to 10004 and the baud to 9600.
    const QJsonObject wouldBe = dry.JsonLines().at(0)[QLatin1String("wouldBe")].toObject();
    const QJsonObject four = wouldBe[QLatin1String("channels")].toArray().at(3).toObject();
    EXPECT_EQ(four[QLatin1String("localPort")].toInt(), 7004);
    EXPECT_EQ(four[QLatin1String("remotePort")].toInt(), 10004);
    EXPECT_EQ(four[QLatin1String("baud")].toInt(), 9600);
    EXPECT_EQ(device.sim->state(), changed) << "a dry run changes nothing";

    // The same arguments without --dry-run must leave the device in the state that was just
    // announced.
    const CliRun run = RunInProcess(
        {QStringLiteral("apply"), doc, device.address, QStringLiteral("--fill-factory")});
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    EXPECT_EQ(device.sim->state().channels[3].localPort, 7004);
    EXPECT_EQ(device.sim->state().channels[3].remotePort, 10004);
    EXPECT_EQ(device.sim->state().channels[3].serial,
              DeviceConfig::FactoryDefaults().channels[3].serial);
}

TEST_F(CliTest, DryRunReadsAndPrintsTheFramesButSendsNone) {
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    const CliRun run =
        RunInProcess({QStringLiteral("set"), device.address, QStringLiteral("ch3.localPort=8003"),
                      QStringLiteral("--dry-run"), QStringLiteral("--confirm")});
    EXPECT_EQ(run.code, kExitOk);
    // A dry run still has to read the device, since the frames to print depend on what differs
    // from its present state. Neither the set command nor the confirm follows.
    EXPECT_EQ(device.Codes(), kRead);
    // The port is sent high byte first: 8003 is 0x1F43, hence 1F 43. The third byte, 02, is the
    // command code, the same position that Codes() reads.
    EXPECT_TRUE(run.out.contains(QLatin1String("FA FB 02 03 03 1F 43 00 00 FC FD")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("confirm")));
    EXPECT_EQ(device.sim->state(), device.Factory());
}

TEST_F(CliTest, NetworkGoesLastThenTheDeviceIsFollowedToItsNewAddress) {
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    // The new address must be free on the device port, because the simulator starts listening
    // there when it moves. NobodyAddress probes by binding a temporary listener, which is gone
    // again before the run begins.
    const QString moved = NobodyAddress(kMoveBlock);
    const CliRun run =
        RunInProcess({QStringLiteral("set"), device.address, QStringLiteral("ip=") + moved,
                      QStringLiteral("ch1.serial=115200/8/even/2"), QStringLiteral("--confirm"),
                      QStringLiteral("--json")});
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    // Read, set, read back; the network command; then read back and confirm at the new address.
    EXPECT_EQ(
        device.Codes(),
        Then(kRead,
             Then({Code(CMD_SET_SERIAL)},
                  Then(kRead, Then({Code(CMD_SET_NETWORK)}, Then(kRead, {Code(CMD_CONFIRM)}))))));
    EXPECT_EQ(device.sim->serverAddress().toString(), moved);
    EXPECT_EQ(device.sim->storedState().ip, QHostAddress(moved).toIPv4Address());
    EXPECT_EQ(device.sim->storedState().channels[0].serial, EncodeSerialByte(8, 1, 2, 1));
    const QJsonObject result = run.JsonLines().at(0);
    // The result keeps the address the user gave and names the new one separately, so the line can
    // still be matched to its target after the move.
    EXPECT_EQ(result[QLatin1String("address")].toString(), device.address);
    EXPECT_EQ(result[QLatin1String("movedTo")].toString(), moved);
    EXPECT_TRUE(result[QLatin1String("verified")].toBool());
    EXPECT_TRUE(result[QLatin1String("confirmed")].toBool());
    EXPECT_EQ(result[QLatin1String("after")][QLatin1String("ip")].toString(), moved);
}

// Each way a run must stop: what the devices received and the exit code.
struct RefusalCase {
    const char* name;
    DeviceSimulator::Options options;
    // The arguments, given the document file maker and the two devices' addresses.
    std::function<QStringList(CliTest&, const QString&, const QString&)> arguments;
    int exitCode;
    std::vector<int> received;  // by the first device; the second receives nothing
    const char* said;           // on standard error or in the result
};

// Yields three commands in this order: local port ch 1, remote port ch 1, local port ch 2. A
// failure at the second therefore leaves one applied and one unsent, and the messages must tell
// these apart.
const QByteArray kThreeChanges = Document(
    R"({"channel": 1, "localPort": 7001, "remotePort": 7101}, {"channel": 2, "localPort": 7002})");

std::vector<RefusalCase> RefusalCases() {
    DeviceSimulator::Options refusing;
    refusing.failCodes = {Code(CMD_SET_REMOTE_PORT)};
    DeviceSimulator::Options silent;
    silent.silent = true;
    DeviceSimulator::Options closing;
    // The two read queries count towards the three, so the connection closes after the first
    // command that changes something.
    closing.closeAfter = 3;
    // The inner lambda captures the document and the extra arguments by value, since it is kept in
    // the table and called long after this helper has returned.
    const auto apply = [](const QByteArray& doc, QStringList more) {
        return [doc, more](CliTest& t, const QString& a, const QString&) {
            return QStringList{QStringLiteral("apply"), t.File(doc), a} + more;
        };
    };
    return {
        {"226 mid-run", refusing, apply(kThreeChanges, {QStringLiteral("--confirm")}), kExitDevice,
         Then(kRead, {Code(CMD_SET_LOCAL_PORT), Code(CMD_SET_REMOTE_PORT)}),
         "not sent: set local port ch 2"},
        {"silent device",
         silent,
         apply(kThreeChanges, {}),
         kExitUnreachable,
         {Code(CMD_QUERY_CONFIG)},
         "no reply"},
        {"closed mid-run", closing, apply(kThreeChanges, {}), kExitUnreachable,
         Then(kRead, {Code(CMD_SET_LOCAL_PORT)}),
         "sent, no answer: may have been applied: set remote port ch 1"},
        {"closed after a network change that does not move it", closing,
         [](CliTest&, const QString& a, const QString&) {
             return QStringList{QStringLiteral("set"), a, QStringLiteral("mask=255.255.0.0"),
                                QStringLiteral("--confirm")};
         },
         kExitUnreachable, Then(kRead, {Code(CMD_SET_NETWORK)}), "applied: set network"},
        {"--with-network with two targets",
         {},
         [](CliTest& t, const QString& a, const QString& b) {
             return QStringList{QStringLiteral("apply"),
                                t.File(Document({}, R"("ip": "127.0.9.1", )")), a, b,
                                QStringLiteral("--with-network")};
         },
         kExitInput,
         {},
         "single device"},
        {"mac with first byte 0x51",
         {},
         apply(Document({}, R"("mac": "51-00-00-00-00-01", )"), {QStringLiteral("--with-mac")}),
         kExitInput,
         {},
         "multiple of 4"},
        {"typo'd key",
         {},
         apply(Document(R"({"channel": 1, "locaPort": 7001})"), {}),
         kExitInput,
         {},
         "channels[0].locaPort: unknown key"},
        {"set with a rate the device does not know",
         {},
         [](CliTest&, const QString& a, const QString&) {
             return QStringList{QStringLiteral("set"), a, QStringLiteral("ch1.localPort=7001"),
                                QStringLiteral("ch2.serial=14400/8/none/1")};
         },
         kExitInput,
         {},
         "14400 is not a rate the device knows"},
    };
}

TEST_F(CliTest, EveryRefusalStopsTheRunAndGivesItsExitCode) {
    for (const RefusalCase& c : RefusalCases()) {
        SCOPED_TRACE(c.name);
        // Each case gets two new devices, so no frames or settings carry over from the case
        // before.
        SimulatedDevice first(c.options);
        SimulatedDevice second;
        ASSERT_FALSE(first.address.isEmpty());
        ASSERT_FALSE(second.address.isEmpty());
        const CliRun run =
            RunInProcess(QStringList{QStringLiteral("--timeout-ms"), QStringLiteral("300")} +
                         c.arguments(*this, first.address, second.address));
        EXPECT_EQ(run.code, c.exitCode) << run.err.toStdString();
        EXPECT_EQ(first.Codes(), c.received);
        // Holds for every case, including the one that names both devices as targets.
        EXPECT_TRUE(second.Codes().empty());
        EXPECT_TRUE((run.out + run.err).contains(QLatin1String(c.said)))
            << (run.out + run.err).toStdString();
    }
}

TEST_F(CliTest, FleetRunGoesOnPastAFailingDeviceAndTheHighestExitCodeWins) {
    DeviceSimulator::Options refusing;
    refusing.failCodes = {Code(CMD_SET_LOCAL_PORT)};
    SimulatedDevice good;
    SimulatedDevice bad(refusing);
    ASSERT_FALSE(good.address.isEmpty());
    ASSERT_FALSE(bad.address.isEmpty());
    // The list also exercises the file format: a comment line, an empty line, and a comment after
    // an address. Exactly two targets must come out of it.
    const QString targets = WriteFile(
        dir, QStringLiteral("targets"),
        ("# site A\n" + good.address + "\n\n" + bad.address + "  # the odd one\n").toUtf8());
    const QString doc = File(Document(R"({"channel": 1, "localPort": 7001})"));

    const CliRun run = RunInProcess({QStringLiteral("--json"), QStringLiteral("apply"), doc,
                                     QStringLiteral("--targets"), targets, QStringLiteral("-j"),
                                     QStringLiteral("2")});
    EXPECT_EQ(run.code, kExitDevice);
    ASSERT_EQ(run.JsonLines().size(), 2u);
    // Two devices are worked on at once, but the result lines must follow the order of the targets
    // file, whichever device finishes first.
    EXPECT_EQ(run.JsonLines()[0][QLatin1String("status")].toString(), QLatin1String("ok"));
    EXPECT_EQ(run.JsonLines()[1][QLatin1String("status")].toString(), QLatin1String("refused"));
    EXPECT_EQ(good.sim->state().channels[0].localPort, 7001);

    // The options have to be complete when the device is constructed, so a lambda called on the
    // spot builds them.
    SimulatedDevice silent([] {
        DeviceSimulator::Options o;
        o.silent = true;
        return o;
    }());
    ASSERT_FALSE(silent.address.isEmpty());
    const CliRun worse = RunInProcess({QStringLiteral("--timeout-ms"), QStringLiteral("300"),
                                       QStringLiteral("apply"), doc, silent.address, bad.address});
    // The silent device comes first and the refusing one last, so this also shows that the code is
    // not simply that of the last device: unreachable outranks refused.
    EXPECT_EQ(worse.code, kExitUnreachable);
}

TEST_F(CliTest, ShortFormDeviceExportsWhatItHasAndSaysWhatIsMissing) {
    DeviceSimulator::Options form72;
    form72.form72 = true;
    SimulatedDevice device(form72);
    ASSERT_FALSE(device.address.isEmpty());
    const CliRun run = RunInProcess({QStringLiteral("export"), device.address});
    EXPECT_EQ(run.code, kExitOk);
    const Expected<ConfigDocument> parsed = ParseConfigDocument(run.out.toUtf8());
    ASSERT_TRUE(parsed.has_value()) << run.out.toStdString();
    // The short reply covers the first three channels and carries no serial settings. The export
    // must leave out what it was not told, and not fill it with factory values.
    ASSERT_EQ(parsed.value().channels.size(), 3u);
    EXPECT_FALSE(parsed.value().channels[0].HasSerial());
    EXPECT_TRUE(run.err.contains(QLatin1String("72-byte"))) << run.err.toStdString();
}

TEST_F(CliTest, ShortFormDeviceGetsWhatItDoesNotReportSentAndSaysWhatCannotBeReadBack) {
    DeviceSimulator::Options form72;
    form72.form72 = true;
    SimulatedDevice device(form72);
    ASSERT_FALSE(device.address.isEmpty());
    // Both entries hold factory values. The difference is that channel 2 is among the three
    // channels reported and channel 6 is not, so equality can be established for channel 2 alone.
    const QString doc = File(Document(R"({"channel": 2, "localPort": 10002},
        {"channel": 6, "localPort": 10006, "baud": 9600, "dataBits": 8, "parity": "none",
         "stopBits": 1})"));
    const CliRun run =
        RunInProcess({QStringLiteral("--json"), QStringLiteral("apply"), doc, device.address});
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    EXPECT_EQ(device.Codes(),
              Then(kRead, Then({Code(CMD_SET_LOCAL_PORT), Code(CMD_SET_SERIAL)}, kRead)))
        << "channel 2 is reported and equal; channel 6 is not reported, so it is sent";
    const QJsonObject result = run.JsonLines().at(0);
    EXPECT_TRUE(result[QLatin1String("changed")].toBool());
    // The read back takes place but says nothing about channel 6, so the run succeeds without
    // claiming that it was verified.
    EXPECT_FALSE(result[QLatin1String("verified")].toBool());
    EXPECT_TRUE(run.err.contains(QLatin1String("cannot be read back: channel 6")))
        << run.err.toStdString();

    // The serial settings are sent together in one command. With only a baud given, the rest would
    // have to come from the device, which does not report them in this form, so the run stops
    // after reading.
    const QString partial = File(Document(R"({"channel": 1, "baud": 19200})"));
    device.sim->ClearReceivedFrames();
    EXPECT_EQ(RunInProcess({QStringLiteral("apply"), partial, device.address}).code, kExitDevice);
    EXPECT_EQ(device.Codes(), kRead) << "half a serial setting cannot be laid over nothing";
}

TEST_F(CliTest, ExportNamesAChannelWhoseSerialByteHasNoDocumentForm) {
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    DeviceConfig config = DeviceConfig::FactoryDefaults();
    // The low four bits of 0x2F are 15. Index 6 is the channel that the message calls channel 7.
    config.channels[6].serial = 0x2F;  // baud code 15
    device.sim->SetState(config);
    const CliRun run = RunInProcess({QStringLiteral("export"), device.address});
    EXPECT_EQ(run.code, kExitOk);
    const ConfigDocument document = ParseConfigDocument(run.out.toUtf8()).value();
    ASSERT_EQ(document.channels.size(), 8u);
    // The channel stays in the document without its serial settings, and its neighbour keeps its
    // own: one odd byte costs neither the channel nor the export.
    EXPECT_FALSE(document.channels[6].HasSerial());
    EXPECT_TRUE(document.channels[5].HasSerial());
    EXPECT_TRUE(run.err.contains(QLatin1String("channel 7"))) << run.err.toStdString();
}

TEST_F(CliTest, ScanFindsExactlyTheSimulatedDevicesInAddressOrder) {
    // A /24 of these tests' own, away from the 127.0.0.N of the other test processes: the
    // first one whose three addresses are free.
    const std::vector<int> hosts = {200, 3, 77};
    std::vector<std::unique_ptr<DeviceSimulator>> sims;
    QString net;
    for (int n = loopback::kCliScan.first; n < loopback::kCliScan.end() && net.isEmpty(); ++n) {
        // Drops the simulators of the previous attempt, which may have bound some of their
        // addresses before one was taken.
        sims.clear();
        bool all = true;
        for (int host : hosts) {
            DeviceSimulator::Options options;
            options.quiet = true;
            sims.push_back(std::make_unique<DeviceSimulator>(options));
            // After one failed bind the remaining hosts are not tried, and net stays empty, so the
            // loop goes on to the next block. When all three succeed, net ends the loop and the
            // simulators stay listening.
            all = all &&
                  sims.back()->Listen(QHostAddress(QStringLiteral("127.0.%1.%2").arg(n).arg(host)));
        }
        net = all ? QStringLiteral("127.0.%1").arg(n) : QString();
    }
    ASSERT_FALSE(net.isEmpty());
    const CliRun run = RunInProcess(
        {QStringLiteral("scan"), net + QStringLiteral(".0/24"), QStringLiteral("--json")});
    EXPECT_EQ(run.code, kExitOk);
    QStringList found;
    for (const QJsonObject& line : run.JsonLines()) {
        found.append(line[QLatin1String("address")].toString());
        EXPECT_EQ(line[QLatin1String("document")][QLatin1String("mac")].toString(),
                  QLatin1String("04-12-34-56-78-9A"));
    }
    EXPECT_EQ(found, (QStringList{net + QStringLiteral(".3"), net + QStringLiteral(".77"),
                                  net + QStringLiteral(".200")}));
    // A /15 spans 131072 addresses; the scan rejects it as an input error.
    EXPECT_EQ(RunInProcess({QStringLiteral("scan"), QStringLiteral("127.0.0.0/15")}).code,
              kExitInput);
}

TEST_F(CliTest, ShowAndConfirmManyDevicesInTheOrderGiven) {
    SimulatedDevice a;
    SimulatedDevice b;
    ASSERT_FALSE(a.address.isEmpty());
    ASSERT_FALSE(b.address.isEmpty());
    // One at a time: each device that ends makes room for the next.
    const CliRun show = RunInProcess(
        {QStringLiteral("show"), b.address, a.address, QStringLiteral("-j"), QStringLiteral("1")});
    EXPECT_EQ(show.code, kExitOk);
    EXPECT_LT(show.out.indexOf(b.address), show.out.indexOf(a.address));
    EXPECT_TRUE(show.out.contains(QLatin1String("ch8  server  local 10008")));
    EXPECT_EQ(a.Codes(), kRead);

    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    // RunInProcess passes false for the last field, so RunCli is called directly here with true,
    // which turns on the progress line. That line must stay on standard error and out of the
    // output.
    EXPECT_EQ(RunCli({QStringLiteral("show"), a.address, b.address}, {&out, &err, true}), kExitOk);
    EXPECT_TRUE(err.data().contains("[2/2] 0 failed")) << "the terminal's progress line";
    EXPECT_FALSE(out.data().contains("failed"));

    // Both show runs have queried this device. After clearing, the single code below proves that
    // confirm does not read the device first.
    b.sim->ClearReceivedFrames();
    const CliRun confirm =
        RunInProcess({QStringLiteral("confirm"), a.address, b.address, QStringLiteral("--json")});
    EXPECT_EQ(confirm.code, kExitOk);
    EXPECT_EQ(confirm.JsonLines().size(), 2u);
    EXPECT_EQ(b.Codes(), std::vector<int>{Code(CMD_CONFIRM)});
}

// A record no device would take: a port of 70000, a baud of 300, parity 7, reserved bytes.
DeviceConfigImage OddRecord() {
    DeviceConfigImage record;
    record.reserved = {1, 2, 3, 4, 5, 6, 7, 8};
    record.ip = ToNetworkField(HostAddress(10, 1, 2, 3));
    record.mac = {0x51, 0, 0, 0, 0, 1};
    record.pad = {0xAB, 0xCD};
    for (size_t i = 0; i < record.localPort.size(); ++i) {
        record.localPort[i] = 70000 + int32_t(i);
        record.baudRate[i] = 300;
        record.parity[i] = 7;
        record.mode[i] = -1;
    }
    return record;
}

TEST_F(CliTest, HistoryRoundTripsAUsersDatByteForByte) {
    const QByteArray original = OddRecord().Serialize();
    const QString usersDat = WriteFile(dir, QStringLiteral("users.dat"), original);

    const CliRun summary = RunInProcess({QStringLiteral("history"), usersDat});
    EXPECT_EQ(summary.code, kExitOk);
    EXPECT_TRUE(summary.out.contains(QLatin1String("70000"))) << summary.out.toStdString();

    const CliRun json =
        RunInProcess({QStringLiteral("history"), usersDat, QStringLiteral("--json")});
    ASSERT_EQ(json.code, kExitOk);
    ASSERT_EQ(json.JsonLines().size(), 1u);
    const QString doc = File(json.out.toUtf8());
    const QString copy = dir.filePath(QStringLiteral("copy.dat"));
    // The target file does not exist yet, so each byte of the copy has to come from the JSON. Any
    // field missing from the document form would show as a difference from the original.
    ASSERT_EQ(RunInProcess({QStringLiteral("history"), copy, QStringLiteral("--from"), doc}).code,
              kExitOk);
    QFile written(copy);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), original);

    // A partial document changes what it names and keeps every other byte.
    const QString partial = File(R"({"format": "tarnel-history-record", "version": 1,
                                     "channels": [{"channel": 2, "localPort": 4002}]})");
    ASSERT_EQ(
        RunInProcess({QStringLiteral("history"), usersDat, QStringLiteral("--from"), partial}).code,
        kExitOk);
    QFile laid(usersDat);
    ASSERT_TRUE(laid.open(QIODevice::ReadOnly));
    // Channel 2 is localPort[1], which goes from 70001 to 4002. The same expected record serves
    // for the long file below, as it starts from the same bytes and takes the same partial
    // document.
    DeviceConfigImage expected = OddRecord();
    expected.localPort[1] = 4002;
    EXPECT_EQ(laid.readAll(), expected.Serialize());

    // A file cut to 100 bytes does not hold a whole record and is rejected as bad input.
    const QString shortFile = WriteFile(dir, QStringLiteral("short.dat"), original.left(100));
    EXPECT_EQ(RunInProcess({QStringLiteral("history"), shortFile}).code, kExitInput);

    // A file longer than a record is written from its record, and kept whole beside it first.
    const QByteArray longer = original + "tail the record does not hold";
    const QString longFile = WriteFile(dir, QStringLiteral("long.dat"), longer);
    const CliRun kept =
        RunInProcess({QStringLiteral("history"), longFile, QStringLiteral("--from"), partial});
    EXPECT_EQ(kept.code, kExitOk);
    EXPECT_TRUE(kept.err.contains("kept whole as " + longFile + ".whole"))
        << kept.err.toStdString();
    QFile whole(longFile + ".whole");
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_EQ(whole.readAll(), longer);
    QFile cut(longFile);
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    // The rewritten file holds the changed record and nothing after it; the tail survives in the
    // .whole copy.
    EXPECT_EQ(cut.readAll(), expected.Serialize());
}

}  // namespace
}  // namespace tarnel::cli::test
