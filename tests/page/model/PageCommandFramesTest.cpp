#include <gtest/gtest.h>

#include <functional>

#include "PageModelProbe.h"
#include "TestFrames.h"
#include "config/Address.h"
#include "model/ActivityLog.h"
#include "model/PageModel.h"

namespace tarnel {
namespace {

using test::Hex;

QByteArray Sent(const PageModel& m) {
    return m.Frame().toByteArray();
}

TEST(PageModel, ConstructionValues) {
    const QDateTime before = GetUtc8Time().addSecs(-1);
    PageModel m;
    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_EQ(m.m_localPort[size_t(i)], 10001 + i);
        EXPECT_EQ(m.m_remotePort[size_t(i)], 10001 + i);
        EXPECT_EQ(m.m_remoteIp[size_t(i)], HostAddress(192, 168, 1, 222));
        EXPECT_EQ(m.m_baudIndex[size_t(i)], 0);
        EXPECT_EQ(m.m_parityIndex[size_t(i)], 0);
    }
    EXPECT_EQ(m.m_targetAddress, 0u);
    EXPECT_EQ(m.m_deviceIp, 0u);
    EXPECT_TRUE(m.m_strMac.isEmpty());
    EXPECT_EQ(m.ReceiveAreaSize(), 200);
    EXPECT_EQ(m.HeldReply().size(), 0);
    EXPECT_EQ(m.Frame().size(), 0);
    EXPECT_EQ(m.m_bShowHistory, 0);
    EXPECT_EQ(m.m_currentImage, DeviceConfigImage{});
    EXPECT_EQ(m.m_historyImage, DeviceConfigImage{});
    EXPECT_EQ(m.m_replyTime.offsetFromUtc(), 8 * 3600);
    EXPECT_GE(m.m_replyTime, before);
    EXPECT_LE(m.m_replyTime, GetUtc8Time().addSecs(1));
}

// One command and the exact bytes it must give. setUp may be empty, in which case the model keeps
// its starting values. channelIndex counts from 0, while the frame carries the channel from 1.
struct WorkedFrame {
    const char* name;
    std::function<void(PageModel&)> setUp;
    int channelIndex;
    int code;
    const char* hex;
};

// GoogleTest finds this function by argument type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const WorkedFrame& w, std::ostream* os) {
    *os << w.name;
}

class CommandFrameTest : public ::testing::TestWithParam<WorkedFrame> {};

TEST_P(CommandFrameTest, BuildsTheFrameByteForByte) {
    const WorkedFrame& w = GetParam();
    PageModel m;
    // Leftovers of an earlier, longer frame must not show through.
    PageModelProbe probe(m);
    probe.FrameBuffer().fill(0xEE);
    if (w.setUp) {
        w.setUp(m);
    }
    ASSERT_EQ(m.BuildCommandFrame(w.channelIndex, w.code), BuildResult::Built);
    const QByteArray expected = QByteArray::fromHex(w.hex);
    EXPECT_EQ(Hex(Sent(m)), Hex(expected));
    for (size_t i = size_t(m.Frame().size()); i < probe.FrameBuffer().size(); ++i) {
        ASSERT_EQ(probe.FrameBuffer()[i], 0) << "byte " << i;
    }
}

// The spaces in the hex strings are skipped by fromHex. LocalPort at index 0 gives channel 01 and
// 27 11, which is 10001; RemotePort at index 7 gives 08 and 27 18, which is 10008. A port of
// 0x12345 is cut to 23 45. Index 99 does no harm to QueryMac, whose frame carries no channel.
INSTANTIATE_TEST_SUITE_P(
    Worked, CommandFrameTest,
    ::testing::Values(
        WorkedFrame{"SetNetwork",
                    [](PageModel& m) {
                        m.m_deviceIp = HostAddress(192, 168, 1, 200);
                        m.m_deviceMask = HostAddress(255, 255, 255, 0);
                        m.m_deviceGate = HostAddress(192, 168, 1, 1);
                    },
                    0, Code(CMD_SET_NETWORK), "FAFB010CC0A801C8FFFFFF00C0A8010100 00FCFD"},
        WorkedFrame{"LocalPort", nullptr, 0, Code(CMD_SET_LOCAL_PORT), "FAFB020301271100 00FCFD"},
        WorkedFrame{"RemotePort", nullptr, 7, Code(CMD_SET_REMOTE_PORT), "FAFB030308271800 00FCFD"},
        WorkedFrame{"Serial9600_8N1",
                    [](PageModel& m) {
                        // The serial byte holds the baud index in its low four bits and the data
                        // bits flag at 0x20, so index 4 with eight data bits is 0x24.
                        m.m_baudIndex[2] = 4;
                        m.m_dataBitsIndex[2] = 1;
                    },
                    2, Code(CMD_SET_SERIAL), "FAFB0402032400 00FCFD"},
        WorkedFrame{"Serial115200_8E2",
                    [](PageModel& m) {
                        // All parts of the serial byte together: 0x08 for the baud index, 0x20 for
                        // eight data bits, 0x10 for two stop bits and parity 2 shifted to 0x80 add
                        // up to 0xB8.
                        m.m_baudIndex[5] = 8;
                        m.m_dataBitsIndex[5] = 1;
                        m.m_parityIndex[5] = 2;
                        m.m_stopBitsIndex[5] = 1;
                    },
                    5, Code(CMD_SET_SERIAL), "FAFB040206B80000FCFD"},
        WorkedFrame{"Serial1200_7O1",
                    [](PageModel& m) {
                        m.m_baudIndex[0] = 1;
                        m.m_parityIndex[0] = 1;
                    },
                    0, Code(CMD_SET_SERIAL), "FAFB040201410000FCFD"},
        WorkedFrame{"SerialParity3IsNone",
                    [](PageModel& m) {
                        m.m_baudIndex[1] = 4;
                        m.m_dataBitsIndex[1] = 1;
                        // Parity index 3 is sent as 0. Shifted like the others it would turn 0x24
                        // into 0xE4.
                        m.m_parityIndex[1] = 3;
                    },
                    1, Code(CMD_SET_SERIAL), "FAFB040202240000FCFD"},
        WorkedFrame{"RemoteIp", nullptr, 7, Code(CMD_SET_REMOTE_IP), "FAFB050508C0A801DE0000FCFD"},
        WorkedFrame{"Confirm", nullptr, 0, Code(CMD_CONFIRM), "FAFB11015C0000FCFD"},
        WorkedFrame{"QueryConfig", nullptr, 0, Code(CMD_QUERY_CONFIG), "FAFB12015C0000FCFD"},
        WorkedFrame{"QueryMac", nullptr, 0, Code(CMD_QUERY_MAC), "FAFB4101060000FCFD"},
        WorkedFrame{"SetMac",
                    [](PageModel& m) { m.m_macBytes = {0x04, 0x12, 0x34, 0x56, 0x78, 0x9A}; }, 0,
                    Code(CMD_SET_MAC), "FAFB4306041234 56789A0000FCFD"},
        WorkedFrame{"PortAbove65535SendsLow16Bits",
                    [](PageModel& m) { m.m_localPort[3] = 0x12345; }, 3, Code(CMD_SET_LOCAL_PORT),
                    "FAFB020304234500 00FCFD"},
        WorkedFrame{"ChannelIgnoredByDeviceWideCode", nullptr, 99, Code(CMD_QUERY_MAC),
                    "FAFB4101060000FCFD"}),
    [](const ::testing::TestParamInfo<WorkedFrame>& info) { return info.param.name; });

TEST(CommandFrames, ChannelOutOfRangeIsDroppedWithoutText) {
    for (int code : {2, 3, 4, 5}) {
        for (int channel : {-1, 8, 1000}) {
            PageModel m;
            m.m_strMessage = "unchanged";
            PageModelProbe probe(m);
            probe.FrameBuffer().fill(0xEE);
            probe.FrameLength() = 42;
            EXPECT_EQ(m.BuildCommandFrame(channel, code), BuildResult::Dropped);
            EXPECT_EQ(m.Frame().size(), 0);
            EXPECT_EQ(m.m_strMessage, "unchanged");
            EXPECT_EQ(probe.FrameBuffer()[0], 0xFA);
            EXPECT_EQ(probe.FrameBuffer()[1], 0xFB);
            EXPECT_EQ(probe.FrameBuffer()[2], 0);
        }
    }
}

TEST(CommandFrames, UnknownCodeFormatsTheStatusText) {
    for (int code : {0, 6, 16, 19, 33, 66, 255, 257, 258, 273, -1}) {
        PageModel m;
        EXPECT_EQ(m.BuildCommandFrame(0, code), BuildResult::UnknownCommand) << code;
        EXPECT_EQ(m.m_strMessage, QString::asprintf("下发命令码出错code=%d.\r\n", code));
        EXPECT_EQ(m.Frame().size(), 0);
    }
    PageModel m;
    m.BuildCommandFrame(0, 6);
    EXPECT_EQ(m.m_strMessage, QStringLiteral("下发命令码出错code=6.\r\n"));
}

}  // namespace
}  // namespace tarnel
