// tarnel-cli test against simulated units whose channels carry bytes, and against peers of
// these tests' own on a channel's port that give back what a faulty line would.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>

#include "CliTestSupport.h"
#include "LoopbackBlocks.h"

namespace tarnel::cli::test {
namespace {

using devsim::DeviceSimulator;

// Callers adjust the returned options before building a SimulatedDevice from them. The argument
// picks what sits on the serial side: the default sends each byte back, None leaves the line open
// so that nothing returns.
DeviceSimulator::Options WithChannels(devsim::SerialSide serial = devsim::SerialSide::Loopback) {
    DeviceSimulator::Options options;
    options.channels = true;
    options.channelOptions.serial = serial;
    return options;
}

// The channels of a --json test result by number.
std::map<int, QJsonObject> Channels(const CliRun& run) {
    std::map<int, QJsonObject> channels;
    // Reads the first JSON line only, so the run must have been made with --json. Keying by the
    // reported number lets a test look a channel up without relying on the order of the array.
    for (const QJsonValue& c : run.JsonLines().at(0)[QLatin1String("channels")].toArray()) {
        channels[c[QLatin1String("channel")].toInt()] = c.toObject();
    }
    return channels;
}

QString Outcome(const std::map<int, QJsonObject>& channels, int n) {
    // A channel missing from the result makes at() throw, which fails the test. An entry without
    // an outcome gives an empty string, which equals none of the outcomes expected here.
    return channels.at(n)[QLatin1String("outcome")].toString();
}

CliRun RunTest(const QString& address, QStringList more = {}) {
    // The 300 ms timeout keeps the runs that wait for silence short. Extra arguments go after the
    // address and the timeout.
    return RunInProcess(QStringList{QStringLiteral("--json"), QStringLiteral("test"), address,
                                    QStringLiteral("--timeout-ms"), QStringLiteral("300")} +
                        more);
}

TEST(TestCommandTest, EveryChannelOfAUnitWithLoopbackPlugsEchoes) {
    SimulatedDevice unit(WithChannels());
    ASSERT_FALSE(unit.address.isEmpty());
    const CliRun run = RunTest(unit.address);
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    const auto channels = Channels(run);
    // Stops the test here if the count is off: over an empty map the loop below would check
    // nothing and still pass.
    ASSERT_EQ(channels.size(), 8u);
    for (const auto& [n, c] : channels) {
        EXPECT_EQ(c[QLatin1String("outcome")].toString(), QStringLiteral("echoed")) << n;
        // No --bytes is given, so 64 is the command's own pattern length. The faulty peers further
        // down count on the same number.
        EXPECT_EQ(c[QLatin1String("received")].toInt(), 64);
        EXPECT_EQ(c[QLatin1String("configuredBaud")].toInt(), 9600);
    }
}

TEST(TestCommandTest, NothingPluggedInIsNoEchoAndAPortChangedWithSetIsTestedThere) {
    SimulatedDevice bare(WithChannels(devsim::SerialSide::None));
    ASSERT_FALSE(bare.address.isEmpty());
    const CliRun none = RunTest(bare.address, {QStringLiteral("--channels"), QStringLiteral("2")});
    EXPECT_EQ(none.code, kExitDevice);
    EXPECT_EQ(Outcome(Channels(none), 2), QStringLiteral("noEcho"));

    SimulatedDevice unit(WithChannels());
    ASSERT_FALSE(unit.address.isEmpty());
    // Channel 3 moves from its default port to 7303 on the running unit. The echo below then shows
    // that the command takes the port from the unit's configuration and does not assume 10003.
    ASSERT_EQ(
        RunInProcess({QStringLiteral("set"), unit.address, QStringLiteral("ch3.localPort=7303")})
            .code,
        kExitOk);
    const CliRun moved = RunTest(unit.address, {QStringLiteral("--channels"), QStringLiteral("3")});
    EXPECT_EQ(moved.code, kExitOk) << moved.out.toStdString();
    EXPECT_EQ(Outcome(Channels(moved), 3), QStringLiteral("echoed"));
}

TEST(TestCommandTest, ABusyChannelIsResetAClientIsNamedAndAShortFormUnitReportsThree) {
    DeviceSimulator::Options options = WithChannels();
    // The array counts from 0 and the command from 1, so channels[0] is channel 1. Mode 1 makes it
    // a client, which the clientMode outcome below confirms.
    options.initial.channels[0].mode = 1;
    // Not an address of this host: nothing listens for it, and nothing goes there.
    options.initial.channels[0].remoteIp = HostAddress(10, 9, 9, 9);
    options.initial.channels[0].remotePort = 9;
    SimulatedDevice unit(options);
    ASSERT_FALSE(unit.address.isEmpty());
    QTcpSocket busy;  // holds channel 2's one connection
    busy.connectToHost(QHostAddress(unit.address), 10002);
    // The connection must stand before the run starts. Otherwise the command's own connection
    // could be the first on channel 2 and be echoed instead of reset. The socket stays in scope
    // until the run is over.
    ASSERT_TRUE(busy.waitForConnected(2000));
    const CliRun run = RunTest(unit.address, {QStringLiteral("--channels"), QStringLiteral("1-3")});
    // The reset on channel 2 is what fails this run: a clientMode channel by itself leaves the
    // exit code at kExitOk unless --strict is given, as the next test shows.
    EXPECT_EQ(run.code, kExitDevice);
    const auto channels = Channels(run);
    EXPECT_EQ(Outcome(channels, 1), QStringLiteral("clientMode"));
    EXPECT_EQ(channels.at(1)[QLatin1String("remote")].toString(), QStringLiteral("10.9.9.9:9"));
    EXPECT_EQ(channels.at(1)[QLatin1String("reason")].toString(),
              QStringLiteral("remote 10.9.9.9:9 is not this host; not tested"));
    EXPECT_EQ(Outcome(channels, 2), QStringLiteral("reset")) << "a second connection is reset";
    EXPECT_EQ(Outcome(channels, 3), QStringLiteral("echoed"));

    DeviceSimulator::Options shortForm = WithChannels();
    shortForm.form72 = true;  // channels 4 to 8 not reported
    SimulatedDevice older(shortForm);
    ASSERT_FALSE(older.address.isEmpty());
    // The range straddles the edge of the short form: channel 3 is reported and echoes, while 4
    // and 5 are asked for but absent from the unit's answer.
    const CliRun three =
        RunTest(older.address, {QStringLiteral("--channels"), QStringLiteral("3-5")});
    EXPECT_EQ(three.code, kExitOk) << "what is not reported fails nothing";
    const auto reported = Channels(three);
    EXPECT_EQ(Outcome(reported, 3), QStringLiteral("echoed"));
    EXPECT_EQ(Outcome(reported, 4), QStringLiteral("notReported"));
    EXPECT_EQ(Outcome(reported, 5), QStringLiteral("notReported"));
}

// A client-mode channel whose remote is this host: the test listens there and the unit's own
// connection carries the pattern; one that never connects in is said; --strict fails what
// could not be tested.
TEST(TestCommandTest, AClientModeChannelIsTestedOnTheConnectionItsUnitMakesHere) {
    // Takes the options by value, so each unit gets its own changed copy. Index 3 is channel 4,
    // hence the ch4 keys and --channels 4 below.
    const auto clientTo = [](DeviceSimulator::Options options, uint32_t remote) {
        options.initial.channels[3].mode = 1;
        options.initial.channels[3].remoteIp = remote;
        options.initial.channels[3].remotePort = 17004;
        return options;
    };
    // The remote starts as 0 because the unit's address is known only once the unit exists; the
    // set command below then fills it in.
    SimulatedDevice unit(clientTo(WithChannels(), 0));
    ASSERT_FALSE(unit.address.isEmpty());
    // The unit connects out to its own loopback address, where nothing listens until the test.
    ASSERT_EQ(RunInProcess({"set", unit.address, "ch4.remoteIp=" + unit.address}).code, kExitOk);
    const CliRun run = RunTest(unit.address, {"--channels", "4"});
    EXPECT_EQ(run.code, kExitOk) << run.out.toStdString();
    EXPECT_EQ(Outcome(Channels(run), 4), QStringLiteral("echoed")) << run.out.toStdString();
    EXPECT_EQ(Channels(run).at(4)[QLatin1String("remote")].toString(), unit.address + ":17004");

    SimulatedDevice silent(clientTo(DeviceSimulator::Options{}, 0));  // its channels carry nothing
    ASSERT_FALSE(silent.address.isEmpty());
    ASSERT_EQ(RunInProcess({"set", silent.address, "ch4.remoteIp=" + silent.address}).code,
              kExitOk);
    // Here --client-wait-ms bounds the wait for the unit to connect in, so the noConnection
    // outcome comes quickly.
    const CliRun none = RunTest(silent.address, {"--channels", "4", "--client-wait-ms", "300"});
    EXPECT_EQ(none.code, kExitDevice);
    EXPECT_EQ(Outcome(Channels(none), 4), QStringLiteral("noConnection"));

    SimulatedDevice away(clientTo(DeviceSimulator::Options{}, HostAddress(10, 9, 9, 9)));
    ASSERT_FALSE(away.address.isEmpty());
    // The same unit is run twice with the same outcome, clientMode; only --strict turns what could
    // not be tested into a failing exit code.
    EXPECT_EQ(RunTest(away.address, {"--channels", "4"}).code, kExitOk);
    const CliRun strict = RunTest(away.address, {"--channels", "4", "--strict"});
    EXPECT_EQ(strict.code, kExitDevice);
    EXPECT_EQ(Outcome(Channels(strict), 4), QStringLiteral("clientMode"));
}

// A line that loses the second half, and one that changes byte 5.
TEST(TestCommandTest, AFaultyLineIsPartialOrGarbledWithWhereItWentWrong) {
    // Channels stay off in these options, which leaves ports 10001 to 10004 on the unit's address
    // free for the servers below. They match the local ports the unit reports, so the command
    // connects to them.
    DeviceSimulator::Options options;  // the unit answers 65530; the channel ports are ours
    SimulatedDevice unit(options);
    ASSERT_FALSE(unit.address.isEmpty());
    QTcpServer halves, flips;
    ASSERT_TRUE(halves.listen(QHostAddress(unit.address), 10001));
    ASSERT_TRUE(flips.listen(QHostAddress(unit.address), 10002));
    // The inner lambda copies line, since the parameter is gone once serve returns, but holds the
    // server by reference, so the server must outlive the connection handler.
    const auto serve = [](QTcpServer& server, std::function<QByteArray(QByteArray)> line) {
        QObject::connect(&server, &QTcpServer::newConnection, [&server, line] {
            QTcpSocket* s = server.nextPendingConnection();
            auto got = std::make_shared<QByteArray>();  // goes with the connection
            QObject::connect(s, &QTcpSocket::readyRead, [s, got, line] {
                *got += s->readAll();
                // TCP may deliver the pattern in several pieces, so bytes are gathered until all
                // 64 are there and answered once. A run with another --bytes would need another
                // number here.
                if (got->size() == 64) {
                    s->write(line(*got));
                }
            });
        });
    };
    QTcpServer doubles, resets;
    ASSERT_TRUE(doubles.listen(QHostAddress(unit.address), 10003));
    ASSERT_TRUE(resets.listen(QHostAddress(unit.address), 10004));
    QObject::connect(&resets, &QTcpServer::newConnection, [&resets] {
        QTcpSocket* s = resets.nextPendingConnection();
        // Linger switched on with a time of zero makes the close send a reset instead of an
        // orderly end. It has to be set before abort() closes the socket.
        const linger hard{1, 0};
        setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        s->abort();
    });
    // 128 bytes come back and the first 64 are right, so the first wrong position is 64, the
    // offset checked below.
    serve(doubles, [](QByteArray b) { return b + b; });
    // The 32 bytes returned are a correct beginning that just stops, which is what separates
    // partial from garbled.
    serve(halves, [](QByteArray b) { return b.left(32); });
    serve(flips, [](QByteArray b) {
        // Flipping a bit always gives a byte other than the one sent, whatever the pattern holds
        // at index 5. Offsets count from 0.
        b[5] = char(b[5] ^ 0x10);
        return b;
    });
    const CliRun run = RunTest(unit.address, {QStringLiteral("--channels"), QStringLiteral("1-4")});
    EXPECT_EQ(run.code, kExitDevice);
    const auto channels = Channels(run);
    EXPECT_EQ(Outcome(channels, 3), QStringLiteral("garbled")) << "more came back than was sent";
    EXPECT_EQ(channels.at(3)[QLatin1String("offset")].toInt(), 64);
    EXPECT_EQ(Outcome(channels, 4), QStringLiteral("reset"));
    EXPECT_EQ(Outcome(channels, 1), QStringLiteral("partial"));
    EXPECT_EQ(channels.at(1)[QLatin1String("received")].toInt(), 32);
    EXPECT_EQ(Outcome(channels, 2), QStringLiteral("garbled"));
    EXPECT_EQ(channels.at(2)[QLatin1String("offset")].toInt(), 5);
    const QByteArray pattern = TestPattern(64);
    // The cast gives the byte as 0 to 255, as the result reports it. Where char is signed, a plain
    // 0xF0 would become -16 and never match.
    EXPECT_EQ(channels.at(2)[QLatin1String("expected")].toInt(), uint8_t(pattern[5]));
    EXPECT_EQ(channels.at(2)[QLatin1String("got")].toInt(), uint8_t(pattern[5]) ^ 0x10);
}

TEST(TestCommandTest, PacedChannelsTakeTheirRatesTime) {
    DeviceSimulator::Options options = WithChannels();
    options.channelOptions.pace = true;
    options.initial.channels[1].serial = EncodeSerialByte(8, 1, 0, 0);  // 115200 8N1
    SimulatedDevice unit(options);
    ASSERT_FALSE(unit.address.isEmpty());
    // At ten bits a byte, 960 bytes take 960 * 10 / 9600 = 1 s on channel 1 and about 83 ms on
    // channel 2. The slow channel still passes, so the 300 ms timeout cannot be a limit on the
    // whole exchange.
    const CliRun run = RunTest(unit.address, {QStringLiteral("--channels"), QStringLiteral("1,2"),
                                              QStringLiteral("--bytes"), QStringLiteral("960")});
    EXPECT_EQ(run.code, kExitOk) << run.out.toStdString();
    const auto channels = Channels(run);
    const double slow = channels.at(1)[QLatin1String("roundTripMs")].toDouble();
    const double fast = channels.at(2)[QLatin1String("roundTripMs")].toDouble();
    // The rates differ by a factor of 12 (115200 / 9600). Asking for 5 leaves room for delays that
    // add to both round trips.
    EXPECT_GT(slow, 5 * fast) << slow << " ms against " << fast << " ms";
    // About the line's rate: a loopback plug's round trip is its one-way time.
    EXPECT_GT(channels.at(1)[QLatin1String("effectiveBaud")].toInt(), 4800);
    // The upper bound sits just above 9600, so a channel that ran ahead of its pace fails. The
    // lower one, half the rate, allows for a busy machine.
    EXPECT_LE(channels.at(1)[QLatin1String("effectiveBaud")].toInt(), 9700);
}

// Unpaced, the simulator's channels are faster than any line: the readable result says so.
TEST(TestCommandTest, ARateNoSerialLineHasIsSaidForWhatItIs) {
    for (const bool paced : {false, true}) {
        DeviceSimulator::Options options = WithChannels();
        options.channelOptions.pace = paced;
        // Unpaced at 1200 bit/s: far beyond the rate however busy the machine; paced, never.
        const int rate = paced ? 115200 : 1200;
        options.initial.channels[0].serial = EncodeSerialByte(BaudCodeOfRate(rate), 1, 0, 0);
        SimulatedDevice unit(options);
        ASSERT_FALSE(unit.address.isEmpty());
        // Run without --json, and so not through RunTest, because the readable text is what is
        // checked here.
        const CliRun run = RunInProcess({"test", unit.address, "--channels", "1"});
        EXPECT_EQ(run.code, kExitOk) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("of %1 bit/s").arg(rate)))
            << run.out.toStdString();
        // Comparing with !paced checks both directions: the hint must appear when unpaced and must
        // be absent when paced.
        EXPECT_EQ(run.out.contains("memory speed unless started with --pace"), !paced)
            << run.out.toStdString();
        // --json says it too, and names the unit the results belong to.
        const CliRun json = RunTest(unit.address, {"--channels", "1"});
        const QJsonObject result = json.JsonLines().at(0);
        EXPECT_EQ(result["mac"].toString(), FormatMac(unit.Factory().mac.data()));
        const QJsonObject channel = Channels(json).at(1);
        EXPECT_EQ(Outcome(Channels(json), 1), QStringLiteral("echoed"));
        if (paced) {
            // Staying within the rate does not prove that a serial line was crossed, so the key is
            // left out rather than set to true.
            EXPECT_FALSE(channel.contains("serialLine")) << "crossing one is not known";
        } else {
            // Compared as a value and not through toBool(), which would also give false for a
            // missing key.
            EXPECT_EQ(channel["serialLine"], QJsonValue(false));
        }
    }
}

TEST(TestCommandTest, NoTestBytesGoToTheConfigurationPort) {
    DeviceSimulator::Options options = WithChannels();
    // Channel 5 now claims the port on which the unit takes its configuration commands, so a test
    // pattern sent there would reach the command handler.
    options.initial.channels[4].localPort = kDevicePort;
    SimulatedDevice unit(options);
    ASSERT_FALSE(unit.address.isEmpty());
    const CliRun run = RunTest(unit.address, {QStringLiteral("--channels"), QStringLiteral("5")});
    EXPECT_EQ(run.code, kExitOk) << run.out.toStdString();
    EXPECT_EQ(Outcome(Channels(run), 5), QStringLiteral("notTested"));
    // The whole list is compared, so one more command, or the two queries in another order, fails
    // the test.
    EXPECT_EQ(unit.Codes(), (std::vector<int>{Code(CMD_QUERY_CONFIG), Code(CMD_QUERY_MAC)}));
}

TEST(TestCommandTest, AnUnreachableUnitIsExitThree) {
    const CliRun run = RunTest(NobodyAddress(loopback::kTestCommandNobody.first));
    // A unit that does not answer has an exit code of its own, apart from kExitDevice, which
    // stands for a unit that answered but has a failing channel.
    EXPECT_EQ(run.code, kExitUnreachable);
}

}  // namespace
}  // namespace tarnel::cli::test
