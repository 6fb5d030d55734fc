// The state file: round trip, missing means defaults, anything not a valid state is refused.
#include <gtest/gtest.h>

#include <functional>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "Address.h"
#include "DeviceState.h"

namespace tarnel::devsim {
namespace {

// Takes DeviceState through SaveStateFile and LoadStateFile and checks what the caller's state
// holds after each outcome: loaded, missing or invalid. DeviceState::Defaults() is the baseline
// throughout, compared as a whole with ==. For the refusals, DefaultsWith turns those defaults
// into JSON and lets a lambda spoil one entry. The resulting bytes reach BadStateFileTest as a
// parameter, which writes them to a temporary file and loads it.
TEST(DeviceStateTest, DefaultsAreTheFactoryConfiguration) {
    const DeviceState s = DeviceState::Defaults();
    EXPECT_EQ(DottedAddress(s.ip), QStringLiteral("192.168.1.200"));
    EXPECT_EQ(DottedAddress(s.mask), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(DottedAddress(s.gate), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(s.mac, (std::array<uint8_t, 6>{0x04, 0x12, 0x34, 0x56, 0x78, 0x9A}));
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelState& c = s.channels[size_t(i)];
        EXPECT_EQ(c.localPort, 10001 + i);
        EXPECT_EQ(c.remotePort, 10001 + i);
        EXPECT_EQ(DottedAddress(c.remoteIp), QStringLiteral("192.168.1.222"));
        EXPECT_EQ(c.serial, 0x24);
        EXPECT_EQ(c.mode, 0);
    }
}

TEST(DeviceStateTest, FileRoundTripKeepsEveryField) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DeviceState s = DeviceState::Defaults();
    s.ip = HostAddress(10, 0, 0, 9);
    s.mac = {0x08, 0x00, 0x27, 0x01, 0x02, 0xFF};
    // Index 7 is the last channel and 65535 the largest port, so both upper ends go through the
    // file.
    s.channels[7] = {3, 65535, 1, HostAddress(1, 2, 3, 4), 0xB8};
    const QString path = dir.filePath(QStringLiteral("device.json"));
    QString error;
    ASSERT_TRUE(SaveStateFile(path, s, &error)) << qPrintable(error);
    // Starts from the defaults, which differ from s in ip, mac and channel 7; the comparison below
    // can only hold if the load really filled those in.
    DeviceState read = DeviceState::Defaults();
    EXPECT_EQ(LoadStateFile(path, &read, &error), StateFileStatus::Loaded) << qPrintable(error);
    EXPECT_EQ(read, s);
}

TEST(DeviceStateTest, MissingFileLeavesTheStateAlone) {
    QTemporaryDir dir;
    DeviceState s = DeviceState::Defaults();
    QString error;
    EXPECT_EQ(LoadStateFile(dir.filePath(QStringLiteral("none.json")), &s, &error),
              StateFileStatus::Missing);
    EXPECT_EQ(s, DeviceState::Defaults());
}

struct BadFile {
    const char* name;
    QByteArray bytes;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in BadFile's namespace; a
// failing case is then printed by name.
void PrintTo(const BadFile& f, std::ostream* os) {
    *os << f.name;
}

class BadStateFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadStateFileTest, IsRefusedWithAReasonAndLeftAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.json"));
    {
        // The inner scope closes the file, which flushes the buffered bytes before LoadStateFile
        // opens the same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().bytes);
    }
    DeviceState s = DeviceState::Defaults();
    QString error;
    EXPECT_EQ(LoadStateFile(path, &s, &error), StateFileStatus::Invalid);
    EXPECT_TRUE(error.contains(path)) << qPrintable(error);
    EXPECT_EQ(s, DeviceState::Defaults());
    // Reads the file again because a refused load must not repair or overwrite it, not even when
    // it is empty.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), GetParam().bytes);
}

// Everything except the edited entry stays valid, so a refusal can be put down to that one edit.
QByteArray DefaultsWith(const std::function<void(QJsonObject&)>& edit) {
    QJsonObject json = DeviceState::Defaults().ToJson();
    edit(json);
    return QJsonDocument(json).toJson();
}

// The first three cases fail as documents: a cut-off object, no bytes, and valid JSON whose top
// level is an array. The others are well-formed objects with one bad entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStateFileTest,
    ::testing::Values(BadFile{"NotJson", QByteArray("{\"ip\": ")}, BadFile{"Empty", QByteArray()},
                      BadFile{"Array", QByteArray("[1, 2]")},
                      BadFile{"BadIp", DefaultsWith([](QJsonObject& j) {
                                  j[QStringLiteral("ip")] = "192.168.1";
                              })},
                      BadFile{"BadMac", DefaultsWith([](QJsonObject& j) {
                                  j[QStringLiteral("mac")] = "04-12-34";
                              })},
                      BadFile{"SevenChannels", DefaultsWith([](QJsonObject& j) {
                                  // toArray() and toObject() return copies, so each edited copy
                                  // has to be stored back or the document would stay valid.
                                  QJsonArray list = j[QStringLiteral("channels")].toArray();
                                  list.removeLast();
                                  j[QStringLiteral("channels")] = list;
                              })},
                      BadFile{"PortTooBig", DefaultsWith([](QJsonObject& j) {
                                  QJsonArray list = j[QStringLiteral("channels")].toArray();
                                  QJsonObject c = list[2].toObject();
                                  // One above the largest port. Cut to 16 bits it would become 0,
                                  // so the range has to be checked on the full number.
                                  c[QStringLiteral("localPort")] = 65536;
                                  list[2] = c;
                                  j[QStringLiteral("channels")] = list;
                              })},
                      BadFile{"SerialMissing", DefaultsWith([](QJsonObject& j) {
                                  QJsonArray list = j[QStringLiteral("channels")].toArray();
                                  QJsonObject c = list[0].toObject();
                                  // An absent key inside a channel is refused, not filled in from
                                  // the defaults.
                                  c.remove(QStringLiteral("serial"));
                                  list[0] = c;
                                  j[QStringLiteral("channels")] = list;
                              })}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnel::devsim
