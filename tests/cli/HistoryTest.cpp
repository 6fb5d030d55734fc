// The watch's history: one file per unit in a git repository made when missing, one commit per
// unit that changed naming what changed, none when nothing did, and nothing a unit's name,
// values or MAC say changing what git does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "CliTestSupport.h"
#include "io/History.h"

namespace tarnel::cli::test {
namespace {

class HistoryTest : public ::testing::Test {
  protected:
    // Only the repository's own configuration counts: not this machine's user's.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Values are saved in the order of kIsolating, and TearDown relies on that to match
        // saved[k] with kIsolating[k].
        for (const char* variable : kIsolating) {
            saved.append(qgetenv(variable));
        }
        // Set in this process and inherited by the programs it starts. With these, git reads
        // neither the user's nor the system's configuration, so a name or hook path set on this
        // machine cannot alter the results.
        qputenv("GIT_CONFIG_GLOBAL", "/dev/null");
        qputenv("GIT_CONFIG_NOSYSTEM", "1");
    }
    void TearDown() override {
        for (int k = 0; k < 2; ++k) {
            // qgetenv gives a null array for a variable that was not set and an empty one for a
            // variable set to nothing. isNull tells them apart, so the environment is put back
            // exactly.
            if (saved[k].isNull()) {
                qunsetenv(kIsolating[k]);
            } else {
                qputenv(kIsolating[k], saved[k]);
            }
        }
    }

    // git's output in the repository; the test fails when git does.
    QString Git(const QString& repo, const QStringList& arguments) const {
        QProcess git;
        git.setWorkingDirectory(repo);
        git.start(QStringLiteral("git"), arguments);
        // Waits without a limit. A failing git is recorded by the EXPECT below, and the test goes
        // on with whatever output there was.
        git.waitForFinished(-1);
        EXPECT_EQ(git.exitCode(), 0) << git.readAllStandardError().toStdString();
        return QString::fromUtf8(git.readAllStandardOutput());
    }

    static constexpr const char* kIsolating[] = {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"};
    QList<QByteArray> saved;
    QTemporaryDir dir;
};

// Puts each value on a line of its own, so that the diffs checked below show one removed and one
// added line per change.
QByteArray Config(const char* ip, int baud) {
    return QByteArray("{\n  \"ip\": \"") + ip + "\",\n  \"baud\": " + QByteArray::number(baud) +
           "\n}\n";
}

TEST_F(HistoryTest, ThreeRecordsMakeTwoCommitsOfTheUnitWithTheirChangesAndDiffs) {
    const QString repo = dir.filePath(QStringLiteral("site/history"));  // not there yet
    const QString line3 = QStringLiteral("line 3");
    const QString mac = QStringLiteral("00:11:22:33:44:5a");  // spelled otherwise than the file
    const std::vector<std::vector<UnitChange>> rounds = {
        {{line3, mac, Config("10.0.0.5", 9600), {}},
         {QStringLiteral("line 4"),
          QStringLiteral("00-11-22-33-44-5B"),
          Config("10.0.0.6", 9600),
          {}}},
        {{line3,
          mac,
          Config("10.0.0.7", 19200),
          {QStringLiteral("ip: 10.0.0.5 → 10.0.0.7"), QStringLiteral("baud: 9600 → 19200")}},
         {QStringLiteral("line 4"),
          QStringLiteral("00-11-22-33-44-5B"),
          Config("10.0.0.6", 9600),
          {}}},
        {{line3, mac, Config("10.0.0.7", 19200), {}}},
    };
    // The same path is used each time: the first round has to create the folder and the
    // repository, the later ones add to it.
    for (const auto& round : rounds) {
        const Expected<void> recorded = RecordChanges(repo, round);
        ASSERT_TRUE(recorded) << Text(recorded.error()).toStdString();
    }
    // git log lists the newest commit first. The MAC given as 00:11:22:33:44:5a appears in
    // capitals with dashes, the same form as in the file name.
    EXPECT_EQ(Git(repo, {QStringLiteral("log"), QStringLiteral("--format=%s")}),
              QStringLiteral("line 3 (00-11-22-33-44-5A): ip, baud\n"
                             "line 4 (00-11-22-33-44-5B): first read\n"
                             "line 3 (00-11-22-33-44-5A): first read\n"));
    const QString unit = Git(repo, {QStringLiteral("log"), QStringLiteral("-p"),
                                    QStringLiteral("--format=%an <%ae>%n%B"), QStringLiteral("--"),
                                    QStringLiteral("00-11-22-33-44-5A.json")});
    EXPECT_EQ(unit.count(QStringLiteral("tarnel-cli watch <tarnel-cli@")), 2) << unit.toStdString();
    EXPECT_TRUE(
        unit.contains(QStringLiteral("ip, baud\n\nip: 10.0.0.5 → 10.0.0.7\n"
                                     "baud: 9600 → 19200\n")))
        << unit.toStdString();
    // "new file mode" comes from the first commit and the four value lines from the second. The
    // baud lines have no comma because it is the last key.
    for (const char* line : {"-  \"ip\": \"10.0.0.5\",", "+  \"ip\": \"10.0.0.7\",",
                             "-  \"baud\": 9600", "+  \"baud\": 19200", "new file mode"}) {
        EXPECT_TRUE(unit.contains(QLatin1String(line))) << line << "\n" << unit.toStdString();
    }
    // Empty output means that nothing is left uncommitted or untracked.
    EXPECT_EQ(Git(repo, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
}

TEST_F(HistoryTest, HostileNamesValuesAndMacsChangeNothingGitDoes) {
    const QString repo = dir.filePath(QStringLiteral("history"));
    // This repository exists beforehand and has a user of its own. The commits must keep "Site
    // Owner" as their author, as the log check below shows.
    Git(dir.path(), {QStringLiteral("init"), QStringLiteral("--quiet"), repo});
    Git(repo,
        {QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Site Owner")});
    Git(repo, {QStringLiteral("config"), QStringLiteral("user.email"),
               QStringLiteral("owner@site.example")});
    const QString marker = dir.filePath(QStringLiteral("ran"));
    // Each hook would create the marker file if git ran it. The execute permission matters because
    // git skips hooks without it, and the check would then prove nothing.
    for (const char* hook : {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit"}) {
        QFile script(repo + QStringLiteral("/.git/hooks/") + QLatin1String(hook));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    }
    // Run by a shell, any of the three forms would create the same marker as the hooks.
    const QString shell = QStringLiteral("$(touch %1) `touch %1`; touch %1").arg(marker);
    // Starts like an option of git commit and holds line breaks with a line in the form of a
    // trailer, so it must be passed on as plain text.
    const QString name = QStringLiteral("--amend\n\nSigned-off-by: x <x@x>\n") + shell;
    // Two MACs that would lead out of the repository come first, then one valid unit twice. The
    // call must report the first bad MAC and still record the valid unit: the log below has one
    // "first read" commit for it and none for its second entry.
    const std::vector<UnitChange> round = {
        {QStringLiteral("escape"), QStringLiteral("../../escaped"), "x", {}},
        {QStringLiteral("escape"), QStringLiteral("00-11-22-33-44-55/../../escaped"), "x", {}},
        {name, QStringLiteral("00-11-22-33-44-55"), "--amend\n", {}},
        {name, QStringLiteral("00-11-22-33-44-55"), "twice", {}},
    };
    const Expected<void> recorded = RecordChanges(repo, round);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().cause, Cause::invalid);
    EXPECT_EQ(Text(recorded.error()),
              repo + QStringLiteral(": mac: \"../../escaped\" is not a MAC"));
    // Six changes: the subject names the first four and counts the rest as "and 2 more", while the
    // body lists all six. The line breaks inside the first value become spaces, so "# comment"
    // does not start a line that git might take for a comment.
    const Expected<void> changed = RecordChanges(
        repo, {{name,
                QStringLiteral("00-11-22-33-44-55"),
                "-c core.hooksPath=.\n",
                {QStringLiteral("name: a → b\n-c x\n# comment"), shell + QStringLiteral(": 1 → 2"),
                 QStringLiteral("ip: 1 → 2"), QStringLiteral("mask: 1 → 2"),
                 QStringLiteral("gateway: 1 → 2"), QStringLiteral("mac: 1 → 2")}}});
    ASSERT_TRUE(changed) << Text(changed.error()).toStdString();

    EXPECT_FALSE(QFileInfo::exists(marker)) << "a hook ran, or a shell";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("escaped"))));
    // The bad MACs left no file here either; the valid unit's is the only one beside the hidden
    // .git folder.
    EXPECT_EQ(QDir(repo).entryList(QDir::Files),
              QStringList{QStringLiteral("00-11-22-33-44-55.json")});
    // Each line break in the name becomes one space, which is why two spaces follow --amend.
    const QString oneLine = QStringLiteral("--amend  Signed-off-by: x <x@x> ") + shell;
    EXPECT_EQ(Git(repo, {QStringLiteral("log"), QStringLiteral("--format=%an|%B|")}),
              QStringLiteral("Site Owner|%1 (00-11-22-33-44-55): name, %2, ip, mask and 2 more\n\n"
                             "name: a → b -c x # comment\n%2: 1 → 2\nip: 1 → 2\nmask: 1 → 2\n"
                             "gateway: 1 → 2\nmac: 1 → 2\n|\n"
                             "Site Owner|%1 (00-11-22-33-44-55): first read\n|\n")
                  .arg(oneLine, shell));
    // Content that looks like an option is stored byte for byte.
    EXPECT_EQ(Git(repo, {QStringLiteral("show"), QStringLiteral("HEAD:00-11-22-33-44-55.json")}),
              QStringLiteral("-c core.hooksPath=.\n"));
}

TEST_F(HistoryTest, WhatGitRefusesIsAFailureNamingTheRepository) {
    // A regular file stands where the repository should be, so git init cannot succeed. The
    // message must give the path and the git command that failed.
    const QString file = WriteFile(dir, QStringLiteral("not-a-folder"), "x");
    const Expected<void> recorded =
        RecordChanges(file, {{QStringLiteral("a"), QStringLiteral("00-11-22-33-44-55"), "x", {}}});
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().cause, Cause::systemRefused);
    EXPECT_TRUE(Text(recorded.error()).startsWith(file + QStringLiteral(": git init: ")))
        << Text(recorded.error()).toStdString();
}

}  // namespace
}  // namespace tarnel::cli::test
