// The state file: the configuration document over the factory defaults, written atomically;
// anything that is not a small regular file holding a valid document is refused untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Address.h"
#include "StateFile.h"

namespace tarnel::devsim {
namespace {

QString WriteFile(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("device.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(StateFileTest, RoundTripKeepsEveryFieldWithADocumentForm) {
    QTemporaryDir dir;
    DeviceConfig s = DeviceConfig::FactoryDefaults();
    s.ip = HostAddress(10, 0, 0, 9);
    s.mac = {0x08, 0x00, 0x27, 0x01, 0x02, 0xFF};
    s.channels[7] = {3, 65535, 1, HostAddress(1, 2, 3, 4), 0xB8};
    const QString path = dir.filePath(QStringLiteral("device.json"));
    QString error;
    QStringList warnings;
    ASSERT_TRUE(SaveStateFile(path, s, &error, &warnings)) << qPrintable(error);
    EXPECT_TRUE(warnings.isEmpty());
    DeviceConfig read = DeviceConfig::FactoryDefaults();
    read.channels[7].serial = 0x21;  // must be overwritten from the file
    EXPECT_EQ(LoadStateFile(path, &read, &error), StateFileStatus::Loaded) << qPrintable(error);
    EXPECT_EQ(read, s);
}

TEST(StateFileTest, ParityCodeThreeIsLeftOutWithAWarning) {
    QTemporaryDir dir;
    DeviceConfig s = DeviceConfig::FactoryDefaults();
    s.channels[1].serial = 0xE4;  // parity code 3
    const QString path = dir.filePath(QStringLiteral("device.json"));
    QString error;
    QStringList warnings;
    ASSERT_TRUE(SaveStateFile(path, s, &error, &warnings));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("channel 2:"))) << qPrintable(warnings[0]);
    DeviceConfig read = DeviceConfig::FactoryDefaults();
    EXPECT_EQ(LoadStateFile(path, &read, &error), StateFileStatus::Loaded);
    EXPECT_EQ(read.channels[1].serial, 0x24);
}

TEST(StateFileTest, PartialDocumentKeepsTheRest) {
    QTemporaryDir dir;
    const QString path = WriteFile(dir, R"({"format": "tarnel-device-config", "version": 1,
                 "channels": [{"channel": 3, "localPort": 8001, "baud": 115200}]})");
    DeviceConfig read = DeviceConfig::FactoryDefaults();
    QString error;
    ASSERT_EQ(LoadStateFile(path, &read, &error), StateFileStatus::Loaded) << qPrintable(error);
    DeviceConfig expected = DeviceConfig::FactoryDefaults();
    expected.channels[2].localPort = 8001;
    expected.channels[2].serial = 0x28;
    EXPECT_EQ(read, expected);
}

TEST(StateFileTest, MissingFileLeavesTheStateAlone) {
    QTemporaryDir dir;
    DeviceConfig s = DeviceConfig::FactoryDefaults();
    QString error;
    EXPECT_EQ(LoadStateFile(dir.filePath(QStringLiteral("none.json")), &s, &error),
              StateFileStatus::Missing);
    EXPECT_EQ(s, DeviceConfig::FactoryDefaults());
}

struct BadFile {
    const char* name;
    QByteArray bytes;
    const char* reason;
};
void PrintTo(const BadFile& f, std::ostream* os) {
    *os << f.name;
}

class BadStateFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadStateFileTest, IsRefusedWithAReasonAndLeftAsItWas) {
    QTemporaryDir dir;
    const QString path = WriteFile(dir, GetParam().bytes);
    DeviceConfig s = DeviceConfig::FactoryDefaults();
    QString error;
    EXPECT_EQ(LoadStateFile(path, &s, &error), StateFileStatus::Invalid);
    EXPECT_TRUE(error.startsWith(path)) << qPrintable(error);
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().reason))) << qPrintable(error);
    EXPECT_EQ(s, DeviceConfig::FactoryDefaults());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStateFileTest,
    ::testing::Values(BadFile{"NotJson", "{\"ip\": ", "not valid JSON"},
                      BadFile{"Empty", "", "not valid JSON"},
                      BadFile{"Array", "[1, 2]", "expected a JSON object"},
                      BadFile{"OldRawForm", R"({"ip": "192.168.1.200", "gate": "192.168.1.1"})",
                              "gate: unknown key"},
                      BadFile{"BadPort",
                              R"({"format": "tarnel-device-config", "version": 1,
                    "channels": [{"channel": 1}, {"channel": 2, "localPort": 65536}]})",
                              "channels[1].localPort: 65536 is outside 0..65535"},
                      BadFile{"TooLarge",
                              QByteArray(R"({"format": "tarnel-device-config", "version": 1})") +
                                  QByteArray(1 << 20, ' '),
                              "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateFileTest, NonRegularFilesAreRefusedWithoutBlocking) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {fifo, dir.path(), QStringLiteral("/dev/zero")}) {
        DeviceConfig s = DeviceConfig::FactoryDefaults();
        QString error;
        EXPECT_EQ(LoadStateFile(path, &s, &error), StateFileStatus::Invalid) << qPrintable(path);
        EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << qPrintable(error);
    }
}

}  // namespace
}  // namespace tarnel::devsim
