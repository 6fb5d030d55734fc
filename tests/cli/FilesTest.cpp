// Where -o and --journal write: a file is replaced atomically and never damaged, anything
// else is written through or refused, and each refusal names its problem.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "CliTestSupport.h"
#include "LoopbackBlocks.h"
#include "io/Files.h"

namespace tarnel::cli::test {
namespace {

// Reports what stands at the path itself. lstat does not follow a link, so a link gives S_IFLNK
// whatever it points to. If lstat fails, st stays zeroed and the result is 0, which matches none
// of the S_IF kinds the tests compare with, so a missing path fails the check.
mode_t KindOf(const QString& path) {
    struct stat st = {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & S_IFMT;
}

// Every test gets a temporary folder of its own, removed with the fixture, so tests may use the
// same file names. The ASSERT in SetUp keeps a test body from running without that folder.
class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Only joins the names and creates nothing, so the tests can also use it for paths that must
    // not exist.
    QString Path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

TEST_F(FilesTest, ARegularFileIsReplacedThroughItsLinkAndTheLinkStays) {
    const QString target = WriteFile(dir, QStringLiteral("real.json"), "old");
    ASSERT_TRUE(QFile::link(target, Path("link.json")));
    // The output path is the link, not its target. Renaming a new file over the link would leave
    // S_IFREG there and "old" in real.json, which the next two checks would catch.
    const Expected<void> replaced = WriteOutput(Path("link.json"), "new");
    ASSERT_TRUE(replaced) << Text(replaced.error()).toStdString();
    EXPECT_EQ(KindOf(Path("link.json")), S_IFLNK);
    EXPECT_EQ(ReadFileBytes(target), "new");
    ASSERT_TRUE(WriteOutput(Path("fresh.json"), "made"));
    EXPECT_EQ(ReadFileBytes(Path("fresh.json")), "made");
    // QDir::Hidden is needed because entryList leaves out names that start with a dot, as the
    // temporary files here do. Without it the check would pass even with one left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".tmp")),
              QStringList())
        << "no temporary file is left";
}

TEST_F(FilesTest, DevicesAndFifosAreWrittenThroughNotReplaced) {
    const Expected<void> gone = WriteOutput(QStringLiteral("/dev/null"), "gone");
    ASSERT_TRUE(gone) << Text(gone.error()).toStdString();
    // A device replaced by rename would now be a regular file, so the kind is checked after the
    // write and not only the result.
    EXPECT_EQ(KindOf(QStringLiteral("/dev/null")), S_IFCHR);

    ASSERT_EQ(mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600), 0);
    // The read end is opened first, and with O_NONBLOCK so that this open does not wait for a
    // writer. With no reader, opening the FIFO for writing would block, or fail with ENXIO if it
    // were non-blocking.
    const int reader = open(QFile::encodeName(Path("fifo")).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Expected<void> through = WriteOutput(Path("fifo"), "through");
    ASSERT_TRUE(through) << Text(through.error()).toStdString();
    char got[16] = {};
    // The 7 bytes of "through" stay in the pipe buffer after the writer has closed its end, so
    // they can be read once WriteOutput has returned.
    EXPECT_EQ(read(reader, got, sizeof got), 7);
    close(reader);
    EXPECT_EQ(KindOf(Path("fifo")), S_IFIFO);

    // /dev/full opens normally and fails each write with ENOSPC, so this covers a failure at the
    // write rather than at the open. The errno must reach the caller unchanged.
    const Expected<void> full = WriteOutput(QStringLiteral("/dev/full"), "x");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().error, ENOSPC);
    EXPECT_EQ(KindOf(QStringLiteral("/dev/full")), S_IFCHR);
}

TEST_F(FilesTest, ADirectoryADanglingLinkAndAMissingDirectoryAreRefusedByName) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // Nothing in this test creates "nowhere", so the link has no target.
    ASSERT_TRUE(QFile::link(Path("nowhere"), Path("dangling")));
    const std::pair<QString, const char*> cases[] = {
        {Path("sub"), "is a directory"},
        {Path("dangling"), "dangling link"},
        {Path("no/such/file.json"), "no such directory"},
    };
    for (const auto& [path, said] : cases) {
        SCOPED_TRACE(said);
        const Expected<void> can = CheckOutputPath(path);
        ASSERT_FALSE(can);
        EXPECT_TRUE(Text(can.error()).contains(QLatin1String(said)))
            << Text(can.error()).toStdString();
        // The same path goes through the whole command. The test starts no device at this address,
        // so kExitInput has to come from the path.
        const CliRun run =
            RunInProcess({QStringLiteral("export"),
                          QStringLiteral("127.0.%1.1").arg(loopback::kProgramNobody.first),
                          QStringLiteral("-o"), path});
        EXPECT_EQ(run.code, kExitInput) << "refused before any device is contacted";
    }
    // Neither the check nor the export may have removed the link or created something in its
    // place.
    EXPECT_EQ(KindOf(Path("dangling")), S_IFLNK);

    const Expected<QByteArray> missing = ReadSmallFile(Path("missing.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().cause, Cause::missing);
    EXPECT_TRUE(Text(missing.error()).contains(QLatin1String("no such file")))
        << Text(missing.error()).toStdString();
    const Expected<QByteArray> folder = ReadSmallFile(Path("sub"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().cause, Cause::directory);
    EXPECT_TRUE(Text(folder.error()).contains(QLatin1String("is a directory")));
    // 1024 * 1024 + 1 is 1048577 bytes, the smallest size above 1 MiB.
    const QString big =
        WriteFile(dir, QStringLiteral("big.json"), QByteArray(1024 * 1024 + 1, ' '));
    const Expected<QByteArray> large = ReadSmallFile(big);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().cause, Cause::tooLarge);
    EXPECT_TRUE(Text(large.error()).contains(QLatin1String("larger than 1 MiB")))
        << Text(large.error()).toStdString();
}

TEST_F(FilesTest, TemporaryFilesOfDeadRunsGoThoseOfLiveOnesStay) {
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(gone.waitForFinished());
    // processId() returns 0 once the process has ended, so the fallback number is the one that
    // goes into the file name.
    const qint64 dead = gone.processId() > 0 ? gone.processId() : 999999;
    QProcess alive;
    // The sleep only has to outlive the WriteOutput call below. waitForStarted comes first because
    // the process id is part of the next file name.
    alive.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(alive.waitForStarted());
    const QString deadTemp = WriteFile(
        dir, QStringLiteral(".out.json.tarnel-cli-%1.tmp").arg(dead == 0 ? 999999 : dead), "x");
    const QString liveTemp =
        WriteFile(dir, QStringLiteral(".out.json.tarnel-cli-%1.tmp").arg(alive.processId()), "y");
    // Ends in .tmp too, but lacks the output name and process id of the other two. The clean-up
    // must go by the whole pattern, not by the suffix.
    const QString otherTemp = WriteFile(dir, QStringLiteral(".notes.tmp"), "z");
    // Writing out.json is what triggers the clean-up: both numbered files carry that output name.
    ASSERT_TRUE(WriteOutput(Path("out.json"), "doc"));
    EXPECT_FALSE(QFileInfo::exists(deadTemp));
    EXPECT_TRUE(QFileInfo::exists(liveTemp));
    EXPECT_TRUE(QFileInfo::exists(otherTemp));
    alive.kill();
    alive.waitForFinished();
}

TEST_F(FilesTest, AJournalThatCannotBeWrittenAtTheStartStopsTheRunBeforeAnyDevice) {
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    // The document asks for a real change, so a run that got past the journal would have something
    // to send.
    const QString doc =
        WriteFile(dir, QStringLiteral("d.json"), Document(R"({"channel": 1, "localPort": 7001})"));
    const CliRun run = RunInProcess({QStringLiteral("apply"), doc, device.address,
                                     QStringLiteral("--journal"), QStringLiteral("/dev/full")});
    EXPECT_EQ(run.code, kExitInput);
    EXPECT_TRUE(device.Codes().empty()) << "no device contacted";
    EXPECT_TRUE(run.err.contains(QLatin1String("/dev/full: the journal could not be written")))
        << run.err.toStdString();
}

TEST_F(FilesTest, OutputToStandardOutputAppendsToWhereTheShellSentIt) {
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    const QString log = WriteFile(dir, QStringLiteral("log"), "earlier line\n");
    QProcess shell;
    // The shell opens the log for appending, then exec puts the program in its place, so the exit
    // code read below is the program's own.
    shell.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec '%1' export %2 -o /dev/stdout >> '%3'")
                                   .arg(QStringLiteral(TARNEL_CLI_PROGRAM), device.address, log)});
    QDeadlineTimer deadline(20000);
    // The simulated device is served by this thread's event loop. One long blocking wait would
    // leave it unanswering, so short waits alternate with processEvents, for 20 seconds at most.
    while (shell.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        shell.waitForFinished(5);
    }
    EXPECT_EQ(shell.exitCode(), kExitOk) << shell.readAllStandardError().toStdString();
    const QByteArray written = ReadFileBytes(log);
    // The old line followed directly by the document's brace shows that the log was neither
    // truncated nor replaced.
    EXPECT_TRUE(written.startsWith("earlier line\n{")) << written.toStdString();
    EXPECT_EQ(KindOf(log), S_IFREG);
}

// A site folder holds regular files only: what else stands where a document goes is refused,
// naming it, before any device is contacted, and nothing waits on a FIFO.
TEST_F(FilesTest, ASiteFolderTakesRegularFilesOnlyAndSaysWhatElseStandsThere) {
    SimulatedDevice device;
    ASSERT_FALSE(device.address.isEmpty());
    const QString a = device.address;
    // Gives each case a subfolder of its own, so that one odd entry cannot affect another case.
    const auto folder = [this](const QString& name) {
        QDir().mkpath(dir.filePath(name));
        return dir.filePath(name);
    };
    const QString fifo = folder("fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo + "/" + a + ".json").constData(), 0600), 0);
    const QString devnull = folder("devnull");
    // The entry is a link, but the expected text speaks of its target: the link is followed before
    // the kind is judged.
    ASSERT_TRUE(QFile::link("/dev/null", devnull + "/" + a + ".json"));
    const QString dangling = folder("dangling");
    ASSERT_TRUE(QFile::link(dir.filePath("nothing"), dangling + "/" + a + ".json"));
    const QString subdir = folder("subdir");
    QDir().mkpath(subdir + "/" + a + ".json");
    const QString cases = folder("cases");
    // Two names that differ only in the case of the suffix stand for the same device, so neither
    // can be chosen.
    WriteFile(dir, "cases/" + a + ".json", Document({}));
    WriteFile(dir, "cases/" + a + ".JSON", Document({}));
    const QString base = WriteFile(dir, "base.json", Document({}));
    const QString plan = WriteFile(dir, "plan.csv", ("address,ip\n" + a + "," + a + "\n").toUtf8());

    struct Case {
        QStringList arguments;
        QString said;
    };
    // The first four rows use the folder as the place to write, the others as the place to read.
    // Nobody holds the FIFO's other end, so a plain blocking open in either direction would hang
    // the test.
    const Case table[] = {
        {{"export", a, "-d", fifo}, "is a FIFO"},
        {{"export", a, "-d", devnull}, "is not a regular file"},
        {{"export", a, "-d", dangling}, "dangling link"},
        {{"plan", plan, "--base", base, "-d", devnull, a}, "is not a regular file"},
        {{"apply", "--each", fifo}, "is a FIFO"},
        {{"apply", "--each", subdir}, "is a directory"},
        {{"apply", "--each", dangling}, "dangling link"},
        {{"apply", "--each", devnull}, "is not a regular file"},
        {{"apply", "--each", cases}, "both name " + a},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // All rows share one device, so frames from an earlier row would otherwise count against
        // this one.
        device.sim->ClearReceivedFrames();
        const CliRun run = RunInProcess(c.arguments);
        EXPECT_EQ(run.code, kExitInput) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
        EXPECT_TRUE(device.Codes().empty()) << "no device contacted";
    }
    EXPECT_EQ(KindOf(fifo + "/" + a + ".json"), S_IFIFO) << "left as it was";
}

}  // namespace
}  // namespace tarnel::cli::test
