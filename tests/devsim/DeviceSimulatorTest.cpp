// The simulator over real loopback sockets, driven with frames from the tool's own builder and
// answers read back with the tool's own decoder.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "DeviceLogic.h"
#include "DeviceSimulator.h"
#include "TestSupport.h"
#include "config/Address.h"
#include "model/PageModel.h"
#include "wire/FrameDescription.h"

namespace tarnel::devsim {
namespace {

using test::Client;
using test::Hex;
using test::WaitFor;

const QByteArray kQueryConfig = Hex("FA FB 12 01 5C 00 00 FC FD");
const QByteArray kConfirm = Hex("FA FB 11 01 5C 00 00 FC FD");
const QByteArray kQueryMac = Hex("FA FB 41 01 06 00 00 FC FD");
const QByteArray kFailed = Hex("FA FB E2 00 00 00 FC FD");

// The payload shared by a port command and its reply: the channel, counted from 1, then the port
// with its high byte first. Channel 3 and port 8001 give 03 1F 41. Nothing is range-checked, so
// tests can also build commands the device must refuse.
QByteArray ChannelPort(int channel, int port) {
    QByteArray payload;
    payload.append(char(channel)).append(char(port >> 8)).append(char(port & 0xFF));
    return payload;
}
QByteArray LocalPortCommand(int channel, int port) {
    return MakeFrame(CMD_SET_LOCAL_PORT, ChannelPort(channel, port));
}
// An accepted port command is answered with its own payload under the reply code, so tests can
// derive the expected answer from the same arguments.
QByteArray LocalPortReply(int channel, int port) {
    return MakeFrame(RPL_LOCAL_PORT, ChannelPort(channel, port));
}

class SimulatorTest : public ::testing::Test {
  protected:
    // Each test calls this itself, because the options differ and some tests start the device
    // twice. It returns void because the ASSERT macros need that; they leave only this function,
    // not the test. The options are taken by value, so setting quiet does not reach the caller's
    // copy.
    void Start(DeviceSimulator::Options options = {}) {
        options.quiet = true;
        sim = std::make_unique<DeviceSimulator>(options);
        address = DeviceSimulator::ListenOnFreeLoopback(*sim, test::kFirstLoopbackN);
        ASSERT_FALSE(address.isNull()) << qPrintable(sim->errorString());
    }
    // The caller owns the client, and letting it go out of scope ends its side of the connection.
    // EXPECT is used since a function that returns a value cannot hold an ASSERT.
    std::unique_ptr<Client> Connect() {
        auto client = std::make_unique<Client>();
        EXPECT_TRUE(client->Connect(address));
        return client;
    }

    std::unique_ptr<DeviceSimulator> sim;
    QHostAddress address;
};

// Builds a frame with the tool's own command builder.
QByteArray Built(PageModel& model, int channelIndex, int code) {
    EXPECT_EQ(model.BuildCommandFrame(channelIndex, code), BuildResult::Built);
    return model.Frame().toByteArray();
}

TEST_F(SimulatorTest, ConfigurationRoundTripThroughTheToolsBuilderAndDecoder) {
    Start();
    PageModel model;
    model.m_deviceIp = HostAddress(10, 9, 8, 7);
    model.m_deviceMask = HostAddress(255, 255, 0, 0);
    model.m_deviceGate = HostAddress(10, 9, 0, 1);
    model.m_macBytes = {0x0C, 0x01, 0x02, 0x03, 0x04, 0x05};
    QByteArray commands = Built(model, 0, Code(CMD_SET_NETWORK));
    for (int i = 0; i < kChannelCount; ++i) {
        model.m_localPort[size_t(i)] = 20000 + i;
        model.m_remotePort[size_t(i)] = 30000 + 7 * i;
        model.m_remoteIp[size_t(i)] = HostAddress(172, 20, uint8_t(i), uint8_t(9 - i));
        model.m_baudIndex[size_t(i)] = uint8_t(1 + i);
        model.m_dataBitsIndex[size_t(i)] = uint8_t(i % 2);
        model.m_parityIndex[size_t(i)] = uint8_t(i % 3);
        model.m_stopBitsIndex[size_t(i)] = uint8_t(i / 4);
        for (int code : {Code(CMD_SET_LOCAL_PORT), Code(CMD_SET_REMOTE_PORT), Code(CMD_SET_SERIAL),
                         Code(CMD_SET_REMOTE_IP)}) {
            commands += Built(model, i, code);
        }
    }
    commands += Built(model, 0, Code(CMD_SET_MAC));
    commands += Built(model, 0, Code(CMD_QUERY_CONFIG));
    commands += Built(model, 0, Code(CMD_QUERY_MAC));
    ASSERT_GT(commands.size(), 2 * kFrameBufferSize);  // more than one buffer's worth at once

    auto client = Connect();
    client->Send(commands);
    const int replyBytes = 20 + kChannelCount * (11 + 11 + 10 + 13) + 9 + 100 + 14;
    ASSERT_TRUE(client->WaitForBytes(replyBytes));
    EXPECT_EQ(sim->receivedFrames().size(), 1 + 4 * kChannelCount + 3);
    EXPECT_EQ(sim->receivedFrames().join(), commands);

    // The tool's decoder, fed in receive-sized pieces, reads the device back as it was set.
    PageModel tool;
    std::vector<DecoderAction> actions;
    for (qsizetype at = 0; at < client->received.size(); at += 50) {
        const QByteArray piece = client->received.mid(at, 50);
        std::copy(piece.begin(), piece.end(), tool.ReceiveArea());
        tool.DecodeArrival(int(piece.size()), actions);
    }
    const DeviceConfigImage& image = tool.m_currentImage;
    EXPECT_EQ(image.ip, model.m_deviceIp);
    EXPECT_EQ(image.mask, model.m_deviceMask);
    EXPECT_EQ(image.gate, model.m_deviceGate);
    EXPECT_EQ(image.mac, model.m_macBytes);
    for (size_t i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image.localPort[i], model.m_localPort[i]);
        EXPECT_EQ(image.remotePort[i], model.m_remotePort[i]);
        EXPECT_EQ(image.remoteIp[i], model.m_remoteIp[i]);
        EXPECT_EQ(image.baudRate[i], BaudRateOfCode(model.m_baudIndex[i]));
        EXPECT_EQ(image.dataBits[i], 7 + model.m_dataBitsIndex[i]);
        EXPECT_EQ(image.parity[i], model.m_parityIndex[i]);
        EXPECT_EQ(image.stopBits[i], 1 + model.m_stopBitsIndex[i]);
        EXPECT_EQ(sim->state().channels[i].localPort, model.m_localPort[i]);
    }
    EXPECT_EQ(sim->state().mac, model.m_macBytes);
}

// The stream holds five frames: a good port command, one with a wrong length byte, a MAC query, an
// unknown code and a port command for channel 9. Three of them are refused, and the stray bytes
// between them must bring no answer.
TEST_F(SimulatorTest, CommandsTrickledByteByByteAmongStrayBytesAreAnsweredOnceEach) {
    Start();
    auto client = Connect();
    const QByteArray stream = Hex("00 FA 11") + LocalPortCommand(3, 8001) +
                              Hex("FA FB 02 05 01 27 11 00 00 00 00 FC FD") + kQueryMac +
                              Hex("FA FB 07 02 AA BB 00 00 FC FD") + LocalPortCommand(9, 1);
    for (char byte : stream) {
        // Running the event loop after each byte lets the simulator read while the command is
        // still incomplete, instead of finding the whole stream waiting.
        client->Send(QByteArray(1, byte));
        QCoreApplication::processEvents();
    }
    const QByteArray expected = LocalPortReply(3, 8001) + kFailed +
                                Hex("FA FB 42 06 04 12 34 56 78 9A 00 00 FC FD") + kFailed +
                                kFailed;
    EXPECT_EQ(HexBytes(client->Take(expected.size())), HexBytes(expected));
    // Refused commands are recorded too, so the count is five and not two.
    EXPECT_EQ(sim->receivedFrames().size(), 5);
    EXPECT_EQ(sim->state().channels[2].localPort, 8001);
}

TEST_F(SimulatorTest, LongRunsOfStrayBytesDoNotLoseTheNextCommand) {
    Start();
    auto client = Connect();
    // Junk far longer than the buffer, ending in a lone frame start byte, and an unknown code
    // that claims the whole buffer.
    QByteArray junk(1000, '\0');
    // The length byte C0 is 192, which makes a frame of 4 + 196 = 200 bytes and brings one
    // refusal. The lone FA is then followed directly by the FA FB of the query, so dropping it
    // must not take the real frame start along.
    junk += Hex("FA FB 07 C0") + QByteArray(196, '\x11') + Hex("FA");
    client->Send(junk + kQueryMac);
    const QByteArray expected = kFailed + Hex("FA FB 42 06 04 12 34 56 78 9A 00 00 FC FD");
    EXPECT_EQ(HexBytes(client->Take(expected.size())), HexBytes(expected));
}

TEST_F(SimulatorTest, ConfirmPersistsAndARestartForgetsWhatWasNotConfirmed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("device.json"));
    DeviceSimulator::Options options;
    options.statePath = path;
    Start(options);
    EXPECT_EQ(sim->LoadStateFile().error().cause, Cause::missing);
    {
        auto client = Connect();
        client->Send(LocalPortCommand(3, 8001));
        ASSERT_FALSE(client->Take(11).isEmpty());
        EXPECT_FALSE(QFile::exists(path)) << "written before confirm";
        client->Send(kConfirm);
        const QByteArray reply = client->Take(100);
        ASSERT_EQ(reply.size(), 100);
        EXPECT_EQ(FrameView(reply).reply(), RPL_CONFIRM);
        EXPECT_EQ(reply.mid(20, 2), Hex("1F41"));
        EXPECT_TRUE(QFile::exists(path));
        client->Send(LocalPortCommand(1, 4444));  // never confirmed
        ASSERT_FALSE(client->Take(11).isEmpty());
        EXPECT_EQ(sim->state().channels[0].localPort, 4444);
        EXPECT_EQ(sim->storedState().channels[0].localPort, 10001);
    }
    sim.reset();

    Start(options);
    EXPECT_TRUE(sim->LoadStateFile());
    auto client = Connect();
    client->Send(kQueryConfig);
    const QByteArray reply = client->Take(100);
    ASSERT_EQ(reply.size(), 100);
    EXPECT_EQ(reply.mid(16, 6), Hex("2711 2712 1F41"));
}

TEST_F(SimulatorTest, RefusedStateFileIsNeverOverwrittenByConfirm) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.json"));
    const QByteArray garbage("not a state file");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    DeviceSimulator::Options options;
    options.statePath = path;
    Start(options);
    const Expected<ConfigDocument> loaded = sim->LoadStateFile();
    ASSERT_TRUE(Refused(loaded));
    EXPECT_FALSE(StateFileText(loaded.error()).isEmpty());
    auto client = Connect();
    client->Send(kConfirm);
    EXPECT_EQ(HexBytes(client->Take(8)), HexBytes(kFailed));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbage);
}

// Runs the commands against a simulator of its own and returns the pieces it wrote, with the
// received bytes in *received. Nothing is shared between calls, so two runs can differ only
// through the options. It expects exactly four commands, because it waits for four replies.
QList<QByteArray> FragmentedRun(DeviceSimulator::Options options, const QByteArray& commands,
                                qsizetype replyBytes, QByteArray* received) {
    options.quiet = true;
    DeviceSimulator sim(options);
    const QHostAddress address = DeviceSimulator::ListenOnFreeLoopback(sim, test::kFirstLoopbackN);
    EXPECT_FALSE(address.isNull());
    Client client;
    EXPECT_TRUE(client.Connect(address));
    client.Send(commands);
    int sent = 0;
    QObject::connect(&sim, &DeviceSimulator::replySent, [&sent] { ++sent; });
    EXPECT_TRUE(WaitFor([&] { return sent == 4; }));
    // With strays mixed in, the number of bytes cannot be known beforehand, so it is added up from
    // the pieces once the last reply has been sent.
    qsizetype total = 0;
    for (const QByteArray& piece : sim.writtenPieces()) {
        total += piece.size();
    }
    EXPECT_TRUE(client.WaitForBytes(total));
    EXPECT_GT(total, replyBytes);  // strays came too
    *received = client.received;
    return sim.writtenPieces();
}

TEST(FaultTest, FragmentsAndStraysAreRepeatableAndCarryTheRepliesIntact) {
    DeviceSimulator::Options options;
    options.fragment = 3;
    options.stray = true;
    options.seed = 4711;
    options.addressedByListen = false;  // the same reply bytes wherever the runs listen
    const QByteArray commands = LocalPortCommand(2, 5000) + kQueryConfig + kQueryMac + kConfirm;
    QByteArray received;
    const QList<QByteArray> pieces =
        FragmentedRun(options, commands, 11 + 100 + 14 + 100, &received);
    ASSERT_FALSE(pieces.isEmpty());
    for (const QByteArray& piece : pieces) {
        EXPECT_GE(piece.size(), 1);
        EXPECT_LE(piece.size(), 3);
    }
    EXPECT_EQ(pieces.join(), received);

    // Strays never hold 0xFA; what is left once they are taken out is exactly the replies.
    PageModel tool;
    std::vector<DecoderAction> actions;
    QByteArray framesOnly;
    const QList<int> lengths = {11, 100, 14, 100};
    qsizetype at = 0;
    for (int length : lengths) {
        while (at < received.size() && uint8_t(received[at]) != kFrameStart0) {
            ++at;
        }
        framesOnly += received.mid(at, length);
        at += length;
    }
    EXPECT_EQ(at, received.size());
    EXPECT_EQ(framesOnly.left(11), LocalPortReply(2, 5000));
    EXPECT_EQ(FrameView(framesOnly.mid(11)).reply(), RPL_CONFIG);
    EXPECT_EQ(framesOnly.mid(111, 14), Hex("FA FB 42 06 04 12 34 56 78 9A 00 00 FC FD"));
    EXPECT_EQ(FrameView(framesOnly.mid(125)).reply(), RPL_CONFIRM);
    EXPECT_EQ(framesOnly.mid(11 + 16, 4), Hex("2711 1388"));

    // The tool decodes the raw stream, strays and all, in the same pieces.
    for (const QByteArray& piece : pieces) {
        std::copy(piece.begin(), piece.end(), tool.ReceiveArea());
        tool.DecodeArrival(int(piece.size()), actions);
    }
    EXPECT_EQ(tool.m_currentImage.localPort[1], 5000);
    EXPECT_EQ(tool.m_currentImage.localPort[0], 10001);

    QByteArray again;
    EXPECT_EQ(FragmentedRun(options, commands, 225, &again), pieces);
    options.seed = 4712;
    EXPECT_NE(FragmentedRun(options, commands, 225, &again), pieces);
}

TEST_F(SimulatorTest, TwoConnectionsSeeTheSameDevice) {
    Start();
    QList<int> counts;
    QObject::connect(sim.get(), &DeviceSimulator::connectionCountChanged,
                     [&counts](int n) { counts.append(n); });
    auto first = Connect();
    auto second = Connect();
    ASSERT_TRUE(WaitFor([&] { return sim->connectionCount() == 2; }));
    first->Send(LocalPortCommand(5, 7000));
    EXPECT_EQ(first->Take(11), LocalPortReply(5, 7000));
    second->Send(kQueryConfig);
    const QByteArray reply = second->Take(100);
    ASSERT_EQ(reply.size(), 100);
    EXPECT_EQ(reply.mid(16 + 2 * 4, 2), Hex("1B58"));
    EXPECT_TRUE(first->received.isEmpty());

    sim->CloseAllConnections();
    EXPECT_TRUE(WaitFor([&] { return first->closed && second->closed; }));
    EXPECT_TRUE(WaitFor([&] { return sim->connectionCount() == 0; }));
    EXPECT_EQ(counts, (QList<int>{1, 2, 1, 0}));
}

TEST_F(SimulatorTest, CloseAfterAnswersThatManyCommandsThenCloses) {
    DeviceSimulator::Options options;
    options.closeAfter = 2;
    Start(options);
    auto client = Connect();
    // The three commands go out in one send, so the third may already have been read when the
    // limit is reached. It must still be neither applied, recorded nor answered.
    client->Send(LocalPortCommand(1, 1001) + LocalPortCommand(2, 1002) + LocalPortCommand(3, 1003));
    ASSERT_TRUE(WaitFor([&] { return client->closed; }));
    EXPECT_EQ(client->received, LocalPortReply(1, 1001) + LocalPortReply(2, 1002));
    EXPECT_EQ(sim->state().channels[2].localPort, 10003);
    EXPECT_EQ(sim->receivedFrames().size(), 2);
}

TEST_F(SimulatorTest, DelayHoldsTheAnswerBack) {
    DeviceSimulator::Options options;
    options.delayMs = 300;
    Start(options);
    auto client = Connect();
    QElapsedTimer clock;
    clock.start();
    client->Send(kQueryMac);
    ASSERT_EQ(client->Take(14).size(), 14);
    // Compared in nanoseconds, because a clock reading cut to whole milliseconds could show 299
    // for a wait that was long enough.
    EXPECT_GE(clock.nsecsElapsed(), qint64(300) * 1000000);
}

TEST_F(SimulatorTest, SilentAppliesButNeverAnswers) {
    DeviceSimulator::Options options;
    options.silent = true;
    Start(options);
    auto client = Connect();
    client->Send(LocalPortCommand(4, 4000) + kQueryConfig);
    ASSERT_TRUE(WaitFor([&] { return sim->receivedFrames().size() == 2; }));
    sim->CloseAllConnections();  // anything sent before would arrive ahead of the close
    ASSERT_TRUE(WaitFor([&] { return client->closed; }));
    EXPECT_TRUE(client->received.isEmpty());
    EXPECT_EQ(sim->state().channels[3].localPort, 4000);
}

TEST_F(SimulatorTest, Form72AndFailOnDemand) {
    DeviceSimulator::Options options;
    options.form72 = true;
    // Only the MAC query is refused; the two configuration commands around it must still get their
    // normal answers.
    options.failCodes = {Code(CMD_QUERY_MAC)};
    Start(options);
    auto client = Connect();
    client->Send(kQueryConfig + kQueryMac + kConfirm);
    // The short configuration reply is 8 + 72 = 80 bytes, with length byte 48, and the refusal is
    // 8. The refusal thus starts at offset 80 and the confirm reply at 88.
    const QByteArray replies = client->Take(80 + 8 + 80);
    ASSERT_EQ(replies.size(), 168);
    EXPECT_EQ(replies.left(4), Hex("FA FB 32 48"));
    EXPECT_EQ(replies.mid(80, 8), kFailed);
    EXPECT_EQ(replies.mid(88, 4), Hex("FA FB 31 48"));
}

TEST_F(SimulatorTest, TakenAddressMovesToTheNextOne) {
    Start();
    DeviceSimulator::Options options;
    options.quiet = true;
    DeviceSimulator other(options);
    EXPECT_FALSE(other.Listen(address));
    const QHostAddress next =
        DeviceSimulator::ListenOnFreeLoopback(other, int(address.toIPv4Address() & 0xFF));
    ASSERT_FALSE(next.isNull());
    EXPECT_GT(next.toIPv4Address(), address.toIPv4Address());
    Client client;
    ASSERT_TRUE(client.Connect(next));
    client.Send(kQueryMac);
    EXPECT_EQ(client.Take(14).size(), 14);
    EXPECT_TRUE(sim->receivedFrames().isEmpty());
    EXPECT_EQ(other.receivedFrames().size(), 1);
}

TEST_F(SimulatorTest, OnlyTheRecentFramesAndPiecesAreKept) {
    Start();
    auto client = Connect();
    const qsizetype count = DeviceSimulator::kRecentFrames + 100;
    QByteArray commands;
    for (qsizetype i = 0; i < count; ++i) {
        // The remainder keeps the port at 50999 or below, so it still fits in 16 bits if
        // kRecentFrames is raised.
        commands += LocalPortCommand(1, int(1000 + i % 50000));
    }
    client->Send(commands);
    ASSERT_TRUE(client->WaitForBytes(count * 11));
    const QList<QByteArray> frames = sim->receivedFrames();
    ASSERT_EQ(frames.size(), DeviceSimulator::kRecentFrames);
    // 100 more commands are sent than are kept, so ports 1000 to 1099 have dropped out and the
    // oldest one left is 1100.
    EXPECT_EQ(frames.first(), LocalPortCommand(1, 1100));
    EXPECT_EQ(frames.last(), LocalPortCommand(1, int(1000 + (count - 1) % 50000)));
    // Without fragments a reply is written as one piece, so the list of pieces reaches the same
    // limit as the frames.
    EXPECT_EQ(sim->writtenPieces().size(), DeviceSimulator::kRecentFrames);
    EXPECT_EQ(sim->writtenPieces().last(), LocalPortReply(1, int(1000 + (count - 1) % 50000)));
}

// A client that sends and never reads: the simulator stops reading it once its replies pile
// up, and answers every command once the client reads again.
TEST_F(SimulatorTest, AClientThatDoesNotReadIsHeldBackAndLosesNothing) {
    Start();
    // Connected by hand and not through Connect, because the read limit has to be in place before
    // any reply can arrive.
    Client client;
    client.socket.setReadBufferSize(1024);  // takes nothing more from the system for now
    client.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8192);
    client.socket.connectToHost(address, kDevicePort);
    ASSERT_TRUE(WaitFor([&] { return client.socket.state() == QAbstractSocket::ConnectedState; }));
    // The queries take 900,000 bytes and their replies 10,000,000, well beyond what the system's
    // buffers can absorb on the way.
    const int queries = 100000;
    QByteArray commands;
    for (int i = 0; i < queries; ++i) {
        commands += kQueryConfig;
    }
    qint64 mostUnsent = 0;
    qint64 handled = 0;
    // Samples the backlog whenever a frame is handled, so a short peak between two turns of the
    // loop below is caught as well.
    QObject::connect(sim.get(), &DeviceSimulator::frameReceived, [&] {
        ++handled;
        mostUnsent = std::max(mostUnsent, sim->unsentBytes());
    });
    client.socket.write(commands);
    // Until the simulator has handled nothing for 30 turns of 10 ms: the system's buffers on
    // the way take the replies they can (4 MB at the most here), then nothing more is read,
    // where reading on would take in every query.
    const QDeadlineTimer deadline(30000);
    for (int quietTurns = 0; quietTurns < 30 && !deadline.hasExpired();) {
        const qint64 before = handled;
        // The condition is never true, so this simply runs the event loop for 10 ms.
        WaitFor([] { return false; }, 10);
        // The quiet turns must follow one another: a single handled frame sets the count back to
        // zero. The deadline ends the loop if the simulator never comes to rest.
        quietTurns = handled == before ? quietTurns + 1 : 0;
    }
    // Some queries must still be unread. If the simulator had taken them all in, it would not have
    // held the client back.
    EXPECT_LT(handled, queries);
    // A read of the reassembly buffer holds at most 22 queries: 2,200 bytes of replies.
    const qint64 bound = DeviceSimulator::kUnsentLimit + 22 * 100;
    EXPECT_LE(mostUnsent, bound);

    // Zero lifts the limit, so the socket takes in data again and the simulator can get rid of its
    // backlog.
    client.socket.setReadBufferSize(0);
    qint64 received = 0;
    QObject::connect(&client.socket, &QTcpSocket::readyRead,
                     [&] { received += client.socket.readAll().size(); });
    // Takes what is already in the socket's buffer, since readyRead reports new data and need not
    // come again for old.
    received += client.socket.readAll().size();
    ASSERT_TRUE(WaitFor([&] { return received >= qint64(queries) * 100; }, 60000));
    // The wait ends once enough has arrived; this check also rules out any surplus, such as a
    // query answered twice.
    EXPECT_EQ(received, qint64(queries) * 100);
    // Checked a second time because reading resumes during the drain, and the backlog must stay
    // within the bound then too.
    EXPECT_LE(mostUnsent, bound);
    EXPECT_EQ(sim->unsentBytes(), 0);
}

}  // namespace
}  // namespace tarnel::devsim
