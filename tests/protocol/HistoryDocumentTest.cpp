// The history document: every record, however odd its values, comes back byte for byte; a
// partial document or a configuration document changes only what it names; every refusal
// names its JSON path.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "config/Address.h"
#include "documents/HistoryDocument.h"

namespace tarnel {
namespace {

// A record no window would write: values no device takes, bytes nobody reads.
DeviceConfigImage OddRecord() {
    // The odd serial values sit on different channels, so a writer or parser that mixes up two
    // channels or two columns gives other bytes. Several tests below spell out these values in
    // their expected text, so a change here has to be carried there too.
    DeviceConfigImage r;
    r.reserved = {1, 2, 3, 4, 5, 6, 7, 0xFF};
    r.ip = ToNetworkField(HostAddress(192, 168, 1, 200));
    r.mask = ToNetworkField(HostAddress(255, 255, 255, 0));
    r.gate = ToNetworkField(HostAddress(192, 168, 1, 1));
    // The lowest bit of 0x51 is set, which marks a group address; a single device's own address
    // has it clear.
    r.mac = {0x51, 0x00, 0xAB, 0xCD, 0xEF, 0x01};
    r.pad = {0xBE, 0xEF};
    for (size_t i = 0; i < 8; ++i) {
        // Runs from -1 on channel 1 to 6 on channel 8, so both the sign and values past 1 have to
        // survive.
        r.mode[i] = int32_t(i) - 1;
        // 70000 to 70007 lie above 65535: a port squeezed into 16 bits would come back as 4464 and
        // up.
        r.localPort[i] = 70000 + int32_t(i);
        // Channel 8 holds the lowest 32-bit value, a bound where a sign or range slip shows; the
        // other channels run from 110 to 116.
        r.remotePort[i] = i == 7 ? INT32_MIN : 110 + int32_t(i);
        r.remoteIp[i] = ToNetworkField(HostAddress(192, 168, 1, uint8_t(222 + i)));
        r.baudRate[i] = i == 0 ? 300 : 9600;
        r.dataBits[i] = i == 1 ? 5 : 8;
        r.parity[i] = i == 2 ? 7 : 0;
        r.stopBits[i] = i == 3 ? INT32_MAX : 1;
    }
    return r;
}

// The rest is pasted straight after the version number, so it must begin with a comma; the closing
// brace is added here.
QByteArray Doc(const char* rest) {
    return QByteArray(R"({"format": "tarnel-history-record", "version": 1)") + rest + "}";
}

// The document is laid over a copy, so the caller still has the untouched record to compare with.
DeviceConfigImage LaidOver(const DeviceConfigImage& record, const QByteArray& json) {
    const Expected<HistoryDocument> parsed = ParseHistoryDocument(json);
    // ASSERT_TRUE returns without a value and so cannot stand in a function that returns a record;
    // EXPECT_TRUE records the failure instead.
    EXPECT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error()));
    DeviceConfigImage out = record;
    LayHistoryDocument(parsed.value(), &out);
    return out;
}

TEST(HistoryDocument, OddRecordComesBackByteForByte) {
    const DeviceConfigImage record = OddRecord();
    const HistoryDocument document = HistoryDocumentFromRecord(record);
    const QByteArray text = WriteHistoryDocument(document);
    const Expected<HistoryDocument> parsed = ParseHistoryDocument(text);
    ASSERT_TRUE(parsed.has_value()) << qPrintable(Text(parsed.error())) << text.constData();
    // Compared before anything is laid over a record, so a failure here points at the text form
    // and not at the laying.
    EXPECT_EQ(parsed.value(), document);
    // The same trip through the JSON value alone, without the text in between.
    EXPECT_EQ(HistoryDocumentFromJson(HistoryDocumentToJson(document)).value(), document);
    // Laid over a record of other bytes: the document covers all of it.
    DeviceConfigImage other = DeviceConfigImage::Deserialize(QByteArray(kImageSize, '\x5A'));
    // A field lost on the way would keep its 5A bytes and make the comparison below fail.
    LayHistoryDocument(parsed.value(), &other);
    EXPECT_EQ(other.Serialize(), record.Serialize());
}

TEST(HistoryDocument, RandomRecordsComeBackByteForByte) {
    // The seed is fixed, so each run makes the same 200 records and a failing round number can be
    // reproduced.
    QRandomGenerator random(20261220);
    for (int n = 0; n < 200; ++n) {
        QByteArray bytes(kImageSize, '\0');
        for (char& b : bytes) {
            // The bound is exclusive: values run from 0 to 255, so every byte value can occur.
            b = char(random.bounded(256));
        }
        const DeviceConfigImage record = DeviceConfigImage::Deserialize(bytes);
        // Starts from the defaults, so a field the document left out would show up as default
        // bytes among random ones.
        DeviceConfigImage back;
        LayHistoryDocument(
            ParseHistoryDocument(WriteHistoryDocument(HistoryDocumentFromRecord(record))).value(),
            &back);
        // The comparison is with the raw input, not with the record serialized again, so
        // Deserialize and Serialize must keep every byte as well.
        ASSERT_EQ(back.Serialize(), bytes) << n;
    }
}

TEST(HistoryDocument, WrittenFormShowsTheRecordAsItIs) {
    const QByteArray text = WriteHistoryDocument(HistoryDocumentFromRecord(OddRecord()));
    // The layout is pinned character by character: two-space indents, one line per channel,
    // lower-case hex for the reserved and pad bytes, upper-case with dashes for the MAC. Channels
    // count from 1 in the text and from 0 in the record, so channel 1 shows mode[0], which is -1.
    EXPECT_TRUE(text.startsWith(
        "{\n  \"format\": \"tarnel-history-record\",\n  \"version\": 1,\n"
        "  \"reserved\": \"01020304050607ff\",\n  \"ip\": \"192.168.1.200\",\n"
        "  \"mask\": \"255.255.255.0\",\n  \"gateway\": \"192.168.1.1\",\n"
        "  \"mac\": \"51-00-AB-CD-EF-01\",\n  \"pad\": \"beef\",\n  \"channels\": [\n"
        "    {\"channel\": 1, \"mode\": -1, \"localPort\": 70000, \"remotePort\": 110, "
        "\"remoteIp\": \"192.168.1.222\", \"baud\": 300, \"dataBits\": 8, \"parity\": 0, "
        "\"stopBits\": 1},\n"))
        << text.constData();
    // Index 7 traced through OddRecord: mode 7 - 1 = 6, local port 70000 + 7 = 70007, address 222
    // + 7 = 229, and INT32_MIN written out in full.
    EXPECT_TRUE(
        text.contains("{\"channel\": 8, \"mode\": 6, \"localPort\": 70007, "
                      "\"remotePort\": -2147483648, \"remoteIp\": \"192.168.1.229\""))
        << text.constData();
    // No comma follows the last channel, and the text ends with a line break.
    EXPECT_TRUE(text.endsWith("}\n  ]\n}\n"));
}

TEST(HistoryDocument, PartialDocumentChangesOnlyTheBytesItNames) {
    const DeviceConfigImage record = OddRecord();
    const QByteArray before = record.Serialize();
    const QByteArray after =
        LaidOver(record, Doc(R"(, "ip": "10.0.0.9", "channels": [{"channel": 2, "localPort": 8001,
                                "remoteIp": "1.2.3.4"}])"))
            .Serialize();
    // The record stores each field as a column of eight 4-byte values, so channel 2 begins 4 bytes
    // into its column.
    const int local2 = image_offset::localPort + 4;
    const int remoteIp2 = image_offset::remoteIp + 4;
    for (int k = 0; k < kImageSize; ++k) {
        // Three 4-byte ranges are named, 12 bytes in all; the loop holds every other offset to its
        // old value.
        const bool named = (k >= image_offset::ip && k < image_offset::ip + 4) ||
                           (k >= local2 && k < local2 + 4) || (k >= remoteIp2 && k < remoteIp2 + 4);
        if (!named) {
            // EXPECT rather than ASSERT, so one run lists all the offsets that changed and not
            // just the first.
            EXPECT_EQ(after[k], before[k]) << "offset " << k;
        }
    }
    EXPECT_EQ(after.mid(image_offset::ip, 4), QByteArray::fromHex("0A000009"));
    // 8001 is 0x1F41, so the low byte 41 comes first, unlike the addresses.
    EXPECT_EQ(after.mid(local2, 4), QByteArray::fromHex("411F0000"));  // 8001 little-endian
    EXPECT_EQ(after.mid(remoteIp2, 4), QByteArray::fromHex("01020304"));
}

TEST(HistoryDocument, ConfigurationDocumentIsLaidOverTheRecord) {
    const DeviceConfigImage record = OddRecord();
    // The other format name selects the other set of rules: parity is a word here, where a history
    // document takes only a whole number. The result is the same kind of document and is laid over
    // the record in the same way.
    const DeviceConfigImage laid = LaidOver(record, R"({"format": "tarnel-device-config",
        "version": 1, "ip": "192.168.1.200", "mac": "04-12-34-56-78-9A",
        "channels": [{"channel": 1, "mode": 0, "localPort": 10001, "remoteIp": "192.168.1.222",
                      "baud": 115200, "dataBits": 7, "parity": "even", "stopBits": 2}]})");
    const QByteArray bytes = laid.Serialize();
    // 200 is C8. The record held this address already, so the check is on its byte order after the
    // laying.
    EXPECT_EQ(bytes.mid(image_offset::ip, 4), QByteArray::fromHex("C0A801C8"));
    // Offset 3 of the column is the last byte of channel 1's address: 222 is DE.
    EXPECT_EQ(uint8_t(bytes[image_offset::remoteIp + 3]), 0xDE);
    EXPECT_EQ(laid.mac, (MacAddress{0x04, 0x12, 0x34, 0x56, 0x78, 0x9A}));
    // The record had -1 here, so the 0 did come from the document.
    EXPECT_EQ(laid.mode[0], 0);
    EXPECT_EQ(laid.localPort[0], 10001);
    EXPECT_EQ(laid.baudRate[0], 115200);
    EXPECT_EQ(laid.dataBits[0], 7);
    // The word "even" becomes the stored number 2.
    EXPECT_EQ(laid.parity[0], 2);
    EXPECT_EQ(laid.stopBits[0], 2);
    // What the configuration document does not name keeps its bytes.
    EXPECT_EQ(laid.reserved, record.reserved);
    EXPECT_EQ(laid.pad, record.pad);
    // Channel 1 is named without a remote port, so even its own entry in this column has to stay.
    EXPECT_EQ(laid.remotePort, record.remotePort);
    EXPECT_EQ(laid.mask, record.mask);
    // Starts at 1 because index 0, channel 1, was given a new port above.
    for (size_t i = 1; i < 8; ++i) {
        EXPECT_EQ(laid.localPort[i], record.localPort[i]) << i;
    }
}

// Fails the test when the file cannot be opened, and then returns an empty array.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    return file.readAll();
}
// A failed ASSERT leaves only this helper, not the test that called it. The file is closed when
// the function returns, so the bytes can be read back right after the call.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

// users.dat read as a document and written back from it: the same 284 bytes.
TEST(HistoryDocumentFile, RoundTripIsByteForByte) {
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("users.dat"));
    const QString to = dir.filePath(QStringLiteral("copy/users.dat"));
    // The target folder is made first; the target file itself does not exist yet, so what ends up
    // in it cannot come from an older copy.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("copy"))));
    WriteBytes(from, OddRecord().Serialize());
    const HistoryReadResult read = ReadHistoryRecord(from);
    ASSERT_TRUE(read.loaded()) << qPrintable(read.reason);
    // The record goes through the text form and back before it is written, so reader, writer,
    // parser and file code all take part.
    const QByteArray text = WriteHistoryDocument(HistoryDocumentFromRecord(read.image));
    const HistoryWriteResult written =
        WriteHistoryDocumentTo(to, ParseHistoryDocument(text).value());
    ASSERT_TRUE(written.written()) << qPrintable(written.reason);
    EXPECT_EQ(FileBytes(to), FileBytes(from));
}

TEST(HistoryDocumentFile, PartialDocumentKeepsTheRestOfTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("users.dat"));
    const DeviceConfigImage record = OddRecord();
    WriteBytes(path, record.Serialize());
    const Expected<HistoryDocument> parsed =
        ParseHistoryDocument(Doc(R"(, "channels": [{"channel": 8, "stopBits": 2}])"));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(WriteHistoryDocumentTo(path, parsed.value()).written());
    DeviceConfigImage expected = record;
    // Index 7 is channel 8. OddRecord has 1 stop bit there, so 2 is a real change.
    expected.stopBits[7] = 2;
    // Comparing the whole file proves both the one change and that nothing else moved.
    EXPECT_EQ(FileBytes(path), expected.Serialize());
}

TEST(HistoryDocumentFile, MissingOrShortFilesAreLaidOverWhatThereIs) {
    QTemporaryDir dir;
    const Expected<HistoryDocument> parsed =
        ParseHistoryDocument(Doc(R"(, "ip": "192.168.1.200")"));
    ASSERT_TRUE(parsed.has_value());
    // With no file to start from, the result is a default record with just the named address in
    // it.
    DeviceConfigImage expected;
    expected.ip = ToNetworkField(HostAddress(192, 168, 1, 200));

    const QString missing = dir.filePath(QStringLiteral("users.dat"));
    ASSERT_TRUE(WriteHistoryDocumentTo(missing, parsed.value()).written());
    EXPECT_EQ(FileBytes(missing), expected.Serialize());

    // Three bytes are too few for a record, yet they are not thrown away: they count as its first
    // bytes, and the old file is kept under another name.
    const QString shortFile = dir.filePath(QStringLiteral("short.dat"));
    WriteBytes(shortFile, QByteArray("\x01\x02\x03", 3));
    const HistoryWriteResult written = WriteHistoryDocumentTo(shortFile, parsed.value());
    ASSERT_TRUE(written.written()) << qPrintable(written.reason);
    // The record begins with the reserved bytes, so 1, 2, 3 land there and the rest stays zero.
    // The address set above still applies.
    expected.reserved = {1, 2, 3, 0, 0, 0, 0, 0};
    EXPECT_EQ(FileBytes(shortFile), expected.Serialize());
    // The result reports where the old file went, and that file must still hold its three bytes.
    EXPECT_EQ(written.setAsideAs, SetAsidePath(shortFile, KeepOld::Unreadable));
    EXPECT_EQ(FileBytes(SetAsidePath(shortFile, KeepOld::Unreadable)),
              QByteArray("\x01\x02\x03", 3));
}

TEST(HistoryDocumentFile, ADirectoryIsLeftAlone) {
    QTemporaryDir dir;
    // The document is empty, so the refusal comes from the path and not from anything to be
    // written.
    const HistoryWriteResult written = WriteHistoryDocumentTo(dir.path(), HistoryDocument{});
    EXPECT_EQ(written.status, HistoryWriteStatus::NotRegularFile);
    EXPECT_TRUE(written.reason.contains(QStringLiteral("not a regular file")))
        << qPrintable(written.reason);
}

TEST(HistoryDocument, RefusalsNameThePathAndTheFault) {
    // Each pair is an input and a part of the message it must give. List positions in a path count
    // from 0 while channels count from 1, so the first entry with channel 9 is channels[0].
    // 4294967296 is 2 to the 32nd, which would turn into 0 if it were cut to 32 bits before the
    // range check.
    const std::pair<QByteArray, const char*> cases[] = {
        {"{ broken", "not valid JSON"},
        {"[1]", "expected a JSON object"},
        {R"({"format": "tarnel-history-record", "version": 2})",
         "version: 2 is not a version this program reads (1)"},
        {R"({"format": "tarnel-device-confg", "version": 1})",
         "format: \"tarnel-device-confg\" is neither \"tarnel-history-record\" nor "
         "\"tarnel-device-config\""},
        {R"({"version": 1})", "format: missing is not \"tarnel-history-record\""},
        {Doc(R"(, "gate": "192.168.1.1")"), "gate: unknown key"},
        {Doc(R"(, "reserved": "0000")"), "reserved: \"0000\" is not 16 hex digits"},
        {Doc(R"(, "pad": "zz00")"), "pad: \"zz00\" is not 4 hex digits"},
        {Doc(R"(, "pad": 0)"), "pad: 0 is not 4 hex digits"},
        {Doc(R"(, "ip": "192.168.1.300")"), "ip: \"192.168.1.300\" is not a dotted IPv4 address"},
        {Doc(R"(, "mac": "51:00-AB:CD:EF:01")"), "mac: \"51:00-AB:CD:EF:01\" is not a MAC"},
        {Doc(R"(, "channels": {})"), "channels: is not a list"},
        {Doc(R"(, "channels": [{"localPort": 1}])"), "channels[0].channel: missing (1..8)"},
        {Doc(R"(, "channels": [{"channel": 9}])"), "channels[0].channel: 9 is outside 1..8"},
        {Doc(R"(, "channels": [{"channel": 1}, {"channel": 1}])"),
         "channels[1].channel: channel 1 is listed twice"},
        {Doc(R"(, "channels": [{"channel": 1, "localPort": 4294967296}])"),
         "channels[0].localPort: 4294967296 is outside -2147483648..2147483647"},
        {Doc(R"(, "channels": [{"channel": 1, "baud": 9600.5}])"),
         "channels[0].baud: 9600.5 is not a whole number"},
        {Doc(R"(, "channels": [{"channel": 1, "parity": "even"}])"),
         "channels[0].parity: \"even\" is not a whole number"},
        {Doc(R"(, "channels": [{"channel": 1, "serial": 36}])"), "channels[0].serial: unknown key"},
        // A configuration document keeps its own rules.
        {R"({"format": "tarnel-device-config", "version": 1,
             "channels": [{"channel": 1, "baud": 300}]})",
         "channels[0].baud: 300 is not a rate the device knows"},
    };
    for (const auto& [json, reason] : cases) {
        const Expected<HistoryDocument> parsed = ParseHistoryDocument(json);
        // Stops here when a document is accepted, since the next line reads an error that would
        // not exist.
        ASSERT_FALSE(parsed.has_value()) << json.constData();
        // Looks for a part of the message, so text around it may change without breaking the case.
        EXPECT_TRUE(Text(parsed.error()).contains(QString::fromUtf8(reason)))
            << json.constData() << " -> " << qPrintable(Text(parsed.error()));
    }
}

TEST(HistoryDocument, SummaryShowsEveryChannelAsTheRecordHoldsIt) {
    // Each line ends with a line break; skipping empty parts drops the empty piece after the last
    // one.
    const QStringList lines =
        HistorySummary(OddRecord()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line of addresses, eight of channels and one for the reserved and pad bytes.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], QStringLiteral("ip 192.168.1.200, mask 255.255.255.0, gateway "
                                       "192.168.1.1, MAC 51-00-AB-CD-EF-01"));
    // Mode -1 is shown as client and mode 0, on the next channel, as server.
    EXPECT_EQ(lines[1], QStringLiteral("channel 1: client, local port 70000, remote "
                                       "192.168.1.222:110, serial 300/8/none/1"));
    EXPECT_EQ(lines[2], QStringLiteral("channel 2: server, local port 70001, remote "
                                       "192.168.1.223:111, serial 9600/5/none/1"));
    // Parity 7 has no word, so the number itself is shown where channels 1 and 2 say none.
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("serial 9600/8/7/1"))) << qPrintable(lines[3]);
    EXPECT_EQ(lines[9], QStringLiteral("reserved bytes 01020304050607ff, pad bytes beef"));
    // A record the window writes has nothing to say about those bytes.
    EXPECT_EQ(HistorySummary(DeviceConfigImage{}).count(QLatin1Char('\n')), 9);
}

}  // namespace
}  // namespace tarnel
