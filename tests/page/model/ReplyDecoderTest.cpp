#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TestFrames.h"
#include "config/Address.h"
#include "model/ActivityLog.h"
#include "model/Messages.h"
#include "model/PageModel.h"

namespace tarnel {

// Readable failure output; gtest finds it next to DecoderAction.
[[maybe_unused]] static void PrintTo(const DecoderAction& a, std::ostream* os) {
    *os << "{kind " << a.kind << ", \"" << a.text.toStdString() << "\", history " << a.historyFlag
        << ", notify " << a.notifyKind << "/" << a.channel << "}";
}

namespace {

using test::Bytes;
using test::Frame;
using test::Hex;
using Actions = std::vector<DecoderAction>;

// Aggregate initialisation leaves the notify and history fields at their defaults, so expected
// values name just what matters.
DecoderAction Log(const QString& text) {
    return {DecoderAction::LogEntry, text};
}
DecoderAction Status(const QString& text) {
    return {DecoderAction::StatusText, text};
}
// A notification carries no text; the listener gets the kind and the channel number as sent on the
// wire, counted from 1.
DecoderAction Notify(int kind, int channel) {
    DecoderAction a{DecoderAction::Notify, QString()};
    a.notifyKind = kind;
    a.channel = channel;
    return a;
}

class ReplyDecoder : public ::testing::Test {
  protected:
    // One arrival in the receive area, as the connection hands it over.
    Actions Feed(const QByteArray& bytes) {
        EXPECT_LE(bytes.size(), 200);
        std::copy(bytes.begin(), bytes.end(), m.ReceiveArea());
        Actions actions;
        m.DecodeArrival(int(bytes.size()), actions);
        EXPECT_LE(m.HeldReply().size(), 200);
        return actions;
    }
    QByteArray Held() const { return m.HeldReply().toByteArray(); }

    PageModel m;
};

// A 92-byte configuration payload with a value of its own in every field.
QByteArray LongConfig(uint8_t code) {
    QByteArray f(100, '\0');
    f[0] = char(0xFA);
    f[1] = char(0xFB);
    f[2] = char(code);
    f[3] = char(92);
    const QByteArray net = Bytes({10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 2, 254});
    f.replace(4, 12, net);
    // Tables by channel index: local ports from byte 16, remote ports from 32, serial bytes from
    // 48, remote addresses from 56, modes from 88. High and low port bytes use different bases, so
    // a wrong offset or swapped bytes give a wrong number: index 3 carries local port 0x1323
    // (4899) and remote port 0x3343 (13123).
    for (int i = 0; i < 8; ++i) {
        f[16 + 2 * i] = char(0x10 + i);
        f[17 + 2 * i] = char(0x20 + i);
        f[32 + 2 * i] = char(0x30 + i);
        f[33 + 2 * i] = char(0x40 + i);
        // Baud codes run from 1 to 8. The other three arguments repeat with periods 2, 3 and 4, so
        // mixing up two of them shows in at least one channel.
        f[48 + i] = char(EncodeSerialByte(uint8_t(1 + i), uint8_t(i & 1), uint8_t(i % 3),
                                          uint8_t((i >> 1) & 1)));
        f.replace(56 + 4 * i, 4, Bytes({172, 16, i, 100 + i}));
        f[88 + i] = char(i);
    }
    // Bytes 96 and 97 keep the zero fill, and the trailer closes the frame at 92 + 8 = 100 bytes.
    f[98] = char(0xFC);
    f[99] = char(0xFD);
    return f;
}

TEST_F(ReplyDecoder, NetworkReply) {
    const Actions a =
        Feed(Frame(Code(RPL_NETWORK), {192, 168, 1, 200, 255, 255, 255, 0, 192, 168, 1, 1}));
    EXPECT_EQ(a, Actions{Log(QStringLiteral(
                     "设备的IP设置如下：\r\n\r\n  IP(192.168.1.200) Mask(255.255.255.0) "
                     "Gate(192.168.1.1)"))});
    EXPECT_EQ(m.m_currentImage.ip, HostAddress(192, 168, 1, 200));
    EXPECT_EQ(m.m_currentImage.mask, HostAddress(255, 255, 255, 0));
    EXPECT_EQ(m.m_currentImage.gate, HostAddress(192, 168, 1, 1));
    EXPECT_EQ(m.m_currentImage.Serialize().mid(8, 4), QByteArray::fromHex("C801A8C0"));
    EXPECT_EQ(m.HeldReply().size(), 0);
}

TEST_F(ReplyDecoder, PortReplies) {
    // Ports arrive high byte first: 0x27 * 256 + 0x13 = 10003. The wire counts channels from 1 and
    // the image arrays from 0, so channel 3 lands in index 2. The notification precedes the log
    // entry, and the comparison holds that order.
    Actions a = Feed(Frame(Code(RPL_LOCAL_PORT), {3, 0x27, 0x13}));
    EXPECT_EQ(a, (Actions{Notify(NOTIFY_LOCAL_PORT_CHANGED, 3),
                          Log(QStringLiteral("本地端口修改为10003(网络端口3)"))}));
    EXPECT_EQ(m.m_currentImage.localPort[2], 10003);
    a = Feed(Frame(Code(RPL_REMOTE_PORT), {8, 0xFF, 0xFE}));
    EXPECT_EQ(a, (Actions{Notify(NOTIFY_REMOTE_PORT_CHANGED, 8),
                          Log(QStringLiteral("远端端口修改为65534(网络端口8)"))}));
    EXPECT_EQ(m.m_currentImage.remotePort[7], 65534);
    // The remote port reply must leave the local port of the same channel alone.
    EXPECT_EQ(m.m_currentImage.localPort[7], 0);
}

TEST_F(ReplyDecoder, SerialReply) {
    // The low four bits of 0xB8 are baud code 8, which is 115200. The top two bits, 10, give
    // parity 2, and bits 4 and 5, both set, give 8 data bits and 2 stop bits.
    const Actions a = Feed(Frame(Code(RPL_SERIAL), {2, 0xB8}));
    EXPECT_EQ(a, (Actions{Notify(NOTIFY_SERIAL_CHANGED, 2),
                          Log(QStringLiteral(
                              "网络端口2参数修改为\r\n波特率115200，数据位8，停止位2，偶校验"))}));
    EXPECT_EQ(m.m_currentImage.baudRate[1], 115200);
    EXPECT_EQ(m.m_currentImage.dataBits[1], 8);
    EXPECT_EQ(m.m_currentImage.parity[1], 2);
    EXPECT_EQ(m.m_currentImage.stopBits[1], 2);

    // Parity code 3 is stored as 3 and printed as nothing.
    EXPECT_EQ(Feed(Frame(Code(RPL_SERIAL), {5, 0xC1})).back(),
              Log(QStringLiteral("网络端口5参数修改为\r\n波特率1200，数据位7，停止位1，")));
    EXPECT_EQ(m.m_currentImage.parity[4], 3);
}

TEST_F(ReplyDecoder, SerialReplyWithInvalidBaudChangesNothing) {
    for (int baud : {0, 9, 10, 15}) {
        // Channels 0 and 12 do not exist, yet they get the same error text as channel 4. The baud
        // code is therefore judged before the channel; in the other order these two would log an
        // empty text, as the out-of-range test expects for a valid baud code.
        for (int ch : {4, 0, 12}) {
            const DeviceConfigImage before = m.m_currentImage;
            const Actions a = Feed(Frame(Code(RPL_SERIAL), {ch, 0x30 | baud}));
            EXPECT_EQ(a, Actions{Log(QString::asprintf("网络端口%d参数配置出错", ch))})
                << baud << " " << ch;
            EXPECT_EQ(m.m_currentImage, before);
        }
    }
}

TEST_F(ReplyDecoder, RemoteIpReply) {
    const Actions a = Feed(Frame(Code(RPL_REMOTE_IP), {1, 10, 0, 0, 7}));
    EXPECT_EQ(
        a, (Actions{Notify(NOTIFY_REMOTE_IP_CHANGED, 1),
                    Log(QStringLiteral("网络端口1的远端IP地址修改为：\r\n\r\n  IP(10.0.0.7)"))}));
    EXPECT_EQ(m.m_currentImage.remoteIp[0], HostAddress(10, 0, 0, 7));
}

// Channels run from 1 to 8, so 0, 9 and 255 must neither write to the arrays nor send a
// notification. The log step still runs, with whatever text the call has gathered so far.
TEST_F(ReplyDecoder, ChannelOutOfRangeChangesNothingButStillLogs) {
    const std::pair<uint8_t, QByteArray> cases[] = {
        {Code(RPL_LOCAL_PORT), Bytes({0, 0x27, 0x11})},
        {Code(RPL_LOCAL_PORT), Bytes({9, 0x27, 0x11})},
        {Code(RPL_REMOTE_PORT), Bytes({0, 0x27, 0x11})},
        {Code(RPL_REMOTE_PORT), Bytes({255, 1, 1})},
        {Code(RPL_SERIAL), Bytes({9, 0x24})},
        {Code(RPL_REMOTE_IP), Bytes({0, 1, 2, 3, 4})},
        {Code(RPL_REMOTE_IP), Bytes({9, 1, 2, 3, 4})},
    };
    for (const auto& [code, payload] : cases) {
        // The expected empty log text proves that DecodeArrival clears the message left by an
        // earlier call.
        m.m_strMessage = "stale";
        const Actions a = Feed(MakeFrame(code, payload));
        EXPECT_EQ(a, Actions{Log(QString())}) << int(code) << " " << Hex(payload).data();
        EXPECT_EQ(m.m_currentImage, DeviceConfigImage{});
    }
}

TEST_F(ReplyDecoder, LogStepShowsEarlierTextOfTheSameCall) {
    const QByteArray network = Frame(Code(RPL_NETWORK), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // The message is cleared once per call and not once per reply. Channel 9 is refused and sets
    // no text of its own, so its log entry repeats the network text.
    const Actions a = Feed(network + Frame(Code(RPL_LOCAL_PORT), {9, 0, 1}));
    const QString text =
        QStringLiteral("设备的IP设置如下：\r\n\r\n  IP(1.2.3.4) Mask(5.6.7.8) Gate(9.10.11.12)");
    EXPECT_EQ(a, (Actions{Log(text), Log(text)}));
}

TEST_F(ReplyDecoder, TwoRepliesInOneArrivalApplyInOrder) {
    const Actions a = Feed(Frame(Code(RPL_LOCAL_PORT), {3, 0x10, 0x00}) +
                           Frame(Code(RPL_REMOTE_PORT), {4, 0x20, 0x00}));
    EXPECT_EQ(a, (Actions{Notify(NOTIFY_LOCAL_PORT_CHANGED, 3),
                          Log(QStringLiteral("本地端口修改为4096(网络端口3)")),
                          Notify(NOTIFY_REMOTE_PORT_CHANGED, 4),
                          Log(QStringLiteral("远端端口修改为8192(网络端口4)"))}));
    EXPECT_EQ(m.m_currentImage.localPort[2], 4096);
    EXPECT_EQ(m.m_currentImage.remotePort[3], 8192);
}

TEST_F(ReplyDecoder, MacReplies) {
    // A MAC reply returns no action at all; its effect is the formatted text and the six bytes in
    // the image.
    EXPECT_TRUE(Feed(Frame(Code(RPL_MAC), {0x04, 0xab, 0x0c, 0xde, 0xf0, 0x9A})).empty());
    EXPECT_EQ(m.m_strMac, "04-AB-0C-DE-F0-9A");
    EXPECT_EQ((m.m_currentImage.mac), (std::array<uint8_t, 6>{0x04, 0xAB, 0x0C, 0xDE, 0xF0, 0x9A}));
    EXPECT_TRUE(m.m_strMessage.isEmpty());

    m.m_strMessage = "kept";
    EXPECT_EQ(Feed(Frame(Code(RPL_SET_MAC), {0x45})),
              Actions{Status(QStringLiteral("MAC地址修改成功"))});
    // 0x45 alone reports success here; 0x65 and 0x00 both count as failure.
    EXPECT_EQ(Feed(Frame(Code(RPL_SET_MAC), {0x65})),
              Actions{Status(QStringLiteral("MAC地址修改失败"))});
    EXPECT_EQ(Feed(Frame(Code(RPL_SET_MAC), {0x00})),
              Actions{Status(QStringLiteral("MAC地址修改失败"))});
}

TEST_F(ReplyDecoder, FailedReplyWhateverItsLengthByte) {
    for (int n : {0, 1, 92, 255}) {
        QByteArray f = Bytes({0xFA, 0xFB, 0xE2, n, 0, 0, 0xFC, 0xFD});
        EXPECT_EQ(Feed(f), Actions{Status(QStringLiteral("设备配置失败！"))}) << n;
        EXPECT_EQ(m.HeldReply().size(), 0);
    }
}

TEST_F(ReplyDecoder, LongConfigurationReply) {
    // The reply carries none of these three fields, so planted values must survive it. An image
    // rebuilt from zero instead of updated in place would lose them.
    m.m_currentImage.reserved[0] = 0x77;
    m.m_currentImage.mac = {1, 2, 3, 4, 5, 6};
    m.m_currentImage.pad = {8, 9};
    // Channel index 7 gets an invalid baud code and keeps its serial fields.
    QByteArray f = LongConfig(Code(RPL_CONFIG));
    // The low four bits are 15, which is no baud code. The values planted below differ from what
    // the byte's other bits could be mistaken for, and all four must stay as a group.
    f[48 + 7] = char(0x2F);
    m.m_currentImage.baudRate[7] = 4800;
    m.m_currentImage.dataBits[7] = 7;
    m.m_currentImage.parity[7] = 1;
    m.m_currentImage.stopBits[7] = 2;

    const Actions a = Feed(f);
    const DeviceConfigImage& img = m.m_currentImage;
    EXPECT_EQ(img.ip, HostAddress(10, 1, 2, 3));
    EXPECT_EQ(img.mask, HostAddress(255, 255, 0, 0));
    EXPECT_EQ(img.gate, HostAddress(10, 1, 2, 254));
    for (int i = 0; i < 8; ++i) {
        const size_t k = size_t(i);
        EXPECT_EQ(img.mode[k], i);
        EXPECT_EQ(img.localPort[k], (0x10 + i) * 256 + 0x20 + i);
        EXPECT_EQ(img.remotePort[k], (0x30 + i) * 256 + 0x40 + i);
        EXPECT_EQ(img.remoteIp[k], HostAddress(172, 16, uint8_t(i), uint8_t(100 + i)));
        if (i < 7) {
            EXPECT_EQ(img.baudRate[k], BaudRateOfCode(1 + i));
            EXPECT_EQ(img.dataBits[k], 7 + (i & 1));
            EXPECT_EQ(img.parity[k], i % 3);
            EXPECT_EQ(img.stopBits[k], 1 + ((i >> 1) & 1));
        }
    }
    EXPECT_EQ(img.baudRate[7], 4800);
    EXPECT_EQ(img.dataBits[7], 7);
    EXPECT_EQ(img.parity[7], 1);
    EXPECT_EQ(img.stopBits[7], 2);
    EXPECT_EQ(img.reserved[0], 0x77);
    EXPECT_EQ(img.mac[5], 6);
    EXPECT_EQ(img.pad[1], 9);

    // The report is built from the image after the update, with the history flag off, and it is
    // the one action of the reply; no log text is left behind.
    DecoderAction report{DecoderAction::Report, ConfigReportText(img, false)};
    EXPECT_EQ(a, Actions{report});
    EXPECT_TRUE(m.m_strMessage.isEmpty());
}

TEST_F(ReplyDecoder, ShortConfigurationReplyChangesChannelsOneToThreeOnly) {
    // Gives all eight channels known values, so that a write past the third channel, or to a
    // serial field the short form lacks, becomes visible.
    for (int i = 0; i < 8; ++i) {
        const size_t k = size_t(i);
        m.m_currentImage.mode[k] = 50 + i;
        m.m_currentImage.localPort[k] = 60 + i;
        m.m_currentImage.remotePort[k] = 70 + i;
        m.m_currentImage.remoteIp[k] = 80u + uint32_t(i);
        m.m_currentImage.baudRate[k] = 9600;
        m.m_currentImage.dataBits[k] = 8;
        m.m_currentImage.parity[k] = 2;
        m.m_currentImage.stopBits[k] = 1;
    }
    const DeviceConfigImage old = m.m_currentImage;
    QByteArray f(80, '\x5A');  // bytes the short form does not carry are noise here
    // The short form announces 72 payload bytes in an 80-byte frame. The trailer keeps the 5A
    // fill, so this reply has to be accepted without FC FD at its end.
    f.replace(0, 4, Bytes({0xFA, 0xFB, Code(RPL_CONFIRM), 72}));
    f.replace(4, 12, Bytes({192, 168, 0, 7, 255, 255, 255, 0, 192, 168, 0, 1}));
    for (int i = 0; i < 3; ++i) {
        // The short form has its own offsets: local ports from 16, remote ports from 28, remote
        // addresses from 46. Index 2 gets local port 0x0112 and remote port 0x0222.
        f.replace(16 + 2 * i, 2, Bytes({0x01, 0x10 + i}));
        f.replace(28 + 2 * i, 2, Bytes({0x02, 0x20 + i}));
        f.replace(46 + 4 * i, 4, Bytes({10, 9, 8, i}));
    }
    // One mode byte serves all three channels, which is why each of them is expected to show 1.
    f[70] = char(1);
    const Actions a = Feed(f);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].kind, DecoderAction::Report);

    const DeviceConfigImage& img = m.m_currentImage;
    EXPECT_EQ(img.ip, HostAddress(192, 168, 0, 7));
    EXPECT_EQ(img.gate, HostAddress(192, 168, 0, 1));
    for (int i = 0; i < 8; ++i) {
        const size_t k = size_t(i);
        if (i < 3) {
            EXPECT_EQ(img.mode[k], 1);
            EXPECT_EQ(img.localPort[k], 0x0110 + i);
            EXPECT_EQ(img.remotePort[k], 0x0220 + i);
            EXPECT_EQ(img.remoteIp[k], HostAddress(10, 9, 8, uint8_t(i)));
        } else {
            EXPECT_EQ(img.mode[k], old.mode[k]);
            EXPECT_EQ(img.localPort[k], old.localPort[k]);
            EXPECT_EQ(img.remotePort[k], old.remotePort[k]);
            EXPECT_EQ(img.remoteIp[k], old.remoteIp[k]);
        }
    }
    EXPECT_EQ(img.baudRate, old.baudRate);
    EXPECT_EQ(img.dataBits, old.dataBits);
    EXPECT_EQ(img.parity, old.parity);
    EXPECT_EQ(img.stopBits, old.stopBits);
}

TEST_F(ReplyDecoder, ReportFollowsTheHistorySelector) {
    m.m_bShowHistory = 1;
    // The history image takes its address through ToNetworkField, while the device image is
    // compared with plain HostAddress values. The flag given to ConfigReportText has to match the
    // image, or the address would not print as 192.168.1.200.
    m.m_historyImage.ip = ToNetworkField(HostAddress(192, 168, 1, 200));
    const Actions a = Feed(LongConfig(Code(RPL_CONFIRM)));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].kind, DecoderAction::Report);
    EXPECT_TRUE(a[0].historyFlag);
    EXPECT_EQ(a[0].text, ConfigReportText(m.m_historyImage, true));
    EXPECT_TRUE(a[0].text.startsWith("\r\n IP:192.168.1.200\r\n"));
    // The device image is updated all the same.
    EXPECT_EQ(m.m_currentImage.ip, HostAddress(10, 1, 2, 3));
}

TEST_F(ReplyDecoder, ConfigurationWithWrongLengthByteIsSkipped) {
    QByteArray f = LongConfig(Code(RPL_CONFIG));
    // The frame is otherwise complete, so the length byte alone causes the refusal, and no field
    // may be applied before that check.
    f[3] = char(80);
    EXPECT_TRUE(Feed(f).empty());
    EXPECT_EQ(m.m_currentImage, DeviceConfigImage{});
}

TEST_F(ReplyDecoder, SevenBytesWaitThenCompleteTheReply) {
    const QByteArray f = Frame(Code(RPL_SET_MAC), {0x45});
    EXPECT_TRUE(Feed(f.left(7)).empty());
    EXPECT_EQ(m.HeldReply().size(), 7);
    EXPECT_EQ(Feed(f.mid(7)), Actions{Status(QStringLiteral("MAC地址修改成功"))});
    EXPECT_EQ(m.HeldReply().size(), 0);
}

TEST_F(ReplyDecoder, LongConfigurationIn90And10Bytes) {
    const QByteArray f = LongConfig(Code(RPL_CONFIG));
    EXPECT_TRUE(Feed(f.left(90)).empty());
    EXPECT_EQ(m.m_currentImage, DeviceConfigImage{});
    EXPECT_EQ(Hex(Held()), Hex(f.left(90)));
    const Actions a = Feed(f.mid(90));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].kind, DecoderAction::Report);
    EXPECT_EQ(m.m_currentImage.ip, HostAddress(10, 1, 2, 3));
    EXPECT_EQ(m.HeldReply().size(), 0);
    EXPECT_TRUE(Feed(QByteArray()).empty());
}

TEST_F(ReplyDecoder, NoFrameStartKeepsLastThreeBytes) {
    // With no complete start among the bytes, the last three are kept, because a frame's FA FB and
    // code may be split from the rest. Here they are just that, and the next eight bytes finish an
    // 11-byte reply for port 0x0050, which is 80.
    EXPECT_TRUE(Feed(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFA, 0xFB, 0x22})).empty());
    EXPECT_EQ(Hex(Held()), Hex(Bytes({0xFA, 0xFB, 0x22})));
    EXPECT_EQ(Feed(Bytes({0x03, 0x02, 0x00, 0x50, 0x00, 0x00, 0xFC, 0xFD})),
              (Actions{Notify(NOTIFY_LOCAL_PORT_CHANGED, 2),
                       Log(QStringLiteral("本地端口修改为80(网络端口2)"))}));
}

TEST_F(ReplyDecoder, WrongLengthByteIsExaminedOnlyOnceTheFrameLengthIsHeld) {
    // FA FB 21 05 waits for 20 bytes although a whole reply 34 follows it.
    const QByteArray port = Frame(Code(RPL_LOCAL_PORT), {1, 0x00, 0x63});
    const QByteArray stream =
        Bytes({0xFA, 0xFB, 0x21, 0x05}) + port + Bytes({0x11, 0x22, 0x33, 0x44, 0x55});
    ASSERT_EQ(stream.size(), 20);
    EXPECT_TRUE(Feed(stream.left(19)).empty());
    EXPECT_EQ(m.HeldReply().size(), 19);
    EXPECT_EQ(m.m_currentImage.localPort[0], 0);
    const Actions a = Feed(stream.mid(19));
    EXPECT_EQ(a, (Actions{Notify(NOTIFY_LOCAL_PORT_CHANGED, 1),
                          Log(QStringLiteral("本地端口修改为99(网络端口1)"))}));
    EXPECT_EQ(Hex(Held()), Hex(Bytes({0x11, 0x22, 0x33, 0x44, 0x55})));
}

TEST_F(ReplyDecoder, LengthByteAfterWrongStartCanStartTheNextFrame) {
    // The scan resumes at the length byte, so a frame right behind FA FB 22 is found.
    const QByteArray port = Frame(Code(RPL_REMOTE_PORT), {6, 0x01, 0x00});
    // The first start reads FA as its length byte and is refused. Skipping four bytes instead of
    // three would swallow the FA of the real frame and lose the reply.
    const Actions a = Feed(Bytes({0xFA, 0xFB, 0x22}) + port);
    EXPECT_EQ(a, (Actions{Notify(NOTIFY_REMOTE_PORT_CHANGED, 6),
                          Log(QStringLiteral("远端端口修改为256(网络端口6)"))}));
}

TEST_F(ReplyDecoder, UnknownCodeIsOrdinaryData) {
    EXPECT_TRUE(
        Feed(Bytes({0xFA, 0xFB, 0x20, 0x03, 0x01, 0x00, 0x50, 0x00, 0x00, 0xFC, 0xFD})).empty());
    EXPECT_EQ(m.HeldReply().size(), 3);
}

TEST_F(ReplyDecoder, CountOutsideTheAreaIsIgnored) {
    const QByteArray f = Frame(Code(RPL_SET_MAC), {0x45});
    std::copy(f.begin(), f.end(), m.ReceiveArea());
    for (int count : {-1, 201, 100000}) {
        Actions a;
        m.DecodeArrival(count, a);
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(m.HeldReply().size(), 0);
    }
    Actions a;
    m.DecodeArrival(200, a);  // the whole area is a legal arrival
    EXPECT_EQ(a, Actions{Status(QStringLiteral("MAC地址修改成功"))});
}

TEST_F(ReplyDecoder, ArrivalAfterLongStrayTailDropsTheTailInsteadOfOverflowing) {
    // A reply followed by stray bytes: the strays stay behind the consumed reply.
    QByteArray first = Frame(Code(RPL_SET_MAC), {0x45}) + QByteArray(150, '\x01');
    ASSERT_EQ(Feed(first).size(), 1u);
    ASSERT_EQ(m.HeldReply().size(), 150);
    // 150 held + 100 arriving would pass the 200-byte buffer.
    const Actions a = Feed(LongConfig(Code(RPL_CONFIG)));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].kind, DecoderAction::Report);
    EXPECT_EQ(m.m_currentImage.ip, HostAddress(10, 1, 2, 3));
    EXPECT_EQ(m.HeldReply().size(), 0);

    // A full 200-byte arrival behind held bytes as well.
    Feed(Frame(Code(RPL_SET_MAC), {0x45}) + QByteArray(10, '\x01'));
    ASSERT_EQ(m.HeldReply().size(), 10);
    const QByteArray full = QByteArray(191, '\x02') + Frame(Code(RPL_SET_MAC), {0x00});
    ASSERT_EQ(full.size(), 200);
    EXPECT_EQ(Feed(full), Actions{Status(QStringLiteral("MAC地址修改失败"))});
}

TEST_F(ReplyDecoder, ReplyStraddlingTwoFullReadsIsKept) {
    // One 340-byte write read as 200 + 140: the first read ends inside the second report, and
    // the 80 held bytes plus the next 140 do not fit the buffer at once.
    const QByteArray network = Frame(Code(RPL_NETWORK), {10, 0, 0, 9, 255, 0, 0, 0, 10, 0, 0, 1});
    const QByteArray first = LongConfig(Code(RPL_CONFIG));
    QByteArray second = LongConfig(Code(RPL_CONFIRM));
    second[4] = char(172);
    QByteArray ports;
    for (int ch = 1; ch <= 8; ++ch) {
        ports += Frame(Code(RPL_LOCAL_PORT), {ch, 0x1F, 0x40 + ch});
    }
    const QByteArray write = network + first + second + ports +
                             Frame(Code(RPL_MAC), {0x04, 0x12, 0x34, 0x56, 0x78, 0x9A}) +
                             Frame(Code(RPL_SERIAL), {2, 0x24}) + Frame(Code(RPL_FAILED), {});
    ASSERT_EQ(write.size(), 340);
    Actions all;
    for (qsizetype at = 0; at < write.size(); at += 200) {
        const Actions a = Feed(write.mid(at, 200));
        all.insert(all.end(), a.begin(), a.end());
    }
    const auto reports = std::count_if(all.begin(), all.end(), [](const DecoderAction& a) {
        return a.kind == DecoderAction::Report;
    });
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(m.m_currentImage.ip, HostAddress(172, 1, 2, 3));
    const auto notifications = std::count_if(all.begin(), all.end(), [](const DecoderAction& a) {
        return a.kind == DecoderAction::Notify;
    });
    EXPECT_EQ(notifications, 9);
    EXPECT_EQ(m.m_strMac, QStringLiteral("04-12-34-56-78-9A"));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), Status(QStringLiteral("设备配置失败！")));
    EXPECT_EQ(m.HeldReply().size(), 0);
}

TEST(FormatMac, UpperCaseHexPairs) {
    // Mixes values below 0x10, which need a leading zero, with letters in both cases, which must
    // not affect the output.
    const uint8_t mac[6] = {0x00, 0x0a, 0xBC, 0xde, 0x0F, 0xff};
    EXPECT_EQ(FormatMac(mac), "00-0A-BC-DE-0F-FF");
}

}  // namespace
}  // namespace tarnel
