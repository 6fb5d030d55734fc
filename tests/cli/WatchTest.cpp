// tarnel-cli watch against simulated units on loopback: a handed-over site whose units stop,
// come back without the changes they were never told to keep, are changed by hand and are
// swapped, each change said once across rounds; a unit found by its MAC elsewhere; nothing
// sent but queries; the rounds ended by a signal and by an output that cannot be written.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include "CliTestSupport.h"
#include "DeviceFleet.h"
#include "LoopbackBlocks.h"
#include "StateFile.h"
#include "commands/WatchCommand.h"
#include "eventloop/Interrupt.h"

namespace tarnel::cli::test {
namespace {

using devsim::DeviceFleet;
using devsim::DeviceSimulator;

constexpr int kBlock = loopback::kWatch.first;

QString At(int block, int host) {
    return QStringLiteral("127.0.%1.%2").arg(block).arg(host);
}

// A unit that can be stopped, started again (from its state file, as a unit after a power
// cut) and swapped for another one at its address.
class Unit {
  public:
    Unit(const QString& address, const QString& statePath) : m_address(address) {
        m_options.quiet = true;
        m_options.statePath = statePath;
        m_options.initial.mac = DeviceFleet::MacOfAddress(QHostAddress(address));
    }
    bool Start(std::optional<MacAddress> mac = std::nullopt) {
        DeviceSimulator::Options options = m_options;
        if (mac) {
            options.initial.mac = *mac;
            options.statePath.clear();  // another unit: its own configuration
        }
        m_sim = std::make_unique<DeviceSimulator>(options);
        if (devsim::Refused(m_sim->LoadStateFile())) {
            return false;  // a state file there that it cannot take
        }
        return m_sim->Listen(QHostAddress(m_address));
    }
    void Stop() { m_sim.reset(); }
    DeviceSimulator& sim() const { return *m_sim; }
    QString address() const { return m_address; }

  private:
    QString m_address;
    DeviceSimulator::Options m_options;
    std::unique_ptr<DeviceSimulator> m_sim;
};

// What a round of --json said: "event address" per line, and each drift's values.
struct Said {
    std::map<int, std::string> events;  // by round, "event address" each, joined
    std::map<QString, QStringList> drifts;
};

Said SaidByRound(const CliRun& run) {
    Said said;
    for (const QJsonObject& o : run.JsonLines()) {
        const QString what = o["event"].toString() + " " + o["address"].toString();
        std::string& round = said.events[o["round"].toInt()];
        round += (round.empty() ? "" : ", ") + what.toStdString();
        QStringList values;
        for (const QJsonValue& d : o["differences"].toArray()) {
            const QJsonObject v = d.toObject();
            values.append(v["key"].toString() + ": " + v["document"].toString() + " → " +
                          v["unit"].toString());
        }
        if (!values.isEmpty()) {
            said.drifts[QStringLiteral("%1 %2").arg(o["round"].toInt()).arg(what)] = values;
        }
    }
    return said;
}

// The messages of the commits of a file of a history.
QString GitLog(const QString& repo, const QString& file) {
    QProcess git;
    git.start("git", {"-C", repo, "log", "--format=%B", "--", file});
    EXPECT_TRUE(git.waitForFinished(10000));
    return QString::fromUtf8(git.readAllStandardOutput());
}

class WatchTest : public ::testing::Test {
  public:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { SetBetweenRounds({}); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    CliRun Cli(const QStringList& arguments) const { return RunInProcess(arguments); }
    QTemporaryDir dir;
};

// Four units: one stopped and started again; one changed by hand with set and put back; one
// swapped for a unit with another MAC and back; one with a change it was never told to keep,
// restarted from its state file. Each change is said in the round it happens, and only then.
TEST_F(WatchTest, EachChangeIsSaidOnceInTheRoundItHappens) {
    std::vector<std::unique_ptr<Unit>> units;
    for (int i = 0; i < 4; ++i) {
        units.push_back(std::make_unique<Unit>(At(kBlock, 10 + i),
                                               Path(QStringLiteral("state%1.json").arg(i))));
        ASSERT_TRUE(units.back()->Start()) << "127.0.237.x is taken";
    }
    Unit& stopped = *units[0];
    Unit& byHand = *units[1];
    Unit& swapped = *units[2];
    Unit& restarted = *units[3];
    // Kept by the restarted unit: its confirmed channel 2; never kept: its channel 1.
    ASSERT_EQ(Cli({"set", restarted.address(), "ch2.localPort=9002", "--confirm"}).code, kExitOk);
    ASSERT_EQ(Cli({"set", restarted.address(), "ch1.localPort=7001"}).code, kExitOk);
    ASSERT_EQ(Cli({"export", At(kBlock, 10) + "-13", "-d", Path("site")}).code, kExitOk);

    const auto between = [&](int round) {
        if (round == 1) {
            stopped.Stop();
            EXPECT_EQ(Cli({"set", byHand.address(), "ch2.localPort=7777"}).code, kExitOk);
            swapped.Stop();
            ASSERT_TRUE(swapped.Start(MacAddress{0x04, 0x12, 0, 0, 0, 0x99}));
            restarted.Stop();
        } else if (round == 3) {
            ASSERT_TRUE(stopped.Start());
            EXPECT_EQ(Cli({"set", byHand.address(), "ch2.localPort=10002"}).code, kExitOk);
            swapped.Stop();
            ASSERT_TRUE(swapped.Start());
            ASSERT_TRUE(restarted.Start());
        }
    };
    SetBetweenRounds(between);
    const CliRun run = Cli(
        {"--json", "watch", Path("site"), "--every", "0", "--rounds", "5", "--timeout-ms", "1000"});
    EXPECT_EQ(run.code, kExitDevice)
        << "the restarted unit differs at the end: " << run.err.toStdString();
    const Said said = SaidByRound(run);
    const std::map<int, std::string> expected = {
        {2, QStringList{"down " + stopped.address(), "drifted " + byHand.address(),
                        "otherMac " + swapped.address(), "down " + restarted.address()}
                .join(", ")
                .toStdString()},
        {4, QStringList{"up " + stopped.address(), "backToDocument " + byHand.address(),
                        "backToDocument " + swapped.address(), "up " + restarted.address(),
                        "drifted " + restarted.address()}
                .join(", ")
                .toStdString()},
    };
    EXPECT_EQ(said.events, expected) << run.out.toStdString();
    EXPECT_EQ(said.drifts.at("2 drifted " + byHand.address()),
              QStringList{"channel 2 local port: 10002 → 7777"});
    EXPECT_EQ(said.drifts.at("4 drifted " + restarted.address()),
              QStringList{"channel 1 local port: 7001 → 10001"})
        << "the confirmed channel 2 came back with it";
    for (const QJsonObject& o : run.JsonLines()) {
        if (o["event"] == "otherMac") {
            EXPECT_EQ(o["macRead"].toString(), "04-12-00-00-00-99");
            EXPECT_EQ(o["mac"].toString(),
                      FormatMac(DeviceFleet::MacOfAddress(QHostAddress(swapped.address())).data()));
        }
    }
}

// A unit readdressed by hand is found by its MAC in the range given and said to differ in its
// network values; one found nowhere does not answer. Nothing but the two queries is sent.
TEST_F(WatchTest, AUnitNotAtItsAddressIsFoundByItsMacAndOnlyQueriesAreSent) {
    const int block = kBlock + 1;
    Unit home(At(block, 10), {});
    Unit moved(At(block, 11), {});
    ASSERT_TRUE(home.Start() && moved.Start());
    ASSERT_EQ(Cli({"export", At(block, 10) + "-11", "-d", Path("site")}).code, kExitOk);
    QFile::copy(Path("site/" + At(block, 11) + ".json"), Path("site/" + At(block, 12) + ".json"));
    QFile document(Path("site/" + At(block, 12) + ".json"));  // a unit found nowhere
    ASSERT_TRUE(document.open(QIODevice::ReadWrite));
    const QByteArray other = document.readAll()
                                 .replace(At(block, 11).toUtf8(), At(block, 12).toUtf8())
                                 .replace("04-12-7F-00-EE-0B", "04-12-7F-00-EE-0C");
    document.resize(0);
    document.write(other);
    document.close();
    moved.Stop();
    Unit there(At(block, 40), {});
    ASSERT_TRUE(there.Start(DeviceFleet::MacOfAddress(QHostAddress(At(block, 11)))));

    const CliRun run = Cli(
        {"watch", Path("site"), "--once", "--find", At(block, 30) + "-50", "--timeout-ms", "1000"});
    EXPECT_EQ(run.code, kExitUnreachable) << run.err.toStdString();
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    EXPECT_TRUE(lines[0].endsWith(At(block, 11) + " at " + At(block, 40) +
                                  ": drifted from its document: ip: " + At(block, 11) + " → " +
                                  At(block, 40)))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(At(block, 12) + ": does not answer (")) << lines[1].toStdString();
    EXPECT_TRUE(
        run.err.contains("watching 3 unit(s): 2 answer, 1 drifted, 0 with another MAC, "
                         "1 do not answer"))
        << run.err.toStdString();
    for (const Unit* unit : {&home, &there}) {
        for (const QByteArray& frame : unit->sim().receivedFrames()) {
            const int code = uint8_t(frame.at(2));
            EXPECT_TRUE(code == Code(CMD_QUERY_CONFIG) || code == Code(CMD_QUERY_MAC)) << code;
        }
        EXPECT_FALSE(unit->sim().receivedFrames().isEmpty());
    }
}

// The samples of a textfile, "metric mac" -> value; a metric without a unit by its name alone.
std::map<QString, QString> Samples(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    std::map<QString, QString> samples;
    const QRegularExpression sample(R"re(^(\w+)(?:\{.*mac="([^"]*)".*\})? (\S+)$)re");
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (const QRegularExpressionMatch m = sample.match(line); m.hasMatch()) {
            samples[(m.captured(1) + " " + m.captured(2)).trimmed()] = m.captured(3);
        }
    }
    return samples;
}

// What each round gives the metrics and the history: up only for the document's own unit,
// the values that differ, the last answer of a unit that answered; a commit per unit first
// read and one naming the value changed by hand.
TEST_F(WatchTest, EachRoundGivesTheMetricsAndTheHistoryWhatItFound) {
    const int block = kBlock + 1;
    Unit byHand(At(block, 60), {});
    Unit swapped(At(block, 61), {});
    ASSERT_TRUE(byHand.Start() && swapped.Start());
    ASSERT_EQ(Cli({"export", At(block, 60) + "-61", "-d", Path("site")}).code, kExitOk);
    swapped.Stop();
    ASSERT_TRUE(swapped.Start(MacAddress{0x04, 0x12, 0, 0, 0, 0x98}));
    const QString mac = FormatMac(DeviceFleet::MacOfAddress(QHostAddress(byHand.address())).data());
    const QString swappedMac =
        FormatMac(DeviceFleet::MacOfAddress(QHostAddress(swapped.address())).data());
    std::map<QString, QString> first;
    SetBetweenRounds([&](int) {
        first = Samples(Path("metrics.prom"));
        EXPECT_EQ(Cli({"set", byHand.address(), "ch2.localPort=7777"}).code, kExitOk);
    });
    const CliRun run = Cli({"watch", Path("site"), "--every", "0", "--rounds", "2", "--textfile",
                            Path("metrics.prom"), "--history", Path("history")});
    ASSERT_EQ(run.code, kExitDevice) << run.err.toStdString();
    const std::map<QString, QString> second = Samples(Path("metrics.prom"));
    EXPECT_EQ(first.at("tarnel_unit_up " + mac), "1");
    EXPECT_EQ(first.at("tarnel_unit_drift_values " + mac), "0");
    EXPECT_EQ(second.at("tarnel_unit_drift_values " + mac), "1");
    EXPECT_EQ(second.at("tarnel_unit_up " + swappedMac), "0") << "another unit answers there";
    EXPECT_EQ(second.count("tarnel_unit_last_answer_timestamp_seconds " + swappedMac), 0u);
    EXPECT_GE(second.at("tarnel_unit_last_answer_timestamp_seconds " + mac).toDouble(),
              first.at("tarnel_unit_last_answer_timestamp_seconds " + mac).toDouble());
    EXPECT_TRUE(second.count("tarnel_watch_round_duration_seconds"));

    const QString log = GitLog(Path("history"), mac + ".json");
    EXPECT_TRUE(log.contains("channel 2 local port: 10002 → 7777")) << log.toStdString();
    EXPECT_EQ(log.count(mac), 2) << "first read, then the change: " << log.toStdString();
    EXPECT_FALSE(QFile::exists(Path("history/" + swappedMac + ".json")))
        << "the document's unit never answered";
}

// Runs of one round each (cron, a timer) with --state: each change is said by the run that
// finds it, and the history's commit names what changed since the run before.
TEST_F(WatchTest, RunsOfOneRoundWithAStateFileSayEachChangeOnce) {
    const int block = kBlock + 2;
    Unit byHand(At(block, 20), {});
    Unit stopped(At(block, 21), {});
    ASSERT_TRUE(byHand.Start() && stopped.Start());
    ASSERT_EQ(Cli({"export", At(block, 20) + "-21", "-d", Path("site")}).code, kExitOk);
    const QStringList once = {"--json",  "watch",       Path("site"), "--once",
                              "--state", Path("state"), "--history",  Path("history")};
    struct Run {
        std::function<void()> before;
        int code;
        QStringList said;
    };
    const Run runs[] = {
        {[&] {
             EXPECT_EQ(Cli({"set", byHand.address(), "ch2.localPort=7777"}).code, kExitOk);
         },
         kExitDevice,
         {"drifted " + byHand.address()}},
        {[&] { stopped.Stop(); }, kExitUnreachable, {"down " + stopped.address()}},
        {[] {}, kExitUnreachable, {}},
        {[&] {
             EXPECT_EQ(Cli({"set", byHand.address(), "ch2.localPort=10002"}).code, kExitOk);
         },
         kExitUnreachable,
         {"backToDocument " + byHand.address()}},
    };
    for (const Run& r : runs) {
        r.before();
        const CliRun run = Cli(once);
        EXPECT_EQ(run.code, r.code) << run.err.toStdString();
        QStringList said;
        for (const QJsonObject& o : run.JsonLines()) {
            said.append(o["event"].toString() + " " + o["address"].toString());
        }
        EXPECT_EQ(said, r.said) << run.out.toStdString();
    }
    const QString mac = FormatMac(DeviceFleet::MacOfAddress(QHostAddress(byHand.address())).data());
    const QString log = GitLog(Path("history"), mac + ".json");
    EXPECT_TRUE(log.contains("channel 2 local port: 7777 → 10002")) << log.toStdString();
}

// A signal between two rounds ends the watch in order, whatever --every is.
TEST_F(WatchTest, ASignalBetweenRoundsEndsTheWatch) {
    const int block = kBlock + 2;
    Unit unit(At(block, 10), {});
    ASSERT_TRUE(unit.Start());
    ASSERT_EQ(Cli({"export", unit.address(), "-d", Path("site")}).code, kExitOk);
    SetBetweenRounds([](int) { RequestInterrupt(SIGTERM); });
    const CliRun run = Cli({"watch", Path("site"), "--every", "3600"});
    EXPECT_EQ(run.code, kExitSigterm) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("watch stopped after 1 round(s) (stopped by SIGTERM)"))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << "the unit is as its document: " << run.out.toStdString();
}

TEST_F(WatchTest, WhatCannotBeWatchedIsRefusedBeforeAnythingIsSent) {
    QDir().mkpath(Path("empty"));
    QDir().mkpath(Path("site"));
    WriteFile(dir, "site/127.0.239.10.json", Document(R"({"channel": 1, "localPort": 7001})"));
    struct Case {
        QStringList arguments;
        const char* said;
    };
    const Case cases[] = {
        {{"watch"}, "wants a site folder"},
        {{"watch", Path("site"), "--every", "-1"}, "--every wants seconds"},
        {{"watch", Path("site"), "--every", "soon"}, "--every wants seconds"},
        {{"watch", Path("site"), "--once", "--rounds", "2"}, "exclude each other"},
        {{"watch", Path("site"), "127.0.239.0/24"}, "are for --find"},
        {{"watch", Path("site"), "--find"}, "--find wants the ranges"},
        {{"watch", Path("empty")}, "holds no document"},
        {{"watch", Path("nowhere")}, "is not a directory"},
        {{"watch", Path("site"), "--textfile", Path("nowhere/m.prom")}, "no such directory"},
        {{"watch", Path("site"), "--textfile", Path("site")}, "is a directory"},
        {{"watch", Path("site"), "--history", Path("site/127.0.239.10.json")}, "not a directory"},
        {{"watch", Path("site"), "--state", Path("site/127.0.239.10.json")}, "format"},
        {{"watch", Path("site"), "--state", Path("empty")}, "directory"},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.code, kExitInput) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << run.err.toStdString();
    }
}

// The program itself: what cannot be written ends the watch, said, exit 4; a change is the
// watch's data, written under --quiet too.
TEST_F(WatchTest, AnOutputThatCannotBeWrittenEndsTheWatch) {
    QDir().mkpath(Path("site"));
    const QString nobody = NobodyAddress(kBlock + 2);
    WriteFile(dir, "site/" + nobody + ".json", Document(R"({"channel": 1, "localPort": 7001})"));
    struct Case {
        QString redirect;
        const char* said;
    };
    for (const Case& c :
         {Case{"> /dev/full", "No space left"}, Case{"--quiet > /dev/full", "No space left"},
          Case{">&-", "Bad file descriptor"}}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CLI", TARNEL_CLI_PROGRAM);
        process.setProcessEnvironment(environment);
        process.start("/bin/bash", {"-c", "\"$CLI\" watch " + Path("site") +
                                              " --every 0 --timeout-ms 300 " + c.redirect});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), kExitOutput) << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.said))) << err.toStdString();
    }
}

}  // namespace
}  // namespace tarnel::cli::test
