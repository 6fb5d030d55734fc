// tarnel-cli report: the handover record from a site folder, journals and test outputs, as CSV
// a spreadsheet reads as it is (and never runs), as one printable page and as JSON Lines; no
// device is contacted, and what is not a site folder, a journal or a test output is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QProcess>

#include "CliTestSupport.h"

namespace tarnel::cli::test {
namespace {

// What a journal's end keeps of a unit's last reading: the document export writes, all eight
// channels, channel N on local port 10000 + N with remote 10.0.5.<remote>:9000 + N.
QByteArray Reading(const char* mac, const char* ip, int remote) {
    QByteArrayList channels;
    for (int n = 1; n <= 8; ++n) {
        channels.append(QStringLiteral(R"({"channel":%1,"mode":0,"localPort":%2,"remotePort":%3,)"
                                       R"("remoteIp":"10.0.5.%4","baud":19200,"dataBits":8,)"
                                       R"("parity":"even","stopBits":2})")
                            .arg(n)
                            .arg(10000 + n)
                            .arg(9000 + n)
                            .arg(remote)
                            .toUtf8());
    }
    return R"({"format":"tarnel-device-config","version":1,"ip":")" + QByteArray(ip) +
           R"(","mask":"255.255.255.0","gateway":"10.0.0.1","mac":")" + mac + R"(","channels":[)" +
           channels.join(',') + "]}";
}

class ReportTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkdir("site<1>");
        // What was planned: the first unit's channel 1 whole, the second's nothing.
        WriteFile(
            dir, "site<1>/10.0.0.11.json",
            Document(R"({"channel": 1, "mode": 0, "localPort": 10001, "remotePort": 9000,
                               "remoteIp": "10.0.5.20", "baud": 19200, "dataBits": 8,
                               "parity": "even", "stopBits": 2})",
                     R"("name": "press-1", "ip": "10.0.0.11", "mac": "04-12-BE-00-00-01", )"));
        WriteFile(dir, "site<1>/10.0.0.12.json",
                  Document({}, R"("ip": "10.0.0.12", "mac": "04-12-BE-00-00-02", )"));
        // The first unit verified and confirmed where it went, read there (its channel 1
        // with another remote port than planned); the second refused, by a journal of a
        // version that kept no reading.
        WriteFile(
            dir, "journal",
            R"({"event":"targets","time":"2026-12-21T08:59:00.000Z","command":"commission","pid":1,"addresses":[],"rerun":[]}
{"event":"unit","address":"192.168.1.200","at":"192.168.1.200","mac":"04-12-BE-00-00-01"}
{"event":"end","time":"2026-12-21T08:59:30.000Z","address":"192.168.1.200","status":"ok","changed":true,"confirmed":true,"verified":true,"mac":"04-12-BE-00-00-01","answersAt":"10.0.0.11","reading":)" +
                Reading("04-12-BE-00-00-01", "10.0.0.11", 99) + R"(}
{"event":"end","time":"2026-12-21T09:00:00Z","address":"192.168.1.200","status":"ok","changed":true,"confirmed":true,"verified":true,"mac":"04-12-BE-00-00-01","movedTo":"10.0.0.11","answersAt":"10.0.0.11","reading":)" +
                Reading("04-12-BE-00-00-01", "10.0.0.11", 20) + R"(}
{"event":"end","time":"2026-12-21T09:01:00Z","address":"192.168.1.200","status":"refused","changed":false,"confirmed":false,"verified":false,"mac":"04-12-BE-00-00-02"}
)");
        // One echo among three outcomes gives the cell "1 of 3 echoed". The second unit has no
        // line here, so its test cell stays empty.
        WriteFile(
            dir, "test.jsonl",
            R"({"address":"10.0.0.11","status":"failed","channels":[{"channel":1,"outcome":"echoed"},{"channel":2,"outcome":"noEcho"},{"channel":3,"outcome":"refused"}]}
)");
    }
    QStringList Inputs() const {
        return {dir.filePath("site<1>"), dir.filePath("journal"), dir.filePath("test.jsonl")};
    }
    CliRun Report(QStringList more = {}) const {
        return RunInProcess(QStringList{"report"} + Inputs() + more);
    }
    // The program itself, through bash, for what only a real process shows.
    CliRun Shell(const QString& script) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CLI", TARNEL_CLI_PROGRAM);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.start("/bin/bash", {"-c", script});
        process.waitForFinished(30000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    QTemporaryDir dir;
};

TEST_F(ReportTest, OneCsvRowPerUnitWhatWasReadOutranksThePlanAndWhatIsNotKnownIsSaid) {
    const CliRun run = Report();
    ASSERT_EQ(run.code, kExitOk) << run.err.toStdString();
    const QStringList records = run.out.split(QStringLiteral("\r\n"));
    ASSERT_EQ(records.size(), 4) << "a header, two units, and the last CRLF";
    EXPECT_TRUE(records[0].startsWith(
        "name,mac,address,mask,gateway,verified,confirmed,checked,test,ch1.localPort,"
        "ch1.remote,ch1.serial,ch1.mode,ch1.test,ch2.localPort"))
        << records[0].toStdString();
    EXPECT_EQ(records[0].count(','), 8 + 8 * 5);
    // The reading names every channel; its channel 1 has another remote port than planned.
    EXPECT_TRUE(records[1].startsWith(
        "press-1,04-12-BE-00-00-01,10.0.0.11,255.255.255.0,10.0.0.1,yes,yes,"
        "2026-12-21T09:00:00Z,"
        "\"FAILED: channel 2 noEcho, channel 3 refused; 1 echoed, 5 not tested\","
        "10001,10.0.5.20:9001 (planned 10.0.5.20:9000),19200 8E2,server,echoed,"
        "10002,10.0.5.20:9002,19200 8E2,server,FAILED: noEcho,"
        "10003,10.0.5.20:9003,19200 8E2,server,FAILED: refused,"
        "10004,10.0.5.20:9004,19200 8E2,server,not tested,"))
        << records[1].toStdString();
    EXPECT_FALSE(records[1].contains("10.0.5.99")) << "the later reading is the one kept";
    EXPECT_TRUE(records[2].startsWith(
        "not named,04-12-BE-00-00-02,10.0.0.12,not known,not known,no,no,2026-12-21T09:01:00Z,"
        "not tested,not known,not known,not known,not known,not tested,not known,"))
        << records[2].toStdString();
    EXPECT_TRUE(records[3].isEmpty());
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

// A journal's time, a document's name: a cell a spreadsheet would take for a formula starts
// with a quote, and a field that is not what its key says refuses its line by file and line.
TEST_F(ReportTest, NoCellIsAFormulaAndEveryFieldReadIsChecked) {
    WriteFile(dir, "site<1>/10.0.0.12.json",
              Document({}, R"("name": "=cmd|' /C calc'!A0", "ip": "10.0.0.12", )"
                           R"("mac": "04-12-BE-00-00-02", )"));
    const CliRun run = Report();
    ASSERT_EQ(run.code, kExitOk) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("\r\n'=cmd|' /C calc'!A0,04-12-BE-00-00-02,"))
        << run.out.toStdString();
    for (const char* name : {"+1", "-1", "@SUM(A1)"}) {
        WriteFile(dir, "site<1>/10.0.0.12.json",
                  Document({}, QByteArray(R"("name": ")") + name +
                                   R"(", "ip": "10.0.0.12", "mac": "04-12-BE-00-00-02", )"));
        EXPECT_TRUE(Report().out.contains(QStringLiteral("\r\n'%1,").arg(name))) << name;
    }

    // Lines of each kind, each with one field that is not what its key says.
    const auto line = [](const char* base, const char* key, const QJsonValue& value) {
        QJsonObject o = QJsonDocument::fromJson(base).object();
        o[QLatin1String(key)] = value;
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    const char* end =
        R"({"event":"end","time":"2026-12-21T09:00:00Z","address":"10.0.0.11","status":"ok",)"
        R"("changed":false,"confirmed":false,"verified":true,"mac":"04-12-BE-00-00-01"})";
    const char* unit =
        R"({"event":"unit","address":"10.0.0.11","at":"10.0.0.11","mac":"04-12-BE-00-00-01"})";
    const char* tested = R"({"address":"10.0.0.11","status":"ok","channels":[]})";
    const auto channel = [](const char* entry) {
        return QJsonArray{QJsonDocument::fromJson(entry).object()};
    };
    struct Case {
        QByteArray line;
        const char* key;  // the error names it
    };
    const Case cases[] = {
        {line(end, "time", "=cmd|' /C calc'!A0"), "time"},
        {line(end, "verified", "yes"), "verified"},
        {line(end, "confirmed", 3), "confirmed"},
        {line(end, "status", "great"), "status"},
        {line(end, "answersAt", "10.0.0.300"), "answersAt"},
        {line(end, "mac", "not a mac"), "mac"},
        {line(end, "reading",
              QJsonDocument::fromJson(R"({"format":"tarnel-device-config","version":1,"ip":"x"})")
                  .object()),
         "reading.ip"},
        {line(end, "reading",
              QJsonDocument::fromJson(Reading("04-12-BE-00-00-09", "10.0.0.11", 1)).object()),
         "reading.mac"},
        {line(unit, "at", "here"), "at"},
        {line(tested, "mac", "zz"), "mac"},
        {line(tested, "channels", channel(R"({"channel":1,"outcome":"wow"})")),
         "channels[0].outcome"},
        {line(tested, "channels", channel(R"({"channel":9,"outcome":"echoed"})")),
         "channels[0].channel"},
        {line(tested, "channels", channel(R"({"channel":1,"outcome":"echoed","serialLine":"no"})")),
         "channels[0].serialLine"},
        {line(tested, "channels", QJsonObject{}), "channels"},
        {"[1, 2]", "not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const QString file = WriteFile(dir, "bad.jsonl", "\n" + c.line + "\n");
        const CliRun bad = Report({file});
        EXPECT_EQ(bad.code, kExitInput) << bad.out.toStdString();
        EXPECT_TRUE(bad.out.isEmpty());
        EXPECT_TRUE(bad.err.contains(file + ":2: ")) << bad.err.toStdString();
        EXPECT_TRUE(bad.err.contains(QLatin1String(c.key))) << bad.err.toStdString();
    }
}

TEST_F(ReportTest, WhatIsNotASiteFolderAJournalOrATestOutputIsRefusedAndNothingFoundIsSaid) {
    QDir(dir.path()).mkdir("empty");
    const QString plan =
        WriteFile(dir, "plan.csv", "mac,ip,name\n04-12-BE-00-00-01,10.0.0.11,press-1\n");
    const QString document = WriteFile(dir, "unit.json", Document({}, R"("ip": "10.0.0.11", )"));
    for (const QString& input : {QStringLiteral("/etc/passwd"), QStringLiteral("/bin/ls"), plan,
                                 document, dir.filePath("empty"), dir.filePath("missing")}) {
        SCOPED_TRACE(input.toStdString());
        const CliRun run = RunInProcess({"report", input});
        EXPECT_EQ(run.code, kExitInput);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(input)) << run.err.toStdString();
    }
    // A journal of a run that reached no unit: the table is empty, and that is said.
    const QString early = WriteFile(
        dir, "early.journal",
        R"({"event":"targets","time":"2026-12-21T08:59:00.000Z","command":"commission","pid":1,"addresses":[],"rerun":[]}
)");
    const CliRun none = RunInProcess({"report", early});
    EXPECT_EQ(none.code, kExitOk) << none.err.toStdString();
    EXPECT_EQ(none.out.count(QStringLiteral("\r\n")), 1) << "the header alone";
    EXPECT_TRUE(none.err.contains("no unit")) << none.err.toStdString();
    // Only a last line that a killed run left unended is passed over, and said.
    const QString killed = WriteFile(dir, "killed.journal", R"({"event":"unit","address":"10.)");
    const CliRun cut = Report({killed});
    EXPECT_EQ(cut.code, kExitOk) << cut.err.toStdString();
    EXPECT_TRUE(cut.err.contains(killed + ":1: cut short")) << cut.err.toStdString();
}

TEST_F(ReportTest, JsonIsOneObjectPerUnitWithWhatWasPlannedReadRunAndTested) {
    const CliRun run = Report({"--json"});
    ASSERT_EQ(run.code, kExitOk) << run.err.toStdString();
    const std::vector<QJsonObject> units = run.JsonLines();
    ASSERT_EQ(units.size(), 2u) << run.out.toStdString();
    EXPECT_EQ(units[0]["mac"].toString(), QStringLiteral("04-12-BE-00-00-01"));
    EXPECT_EQ(units[0]["name"].toString(), QStringLiteral("press-1"));
    EXPECT_EQ(units[0]["planned"]["channels"][0]["remotePort"].toInt(), 9000);
    EXPECT_EQ(units[0]["reading"]["channels"][0]["remotePort"].toInt(), 9001);
    EXPECT_TRUE(units[0]["verified"].toBool());
    EXPECT_EQ(units[0]["test"]["channels"].toArray().size(), 3);
    EXPECT_TRUE(units[1]["reading"].isUndefined());
    EXPECT_TRUE(units[1]["test"].isUndefined());
    EXPECT_EQ(units[1]["status"].toString(), QStringLiteral("refused"));
    EXPECT_EQ(Report({"--json", "--format", "html"}).code, kExitInput);
}

// A test result names its unit's MAC: it goes to that unit wherever the unit answered, and
// an echo that came back faster than the line's rate proves no serial line.
TEST_F(ReportTest, TestResultsGoToTheUnitOfTheirMacAndAnEchoFasterThanTheLineProvesNothing) {
    WriteFile(
        dir, "test.jsonl",
        R"({"address":"10.0.0.11","mac":"04-12-BE-00-00-02","status":"ok","channels":[{"channel":1,"outcome":"echoed","serialLine":false},{"channel":2,"outcome":"clientMode"}]}
)");
    const QStringList records = Report().out.split(QStringLiteral("\r\n"));
    ASSERT_EQ(records.size(), 4);
    EXPECT_TRUE(records[1].contains(",not tested,10001,")) << records[1].toStdString();
    EXPECT_TRUE(records[2].contains(
        ",not proven: channel 1 echoed faster than a serial line; 7 not tested,"))
        << records[2].toStdString();
    EXPECT_TRUE(records[2].contains(",not proven: echoed faster than a serial line,"))
        << records[2].toStdString();
    EXPECT_TRUE(records[2].contains(",not tested: clientMode,")) << records[2].toStdString();
}

TEST_F(ReportTest, APrintablePageWithItsTitleDateAndInputsAndFailuresSaidInWords) {
    const QString day = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd");
    const CliRun run =
        Report({"--format", "html", "--title", "Line 3 <east>", "-o", dir.filePath("record.html")});
    ASSERT_EQ(run.code, kExitOk) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    QFile file(dir.filePath("record.html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html.contains("<title>Line 3 &lt;east&gt;</title>"));
    EXPECT_TRUE(html.contains("site&lt;1&gt;")) << "inputs are named, escaped";
    EXPECT_FALSE(html.contains("site<1>"));
    EXPECT_TRUE(html.contains(day) ||
                html.contains(QDateTime::currentDateTimeUtc().addDays(-1).toString("yyyy-MM-dd")));
    for (const char* shown : {"<td>19200 8E2</td>", "press-1", "255.255.255.0", "10.0.0.1",
                              ">FAILED: noEcho<", ">not tested<", ">not named<", ">not known<"}) {
        EXPECT_TRUE(html.contains(QLatin1String(shown))) << shown;
    }
    EXPECT_TRUE(html.contains("@media print"));
    for (const char* fetching : {"<script", "src=", "href=", "@import", "url("}) {
        EXPECT_FALSE(html.contains(QLatin1String(fetching))) << fetching;
    }
    EXPECT_EQ(Report({"--format", "pdf"}).code, kExitInput);
}

// An output that cannot be taken is bad input, found before anything is written; one that
// fails while written is exit 4, said for what report does (no device is in progress).
TEST_F(ReportTest, AnOutputThatCannotBeTakenIsBadInputAndAFullOneIsSaidForWhatItIs) {
    ASSERT_EQ(symlink("nowhere/file", dir.filePath("dangling").toLocal8Bit().constData()), 0);
    ASSERT_EQ(mkfifo(dir.filePath("fifo").toLocal8Bit().constData(), 0600), 0);
    for (const QString& output : {dir.path(), dir.filePath("dangling"), dir.filePath("fifo"),
                                  QString(), dir.filePath("newdir/")}) {
        SCOPED_TRACE(output.toStdString());
        const CliRun run = Report({"-o", output});
        EXPECT_EQ(run.code, kExitInput) << run.err.toStdString();
        EXPECT_FALSE(run.err.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("newdir")));
    const QString inputs = "'" + Inputs().join("' '") + "'";
    const CliRun full = Shell("\"$CLI\" report " + inputs + " > /dev/full");
    EXPECT_EQ(full.code, kExitOutput) << full.err.toStdString();
    EXPECT_TRUE(full.err.contains("No space left")) << full.err.toStdString();
    EXPECT_FALSE(full.err.contains("no new device")) << full.err.toStdString();
}

}  // namespace
}  // namespace tarnel::cli::test
