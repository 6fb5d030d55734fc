// The whole road once: the tool started on a users.dat that names the simulator, "连接",
// a channel change confirmed by the simulator over a real socket, and the banner it raises.
#include <gtest/gtest.h>

#include <memory>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "AppTestSupport.h"
#include "DeviceSimulator.h"
#include "DialogTemplate.h"
#include "FrameTraceFile.h"
#include "HeaderZones.h"
#include "IpAddressCtrl.h"
#include "LoopbackBlocks.h"
#include "PageTestSupport.h"
#include "TarnelDlg.h"
#include "config/Address.h"
#include "storage/DeviceConfigImage.h"

namespace {

// Runs the real main window against a device simulator over loopback and checks what both ends
// hold afterwards. The fixture works in a fixed order: the simulator gets an address, users.dat is
// written with it, and then the window is created and picks that address up as its target. The
// tests press page controls by id and wait on the model's connected flag, the status text or the
// banner, because the answers arrive later over the socket. They then compare the simulator's
// state, the saved file or the trace log with what the operator did. The last test needs no window
// and checks only the error from opening a trace.
class EndToEndTest : public InTemporaryDirectory {
  protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        tarnel::devsim::DeviceSimulator::Options options;
        options.quiet = true;
        sim = std::make_unique<tarnel::devsim::DeviceSimulator>(options);
        // Comes before the history is built, since the address found here goes into the record. A
        // null address ends SetUp at the assertion below, before a window exists, and the test
        // body is then skipped.
        address = tarnel::devsim::DeviceSimulator::ListenOnFreeLoopback(
            *sim, tarnel::loopback::kAppHosts);
        ASSERT_FALSE(address.isNull());
        // The history record names the simulator as the device.
        tarnel::DeviceConfigImage image;
        // The record holds addresses in their network field form, so the host-order value from Qt
        // is converted first.
        image.ip = tarnel::ToNetworkField(address.toIPv4Address());
        image.mask = tarnel::ToNetworkField(tarnel::HostAddress(255, 255, 255, 0));
        // The ports run from 10001 to 10008, so channel index 2 starts with 10003, the text a
        // later test expects in its edit box. Local and remote ports are alike.
        for (int i = 0; i < 8; ++i) {
            image.localPort[i] = 10001 + i;
            image.remotePort[i] = 10001 + i;
            image.baudRate[i] = 9600;
            image.dataBits[i] = 8;
            image.stopBits[i] = 1;
        }
        // A relative name, so the file lands in the current directory, where the window looks for
        // it. It has to be complete before the window is constructed, hence the explicit close:
        // without it the bytes could still be buffered.
        QFile file(QStringLiteral("users.dat"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image.Serialize());
        file.close();
        dlg = std::make_unique<CTarnelDlg>();
        dlg->show();
    }
    // The reverse of SetUp. Destroying a window that was not closed still writes users.dat, so the
    // window must go while the temporary directory is the current one.
    void TearDown() override {
        dlg.reset();
        sim.reset();
        InTemporaryDirectory::TearDown();
    }
    // Presses a page button by its control id. The assertion leaves only this helper, so after a
    // missing button the calling test carries on and fails further down. A disabled button ignores
    // click(), which shows up as a wait that times out.
    void Click(int id) {
        auto* button = qobject_cast<QPushButton*>(dlg->m_page.GetDlgItem(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }

    std::unique_ptr<tarnel::devsim::DeviceSimulator> sim;
    QHostAddress address;
    std::unique_ptr<CTarnelDlg> dlg;
};

TEST_F(EndToEndTest, ConfirmedChannelChangeShowsTheBannerForFiveSeconds) {
    EXPECT_EQ(dlg->m_page.TargetAddress(), address.toIPv4Address());
    Click(CPages::IDC_CONNECT);
    ASSERT_TRUE(WaitUntil([this] { return dlg->m_page.IsConnected(); }));

    auto* port3 = qobject_cast<QLineEdit*>(dlg->m_page.GetDlgItem(CPages::LocalPortEditId(2)));
    ASSERT_NE(port3, nullptr);
    port3->setText(QStringLiteral("8001"));
    Click(CPages::ChannelButtonId(2, CPages::kLocalPortKind));  // 1216
    ASSERT_TRUE(WaitUntil([this] { return dlg->m_bannerState == CTarnelDlg::BANNER_SUCCESS; }));
    EXPECT_EQ(dlg->m_strBanner, QStringLiteral("端口3的本地端口已被修改"));
    EXPECT_EQ(sim->state().channels[2].localPort, 8001);
    EXPECT_TRUE(dlg->m_bannerTimer.isActive());
    EXPECT_GT(dlg->m_bannerTimer.remainingTime(), 4000);

    // Closing writes the history with the new port and releases the connection.
    dlg->close();
    QFile file(QStringLiteral("users.dat"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const tarnel::DeviceConfigImage saved = tarnel::DeviceConfigImage::Deserialize(file.readAll());
    EXPECT_EQ(saved.localPort[2], 8001);
    EXPECT_FALSE(dlg->m_page.HasConnection());
}

// A script that reaches for a channel control the moment the window is up, before the
// controls below the first screen are made, finds it as start-up left it, and it works.
TEST_F(EndToEndTest, AChannelControlReachedRightAfterStartUpIsAsStartUpLeftIt) {
    ASSERT_TRUE(PageTestController(dlg->m_page).HasDeferredControls());
    auto* port3 = qobject_cast<QLineEdit*>(dlg->m_page.GetDlgItem(CPages::LocalPortEditId(2)));
    ASSERT_NE(port3, nullptr);
    EXPECT_FALSE(PageTestController(dlg->m_page).HasDeferredControls());
    EXPECT_EQ(port3->text(), QStringLiteral("10003"));
    EXPECT_FALSE(port3->isEnabled());

    Click(CPages::IDC_CONNECT);
    ASSERT_TRUE(WaitUntil([this] { return dlg->m_page.IsConnected(); }));
    EXPECT_TRUE(port3->isEnabled());
    port3->selectAll();
    QTest::keyClicks(port3, QStringLiteral("8002"));
    Click(CPages::ChannelButtonId(2, CPages::kLocalPortKind));
    ASSERT_TRUE(WaitUntil([this] { return dlg->m_bannerState == CTarnelDlg::BANNER_SUCCESS; }));
    EXPECT_EQ(sim->state().channels[2].localPort, 8002);
}

// "配置端口" pressed before the first frame is out scrolls to the channels, made in place.
TEST_F(EndToEndTest, PortsPressedRightAfterStartUpShowsTheChannelsInPlace) {
    ASSERT_TRUE(PageTestController(dlg->m_page).HasDeferredControls());
    const tarnel::HeaderZone& ports = tarnel::HeaderZoneOf(tarnel::HeaderAction::ScrollToPorts);
    const QPoint press((ports.left + ports.right) / 2 - dlg->m_headerOffsetX,
                       (ports.top + ports.bottom) / 2);
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, press);
    EXPECT_FALSE(PageTestController(dlg->m_page).HasDeferredControls());
    ASSERT_EQ(dlg->m_page.GetScrollInfo().nPos, ports.scrollTarget);
    for (const int id : {CPages::ChannelButtonId(0, CPages::kLocalPortKind), CPages::RemoteIpId(1),
                         CPages::StopBitsListId(7)}) {
        SCOPED_TRACE(id);
        QWidget* control = dlg->m_page.GetDlgItem(id);
        const ControlTemplate* made = GetDialogTemplate(130).Find(id);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(control->y(), DluToPixelY(made->y) - ports.scrollTarget);
        EXPECT_EQ(control->x(), DluToPixelX(made->x));
        EXPECT_TRUE(control->isVisible());
    }
}

// --trace: what was sent and received, line by line, and the connection's events; the window
// does exactly what it does without it.
TEST_F(EndToEndTest, TraceHoldsEveryFrameAndConnectionEvent) {
    CFrameTrace trace;
    ASSERT_TRUE(trace.Open(QStringLiteral("trace.log")));
    trace.Attach(dlg->m_page);

    Click(CPages::IDC_CONNECT);
    ASSERT_TRUE(WaitUntil([this] { return dlg->m_page.IsConnected(); }));
    qobject_cast<QLineEdit*>(dlg->m_page.GetDlgItem(CPages::LocalPortEditId(2)))
        ->setText(QStringLiteral("8001"));
    Click(CPages::ChannelButtonId(2, CPages::kLocalPortKind));
    ASSERT_TRUE(WaitUntil([this] { return dlg->m_bannerState == CTarnelDlg::BANNER_SUCCESS; }));
    EXPECT_EQ(sim->state().channels[2].localPort, 8001);
    Click(CPages::IDC_CONNECT);  // 断开
    EXPECT_FALSE(dlg->m_page.IsConnected());

    ASSERT_TRUE(trace.writer().Flush(5000));
    QFile file(QStringLiteral("trace.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    const QString a = address.toString();
    const QStringList expected = {
        QStringLiteral("-- %1 | connecting").arg(a), QStringLiteral("-- %1 | connected").arg(a),
        QStringLiteral("TX %1 FA FB 02 03 03 1F 41 00 00 FC FD | set local port ch 3 = 8001")
            .arg(a),
        QStringLiteral("RX %1 FA FB 22 03 03 1F 41 00 00 FC FD | local port ch 3 = 8001").arg(a),
        QStringLiteral("-- %1 | disconnected by the operator").arg(a)};
    ASSERT_EQ(lines.size(), expected.size()) << file.fileName().toStdString();
    const QRegularExpression utc(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
    for (qsizetype k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(lines[k].toStdString());
        const QRegularExpressionMatch time = utc.match(lines[k]);
        ASSERT_TRUE(time.hasMatch());
        EXPECT_EQ(lines[k].mid(time.capturedLength()), expected[k]);
    }
}

TEST_F(EndToEndTest, TraceNotesARefusedConnectionAndAClosingDevice) {
    CFrameTrace trace;
    ASSERT_TRUE(trace.Open(QStringLiteral("trace.log")));
    trace.Attach(dlg->m_page);
    auto* target =
        qobject_cast<CIpAddressCtrl*>(dlg->m_page.GetDlgItem(CPages::IDC_TARGET_ADDRESS));
    ASSERT_NE(target, nullptr);
    const auto status = [this] {
        return dlg->m_page.GetDlgItem(CPages::IDC_STATUS)->property("text").toString();
    };
    // A loopback address no test listens on: the connection is refused.
    target->SetAddress(tarnel::HostAddress(127, 255, 0, 1));
    Click(CPages::IDC_CONNECT);
    ASSERT_TRUE(WaitUntil([&] { return status().contains(QStringLiteral("失败")); }));
    // A device that closes after its first command, on an address of its own.
    tarnel::devsim::DeviceSimulator::Options options;
    options.quiet = true;
    options.closeAfter = 1;
    tarnel::devsim::DeviceSimulator closing(options);
    const QHostAddress closingAddress =
        tarnel::devsim::DeviceSimulator::ListenOnFreeLoopback(closing, tarnel::loopback::kAppHosts);
    ASSERT_FALSE(closingAddress.isNull());
    target->SetAddress(closingAddress.toIPv4Address());
    Click(CPages::IDC_CONNECT);
    ASSERT_TRUE(WaitUntil([this] { return dlg->m_page.IsConnected(); }));
    Click(CPages::IDC_QUERY_MAC);
    ASSERT_TRUE(WaitUntil([this] { return !dlg->m_page.IsConnected(); }));

    ASSERT_TRUE(trace.writer().Flush(5000));
    QFile file(QStringLiteral("trace.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QString a = closingAddress.toString();
    for (const QString& part : {QStringLiteral("-- 127.255.0.1 | connection failed"),
                                QStringLiteral("TX %1 FA FB 41 01 06 00 00 FC FD | ").arg(a),
                                QStringLiteral("-- %1 | closed by the device").arg(a)}) {
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
    }
}

TEST(FrameTraceFile, AFileThatCannotBeOpenedIsSaidSo) {
    CFrameTrace trace;
    const tarnel::Expected<void> opened = trace.Open(QStringLiteral("/nonexistent-dir/trace.log"));
    ASSERT_FALSE(opened);
    const QString error = TraceOpenText(opened.error());
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent-dir/trace.log")))
        << error.toStdString();
}

}  // namespace
