/*
 * Checks the fixed UTC+8 clock and the Chinese texts built for the activity log: parity words,
 * header lines and the configuration report. The time tests run with the process switched to New
 * York time, so a result that depended on the machine's zone would be wrong by hours. The report
 * tests build a DeviceConfigImage, print it with the flag that selects the byte order of its
 * addresses, and compare the whole text. Expected texts are written out in full, so line ends,
 * spaces and punctuation count too.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <QTimeZone>

#include "config/Address.h"
#include "model/ActivityLog.h"

namespace tarnel {
namespace {

// Runs a check under another local time zone, restoring the old one afterwards.
class ForeignTimeZone : public ::testing::Test {
  protected:
    void SetUp() override {
        // Whether TZ was set is kept apart from its value, because an empty TZ and a missing one
        // are different states and qgetenv returns an empty array for both.
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        m_oldTz = qgetenv("TZ");
        qputenv("TZ", "America/New_York");
        // Makes the C library read TZ again; changing the environment alone need not affect zone
        // data it has already loaded. TearDown needs the same call after restoring the variable.
        tzset();
    }
    void TearDown() override {
        if (m_hadTz) {
            qputenv("TZ", m_oldTz);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

  private:
    bool m_hadTz = false;
    QByteArray m_oldTz;
};

TEST_F(ForeignTimeZone, Utc8IsAFixedOffset) {
    // Summer and winter in New York, and a date change at midnight UTC+8.
    const struct {
        // Each row holds an instant and the wall clock expected for it. 23:05:09 UTC plus eight
        // hours is 07:05:09 on the next day, and 16:00 UTC on 31 December is exactly midnight of
        // the new year.
        QDateTime utc;
        QDate date;
        QTime time;
    } cases[] = {
        {QDateTime(QDate(2024, 7, 1), QTime(23, 5, 9), Qt::UTC), QDate(2024, 7, 2), QTime(7, 5, 9)},
        {QDateTime(QDate(2024, 1, 15), QTime(23, 5, 9), Qt::UTC), QDate(2024, 1, 16),
         QTime(7, 5, 9)},
        {QDateTime(QDate(2023, 12, 31), QTime(16, 0, 0), Qt::UTC), QDate(2024, 1, 1),
         QTime(0, 0, 0)},
    };
    for (const auto& c : cases) {
        const QDateTime t = Utc8FromUtc(c.utc);
        EXPECT_EQ(t.date(), c.date) << c.utc.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(t.time(), c.time) << c.utc.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(t.offsetFromUtc(), 8 * 3600);
        // QDateTime compares instants and not wall clocks, so this holds although the two show
        // different times.
        EXPECT_EQ(t, c.utc);  // the same instant
    }
    // A local time given in the machine's zone is converted by its instant.
    const QDateTime local = QDateTime(QDate(2024, 7, 1), QTime(19, 5, 9), Qt::LocalTime);
    // New York is four hours behind UTC in July, so 19:05:09 there is 23:05:09 UTC. The assertion
    // also proves that the zone change took effect; without it the next checks would mean little.
    ASSERT_EQ(local.toUTC().time(), QTime(23, 5, 9));
    EXPECT_EQ(Utc8FromUtc(local).time(), QTime(7, 5, 9));
    EXPECT_EQ(LogHeader(false, Utc8FromUtc(local)),
              QStringLiteral("▲ 07:05:09 收到设备应答信息 ---------------->\r\n"));
}

TEST_F(ForeignTimeZone, GetUtc8TimeIsNowAtPlusEight) {
    // The clock is read before and after, so the result can be checked against a range instead of
    // an exact time.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime now = GetUtc8Time();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(now.offsetFromUtc(), 8 * 3600);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    // Adding 28800 seconds to the UTC value gives a time whose clock face must read the same as
    // the UTC+8 one.
    const QDateTime expectedWall = now.toUTC().addSecs(8 * 3600);
    EXPECT_EQ(now.time(), expectedWall.time());
}

TEST(ActivityLog, ParityText) {
    EXPECT_EQ(ParityText(0, "x"), QStringLiteral("无校验"));
    EXPECT_EQ(ParityText(1, "x"), QStringLiteral("奇校验"));
    EXPECT_EQ(ParityText(2, "x"), QStringLiteral("偶校验"));
    // Values other than 0, 1 and 2 give back the caller's own text, including negative ones and a
    // null string.
    EXPECT_EQ(ParityText(3, "<Error>"), "<Error>");
    EXPECT_EQ(ParityText(-1, QString()), QString());
    EXPECT_EQ(ParityText(1000, "fb"), "fb");
}

TEST(ActivityLog, LogHeaders) {
    const QDateTime t(QDate(2024, 3, 4), QTime(7, 5, 9), QTimeZone(8 * 3600));
    const QString reply = LogHeader(false, t);
    EXPECT_EQ(reply, QStringLiteral("▲ 07:05:09 收到设备应答信息 ---------------->\r\n"));
    // Checks the first character by its code, so a source file read in the wrong encoding is
    // noticed here.
    EXPECT_EQ(reply.at(0).unicode(), 0x25B2);
    EXPECT_EQ(LogHeader(true, t),
              QStringLiteral("▲ 07:05:09 加载上次历史配置信息 ---------------->\r\n"));
}

// The block of one channel as the report prints it.
QString ChannelBlock(int number, const char* body) {
    // The number stands directly before the body with no space, and the body is decoded as UTF-8
    // explicitly. The rule above it is part of every channel's block, not a separator between
    // blocks.
    return QStringLiteral("----------------------------------------------\r\n") +
           QString::number(number) + QString::fromUtf8(body);
}

TEST(ActivityLog, ConfigReportOfZeroImage) {
    QString expected = QStringLiteral("\r\n IP:0.0.0.0\r\n Mask:0.0.0.0\r\n Gate:0.0.0.0\r\n");
    for (int n = 1; n <= 8; ++n) {
        expected += ChannelBlock(n,
                                 "号通道配置:\r\n  本地端口号0,   端口处于服务器工作模式\r\n"
                                 "  远端IP地址设置  0.0.0.0 : 0\r\n"
                                 "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n");
    }
    // Zero addresses read the same in either byte order, so both values of the flag must give the
    // same text.
    EXPECT_EQ(ConfigReportText(DeviceConfigImage{}, false), expected);
    EXPECT_EQ(ConfigReportText(DeviceConfigImage{}, true), expected);
    // Pins the length of the rule, which is hard to count by eye in the expected text.
    EXPECT_EQ(QStringLiteral("----------------------------------------------").size(), 46);
}

TEST(ActivityLog, ConfigReportPrintsTheSameFromEitherByteOrder) {
    DeviceConfigImage current;
    current.ip = HostAddress(192, 168, 1, 200);
    current.mask = HostAddress(255, 255, 255, 0);
    current.gate = HostAddress(192, 168, 1, 1);
    // Mode 0 prints as server; 5 here and -1 for channel 8 both print as client, so the test is
    // for nonzero and not for one value.
    current.mode[0] = 5;
    current.localPort[0] = 10001;
    current.remotePort[0] = 20001;
    current.remoteIp[0] = HostAddress(192, 168, 1, 222);
    current.baudRate[0] = 115200;
    current.dataBits[0] = 8;
    current.stopBits[0] = 2;
    // Parity 3 has no word of its own and the report prints <Error> for it.
    current.parity[0] = 3;
    current.parity[7] = 1;
    current.mode[7] = -1;
    current.remoteIp[7] = HostAddress(10, 0, 0, 1);

    // Starts as a copy, so ports, modes and serial values stay the same and only the addresses
    // change their byte order.
    DeviceConfigImage history = current;
    history.ip = ToNetworkField(current.ip);
    history.mask = ToNetworkField(current.mask);
    history.gate = ToNetworkField(current.gate);
    for (size_t i = 0; i < 8; ++i) {
        history.remoteIp[i] = ToNetworkField(current.remoteIp[i]);
    }
    ASSERT_EQ(history.Serialize().mid(8, 4), QByteArray::fromHex("C0A801C8"));
    ASSERT_EQ(current.Serialize().mid(8, 4), QByteArray::fromHex("C801A8C0"));

    QString expected =
        QStringLiteral("\r\n IP:192.168.1.200\r\n Mask:255.255.255.0\r\n Gate:192.168.1.1\r\n");
    expected += ChannelBlock(1,
                             "号通道配置:\r\n  本地端口号10001,   端口处于客户端工作模式\r\n"
                             "  远端IP地址设置  192.168.1.222 : 20001\r\n"
                             "  UART串口配置: 波特率 115200, 数据位 8, 停止位2, <Error>\r\n");
    // Channels 2 to 7 were left at zero, so a value printed for the wrong channel would show up
    // here.
    for (int n = 2; n <= 7; ++n) {
        expected += ChannelBlock(n,
                                 "号通道配置:\r\n  本地端口号0,   端口处于服务器工作模式\r\n"
                                 "  远端IP地址设置  0.0.0.0 : 0\r\n"
                                 "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n");
    }
    expected += ChannelBlock(8,
                             "号通道配置:\r\n  本地端口号0,   端口处于客户端工作模式\r\n"
                             "  远端IP地址设置  10.0.0.1 : 0\r\n"
                             "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 奇校验\r\n");
    EXPECT_EQ(ConfigReportText(current, false), expected);
    EXPECT_EQ(ConfigReportText(history, true), expected);
    // The wrong order for the image shows up in the text.
    EXPECT_NE(ConfigReportText(history, false), expected);
}

}  // namespace
}  // namespace tarnel
