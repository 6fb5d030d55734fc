// The tarnel-cli binary: help, exit codes, and JSON Lines on standard output only.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "CliTestSupport.h"
#include "LoopbackBlocks.h"
#include "device/DeviceRun.h"

namespace tarnel::cli::test {
namespace {

// Nothing listens there: an address of a block no test binds, checked free.
QString Nobody() {
    // Chosen once and kept, so the address passed to the program is the same one later looked for
    // in its output.
    static const QString address = NobodyAddress(loopback::kProgramNobody.first);
    return address;
}

// Starts the real binary and waits for it while serving this process's own events, then returns
// its exit code and both output streams separately. The tests can therefore tell a report on
// standard output from a message on standard error.
CliRun RunProgram(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(TARNEL_CLI_PROGRAM), arguments);
    // Limits the wait to 30 seconds, so a program that hangs does not hold up the whole test run.
    QDeadlineTimer deadline(30000);
    // The event loop keeps running for the in-process simulators.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Waits only briefly: a long blocking wait would stop the simulators from answering the
        // very program being waited for.
        process.waitForFinished(5);
    }
    CliRun run;
    // After a crash QProcess has no meaningful exit code, so -1 stands for it.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// One command line and what must come of it. The two texts are fragments searched for in the
// output, not the whole of it.
struct ProgramCase {
    QStringList arguments;
    int exitCode;
    const char* out;  // standard output contains
    const char* err;  // standard error contains
};

TEST(ProgramTest, HelpUsageErrorsAndExitCodes) {
    const std::vector<ProgramCase> cases = {
        {{QStringLiteral("--help")}, kExitOk, "scan RANGE", ""},
        {{QStringLiteral("apply"), QStringLiteral("--help")}, kExitOk, "--with-network", ""},
        {{QStringLiteral("--json"), QStringLiteral("set"), QStringLiteral("-h")},
         kExitOk,
         "chN.serial",
         ""},
        {{QStringLiteral("frobnicate")}, kExitInput, "", "unknown command"},
        {{}, kExitInput, "", "no command"},
        {{QStringLiteral("show")}, kExitInput, "", "no device address"},
        {{QStringLiteral("show"), QStringLiteral("--bogus"), Nobody()}, kExitInput, "", "bogus"},
        // A name that never resolves (RFC 6761): nothing is sent.
        {{QStringLiteral("show"), QStringLiteral("unit.invalid")},
         kExitInput,
         "",
         "unit.invalid: "},
        {{QStringLiteral("show"), QStringLiteral("10.0.0")}, kExitInput, "", "not an IPv4 address"},
        {{QStringLiteral("show"), Nobody(), QStringLiteral("--timeout-ms"), QStringLiteral("0")},
         kExitInput,
         "",
         "--timeout-ms"},
        {{QStringLiteral("confirm"), Nobody()}, kExitUnreachable, "", "unreachable"},
        // A mistyped command is named as one, whatever options follow it.
        {{"comission", "site", "--at", Nobody()},
         kExitInput,
         "",
         "unknown command \"comission\" (did you mean commission? see --help)"},
        {{"--json", "scna", "--bogus", "-j", "4"}, kExitInput, "", "unknown command \"scna\""},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const CliRun run = RunProgram(c.arguments);
        EXPECT_EQ(run.code, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String(c.out))) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.err))) << run.err.toStdString();
    }
}

// Only a.b.c.d in decimal is an address, and a range's address is the first of its block:
// any other spelling of numbers is refused, never resolved as a name, and nothing is sent.
TEST(ProgramTest, NumbersSpelledOtherwiseAndRangesWithHostBitsAreRefused) {
    const int third = loopback::kPlanSpellings.first;
    const QString block = QStringLiteral("127.0.%1.").arg(third);
    const struct {
        QStringList arguments;
        QString err;
    } cases[] = {
        {{"show", QStringLiteral("0x7f.0.%1.9").arg(third)}, "read it as " + block + "9"},
        {{"show", block + "011"}, "read it as " + block + "9"},
        {{"show", QStringLiteral("0x7f.0.%1.1-3").arg(third)},
         "is not an IPv4 address in the dotted decimal form"},
        {{"show", QStringLiteral("7f.0.%1.9").arg(third)}, "not an IPv4 address or range"},
        // Its block is the span's two: a scan of it stays there.
        {{"scan", QStringLiteral("127.0.%1.0/23").arg(third + 1)},
         "that block is " + block + "0/23"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const CliRun run = RunProgram(c.arguments + QStringList{"--timeout-ms", "300"});
        EXPECT_EQ(run.code, kExitInput) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
    }
}

// A range of more than 4096 addresses is said, with its count, before anything starts.
TEST(ProgramTest, ALargeRangeIsSaidBeforeItStarts) {
    const CliRun large = RunProgram({"scan", "127.0.0.0/19", "-j", "0"});
    EXPECT_EQ(large.code, kExitInput);
    EXPECT_TRUE(large.err.contains("127.0.0.0/19: 8192 addresses")) << large.err.toStdString();
    const CliRun small = RunProgram({"scan", "127.0.0.0/20", "-j", "0"});
    EXPECT_FALSE(small.err.contains("addresses")) << small.err.toStdString();
}

// A target given by its name is resolved once and named beside its address.
TEST(ProgramTest, AHostNameIsResolvedAndNamedWithItsAddress) {
    // The exit code is left unchecked, because it depends on whether something happens to answer
    // on the loopback address. The name and address must be reported either way.
    const CliRun json = RunProgram({"--json", "show", "localhost", "--timeout-ms", "300"});
    ASSERT_EQ(json.JsonLines().size(), 1u) << json.err.toStdString();
    EXPECT_EQ(json.JsonLines()[0]["name"].toString(), QStringLiteral("localhost"));
    EXPECT_EQ(json.JsonLines()[0]["address"].toString(), QStringLiteral("127.0.0.1"));
    const CliRun text = RunProgram({"show", "localhost", "--timeout-ms", "300"});
    // A reading goes to standard output and a failure to standard error, so the label is accepted
    // on either.
    EXPECT_TRUE(text.out.contains("localhost (127.0.0.1): ") ||
                text.err.contains("localhost (127.0.0.1): "))
        << text.err.toStdString();
}

// --verbose adds every frame in the trace's format; --quiet leaves only what failed.
TEST(ProgramTest, VerboseSaysEveryFrameAndQuietOnlyWhatFailed) {
    // The simulator lives in this process and answers only while RunProgram keeps the event loop
    // turning.
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    const CliRun verbose = RunProgram({"--verbose", "show", device.address});
    EXPECT_EQ(verbose.code, kExitOk);
    // Frames are traced to standard error, each with its direction, the address, the bytes and a
    // description, which leaves standard output to the report itself.
    EXPECT_TRUE(verbose.err.contains(" TX " + device.address +
                                     " FA FB 12 01 5C 00 00 FC FD | query configuration"))
        << verbose.err.toStdString();
    EXPECT_TRUE(verbose.err.contains(" RX " + device.address + " FA FB 42 06 "));
    EXPECT_TRUE(verbose.out.contains("mac "));
    // One device that answers and one that does not: the quiet run must drop the first one's
    // report, name the second, and still print the closing count.
    const CliRun quiet =
        RunProgram({"--quiet", "show", device.address, Nobody(), "--timeout-ms", "500"});
    // One unreachable device decides the exit code, although the other was read well.
    EXPECT_EQ(quiet.code, kExitUnreachable);
    EXPECT_TRUE(quiet.out.isEmpty()) << quiet.out.toStdString();
    EXPECT_TRUE(quiet.err.contains(Nobody() + ": unreachable")) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.err.contains("2 devices: 1 ok")) << quiet.err.toStdString();
    // The two options contradict each other, so giving both is an input error and neither wins.
    EXPECT_EQ(RunProgram({"--quiet", "--verbose", "show", device.address}).code, kExitInput);
}

TEST(ProgramTest, JsonLinesOnStandardOutputOnePerDeviceWithOptionsAfterTheCommand) {
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    const CliRun run = RunProgram({QStringLiteral("show"), device.address, Nobody(),
                                   QStringLiteral("--timeout-ms"), QStringLiteral("500"),
                                   QStringLiteral("--json")});
    EXPECT_EQ(run.code, kExitUnreachable);
    const std::vector<QJsonObject> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 2u) << run.out.toStdString();
    EXPECT_EQ(run.out.count(QLatin1Char('\n')), 2);
    EXPECT_EQ(lines[0][QLatin1String("status")].toString(), QLatin1String("ok"));
    EXPECT_TRUE(ConfigDocumentFromJson(lines[0][QLatin1String("document")].toObject()).has_value());
    EXPECT_EQ(lines[1][QLatin1String("status")].toString(), QLatin1String("unreachable"));
    EXPECT_FALSE(lines[1][QLatin1String("error")].toString().isEmpty());
    EXPECT_TRUE(run.err.contains(Nobody())) << "the failure is said on standard error too";
}

// The closing summary of every fleet command, printed by the real program: no command asks the
// parser of an option it does not define (Qt would warn on standard error).
TEST(ProgramTest, EveryFleetCommandSummarisesWithoutAWarningOfItsOwn) {
    // Two devices, since the closing count is what this test looks for.
    SimulatedDevice one;
    SimulatedDevice two;
    ASSERT_FALSE(two.address.isEmpty());
    QTemporaryDir dir;
    // The same check for show, confirm and export; export also needs a folder, which is placed
    // inside the temporary one.
    for (const QStringList& arguments :
         {QStringList{"show", one.address, two.address},
          QStringList{"confirm", one.address, two.address},
          QStringList{"export", one.address, two.address, "-d", dir.filePath("site")}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliRun run = RunProgram(arguments);
        EXPECT_EQ(run.code, kExitOk) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("2 devices: 2 ok")) << run.err.toStdString();
        // Qt begins such a warning with the class name, so searching for the name finds it. The
        // exit code would not reveal it, as the run still succeeds.
        EXPECT_FALSE(run.err.contains("QCommandLineParser")) << run.err.toStdString();
    }
}

}  // namespace
}  // namespace tarnel::cli::test
