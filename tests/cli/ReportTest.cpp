// tarnel-cli report: the handover record from a site folder, journals and test outputs, as CSV
// a spreadsheet reads as it is and as one printable page; no device is contacted.
#include <gtest/gtest.h>

#include <QDir>

#include "CliTestSupport.h"

namespace tarnel::cli::test {
namespace {

class ReportTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The angle brackets are in the name so that the page test can tell escaped text from raw
        // text.
        QDir(dir.path()).mkdir("site<1>");
        WriteFile(dir, "site<1>/10.0.0.11.json",
                  Document(R"({"channel": 1, "mode": 0, "localPort": 10001, "remotePort": 9000,
                               "remoteIp": "10.0.5.20", "baud": 19200, "dataBits": 8,
                               "parity": "even", "stopBits": 2})",
                           R"("ip": "10.0.0.11", "mac": "04-12-BE-00-00-01", )"));
        WriteFile(dir, "site<1>/10.0.0.12.json",
                  Document({}, R"("ip": "10.0.0.12", "mac": "04-12-BE-00-00-02", )"));
        // The first unit verified and confirmed where it went; the second refused.
        WriteFile(
            dir, "journal",
            R"({"event":"unit","address":"192.168.1.200","at":"192.168.1.200","mac":"04-12-BE-00-00-01"}
{"event":"end","time":"2026-12-21T09:00:00Z","address":"192.168.1.200","status":"ok","changed":true,"confirmed":true,"verified":true,"mac":"04-12-BE-00-00-01","movedTo":"10.0.0.11","answersAt":"10.0.0.11"}
{"event":"end","time":"2026-12-21T09:01:00Z","address":"192.168.1.200","status":"refused","changed":false,"confirmed":false,"verified":false,"mac":"04-12-BE-00-00-02"}
)");
        // One echo among three outcomes gives the cell "1 of 3 echoed". The second unit has no
        // line here, so its test cell stays empty.
        WriteFile(
            dir, "test.jsonl",
            R"({"address":"10.0.0.11","status":"failed","channels":[{"channel":1,"outcome":"echoed"},{"channel":2,"outcome":"noEcho"},{"channel":3,"outcome":"refused"}]}
)");
    }
    CliRun Report(QStringList more = {}) {
        return RunInProcess(QStringList{"report", dir.filePath("site<1>"), dir.filePath("journal"),
                                        dir.filePath("test.jsonl")} +
                            more);
    }
    QTemporaryDir dir;
};

TEST_F(ReportTest, OneCsvRowPerUnitWithItsChannelsVerificationAndTest) {
    const CliRun run = Report();
    ASSERT_EQ(run.code, kExitOk) << run.err.toStdString();
    const QStringList records = run.out.split(QStringLiteral("\r\n"));
    ASSERT_EQ(records.size(), 4) << "a header, two units, and the last CRLF";
    EXPECT_TRUE(
        records[0].startsWith("mac,address,verified,confirmed,checked,test,ch1.localPort,"
                              "ch1.remote,ch1.serial,ch1.mode,ch2.localPort"));
    // Six leading columns are separated by five commas, and each of the 8 channels adds four
    // columns with a comma before each: 37 in all.
    EXPECT_EQ(records[0].count(','), 5 + 8 * 4);
    // The test cell holds a comma and is therefore quoted. Channel 2 was tested but is not in the
    // document, so its cells are empty.
    EXPECT_TRUE(
        records[1].startsWith("04-12-BE-00-00-01,10.0.0.11,yes,yes,2026-12-21T09:00:00Z,"
                              "\"1 of 3 echoed: channel 2 noEcho, channel 3 refused\","
                              "10001,10.0.5.20:9000,19200 8E2,server,,,,"))
        << records[1].toStdString();
    EXPECT_TRUE(records[2].startsWith("04-12-BE-00-00-02,10.0.0.12,no,no,2026-12-21T09:01:00Z,,,"))
        << records[2].toStdString();
    EXPECT_TRUE(records[3].isEmpty());
}

TEST_F(ReportTest, APrintablePageWithNothingToFetchWrittenToAFile) {
    const CliRun run = Report({"--format", "html", "-o", dir.filePath("record.html")});
    ASSERT_EQ(run.code, kExitOk) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    QFile file(dir.filePath("record.html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html.contains("site&lt;1&gt;")) << "names are escaped";
    // A page that held both the escaped and the raw name would pass the check above, so the raw
    // one is ruled out too.
    EXPECT_FALSE(html.contains("site<1>"));
    EXPECT_TRUE(html.contains("<td>19200 8E2</td>"));
    EXPECT_TRUE(html.contains("@media print"));
    // Each of these strings would let the page load or run something beyond its own text.
    for (const char* fetching : {"<script", "src=", "href=", "@import", "url("}) {
        EXPECT_FALSE(html.contains(QLatin1String(fetching))) << fetching;
    }
    EXPECT_EQ(Report({"--format", "pdf"}).code, kExitInput);
}

}  // namespace
}  // namespace tarnel::cli::test
