// The command line: --help and --version print and end the program, also without a display;
// Qt's own options pass; anything else is refused.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "CommandLine.h"

namespace {

// One command line and what parsing it must give. exitCode is empty when the program is to go on;
// otherwise it is the code to end with, 0 after help or version and 2 for a refused command line.
struct ArgumentsCase {
    const char* name;
    QStringList arguments;
    std::optional<int> exitCode;
    QString tracePath;
    bool userData;
};

class CommandLineTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLineTest, ParsesItsOptionsAndLeavesQtItsOwn) {
    const ArgumentsCase& c = GetParam();
    // Fresh for each case, so the cases without --trace or --user-data also check the defaults.
    StartOptions options;
    // The program's name goes first, as in argv.
    EXPECT_EQ(ParseCommandLine(QStringList{"tarnel"} + c.arguments, &options), c.exitCode);
    EXPECT_EQ(options.tracePath, c.tracePath);
    EXPECT_EQ(options.userData, c.userData);
}

// The two trace cases cover both spellings, the file as the next argument and behind an equals
// sign.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        ArgumentsCase{"None", {}, std::nullopt, {}, false},
        ArgumentsCase{"Help", {"--help"}, 0, {}, false},
        ArgumentsCase{"ShortHelp", {"-h"}, 0, {}, false},
        ArgumentsCase{"Version", {"--version"}, 0, {}, false},
        ArgumentsCase{"Trace", {"--trace", "frames.log"}, std::nullopt, "frames.log", false},
        ArgumentsCase{
            "TraceAndUserData", {"--user-data", "--trace=t.log"}, std::nullopt, "t.log", true},
        ArgumentsCase{"QtPlatform", {"-platform", "offscreen"}, std::nullopt, {}, false},
        ArgumentsCase{"Unknown", {"--frobnicate"}, 2, {}, false},
        ArgumentsCase{"TraceWithoutFile", {"--trace"}, 2, {}, false}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& info) {
        // The name becomes part of the test's name, so it must be unique and hold only letters,
        // digits or underscores.
        return std::string(info.param.name);
    });

// The desktop entry's --user-data: users.dat goes to $XDG_DATA_HOME/tarnel, made if missing.
TEST(UserData, TheWorkingDirectoryBecomesThePerUserOne) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const bool dataWasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    const QString previousDir = QDir::currentPath();
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    EXPECT_EQ(UserDataDirectory(), home.path() + QStringLiteral("/tarnel"));
    const tarnel::Expected<void> entered = EnterUserDataDirectory();
    EXPECT_TRUE(entered) << UserDataText(entered.error()).toStdString();
    EXPECT_EQ(QDir::currentPath(), QDir(home.path() + QStringLiteral("/tarnel")).canonicalPath());
    QDir::setCurrent(previousDir);
    // A file where the directory should be: said so, and the working directory stays.
    QTemporaryDir blocked;
    QFile(blocked.path() + QStringLiteral("/tarnel")).open(QIODevice::WriteOnly);
    qputenv("XDG_DATA_HOME", blocked.path().toLocal8Bit());
    const tarnel::Expected<void> blockedEntry = EnterUserDataDirectory();
    ASSERT_FALSE(blockedEntry);
    const QString error = UserDataText(blockedEntry.error());
    EXPECT_TRUE(error.contains(blocked.path())) << error.toStdString();
    EXPECT_EQ(QDir::currentPath(), previousDir);
    if (dataWasSet) {
        qputenv("XDG_DATA_HOME", previousData);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

// The real program, as from a terminal over ssh: no display and no platform chosen.
TEST(ProgramCommandLine, HelpAndVersionNeedNoDisplay) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit these from the environment the tests run in.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // Runs the program to its end and returns its exit code; out gets both output streams joined,
    // so a check need not know which one a message went to.
    const auto run = [&](const QStringList& arguments, QByteArray* out) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TARNEL_PROGRAM), arguments);
        // EXPECT, since a failed ASSERT returns without a value and this lambda returns an int.
        EXPECT_TRUE(process.waitForFinished(20000));
        *out = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitCode();
    };
    QByteArray out;
    EXPECT_EQ(run({"--help"}, &out), 0);
    EXPECT_TRUE(out.contains("--trace <FILE>")) << out.constData();
    EXPECT_TRUE(out.contains("--version")) << out.constData();
    EXPECT_EQ(run({"--version"}, &out), 0);
    // Compared whole, so any extra line on either stream fails the test.
    EXPECT_EQ(out, "tarnel 1.0.0\n");
    EXPECT_EQ(run({"--no-such-option"}, &out), 2);
    EXPECT_TRUE(out.contains("no-such-option")) << out.constData();
}

}  // namespace
