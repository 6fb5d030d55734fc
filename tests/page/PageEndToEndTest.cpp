// The real page against the device simulator over a real socket on 127.0.0.N:65530: the
// buttons are pressed, the frames the device received are checked byte for byte, and so are
// the controls, the status line, the log and the notifications after its answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include "DeviceSimulator.h"
#include "LoopbackBlocks.h"
#include "PageTestSupport.h"
#include "config/Address.h"
#include "link/MySoc.h"
#include "model/PageModelProbe.h"
#include "storage/DeviceConfigImage.h"

using namespace page_test;
using tarnel::devsim::DeviceSimulator;

namespace {

// Away from the addresses other suites start at, and on from there to the first free one.
constexpr int kFirstSimulatorN = tarnel::loopback::kPageHosts;
constexpr int kFirstRefusingN = tarnel::loopback::kPageRefusingHosts;

QString Dotted(const QHostAddress& a) {
    return a.toString();
}

// A bound socket that never listens: a connect to it is refused, and nobody else can listen
// on that address while it is held.
class RefusingAddress {
  public:
    RefusingAddress() {
        // FirstFree tries candidate addresses through this callback. The first one whose bind
        // succeeds leaves its descriptor in m_fd, and that keeps the address occupied for the life
        // of the object.
        m_address = tarnel::loopback::FirstFree(kFirstRefusingN, [this](const QHostAddress& a) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(tarnel::kDevicePort);
            // toIPv4Address() gives host byte order, while sockaddr_in wants network order, as the
            // port above does.
            sa.sin_addr.s_addr = htonl(a.toIPv4Address());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                ::close(fd);
                // A failed bind means the candidate is taken. Its descriptor is already closed, so
                // trying many addresses leaks nothing.
                return false;
            }
            m_fd = fd;
            return true;
        });
    }
    ~RefusingAddress() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    QHostAddress address() const { return m_address; }

  private:
    // -1 means no address was bound; the destructor then closes nothing.
    int m_fd = -1;
    QHostAddress m_address;
};

// Swallows the page's close messages, as if the close had not reached it yet.
class CloseSwallower : public QObject {
  public:
    int swallowed = 0;

  protected:
    // Returning true stops Qt from delivering the event, so the page's own handler does not run
    // and the page goes on believing it is connected. Other events pass through unchanged.
    bool eventFilter(QObject*, QEvent* e) override {
        if (int(e->type()) == tarnel::WM_SOCK_CLOSED) {
            ++swallowed;
            return true;
        }
        return false;
    }
};

class PageEndToEndTest : public PageFixture {
  public:
    void SetUp() override {
        PageFixture::SetUp();
        StartSimulator({});
    }
    void TearDown() override {
        // The page goes first, so its socket is closed while the simulator still exists.
        PageFixture::TearDown();
        sim.reset();
    }

    // May be called again within a test to change the options. The assignment to sim destroys the
    // earlier simulator before the new one looks for an address, and device is set afresh, so this
    // has to happen before Connect().
    void StartSimulator(DeviceSimulator::Options options) {
        options.quiet = true;
        sim = std::make_unique<DeviceSimulator>(options);
        device = DeviceSimulator::ListenOnFreeLoopback(*sim, kFirstSimulatorN);
        ASSERT_FALSE(device.isNull());
    }

    // Points the page at the simulator (never at its default address) and connects.
    void Connect() {
        ASSERT_NE(page, nullptr);
        Ip(CPages::IDC_TARGET_ADDRESS)->SetAddress(device.toIPv4Address());
        Click(CPages::IDC_CONNECT);
        QTRY_COMPARE(Status(), QString("建立了到%1的连接.").arg(Dotted(device)));
        ASSERT_EQ(Model().m_bConnected, 1);
        QTRY_COMPARE(sim->connectionCount(), 1);
    }

    void ExpectConnectedLook() {
        EXPECT_EQ(Caption(CPages::IDC_CONNECT), "断开");
        for (int id = CPages::IDC_FIRST_SWITCHED; id <= CPages::IDC_LAST_SWITCHED; ++id) {
            EXPECT_EQ(Item(id)->isEnabled(), id != CPages::IDC_TARGET_ADDRESS) << id;
        }
    }
    void ExpectDisconnectedLook() {
        EXPECT_EQ(Model().m_bConnected, 0);
        EXPECT_EQ(Caption(CPages::IDC_CONNECT), "连接");
        for (int id = CPages::IDC_FIRST_SWITCHED; id <= CPages::IDC_LAST_SWITCHED; ++id) {
            EXPECT_EQ(Item(id)->isEnabled(), id == CPages::IDC_TARGET_ADDRESS) << id;
        }
    }

    // Nothing went out: the next frame the device sees is the one of a later query.
    void ExpectNothingSent() {
        // TCP keeps the order, so a frame sent by mistake would arrive ahead of this query and be
        // compared in its place. The query's answer rewrites controls, so checks on edited text
        // belong before this call.
        Click(CPages::IDC_QUERY_MAC);
        EXPECT_EQ(NextFrame(), Hex("FA FB 41 01 06 00 00 FC FD"));
    }

    // Waits for the one frame a button sent and for the answer to be carried out.
    QByteArray NextFrame() {
        QByteArray frame;
        [&] {
            QTRY_COMPARE(sim->receivedFrames().size(), 1);
            frame = sim->receivedFrames().first();
        }();
        sim->ClearReceivedFrames();
        return frame;
    }

    std::unique_ptr<DeviceSimulator> sim;
    // Host address the simulator found free. It can differ between runs, so the expected status
    // texts are built from it.
    QHostAddress device;
};

}  // namespace

TEST_F(PageEndToEndTest, ConnectAndDisconnect) {
    CreatePage();
    Connect();
    ExpectConnectedLook();
    EXPECT_TRUE(page->HasConnection());

    Model().m_currentImage.ip = 1;
    Click(CPages::IDC_CONNECT);
    EXPECT_EQ(Status(), "断开到设备的连接");
    EXPECT_FALSE(page->HasConnection());
    EXPECT_EQ(Model().m_currentImage, tarnel::DeviceConfigImage{});
    ExpectDisconnectedLook();
    QTRY_COMPARE(sim->connectionCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(Status(), "断开到设备的连接");  // no close message follows

    // And again: a fresh connection works.
    Connect();
    Click(CPages::IDC_QUERY_MAC);
    EXPECT_EQ(NextFrame(), Hex("FA FB 41 01 06 00 00 FC FD"));
}

TEST_F(PageEndToEndTest, ConnectRefused) {
    RefusingAddress refusing;
    ASSERT_FALSE(refusing.address().isNull());
    CreatePage();
    Ip(CPages::IDC_TARGET_ADDRESS)->SetAddress(refusing.address().toIPv4Address());
    // Not a number, so reading the controls raises the one prompt expected below, and the model
    // keeps its 10001 for this port.
    Edit(CPages::LocalPortEditId(0))->setText("typed");
    Click(CPages::IDC_CONNECT);
    QTRY_COMPARE(Status(), QString("连接设备%1失败！").arg(Dotted(refusing.address())));
    EXPECT_FALSE(page->HasConnection());
    ExpectDisconnectedLook();
    EXPECT_EQ(Edit(CPages::LocalPortEditId(0))->text(),
              "10001");  // the model went back into the controls
    EXPECT_EQ(boxes->texts, QStringList{"请输入一个整数。"});
}

TEST_F(PageEndToEndTest, ClosedByTheDevice) {
    CreatePage();
    Connect();
    sim->CloseAllConnections();
    QTRY_COMPARE(Status(), QString("设备%1已关闭.").arg(Dotted(device)));
    EXPECT_FALSE(page->HasConnection());
    ExpectDisconnectedLook();
}

TEST_F(PageEndToEndTest, ConnectTwiceReplacesTheFirstAttempt) {
    CreatePage();
    Ip(CPages::IDC_TARGET_ADDRESS)->SetAddress(device.toIPv4Address());
    PageTestController controller(*page);
    controller.HoldReply(QByteArray(1, '\xFA'));
    ASSERT_EQ(controller.HeldReplyLength(), 1u);
    Press(CPages::IDC_CONNECT);
    QPointer<const CMySoc> first = PageTestController(*page).Connection();
    Press(CPages::IDC_CONNECT);  // before the first attempt has been told anything
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(controller.HeldReplyLength(), 0u);
    EXPECT_EQ(PageModelProbe(Model()).HeldBuffer()[0], 0);
    QTRY_COMPARE(Status(), QString("建立了到%1的连接.").arg(Dotted(device)));
    QTRY_COMPARE(sim->connectionCount(), 1);
    Click(CPages::IDC_QUERY_CURRENT);
    EXPECT_EQ(NextFrame(), Hex("FA FB 12 01 5C 00 00 FC FD"));
}

// ---- the device-wide commands ----

struct WideCase {
    const char* name;
    int button;
    // Takes the fixture as an argument because the tables are built before a fixture exists. May
    // be null when the default controls will do.
    std::function<void(PageEndToEndTest&)> prepare;
    const char* frame;  // nullptr: the button sends nothing
    // Called without a test for null, so each case has to supply one.
    std::function<void(PageEndToEndTest&)> check;
};

// GoogleTest finds this overload and prints the case's name instead of a dump of its bytes.
void PrintTo(const WideCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceWideCommandTest : public PageEndToEndTest,
                              public ::testing::WithParamInterface<WideCase> {};

TEST_P(DeviceWideCommandTest, SendsItsFrameAndShowsTheAnswer) {
    const WideCase& c = GetParam();
    CreatePage();
    Connect();
    if (c.prepare) {
        c.prepare(*this);
    }
    Click(c.button);
    if (c.frame != nullptr) {
        // Compared as spaced hex text, so a mismatch prints as readable bytes. Frames run FA FB,
        // command, payload length, payload, 00 00, FC FD: the ModifyIp case has command 01 and
        // length 0C, for three addresses of 4 bytes.
        EXPECT_EQ(NextFrame().toHex(' '), Hex(c.frame).toHex(' '));
        c.check(*this);
    } else {
        // The check comes first here, because ExpectNothingSent() queries the MAC and the answer
        // would overwrite the MAC field that the MacFromTime case reads.
        c.check(*this);
        ExpectNothingSent();
    }
    // Only the channel buttons notify the parent window; the device-wide ones leave it alone.
    EXPECT_TRUE(window->notifications.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, DeviceWideCommandTest,
    ::testing::Values(
        WideCase{
            "ModifyIp", CPages::IDC_MODIFY_IP,
            [](PageEndToEndTest& t) {
                t.Ip(CPages::IDC_DEVICE_IP)->SetAddress(Addr("10.1.2.3"));
                t.Ip(CPages::IDC_DEVICE_MASK)->SetAddress(Addr("255.255.0.0"));
                t.Ip(CPages::IDC_DEVICE_GATE)->SetAddress(Addr("10.1.2.254"));
            },
            "FA FB 01 0C 0A 01 02 03 FF FF 00 00 0A 01 02 FE 00 00 FC FD",
            [](PageEndToEndTest& t) {
                QTRY_VERIFY(t.LogText().endsWith(
                    "设备的IP设置如下：\n\n  IP(10.1.2.3) Mask(255.255.0.0) Gate(10.1.2.254)"));
                EXPECT_TRUE(t.LogText().startsWith("▲ "));
                EXPECT_EQ(t.Model().m_currentImage.ip, Addr("10.1.2.3"));
                EXPECT_EQ(t.Model().m_currentImage.gate, Addr("10.1.2.254"));
                EXPECT_EQ(t.sim->state().ip, Addr("10.1.2.3"));
            }},
        WideCase{"QueryMac", CPages::IDC_QUERY_MAC, nullptr, "FA FB 41 01 06 00 00 FC FD",
                 [](PageEndToEndTest& t) {
                     QTRY_COMPARE(t.Edit(CPages::IDC_MAC)->text(), QString("04-12-34-56-78-9A"));
                     EXPECT_EQ(t.Model().m_currentImage.mac,
                               (std::array<uint8_t, 6>{4, 0x12, 0x34, 0x56, 0x78, 0x9A}));
                     EXPECT_EQ(t.LogText(), "");
                 }},
        WideCase{"ModifyMac", CPages::IDC_MODIFY_MAC,
                 [](PageEndToEndTest& t) { t.Edit(CPages::IDC_MAC)->setText("50-6B-02-0D-A1-F3"); },
                 "FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD",
                 [](PageEndToEndTest& t) {
                     QTRY_COMPARE(t.Status(), QString("MAC地址修改成功"));
                     EXPECT_EQ(t.sim->state().mac,
                               (std::array<uint8_t, 6>{0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}));
                 }},
        WideCase{"ModifyMacRefusedByTheChecks", CPages::IDC_MODIFY_MAC,
                 [](PageEndToEndTest& t) { t.Edit(CPages::IDC_MAC)->setText("51-6B-02-0D-A1-F3"); },
                 nullptr,
                 [](PageEndToEndTest& t) { EXPECT_EQ(t.Status(), "MAC地址第一个字段应整除4"); }},
        WideCase{"MacFromTime", CPages::IDC_MAC_FROM_TIME, nullptr, nullptr,
                 [](PageEndToEndTest& t) {
                     const QString mac = t.Edit(CPages::IDC_MAC)->text();
                     EXPECT_TRUE(QRegularExpression("^04(-\\d\\d){5}$").match(mac).hasMatch())
                         << mac.toStdString();
                     EXPECT_EQ(t.Model().m_strMac, mac);
                 }},
        WideCase{"QueryCurrent", CPages::IDC_QUERY_CURRENT,
                 [](PageEndToEndTest& t) { t.Model().m_bShowHistory = 1; },
                 "FA FB 12 01 5C 00 00 FC FD",
                 [](PageEndToEndTest& t) {
                     QTRY_VERIFY(t.LogText().contains("8号通道配置"));
                     EXPECT_TRUE(t.LogText().contains("收到设备应答信息"));
                     // The simulated unit reports the address it answers at.
                     EXPECT_TRUE(t.LogText().contains("\n IP:" + t.device.toString() +
                                                      "\n Mask:255.255.255.0"));
                     EXPECT_TRUE(t.LogText().contains("  远端IP地址设置  192.168.1.222 : 10008"));
                     EXPECT_EQ(t.Model().m_bShowHistory, 0);
                     EXPECT_EQ(t.Model().m_currentImage.localPort[7], 10008);
                     EXPECT_EQ(t.Model().m_currentImage.baudRate[0], 9600);
                 }},
        WideCase{"QueryHistoryWithoutRecord", CPages::IDC_QUERY_HISTORY, nullptr, nullptr,
                 [](PageEndToEndTest& t) { EXPECT_EQ(t.Status(), "没有历史记录信息"); }},
        WideCase{"Confirm", CPages::IDC_CONFIRM,
                 [](PageEndToEndTest& t) { t.Edit(CPages::LocalPortEditId(3))->setText("6006"); },
                 "FA FB 11 01 5C 00 00 FC FD",
                 [](PageEndToEndTest& t) {
                     QTRY_VERIFY(t.LogText().contains("8号通道配置"));
                     const auto h =
                         tarnel::DeviceConfigImage::Deserialize(ReadFileBytes("users.dat"));
                     EXPECT_EQ(h.localPort[3], 6006);
                     EXPECT_EQ(h.ip, tarnel::ToNetworkField(Addr("192.168.1.200")));
                     EXPECT_EQ(t.Model().m_localPort[3], 6006);
                 }}),
    [](const ::testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

TEST_F(PageEndToEndTest, HistoryReportStaysUntilTheCurrentConfigurationIsAskedFor) {
    CreatePage();
    Connect();
    Click(CPages::IDC_CONFIRM);
    // The frame itself does not matter here, but it has to be taken off the list, or the next
    // NextFrame() would wait for a count of 1 in vain.
    NextFrame();
    QTRY_VERIFY(LogText().contains("收到设备应答信息"));
    Click(CPages::IDC_QUERY_HISTORY);  // the record just written
    // The record comes from the file rather than the device, so the log is complete when the click
    // returns and no waiting is needed.
    EXPECT_TRUE(LogText().contains("加载上次历史配置信息"));
    EXPECT_TRUE(LogText().contains("1号通道配置"));
    // The answer to a confirm now shows the record, under a history header.
    Click(CPages::IDC_CONFIRM);
    NextFrame();
    QTRY_VERIFY(LogText().contains("加载上次历史配置信息"));
    // Asking for the current configuration ends the history display, so its answer appears under
    // the device header again.
    Click(CPages::IDC_QUERY_CURRENT);
    NextFrame();
    QTRY_VERIFY(LogText().contains("收到设备应答信息"));
}

// ---- the channel buttons ----

struct ChannelCase {
    const char* name;
    // Counted from 0, while frames, log texts and notifications carry the channel number from 1.
    int channelIndex;
    // Also used as the index into the tables of notification codes and command codes.
    int kind;  // CPages::ChannelKind
    std::function<void(PageEndToEndTest&)> prepare;
    const char* frame;
    const char* logText;  // as the log shows it, "\r\n" as line breaks
    // May be null, unlike the one in WideCase, since the shared test body already checks the
    // frame, the log and the notification.
    std::function<void(PageEndToEndTest&)> check;
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelCommandTest : public PageEndToEndTest,
                           public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelCommandTest, SendsItsFrameAndShowsTheAnswer) {
    const ChannelCase& c = GetParam();
    CreatePage();
    Connect();
    if (c.prepare) {
        c.prepare(*this);
    }
    Click(CPages::ChannelButtonId(c.channelIndex, c.kind));
    EXPECT_EQ(NextFrame().toHex(' '), Hex(c.frame).toHex(' '));
    QTRY_VERIFY(LogText().endsWith(QString::fromUtf8(c.logText)));
    // Indexed by kind, so the order has to stay local port, remote port, remote IP, serial.
    static constexpr int kNotify[4] = {
        tarnel::NOTIFY_LOCAL_PORT_CHANGED, tarnel::NOTIFY_REMOTE_PORT_CHANGED,
        tarnel::NOTIFY_REMOTE_IP_CHANGED, tarnel::NOTIFY_SERIAL_CHANGED};
    QTRY_COMPARE(window->notifications.size(), size_t(1));
    // The second value is the channel number from 1: index 2 is reported as 3.
    EXPECT_EQ(window->notifications[0], std::make_pair(kNotify[c.kind], c.channelIndex + 1));
    if (c.check) {
        c.check(*this);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ChannelCommandTest,
    ::testing::Values(
        ChannelCase{
            "LocalPort3", 2, CPages::kLocalPortKind,
            [](PageEndToEndTest& t) { t.Edit(CPages::LocalPortEditId(2))->setText("8001"); },
            "FA FB 02 03 03 1F 41 00 00 FC FD", "本地端口修改为8001(网络端口3)",
            [](PageEndToEndTest& t) {
                EXPECT_EQ(t.Model().m_currentImage.localPort[2], 8001);
                EXPECT_EQ(t.sim->state().channels[2].localPort, 8001);
                EXPECT_EQ(t.Edit(CPages::LocalPortEditId(2))->text(), "8001");
            }},
        ChannelCase{
            "LocalPort6HighestPort", 5, CPages::kLocalPortKind,
            [](PageEndToEndTest& t) { t.Edit(CPages::LocalPortEditId(5))->setText("65535"); },
            "FA FB 02 03 06 FF FF 00 00 FC FD", "本地端口修改为65535(网络端口6)", nullptr},
        ChannelCase{"LocalPort3NotANumber", 2, CPages::kLocalPortKind,
                    [](PageEndToEndTest& t) { t.Edit(CPages::LocalPortEditId(2))->setText("abc"); },
                    "FA FB 02 03 03 27 13 00 00 FC FD", "本地端口修改为10003(网络端口3)",
                    [](PageEndToEndTest& t) {
                        EXPECT_EQ(t.boxes->texts, QStringList{"请输入一个整数。"});
                        EXPECT_EQ(t.Edit(CPages::LocalPortEditId(2))->text(), "10003");
                    }},
        ChannelCase{"RemotePort1Zero", 0, CPages::kRemotePortKind,
                    [](PageEndToEndTest& t) { t.Edit(CPages::RemotePortEditId(0))->setText("0"); },
                    "FA FB 03 03 01 00 00 00 00 FC FD", "远端端口修改为0(网络端口1)", nullptr},
        ChannelCase{
            "RemotePort8", 7, CPages::kRemotePortKind, nullptr, "FA FB 03 03 08 27 18 00 00 FC FD",
            "远端端口修改为10008(网络端口8)",
            [](PageEndToEndTest& t) { EXPECT_EQ(t.Model().m_currentImage.remotePort[7], 10008); }},
        ChannelCase{"RemoteIp8", 7, CPages::kRemoteIpKind,
                    [](PageEndToEndTest& t) {
                        t.Ip(CPages::RemoteIpId(7))->SetAddress(Addr("192.168.1.50"));
                    },
                    "FA FB 05 05 08 C0 A8 01 32 00 00 FC FD",
                    "网络端口8的远端IP地址修改为：\n\n  IP(192.168.1.50)",
                    [](PageEndToEndTest& t) {
                        EXPECT_EQ(t.Model().m_currentImage.remoteIp[7], Addr("192.168.1.50"));
                    }},
        ChannelCase{"RemoteIp2Zero", 1, CPages::kRemoteIpKind,
                    [](PageEndToEndTest& t) { t.Ip(CPages::RemoteIpId(1))->SetAddress(0); },
                    "FA FB 05 05 02 00 00 00 00 00 00 FC FD",
                    "网络端口2的远端IP地址修改为：\n\n  IP(0.0.0.0)", nullptr},
        ChannelCase{"Serial5", 4, CPages::kSerialKind,
                    [](PageEndToEndTest& t) {
                        t.List(CPages::BaudListId(4))->setCurrentIndex(7);
                        t.List(CPages::DataBitsListId(4))->setCurrentIndex(1);
                        t.List(CPages::ParityListId(4))->setCurrentIndex(2);
                        t.List(CPages::StopBitsListId(4))->setCurrentIndex(1);
                    },
                    "FA FB 04 02 05 B8 00 00 FC FD",
                    "网络端口5参数修改为\n波特率115200，数据位8，停止位2，偶校验",
                    [](PageEndToEndTest& t) {
                        EXPECT_EQ(t.Model().m_currentImage.baudRate[4], 115200);
                        EXPECT_EQ(t.Model().m_currentImage.parity[4], 2);
                    }},
        ChannelCase{
            "Serial1", 0, CPages::kSerialKind,
            [](PageEndToEndTest& t) { t.List(CPages::DataBitsListId(0))->setCurrentIndex(0); },
            "FA FB 04 02 01 04 00 00 FC FD",
            "网络端口1参数修改为\n波特率9600，数据位7，停止位1，无校验", nullptr},
        ChannelCase{"Serial3Odd", 2, CPages::kSerialKind,
                    [](PageEndToEndTest& t) {
                        t.List(CPages::BaudListId(2))->setCurrentIndex(0);
                        t.List(CPages::DataBitsListId(2))->setCurrentIndex(0);
                        t.List(CPages::ParityListId(2))->setCurrentIndex(1);
                    },
                    "FA FB 04 02 03 41 00 00 FC FD",
                    "网络端口3参数修改为\n波特率1200，数据位7，停止位1，奇校验", nullptr}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// A port that cannot travel in 16 bits is refused with a prompt, not sent as its low bits.
struct PortRangeCase {
    const char* name;
    int channelIndex;
    int kind;  // CPages::kLocalPortKind or kRemotePortKind
    // Typed into the edit as it stands, so it can hold values that fit no integer type.
    const char* text;
};

class PortRangeTest : public PageEndToEndTest,
                      public ::testing::WithParamInterface<PortRangeCase> {};

TEST_P(PortRangeTest, RefusesAPortOutsideSixteenBits) {
    const PortRangeCase& c = GetParam();
    CreatePage();
    Connect();
    const bool local = c.kind == CPages::kLocalPortKind;
    QLineEdit* edit = Edit(local ? CPages::LocalPortEditId(c.channelIndex)
                                 : CPages::RemotePortEditId(c.channelIndex));
    edit->setText(QString::fromUtf8(c.text));
    Click(CPages::ChannelButtonId(c.channelIndex, c.kind));
    EXPECT_EQ(boxes->texts, QStringList{"请输入一个 0 到 65535 之间的整数。"});
    // The focus goes to the field at issue, so the operator can correct it at once.
    EXPECT_EQ(window->focusWidget(), edit);
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.text));  // left for the operator to mend
    const auto channel = sim->state().channels[size_t(c.channelIndex)];
    // The device must still have its default, 10001 plus the index. 4294977297 is 2^32 + 10001 and
    // is typed for channel 2, whose default is 10002, so a value wrapped to 10001 would show up
    // here.
    EXPECT_EQ(local ? channel.localPort : channel.remotePort, 10001 + c.channelIndex);
    ExpectNothingSent();
    EXPECT_TRUE(window->notifications.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortRangeTest,
    ::testing::Values(PortRangeCase{"Local6Above", 5, CPages::kLocalPortKind, "70000"},
                      PortRangeCase{"Local1JustAbove", 0, CPages::kLocalPortKind, "65536"},
                      PortRangeCase{"Remote1Negative", 0, CPages::kRemotePortKind, "-1"},
                      PortRangeCase{"Remote8FarAbove", 7, CPages::kRemotePortKind, "4294967295"},
                      // Beyond 32 bits: held at the limit, never wrapped round to 10001 or 0.
                      PortRangeCase{"Local2WrapsTo10001", 1, CPages::kLocalPortKind, "4294977297"},
                      PortRangeCase{"Local3WrapsToZero", 2, CPages::kLocalPortKind, "4294967296"},
                      PortRangeCase{"Remote4NegativeWrap", 3, CPages::kRemotePortKind,
                                    "-4294957295"},
                      PortRangeCase{"Remote5ManyDigits", 4, CPages::kRemotePortKind,
                                    "99999999999999999999999999"}),
    [](const ::testing::TestParamInfo<PortRangeCase>& info) {
        // Becomes part of the test's name, so it must be unique in the table and made of letters
        // and digits.
        return std::string(info.param.name);
    });

// Each of the 32 buttons sends one frame, for its own channel and kind.
TEST_F(PageEndToEndTest, EveryChannelButtonAddressesItsOwnChannel) {
    CreatePage();
    Connect();
    // Command code by kind. The last two are crossed: remote IP is kind 2 with code 5, serial is
    // kind 3 with code 4.
    static constexpr uint8_t kCodes[4] = {2, 3, 5, 4};
    for (int i = 0; i < 8; ++i) {
        // Every channel gets its own values before the first click, so a button that picks up
        // another channel's field sends a number that gives it away.
        Edit(CPages::LocalPortEditId(i))->setText(QString::number(4000 + i));
        Edit(CPages::RemotePortEditId(i))->setText(QString::number(5000 + i));
        Ip(CPages::RemoteIpId(i))->SetAddress(tarnel::HostAddress(10, 9, 8, uint8_t(i)));
        List(CPages::BaudListId(i))->setCurrentIndex(i);
    }
    for (int i = 0; i < 8; ++i) {
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(testing::Message() << "channel index " << i << " kind " << kind);
            Click(CPages::ChannelButtonId(i, kind));
            const QByteArray frame = NextFrame();
            // The shortest channel frame, the serial one, has 10 bytes. Stopping here keeps the
            // indexing below inside the frame when none arrived.
            ASSERT_GE(frame.size(), 10);
            EXPECT_EQ(uint8_t(frame[2]), kCodes[kind]);
            // Byte 4 is the first of the payload, after FA FB, the command and the length.
            EXPECT_EQ(uint8_t(frame[4]), i + 1);
        }
        const auto channel = sim->state().channels[size_t(i)];
        EXPECT_EQ(channel.localPort, 4000 + i);
        EXPECT_EQ(channel.remotePort, 5000 + i);
        EXPECT_EQ(channel.remoteIp, tarnel::HostAddress(10, 9, 8, uint8_t(i)));
        // 0x20 is the bit for 8 data bits, and the baud index plus 1 fills the low four bits: i =
        // 3, 9600 baud, gives 0x24.
        EXPECT_EQ(channel.serial, 0x20 | (i + 1));
    }
    QTRY_COMPARE(window->notifications.size(), size_t(32));
    for (size_t k = 0; k < 32; ++k) {
        static constexpr int kNotify[4] = {0, 1, 2, 3};
        // Notifications come in click order, four to a channel: k = 13 is kind 1 of channel 4. The
        // codes are written as numbers here, so a changed value of a NOTIFY constant fails this
        // check.
        EXPECT_EQ(window->notifications[k], std::make_pair(kNotify[k % 4], int(k / 4) + 1)) << k;
    }
}

// ---- faults ----

TEST_F(PageEndToEndTest, FailedSendLeavesTheOrphanedState) {
    CreatePage();
    Connect();
    CloseSwallower swallower;
    page->installEventFilter(&swallower);
    sim->CloseAllConnections();
    QTRY_COMPARE(swallower.swallowed, 1);

    Click(CPages::IDC_QUERY_CURRENT);
    EXPECT_EQ(Status(), "下发命令失败，设备可能已关闭！");
    EXPECT_FALSE(page->HasConnection());
    EXPECT_EQ(Model().m_bConnected, 1);
    ExpectConnectedLook();

    // Every further command is built and dropped without a word.
    PageTestController(*page).SetStatusText("");
    Click(CPages::IDC_QUERY_MAC);
    Click(CPages::ChannelButtonId(0, CPages::kLocalPortKind));
    EXPECT_EQ(Status(), "");
    // Confirm still writes the record.
    Edit(CPages::LocalPortEditId(4))->setText("7007");
    Click(CPages::IDC_CONFIRM);
    EXPECT_EQ(tarnel::DeviceConfigImage::Deserialize(ReadFileBytes("users.dat")).localPort[4],
              7007);

    Click(CPages::IDC_CONNECT);
    EXPECT_EQ(Status(), "断开到设备的连接");
    ExpectDisconnectedLook();
    EXPECT_TRUE(sim->receivedFrames().isEmpty());
}

TEST_F(PageEndToEndTest, AReplyOverwritesAnEditThatWasNotSent) {
    CreatePage();
    Connect();
    Edit(CPages::LocalPortEditId(1))->setText("9999");
    Click(CPages::IDC_QUERY_MAC);
    NextFrame();
    // The MAC shows that the reply has been handled. The controls are then refilled from the
    // model, which never took in the 9999.
    QTRY_COMPARE(Edit(CPages::IDC_MAC)->text(), QString("04-12-34-56-78-9A"));
    EXPECT_EQ(Edit(CPages::LocalPortEditId(1))->text(), "10002");
}

TEST_F(PageEndToEndTest, FragmentedRepliesWithStrayBytesAreDecoded) {
    DeviceSimulator::Options options;
    options.fragment = 3;
    options.stray = true;
    options.seed = 7;
    StartSimulator(options);
    CreatePage();
    Connect();
    Click(CPages::IDC_QUERY_CURRENT);
    NextFrame();
    QTRY_VERIFY(LogText().contains("8号通道配置"));
    Edit(CPages::LocalPortEditId(2))->setText("8001");
    Click(CPages::ChannelButtonId(2, CPages::kLocalPortKind));
    NextFrame();
    QTRY_VERIFY(LogText().endsWith("本地端口修改为8001(网络端口3)"));
    EXPECT_EQ(Model().m_currentImage.localPort[7], 10008);
}

// A peer that sends garbage, more than one receive can take, then half a frame, and vanishes.
TEST_F(PageEndToEndTest, GarbageAndACloseInTheMiddleOfAFrame) {
    sim.reset();
    QTcpServer server;
    const QHostAddress address = tarnel::loopback::FirstFree(
        kFirstSimulatorN,
        [&](const QHostAddress& a) { return server.listen(a, tarnel::kDevicePort); });
    ASSERT_FALSE(address.isNull());
    CreatePage();
    Ip(CPages::IDC_TARGET_ADDRESS)->SetAddress(address.toIPv4Address());
    Click(CPages::IDC_CONNECT);
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket* peer = server.nextPendingConnection();
    QTRY_VERIFY(Model().m_bConnected == 1);

    QByteArray garbage;
    for (int k = 0; k < 450; ++k) {
        garbage.append(char((k * 37 + 11) & 0xFF));
    }
    garbage += Hex("FA FB 22 03 03 1F");  // a local-port reply cut short
    peer->write(garbage);
    peer->flush();
    QTRY_VERIFY(PageTestController(*page).HeldReplyLength() > 0);
    EXPECT_LE(PageTestController(*page).HeldReplyLength(), 200u);
    peer->disconnectFromHost();
    QTRY_COMPARE(Status(), QString("设备%1已关闭.").arg(address.toString()));
    EXPECT_EQ(Model().m_currentImage.localPort[2], 0);
    EXPECT_TRUE(window->notifications.empty());
    ExpectDisconnectedLook();
}

TEST_F(PageEndToEndTest, ConfirmAndExitWriteTheRecordTheNextStartShows) {
    CreatePage();
    Connect();
    List(CPages::BaudListId(1))->setCurrentIndex(6);  // channel 2 "57600"
    Ip(CPages::RemoteIpId(7))->SetAddress(Addr("10.20.30.40"));
    Click(CPages::IDC_CONFIRM);
    NextFrame();
    auto record = tarnel::DeviceConfigImage::Deserialize(ReadFileBytes("users.dat"));
    EXPECT_EQ(record.baudRate[1], 57600);
    EXPECT_EQ(record.remoteIp[7], tarnel::ToNetworkField(Addr("10.20.30.40")));

    // Edited after the confirm and never sent, so only the write in OnDestroy() can bring it into
    // the record.
    Edit(CPages::LocalPortEditId(7))->setText("1234");
    page->OnDestroy();
    EXPECT_FALSE(page->HasConnection());
    QTRY_COMPARE(sim->connectionCount(), 0);
    record = tarnel::DeviceConfigImage::Deserialize(ReadFileBytes("users.dat"));
    EXPECT_EQ(record.localPort[7], 1234);

    // The new page shares nothing with the old one but the file, so the values below must have
    // been read from it.
    DestroyPage();
    CreatePage();
    EXPECT_EQ(List(CPages::BaudListId(1))->currentText(), "57600");
    // Stored in network form but shown as a plain address, so loading has to convert it back.
    EXPECT_EQ(Ip(CPages::RemoteIpId(7))->GetAddress(), Addr("10.20.30.40"));
    EXPECT_EQ(Edit(CPages::LocalPortEditId(7))->text(), "1234");
    // The record holds the device IP, which the target address follows at start-up.
    EXPECT_EQ(Ip(CPages::IDC_TARGET_ADDRESS)->GetAddress(), Addr("192.168.1.200"));
}
