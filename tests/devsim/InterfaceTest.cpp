// The simulator as one unit on an interface: a control namespace and a unit namespace joined by
// a veth pair, the unit started inside its own, every byte sent from the control namespace.
// Nothing here reaches the host's own namespace: the addresses live only inside the two.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "NetworkNamespaces.h"
#include "config/Address.h"
#include "wire/CommandFrames.h"
#include "wire/Payloads.h"
#include "wire/Protocol.h"

namespace tarnel::devsim::test {
namespace {

constexpr uint32_t kFactory = 0xC0A801C8u;  // 192.168.1.200
constexpr uint32_t kMoved = 0xC0A8010Bu;    // 192.168.1.11
constexpr uint32_t kMask = 0xFFFFFF00u;

using tarnel::test::NamespaceGuard;
using tarnel::test::Output;
using tarnel::test::Succeeds;
using tarnel::test::WaitUntil;

// A TCP client in the control namespace: a child process enters it and runs the exchange.
class ControlSide {
  public:
    explicit ControlSide(QString netns) : m_netns(std::move(netns)) {}

    // An exchange running in a child process that has entered the control namespace.
    struct Running {
        pid_t child = -1;
        int said = -1;  // what it returns, at its end
    };

    // Starts exchange in the control namespace; "error: ..." is what it returns when it could
    // not enter it.
    Running Begin(const std::function<QByteArray(int said)>& exchange) const {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            return {};
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            const int ns = open(qPrintable("/run/netns/" + m_netns), O_RDONLY | O_CLOEXEC);
            const QByteArray said =
                ns >= 0 && setns(ns, CLONE_NEWNET) == 0 ? exchange(pipeFds[1]) : "error: setns";
            (void)!write(pipeFds[1], said.constData(), size_t(said.size()));
            _exit(0);
        }
        close(pipeFds[1]);
        return {child, pipeFds[0]};
    }

    // What the exchange returned, once it has ended.
    static QByteArray End(const Running& running) {
        QByteArray said;
        char buffer[4096];
        for (ssize_t got;
             running.said >= 0 && (got = read(running.said, buffer, sizeof buffer)) > 0;) {
            said.append(buffer, got);
        }
        if (running.said >= 0) {
            close(running.said);
            waitpid(running.child, nullptr, 0);
        }
        return said;
    }

    QByteArray Within(const std::function<QByteArray()>& exchange) const {
        return End(Begin([&](int) { return exchange(); }));
    }

    // A connection to ip:65530, or -1.
    static int Connect(uint32_t ip) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kDevicePort);
        to.sin_addr.s_addr = htonl(ip);
        const timeval bound{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Sends a command and reads its reply (up to its FC FD end); empty when none came.
    static QByteArray Ask(int fd, const QByteArray& command) {
        if (fd < 0 || write(fd, command.constData(), size_t(command.size())) != command.size()) {
            return {};
        }
        QByteArray reply;
        char buffer[256];
        while (!reply.endsWith("\xFC\xFD")) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                return {};
            }
            reply.append(buffer, got);
        }
        return reply;
    }

    static QByteArray MacAt(uint32_t ip) {
        const int fd = Connect(ip);
        const QByteArray reply = Ask(fd, RequestCommand(CMD_QUERY_MAC));
        if (fd >= 0) {
            close(fd);
        }
        return MacText(reply);
    }

    static QByteArray MacText(const QByteArray& reply) {
        if (FrameView(reply).reply() != RPL_MAC) {
            return "none";
        }
        return FormatMac(MacView(FrameView(reply)).mac().data()).toLatin1();
    }

  private:
    QString m_netns;
};

class InterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to make network namespaces (running as uid " << geteuid()
                         << ")";
        }
        const QString tag = QStringLiteral("tarnel-t-%1").arg(getpid());
        m_ctl = tag + QStringLiteral("-ctl");
        m_unit = tag + QStringLiteral("-unit");
        m_ctlIf = QStringLiteral("tc%1").arg(getpid());
        m_unitIf = QStringLiteral("tu%1").arg(getpid());
        for (const QString& name : {m_ctl, m_unit}) {
            if (!Succeeds({"ip", "netns", "add", name})) {
                GTEST_SKIP() << "cannot make network namespaces here (ip netns add "
                             << qPrintable(name) << " failed: no CAP_SYS_ADMIN?)";
            }
            m_guard.names.append(name);
        }
        ASSERT_TRUE(Succeeds({"ip", "link", "add", m_ctlIf, "netns", m_ctl, "type", "veth", "peer",
                              "name", m_unitIf, "netns", m_unit}));
        ASSERT_TRUE(
            Succeeds({"ip", "-n", m_ctl, "addr", "add", "192.168.1.10/24", "dev", m_ctlIf}));
        // A gratuitous ARP makes an entry where none was: the sign the test looks for.
        ASSERT_TRUE(Succeeds({"ip", "netns", "exec", m_ctl, "sysctl", "-qw",
                              QStringLiteral("net.ipv4.conf.%1.arp_accept=1").arg(m_ctlIf)}));
        for (const auto& [ns, name] : {std::pair(m_ctl, m_ctlIf), std::pair(m_unit, m_unitIf)}) {
            ASSERT_TRUE(Succeeds({"ip", "-n", ns, "link", "set", name, "up"}));
        }
        ASSERT_TRUE(m_dir.isValid());
    }

    void TearDown() override {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
        if (HasFailure()) {
            std::fprintf(stderr, "the unit said:\n%s%s",
                         m_process.readAllStandardOutput().constData(),
                         m_process.readAllStandardError().constData());
        }
        m_guard.Release();
    }

    // Starts the unit in its namespace; true once it listens.
    bool StartUnit(const QStringList& extra, const QStringList& prefix = {}) {
        const QString ready = m_dir.filePath(QStringLiteral("ready"));
        QStringList command{"netns", "exec", m_unit};
        command << prefix << QStringLiteral(TARNEL_DEVSIM_PROGRAM) << "--interface" << m_unitIf
                << "--ready" << ready << extra;
        m_process.start(QStringLiteral("ip"), command);
        // waitForFinished is the pause between looks, and sees the unit end.
        return WaitUntil([&] { return QFile::exists(ready) || m_process.waitForFinished(20); }) &&
               QFile::exists(ready);
    }

    QString UnitAddresses() const {
        return Output({"ip", "-4", "-n", m_unit, "-o", "addr", "show", "dev", m_unitIf});
    }
    QString UnitRoutes() const { return Output({"ip", "-n", m_unit, "route", "show", "default"}); }
    QString UnitMac() const {
        const QString link = Output({"ip", "-n", m_unit, "-o", "link", "show", "dev", m_unitIf});
        const qsizetype at = link.indexOf(QLatin1String("link/ether "));
        return at < 0 ? QString() : link.mid(at + 11, 17).toUpper().replace(':', '-');
    }
    QString ControlNeighbour(const char* ip) const {
        return Output({"ip", "-n", m_ctl, "neigh", "show", ip, "dev", m_ctlIf});
    }

    QString m_ctl, m_unit, m_ctlIf, m_unitIf;
    NamespaceGuard m_guard;
    QTemporaryDir m_dir;
    QProcess m_process;
};

TEST_F(InterfaceTest, TakesItsAddressAndReportsTheInterfacesMac) {
    ASSERT_TRUE(StartUnit({"--factory", "--quiet"}));
    EXPECT_TRUE(UnitAddresses().contains("inet 192.168.1.200/24")) << qPrintable(UnitAddresses());
    EXPECT_TRUE(UnitRoutes().contains("default via 192.168.1.1")) << qPrintable(UnitRoutes());
    const ControlSide control(m_ctl);
    EXPECT_EQ(control.Within([] { return ControlSide::MacAt(kFactory); }).toStdString(),
              UnitMac().toStdString());
}

TEST_F(InterfaceTest, NetworkCommandMovesTheInterfaceAndServesTheSenderToItsEnd) {
    ASSERT_TRUE(StartUnit({"--factory"}));
    const ControlSide control(m_ctl);
    const QByteArray said = control.Within([] {
        const int sender = ControlSide::Connect(kFactory);
        const QByteArray echo =
            ControlSide::Ask(sender, SetNetworkCommand(kMoved, kMask, 0xC0A80102u));
        QByteArray lines = FrameView(echo).reply() == RPL_NETWORK ? "echo\n" : "no echo\n";
        // A unit takes a moment to move; a client tries again, as the tools do.
        QByteArray moved = "none";
        for (int tries = 0; moved == "none" && tries < 100; ++tries) {
            moved = ControlSide::MacAt(kMoved);
            usleep(moved == "none" ? 20000 : 0);
        }
        lines += "new " + moved + "\n";
        lines +=
            "old refused " + QByteArray(ControlSide::Connect(kFactory) < 0 ? "yes" : "no") + "\n";
        // The connection that sent it is still served.
        lines += "sender " +
                 ControlSide::MacText(ControlSide::Ask(sender, RequestCommand(CMD_QUERY_MAC)));
        close(sender);
        return lines;
    });
    const QByteArray mac = UnitMac().toLatin1();
    EXPECT_EQ(said.toStdString(),
              ("echo\nnew " + mac + "\nold refused yes\nsender " + mac).toStdString());
    // The old address goes once the connection made to it has ended.
    EXPECT_TRUE(WaitUntil([&] { return !UnitAddresses().contains("192.168.1.200"); }))
        << qPrintable(UnitAddresses());
    EXPECT_TRUE(UnitAddresses().contains("inet 192.168.1.11/24")) << qPrintable(UnitAddresses());
    EXPECT_TRUE(UnitRoutes().contains("default via 192.168.1.2")) << qPrintable(UnitRoutes());
}

// The peers of the first two connections to 192.168.1.10:4001, each kept open; what a
// child in the control namespace returns.
QByteArray AcceptTwo(int said) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(4001);
    at.sin_addr.s_addr = htonl(0xC0A8010Au);  // 192.168.1.10
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 2) != 0) {
        return "error: listen";
    }
    (void)!write(said, "L", 1);  // listening: the unit may start
    QByteArray peers;
    for (int i = 0; i < 2; ++i) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 8000) != 1) {
            return peers + "no connection";
        }
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        accept(fd, reinterpret_cast<sockaddr*>(&peer), &size);
        peers += "from " + QHostAddress(ntohl(peer.sin_addr.s_addr)).toString().toLatin1() + "\n";
    }
    return peers;
}

// After a move the old address stays while the sender is connected, and is the interface's
// primary: only a channel that binds to the unit's address connects out from the new one.
TEST_F(InterfaceTest, ClientModeChannelConnectsOutFromTheUnitsAddress) {
    const QString state = m_dir.filePath(QStringLiteral("unit.json"));
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"format": "tarnel-device-config", "version": 1, "ip": "192.168.1.200",
        "mask": "255.255.255.0", "gateway": "192.168.1.1", "channels": [{"channel": 1,
        "mode": 1, "remoteIp": "192.168.1.10", "remotePort": 4001}]})");
    file.close();
    const ControlSide control(m_ctl);
    const ControlSide::Running listening = control.Begin(AcceptTwo);
    char ready = 0;
    ASSERT_EQ(read(listening.said, &ready, 1), 1);
    ASSERT_TRUE(StartUnit({"--state", state, "--quiet"}));
    control.Within([] {
        const int sender = ControlSide::Connect(kFactory);
        ControlSide::Ask(sender, SetNetworkCommand(kMoved, kMask, 0));
        for (int tries = 0; ControlSide::MacAt(kMoved) == "none" && tries < 100; ++tries) {
            usleep(20000);
        }
        close(sender);
        return QByteArray();
    });
    EXPECT_EQ(ControlSide::End(listening).toStdString(), "from 192.168.1.200\nfrom 192.168.1.11\n");
}

TEST_F(InterfaceTest, MacCommandChangesTheInterfacesEthernetAddress) {
    ASSERT_TRUE(StartUnit({"--factory", "--quiet"}));
    const MacAddress wanted{0x04, 0x12, 0xBE, 0x00, 0x00, 0x42};
    const ControlSide control(m_ctl);
    const QByteArray said = control.Within([&] {
        const int fd = ControlSide::Connect(kFactory);
        const QByteArray taken = ControlSide::Ask(fd, SetMacCommand(wanted));
        const QByteArray reported =
            ControlSide::MacText(ControlSide::Ask(fd, RequestCommand(CMD_QUERY_MAC)));
        close(fd);
        return QByteArray(MacSetView(FrameView(taken)).taken() ? "taken " : "refused ") + reported;
    });
    EXPECT_EQ(said.toStdString(), "taken 04-12-BE-00-00-42");
    EXPECT_EQ(UnitMac(), QStringLiteral("04-12-BE-00-00-42"));
}

TEST_F(InterfaceTest, AnnouncesItselfUnlessTold) {
    ASSERT_TRUE(StartUnit({"--factory", "--quiet"}));
    // The control host never asked: only the announcement can have made the entry.
    EXPECT_TRUE(WaitUntil([&] { return ControlNeighbour("192.168.1.200").contains("lladdr"); }))
        << qPrintable(ControlNeighbour("192.168.1.200"));
    EXPECT_TRUE(ControlNeighbour("192.168.1.200").toUpper().replace(':', '-').contains(UnitMac()));
}

TEST_F(InterfaceTest, NoAnnounceSendsNoGratuitousArp) {
    ASSERT_TRUE(StartUnit({"--factory", "--quiet", "--no-announce"}));
    // An announcement crosses a veth at once; a short settle shows that none was sent.
    QThread::msleep(300);
    EXPECT_FALSE(ControlNeighbour("192.168.1.200").contains("lladdr"))
        << qPrintable(ControlNeighbour("192.168.1.200"));
}

TEST_F(InterfaceTest, WithoutNetAdminItSaysSoAndExits2BeforeListening) {
    EXPECT_FALSE(StartUnit(
        {"--factory"}, {"setpriv", "--inh-caps=-net_admin", "--bounding-set=-net_admin", "--"}));
    m_process.waitForFinished(5000);  // false when it has ended already
    ASSERT_EQ(m_process.state(), QProcess::NotRunning);
    EXPECT_EQ(m_process.exitCode(), 2);
    EXPECT_TRUE(m_process.readAllStandardError().contains("CAP_NET_ADMIN"));
    EXPECT_FALSE(UnitAddresses().contains("192.168.1.200")) << qPrintable(UnitAddresses());
    const QString listening =
        Output({"ip", "netns", "exec", m_unit, "ss", "-Hltn", "sport", "=", "65530"});
    EXPECT_TRUE(listening.trimmed().isEmpty()) << qPrintable(listening);
}

}  // namespace
}  // namespace tarnel::devsim::test
