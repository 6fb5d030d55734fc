// The plan of an apply: which commands differ between a document and what the device reported,
// in which order, and what the read-back and the echoes must show.
#include <gtest/gtest.h>

#include "ApplyPlan.h"
#include "CommandFrames.h"
#include "DeviceRun.h"

namespace tarnel::cli {
namespace {

DeviceReading FullDevice() {
    DeviceReading d;
    d.config = DeviceConfig::FactoryDefaults();
    d.channels = kChannelCount;
    d.serial = true;
    return d;
}

DeviceReading ShortFormDevice() {
    DeviceReading d = FullDevice();
    d.channels = 3;
    d.serial = false;
    return d;
}

ChannelDocument Channel(int number) {
    ChannelDocument c;
    c.channel = number;
    return c;
}

constexpr uint32_t kOtherIp = HostAddress(10, 0, 0, 7);
const uint8_t kSerial115200_8E2 = EncodeSerialByte(8, 1, 2, 1);

struct PlanCase {
    const char* name;
    ConfigDocument document;
    DeviceReading device;
    PlanOptions options;
    std::vector<QByteArray> commands;
    int notes = 0;
    int unverifiable = 0;
    bool error = false;
};

std::vector<PlanCase> PlanCases() {
    const DeviceConfig factory = DeviceConfig::FactoryDefaults();
    std::vector<PlanCase> cases;

    ConfigDocument same = DocumentFromConfig(factory, nullptr);
    cases.push_back({"document equal to the device", same, FullDevice(), {true, true}, {}});

    ConfigDocument ports;
    ports.channels = {Channel(3), Channel(8)};
    ports.channels[0].localPort = 8003;
    ports.channels[0].remotePort = factory.channels[2].remotePort;  // unchanged: not sent
    ports.channels[1].remoteIp = kOtherIp;
    cases.push_back(
        {"only differing values, channel by channel",
         ports,
         FullDevice(),
         {},
         {SetPortCommand(CMD_SET_LOCAL_PORT, 3, 8003), SetRemoteIpCommand(8, kOtherIp)}});

    ConfigDocument serial;
    serial.channels = {Channel(2)};
    serial.channels[0].baud = 115200;
    serial.channels[0].parity = 2;
    serial.channels[0].stopBits = 2;  // data bits stay the device's 8
    cases.push_back({"serial keys laid over the device's byte",
                     serial,
                     FullDevice(),
                     {},
                     {SetSerialCommand(2, kSerial115200_8E2)}});

    ConfigDocument mode;
    mode.channels = {Channel(1)};
    mode.channels[0].mode = 1;
    cases.push_back({"mode differs: a note, no command", mode, FullDevice(), {}, {}, 1});

    ConfigDocument network;
    network.ip = kOtherIp;
    network.mac = MacAddress{0x08, 1, 2, 3, 4, 5};
    network.channels = {Channel(1)};
    network.channels[0].localPort = 9001;
    cases.push_back({"network and mac without their flags",
                     network,
                     FullDevice(),
                     {},
                     {SetPortCommand(CMD_SET_LOCAL_PORT, 1, 9001)},
                     2});
    cases.push_back({"network last, mac before it, with the flags",
                     network,
                     FullDevice(),
                     {true, true},
                     {SetPortCommand(CMD_SET_LOCAL_PORT, 1, 9001), SetMacCommand(*network.mac),
                      SetNetworkCommand(kOtherIp, factory.mask, factory.gate)}});

    ConfigDocument unreported;
    unreported.channels = {Channel(2), Channel(5)};
    unreported.channels[0].localPort = factory.channels[1].localPort;  // reported, equal
    unreported.channels[0].baud = 9600;
    unreported.channels[0].dataBits = 8;
    unreported.channels[0].parity = 0;
    unreported.channels[0].stopBits = 1;
    unreported.channels[1].localPort = factory.channels[4].localPort;
    cases.push_back({"72-byte device: what it does not report is sent and cannot be read back",
                     unreported,
                     ShortFormDevice(),
                     {},
                     {SetSerialCommand(2, factory.channels[1].serial),
                      SetPortCommand(CMD_SET_LOCAL_PORT, 5, factory.channels[4].localPort)},
                     0,
                     2});

    ConfigDocument partialSerial;
    partialSerial.channels = {Channel(1)};
    partialSerial.channels[0].baud = 19200;
    cases.push_back({"72-byte device: a partial serial setting cannot be laid over anything",
                     partialSerial,
                     ShortFormDevice(),
                     {},
                     {},
                     0,
                     0,
                     true});
    return cases;
}

TEST(ApplyPlanTest, SendsOnlyWhatDiffersInItsOrder) {
    for (const PlanCase& c : PlanCases()) {
        SCOPED_TRACE(c.name);
        const ApplyPlan plan = PlanApply(c.document, c.device, c.options);
        EXPECT_EQ(plan.commands, c.commands);
        EXPECT_EQ(plan.notes.size(), c.notes) << plan.notes.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(plan.unverifiable.size(), c.unverifiable);
        EXPECT_EQ(!plan.error.isEmpty(), c.error);
        EXPECT_EQ(plan.networkLast,
                  !c.commands.empty() && uint8_t(c.commands.back().at(2)) == CMD_SET_NETWORK);
    }
}

TEST(ApplyPlanTest, ExpectedReadBackHoldsTheChangesButNotTheNetwork) {
    ConfigDocument document;
    document.ip = kOtherIp;
    document.channels = {Channel(4)};
    document.channels[0].remotePort = 7004;
    const DeviceReading device = FullDevice();
    const ApplyPlan plan = PlanApply(document, device, {true, false});

    EXPECT_EQ(plan.expected.channels[3].remotePort, 7004);
    EXPECT_EQ(plan.expected.ip, device.config.ip);  // checked by its echo, not the read-back
    EXPECT_TRUE(CompareReadBack(plan.expected, device, false).size() == 1);
    DeviceReading after = device;
    after.config.channels[3].remotePort = 7004;
    EXPECT_TRUE(CompareReadBack(plan.expected, after, false).isEmpty());
}

TEST(ApplyPlanTest, ReadBackComparesOnlyWhatTheReplyCarries) {
    DeviceConfig expected = DeviceConfig::FactoryDefaults();
    expected.channels[5].localPort = 1;  // channel 6: not in a 72-byte reply
    expected.channels[0].serial = kSerial115200_8E2;
    expected.mac[5] = 0x77;
    EXPECT_TRUE(CompareReadBack(expected, ShortFormDevice(), false).isEmpty());
    EXPECT_EQ(CompareReadBack(expected, FullDevice(), false).size(), 2);
    EXPECT_EQ(CompareReadBack(expected, FullDevice(), true).size(), 3);
}

TEST(ApplyPlanTest, EchoMustCarryWhatWasSent) {
    const QByteArray port = SetPortCommand(CMD_SET_LOCAL_PORT, 2, 8002);
    QByteArray echo = port;
    echo[2] = char(RPL_LOCAL_PORT);
    QByteArray otherPort = echo;
    otherPort[6] = char(0x43);
    QByteArray macOk = MakeFrame(RPL_SET_MAC, QByteArray(1, char(kMacSetSuccess)));
    QByteArray macFailed = MakeFrame(RPL_SET_MAC, QByteArray(1, 0));
    const QByteArray mac = SetMacCommand(MacAddress{4, 1, 2, 3, 4, 5});

    EXPECT_TRUE(EchoFault(port, echo).isEmpty());
    EXPECT_FALSE(EchoFault(port, otherPort).isEmpty());
    EXPECT_TRUE(EchoFault(mac, macOk).isEmpty());
    EXPECT_FALSE(EchoFault(mac, macFailed).isEmpty());
}

TEST(ApplyPlanTest, MacFirstByteMustBeANonZeroMultipleOfFour) {
    EXPECT_TRUE(MacRefusal(MacAddress{0x04, 0x12, 0x34, 0x56, 0x78, 0x9A}).isEmpty());
    EXPECT_FALSE(MacRefusal(MacAddress{0x51, 0, 0, 0, 0, 1}).isEmpty());
    EXPECT_FALSE(MacRefusal(MacAddress{0x00, 0, 0, 0, 0, 1}).isEmpty());
}

}  // namespace
}  // namespace tarnel::cli
