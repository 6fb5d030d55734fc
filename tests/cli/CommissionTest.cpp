// A site that follows its units by MAC: factory units commissioned one after another on a
// bench, documents for units not yet connected, and documents applied wherever their units
// answer now.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QJsonArray>
#include <QTimer>

#include "CliTestSupport.h"
#include "DeviceBench.h"
#include "DeviceFleet.h"
#include "Done.h"
#include "LoopbackBlocks.h"
#include "eventloop/Interrupt.h"

namespace tarnel::cli::test {
namespace {

using devsim::DeviceBench;
using devsim::DeviceFleet;
using devsim::DeviceSimulator;

QString At(int block, int host) {
    return QStringLiteral("127.0.%1.%2").arg(block).arg(host);
}

// Each test that uses this takes its own k, so the units of one test never answer at the addresses
// of another. A new test needs a k not used here yet.
int Block(int k) {
    return loopback::kCommission.first + k;
}

// Numbers count from 1 while DeviceBench::unit() counts from 0: BenchMac(1) belongs to
// bench.unit(0). The text has dashes between the bytes.
QString BenchMac(int number) {
    return FormatMac(DeviceBench::MacOfUnit(number).data());
}

// All other options keep their defaults; a test that needs another kind of unit changes the
// returned copy.
DeviceSimulator::Options Quiet() {
    DeviceSimulator::Options options;
    options.quiet = true;
    return options;
}

// The codes a unit received, in order.
std::vector<int> Codes(const DeviceSimulator& unit) {
    // Nothing is filtered or merged, so tests can count repeats and rely on which frame follows
    // which.
    std::vector<int> codes;
    for (const QByteArray& frame : unit.receivedFrames()) {
        codes.push_back(FrameView(frame).code());
    }
    return codes;
}

// Any code besides the two queries makes this false. It is also true for a unit that received
// nothing, so it proves that no setting was sent, not that the unit was looked at.
bool OnlyRead(const DeviceSimulator& unit) {
    for (const int code : Codes(unit)) {
        if (Command(code) != CMD_QUERY_CONFIG && Command(code) != CMD_QUERY_MAC) {
            return false;
        }
    }
    return true;
}

// The journal's events of one kind, in order.
std::vector<QJsonObject> Events(const QString& journal, const char* event) {
    // A journal that cannot be opened gives no events; callers check the size before they index,
    // so a missing journal fails there.
    QFile file(journal);
    std::vector<QJsonObject> events;
    if (!file.open(QIODevice::ReadOnly)) {
        return events;
    }
    // The empty piece after the last newline parses to an empty object, whose event is an empty
    // string and matches no kind asked for.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o["event"].toString() == QLatin1String(event)) {
            events.push_back(o);
        }
    }
    return events;
}

// Every test works in a temporary folder of its own, where plan.csv, base.json, the site folder
// and any journal are kept. The usual order is Plan, then PlanForBench to turn it into documents,
// then a commission or apply run over them.
class CommissionTest : public ::testing::Test {
  public:
    // Without the folder every later write would fail for a reason that has nothing to do with the
    // program, so the test stops here.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Only joins the name to the folder; nothing is created, so a path may name something the
    // program has yet to write.
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Write(const QString& name, const QByteArray& bytes) {
        return WriteFile(dir, name, bytes);
    }
    // A plan by MAC: unit number -> its planned host in block, mask and gateway given.
    QString Plan(int block, const std::vector<std::pair<QString, int>>& rows) {
        QByteArray csv = "mac,ip,mask,gateway\n";
        for (const auto& [mac, host] : rows) {
            csv += (mac + "," + At(block, host) + ",255.255.255.0," + At(block, 1)).toUtf8() + "\n";
        }
        return Write("plan.csv", csv);
    }
    // The base document gives each planned unit a serial setting besides its network, so a run has
    // something to set before it moves the unit. The exit code is left to the caller to check,
    // since some tests expect a refusal.
    CliRun PlanForBench(const QString& plan) {
        return RunInProcess({"plan", plan, "--base",
                             Write("base.json", Document(R"({"channel": 2, "baud": 19200})")), "-d",
                             Path("site")});
    }
    // Deletes the folder with all it holds when the fixture goes, so nothing is carried from one
    // test to the next.
    QTemporaryDir dir;
};

// Three units share one bench address and each moves away to its planned one. The later runs then
// look at the same units from the journal, from an export, by a search and from a second bench
// session.
TEST_F(CommissionTest, ABenchOfFactoryUnitsIsCommissionedOneAfterAnotherAndFoundAgainByMac) {
    const int block = Block(0);
    DeviceBench bench(3, QHostAddress(At(block, 200)), Quiet(), {}, 50);
    ASSERT_TRUE(Done(bench.Start()));
    // The plan names MACs as labels and ip link print them too.
    const CliRun planned = PlanForBench(Plan(
        block,
        {{BenchMac(1), 11}, {BenchMac(2).toLower().replace('-', ':'), 12}, {BenchMac(3), 13}}));
    ASSERT_EQ(planned.code, kExitOk) << planned.err.toStdString();
    // entryList sorts by name, so the expected files stand in ascending order. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(
        QDir(Path("site")).entryList(QDir::Files),
        (QStringList{At(block, 11) + ".json", At(block, 12) + ".json", At(block, 13) + ".json"}))
        << "each named after its planned address";

    // No count and no signal is given: the session has to end by itself once all three documents
    // are done.
    const CliRun run = RunInProcess(
        {"commission", Path("site"), "--at", At(block, 200), "--journal", Path("journal")});
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // The loop below indexes the lines, so a wrong number has to stop the test here.
    ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
    for (int i = 0; i < 3; ++i) {
        // Line i is about unit i + 1: for i = 1 it is BenchMac(2) at host 12. The last unit's line
        // asks for the next one too.
        EXPECT_EQ(lines[i], QStringLiteral("%1: at %2, verified, confirmed — connect the next unit")
                                .arg(BenchMac(i + 1), At(block, 11 + i)));
        // The stored state is what the unit keeps across a restart, so this shows that the
        // settings were kept and not only taken.
        const DeviceConfig kept = bench.unit(i).storedState();
        EXPECT_EQ(kept.ip, QHostAddress(At(block, 11 + i)).toIPv4Address());
        // Channels count from 1 in a document and from 0 here: channel 2 of the base document is
        // channels[1]. The baud rate is packed in the serial byte and has to be decoded.
        EXPECT_EQ(DecodeSerialByte(kept.channels[1].serial).baudRate, 19200);
    }
    const QJsonObject journal =
        RunInProcess({"--json", "journal", Path("journal")}).JsonLines().at(0);
    EXPECT_EQ(journal["done"].toArray().size(), 3) << QJsonDocument(journal).toJson().toStdString();
    // The journal keeps what was verified where each unit went: the document export writes.
    const std::vector<QJsonObject> ends = Events(Path("journal"), "end");
    ASSERT_EQ(ends.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The units still answer at their new addresses after the session, so a fresh export can
        // be held against what the journal recorded at the time.
        const CliRun exported = RunInProcess({"--json", "export", At(block, 11 + i)});
        ASSERT_EQ(exported.code, kExitOk) << exported.err.toStdString();
        // The end events follow the order of the bench, so ends[0] is the unit now at host 11.
        EXPECT_EQ(ends[size_t(i)]["reading"].toObject(), exported.JsonLines().at(0));
    }

    // Found again by MAC where they went: nothing changes.
    const CliRun again = RunInProcess({"apply", "--each", Path("site"), "--find",
                                       At(block, 0) + "/24", "--with-network", "--json"});
    EXPECT_EQ(again.code, kExitOk) << again.err.toStdString();
    ASSERT_EQ(again.JsonLines().size(), 3u);
    for (const QJsonObject& r : again.JsonLines()) {
        // Equal documents still get verified: changed is false while verified stays true.
        EXPECT_FALSE(r["changed"].toBool()) << r["address"].toString().toStdString();
        EXPECT_TRUE(r["verified"].toBool());
    }
    // And a second bench session knows them done without waiting.
    const CliRun done = RunInProcess(
        {"commission", Path("site"), "--at", At(block, 200), "--journal", Path("journal")});
    EXPECT_EQ(done.code, kExitOk) << done.err.toStdString();
    EXPECT_TRUE(done.err.contains(BenchMac(2) + ": at " + At(block, 12) + " already"))
        << done.err.toStdString();
}

// A unit is read once, on the connection that sends it the network command: the read's window
// carries the MAC query, the new address is probed with that connection set aside, and the sets
// with their read-back and the network command follow on it; the unit is read again where it
// went.
TEST_F(CommissionTest, EachUnitIsReadOnceOnTheConnectionThatMovesIt) {
    const int block = Block(7);
    DeviceBench bench(1, QHostAddress(At(block, 200)), Quiet(), {}, 50);
    ASSERT_TRUE(Done(bench.Start()));
    ASSERT_EQ(PlanForBench(Plan(block, {{BenchMac(1), 11}})).code, kExitOk);
    // The signal gives the number of connections now open, at each opening and each closing. Only
    // a rise is counted: the counts 1, 0, 1, 0 make two connections.
    int connections = 0;
    int open = 0;
    QObject::connect(&bench.unit(0), &DeviceSimulator::connectionCountChanged, [&](int count) {
        connections += count > open ? 1 : 0;
        open = count;
    });
    const CliRun run = RunInProcess({"commission", Path("site"), "--at", At(block, 200)});
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(BenchMac(1) + ": at " + At(block, 11) + ", verified, confirmed"))
        << run.out.toStdString();
    // A separate look at the unit before the work, or a reconnect for the network command, would
    // make it three.
    EXPECT_EQ(connections, 2) << "one at the bench, one where it went";
    std::vector<Command> codes;
    // The raw codes are turned into Command values so that whole runs of them can be compared with
    // the expected pair.
    for (const int code : Codes(bench.unit(0))) {
        codes.push_back(Command(code));
    }
    const std::vector<Command> read{CMD_QUERY_CONFIG, CMD_QUERY_MAC};
    // Guards the iterator arithmetic below, which needs frames on both sides of the network
    // command.
    ASSERT_GT(codes.size(), 4u);
    EXPECT_EQ(std::vector<Command>(codes.begin(), codes.begin() + 2), read) << "read at once";
    // The expected sequence is config and MAC query, the sets, config and MAC query again, the
    // network command, then the same two queries at the new address.
    const auto network = std::find(codes.begin(), codes.end(), CMD_SET_NETWORK);
    ASSERT_NE(network, codes.end());
    EXPECT_EQ(std::vector<Command>(network - 2, network), read) << "the read-back before it";
    // One MAC query belongs to the first read and one to the read-back; a look of its own at the
    // unit would be a third.
    EXPECT_EQ(std::count(codes.begin(), network, CMD_QUERY_MAC), 2) << "no look of its own";
    EXPECT_EQ(std::vector<Command>(network + 1, network + 3), read) << "read where it went";
}

// A unit no document names is left untouched until it goes; a signal ends the wait in order.
TEST_F(CommissionTest, AUnitWithoutADocumentIsLeftAloneAndASignalEndsTheBench) {
    const int block = Block(1);
    DeviceBench bench(1, QHostAddress(At(block, 200)), Quiet(), {}, 50);
    ASSERT_TRUE(Done(bench.Start()));
    // The planned MAC is not the one of the bench's unit, so the unit has no document and the
    // document has no unit.
    ASSERT_EQ(PlanForBench(Plan(block, {{"04-12-00-00-00-09", 11}})).code, kExitOk);
    int reads = 0;
    QObject::connect(&bench.unit(0), &DeviceSimulator::frameReceived, [&](const QByteArray& f) {
        // The counter rises with MAC queries only, and comparing for equality raises the interrupt
        // once, at the third. Without it the session would go on waiting for a unit that is in the
        // plan.
        if (FrameView(f).command() == CMD_QUERY_MAC && ++reads == 3) {
            RequestInterrupt(SIGTERM);  // looked at it a few times, and waited
        }
    });
    const CliRun run = RunInProcess({"commission", Path("site"), "--at", At(block, 200)});
    EXPECT_EQ(run.code, kExitSigterm) << run.err.toStdString();
    // The unit was read three times by then, so a count of one shows that later looks do not
    // repeat the message.
    EXPECT_EQ(run.out.count("no document for " + BenchMac(1) + ": nothing sent; disconnect it"), 1)
        << "said once while it stays: " << run.out.toStdString();
    // The two numbers are about different things: the unit on the bench that got nothing, and the
    // planned document whose unit never came.
    EXPECT_TRUE(
        run.err.contains("1 unit(s) with no document left alone; 1 document(s) still to "
                         "do (stopped by SIGTERM)"))
        << run.err.toStdString();
    EXPECT_TRUE(OnlyRead(bench.unit(0)));
}

// The bench address first lets connections time out, as it does while the host still holds the
// hardware address of the unit before. The session has to keep trying until the new unit answers.
TEST_F(CommissionTest, ConnectionsThatTimeOutAreWaitedOutAndSaidOnce) {
    const int block = Block(5);
    const QString at = At(block, 200);
    ASSERT_EQ(PlanForBench(Plan(block, {{BenchMac(1), 11}})).code, kExitOk);
    Unanswering stale(at);
    ASSERT_TRUE(stale.ok);
    // Declared outside the timer's callback so that the bench made there lives on through the rest
    // of the run.
    std::unique_ptr<DeviceBench> bench;
    // After a few timed-out looks the host has forgotten the old unit: the new one answers.
    QTimer::singleShot(1200, [&] {
        // The address has to be given up first, as the bench is about to listen on the same one.
        stale.Close();
        bench = std::make_unique<DeviceBench>(1, QHostAddress(at), Quiet());
        EXPECT_TRUE(Done(bench->Start()));
    });
    // Timeouts of 200 ms leave room for several failed looks in the 1200 ms before the bench
    // starts, which is what makes the count of one below mean something.
    const CliRun run =
        RunInProcess({"commission", Path("site"), "--at", at, "--timeout-ms", "200"});
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    EXPECT_EQ(run.err.count("time out"), 1) << run.err.toStdString();
    // The advice carries the bench address itself, so the installer can run it as printed.
    EXPECT_TRUE(run.err.contains("ip neigh flush " + at)) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(BenchMac(1) + ": at " + At(block, 11) + ", verified, confirmed"))
        << run.out.toStdString();
}

// Two units and two documents, but a count of one: the session ends in good order with a document
// left over.
TEST_F(CommissionTest, ACountEndsTheBenchAfterThatManyUnits) {
    const int block = Block(6);
    DeviceBench bench(2, QHostAddress(At(block, 200)), Quiet(), {}, 50);
    ASSERT_TRUE(Done(bench.Start()));
    ASSERT_EQ(PlanForBench(Plan(block, {{BenchMac(1), 11}, {BenchMac(2), 12}})).code, kExitOk);
    const CliRun run =
        RunInProcess({"commission", Path("site"), "--at", At(block, 200), "--count", "1"});
    // Stopping at the count is success, unlike a stop by a signal, although work remains.
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    EXPECT_EQ(run.out.count("connect the next unit"), 1) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("1 document(s) still to do")) << run.err.toStdString();
    // The second unit may have come onto the bench once the first moved away, so reads are allowed
    // here and sets are not.
    EXPECT_TRUE(OnlyRead(bench.unit(1))) << "the second unit was not touched";
}

// The documents for both units are valid, so only --dry-run keeps the session from sending them.
TEST_F(CommissionTest, ADryRunShowsWhatTheFirstUnitWouldGetAndSendsNothing) {
    const int block = Block(2);
    DeviceBench bench(2, QHostAddress(At(block, 200)), Quiet(), {}, 50);
    ASSERT_TRUE(Done(bench.Start()));
    ASSERT_EQ(PlanForBench(Plan(block, {{BenchMac(1), 11}, {BenchMac(2), 12}})).code, kExitOk);
    const CliRun run =
        RunInProcess({"commission", Path("site"), "--at", At(block, 200), "--dry-run"});
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(BenchMac(1) + ": " + At(block, 200) + ": dry run, would send"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("would change ip: 192.168.1.200 → " + At(block, 11)))
        << run.out.toStdString();
    // The planned address is probed in a dry run as well, so an address already in use would show
    // before anything is sent.
    EXPECT_TRUE(run.err.contains(At(block, 11) + " (the new address of " + At(block, 200) +
                                 "): nothing answers there"))
        << "what the probe found: " << run.err.toStdString();
    EXPECT_TRUE(OnlyRead(bench.unit(0)));
    // Units count from 0, so the first one is still there: a unit leaves the bench by moving, and
    // this one was not moved.
    EXPECT_EQ(bench.current(), 0) << "the unit stays on the bench";
}

// What makes no bench documents, and a bench folder commission cannot follow: nothing sent.
TEST_F(CommissionTest, PlansAndFoldersABenchCannotUseAreRefused) {
    const struct {
        const char* name;
        QByteArray plan;
        const char* said;
    } plans[] = {
        {"by address", "address,ip\n127.0.0.5,10.0.0.5\n", "a plan by address needs the addresses"},
        {"no mask", "mac,ip,gateway\n04-12-00-00-00-01,10.0.0.5,10.0.0.1\n",
         "plan.csv:2: no mask for 04-12-00-00-00-01"},
        {"no gateway", "mac,ip,mask\n04-12-00-00-00-01,10.0.0.5,255.255.255.0\n",
         "plan.csv:2: no gateway for 04-12-00-00-00-01"},
    };
    for (const auto& c : plans) {
        SCOPED_TRACE(c.name);
        const CliRun run = PlanForBench(Write("plan.csv", c.plan));
        EXPECT_EQ(run.code, kExitInput);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << run.err.toStdString();
        // Holds whether the folder was never made or was left empty, as entryList gives an empty
        // list for both.
        EXPECT_TRUE(QDir(Path("site")).entryList(QDir::Files).isEmpty());
    }
    // The refused plans may have left no site folder, and the document below needs one to be
    // written into.
    QDir().mkpath(Path("site"));
    // The document has an address but no MAC, so commission could not tell which unit on the bench
    // it is meant for.
    Write("site/10.0.0.5.json", Document({}, R"("ip": "10.0.0.5", )"));
    // This test starts no bench, so the input exit code shows that the folder was refused rather
    // than the address found unreachable.
    const CliRun run = RunInProcess({"commission", Path("site"), "--at", At(Block(3), 200)});
    EXPECT_EQ(run.code, kExitInput);
    EXPECT_TRUE(run.err.contains("names no mac")) << run.err.toStdString();
}

// Interrupted once the network command moved the unit: it is said, journaled and reported
// where it went, every document still to do is listed with the command that does it, and the
// next session verifies and confirms the unit it finds there, as it was never confirmed.
TEST_F(CommissionTest, AUnitInterruptedAfterItsMoveIsKeptWhereItWentAndConfirmedNextTime) {
    const int block = loopback::kBenchFaults.first;
    DeviceBench bench(2, QHostAddress(At(block, 200)), Quiet(), {}, 50);
    ASSERT_TRUE(Done(bench.Start()));
    ASSERT_EQ(PlanForBench(Plan(block, {{BenchMac(1), 11}, {BenchMac(2), 12}})).code, kExitOk);
    // The interrupt is raised when the unit receives the network command: the move is under way,
    // but the confirmation has not followed. The connection is kept so that it can be removed
    // before the next session.
    const auto stop = QObject::connect(&bench.unit(0), &DeviceSimulator::frameReceived,
                                       [](const QByteArray& frame) {
                                           if (FrameView(frame).command() == CMD_SET_NETWORK) {
                                               RequestInterrupt(SIGINT);
                                           }
                                       });
    const QString journal = Path("journal");
    // All the sessions use the same arguments and the same journal, which is how a later one knows
    // what an earlier one did.
    const QStringList session{"commission",   Path("site"), "--at",
                              At(block, 200), "--journal",  journal};
    const CliRun run = RunInProcess(session);
    QObject::disconnect(stop);
    EXPECT_EQ(run.code, kExitSigint) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(BenchMac(1) + ": interrupted") &&
                run.out.contains("moved to " + At(block, 11)))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("at " + At(block, 200))) << "it left the bench";
    const std::vector<QJsonObject> ends = Events(journal, "end");
    // The second unit was never begun, so it has no end event; only the interrupted one does.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["movedTo"].toString(), At(block, 11));
    // The bench address must not be given as the unit's place, or the installer would look for it
    // where the next unit will be.
    EXPECT_NE(ends[0]["answersAt"].toString(), At(block, 200));
    const CliRun report = RunInProcess({"report", Path("site"), journal});
    EXPECT_TRUE(report.out.contains(BenchMac(1) + "," + At(block, 11) + ","))
        << report.out.toStdString();

    // Has to match the arguments of the session in order and wording, since the journal prints the
    // whole command to run again.
    const QString again = "tarnel-cli commission " + Path("site") + " --at " + At(block, 200) +
                          " --journal " + journal;
    const CliRun remaining = RunInProcess({"journal", journal, "--remaining"});
    EXPECT_TRUE(remaining.out.contains(At(block, 11) + "  # moved, not confirmed, " + BenchMac(1)))
        << remaining.out.toStdString();
    EXPECT_TRUE(remaining.out.contains(At(block, 12) + "  # notStarted, " + BenchMac(2) + ", " +
                                       Path("site/" + At(block, 12) + ".json") +
                                       "; finish: " + again))
        << remaining.out.toStdString();
    // The two lists keep the units apart: host 11 moved without being confirmed and host 12 never
    // started.
    QJsonObject summary = RunInProcess({"--json", "journal", journal}).JsonLines().at(0);
    EXPECT_EQ(summary["moved"].toArray(), QJsonArray{At(block, 11)});
    EXPECT_EQ(summary["notStarted"].toArray(), QJsonArray{At(block, 12)});

    // The first unit is found at host 11, verified and confirmed there, and the second then goes
    // the usual way over the bench.
    const CliRun next = RunInProcess(session);
    EXPECT_EQ(next.code, kExitOk) << next.err.toStdString();
    EXPECT_TRUE(
        next.out.contains(BenchMac(1) + ": at " + At(block, 11) + " already, verified, confirmed"))
        << next.out.toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(bench.unit(i).storedState().ip, QHostAddress(At(block, 11 + i)).toIPv4Address())
            << "kept across a restart";
    }
    summary = RunInProcess({"--json", "journal", journal}).JsonLines().at(0);
    // The parentheses are needed because a comma between braces would otherwise split the macro's
    // arguments; the one-element arrays above do without them.
    EXPECT_EQ(summary["done"].toArray(), (QJsonArray{At(block, 11), At(block, 12)}));

    // Known confirmed now: the journal says so, and nothing is sent again.
    bench.unit(0).ClearReceivedFrames();
    const CliRun third = RunInProcess(session);
    EXPECT_EQ(third.code, kExitOk) << third.err.toStdString();
    EXPECT_TRUE(
        third.err.contains(BenchMac(1) + ": at " + At(block, 11) + " already, commissioned before"))
        << third.err.toStdString();
    // The received frames were cleared before this session, so the sets of the earlier ones do not
    // count.
    EXPECT_TRUE(OnlyRead(bench.unit(0)));
}

// A unit that gets nothing (no document names it, or its planned address answers for another)
// has a result with its MAC, in the journal too, and the installer is told to disconnect it.
TEST_F(CommissionTest, AUnitThatGetsNothingHasAResultAndAJournalRecord) {
    const int block = loopback::kBenchFaults.first + 1;
    // Holds host 11, the address planned in both cases, for as long as the test runs.
    DeviceFleet squatter({QHostAddress(At(block, 11))}, Quiet());
    ASSERT_TRUE(Done(squatter.Listen()));
    const QString other = FormatMac(squatter.device(0).state().mac.data());
    // In the first case the plan names a MAC that is not on the bench. In the second it names the
    // bench's unit, but its planned address already answers with another MAC.
    const struct {
        const char* status;
        QString planned;  // the MAC the plan names for .11
        QString said;
        QString summary;
    } cases[] = {
        {"noDocument", "04-12-00-00-00-09", "no document for " + BenchMac(1),
         "1 unit(s) with no document left alone"},
        {"addressTaken", BenchMac(1), "the unit " + other + " answers there", "1 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        DeviceBench bench(1, QHostAddress(At(block, 200)), Quiet(), {}, 50);
        ASSERT_TRUE(Done(bench.Start()));
        // Removes the documents of the case before, so each case has just the one it plans.
        QDir(Path("site")).removeRecursively();
        ASSERT_EQ(PlanForBench(Plan(block, {{c.planned, 11}})).code, kExitOk);
        int reads = 0;
        QObject::connect(&bench.unit(0), &DeviceSimulator::frameReceived, [&](const QByteArray& f) {
            if (FrameView(f).command() == CMD_QUERY_MAC && ++reads == 3) {
                RequestInterrupt(SIGTERM);  // looked at it a few times, and waited
            }
        });
        // A journal for each case keeps the single end event checked below from being joined by
        // one of the other case.
        const QString journal = Path(QStringLiteral("journal-") + c.status);
        const CliRun run = RunInProcess(
            {"--json", "commission", Path("site"), "--at", At(block, 200), "--journal", journal});
        EXPECT_EQ(run.code, kExitSigterm) << run.err.toStdString();
        // The unit was looked at three times but gives one result, as it stayed the same unit on
        // the bench.
        ASSERT_EQ(run.JsonLines().size(), 1u) << run.out.toStdString() << run.err.toStdString();
        const QJsonObject r = run.JsonLines()[0];
        EXPECT_EQ(r["status"].toString().toStdString(), c.status);
        EXPECT_EQ(r["mac"].toString(), BenchMac(1));
        EXPECT_TRUE(r["error"].toString().contains(c.said) &&
                    r["error"].toString().contains("disconnect it"))
            << r["error"].toString().toStdString();
        EXPECT_TRUE(run.err.contains(c.summary)) << run.err.toStdString();
        const std::vector<QJsonObject> ends = Events(journal, "end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0]["mac"].toString(), BenchMac(1));
        EXPECT_EQ(ends[0]["status"].toString().toStdString(), c.status);
        EXPECT_TRUE(OnlyRead(bench.unit(0)));
        // The unit holding the planned address may be asked who it is, but must never be given the
        // document of another.
        EXPECT_TRUE(OnlyRead(squatter.device(0)));
    }
}

TEST_F(CommissionTest, DocumentsAreAppliedWhereverTheirUnitsAnswerAndTheRestIsListed) {
    const int block = Block(4);
    DeviceSimulator::Options factory = Quiet();
    factory.addressedByListen = false;
    QList<QHostAddress> addresses;
    // The box's units answer at hosts 20, 21 and 22, none of them a planned address.
    for (int i = 0; i < 3; ++i) {
        addresses.append(QHostAddress(At(block, 20 + i)));
    }
    DeviceFleet box(addresses, factory);
    ASSERT_TRUE(Done(box.Listen()));
    const auto mac = [&](int i) { return FormatMac(box.device(i).state().mac.data()); };
    // Two units planned and a third planned that is nowhere; the box's third has no plan.
    ASSERT_EQ(
        PlanForBench(Plan(block, {{mac(0), 11}, {mac(1), 12}, {"04-12-00-00-00-07", 13}})).code,
        kExitOk);
    // Without a search, apply goes to the planned addresses, where nothing answers yet; the error
    // has to lead the user to --find.
    const CliRun nobody = RunInProcess({"apply", "--each", Path("site")});
    EXPECT_EQ(nobody.code, kExitUnreachable);
    EXPECT_TRUE(nobody.err.contains("the units may have moved")) << nobody.err.toStdString();
    EXPECT_TRUE(nobody.err.contains("--find RANGE")) << nobody.err.toStdString();

    const CliRun found =
        RunInProcess({"apply", "--each", Path("site"), "--find", At(block, 20) + "-22",
                      "--with-network", "--confirm", "--json"});
    // One missing unit decides the exit code even though the two others were moved and confirmed.
    EXPECT_EQ(found.code, kExitUnreachable) << "a document's unit was not found";
    EXPECT_TRUE(found.err.contains("no unit found for 1 document(s): " + At(block, 13) +
                                   ".json (04-12-00-00-00-07)"))
        << found.err.toStdString();
    EXPECT_TRUE(found.err.contains("found with no document, left alone: " + At(block, 22) + " (" +
                                   mac(2) + ")"))
        << found.err.toStdString();
    // Only the units that were found and planned give a result; the missing one and the unplanned
    // one appear in the messages alone.
    ASSERT_EQ(found.JsonLines().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(found.JsonLines()[size_t(i)]["movedTo"].toString(), At(block, 11 + i));
        // Result i belongs to unit i of the box: unit 0 went from host 20 to 11, unit 1 from 21 to
        // 12.
        EXPECT_EQ(box.device(i).storedState().ip, QHostAddress(At(block, 11 + i)).toIPv4Address());
    }
    EXPECT_TRUE(OnlyRead(box.device(2)));
}

}  // namespace
}  // namespace tarnel::cli::test
