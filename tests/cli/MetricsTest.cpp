// The watch's textfile: the exposition format as written, its label values escaped, a write
// that fails leaving the old file, and the file read back through the real node_exporter.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>

#include "CliTestSupport.h"
#include "LoopbackBlocks.h"
#include "io/Metrics.h"

namespace tarnel::cli::test {
namespace {

// Address and document are the same for the units built here, so a test varies only what it is
// about. A nullopt for last stands for a unit that has not answered yet, which is different from
// an answer at time 0.
UnitMetrics Unit(QString name, QString mac, bool up, int drift, std::optional<qint64> last) {
    return {name,  mac, QStringLiteral("127.0.242.7"), QStringLiteral("site/127.0.242.7.json"), up,
            drift, last};
}

TEST(MetricsTest, ARoundIsWrittenFamilyByFamilyWithExactSeconds) {
    RoundMetrics round;
    // The first unit has a last answer, the second has none. The second therefore gets samples in
    // the up, drift and info families but no timestamp line.
    round.units = {
        Unit(QStringLiteral("line 1"), QStringLiteral("00-11-22-33-44-01"), true, 2, 1767052800125),
        Unit(QStringLiteral("line 2"), QStringLiteral("00-11-22-33-44-02"), false, 0,
             std::nullopt)};
    // 1250 ms must come out as 1.250: seconds with three decimals, the trailing zero kept.
    round.roundDurationMs = 1250;
    // The labels shared by the up, drift and timestamp families. The address is not among them; it
    // appears only in the info family, between the MAC and the document.
    const QByteArray l1 =
        R"(name="line 1",mac="00-11-22-33-44-01",document="site/127.0.242.7.json")";
    const QByteArray l2 =
        R"(name="line 2",mac="00-11-22-33-44-02",document="site/127.0.242.7.json")";
    const QByteArray where = R"(address="127.0.242.7",document="site/127.0.242.7.json")";
    // The whole text is compared byte for byte, so the order of the families, the HELP wording,
    // the order of the labels and the final line feed are all fixed here. 1767052800125 ms is
    // expected as 1767052800.125, with no digit lost to rounding or to an exponent form.
    const QByteArray expected =
        "# HELP tarnel_unit_up Whether the unit answered in the last round (1) or not (0).\n"
        "# TYPE tarnel_unit_up gauge\n"
        "tarnel_unit_up{" +
        l1 +
        "} 1\n"
        "tarnel_unit_up{" +
        l2 +
        "} 0\n"
        "# HELP tarnel_unit_drift_values How many values the unit holds otherwise than its "
        "document.\n"
        "# TYPE tarnel_unit_drift_values gauge\n"
        "tarnel_unit_drift_values{" +
        l1 +
        "} 2\n"
        "tarnel_unit_drift_values{" +
        l2 +
        "} 0\n"
        "# HELP tarnel_unit_last_answer_timestamp_seconds When the unit last answered, in seconds "
        "since 1970 (none before its first answer).\n"
        "# TYPE tarnel_unit_last_answer_timestamp_seconds gauge\n"
        "tarnel_unit_last_answer_timestamp_seconds{" +
        l1 +
        "} 1767052800.125\n"
        "# HELP tarnel_unit_info The unit's name, MAC, address and document; always 1.\n"
        "# TYPE tarnel_unit_info gauge\n"
        R"(tarnel_unit_info{name="line 1",mac="00-11-22-33-44-01",)" +
        where +
        "} 1\n"
        R"(tarnel_unit_info{name="line 2",mac="00-11-22-33-44-02",)" +
        where +
        "} 1\n"
        "# HELP tarnel_watch_round_duration_seconds How long the last round took.\n"
        "# TYPE tarnel_watch_round_duration_seconds gauge\n"
        "tarnel_watch_round_duration_seconds 1.250\n";
    EXPECT_EQ(MetricsText(round), expected);
    // No unit ever answered: no timestamp family at all, not one without samples.
    round.units.erase(round.units.begin());
    // The remaining unit has no last answer. The word stands in the family's HELP and TYPE lines
    // as well as in its samples, so its absence shows that the headers went too.
    EXPECT_FALSE(MetricsText(round).contains("timestamp"));
}

TEST(MetricsTest, LabelValuesAreEscapedAsTheFormatSaysAndUtf8Kept) {
    struct Case {
        const char* value;
        const char* written;
    };
    // Three characters are escaped: the backslash, the double quote and the line feed. Tab and
    // carriage return pass through as they are. A backslash followed by the letter n becomes two
    // backslashes and n, which keeps it apart from a real line feed. The "%1 %2" case fails if a
    // value's own placeholders are ever filled in by a later QString::arg.
    const Case kCases[] = {
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\site\new)", R"(C:\\site\\new)"},
        {"two\nlines", R"(two\nlines)"},
        {R"(\n is not a line feed)", R"(\\n is not a line feed)"},
        {"Halle 3 – Süd ✓", "Halle 3 – Süd ✓"},
        {"%1 %2", "%1 %2"},
        {"tab\tand\rreturn", "tab\tand\rreturn"},
    };
    for (const Case& c : kCases) {
        RoundMetrics round;
        round.units = {Unit(QString::fromUtf8(c.value), QStringLiteral("00-11-22-33-44-01"), true,
                            0, std::nullopt)};
        // The match takes in the closing quote, the following labels and the line feed, so a value
        // that is cut short or breaks its line is not found.
        const QByteArray up =
            QByteArray("tarnel_unit_up{name=\"") + c.written +
            "\",mac=\"00-11-22-33-44-01\",document=\"site/127.0.242.7.json\"} 1\n";
        EXPECT_TRUE(MetricsText(round).contains(up)) << c.value << "\n"
                                                     << MetricsText(round).data();
    }
}

// Each way a write can fail: the failure said, the old file as it was, no temporary left.
TEST(MetricsTest, AFailedWriteIsAFailureAndTheOldFileStays) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteFile(dir, QStringLiteral("tarnel.prom"), "old\n");
    RoundMetrics round;
    // Forty units make a text far longer than the 100 bytes allowed below, so the limit is hit
    // during the write. Unit 0 has a last answer of 0 ms, which is a value and not a missing one.
    for (int k = 0; k < 40; ++k) {
        round.units.push_back(Unit(QStringLiteral("unit %1").arg(k),
                                   QStringLiteral("00-11-22-33-44-%1").arg(k, 2, 10, QChar(u'0')),
                                   true, k, k * 1000));
    }
    // make sets the fault up just before the write and undo removes it straight after. cause and
    // error are what the returned failure must carry.
    struct Fault {
        const char* what;
        std::function<void()> make;
        std::function<void()> undo;
        Cause cause;
        int error;
    };
    // This has to match the name WriteMetricsTextfile gives its temporary, process id included. If
    // that name changes, the folder below no longer stands in the way and the first case fails
    // because the write succeeds.
    const QString temporary =
        dir.filePath(QStringLiteral(".tarnel.prom.tarnel-cli-%1.tmp").arg(getpid()));
    rlimit was = {};
    getrlimit(RLIMIT_FSIZE, &was);
    // EEXIST in the first case is the answer of an exclusive create: a name already taken is
    // refused, not reused. In the second case the file can be created, and it is the writing that
    // fails.
    const Fault kFaults[] = {
        {"the temporary's name taken by a folder", [&] { QDir().mkdir(temporary); },
         [&] { QDir().rmdir(temporary); }, Cause::uncreatable, EEXIST},
        {"a file system that takes 100 bytes",
         [&] {
             // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the
             // signal ignored the write returns EFBIG instead, and the test can go on.
             signal(SIGXFSZ, SIG_IGN);
             // Only the soft limit is lowered. The copied hard limit stays as it was, so undo can
             // raise the soft one again without privileges.
             rlimit small = was;
             small.rlim_cur = 100;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] {
             // The limit goes back before the signal's default action does, so no write can meet
             // the small limit while the signal would end the process.
             setrlimit(RLIMIT_FSIZE, &was);
             signal(SIGXFSZ, SIG_DFL);
         },
         Cause::unwritable, EFBIG},
    };
    for (const Fault& fault : kFaults) {
        fault.make();
        const Expected<void> written = WriteMetricsTextfile(file, round);
        // Undone before the first check, because a failing ASSERT leaves the test at once and the
        // limit would then hold for the rest of the process. The folder must also be gone before
        // the directory is listed.
        fault.undo();
        ASSERT_FALSE(written) << fault.what;
        EXPECT_EQ(written.error().cause, fault.cause) << fault.what;
        EXPECT_EQ(written.error().error, fault.error) << fault.what;
        // The failure names the file the caller asked for, not the temporary that could not be
        // made or filled.
        EXPECT_EQ(written.error().path, file) << fault.what;
        EXPECT_EQ(ReadFileBytes(file), "old\n") << fault.what;
        // The temporary's name starts with a dot, so without QDir::Hidden one left behind would go
        // unnoticed.
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("tarnel.prom")})
            << fault.what;
    }
    // On Linux a write to /dev/full fails with ENOSPC, which gives a full disk without having to
    // fill one.
    const Expected<void> full = WriteMetricsTextfile(QStringLiteral("/dev/full"), round);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().error, ENOSPC);
    // The same target and round succeed once the faults are gone, so the failed attempts left
    // nothing that blocks a later write, and the old content is now replaced as a whole.
    ASSERT_TRUE(WriteMetricsTextfile(file, round));
    EXPECT_EQ(ReadFileBytes(file), MetricsText(round));
}

// node_exporter on a loopback address with its textfile collector only, killed in every
// outcome (when the test ends, fails or is killed).
class NodeExporter {
  public:
    static constexpr const char* kProgram = "/usr/bin/prometheus-node-exporter";

    // The wait has no time limit, so the process has ended and been reaped before its QProcess
    // goes away.
    ~NodeExporter() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }

    // Serving dir's *.prom at some free port of address: empty, or why not.
    QString Start(const QString& dir, const QHostAddress& address) {
        QString why;
        for (int attempt = 0; attempt < 3; ++attempt) {  // a port taken between look and bind
            // Listening on port 0 lets the system choose a free port. The probe must be closed
            // before the exporter starts, or the exporter could not bind it; the gap between the
            // two is what the attempts are for.
            QTcpServer probe;
            if (!probe.listen(address, 0)) {
                return QStringLiteral("no free port on ") + address.toString();
            }
            const QString listen =
                QStringLiteral("%1:%2").arg(address.toString()).arg(probe.serverPort());
            probe.close();
            m_process.setProgram(QLatin1String(kProgram));
            // The default collectors are switched off and the textfile one switched on again, and
            // the exporter's metrics about itself are left out, so few samples other than the
            // textfile's are served.
            m_process.setArguments({QStringLiteral("--collector.disable-defaults"),
                                    QStringLiteral("--collector.textfile"),
                                    QStringLiteral("--collector.textfile.directory=") + dir,
                                    QStringLiteral("--web.disable-exporter-metrics"),
                                    QStringLiteral("--web.listen-address=") + listen});
            // The exporter logs to standard error, while readAll reads standard output. Merging
            // the two lets AwaitListening see the log.
            m_process.setProcessChannelMode(QProcess::MergedChannels);
            // Gone with this test even when it is killed.
            m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
            m_process.start();
            why = AwaitListening();
            if (why.isEmpty()) {
                // Set only once the exporter has said it listens; until then url is empty.
                url = QStringLiteral("http://%1/metrics").arg(listen);
                return {};
            }
        }
        return why;
    }

    QString url;

  private:
    // Until it says it listens, or ends (a minute at most, for a machine under load).
    QString AwaitListening() {
        // Collected over all reads, since the awaited words may arrive split between two of them.
        // It also gives the error message the exporter's own explanation.
        QByteArray said;
        const QDeadlineTimer deadline(60'000);
        while (!deadline.hasExpired()) {
            if (m_process.state() == QProcess::NotRunning) {
                return QStringLiteral("node_exporter ended: ") + QString::fromUtf8(said);
            }
            // Waiting in steps of half a second lets the loop notice an ended process or the
            // deadline even when nothing is printed.
            m_process.waitForReadyRead(500);
            said += m_process.readAll();
            if (said.contains("Listening on")) {
                return {};
            }
        }
        return QStringLiteral("node_exporter did not listen: ") + QString::fromUtf8(said);
    }

    QProcess m_process;
};

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with its packages

// The samples as prometheus_client reads them: "name{labels as JSON}" → value.
std::map<QString, double> Scrape(const QString& url, QString* type, QString* error) {
    QProcess python;
    python.start(QLatin1String(kPython), {QStringLiteral(TARNEL_METRICS_SCRAPE), url});
    if (!python.waitForFinished(120'000) || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    std::map<QString, double> samples;
    // The script prints one JSON object per line. The piece after the last line feed is empty,
    // parses to an empty object and is skipped.
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty()) {
            continue;
        }
        const QString name = o.value(QLatin1String("name")).toString();
        // QJsonObject keeps its keys sorted, so the order in which the labels were served does not
        // matter. Key builds the expected side in the same form.
        samples[name + QString::fromUtf8(QJsonDocument(o.value(QLatin1String("labels")).toObject())
                                             .toJson(QJsonDocument::Compact))] =
            o.value(QLatin1String("value")).toDouble();
        // Samples of other origin may have other types; a tarnel_ sample that is not a gauge has
        // its name collected for the caller to report.
        if (name.startsWith(QLatin1String("tarnel_")) &&
            o.value(QLatin1String("type")).toString() != QLatin1String("gauge")) {
            *type += name + u' ';
        }
    }
    return samples;
}

// Without labels the key ends in {}, as in node_textfile_scrape_error{}.
QString Key(const char* name, const QJsonObject& labels) {
    return QLatin1String(name) +
           QString::fromUtf8(QJsonDocument(labels).toJson(QJsonDocument::Compact));
}

TEST(MetricsTest, NodeExporterServesTheTextfileAndItsLabelsComeBackExactly) {
    if (!QFileInfo(QLatin1String(NodeExporter::kProgram)).isExecutable()) {
        GTEST_SKIP() << NodeExporter::kProgram << " is not installed (prometheus-node-exporter)";
    }
    QProcess check;
    // The import alone decides: Python exits with a non-zero code when the module is absent, and
    // the test is skipped instead of failing.
    check.start(QLatin1String(kPython),
                {QStringLiteral("-c"), QStringLiteral("import prometheus_client.parser")});
    if (!check.waitForFinished(60'000) || check.exitCode() != 0) {
        GTEST_SKIP() << kPython << " has no prometheus_client (python3-prometheus-client)";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Holds a quote, a backslash, a line feed, characters outside ASCII and a placeholder, so each
    // escape has to survive being written by us and read by two other programs.
    const QString hostile = QString::fromUtf8("Halle \"3\" \\ Süd ✓\nzweite Zeile %1");
    RoundMetrics round;
    round.units = {{hostile, QStringLiteral("00-11-22-33-44-01"), QStringLiteral("127.0.242.7"),
                    QStringLiteral("site \"a\"\\b\n/127.0.242.7.json"), true, 3, 1767052800125},
                   {QStringLiteral("line 2"), QStringLiteral("00-11-22-33-44-02"),
                    QStringLiteral("127.0.242.8"), QStringLiteral("site/127.0.242.8.json"), false,
                    0, std::nullopt}};
    round.roundDurationMs = 250;
    ASSERT_TRUE(WriteMetricsTextfile(dir.filePath(QStringLiteral("tarnel.prom")), round));

    // Declared after dir, so it is destroyed first and the exporter is stopped before its
    // directory is removed.
    NodeExporter exporter;
    const QString started = exporter.Start(
        dir.path(), QHostAddress(QStringLiteral("127.0.%1.1").arg(loopback::kWatchMetrics.first)));
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    QString notGauges;
    QString error;
    const std::map<QString, double> got = Scrape(exporter.url, &notGauges, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(notGauges.isEmpty()) << notGauges.toStdString();

    // A scrape error of 0 means the exporter could parse the textfile. The 250 ms round comes back
    // as 0.25.
    std::map<QString, double> expected = {{Key("node_textfile_scrape_error", {}), 0},
                                          {Key("tarnel_watch_round_duration_seconds", {}), 0.25}};
    for (const UnitMetrics& u : round.units) {
        const QJsonObject labels{{QLatin1String("name"), u.name},
                                 {QLatin1String("mac"), u.mac},
                                 {QLatin1String("document"), u.document}};
        expected[Key("tarnel_unit_up", labels)] = u.up ? 1 : 0;
        expected[Key("tarnel_unit_drift_values", labels)] = u.driftValues;
        // The second unit has no last answer, so no timestamp sample is expected for it. For the
        // first, 1767052800125 / 1000 has the fraction .125, an eighth, which a double holds
        // exactly.
        if (u.lastAnswerUnixMs) {
            expected[Key("tarnel_unit_last_answer_timestamp_seconds", labels)] =
                double(*u.lastAnswerUnixMs) / 1000;
        }
        QJsonObject info = labels;
        info.insert(QLatin1String("address"), u.address);
        expected[Key("tarnel_unit_info", info)] = 1;
    }
    // Whole maps are compared, so an unexpected extra sample fails the test just as a missing one
    // does.
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tarnel::cli::test
