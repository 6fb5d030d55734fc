// tarnel-cli on a real Ethernet segment: a switch, a control host and simulated units, each a
// network namespace (as root; skipped else). What loopback hides: nothing at an address, no
// address of this host in the unit's subnet, two units at one address, a unit behind a router,
// the neighbour entry a unit leaves behind on the bench.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include "NetworkNamespaces.h"

namespace tarnel::cli::test {
namespace {

using tarnel::test::SegmentLab;
using tarnel::test::WaitUntil;

const QString kFirstMac = QStringLiteral("04:12:be:00:00:01");
const QString kSecondMac = QStringLiteral("04:12:be:00:00:02");

// The unit's MAC as the tools print it.
QString Printed(QString mac) {
    return mac.toUpper().replace(':', '-');
}

// Reads what a running program writes on channel into *text until it holds wanted (20 s at
// most); false when it never did.
bool ReadUntil(QProcess& program, QProcess::ProcessChannel channel, const QString& wanted,
               QString* text) {
    program.setReadChannel(channel);
    return WaitUntil(
        [&] {
            program.waitForReadyRead(20);
            *text += QString::fromUtf8(program.readAll());
            return text->contains(wanted);
        },
        20000);
}

struct Ran {
    int code = -1;
    QString out, err;
};

class SegmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const QString why = m_lab.Make(); !why.isEmpty()) {
            GTEST_SKIP() << qPrintable(why);
        }
        ASSERT_TRUE(m_lab.AddHost(QStringLiteral("ctl"), QStringLiteral("02:00:00:00:00:0a")));
    }

    void ControlAt(const QString& address) {
        ASSERT_TRUE(
            m_lab.Run(QStringLiteral("ctl"), {"ip", "addr", "add", address, "dev", "eth0"}));
    }

    // A factory unit on the switch, plugged or not.
    void FactoryUnit(const QString& role, const QString& mac, bool plugged = true,
                     const QStringList& extra = {}) {
        ASSERT_TRUE(m_lab.AddHost(role, mac, plugged));
        ASSERT_TRUE(m_lab.StartUnit(role, QStringList{"--factory"} + extra));
    }

    // tarnel-cli on the control host; prefix goes before it (setpriv, to drop rights).
    QStringList CliCommand(const QStringList& args, const QStringList& prefix = {}) const {
        return m_lab.In(QStringLiteral("ctl"), prefix + QStringList{TARNEL_CLI_PROGRAM} + args);
    }
    Ran Cli(const QStringList& args, const QStringList& prefix = {}) const {
        const QStringList command = CliCommand(args, prefix);
        QProcess process;
        process.start(command.front(), command.mid(1));
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // A host on the switch that is no unit, at those addresses, dropping what comes to the
    // device port at silentAt.
    void Bystander(const QStringList& addresses, const QString& silentAt) {
        ASSERT_TRUE(m_lab.AddHost(QStringLiteral("by"), QStringLiteral("02:00:00:00:00:0b")));
        for (const QString& address : addresses) {
            ASSERT_TRUE(m_lab.Run(QStringLiteral("by"),
                                  {"ip", "addr", "add", address + "/24", "dev", "eth0"}));
        }
        ASSERT_TRUE(
            m_lab.Run(QStringLiteral("by"),
                      {"nft",
                       "add table inet t; add chain inet t in { type filter hook input priority 0; "
                       "}; add rule inet t in ip daddr " +
                           silentAt + " tcp dport 65530 drop"}));
    }

    // A commissioning document: the unit with that MAC goes to ip.
    QString Site(const std::vector<std::pair<QString, QString>>& units) const {
        const QString site = m_lab.Dir() + QStringLiteral("/site");
        QDir().mkpath(site);
        for (const auto& [mac, ip] : units) {
            QFile file(site + QLatin1Char('/') + ip + QStringLiteral(".json"));
            file.open(QIODevice::WriteOnly);
            file.write(QStringLiteral(R"({"format": "tarnel-device-config", "version": 1,
                "mac": "%1", "ip": "%2", "mask": "255.255.255.0", "gateway": "192.168.1.1"})")
                           .arg(Printed(mac), ip)
                           .toUtf8());
        }
        return site;
    }

    // The control host at .10 and two factory units, the second plugged or not, with their
    // documents (the first to .11, the second to .12): the site folder.
    QString TwoUnitBench(bool secondPlugged, const QStringList& extra = {}) {
        ControlAt(QStringLiteral("192.168.1.10/24"));
        FactoryUnit(QStringLiteral("u1"), kFirstMac, true, extra);
        FactoryUnit(QStringLiteral("u2"), kSecondMac, secondPlugged, extra);
        return Site({{kFirstMac, QStringLiteral("192.168.1.11")}, {kSecondMac, "192.168.1.12"}});
    }

    SegmentLab m_lab;
};

// Without CAP_NET_RAW and CAP_NET_ADMIN, as a user without them runs the tool.
const QStringList kWithoutRights{"setpriv", "--inh-caps=-net_raw,-net_admin",
                                 "--bounding-set=-net_raw,-net_admin", "--"};

TEST_F(SegmentTest, SaysWhetherNothingIsThereNothingAnswersOrItRefuses) {
    ControlAt(QStringLiteral("192.168.1.10/24"));
    // A host at .202 and .203 that drops what comes to the device port at .202.
    Bystander({"192.168.1.202", "192.168.1.203"}, "192.168.1.202");
    struct Case {
        const char* address;
        const char* timeoutMs;  // below and beyond the kernel's ARP give-up (about 3 s)
        const char* status;
        const char* says;
    };
    for (const Case& c : {
             Case{"192.168.1.201", "1500", "absent",
                  "nothing at 192.168.1.201: no host on its segment answers ARP for it"},
             Case{"192.168.1.201", "5000", "absent",
                  "nothing at 192.168.1.201: no host on its segment answers ARP for it"},
             Case{"192.168.1.202", "1500", "unreachable",
                  "cannot connect to 192.168.1.202:65530: no answer within 1500 ms"},
             Case{"192.168.1.203", "1500", "unreachable",
                  "cannot connect to 192.168.1.203:65530: Connection refused"},
         }) {
        SCOPED_TRACE(std::string(c.address) + " within " + c.timeoutMs);
        const Ran json = Cli({"--json", "--timeout-ms", c.timeoutMs, "show", c.address});
        EXPECT_EQ(json.code, 3);
        const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
        EXPECT_EQ(o["status"].toString().toStdString(), c.status) << json.out.toStdString();
        EXPECT_TRUE(o["error"].toString().startsWith(QLatin1String(c.says)))
            << json.out.toStdString();
        const Ran text = Cli({"--timeout-ms", c.timeoutMs, "show", c.address});
        EXPECT_TRUE((text.out + text.err)
                        .contains(QStringLiteral("%1: %2: %3").arg(c.address, c.status, c.says)))
            << text.err.toStdString();
    }
}

TEST_F(SegmentTest, NoAddressInTheUnitsSubnetNamesTheInterfacesAndTheLineThatAddsOne) {
    ControlAt(QStringLiteral("10.99.0.10/24"));
    FactoryUnit(QStringLiteral("u1"), kFirstMac);
    const QString said = QStringLiteral(
        "this host has no address in 192.168.1.200's subnet and no route to it (its addresses: lo "
        "127.0.0.1/8, eth0 10.99.0.10/24); give it one there, as root: ip addr add "
        "192.168.1.10/24 dev eth0");
    const Ran ran = Cli({"show", "192.168.1.200"});
    EXPECT_EQ(ran.code, 3);
    EXPECT_TRUE(ran.err.contains(said)) << ran.err.toStdString();
    // The bench says it once, and waits for an address there.
    const QStringList command =
        CliCommand({"commission", Site({{kFirstMac, QStringLiteral("192.168.1.11")}})});
    QProcess bench;
    bench.start(command.front(), command.mid(1));
    QString err;
    EXPECT_TRUE(ReadUntil(bench, QProcess::StandardError, said + "; waiting", &err))
        << err.toStdString();
    bench.terminate();
    EXPECT_TRUE(bench.waitForFinished(5000));
    err += QString::fromUtf8(bench.readAllStandardError());
    EXPECT_EQ(err.count(said), 1) << err.toStdString();
}

// Two factory units plugged at once: the bench names both and sends nothing until one goes;
// then the one left gets its own document.
TEST_F(SegmentTest, TwoUnitsAtTheBenchAddressAreNamedAndNothingIsSentUntilOneGoes) {
    const QString site = TwoUnitBench(true);
    ASSERT_FALSE(HasFatalFailure());
    const QStringList command = CliCommand({"commission", site, "--count", "1"});
    QProcess bench;
    bench.start(command.front(), command.mid(1));
    QString err;
    const QString crowd =
        QStringLiteral("two units answer at 192.168.1.200: MACs %1 and %2 — disconnect one")
            .arg(Printed(kFirstMac), Printed(kSecondMac));
    EXPECT_TRUE(ReadUntil(bench, QProcess::StandardError, crowd, &err)) << err.toStdString();
    EXPECT_TRUE(m_lab.Addresses(QStringLiteral("u1")).contains("192.168.1.200/24"));
    EXPECT_TRUE(m_lab.Addresses(QStringLiteral("u2")).contains("192.168.1.200/24"));
    ASSERT_TRUE(m_lab.Plug(QStringLiteral("u2"), false));
    EXPECT_TRUE(bench.waitForFinished(30000));
    const QString out = QString::fromUtf8(bench.readAllStandardOutput());
    err += QString::fromUtf8(bench.readAllStandardError());
    EXPECT_EQ(bench.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(
        out.toStdString(),
        (Printed(kFirstMac) + ": at 192.168.1.11, verified, confirmed — connect the next unit\n")
            .toStdString());
    EXPECT_EQ(err.count(crowd), 1) << err.toStdString();
    EXPECT_TRUE(m_lab.Addresses(QStringLiteral("u1")).contains("192.168.1.11/24"));
    EXPECT_TRUE(m_lab.Addresses(QStringLiteral("u2")).contains("192.168.1.200/24"));
}

// Something at the bench address that answers ARP and nothing more: once this host has asked
// afresh, the bench says that, not that it may still send to a unit that left.
TEST_F(SegmentTest, ABenchAddressThatAnswersOnlyArpIsSaidSo) {
    ControlAt(QStringLiteral("192.168.1.10/24"));
    Bystander({"192.168.1.200"}, "192.168.1.200");
    const QStringList command =
        CliCommand({"commission", Site({{kFirstMac, QStringLiteral("192.168.1.11")}})});
    QProcess bench;
    bench.start(command.front(), command.mid(1));
    QString err;
    const QString said = QStringLiteral(
        "connections to 192.168.1.200 time out: something there answers ARP but not on port "
        "65530; waiting");
    EXPECT_TRUE(ReadUntil(bench, QProcess::StandardError, said, &err)) << err.toStdString();
    EXPECT_FALSE(err.contains("last unit's MAC")) << err.toStdString();
    bench.terminate();  // it waits for the unit meanwhile, as on a bench
    EXPECT_TRUE(bench.waitForFinished(5000));
}

// Without the rights to ask the segment or to change the neighbour table, the bench says so
// once each, and still gives no unit another's document.
TEST_F(SegmentTest, WithoutTheRightsTheBenchSaysSoOnceAndKeepsEachUnitToItsDocument) {
    const QString site = TwoUnitBench(true);
    ASSERT_FALSE(HasFatalFailure());
    const Ran ran = Cli({"commission", site, "--count", "1"}, kWithoutRights);
    EXPECT_EQ(ran.code, 0) << ran.err.toStdString();
    EXPECT_EQ(ran.err.count("cannot ask who answers at 192.168.1.200"), 1) << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("CAP_NET_RAW")) << ran.err.toStdString();
    EXPECT_EQ(ran.err.count("cannot make this host forget the last unit's Ethernet address at "
                            "192.168.1.200"),
              1)
        << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("CAP_NET_ADMIN")) << ran.err.toStdString();
    // Whichever unit the neighbour entry chose went to its own planned address.
    const bool first = ran.out.startsWith(Printed(kFirstMac));
    const QString role = first ? QStringLiteral("u1") : QStringLiteral("u2");
    const QString planned = first ? QStringLiteral("192.168.1.11") : QStringLiteral("192.168.1.12");
    EXPECT_EQ(ran.out.toStdString(),
              QStringLiteral("%1: at %2, verified, confirmed — connect the next unit\n")
                  .arg(Printed(first ? kFirstMac : kSecondMac), planned)
                  .toStdString());
    EXPECT_TRUE(m_lab.Addresses(role).contains(planned + "/24"))
        << qPrintable(m_lab.Addresses(role));
}

// The next unit on the bench, silent until it is asked for (no announcement): this host forgets
// the last unit's Ethernet address there and reaches the next at once, without waiting for the
// entry to go stale.
TEST_F(SegmentTest, TheNextUnitOnTheBenchIsReachedWithoutWaitingForAStaleEntry) {
    const QString site = TwoUnitBench(false, {"--no-announce"});
    ASSERT_FALSE(HasFatalFailure());
    const QStringList command = CliCommand({"commission", site});
    QProcess bench;
    bench.start(command.front(), command.mid(1));
    QString out;
    EXPECT_TRUE(ReadUntil(bench, QProcess::StandardOutput, "connect the next unit", &out))
        << out.toStdString();
    ASSERT_TRUE(m_lab.Plug(QStringLiteral("u2"), true));
    EXPECT_TRUE(bench.waitForFinished(30000));
    out += QString::fromUtf8(bench.readAllStandardOutput());
    const QString err = QString::fromUtf8(bench.readAllStandardError());
    EXPECT_EQ(bench.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(out.count("verified, confirmed — connect the next unit"), 2) << out.toStdString();
    EXPECT_FALSE(err.contains("time out")) << err.toStdString();
    EXPECT_TRUE(m_lab.Addresses(QStringLiteral("u2")).contains("192.168.1.12/24"));
}

// A router on the switch for 10.1.2.0/24, the control host's way there; answers from that
// subnet are taken only through the router, as where the subnet lies behind it.
class RoutedSegmentTest : public SegmentTest {
  protected:
    void SetUp() override {
        SegmentTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ControlAt(QStringLiteral("192.168.1.10/24"));
        const QString router = QStringLiteral("rt");
        ASSERT_TRUE(m_lab.AddHost(router, QStringLiteral("02:00:00:00:00:01")));
        for (const char* address : {"192.168.1.1/24", "10.1.2.1/24"}) {
            ASSERT_TRUE(m_lab.Run(router, {"ip", "addr", "add", address, "dev", "eth0"}));
        }
        ASSERT_TRUE(m_lab.Run(router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}));
        ASSERT_TRUE(m_lab.Run(router, {"sysctl", "-qw", "net.ipv4.conf.all.send_redirects=0"}));
        ASSERT_TRUE(m_lab.Run(router, {"sysctl", "-qw", "net.ipv4.conf.eth0.send_redirects=0"}));
        const QString ctl = QStringLiteral("ctl");
        ASSERT_TRUE(m_lab.Run(ctl, {"ip", "route", "add", "10.1.2.0/24", "via", "192.168.1.1"}));
        ASSERT_TRUE(m_lab.Run(ctl, {"nft",
                                    "add table inet t; add chain inet t in { type filter "
                                    "hook input priority 0; }; add rule inet t in ip saddr "
                                    "10.1.2.0/24 ether saddr != 02:00:00:00:00:01 drop"}));
        FactoryUnit(QStringLiteral("u1"), kFirstMac);
    }
};

TEST_F(RoutedSegmentTest, AUnitWithItsGatewayRightIsFollowedThroughTheRouter) {
    const Ran ran = Cli({"--timeout-ms", "3000", "set", "192.168.1.200", "ip=10.1.2.5",
                         "mask=255.255.255.0", "gateway=10.1.2.1", "--confirm"});
    EXPECT_EQ(ran.code, 0) << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("the device now answers at 10.1.2.5")) << ran.err.toStdString();
    EXPECT_TRUE(m_lab.Addresses(QStringLiteral("u1")).contains("10.1.2.5/24"));
}

TEST_F(RoutedSegmentTest, AUnitWhoseGatewayCannotRouteBackIsMovedNeverDone) {
    const QString journal = m_lab.Dir() + QStringLiteral("/journal");
    const Ran ran =
        Cli({"--timeout-ms", "3000", "set", "192.168.1.200", "ip=10.1.2.5", "mask=255.255.255.0",
             "gateway=10.1.2.99", "--confirm", "--journal", journal});
    EXPECT_EQ(ran.code, 3) << ran.err.toStdString();
    EXPECT_TRUE(
        ran.err.contains("moved to 10.1.2.5; no answer through the router: check its "
                         "gateway 10.1.2.99"))
        << ran.err.toStdString();
    const Ran summary = Cli({"--json", "journal", journal});
    EXPECT_TRUE(summary.out.contains(R"("state":"moved")")) << summary.out.toStdString();
    EXPECT_FALSE(summary.out.contains(R"("state":"done")")) << summary.out.toStdString();
}

}  // namespace
}  // namespace tarnel::cli::test
