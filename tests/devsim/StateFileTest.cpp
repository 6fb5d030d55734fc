// The state file: the configuration document over the factory defaults, written atomically;
// anything that is not a small regular file holding a valid document is refused untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "StateFile.h"
#include "config/Address.h"

namespace tarnel::devsim {
namespace {

// Saves and loads device configurations through real files in a temporary directory and checks the
// result, the error text and what is left on disk. Loads start from a DeviceConfig that the test
// fills beforehand, so the tests can tell fields taken from the document from fields left alone.
// Missing files are kept apart from refused ones: Refused is false for the former and true for the
// latter. The later tests cover symbolic links and the temporary files that interrupted writers
// leave, using real process ids to tell dead writers from live ones.
QString WriteFile(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("device.json"));
    // The local QFile closes on return, so the bytes are on disk before the caller loads the path.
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
    // 65535 is the highest port there is. The top two bits of 0xB8 are 2, a parity code that the
    // document can express, unlike the 3 in the next test.
    s.channels[7] = {3, 65535, 1, HostAddress(1, 2, 3, 4), 0xB8};
    const QString path = dir.filePath(QStringLiteral("device.json"));
    QStringList warnings;
    const Expected<void> saved = SaveStateFile(path, s, &warnings);
    ASSERT_TRUE(saved) << qPrintable(StateFileText(saved.error()));
    EXPECT_TRUE(warnings.isEmpty());
    DeviceConfig read = DeviceConfig::FactoryDefaults();
    read.channels[7].serial = 0x21;  // must be overwritten from the file
    const Expected<ConfigDocument> loaded = LoadStateFile(path, &read);
    EXPECT_TRUE(loaded) << qPrintable(StateFileText(loaded.error()));
    EXPECT_EQ(read, s);
}

TEST(StateFileTest, ParityCodeThreeIsLeftOutWithAWarning) {
    QTemporaryDir dir;
    DeviceConfig s = DeviceConfig::FactoryDefaults();
    // 0xE4 is 11 100100 in binary: the top two bits hold the parity code, 3. The save still
    // succeeds but omits the parity, so loading keeps the factory's 0 there and takes the other
    // six bits from the file, giving 0x24.
    s.channels[1].serial = 0xE4;  // parity code 3
    const QString path = dir.filePath(QStringLiteral("device.json"));
    QStringList warnings;
    ASSERT_TRUE(SaveStateFile(path, s, &warnings));
    ASSERT_EQ(warnings.size(), 1);
    // Messages count channels from 1, so channels[1] is reported as channel 2.
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("channel 2:"))) << qPrintable(warnings[0]);
    DeviceConfig read = DeviceConfig::FactoryDefaults();
    EXPECT_TRUE(LoadStateFile(path, &read));
    EXPECT_EQ(read.channels[1].serial, 0x24);
}

TEST(StateFileTest, PartialDocumentKeepsTheRest) {
    QTemporaryDir dir;
    const QString path = WriteFile(dir, R"({"format": "tarnel-device-config", "version": 1,
                 "channels": [{"channel": 3, "localPort": 8001, "baud": 115200}]})");
    DeviceConfig read = DeviceConfig::FactoryDefaults();
    const Expected<ConfigDocument> loaded = LoadStateFile(path, &read);
    ASSERT_TRUE(loaded) << qPrintable(StateFileText(loaded.error()));
    DeviceConfig expected = DeviceConfig::FactoryDefaults();
    // Channel 3 of the document is index 2 here. Its entry names only the local port and the
    // speed, so 0x28 is the code for 115200 baud joined to the factory's remaining line settings.
    expected.channels[2].localPort = 8001;
    expected.channels[2].serial = 0x28;
    EXPECT_EQ(read, expected);
}

TEST(StateFileTest, MissingFileLeavesTheStateAlone) {
    QTemporaryDir dir;
    DeviceConfig s = DeviceConfig::FactoryDefaults();
    const Expected<ConfigDocument> loaded =
        LoadStateFile(dir.filePath(QStringLiteral("none.json")), &s);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().cause, Cause::missing);
    // A missing file is an error but not a refusal, so a caller can tell a first start from a file
    // that must not be overwritten.
    EXPECT_FALSE(Refused(loaded));
    EXPECT_EQ(s, DeviceConfig::FactoryDefaults());
}

struct BadFile {
    const char* name;
    QByteArray bytes;
    // Text that must occur somewhere in the error message, not the whole message.
    const char* reason;
};
// GoogleTest finds this overload by argument lookup and prints the short name; otherwise it would
// dump the struct's raw bytes.
void PrintTo(const BadFile& f, std::ostream* os) {
    *os << f.name;
}

class BadStateFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadStateFileTest, IsRefusedWithAReasonAndLeftAsItWas) {
    QTemporaryDir dir;
    const QString path = WriteFile(dir, GetParam().bytes);
    DeviceConfig s = DeviceConfig::FactoryDefaults();
    const Expected<ConfigDocument> loaded = LoadStateFile(path, &s);
    ASSERT_TRUE(Refused(loaded));
    const QString error = StateFileText(loaded.error());
    EXPECT_TRUE(error.startsWith(path)) << qPrintable(error);
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().reason))) << qPrintable(error);
    // A refused document must not be applied even in part.
    EXPECT_EQ(s, DeviceConfig::FactoryDefaults());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), GetParam().bytes);
}

// The cases fail at different stages: parsing, the top-level type, the keys, the value ranges and
// the size. In BadPort the path counts from 0, so the entry for channel 2 is channels[1], and
// 65536 is one past the limit. TooLarge is a valid document followed by 1 << 20 = 1048576 spaces,
// which JSON allows, so only its size can get it refused.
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
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches
    // an end, so a loader that simply opened and read these would hang the test.
    for (const QString& path : {fifo, dir.path(), QStringLiteral("/dev/zero")}) {
        DeviceConfig s = DeviceConfig::FactoryDefaults();
        const Expected<ConfigDocument> loaded = LoadStateFile(path, &s);
        ASSERT_TRUE(Refused(loaded)) << qPrintable(path);
        const QString error = StateFileText(loaded.error());
        EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << qPrintable(error);
    }
}

}  // namespace
}  // namespace tarnel::devsim

namespace tarnel::devsim {
namespace {

// A process id that no process has: a child that has been reaped.
qint64 DeadPid() {
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and stdio buffers inherited from the test program, which
        // would otherwise run or be written twice.
        _exit(0);
    }
    // Until it is reaped, an ended child remains a zombie and its id still counts as existing.
    waitpid(child, nullptr, 0);
    return child;
}

TEST(StateFileLinkTest, ALinkOfAnyKindIsRefusedAndNeverWrittenThrough) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.json"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.json"));
    for (const bool dangling : {true, false}) {
        // Removing a link removes the link itself, not its target. On the first round neither file
        // exists and the result is ignored.
        QFile::remove(path);
        QFile::remove(elsewhere);
        if (!dangling) {
            QFile target(elsewhere);
            ASSERT_TRUE(target.open(QIODevice::WriteOnly));
            // The target is a valid document, so in this round the refusal can only come from the
            // link.
            target.write(R"({"format": "tarnel-device-config", "version": 1})");
        }
        ASSERT_EQ(
            symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()),
            0);
        DeviceConfig config = DeviceConfig::FactoryDefaults();
        const Expected<ConfigDocument> loaded = LoadStateFile(path, &config);
        ASSERT_TRUE(Refused(loaded)) << dangling;
        const QString error = StateFileText(loaded.error());
        EXPECT_TRUE(error.contains(QLatin1String("is a symbolic link"))) << qPrintable(error);
        EXPECT_FALSE(SaveStateFile(path, config)) << dangling;
        EXPECT_EQ(QFileInfo::exists(elsewhere), !dangling) << "nothing created where it points";
        // A save that renames its temporary over path would replace the link with a regular file,
        // so the link must still be there.
        EXPECT_TRUE(QFileInfo(path).isSymLink());
    }
}

TEST(StateFileTemporaryTest, WhatKilledWritersLeftIsRemovedAtStartAndALiveOnesIsKept) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("127.0.0.10.json"));
    // The process id in the name tells whose temporary it is: this one's writer has ended, while
    // the next one names the test's parent, which is still running.
    const QString dead =
        dir.filePath(QStringLiteral(".127.0.0.10.json.tarnel-devsim-%1.tmp").arg(DeadPid()));
    const QString live =
        dir.filePath(QStringLiteral(".127.0.0.10.json.tarnel-devsim-%1.tmp").arg(getppid()));
    // This form carries no process id, so there is no writer to look up; it goes if it belongs to
    // a device named in the cleaning call.
    const QString older = dir.filePath(QStringLiteral("127.0.0.10.json.Ab12Cd"));
    const QString otherDevice = dir.filePath(QStringLiteral("127.0.0.11.json.Ab12Cd"));
    for (const QString& name : {dead, live, older, otherDevice}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    DeviceConfig config = DeviceConfig::FactoryDefaults();
    RemoveStaleStateTemporaries(dir.path(), {QStringLiteral("127.0.0.10.json")});
    EXPECT_EQ(LoadStateFile(path, &config).error().cause, Cause::missing);
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(live)) << "a process still writing keeps its file";
    EXPECT_TRUE(QFileInfo::exists(otherDevice)) << "another device's is its own to clean";
    const Expected<void> saved = SaveStateFile(path, config);
    ASSERT_TRUE(saved) << qPrintable(StateFileText(saved.error()));
    // The three are the live writer's file, the other device's file and the newly saved one.
    // QDir::Hidden is needed to count names that begin with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << "the save left no temporary of its own";
}

}  // namespace
}  // namespace tarnel::devsim
