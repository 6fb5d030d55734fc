// The configuration document: its written form, partial documents, every refusal with its
// JSON path, and the serial overlay.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "config/Address.h"
#include "documents/ConfigDocument.h"

namespace tarnel {
namespace {

// The rest is spliced in after the two required keys, so it must begin with a comma and leave the
// closing brace out. With format and version already right, a refusal can only come from what the
// test adds.
QByteArray Doc(const char* rest) {
    return QByteArray(R"({"format": "tarnel-device-config", "version": 1)") + rest + "}";
}

TEST(ConfigDocument, FactoryDefaultsAreWrittenReadablyAndReadBack) {
    QStringList notes;
    const ConfigDocument d = DocumentFromConfig(DeviceConfig::FactoryDefaults(), &notes);
    EXPECT_TRUE(notes.isEmpty());
    const QByteArray text = WriteConfigDocument(d);
    // Only the head and the first channel are compared as text, which fixes key order, indentation
    // and one line per channel. The remaining channels are covered by the reading back below.
    EXPECT_TRUE(
        text.startsWith("{\n  \"format\": \"tarnel-device-config\",\n  \"version\": 1,\n"
                        "  \"ip\": \"192.168.1.200\",\n  \"mask\": \"255.255.255.0\",\n"
                        "  \"gateway\": \"192.168.1.1\",\n"
                        "  \"mac\": \"04-12-34-56-78-9A\",\n  \"channels\": [\n"
                        "    {\"channel\": 1, \"mode\": 0, \"localPort\": 10001, "
                        "\"remotePort\": 10001, \"remoteIp\": \"192.168.1.222\", "
                        "\"baud\": 9600, \"dataBits\": 8, \"parity\": \"none\", "
                        "\"stopBits\": 1},\n"))
        << text.constData();
    const Expected<ConfigDocument> parsed = ParseConfigDocument(text);
    // The assertion stops the test here on a failure, because the lines below take the parsed
    // value without asking again.
    ASSERT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error()));
    EXPECT_EQ(parsed.value(), d);
    // The same round trip without text in between, so a fault in the writer can be told from one
    // in the JSON mapping.
    EXPECT_EQ(ConfigDocumentFromJson(ConfigDocumentToJson(d)).value(), d);
    // Starts from a plain DeviceConfig, not from the defaults, so a field missing from the
    // document would show as a difference.
    DeviceConfig applied;
    ApplyDocument(parsed.value(), &applied);
    EXPECT_EQ(applied, DeviceConfig::FactoryDefaults());
}

TEST(ConfigDocument, PartialDocumentChangesOnlyWhatItNames) {
    const Expected<ConfigDocument> parsed = ParseConfigDocument(
        Doc(R"(, "channels": [{"channel": 5, "remotePort": 9000, "parity": "even"},
                              {"channel": 2, "remoteIp": "10.0.0.7"}])"));
    ASSERT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error()));
    EXPECT_FALSE(parsed.value().ip.has_value());
    ASSERT_EQ(parsed.value().channels.size(), 2u);
    // Channels stay in the order of the document: channel 5 comes first because it was written
    // first. The list index is therefore not the channel number.
    EXPECT_EQ(parsed.value().channels[0].channel, 5);
    DeviceConfig c = DeviceConfig::FactoryDefaults();
    ApplyDocument(parsed.value(), &c);
    DeviceConfig expected = DeviceConfig::FactoryDefaults();
    // Channel numbers start at 1 and the array at 0, so channel 5 is element 4 and channel 2 is
    // element 1.
    expected.channels[4].remotePort = 9000;
    // Even parity is code 2 in the top two bits: the default 0x24 becomes 0x24 | 0x80 = 0xA4, with
    // baud rate, data bits and stop bits kept.
    expected.channels[4].serial = 0xA4;
    expected.channels[1].remoteIp = HostAddress(10, 0, 0, 7);
    EXPECT_EQ(c, expected);
}

// A label's colons and lower case are read; the document is written in its one form, with the
// unit's name kept as it is.
TEST(ConfigDocument, AMacInColonsIsReadAndWrittenInTheDocumentsForm) {
    const Expected<ConfigDocument> parsed =
        ParseConfigDocument(Doc(R"(, "name": "press 3", "mac": "04:12:7f:00:00:0a")"));
    ASSERT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error()));
    // The lower-case "7f" and "0a" arrive as plain byte values, so nothing of the written case can
    // survive into the output.
    EXPECT_EQ(parsed.value().mac, (MacAddress{0x04, 0x12, 0x7F, 0x00, 0x00, 0x0A}));
    const QByteArray written = WriteConfigDocument(parsed.value());
    EXPECT_TRUE(written.contains("\"mac\": \"04-12-7F-00-00-0A\"")) << written.constData();
    EXPECT_TRUE(written.contains("\"name\": \"press 3\"")) << written.constData();
    EXPECT_EQ(ParseConfigDocument(written).value(), parsed.value());
}

// A name is any text of people's characters up to the limit, in any script.
TEST(ConfigDocument, ANameOfAHundredCharactersInAnyScriptIsKept) {
    // Two characters outside ASCII end the name, the second of them outside the 16-bit range.
    // QString stores that one as a surrogate pair, so the string has 98 + 1 + 2 = 101 code units
    // but 100 characters. A limit counted with size() would refuse it.
    const QString hundred = QString(98, QLatin1Char('x')) + QString::fromUtf8("\u538B\U0001F527");
    ASSERT_EQ(hundred.toUcs4().size(), 100);
    const Expected<ConfigDocument> parsed =
        ParseConfigDocument(Doc((", \"name\": \"" + hundred.toUtf8() + "\"").constData()));
    ASSERT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error()));
    EXPECT_EQ(parsed.value().name, hundred);
}

// The file form writes each key and value as Qt's JSON writer does: text with quotes,
// backslashes, control characters, DEL and any script, whole numbers and fractions alike.
TEST(ConfigDocument, EachValueIsWrittenAsTheJsonWriterWritesIt) {
    // A lone surrogate, an empty string and null are among the values, as is one million both as
    // an integer and as a double, since these are the places where a separate writer could part
    // from Qt's.
    const QJsonValue values[] = {QStringLiteral("plain text"),
                                 QStringLiteral("a \"quote\" and a \\ backslash"),
                                 QString::fromUtf8("tab\there, bell\x07, del\x7F, \xE5\x8E\x82"),
                                 QString(QChar(0xD800)),
                                 QString(),
                                 0,
                                 -12,
                                 115200,
                                 1000000,
                                 1e6,
                                 0.5,
                                 true,
                                 QJsonValue()};
    for (const QJsonValue& value : values) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString());
        // QJsonDocument takes only an object or an array at its top, so the value is wrapped in a
        // list and the two brackets are cut off again: [115200] gives 115200.
        const QByteArray expected =
            "{\n  \"key\": " +
            QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
            ",\n  \"channels\": []\n}\n";
        // The second argument is the list of channels; when empty it is still written, as [] on
        // the same line.
        EXPECT_EQ(document_json::DocumentText({{QStringLiteral("key"), value}}, {}), expected);
    }
}

TEST(ConfigDocument, TheSameKeyInOtherObjectsOrInsideAStringIsNoDuplicate) {
    // The duplicate check works per object: "channel" and "localPort" may appear once in each
    // entry of the list.
    const Expected<ConfigDocument> two =
        ParseConfigDocument(Doc(R"(, "channels": [{"channel": 1, "localPort": 1},
                                                  {"channel": 2, "localPort": 2}])"));
    ASSERT_TRUE(two.has_value()) << Text(two.error()).toStdString();
    EXPECT_EQ(two.value().channels.size(), 2u);
    const Expected<ConfigDocument> inString =
        ParseConfigDocument(Doc(R"(, "ip": "\"version\": 2")"));
    ASSERT_FALSE(inString.has_value());
    EXPECT_TRUE(Text(inString.error()).startsWith(QLatin1String("ip: ")))
        << Text(inString.error()).toStdString();
}

TEST(ConfigDocument, SerialOverlayReplacesOnlyTheNamedBits) {
    // The byte holds the baud code in bits 0-3, two stop bits as 0x10, eight data bits as 0x20 and
    // parity in bits 6-7. In the last row 1200 baud is 0x01, 7 data bits add nothing, odd parity
    // is 0x40 and 2 stop bits are 0x10, together 0x51. In each ChannelDocument the first value is
    // the channel and the last four are baud, dataBits, parity and stopBits; {} means not named.
    const struct {
        uint8_t current;
        ChannelDocument keys;
        uint8_t expected;
    } cases[] = {
        {0x24, {1, {}, {}, {}, {}, 115200, {}, {}, {}}, 0x28},
        {0x24, {1, {}, {}, {}, {}, {}, 7, {}, {}}, 0x04},
        {0x24, {1, {}, {}, {}, {}, {}, {}, 1, {}}, 0x64},
        {0xE4, {1, {}, {}, {}, {}, {}, {}, 0, {}}, 0x24},  // parity code 3 replaced
        {0xE4, {1, {}, {}, {}, {}, {}, {}, {}, 2}, 0xF4},  // kept when not named
        {0x20, {1, {}, {}, {}, {}, {}, 8, {}, {}}, 0x20},  // invalid baud code stays
        {0x24, {1, {}, {}, {}, {}, 1200, 7, 1, 2}, 0x51},
    };
    for (const auto& c : cases) {
        // The byte is cast to int for the failure text, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(OverlaySerial(c.current, c.keys), c.expected) << int(c.current);
    }
}

TEST(ConfigDocument, ShortFormAndSerialBytesWithoutADocumentFormAreNamed) {
    DeviceConfig c = DeviceConfig::FactoryDefaults();
    QStringList notes;
    // Three channels and no serial settings, as a short reply gives them. The note tells the user
    // why the document is smaller than the configuration.
    const ConfigDocument shortForm = DocumentFromConfig(c, 3, false, &notes);
    ASSERT_EQ(shortForm.channels.size(), 3u);
    EXPECT_FALSE(shortForm.channels[2].HasSerial());
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0], QStringLiteral("the device reported channels 1-3 only, without serial "
                                       "settings; the rest is left out"));

    // Neither byte can be said with the document's keys: 0x2F has a baud code with no rate, and
    // 0xE4 = 11 10 0100 has 3 in its parity bits. The elements are channels 4 and 7.
    c.channels[3].serial = 0x2F;  // baud code 15
    c.channels[6].serial = 0xE4;  // parity code 3
    // Cleared so that the count below covers this call alone.
    notes.clear();
    const ConfigDocument d = DocumentFromConfig(c, &notes);
    // The whole serial group is left out when one part of the byte has no name, so a document
    // never claims half of a setting. Channel 6, with its default byte, shows that the neighbours
    // keep theirs.
    EXPECT_FALSE(d.channels[3].HasSerial());
    EXPECT_FALSE(d.channels[6].HasSerial());
    EXPECT_TRUE(d.channels[5].HasSerial());
    ASSERT_EQ(notes.size(), 2);
    // Notes follow channel order, so the first is about channel 4 and the second about channel 7.
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("channel 4: serial byte 0x2f")));
    EXPECT_TRUE(notes[1].contains(QStringLiteral("parity code 3")));
}

struct Refusal {
    // Used as the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    QByteArray json;
    const char* error;  // the whole text: path and reason
};
// GoogleTest finds this by argument lookup and uses it to print the parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

// The whole message is compared, so a change of wording, of path or of the list of known keys has
// to be made in the table as well.
TEST_P(RefusalTest, NamesThePathOfTheFault) {
    const Expected<ConfigDocument> parsed = ParseConfigDocument(GetParam().json);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(Text(parsed.error()).toStdString(), std::string(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RefusalTest,
    ::testing::Values(
        Refusal{
            "UnknownBaud",
            Doc(R"(, "channels": [{"channel": 1}, {"channel": 2}, {"channel": 3, "baud": 14400}])"),
            "channels[2].baud: 14400 is not a rate the device knows (1200, 2400, 4800, 9600, "
            "19200, 38400, 57600, 115200)"},
        Refusal{"TypoTopKey", Doc(R"(, "gatway": "192.168.1.1")"),
                "gatway: unknown key (known keys: format, version, ip, mask, gateway, mac, "
                "channels, description, name)"},
        Refusal{"EmptyName", Doc(R"(, "name": " ")"), "name: \" \" is not a name"},
        // Shown escaped: the message must not carry what it refuses to a terminal.
        Refusal{"NameWithEscape", Doc(R"(, "name": "\u001b]0;owned\u0007")"),
                "name: \"\\u001B]0;owned\\u0007\" holds a control character"},
        Refusal{"NameWithDel", Doc(R"(, "name": "a\u007fb")"),
                "name: \"a\\u007Fb\" holds a control character"},
        Refusal{"NameWithC1", Doc(R"(, "name": "a\u009bb")"),
                "name: \"a\\u009Bb\" holds a control character"},
        Refusal{"NameTooLong",
                Doc(QByteArray(", \"name\": \"" + QByteArray(101, 'x') + "\"").constData()),
                "name: 101 characters, more than the 100 a name may have"},
        Refusal{"TypoChannelKey", Doc(R"(, "channels": [{"channel": 1, "localport": 1}])"),
                "channels[0].localport: unknown key (known keys: channel, mode, localPort, "
                "remotePort, remoteIp, baud, dataBits, parity, stopBits, description)"},
        Refusal{"IpWithEscape", Doc(R"(, "ip": "\u001b[2J")"),
                "ip: \"\\u001B[2J\" is not a dotted IPv4 address"},
        Refusal{"IpAsNumber", Doc(R"(, "ip": 3232235976)"),
                "ip: 3232235976 is not a dotted IPv4 address"},
        Refusal{"PortTooLarge", Doc(R"(, "channels": [{"channel": 8, "remotePort": 70000}])"),
                "channels[0].remotePort: 70000 is outside 0..65535"},
        Refusal{"PortAsText", Doc(R"(, "channels": [{"channel": 8, "remotePort": "80"}])"),
                "channels[0].remotePort: \"80\" is not a whole number"},
        Refusal{"PortFraction", Doc(R"(, "channels": [{"channel": 8, "localPort": 1.5}])"),
                "channels[0].localPort: 1.5 is not a whole number"},
        Refusal{"ChannelTwice", Doc(R"(, "channels": [{"channel": 4}, {"channel": 4}])"),
                "channels[1].channel: channel 4 is listed twice"},
        Refusal{"ChannelNine", Doc(R"(, "channels": [{"channel": 9}])"),
                "channels[0].channel: 9 is outside 1..8"},
        Refusal{"ChannelMissing", Doc(R"(, "channels": [{"baud": 9600}])"),
                "channels[0].channel: missing (1..8)"},
        Refusal{"ChannelNotObject", Doc(R"(, "channels": [3])"), "channels[0]: 3 is not an object"},
        Refusal{"ChannelsNotList", Doc(R"(, "channels": {"channel": 1})"),
                "channels: is not a list"},
        Refusal{"Parity", Doc(R"(, "channels": [{"channel": 1, "parity": "mark"}])"),
                "channels[0].parity: \"mark\" is not \"none\", \"odd\" or \"even\" (N, O or E)"},
        Refusal{"DataBits", Doc(R"(, "channels": [{"channel": 1, "dataBits": 9}])"),
                "channels[0].dataBits: 9 is not 7 or 8"},
        Refusal{"StopBits", Doc(R"(, "channels": [{"channel": 1, "stopBits": 0}])"),
                "channels[0].stopBits: 0 is not 1 or 2"},
        Refusal{"Mode", Doc(R"(, "channels": [{"channel": 1, "mode": 256}])"),
                "channels[0].mode: 256 is outside 0..255"},
        Refusal{"Mac", Doc(R"(, "mac": "04:12-34-56-78-9A")"),
                "mac: \"04:12-34-56-78-9A\" is not a MAC address like 04-12-34-56-78-9A"},
        Refusal{"WrongFormat", R"({"format": "other", "version": 1})",
                "format: \"other\" is not \"tarnel-device-config\""},
        Refusal{"NoFormat", R"({"version": 1})", "format: missing is not \"tarnel-device-config\""},
        Refusal{"WrongVersion", R"({"format": "tarnel-device-config", "version": 2})",
                "version: 2 is not a version this program reads (1)"},
        Refusal{"NotAnObject", "[]", "expected a JSON object"},
        Refusal{"KeyTwiceInAChannel",
                Doc(R"(, "channels": [{"channel": 1}, {"channel": 2, "localPort": 4000,
                        "localPort": 5000}])"),
                "channels[1].localPort: named twice (a JSON object names each key once)"},
        Refusal{"ChannelsTwice",
                Doc(R"(, "channels": [{"channel": 1, "localPort": 4000}], "channels": [])"),
                "channels: named twice (a JSON object names each key once)"},
        Refusal{"KeyTwiceOnceEscaped", Doc(R"(, "ip": "10.0.0.1", "\u0069p": "10.0.0.2")"),
                "ip: named twice (a JSON object names each key once)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnel
