// The tarnel-cli binary under signals, a low limit of open files and a kill -9: every device
// gets a true result, results stream out as they are done, and the journal tells the rest.
#include <signal.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QProcess>

#include "CliTestSupport.h"
#include "DeviceFleet.h"
#include "Done.h"
#include "LoopbackBlocks.h"
#include "ScriptedPeer.h"
#include "eventloop/Interrupt.h"

namespace tarnel::cli::test {
namespace {

// The real program, run while this thread's event loop serves the in-process devices.
class Program {
  public:
    // Without a prefix the program is started directly. With one, sh runs the prefix first, for
    // example "ulimit -n 32 &&", and exec then replaces the shell, so the process id, signals and
    // exit code are the program's own in both cases.
    explicit Program(const QStringList& arguments, const QString& shellPrefix = {}) {
        if (shellPrefix.isEmpty()) {
            m_process.start(QStringLiteral(TARNEL_CLI_PROGRAM), arguments);
        } else {
            QStringList quoted;
            for (const QString& a : arguments) {
                // Single quotes keep the shell from touching an argument. One that contains a
                // single quote would end the quoting early, so callers must not pass any.
                quoted.append(QLatin1Char('\'') + a + QLatin1Char('\''));
            }
            m_process.start(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), shellPrefix + QStringLiteral(" exec '") +
                                                       QStringLiteral(TARNEL_CLI_PROGRAM) +
                                                       QStringLiteral("' ") + quoted.join(' ')});
        }
        m_process.waitForStarted(10000);
    }
    struct Shell {
        QString script;  // bash, with the program as "$CLI"
    };
    explicit Program(const Shell& shell) {
        // The path of the program goes in through the environment, so that a script can write
        // "$CLI" in double quotes without further escaping.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CLI"), QStringLiteral(TARNEL_CLI_PROGRAM));
        m_process.setProcessEnvironment(environment);
        // setsid: a process group of its own, so that a Ctrl-C reaches every part of the pipe.
        m_process.start(QStringLiteral("setsid"),
                        {QStringLiteral("/bin/bash"), QStringLiteral("-c"), shell.script});
        m_process.waitForStarted(10000);
    }
    // setsid made the child the leader of a new group, so its process id is also the group's id.
    // The negative number sends the signal to every process in that group, and the test itself is
    // outside it.
    void SignalGroup(int number) { kill(-pid_t(m_process.processId()), number); }
    // Serves the event loop until the condition holds or the time is up.
    bool Until(const std::function<bool()>& condition, int ms = 20000) {
        // The condition is tried first, so one that already holds returns at once. Each pass lets
        // the simulated devices answer, empties the program's output so that a full pipe cannot
        // block it, and gives QProcess up to 5 ms to notice an exit.
        QDeadlineTimer deadline(ms);
        while (!condition() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            m_out += m_process.readAllStandardOutput();
            m_process.waitForFinished(5);
        }
        // Output that came during the last pass is collected before the condition is judged again,
        // so conditions on outSoFar() see it.
        m_out += m_process.readAllStandardOutput();
        return condition();
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    void Signal(int number) { kill(pid_t(m_process.processId()), number); }
    CliRun Finish() {
        Until([this] { return !running(); }, 60000);
        CliRun run;
        // A process ended by a signal gives -1. The tests can thus tell a program that caught a
        // signal and chose its exit code from one that the signal killed.
        run.code = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        // Until has already taken most of the output into m_out; only the remainder is still in
        // the process.
        run.out = QString::fromUtf8(m_out + m_process.readAllStandardOutput());
        run.err = QString::fromUtf8(m_process.readAllStandardError());
        return run;
    }
    QByteArray outSoFar() const { return m_out; }

  private:
    QProcess m_process;
    QByteArray m_out;
};

// Looks through all the commands the device has received so far, so it stays true once the command
// has arrived. That makes it a usable condition for Until.
bool Received(const SimulatedDevice& device, int code) {
    const std::vector<int> codes = device.Codes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Delayed answers leave the test time to act while a command is still outstanding.
devsim::DeviceSimulator::Options Slow(int delayMs) {
    devsim::DeviceSimulator::Options o;
    o.delayMs = delayMs;
    return o;
}

struct SignalCase {
    int signal;
    int exitCode;
    const char* name;
};

TEST(InterruptTest, AnInterruptStartsNoDeviceSendsNothingMoreAndReportsEveryOne) {
    QTemporaryDir dir;
    const QString doc =
        WriteFile(dir, QStringLiteral("d.json"), Document(R"({"channel": 1, "localPort": 7001},
                                              {"channel": 2, "localPort": 7002})"));
    // The devices are made anew for each signal, so the commands recorded in the first round
    // cannot satisfy the wait in the second.
    for (const SignalCase& c :
         {SignalCase{SIGINT, kExitSigint, "INT"}, SignalCase{SIGTERM, kExitSigterm, "TERM"}}) {
        SCOPED_TRACE(c.name);
        SimulatedDevice first(Slow(150));
        SimulatedDevice second;
        SimulatedDevice third;
        ASSERT_FALSE(third.address.isEmpty());
        // -j 1 takes the devices strictly one after the other, so the second and third cannot have
        // started while the first is at work.
        Program program({QStringLiteral("--json"), QStringLiteral("apply"), doc, first.address,
                         second.address, third.address, QStringLiteral("-j"), QStringLiteral("1"),
                         QStringLiteral("--confirm")});
        // At this point the first set has arrived and its answer is still held back for 150 ms, so
        // the signal falls between a command and its answer.
        ASSERT_TRUE(program.Until([&] { return Received(first, Code(CMD_SET_LOCAL_PORT)); }));
        program.Signal(c.signal);
        const CliRun run = program.Finish();
        EXPECT_EQ(run.code, c.exitCode) << run.err.toStdString();
        const std::vector<QJsonObject> lines = run.JsonLines();
        // Devices that were never started get a line as well.
        ASSERT_EQ(lines.size(), 3u) << run.out.toStdString();
        EXPECT_EQ(lines[0][QLatin1String("status")].toString(), QLatin1String("interrupted"));
        EXPECT_EQ(lines[1][QLatin1String("status")].toString(), QLatin1String("notStarted"));
        EXPECT_EQ(lines[2][QLatin1String("status")].toString(), QLatin1String("notStarted"));
        // The set on the wire was answered and counts; nothing was sent after it.
        const QJsonArray commands = lines[0][QLatin1String("commands")].toArray();
        ASSERT_FALSE(commands.isEmpty());
        EXPECT_EQ(commands[0].toObject()[QLatin1String("outcome")].toString(),
                  QLatin1String("applied"));
        EXPECT_EQ(commands.last().toObject()[QLatin1String("outcome")].toString(),
                  QLatin1String("notSent"));
        EXPECT_FALSE(Received(first, Code(CMD_CONFIRM)));
        // Stronger than the check before it: after the first set no frame of any kind reached the
        // device, so the second channel's set was not sent either.
        EXPECT_EQ(first.Codes().back(), Code(CMD_SET_LOCAL_PORT));
        EXPECT_TRUE(second.Codes().empty());
        EXPECT_TRUE(run.err.contains(QStringLiteral("3 devices: 0 ok")) &&
                    run.err.contains(QStringLiteral("stopped by SIG") + QLatin1String(c.name)))
            << run.err.toStdString();
    }
}

TEST(InterruptTest, TheTextFormSaysWhoWasStoppedNotThatAllWentWell) {
    QTemporaryDir dir;
    const QString doc =
        WriteFile(dir, QStringLiteral("d.json"), Document(R"({"channel": 1, "localPort": 7001},
                                              {"channel": 2, "localPort": 7002})"));
    SimulatedDevice first(Slow(100));
    SimulatedDevice second;
    ASSERT_FALSE(second.address.isEmpty());
    // The run is in this process, so the interrupt can be requested from the simulator's own
    // signal, at the very moment the set arrives and before it is answered. This needs no second
    // process and no timing.
    QObject::connect(first.sim.get(), &devsim::DeviceSimulator::frameReceived,
                     [](const QByteArray& frame) {
                         if (FrameView(frame).command() == CMD_SET_LOCAL_PORT) {
                             RequestInterrupt(SIGINT);
                         }
                     });
    const CliRun run =
        RunInProcess({QStringLiteral("apply"), doc, first.address, second.address,
                      QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("--confirm")});
    EXPECT_EQ(run.code, kExitSigint);
    EXPECT_TRUE(
        run.out.contains(first.address + QStringLiteral(": interrupted: stopped by an interrupt")))
        << run.out.toStdString();
    // The second device was never contacted, and its line must say so instead of leaving it out.
    EXPECT_TRUE(run.out.contains(second.address + QStringLiteral(": notStarted: not started")))
        << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("2 devices: 0 ok"))) << run.err.toStdString();
}

TEST(InterruptTest, ASecondSigintStopsAtOnceWithoutWaitingForTheAnswer) {
    devsim::DeviceSimulator::Options silent;
    silent.silent = true;
    SimulatedDevice device(silent);
    ASSERT_FALSE(device.address.isEmpty());
    // The device never answers and the timeout is ten minutes, far beyond the 60 seconds that
    // Finish allows. Only the second signal can end this run in time.
    Program program({QStringLiteral("--json"), QStringLiteral("--timeout-ms"),
                     QStringLiteral("600000"), QStringLiteral("show"), device.address});
    ASSERT_TRUE(program.Until([&] { return Received(device, Code(CMD_QUERY_CONFIG)); }));
    program.Signal(SIGINT);
    // A condition that never holds makes this a pause of 200 ms during which the event loop goes
    // on running, long enough for a program that stopped at the first signal to be gone.
    program.Until([] { return false; }, 200);
    EXPECT_TRUE(program.running()) << "the first one waits for the answer";
    program.Signal(SIGINT);
    const CliRun run = program.Finish();
    EXPECT_EQ(run.code, kExitSigint);
    ASSERT_EQ(run.JsonLines().size(), 1u) << run.out.toStdString();
    EXPECT_EQ(run.JsonLines()[0][QLatin1String("status")].toString(), QLatin1String("interrupted"));
}

TEST(InterruptTest, EachResultIsOutAsSoonAsItAndThoseBeforeItAreDone) {
    SimulatedDevice fast;
    SimulatedDevice slow(Slow(1000));
    ASSERT_FALSE(slow.address.isEmpty());
    Program program({QStringLiteral("--json"), QStringLiteral("--timeout-ms"),
                     QStringLiteral("20000"), QStringLiteral("show"), fast.address, slow.address});
    // The slow device takes a second for an answer, so the line of the fast one must appear while
    // the other is still being read. Were the output held back until the end, the program would
    // have finished by the time a newline was seen.
    ASSERT_TRUE(program.Until([&] { return program.outSoFar().contains('\n'); }));
    EXPECT_TRUE(program.running()) << "the first line came before the run ended";
    EXPECT_TRUE(program.outSoFar().endsWith('\n')) << "whole lines only";
    const CliRun run = program.Finish();
    EXPECT_EQ(run.code, kExitOk);
    EXPECT_EQ(run.JsonLines().size(), 2u);
}

TEST(InterruptTest, FewOpenFilesMeanFewerConnectionsAtOnceNotUnreachableDevices) {
    // Forty devices on a block of their own, so that the other tests keep 127.0.0.N free.
    std::vector<std::unique_ptr<devsim::DeviceSimulator>> devices;
    QString targets;
    // An address on which the simulator cannot listen is passed over, and only those that work go
    // into the list. The loop ends at 40 devices or when the block is used up; the ASSERT below
    // catches the second case.
    for (int n = 1; n < 255 && devices.size() < 40; ++n) {
        devsim::DeviceSimulator::Options quiet;
        quiet.quiet = true;
        auto device = std::make_unique<devsim::DeviceSimulator>(quiet);
        const QHostAddress address(
            QStringLiteral("127.0.%1.%2").arg(loopback::kFewDescriptors.first).arg(n));
        if (device->Listen(address)) {
            targets += address.toString() + QLatin1Char('\n');
            devices.push_back(std::move(device));
        }
    }
    ASSERT_EQ(devices.size(), 40u);
    QTemporaryDir dir;
    const QString list = WriteFile(dir, QStringLiteral("targets"), targets.toUtf8());
    // The limit is lowered in the shell that becomes the program, not in this process, which has
    // to keep 40 devices open. With 32 descriptors, standard input, output and error among them,
    // 40 connections at once are impossible.
    Program program({QStringLiteral("--json"), QStringLiteral("show"), QStringLiteral("--targets"),
                     list, QStringLiteral("-j"), QStringLiteral("512")},
                    QStringLiteral("ulimit -n 32 &&"));
    const CliRun run = program.Finish();
    EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
    ASSERT_EQ(run.JsonLines().size(), 40u);
    for (const QJsonObject& line : run.JsonLines()) {
        EXPECT_EQ(line[QLatin1String("status")].toString(), QLatin1String("ok"));
    }
    // The reduction is announced once for the run, not once per device.
    EXPECT_EQ(run.err.count(QLatin1String("connections at once")), 1) << run.err.toStdString();
    // 512 is first cut to the number of targets, 40, before the limit on open files comes into it;
    // the message shows both.
    EXPECT_TRUE(run.err.contains(QLatin1String("-j 512 was given (40 for these targets)")))
        << run.err.toStdString();
}

// A run large enough to be spread over several threads of the engine: every device is
// reported once, in address order, and kept whole in the journal; a signal read by one thread
// stops the devices of all of them.
TEST(InterruptTest, ARunOnSeveralThreadsReportsEveryDeviceOnceInOrderAndStopsThemAll) {
    constexpr int kUnits = 200;  // -j 200: three threads where there are three cores
    const int block = loopback::kThreadedRun.first;
    QList<QHostAddress> addresses;
    for (int k = 1; k <= kUnits; ++k) {
        addresses.append(QHostAddress(QStringLiteral("127.0.%1.%2").arg(block).arg(k)));
    }
    devsim::DeviceSimulator::Options options = Slow(100);
    options.quiet = true;
    devsim::DeviceFleet fleet(addresses, options);
    ASSERT_TRUE(Done(fleet.Listen()));
    QTemporaryDir dir;
    const QString range = QStringLiteral("127.0.%1.1-%2").arg(block).arg(kUnits);
    const QString journal = dir.filePath(QStringLiteral("run.journal"));
    // Each call writes a document for its own port and uses the same journal. The second run needs
    // a new port because the devices already hold 7001 and would otherwise get no set at all.
    const auto apply = [&](int localPort) {
        const QString doc = WriteFile(
            dir, QStringLiteral("d%1.json").arg(localPort),
            Document(QStringLiteral(R"({"channel": 1, "localPort": %1})").arg(localPort).toUtf8()));
        return RunInProcess({QStringLiteral("--json"), QStringLiteral("apply"), doc, range,
                             QStringLiteral("-j"), QString::number(kUnits),
                             QStringLiteral("--confirm"), QStringLiteral("--journal"), journal});
    };
    const auto inOrder = [&](const std::vector<QJsonObject>& lines) {
        // The length is compared first and the loop stops at the first mismatch, so neither list
        // is read past its end. A missing, doubled or misplaced device makes this false.
        bool ordered = lines.size() == size_t(kUnits);
        for (size_t k = 0; ordered && k < lines.size(); ++k) {
            ordered = lines[k][QLatin1String("address")].toString() == addresses[k].toString();
        }
        return ordered;
    };

    const CliRun whole = apply(7001);
    EXPECT_EQ(whole.code, kExitOk) << whole.err.toStdString();
    EXPECT_TRUE(inOrder(whole.JsonLines())) << whole.out.toStdString();
    const CliRun summary =
        RunInProcess({QStringLiteral("--json"), QStringLiteral("journal"), journal});
    EXPECT_EQ(summary.JsonLines().at(0)[QLatin1String("done")].toArray().size(), kUnits);

    // Connected only after the first run, so its sets are not counted. The counter is shared by
    // the whole fleet and equals 20 just once, which gives a single interrupt. A second one would
    // end the run without waiting for answers.
    int sets = 0;
    for (int k = 0; k < kUnits; ++k) {
        QObject::connect(&fleet.device(k), &devsim::DeviceSimulator::frameReceived,
                         [&sets](const QByteArray& frame) {
                             if (FrameView(frame).command() == CMD_SET_LOCAL_PORT && ++sets == 20) {
                                 RequestInterrupt(SIGINT);
                             }
                         });
    }
    const CliRun stopped = apply(7002);
    EXPECT_EQ(stopped.code, kExitSigint) << stopped.err.toStdString();
    const std::vector<QJsonObject> lines = stopped.JsonLines();
    EXPECT_TRUE(inOrder(lines)) << stopped.out.toStdString();
    // Every device was at its set when the signal came, a confirm at least two answers away:
    // none may have gone on to it, whichever thread it ran on.
    for (const QJsonObject& line : lines) {
        EXPECT_EQ(line[QLatin1String("status")].toString(), QLatin1String("interrupted"))
            << QJsonDocument(line).toJson().toStdString();
    }
}

TEST(InterruptTest, AfterAKillTheJournalTellsWhichDevicesGotWhat) {
    QTemporaryDir dir;
    SimulatedDevice done;
    ScriptedPeer stuck;
    SimulatedDevice untouched;
    ASSERT_FALSE(untouched.address.isEmpty());
    ASSERT_FALSE(stuck.address.isEmpty());
    // The script counts frames from 0, so 2 is the third frame. The wait below therefore asks for
    // three received frames.
    stuck.script = {{2, Act::Stall}};  // takes the first set, never answers it
    const QString journal = dir.filePath(QStringLiteral("run.journal"));
    const QString doc =
        WriteFile(dir, QStringLiteral("d.json"), Document(R"({"channel": 1, "localPort": 7001})"));
    // With -j 1 and this order, the kill finds one device finished, one with a set unanswered and
    // one not yet begun. The long timeout keeps the program from giving up on the stuck one first.
    Program program({QStringLiteral("--timeout-ms"), QStringLiteral("600000"),
                     QStringLiteral("apply"), doc, done.address, stuck.address, untouched.address,
                     QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("--confirm"),
                     QStringLiteral("--journal"), journal});
    ASSERT_TRUE(program.Until([&] { return stuck.received().size() >= 3; }));
    // SIGKILL cannot be caught, so the program gets no chance to write a last record. The summary
    // rests on what was already in the journal.
    program.Signal(SIGKILL);
    program.Finish();

    const CliRun summary =
        RunInProcess({QStringLiteral("--json"), QStringLiteral("journal"), journal});
    ASSERT_EQ(summary.code, kExitOk) << summary.err.toStdString();
    const QJsonObject s = summary.JsonLines().at(0);
    EXPECT_EQ(s[QLatin1String("done")].toArray(), QJsonArray{done.address});
    // The set was sent but never answered, so the journal cannot say whether the device took it.
    EXPECT_EQ(s[QLatin1String("unknown")].toArray(), QJsonArray{stuck.address});
    EXPECT_EQ(s[QLatin1String("notStarted")].toArray(), QJsonArray{untouched.address});

    // Prints the devices that are not done, in a form that --targets accepts: here the stuck one
    // and the untouched one, hence the two result lines below.
    const CliRun remaining =
        RunInProcess({QStringLiteral("journal"), journal, QStringLiteral("--remaining")});
    const QString list = WriteFile(dir, QStringLiteral("remaining"), remaining.out.toUtf8());
    // Without its script the peer answers again, so the second run can complete.
    stuck.script.clear();
    const CliRun again = RunInProcess(
        {QStringLiteral("--json"), QStringLiteral("apply"), doc, QStringLiteral("--targets"), list,
         QStringLiteral("--confirm"), QStringLiteral("--journal"), journal});
    EXPECT_EQ(again.code, kExitOk) << again.err.toStdString();
    ASSERT_EQ(again.JsonLines().size(), 2u);
    EXPECT_FALSE(again.JsonLines()[0][QLatin1String("changed")].toBool())
        << "the stuck device had taken the set: only the confirm is left";
    const CliRun after =
        RunInProcess({QStringLiteral("--json"), QStringLiteral("journal"), journal});
    // The second run added to the journal and did not start it afresh: one device from the first
    // run and two from the second make 3.
    EXPECT_EQ(after.JsonLines().at(0)[QLatin1String("done")].toArray().size(), 3)
        << after.out.toStdString() << ReadFileBytes(journal).toStdString();
}

// What cannot be written ends the run non-zero, said on standard error; a closed output
// stops the run as SIGINT does.
TEST(InterruptTest, AnOutputThatCannotBeWrittenIsSaidAndEndsTheRunNonZero) {
    SimulatedDevice first;
    SimulatedDevice second;
    ASSERT_FALSE(second.address.isEmpty());
    struct Case {
        QString script;
        int exitCode;
        const char* said;
    };
    const QString targets = first.address + " " + second.address;
    // Writing to /dev/full fails with ENOSPC. ">&-" starts the program with standard output
    // closed, so writing fails with EBADF. The last case shows that even --help, which names no
    // device, reports this.
    const Case cases[] = {
        {"\"$CLI\" --json show " + targets + " > /dev/full", kExitOutput, "No space left"},
        {"\"$CLI\" export " + first.address + " > /dev/full", kExitOutput, "No space left"},
        {"\"$CLI\" export " + first.address + " >&-", kExitOutput, "Bad file descriptor"},
        {"\"$CLI\" --help >&-", kExitOutput, "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        Program program(Program::Shell{c.script});
        const CliRun run = program.Finish();
        EXPECT_EQ(run.code, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << run.err.toStdString();
    }
}

TEST(InterruptTest, AReaderThatGoesAwayStopsTheRunInOrderWithTheJournalWhole) {
    QTemporaryDir dir;
    const QString doc =
        WriteFile(dir, QStringLiteral("d.json"), Document(R"({"channel": 1, "localPort": 7001})"));
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    QString targets;
    for (int i = 0; i < 5; ++i) {
        devices.push_back(std::make_unique<SimulatedDevice>(Slow(60)));
        targets += devices.back()->address + " ";
    }
    ASSERT_FALSE(devices.back()->address.isEmpty());
    const QString journal = dir.filePath(QStringLiteral("run.journal"));
    // head exits after 10 bytes and so closes the pipe. pipefail makes the shell return the
    // program's exit code instead of head's 0. Standard error goes to a file, since the pipe
    // carries only standard output.
    Program program(Program::Shell{"set -o pipefail; \"$CLI\" apply " + doc + " " + targets +
                                   "-j 1 --confirm --journal " + journal + " 2> " +
                                   dir.filePath("err") + " | head -c 10"});
    const CliRun run = program.Finish();
    EXPECT_EQ(run.code, kExitSigpipe) << "not killed by SIGPIPE, and not all done";
    QFile err(dir.filePath("err"));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(err.readAll());
    EXPECT_TRUE(said.contains("standard output closed")) << said.toStdString();
    EXPECT_TRUE(said.contains("5 devices: ") && said.contains("not started")) << said.toStdString();
    const QJsonObject s =
        RunInProcess({QStringLiteral("--json"), QStringLiteral("journal"), journal})
            .JsonLines()
            .at(0);
    // With one device at a time there must be some finished, some not started and none in between.
    // That holds wherever in the list the closed pipe was noticed.
    EXPECT_TRUE(s["unknown"].toArray().isEmpty()) << "every device in progress ended whole";
    EXPECT_FALSE(s["done"].toArray().isEmpty());
    EXPECT_FALSE(s["notStarted"].toArray().isEmpty());
    // Not even the opening query reached the last device.
    EXPECT_FALSE(Received(*devices.back(), Code(CMD_QUERY_CONFIG)));
}

// The reader goes away while devices are in progress: no new device starts, and those in
// progress finish their run, the confirm included, so that the journal has them done.
TEST(InterruptTest, AReaderThatGoesAwayLetsTheDevicesInProgressFinish) {
    QTemporaryDir dir;
    const QString doc =
        WriteFile(dir, QStringLiteral("d.json"), Document(R"({"channel": 1, "localPort": 7001})"));
    SimulatedDevice read;              // its line is all the reader takes
    SimulatedDevice failed(Slow(50));  // its line is the write that fails
    SimulatedDevice second(Slow(150));
    SimulatedDevice third(Slow(150));  // started once the first was done
    SimulatedDevice fourth(Slow(50));  // may start as the failed one ends, before its line
    SimulatedDevice last;
    ASSERT_FALSE(last.address.isEmpty());
    const QString journal = dir.filePath(QStringLiteral("run.journal"));
    QString targets;
    for (const SimulatedDevice* d : {&read, &failed, &second, &third, &fourth, &last}) {
        targets += d->address + " ";
    }
    // -j 3 starts the first three together, and the third slow device takes the place of the quick
    // one. The quick device's line is longer than the 20 bytes head reads, so head then leaves.
    // The line of the 50 ms device meets the closed pipe while both 150 ms devices are still at
    // work.
    Program program(Program::Shell{"set -o pipefail; \"$CLI\" --json apply " + doc + " " + targets +
                                   "-j 3 --confirm --journal " + journal + " 2> " +
                                   dir.filePath("err") + " | head -c 20"});
    const CliRun run = program.Finish();
    EXPECT_EQ(run.code, kExitSigpipe);
    QFile err(dir.filePath("err"));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(err.readAll());
    EXPECT_TRUE(said.contains("the ones in progress finish")) << said.toStdString();
    const QJsonObject s =
        RunInProcess({QStringLiteral("--json"), QStringLiteral("journal"), journal})
            .JsonLines()
            .at(0);
    const QJsonArray done = s["done"].toArray();
    // The fourth device is left out on purpose: whether it started depends on timing, so either
    // outcome is accepted.
    for (const SimulatedDevice* d : {&read, &failed, &second, &third}) {
        EXPECT_TRUE(done.contains(d->address)) << QJsonDocument(s).toJson().toStdString();
    }
    EXPECT_TRUE(s["partial"].toArray().isEmpty() && s["unknown"].toArray().isEmpty());
    // Only the end of the list is compared, because the fourth device may stand before it.
    EXPECT_EQ(s["notStarted"].toArray().last(), last.address);
    EXPECT_TRUE(Received(second, Code(CMD_CONFIRM)) && Received(third, Code(CMD_CONFIRM)));
    EXPECT_TRUE(last.Codes().empty());
}

TEST(InterruptTest, CtrlCInAPipeToTeeEndsInOrderThoughTeeIsGone) {
    QTemporaryDir dir;
    const QString doc =
        WriteFile(dir, QStringLiteral("d.json"), Document(R"({"channel": 1, "localPort": 7001})"));
    SimulatedDevice first(Slow(100));
    SimulatedDevice second;
    ASSERT_FALSE(second.address.isEmpty());
    const QString journal = dir.filePath(QStringLiteral("run.journal"));
    // A pipeline normally returns the status of its last command, which is tee here. PIPESTATUS[0]
    // picks out the program's.
    Program program(Program::Shell{"\"$CLI\" apply " + doc + " " + first.address + " " +
                                   second.address + " -j 1 --confirm --journal " + journal +
                                   " 2> " + dir.filePath("err") + " | tee " + dir.filePath("log") +
                                   "; exit ${PIPESTATUS[0]}"});
    ASSERT_TRUE(program.Until([&] { return Received(first, Code(CMD_SET_LOCAL_PORT)); }));
    // As with Ctrl-C in a terminal, the shell, the program and tee all get the signal. tee may be
    // gone before the program prints its last lines.
    program.SignalGroup(SIGINT);
    const CliRun run = program.Finish();
    // The interrupt must decide the exit code, even though the output may have lost its reader as
    // well.
    EXPECT_EQ(run.code, kExitSigint);
    QFile err(dir.filePath("err"));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_TRUE(err.readAll().contains("2 devices: 0 ok"));
    const QJsonObject s =
        RunInProcess({QStringLiteral("--json"), QStringLiteral("journal"), journal})
            .JsonLines()
            .at(0);
    EXPECT_EQ(s["notStarted"].toArray(), QJsonArray{second.address});
    EXPECT_TRUE(s["unknown"].toArray().isEmpty());
}

// A journal that fills up midway: no new device starts, the one in progress finishes, and
// the run ends non-zero naming the journal (a file size limit stands in for a full disk).
TEST(InterruptTest, AJournalThatFailsMidwayStartsNoNewDevice) {
    QTemporaryDir dir;
    const QString doc =
        WriteFile(dir, QStringLiteral("d.json"), Document(R"({"channel": 1, "localPort": 7001})"));
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    QString targets;
    for (int i = 0; i < 8; ++i) {
        devices.push_back(std::make_unique<SimulatedDevice>());
        targets += devices.back()->address + " ";
    }
    ASSERT_FALSE(devices.back()->address.isEmpty());
    const QString journal = dir.filePath(QStringLiteral("run.journal"));
    // bash counts "ulimit -f" in blocks of 1024 bytes, so the journal may grow to 2048 bytes.
    // Passing the limit would normally kill the program with SIGXFSZ. The empty trap makes the
    // shell ignore that signal, exec hands this on, and the write fails with an error instead.
    // Standard output is a pipe and not limited.
    Program program(Program::Shell{"trap '' XFSZ; ulimit -f 2; exec \"$CLI\" --json apply " + doc +
                                   " " + targets + "-j 1 --confirm --journal " + journal});
    const CliRun run = program.Finish();
    EXPECT_EQ(run.code, kExitOutput) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(journal + ": the journal could not be written"))
        << run.err.toStdString();
    const std::vector<QJsonObject> lines = run.JsonLines();
    // All eight devices are reported although the journal gave out on the way.
    ASSERT_EQ(lines.size(), 8u);
    // Only the two ends are fixed: there was room for the first device, and the last came after
    // the failure. Where between them the limit is reached depends on the length of the records.
    EXPECT_EQ(lines.front()["status"].toString(), "ok");
    EXPECT_EQ(lines.back()["status"].toString(), "notStarted");
    EXPECT_FALSE(Received(*devices.back(), Code(CMD_QUERY_CONFIG)));
}

}  // namespace
}  // namespace tarnel::cli::test
