// The command line: --help and --version print and end the program, also without a display;
// Qt's own options pass; anything else is refused.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "CommandLine.h"

namespace {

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
    StartOptions options;
    EXPECT_EQ(ParseCommandLine(QStringList{"tarnel"} + c.arguments, &options), c.exitCode);
    EXPECT_EQ(options.tracePath, c.tracePath);
    EXPECT_EQ(options.userData, c.userData);
}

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
        return std::string(info.param.name);
    });

// The real program, as from a terminal over ssh: no display and no platform chosen.
TEST(ProgramCommandLine, HelpAndVersionNeedNoDisplay) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    const auto run = [&](const QStringList& arguments, QByteArray* out) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TARNEL_PROGRAM), arguments);
        EXPECT_TRUE(process.waitForFinished(20000));
        *out = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitCode();
    };
    QByteArray out;
    EXPECT_EQ(run({"--help"}, &out), 0);
    EXPECT_TRUE(out.contains("--trace <FILE>")) << out.constData();
    EXPECT_TRUE(out.contains("--version")) << out.constData();
    EXPECT_EQ(run({"--version"}, &out), 0);
    EXPECT_EQ(out, "tarnel 1.0.0\n");
    EXPECT_EQ(run({"--no-such-option"}, &out), 2);
    EXPECT_TRUE(out.contains("no-such-option")) << out.constData();
}

}  // namespace
