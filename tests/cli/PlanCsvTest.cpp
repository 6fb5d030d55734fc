// The address plan: what a row makes of the base document and a unit, and the faults of a
// plan named by file and line before any unit is asked.
#include <gtest/gtest.h>

#include "io/PlanCsv.h"

namespace tarnel::cli {
namespace {

DeviceReading Unit() {
    DeviceReading unit;
    unit.config = DeviceConfig::FactoryDefaults();
    unit.config.mac = {0x04, 0x12, 0x7F, 0x00, 0x00, 0x0A};
    unit.channels = kChannelCount;
    unit.serial = true;
    return unit;
}

// Merges three sources into one document: the row's values, the base's channel settings, and the
// unit's own values for network fields the row leaves out.
TEST(PlanCsvTest, ARowGivesTheBaseTheUnitsOwnValuesAndItsMac) {
    ConfigDocument base;
    ChannelDocument two;
    // The base and the row both speak of channel 2, one giving the baud rate and the other the
    // local port. Both must survive in one channel entry.
    two.channel = 2;
    two.baud = 19200;
    base.channels.push_back(two);
    // The text also exercises the reader: a comment line before the header, spaces around the IP
    // that must be dropped, and a quoted name whose comma must not split the field.
    const AddressPlan plan = ParseAddressPlan(
        "# line 3\nmac,ip,mask,name,ch2.localPort,ch3.parity\n"
        "04-12-7F-00-00-0A, 10.1.0.11 ,255.255.0.0,\"press 3, east\",7002,E\n",
        QStringLiteral("plan.csv"), base);
    ASSERT_TRUE(plan.error.isEmpty()) << qPrintable(plan.error);
    ASSERT_EQ(plan.rows.size(), 1u);
    EXPECT_TRUE(plan.byMac);
    const ConfigDocument d = UnitDocument(plan, plan.rows[0], Unit());
    EXPECT_EQ(d.ip, HostAddress(10, 1, 0, 11));
    EXPECT_EQ(d.mask, HostAddress(255, 255, 0, 0));
    EXPECT_EQ(d.gateway, HostAddress(192, 168, 1, 1)) << "the unit's own, the row has none";
    EXPECT_EQ(d.mac, Unit().config.mac);
    EXPECT_EQ(d.name, QStringLiteral("press 3, east"));
    ASSERT_NE(d.Channel(2), nullptr);
    EXPECT_EQ(d.Channel(2)->baud, 19200);
    EXPECT_EQ(d.Channel(2)->localPort, 7002);
    // The base has no channel 3, so the row's parity column alone must create the entry; its
    // letter E becomes the value 2.
    ASSERT_NE(d.Channel(3), nullptr);
    EXPECT_EQ(d.Channel(3)->parity, 2);
}

TEST(PlanCsvTest, FaultsAreNamedByFileAndLine) {
    // Two spellings of one MAC, with dashes or with colons in lower case, must count as the same
    // unit, while the message quotes the text as the plan has it.
    const std::pair<const char*, const char*> cases[] = {
        {"mac,mask\n", "plan.csv:1: the header must start with mac or address and name ip"},
        {"ip,mac\n", "plan.csv:1: unknown column \"mac\""},
        {"mac,ip,colour\n", "plan.csv:1: unknown column \"colour\""},
        {"mac,ip\n04-12-7F-00-00,10.1.0.1\n", "plan.csv:2: mac \"04-12-7F-00-00\" is not a MAC"},
        {"address,ip\n127.0.0.10,10.1.0.300\n", "plan.csv:2: ip \"10.1.0.300\" is not a dotted"},
        {"address,ip,ch1.baud\n127.0.0.10,10.1.0.1,14400\n",
         "plan.csv:2: channels[0].baud: 14400 is not a rate the device knows"},
        {"address,ip\n127.0.0.10,10.1.0.1\n127.0.0.10,10.1.0.2\n",
         "plan.csv:3: 127.0.0.10 is planned twice"},
        {"address,ip\n127.0.0.10,10.1.0.1\n127.0.0.11,10.1.0.1\n",
         "plan.csv:3: ip 10.1.0.1 is given to two units"},
        {"address,ip\n", "plan.csv: no unit planned"},
        {"mac,ip\n04-12-7F-00-00-0A,10.1.0.1\n04:12:7f:00:00:0a,10.1.0.2\n",
         "plan.csv:3: 04:12:7f:00:00:0a is planned twice"},
        {"mac,ip,name\n04-12-7F-00-00-0A,10.1.0.1,p3\n04-12-7F-00-00-0B,10.1.0.2,p3\n",
         "plan.csv:3: the name p3 is given to two units"},
        {"mac,ip,ip\n", "plan.csv:1: the column \"ip\" is named twice"},
        {"address,ip,gateway\n127.0.0.10,10.1.0.1\n",
         "plan.csv:2: 2 field(s) where the header names 3"},
        {"address,ip\n127.0.0.10,10.1.0.1,10.1.0.254\n",
         "plan.csv:2: 3 field(s) where the header names 2"},
    };
    for (const auto& [csv, said] : cases) {
        const AddressPlan plan = ParseAddressPlan(csv, QStringLiteral("plan.csv"), {});
        // Only the start is compared, so a message may go on to explain more.
        EXPECT_TRUE(plan.error.startsWith(QString::fromUtf8(said))) << qPrintable(plan.error);
        // A fault leaves no rows at all, even where the first row was good, so a caller cannot
        // work through half a plan.
        EXPECT_TRUE(plan.rows.empty());
    }
}

}  // namespace
}  // namespace tarnel::cli
