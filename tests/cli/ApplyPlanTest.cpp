// The plan of an apply: which commands differ between a document and what the device reported,
// in which order, and what the read-back and the echoes must show.
#include <gtest/gtest.h>

#include "device/ApplyPlan.h"
#include "model/Outcome.h"
#include "wire/CommandFrames.h"

namespace tarnel::cli {
namespace {

// A reading that carries everything: the factory values, all the channels and the serial bytes.
// Tests alter a copy of it to make a device that differs in one respect.
DecodedConfig FullDevice() {
    DecodedConfig d;
    d.config = DeviceConfig::FactoryDefaults();
    d.channels = kChannelCount;
    d.serial = true;
    return d;
}

// config still holds factory values for channels 4 to 8 and for the serial bytes, but channels and
// serial mark them as not reported. Code under test has to go by those two fields and not by what
// config happens to contain.
DecodedConfig ShortFormDevice() {
    DecodedConfig d = FullDevice();
    d.channels = 3;
    d.serial = false;
    return d;
}

// Channel numbers count from 1, while the arrays of a DeviceConfig count from 0: document channel
// 3 is compared with config.channels[2].
ChannelDocument Channel(int number) {
    ChannelDocument c;
    c.channel = number;
    return c;
}

constexpr uint32_t kOtherIp = HostAddress(10, 0, 0, 7);
// The arguments are choices, not values: 8 stands for 115200 baud, 1 for 8 data bits, 2 for even
// parity and the last 1 for 2 stop bits. RenderTest writes 115200 8N1 as (8, 1, 0, 0).
const uint8_t kSerial115200_8E2 = EncodeSerialByte(8, 1, 2, 1);

// commands is the exact list in sending order. notes is the number of lines LeftAlone must return,
// and error means that PlanApply must refuse the document. The last two have defaults, so a row
// that expects neither can leave them out.
struct PlanCase {
    const char* name;
    ConfigDocument document;
    DecodedConfig device;
    PlanOptions options;
    std::vector<QByteArray> commands;
    int notes = 0;
    bool error = false;
};

std::vector<PlanCase> PlanCases() {
    const DeviceConfig factory = DeviceConfig::FactoryDefaults();
    std::vector<PlanCase> cases;

    ConfigDocument same = DocumentFromConfig(factory, nullptr);
    cases.push_back({"document equal to the device", same, FullDevice(), {true, true}, {}});

    ConfigDocument ports;
    // The index into a document's channels is a position in its list, not a channel number:
    // ports.channels[0] is channel 3 and ports.channels[1] is channel 8.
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
    // The serial settings travel in one byte, so three keys give a single command. The key left
    // out, data bits, is filled from the device's reading, which makes 115200 8E2.
    serial.channels[0].baud = 115200;
    serial.channels[0].parity = 2;
    serial.channels[0].stopBits = 2;  // data bits stay the device's 8
    cases.push_back({"serial keys laid over the device's byte",
                     serial,
                     FullDevice(),
                     {},
                     {SetSerialCommand(2, kSerial115200_8E2)}});

    ConfigDocument client;
    client.channels = {Channel(1)};
    // Mode 1 is a client, while the factory unit reports a server. The refusal covers the whole
    // document, so the local port beside it, which could be sent alone, is not planned either.
    client.channels[0].mode = 1;
    client.channels[0].localPort = 9001;
    cases.push_back({"a client asked of a server: refused, nothing sent",
                     client,
                     FullDevice(),
                     {},
                     {},
                     0,
                     true});
    DecodedConfig clientDevice = FullDevice();
    // Modes 1 and 2 both count as client, so the document's 1 does not conflict with this 2 and
    // the port command goes out.
    clientDevice.config.channels[0].mode = 2;
    cases.push_back({"client 1 asked of client 2: only server and client are told apart",
                     client,
                     clientDevice,
                     {},
                     {SetPortCommand(CMD_SET_LOCAL_PORT, 1, 9001)}});

    ConfigDocument network;
    // Used by two rows. Without flags only the channel's port is sent, and the differing ip and
    // mac account for two notes; with both flags they become commands and no note remains.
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
    // What the device has already is no news: no note that it was left alone.
    ConfigDocument own;
    own.ip = factory.ip;
    own.mask = factory.mask;
    own.mac = factory.mac;
    cases.push_back({"the device's own network and mac without their flags: nothing said",
                     own,
                     FullDevice(),
                     {},
                     {},
                     0});
    // The document names only an ip, but the network command carries all three values, so mask and
    // gateway come from the device. The options are given as network first, then MAC.
    cases.push_back({"network last, mac before it, with the flags",
                     network,
                     FullDevice(),
                     {true, true},
                     {SetPortCommand(CMD_SET_LOCAL_PORT, 1, 9001), SetMacCommand(*network.mac),
                      SetNetworkCommand(kOtherIp, factory.mask, factory.gate)}});

    // On a reading of three channels without serial bytes, channel 2's local port is known and
    // equal, so it is skipped. Its serial setting and channel 5's port equal the factory values
    // too, but the device did not report them, so equality cannot be established and both are
    // sent.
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
                      SetPortCommand(CMD_SET_LOCAL_PORT, 5, factory.channels[4].localPort)}});

    // Only the baud rate is named. Data bits, parity and stop bits would have to come from the
    // device's serial byte, which this reading lacks, so no complete byte can be formed and the
    // plan is refused.
    ConfigDocument partialSerial;
    partialSerial.channels = {Channel(1)};
    partialSerial.channels[0].baud = 19200;
    cases.push_back({"72-byte device: a partial serial setting cannot be laid over anything",
                     partialSerial,
                     ShortFormDevice(),
                     {},
                     {},
                     0,
                     true});
    return cases;
}

TEST(ApplyPlanTest, SendsOnlyWhatDiffersInItsOrder) {
    for (const PlanCase& c : PlanCases()) {
        SCOPED_TRACE(c.name);
        const Expected<ApplyPlan> plan = PlanApply(c.document, c.device, c.options);
        // Checked before the plan's own result, so refused documents must give the right number of
        // notes as well.
        const QStringList notes = LeftAlone(c.document, c.device, c.options);
        EXPECT_EQ(notes.size(), c.notes) << notes.join(QLatin1Char('\n')).toStdString();
        // A mismatch here ends the whole test, not just this row, since the lines below need to
        // know whether plan holds a value.
        ASSERT_EQ(!plan, c.error);
        if (!plan) {
            EXPECT_EQ(plan.error().cause, Cause::unsupported);
            continue;
        }
        EXPECT_EQ(plan->commands, c.commands);
        // networkLast must be true exactly when the final command sets the network. The emptiness
        // test comes first because back() on an empty vector is undefined.
        EXPECT_EQ(plan->networkLast,
                  !c.commands.empty() && FrameView(c.commands.back()).command() == CMD_SET_NETWORK);
    }
}

TEST(ApplyPlanTest, ExpectedReadBackHoldsTheChangesButNotTheNetwork) {
    ConfigDocument document;
    document.ip = kOtherIp;
    document.channels = {Channel(4)};
    document.channels[0].remotePort = 7004;
    const DecodedConfig device = FullDevice();
    // Network changes are allowed here, so the ip is part of the plan, yet it must not appear in
    // the expected read-back.
    const Expected<ApplyPlan> planned = PlanApply(document, device, {true, false});
    ASSERT_TRUE(planned);
    const ApplyPlan& plan = *planned;

    EXPECT_EQ(plan.expected.channels[3].remotePort, 7004);
    EXPECT_EQ(plan.expected.ip, device.config.ip);  // checked by its echo, not the read-back
    // The untouched reading still has the old remote port, which is the single difference. The ip
    // does not add a second one.
    EXPECT_EQ(VerifyReading(plan, device).differences.size(), 1);
    DecodedConfig after = device;
    after.config.channels[3].remotePort = 7004;
    EXPECT_TRUE(VerifyReading(plan, after).ok());
    // Flipping the lowest bit of the last byte is enough to make the MAC differ from the expected
    // one, though the document never named a MAC.
    after.config.mac[5] ^= 1;
    EXPECT_EQ(VerifyReading(plan, after).differences.size(), 1) << "an unasked MAC change shows";
}

// Five changes planned on a 92-byte reading; what a read-back in each form shows of them.
TEST(ApplyPlanTest, VerificationIsDecidedByWhatTheReadBackCarries) {
    ConfigDocument document;
    document.channels = {Channel(1), Channel(2), Channel(4), Channel(6), Channel(7)};
    document.channels[0].localPort = 7001;
    document.channels[1].remotePort = 7102;
    document.channels[2].remoteIp = kOtherIp;
    document.channels[3].localPort = 7006;
    // Channel 7 is asked to be a server, which the full reading says it is already. That needs no
    // command, hence four commands for five named values, but it remains something to verify.
    document.channels[4].mode = 0;
    const Expected<ApplyPlan> planned = PlanApply(document, FullDevice(), {});
    ASSERT_TRUE(planned);
    const ApplyPlan& plan = *planned;
    ASSERT_EQ(plan.commands.size(), 4u);

    // The four commanded changes are entered by hand as if the device had taken them. Channel 7's
    // mode already matches, so this reading verifies completely.
    DecodedConfig full = FullDevice();
    full.config.channels[0].localPort = 7001;
    full.config.channels[1].remotePort = 7102;
    full.config.channels[3].remoteIp = kOtherIp;
    full.config.channels[5].localPort = 7006;
    EXPECT_TRUE(VerifyReading(plan, full).ok());

    DecodedConfig shortForm = full;  // channels 4-8 and the serial bytes are not carried
    shortForm.channels = 3;
    shortForm.serial = false;
    // Channels 1 and 2 lie within the three reported and match. The values on channels 4, 6 and 7
    // cannot be compared, so they are listed as unreadable instead of counted as differences, and
    // that alone keeps ok() false.
    const Verification v = VerifyReading(plan, shortForm);
    EXPECT_TRUE(v.differences.isEmpty()) << v.differences.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(v.unreadable, (QStringList{QStringLiteral("channel 4: remote IP"),
                                         QStringLiteral("channel 6: local port"),
                                         QStringLiteral("channel 7: work mode")}));
    EXPECT_FALSE(v.ok());

    // Channel 1 is reported even in the short form, so 10001 against the planned 7001 is a real
    // difference and not an unreadable value.
    shortForm.config.channels[0].localPort = 10001;  // not taken after all
    EXPECT_EQ(VerifyReading(plan, shortForm).differences.size(), 1);
}

TEST(ApplyPlanTest, ModeNotReportedIsNeitherRefusedNorVerified) {
    ConfigDocument document;
    document.channels = {Channel(5)};
    // A client on channel 5, which a three-channel reading does not cover. If the device had
    // reported a server there, the plan would be refused; here nothing is known to conflict, so
    // planning succeeds without a command and the read-back lists the mode as unreadable.
    document.channels[0].mode = 1;
    const Expected<ApplyPlan> planned = PlanApply(document, ShortFormDevice(), {});
    ASSERT_TRUE(planned);
    const ApplyPlan& plan = *planned;
    EXPECT_TRUE(plan.commands.empty());
    EXPECT_EQ(VerifyReading(plan, ShortFormDevice()).unreadable.size(), 1);
}

struct ReplyCase {
    const char* name;
    QByteArray command;
    QByteArray reply;
    CommandOutcome outcome;
};

TEST(ApplyPlanTest, EachReplyGivesItsCommandOneOutcome) {
    const QByteArray port = SetPortCommand(CMD_SET_LOCAL_PORT, 2, 8002);
    QByteArray echo = port;
    // Byte 2 of a frame is its code. The matching echo is the command with that byte replaced by
    // the reply code and the rest unchanged.
    echo[2] = char(RPL_LOCAL_PORT);
    QByteArray otherPort = echo;
    // 8002 is 0x1F42. Writing 0x43 over byte 6 leaves the reply code right but makes the echoed
    // port differ from the one sent.
    otherPort[6] = char(0x43);
    QByteArray remotePortEcho = echo;
    remotePortEcho[2] = char(RPL_REMOTE_PORT);
    const QByteArray mac = SetMacCommand(MacAddress{4, 1, 2, 3, 4, 5});
    const QByteArray failed = MakeFrame(RPL_FAILED, {});
    // The rows separate a wrong value under the right code (Mismatch) from a code that does not
    // answer this command (Unknown). The two confirm rows carry identical payloads, so only the
    // reply code decides between them.
    const std::vector<ReplyCase> cases = {
        {"echo matches", port, echo, CommandOutcome::Applied},
        {"echo of another port", port, otherPort, CommandOutcome::Mismatch},
        {"226", port, failed, CommandOutcome::Refused},
        {"another reply code", port, remotePortEcho, CommandOutcome::Unknown},
        {"MAC taken", mac, MakeFrame(RPL_SET_MAC, QByteArray(1, char(kMacSetSuccess))),
         CommandOutcome::Applied},
        {"MAC not taken", mac, MakeFrame(RPL_SET_MAC, QByteArray(1, 0)), CommandOutcome::Refused},
        {"confirm answered", RequestCommand(CMD_CONFIRM),
         MakeFrame(RPL_CONFIRM, QByteArray(kConfigPayloadLong, 0)), CommandOutcome::Applied},
        {"confirm answered as a query", RequestCommand(CMD_CONFIRM),
         MakeFrame(RPL_CONFIG, QByteArray(kConfigPayloadLong, 0)), CommandOutcome::Unknown},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Judgement j = JudgeReply(c.command, c.reply);
        EXPECT_EQ(j.outcome, c.outcome);
        // A reason accompanies each outcome except Applied, where it must be empty.
        EXPECT_EQ(j.reason.isEmpty(), c.outcome == CommandOutcome::Applied);
    }
}

TEST(ApplyPlanTest, MacFirstByteMustBeANonZeroMultipleOfFour) {
    // 0x04 is 4 and passes; 0x51 is 81, not a multiple of four; 0x00 is a multiple but zero. A
    // multiple of four has the two lowest bits clear, which in a MAC address mark group and
    // locally administered addresses.
    EXPECT_TRUE(CheckDeviceMac(MacAddress{0x04, 0x12, 0x34, 0x56, 0x78, 0x9A}));
    EXPECT_FALSE(CheckDeviceMac(MacAddress{0x51, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(CheckDeviceMac(MacAddress{0x00, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace tarnel::cli

namespace tarnel::cli {
namespace {

TEST(RenderTest, EveryValueNamedBecomesItsFrameInSendingOrderWithoutADevice) {
    ConfigDocument d;
    ChannelDocument two = Channel(2);
    two.localPort = 7002;
    two.remoteIp = kOtherIp;
    two.baud = 115200;  // the rest of the serial byte: the factory's 8N1
    two.mode = 0;
    d.channels.push_back(two);
    d.mac = MacAddress{0x04, 0x12, 0, 0, 0, 1};
    d.ip = kOtherIp;
    // No reading is passed in, so what the document omits comes from the factory values: 8N1
    // beside the named baud rate, and mask and gateway beside the named ip. Channel values come
    // first, then the MAC, then the network; the mode yields no frame.
    const Rendering r = RenderDocument(d);
    EXPECT_EQ(
        r.commands,
        (std::vector<QByteArray>{
            SetPortCommand(CMD_SET_LOCAL_PORT, 2, 7002),
            SetRemoteIpCommand(2, kOtherIp),
            SetSerialCommand(2, EncodeSerialByte(8, 1, 0, 0)),
            SetMacCommand(*d.mac),
            SetNetworkCommand(kOtherIp, HostAddress(255, 255, 255, 0), HostAddress(192, 168, 1, 1)),
        }));
    EXPECT_EQ(r.notes.size(), 3) << qPrintable(r.notes.join("; "));
    EXPECT_TRUE(RenderDocument(ConfigDocument{}).commands.empty());
}

TEST(RenderTest, AReplacedChannelTakesTheFactoryValueForWhatItLeavesOut) {
    ConfigDocument d;
    ChannelDocument three = Channel(3);
    three.localPort = 7003;
    three.parity = 2;
    d.channels.push_back(three);
    // Values the document names survive, here port 7003 and parity 2, and the gaps are filled from
    // factory channel 3. Serial keys are filled one by one, so parity 2 stands beside 9600 baud, 8
    // data bits and 1 stop bit.
    const ConfigDocument filled = WithFactoryChannelValues(d);
    ASSERT_EQ(filled.channels.size(), 1u);
    const ChannelDocument& c = filled.channels[0];
    EXPECT_EQ(c.localPort, 7003);
    EXPECT_EQ(c.remotePort, 10003);
    EXPECT_EQ(c.remoteIp, HostAddress(192, 168, 1, 222));
    EXPECT_EQ(c.baud, 9600);
    EXPECT_EQ(c.dataBits, 8);
    EXPECT_EQ(c.parity, 2);
    EXPECT_EQ(c.stopBits, 1);
    EXPECT_FALSE(c.mode.has_value()) << "no command sets it";
}

// What differs from a document, as a watch names it: every value the document names that the
// unit holds otherwise, the network values included, the work mode too though no plan can set
// it, the MAC (the unit's identity) not; from one reading to the next, the MAC too.
TEST(ApplyPlanTest, DifferencesNameEveryValueThatDiffersWithItsTwoSides) {
    const DecodedConfig device = FullDevice();
    // Starting from the device's own values means that only the edits below can show up as
    // differences.
    ConfigDocument document = DocumentFromConfig(device.config, nullptr);
    document.channels[1].localPort = 8002;
    document.channels[4].mode = 1;
    document.ip = kOtherIp;
    document.mac = MacAddress{0x04, 0x12, 0, 0, 0, 1};
    // The left value is the device's and the right one the document's, channels before network
    // values. The document's MAC differs as well but must not be listed.
    const std::vector<ValueDifference> expected = {
        {"channel 2 local port", "10002", "8002"},
        {"channel 5 work mode", "server", "client"},
        {"ip", "192.168.1.200", "10.0.0.7"},
    };
    EXPECT_EQ(DocumentDifferences(document, device), expected);
    EXPECT_TRUE(DocumentDifferences(DocumentFromConfig(device.config, nullptr), device).empty());

    DecodedConfig later = device;
    later.config.channels[0].serial = kSerial115200_8E2;
    later.config.mac = *document.mac;
    // Between two readings the left value is the earlier one. The serial settings appear as one
    // entry although baud, parity and stop bits all changed.
    const std::vector<ValueDifference> changed = {
        {"channel 1 serial settings", "9600 8N1", "115200 8E2"},
        {"mac", "04-12-34-56-78-9A", "04-12-00-00-00-01"},
    };
    EXPECT_EQ(ReadingDifferences(device, later), changed);
    EXPECT_FALSE(PlanApply(document, device, {true, false, true}))
        << "no command sets the work mode: the watch names it all the same";
}

}  // namespace
}  // namespace tarnel::cli
