// Input that forgives the usual mistakes, and texts that say what was and was not done.
#include <gtest/gtest.h>

#include "CliTestSupport.h"

namespace tarnel::cli::test {
namespace {

// Each test gets a fresh folder and a fresh simulated device, so changes made to the device do not
// reach the next test. The DocumentInputTest cases below call the parser directly and need
// neither.
class InputTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(device.address.isEmpty());
    }
    QString File(const QString& name, const QByteArray& bytes) {
        return WriteFile(dir, name, bytes);
    }
    QTemporaryDir dir;
    SimulatedDevice device;
};

// Three codes, each in two spellings: 0 for none or N, 1 for odd or O, 2 for even or E, whatever
// the case of the letters.
TEST(DocumentInputTest, ParityInAnyCaseOrAsItsLetter) {
    const std::pair<const char*, int> cases[] = {{"none", 0}, {"ODD", 1}, {"Even", 2},
                                                 {"N", 0},    {"o", 1},   {"E", 2}};
    for (const auto& [text, code] : cases) {
        // The spelling is spliced into the JSON text, so "ODD" gives {"channel": 1, "parity":
        // "ODD"}.
        const Expected<ConfigDocument> parsed = ParseConfigDocument(
            Document(QByteArray(R"({"channel": 1, "parity": ")") + text + "\"}"));
        ASSERT_TRUE(parsed.has_value()) << text << ": " << qPrintable(Text(parsed.error()));
        EXPECT_EQ(parsed.value().channels[0].parity, code) << text;
    }
}

TEST(DocumentInputTest, DescriptionsAreForPeopleAndNeverApplied) {
    const Expected<ConfigDocument> parsed = ParseConfigDocument(
        Document(R"({"channel": 1, "description": "to the weighbridge", "localPort": 7001})",
                 R"("description": "hall 3", )"));
    ASSERT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error()));
    // Built by hand with neither description. Equality shows that the parsed document carries no
    // trace of the channel's or of the top-level one.
    ConfigDocument plain;
    ChannelDocument one;
    one.channel = 1;
    one.localPort = 7001;
    plain.channels.push_back(one);
    EXPECT_EQ(parsed.value(), plain);
    // Ignored does not mean unchecked: a description that is a number is still refused, and the
    // message quotes the value.
    const Expected<ConfigDocument> numbered =
        ParseConfigDocument(Document({}, R"("description": 3, )"));
    ASSERT_FALSE(numbered.has_value());
    EXPECT_EQ(Text(numbered.error()), QStringLiteral("description: 3 is not a text"));
}

TEST_F(InputTest, AFileThatIsNoDocumentIsNamedWhereAnEditorShowsIt) {
    const struct {
        const char* name;
        QByteArray bytes;
        // Empty means that the file must be accepted; the loop branches on it.
        QString said;
    } cases[] = {
        {"site.json",
         "{\n  \"format\": \"tarnel-device-config\",\n  \"version\": 1\n  \"ip\": \"1.2.3.4\"\n}",
         QStringLiteral("site.json:4:4: not valid JSON")},
        {"utf16.json", QByteArray("\xFF\xFE{\0\"\0", 6),
         QStringLiteral("utf16.json: the document is UTF-16; save it as UTF-8")},
        {"bom.json", "\xEF\xBB\xBF" + Document(R"({"channel": 1, "localPort": 10001})"), QString()},
    };
    for (const auto& c : cases) {
        const QString path = File(QLatin1String(c.name), c.bytes);
        const CliRun run = RunInProcess({QStringLiteral("apply"), path, device.address});
        if (c.said.isEmpty()) {
            EXPECT_EQ(run.code, kExitOk) << c.name << run.err.toStdString();
            continue;
        }
        EXPECT_EQ(run.code, kExitInput) << c.name;
        // The message has to begin with the path as it was given, so that an editor can open it at
        // the line and column.
        EXPECT_TRUE(run.err.contains(dir.path() + "/" + c.said)) << run.err.toStdString();
    }
}

TEST_F(InputTest, SetTakesTheDocumentsKeysAndTheSerialFormsTheOutputPrints) {
    // A pair that names one setting keeps the others. The channels start at 9600 8N1, which is (4,
    // 1, 0, 0), so "baud=19200" changes only the first number to 5 and "dataBits=7" only the
    // second to 0. "9600 7E2" sets all four and gives (4, 0, 2, 1).
    const struct {
        const char* pair;
        int channel;
        uint8_t serial;  // what the channel ends up with
    } cases[] = {
        {"ch1.baud=19200", 1, EncodeSerialByte(5, 1, 0, 0)},
        {"ch2.parity=O", 2, EncodeSerialByte(4, 1, 1, 0)},
        {"ch3.serial=9600 7E2", 3, EncodeSerialByte(4, 0, 2, 1)},
        {"ch4.serial=38400,8N1", 4, EncodeSerialByte(6, 1, 0, 0)},
        {"ch5.serial=57600,8,e,1", 5, EncodeSerialByte(7, 1, 2, 0)},
        {"ch6.serial=115200/8/even/2", 6, EncodeSerialByte(8, 1, 2, 1)},
        {"ch7.dataBits=7", 7, EncodeSerialByte(4, 0, 0, 0)},
    };
    // The device is shared by all cases, so each one uses a channel of its own.
    for (const auto& c : cases) {
        const CliRun run =
            RunInProcess({QStringLiteral("set"), device.address, QLatin1String(c.pair)});
        EXPECT_EQ(run.code, kExitOk) << c.pair << ": " << run.err.toStdString();
        // Channels are numbered from 1 and stored from 0.
        EXPECT_EQ(device.sim->state().channels[size_t(c.channel - 1)].serial, c.serial) << c.pair;
    }
    // 14400 is not an accepted rate; the refusal must list the ones that are.
    const CliRun rate =
        RunInProcess({QStringLiteral("set"), device.address, QStringLiteral("ch1.baud=14400")});
    EXPECT_EQ(rate.code, kExitInput);
    EXPECT_TRUE(rate.err.contains("1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200"))
        << rate.err.toStdString();
}

TEST_F(InputTest, TheDryRunShowsOldAndNewAndATotal) {
    SimulatedDevice matching;
    ASSERT_FALSE(matching.address.isEmpty());
    const QString doc = File(QStringLiteral("d.json"),
                             Document(R"({"channel": 2, "localPort": 10002, "remotePort": 9002})"));
    // Index 1 is channel 2. This device already holds remote port 9002, so the document would
    // change only the other one, which gives "1 of 2".
    DeviceConfig config = matching.sim->state();
    config.channels[1].remotePort = 9002;
    matching.sim->SetState(config);
    const CliRun run = RunInProcess({QStringLiteral("apply"), doc, device.address, matching.address,
                                     QStringLiteral("--dry-run")});
    EXPECT_EQ(run.code, kExitOk);
    EXPECT_TRUE(run.out.contains("would change channel 2 remote port: 10002 → 9002"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("would change 1 of 2 devices")) << run.out.toStdString();
}

TEST_F(InputTest, WhatWasNotConfirmedIsSaidAndAConfirmAloneSaysOnlyThat) {
    const CliRun unconfirmed =
        RunInProcess({QStringLiteral("set"), device.address, QStringLiteral("ch1.localPort=7001")});
    // The warning must be the last thing printed, where it is not lost among the changes.
    EXPECT_TRUE(unconfirmed.out.trimmed().endsWith(
        "not confirmed: the device loses these changes when it restarts"))
        << unconfirmed.out.toStdString();
    // The port differs from the 7001 just set, so this run has a change to make as well.
    const CliRun confirmed =
        RunInProcess({QStringLiteral("set"), device.address, QStringLiteral("ch1.localPort=7002"),
                      QStringLiteral("--confirm")});
    EXPECT_FALSE(confirmed.out.contains("not confirmed")) << confirmed.out.toStdString();
    const CliRun alone = RunInProcess({QStringLiteral("confirm"), device.address});
    EXPECT_EQ(alone.code, kExitOk);
    // Compares the whole output: a confirm that changed nothing must not add a line about changes.
    EXPECT_EQ(alone.out.trimmed(), device.address + ": confirmed");
}

}  // namespace
}  // namespace tarnel::cli::test
