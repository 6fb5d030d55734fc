// The address plan: what a row makes of the base document and a unit, and the faults of a
// plan named by file and line before any unit is asked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "CliTestSupport.h"
#include "io/Files.h"
#include "io/PlanCsv.h"

namespace tarnel::cli {
namespace {

DecodedConfig Unit() {
    DecodedConfig unit;
    unit.config = DeviceConfig::FactoryDefaults();
    unit.config.mac = {0x04, 0x12, 0x7F, 0x00, 0x00, 0x0A};
    unit.channels = kChannelCount;
    unit.serial = true;
    return unit;
}

TEST(PlanCsvTest, ARowGivesTheBaseTheUnitsOwnValuesAndItsMac) {
    ConfigDocument base;
    ChannelDocument two;
    two.channel = 2;
    two.baud = 19200;
    base.channels.push_back(two);
    const Expected<AddressPlan> read = ParseAddressPlan(
        "# line 3\nmac,ip,mask,name,ch2.localPort,ch3.parity\n"
        "04-12-7F-00-00-0A, 10.1.0.11 ,255.255.0.0,\"press 3, east\",7002,E\n",
        QStringLiteral("plan.csv"), base);
    ASSERT_TRUE(read) << qPrintable(Text(read.error()));
    const AddressPlan& plan = *read;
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
    ASSERT_NE(d.Channel(3), nullptr);
    EXPECT_EQ(d.Channel(3)->parity, 2);
}

TEST(PlanCsvTest, FaultsAreNamedByFileAndLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"mac,mask\n", "plan.csv:1: the header must start with mac or address and name ip"},
        {"ip,mac\n", "plan.csv:1: unknown column \"mac\""},
        {"mac,ip,colour\n", "plan.csv:1: unknown column \"colour\""},
        {"mac,ip\n04-12-7F-00-00,10.1.0.1\n", "plan.csv:2: mac \"04-12-7F-00-00\" is not a MAC"},
        {"address,ip\n127.0.0.10,10.1.0.300\n", "plan.csv:2: ip \"10.1.0.300\" is not a dotted"},
        {"address,ip,ch1.baud\n127.0.0.10,10.1.0.1,14400\n",
         "plan.csv:2: ch1.baud: 14400 is not a rate the device knows"},
        {"address,ip,ch3.stopBits\n127.0.0.10,10.1.0.1,3\n", "plan.csv:2: ch3.stopBits: 3 is not"},
        {"address,ip,ch1.colour\n127.0.0.10,10.1.0.1,red\n", "plan.csv:2: ch1.colour: unknown key"},
        {"address,ip,ch1.channel\n", "plan.csv:1: ch1.channel is no column"},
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
        // Quoting broken as RFC 4180 has it: refused where it breaks, never read as a guess.
        {"mac,ip,name\n04-12-7F-00-00-0A,10.1.0.1,\"abc\n", "plan.csv:2: the quote opened here"},
        {"mac,ip,name\n04-12-7F-00-00-0A,10.1.0.1,\"a\nb\n\n", "plan.csv:2: the quote opened here"},
        {"mac,ip,name\n04-12-7F-00-00-0A,10.1.0.1,ab\"c\"d\n",
         "plan.csv:2: a double quote inside a field that does not start with one"},
        {"mac,ip,name\n\n04-12-7F-00-00-0A,10.1.0.1,\"ab\"c\n",
         "plan.csv:3: text after the closing quote"},
        {"mac,ip,name\n04-12-7F-00-00-0A,10.1.0.1,p\xFF"
         "3\n",
         "plan.csv:2: not UTF-8 text"},
        // What no document may hold, and MACs no unit has.
        {"mac,ip,name\n04-12-7F-00-00-0A,10.1.0.1,\"p\n3\"\n",
         "plan.csv:2: name: \"p\\u000A3\" holds a control character"},
        {"mac,ip\n\x1B[2J,10.1.0.1\n", "plan.csv:2: mac \"\\u001B[2J\" is not a MAC"},
        {"mac,ip\n05-12-7F-00-00-0A,10.1.0.1\n",
         "plan.csv:2: mac 05-12-7F-00-00-0A is a multicast MAC"},
        {"mac,ip\nFF-FF-FF-FF-FF-FF,10.1.0.1\n",
         "plan.csv:2: mac FF-FF-FF-FF-FF-FF is the broadcast"},
        {"mac,ip\n00:00:00:00:00:00,10.1.0.1\n", "plan.csv:2: mac 00:00:00:00:00:00 is all zero"},
    };
    for (const auto& [csv, said] : cases) {
        const Expected<AddressPlan> plan = ParseAddressPlan(csv, QStringLiteral("plan.csv"), {});
        ASSERT_FALSE(plan) << said;
        EXPECT_TRUE(Text(plan.error()).startsWith(QString::fromUtf8(said)))
            << qPrintable(Text(plan.error()));
    }
}

// RFC 4180: a quoted field holds commas, doubled quotes and line breaks; records end in LF or
// CRLF; a byte order mark before the header is the one a spreadsheet writes.
TEST(PlanCsvTest, FieldsAreReadAsRfc4180HasThem) {
    const Expected<AddressPlan> read = ParseAddressPlan(
        "\xEF\xBB\xBFmac,ip,name,ch1.description\r\n"
        "04-12-7F-00-00-0A,10.1.0.11,\"press \"\"3\"\", east\",\"to the\r\nweighbridge\"\r\n"
        "# a comment\r\n"
        "04-12-7F-00-00-0B,10.1.0.12,\"\u5382-4\",\"\"\r\n",
        QStringLiteral("plan.csv"), {});
    ASSERT_TRUE(read) << qPrintable(Text(read.error()));
    const AddressPlan& plan = *read;
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.rows[0].line, 2);
    EXPECT_EQ(plan.rows[0].name, QStringLiteral("press \"3\", east"));
    EXPECT_EQ(plan.rows[1].line, 5) << "the quoted line break is a line of the file";
    EXPECT_EQ(plan.rows[1].name, QString::fromUtf8("\u5382-4"));
}

// Names no document may hold, said by the column, wherever the channel stands in the base.
TEST(PlanCsvTest, AFaultIsNamedByItsColumn) {
    ConfigDocument base;
    for (const int number : {7, 2}) {
        ChannelDocument channel;
        channel.channel = number;
        base.channels.push_back(channel);
    }
    const QString longName(100001, QLatin1Char('n'));
    const std::pair<QByteArray, const char*> cases[] = {
        {"address,ip,ch2.parity\n127.0.0.10,10.1.0.1,X\n", "plan.csv:2: ch2.parity: \"X\" is not"},
        {"address,ip,ch2.parity,ch7.baud\n127.0.0.10,10.1.0.1,X,14400\n",
         "plan.csv:2: ch7.baud: 14400 is not a rate"},
        {"address,ip,ch8.dataBits,ch2.colour\n127.0.0.10,10.1.0.1,9,red\n",
         "plan.csv:2: ch2.colour: unknown key"},
        {"address,ip,name\n127.0.0.10,10.1.0.1,a" + QByteArray(1, '\0') + "b\n",
         "plan.csv:2: name: \"a\\u0000b\" holds a control character"},
        {"address,ip,name\n127.0.0.10,10.1.0.1,\x1B[31mred\n",
         "plan.csv:2: name: \"\\u001B[31mred\" holds a control character"},
        {"address,ip,name\n127.0.0.10,10.1.0.1,bell\x07\n", "plan.csv:2: name: \"bell\\u0007\""},
        {"address,ip,name\n127.0.0.10,10.1.0.1," + longName.toUtf8() + "\n",
         "plan.csv:2: name: 100001 characters, more than the 100 a name may have"},
    };
    for (const auto& [csv, said] : cases) {
        const Expected<AddressPlan> plan = ParseAddressPlan(csv, QStringLiteral("plan.csv"), base);
        ASSERT_FALSE(plan) << said;
        EXPECT_TRUE(Text(plan.error()).startsWith(QString::fromUtf8(said)))
            << qPrintable(Text(plan.error()));
    }
}

// The plan command: a refusal leaves no folder behind; a plan that names all a document
// needs wants no base.
class PlanCommandTest : public ::testing::Test {
  public:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Write(const QString& name, const QByteArray& bytes) {
        return test::WriteFile(dir, name, bytes);
    }
    // A folder two levels below the temporary one, neither there yet.
    QString Site() const { return dir.filePath(QStringLiteral("out/site")); }
    QTemporaryDir dir;
};

TEST_F(PlanCommandTest, ARefusedPlanLeavesNoFolderBehind) {
    test::SimulatedDevice unit;  // mask 255.255.255.0
    ASSERT_FALSE(unit.address.isEmpty());
    const QString broadcast = unit.address.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".255");
    const QString base = Write(QStringLiteral("base.json"), test::Document({}));
    const QString good =
        Write(QStringLiteral("good.csv"),
              "mac,ip,mask,gateway\n04-12-7F-00-00-0A,10.1.0.11,255.255.0.0,10.1.0.1\n");
    const struct {
        QStringList arguments;
        const char* said;
    } cases[] = {
        {{Write("bad.csv", "mac,ip\n04-12-7F-00-00,10.1.0.1\n"), "--base", base}, "bad.csv:2: mac"},
        {{Write("nomask.csv", "mac,ip\n04-12-7F-00-00-0A,10.1.0.1\n"), "--base", base},
         "nomask.csv:2: no mask or gateway for 04-12-7F-00-00-0A"},
        {{good, "--base", base, "127.0.0.300"}, "\"127.0.0.300\""},
        // Found and read: the unit's own mask makes the planned ip its subnet's broadcast.
        {{Write("unlivable.csv", ("address,ip\n" + unit.address + "," + broadcast + "\n").toUtf8()),
          "--base", base, unit.address},
         "unlivable.csv:2: ip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const test::CliRun run = test::RunInProcess(QStringList{QStringLiteral("plan")} +
                                                    c.arguments + QStringList{"-d", Site()});
        EXPECT_EQ(run.code, kExitInput) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out"))));
    }
    const test::CliRun written = test::RunInProcess({"plan", good, "--base", base, "-d", Site()});
    EXPECT_EQ(written.code, kExitOk) << written.err.toStdString();
    EXPECT_TRUE(QFileInfo(Site() + QStringLiteral("/10.1.0.11.json")).isFile());
}

// The bytes of the documents: the base's channels in its order with the row's keys laid over
// them, the row's other channels after them by number, a text escaped as JSON has it.
TEST_F(PlanCommandTest, EachDocumentIsTheBaseWithItsRowLaidOver) {
    const QString base =
        Write(QStringLiteral("base.json"),
              R"({"format": "tarnel-device-config", "version": 1, "name": "base \"unit\"",
            "mask": "255.255.0.0", "channels": [{"channel": 7, "baud": 9600, "parity": "odd"},
            {"channel": 2, "mode": 0, "localPort": 4002, "remoteIp": "10.9.0.2",
             "description": "kept out"}]})");
    const QString csv = Write(
        QStringLiteral("plan.csv"),
        "mac,ip,gateway,name,ch2.localPort,ch5.stopBits,ch7.parity,ch1.description,ch3.remoteIp\n"
        "04-12-7F-00-00-0A,10.1.0.11,10.1.0.1,\"press \"\"3\"\", \xE5\x8E\x82\",7002,2,N,note,"
        "10.2.0.3\n"
        "04-12-7F-00-00-0B,10.1.0.12,10.1.0.1,,,,,,\n");
    const test::CliRun run = test::RunInProcess({"plan", csv, "--base", base, "-d", Site()});
    ASSERT_EQ(run.code, kExitOk) << run.err.toStdString();
    const std::pair<const char*, QByteArray> written[] = {
        {"10.1.0.11.json",
         "{\n  \"format\": \"tarnel-device-config\",\n  \"version\": 1,\n"
         "  \"name\": \"press \\\"3\\\", \xE5\x8E\x82\",\n  \"ip\": \"10.1.0.11\",\n"
         "  \"mask\": \"255.255.0.0\",\n  \"gateway\": \"10.1.0.1\",\n"
         "  \"mac\": \"04-12-7F-00-00-0A\",\n  \"channels\": [\n"
         "    {\"channel\": 7, \"baud\": 9600, \"parity\": \"none\"},\n"
         "    {\"channel\": 2, \"mode\": 0, \"localPort\": 7002, \"remoteIp\": \"10.9.0.2\"},\n"
         "    {\"channel\": 1},\n    {\"channel\": 3, \"remoteIp\": \"10.2.0.3\"},\n"
         "    {\"channel\": 5, \"stopBits\": 2}\n  ]\n}\n"},
        {"10.1.0.12.json",
         "{\n  \"format\": \"tarnel-device-config\",\n  \"version\": 1,\n"
         "  \"name\": \"base \\\"unit\\\"\",\n  \"ip\": \"10.1.0.12\",\n"
         "  \"mask\": \"255.255.0.0\",\n  \"gateway\": \"10.1.0.1\",\n"
         "  \"mac\": \"04-12-7F-00-00-0B\",\n  \"channels\": [\n"
         "    {\"channel\": 7, \"baud\": 9600, \"parity\": \"odd\"},\n"
         "    {\"channel\": 2, \"mode\": 0, \"localPort\": 4002, \"remoteIp\": \"10.9.0.2\"}\n"
         "  ]\n}\n"},
    };
    for (const auto& [name, bytes] : written) {
        SCOPED_TRACE(name);
        QFile file(Site() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
    }
}

TEST_F(PlanCommandTest, APlanThatNamesEverythingADocumentNeedsWantsNoBase) {
    const test::CliRun bench = test::RunInProcess(
        {"plan",
         Write("bench.csv",
               "mac,ip,mask,gateway\n04-12-7F-00-00-0A,10.1.0.11,255.255.0.0,10.1.0.1\n"),
         "-d", Site()});
    ASSERT_EQ(bench.code, kExitOk) << bench.err.toStdString();
    Expected<ConfigDocument> read =
        ReadDocumentFile(Site() + QStringLiteral("/10.1.0.11.json"), ParseConfigDocument);
    ASSERT_TRUE(read) << Text(read.error()).toStdString();
    ConfigDocument document = *read;
    EXPECT_EQ(document.ip, HostAddress(10, 1, 0, 11));
    EXPECT_EQ(document.mask, HostAddress(255, 255, 0, 0));
    EXPECT_EQ(document.gateway, HostAddress(10, 1, 0, 1));
    EXPECT_EQ(document.mac, (MacAddress{0x04, 0x12, 0x7F, 0x00, 0x00, 0x0A}));
    EXPECT_TRUE(document.channels.empty());

    // Units found keep their own mask and gateway: the plan's ip is all a row needs.
    test::SimulatedDevice unit;
    ASSERT_FALSE(unit.address.isEmpty());
    const QString moved = unit.address.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".250");
    const test::CliRun found = test::RunInProcess(
        {"plan", Write("found.csv", ("address,ip\n" + unit.address + "," + moved + "\n").toUtf8()),
         "-d", dir.filePath(QStringLiteral("found")), unit.address});
    ASSERT_EQ(found.code, kExitOk) << found.err.toStdString();
    read = ReadDocumentFile(dir.filePath(QStringLiteral("found/%1.json").arg(unit.address)),
                            ParseConfigDocument);
    ASSERT_TRUE(read) << Text(read.error()).toStdString();
    document = *read;
    EXPECT_EQ(document.mask, unit.Factory().mask);

    // Units not yet connected have no mask or gateway of their own to keep.
    const test::CliRun missing = test::RunInProcess(
        {"plan", Write("short.csv", "mac,ip,mask\n04-12-7F-00-00-0A,10.1.0.11,255.255.0.0\n"), "-d",
         Site() + QStringLiteral("2")});
    EXPECT_EQ(missing.code, kExitInput);
    EXPECT_TRUE(
        missing.err.contains("short.csv:2: no gateway for 04-12-7F-00-00-0A: the plan has no "
                             "gateway column and no base document (--base DOC) gives one"))
        << missing.err.toStdString();
}

}  // namespace
}  // namespace tarnel::cli
