// The history record file: what is read from each kind of file, what a save does to each,
// and that nothing that is not a regular file is opened, followed or waited on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FileSizeLimit.h"
#include "config/Address.h"
#include "storage/HistoryRecord.h"

namespace tarnel {
namespace {

DeviceConfigImage Sample(uint8_t tag) {
    DeviceConfigImage image;
    image.ip = ToNetworkField(HostAddress(10, 0, 0, tag));
    for (size_t i = 0; i < image.localPort.size(); ++i) {
        image.localPort[i] = 2000 + int(i) + tag;
    }
    image.reserved = {1, 2, 3, 4, 5, 6, 7, tag};
    return image;
}

class HistoryRecordTest : public ::testing::Test {
  public:
    // Public, like the other helpers, because the lambdas in the case tables call them from
    // outside the class.
    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // The encoded name for POSIX calls. It is returned by value, so constData() may be used only
    // within the same expression.
    QByteArray Name(const char* name) const { return QFile::encodeName(Path(name)); }
    void Write(const char* name, const QByteArray& bytes) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray Read(const char* name) const {
        QFile file(Path(name));
        // A file that cannot be opened gives "(none)" and not an empty array, so a missing file
        // cannot pass for an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
    // Every name in the directory, so that a stray temporary file shows.
    QStringList Entries() const {
        // The System filter adds FIFOs and dangling links, and Hidden adds dot files, which a
        // plain listing leaves out. Sorting by name lets the result be compared with a fixed list.
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    // The target is stored as given and need not exist. A relative one is resolved from the
    // directory of the link, so "elsewhere.dat" means a file in the test's own directory.
    void Link(const char* target) const {
        ASSERT_EQ(symlink(target, Name("users.dat").constData()), 0);
    }

  private:
    // Each test gets its own directory, removed with the fixture, so files from one case cannot
    // reach the next.
    QTemporaryDir m_dir;
};

// ---- reading ----

struct ReadCase {
    // Also becomes the last part of the test's name, so it must be unique in its table and hold
    // only letters, digits and underscores.
    const char* name;
    std::function<void(HistoryRecordTest&)> make;  // leaves whatever it makes at "users.dat"
    HistoryReadStatus status;
    // A part of the reason that tells this case from others with the same status, such as a FIFO
    // from a directory.
    const char* reasonPart;
};

// Deriving from the fixture lets a test pass itself to the case's make function.
class HistoryReadTest : public HistoryRecordTest, public ::testing::WithParamInterface<ReadCase> {};

// GoogleTest finds this by argument lookup and prints the case's name in messages instead of its
// raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Called when the tests are registered. The lambdas touch the disk only later, when a test runs
// and has its directory.
std::vector<ReadCase> ReadCases() {
    return {
        {"Missing", [](HistoryRecordTest&) {}, HistoryReadStatus::Missing, "does not exist"},
        {"Short", [](HistoryRecordTest& t) { t.Write("users.dat", QByteArray(283, '\x07')); },
         HistoryReadStatus::Short, "holds 283 of the 284 bytes"},
        {"Empty", [](HistoryRecordTest& t) { t.Write("users.dat", {}); }, HistoryReadStatus::Short,
         "holds 0 of"},
        {"LinkToARecord",
         [](HistoryRecordTest& t) {
             // The link points at a whole, valid record, so the link itself is the only ground for
             // refusing it.
             t.Write("elsewhere.dat", Sample(1).Serialize());
             t.Link("elsewhere.dat");
         },
         HistoryReadStatus::NotRegularFile, "is a symbolic link"},
        {"LinkToZeroDevice", [](HistoryRecordTest& t) { t.Link("/dev/zero"); },
         HistoryReadStatus::NotRegularFile, "is a symbolic link"},
        {"DanglingLink", [](HistoryRecordTest& t) { t.Link("nowhere"); },
         HistoryReadStatus::NotRegularFile, "is a symbolic link"},
        // A FIFO nobody writes to: opening it for reading would wait for a writer for ever.
        {"Fifo",
         [](HistoryRecordTest& t) { ASSERT_EQ(mkfifo(t.Name("users.dat").constData(), 0644), 0); },
         HistoryReadStatus::NotRegularFile, "is a FIFO"},
        {"Directory",
         [](HistoryRecordTest& t) { ASSERT_TRUE(QDir(t.Path("users.dat")).mkpath(".")); },
         HistoryReadStatus::NotRegularFile, "is a directory"},
    };
}

TEST_P(HistoryReadTest, GivesTheStatusAndAReason) {
    const ReadCase& c = GetParam();
    // Must come before the read; the Missing case makes nothing on purpose.
    c.make(*this);
    const HistoryReadResult r = ReadHistoryRecord(Path("users.dat"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.reason.contains(QLatin1String(c.reasonPart))) << r.reason.toStdString();
    EXPECT_TRUE(r.reason.contains(Path("users.dat"))) << r.reason.toStdString();
    EXPECT_FALSE(r.loaded());
    // In this table only the short files count as existing but unread. Links, FIFOs and
    // directories do not, and neither does a missing file.
    EXPECT_EQ(r.existsUnread(), c.status == HistoryReadStatus::Short);
}

// Gives each case a readable name, such as Files/HistoryReadTest.GivesTheStatusAndAReason/Fifo,
// where the default would be an index.
INSTANTIATE_TEST_SUITE_P(Files, HistoryReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryRecordTest, AWholeRecordIsLoadedAndOfALongerFileTheFirst284Bytes) {
    Write("users.dat", Sample(3).Serialize());
    HistoryReadResult r = ReadHistoryRecord(Path("users.dat"));
    EXPECT_EQ(r.status, HistoryReadStatus::Loaded);
    EXPECT_TRUE(r.reason.isEmpty());
    EXPECT_EQ(r.image, Sample(3));

    // 284 + 16 = 300 bytes. The 0x55 tail must not reach the image.
    Write("users.dat", Sample(4).Serialize() + QByteArray(16, '\x55'));
    r = ReadHistoryRecord(Path("users.dat"));
    EXPECT_TRUE(r.loaded());
    EXPECT_EQ(r.image, Sample(4));
}

TEST_F(HistoryRecordTest, AShortFileGivesItsBytesWithZerosAfterThem) {
    const QByteArray whole = Sample(5).Serialize();
    Write("users.dat", whole.left(100));
    const HistoryReadResult r = ReadHistoryRecord(Path("users.dat"));
    EXPECT_EQ(r.status, HistoryReadStatus::Short);
    // 100 bytes from the file and 184 zeros make up the 284. The status stays Short, so a caller
    // can tell this image from a loaded one.
    EXPECT_EQ(r.image.Serialize(), whole.left(100) + QByteArray(184, '\0'));
}

TEST_F(HistoryRecordTest, AFileThatCannotBeReadIsUnreadable) {
    // A regular file whose read fails: the process's own memory at address 0.
    const HistoryReadResult r = ReadHistoryRecord(QStringLiteral("/proc/self/mem"));
    // The open succeeds here and the read fails, so the reason says "cannot read"; the next test
    // covers the failing open.
    EXPECT_EQ(r.status, HistoryReadStatus::Unreadable);
    EXPECT_TRUE(r.reason.startsWith(QStringLiteral("cannot read /proc/self/mem: ")))
        << r.reason.toStdString();
    EXPECT_TRUE(r.existsUnread());
    // No byte was read, so the image stays at its defaults.
    EXPECT_EQ(r.image, DeviceConfigImage{});
}

TEST_F(HistoryRecordTest, AFileWithoutReadPermissionIsUnreadable) {
    // Root may open a file whatever its mode, so the read would succeed and the test would fail
    // for the wrong reason.
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not hold for root";
    }
    Write("users.dat", Sample(6).Serialize());
    // Mode 0200 lets the owner write but not read: the file is plainly there, yet opening it for
    // reading is refused.
    ASSERT_EQ(chmod(Name("users.dat").constData(), 0200), 0);
    const HistoryReadResult r = ReadHistoryRecord(Path("users.dat"));
    EXPECT_EQ(r.status, HistoryReadStatus::Unreadable);
    EXPECT_TRUE(r.reason.startsWith(QStringLiteral("cannot open "))) << r.reason.toStdString();
    EXPECT_TRUE(r.existsUnread());
}

// ---- writing ----

TEST_F(HistoryRecordTest, ANewRecordIsWrittenWholeAndNothingElseIsLeft) {
    // With no file at the path there is nothing to keep aside, so the result carries neither a
    // reason nor a second name.
    const HistoryWriteResult r = WriteHistoryRecord(Path("users.dat"), Sample(7), KeepOld::Nothing);
    EXPECT_TRUE(r.written());
    EXPECT_TRUE(r.reason.isEmpty());
    EXPECT_TRUE(r.setAsideAs.isEmpty());
    EXPECT_EQ(Read("users.dat"), Sample(7).Serialize());
    // A temporary file left over from the save would show up here as a second entry.
    EXPECT_EQ(Entries(), QStringList{"users.dat"});
    struct stat info {};
    ASSERT_EQ(stat(Name("users.dat").constData(), &info), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once, before any
    // file is created under the wrong mask.
    const mode_t mask = umask(0);
    umask(mask);
    // A new record gets the ordinary mode for a new file: with a mask of 022 that is 0644, not the
    // narrower mode temporary files often have.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(HistoryRecordTest, AnOldRecordIsReplacedAndKeepsItsPermissions) {
    Write("users.dat", Sample(1).Serialize());
    // 0640 differs from the 0644 that a new file gets under the common mask of 022, so a
    // replacement that did not carry the old mode over would show.
    ASSERT_EQ(chmod(Name("users.dat").constData(), 0640), 0);
    EXPECT_TRUE(WriteHistoryRecord(Path("users.dat"), Sample(2), KeepOld::Nothing).written());
    EXPECT_EQ(Read("users.dat"), Sample(2).Serialize());
    struct stat info {};
    ASSERT_EQ(stat(Name("users.dat").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(Entries(), QStringList{"users.dat"});
}

struct LeftAloneCase {
    const char* name;
    std::function<void(HistoryRecordTest&)> make;
    // The words for the kind of thing found, which the reason must contain.
    const char* kind;
};

class HistoryLeftAloneTest : public HistoryRecordTest,
                             public ::testing::WithParamInterface<LeftAloneCase> {};

void PrintTo(const LeftAloneCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(HistoryLeftAloneTest, NothingButARegularFileIsWrittenThrough) {
    const LeftAloneCase& c = GetParam();
    // Written in every case, though only the link points at it, and before the listing is taken so
    // that it belongs to the expected entries.
    Write("target.dat", Sample(1).Serialize());
    c.make(*this);
    const QStringList before = Entries();
    // All three ways of keeping the old file are tried on the same path. Each must refuse, because
    // setting a link, a FIFO or a directory aside would also change what is there.
    for (KeepOld keep : {KeepOld::Nothing, KeepOld::Unreadable, KeepOld::Whole}) {
        const HistoryWriteResult r = WriteHistoryRecord(Path("users.dat"), Sample(9), keep);
        EXPECT_EQ(r.status, HistoryWriteStatus::NotRegularFile);
        EXPECT_TRUE(r.reason.contains(QLatin1String(c.kind))) << r.reason.toStdString();
        EXPECT_TRUE(r.reason.endsWith(QStringLiteral("it was left alone")));
    }
    // The same names as before: nothing was renamed, removed or left behind.
    EXPECT_EQ(Entries(), before);
    // A write that followed the link would have put Sample(9) here.
    EXPECT_EQ(Read("target.dat"), Sample(1).Serialize());
}

// An assertion that fails inside one of these lambdas returns from the lambda only; the test body
// goes on with whatever is at the path.
INSTANTIATE_TEST_SUITE_P(
    Files, HistoryLeftAloneTest,
    ::testing::Values(LeftAloneCase{"LinkToAFile",
                                    [](HistoryRecordTest& t) {
                                        ASSERT_EQ(
                                            symlink("target.dat", t.Name("users.dat").constData()),
                                            0);
                                    },
                                    "a symbolic link"},
                      LeftAloneCase{"Fifo",
                                    [](HistoryRecordTest& t) {
                                        ASSERT_EQ(mkfifo(t.Name("users.dat").constData(), 0644), 0);
                                    },
                                    "a FIFO"},
                      LeftAloneCase{"Directory",
                                    [](HistoryRecordTest& t) {
                                        ASSERT_TRUE(QDir(t.Path("users.dat")).mkpath("."));
                                    },
                                    "a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryRecordTest, AnUnreadRecordIsKeptAsideBeforeTheSave) {
    // One byte short of the 284 a record needs.
    const QByteArray unread(283, '\x42');
    Write("users.dat", unread);
    const HistoryWriteResult r =
        WriteHistoryRecord(Path("users.dat"), Sample(2), KeepOld::Unreadable);
    EXPECT_TRUE(r.written());
    // The first name tried is the path with ".unreadable" added, and the result hands it back in
    // full.
    EXPECT_EQ(r.setAsideAs, Path("users.dat.unreadable"));
    EXPECT_EQ(Read("users.dat.unreadable"), unread);
    EXPECT_EQ(Read("users.dat"), Sample(2).Serialize());
    EXPECT_EQ(Entries(), (QStringList{"users.dat", "users.dat.unreadable"}));
}

TEST_F(HistoryRecordTest, AKeptRecordIsNeverReplacedAndTheNextFreeNameIsTaken) {
    // The three files differ in both length and fill, so it is clear afterwards which content
    // ended up under which name.
    Write("users.dat", QByteArray(100, '\x01'));
    Write("users.dat.unreadable", QByteArray(50, '\x02'));
    Write("users.dat.unreadable.1", QByteArray(40, '\x03'));
    const HistoryWriteResult r =
        WriteHistoryRecord(Path("users.dat"), Sample(2), KeepOld::Unreadable);
    EXPECT_TRUE(r.written()) << r.reason.toStdString();
    // The plain name and ".1" are taken, so the search goes on to ".2".
    EXPECT_EQ(r.setAsideAs, Path("users.dat.unreadable.2"));
    EXPECT_EQ(Read("users.dat.unreadable.2"), QByteArray(100, '\x01'));
    EXPECT_EQ(Read("users.dat.unreadable"), QByteArray(50, '\x02'));
    EXPECT_EQ(Read("users.dat.unreadable.1"), QByteArray(40, '\x03'));
    EXPECT_EQ(Read("users.dat"), Sample(2).Serialize());
}

TEST_F(HistoryRecordTest, ALongerFileIsReadAsItsRecordAndKeptWholeBeforeTheFirstSave) {
    // A whole record and 16 more bytes. The record can be used, but a save writes only 284 bytes,
    // so the tail would be lost if the file were not kept first.
    const QByteArray longer = Sample(1).Serialize() + QByteArray(16, '\x55');
    Write("users.dat", longer);
    Write("users.dat.whole", "an older copy");
    const HistoryReadResult read = ReadHistoryRecord(Path("users.dat"));
    EXPECT_TRUE(read.loaded());
    // The read counts as loaded and still carries a reason, so a reason alone does not mean
    // failure.
    EXPECT_TRUE(read.longer);
    EXPECT_EQ(read.image.Serialize(), Sample(1).Serialize());
    EXPECT_EQ(read.keepOld(), KeepOld::Whole);
    EXPECT_TRUE(read.reason.contains("holds 300 bytes")) << read.reason.toStdString();
    // The read decides what must be kept, and its answer is passed to the save; the two calls
    // belong together in this order.
    const HistoryWriteResult r = WriteHistoryRecord(Path("users.dat"), Sample(2), read.keepOld());
    EXPECT_TRUE(r.written());
    EXPECT_EQ(r.kept, KeepOld::Whole);
    // ".whole" is already in use by the older copy, so the next name gets ".1".
    EXPECT_EQ(r.setAsideAs, Path("users.dat.whole.1"));
    EXPECT_EQ(Read("users.dat.whole.1"), longer) << "every byte kept";
    EXPECT_EQ(Read("users.dat.whole"), QByteArray("an older copy"));
    EXPECT_EQ(Read("users.dat"), Sample(2).Serialize());
    // After the save the file is exactly one record long, so a further save has nothing to keep
    // and does not pile up copies.
    EXPECT_EQ(ReadHistoryRecord(Path("users.dat")).keepOld(), KeepOld::Nothing);
}

TEST_F(HistoryRecordTest, NothingIsKeptAsideWhenThereIsNoFile) {
    const HistoryWriteResult r =
        WriteHistoryRecord(Path("users.dat"), Sample(2), KeepOld::Unreadable);
    // Asking for the old file to be kept is no error when there is none: the save goes ahead and
    // reports no second name.
    EXPECT_TRUE(r.written());
    EXPECT_TRUE(r.setAsideAs.isEmpty());
    EXPECT_EQ(Entries(), QStringList{"users.dat"});
}

TEST_F(HistoryRecordTest, AFailedWriteSaysWhyAndLeavesNoTrace) {
    // The directory "gone" does not exist, and the save must fail rather than create it.
    const QString path = Path("gone/users.dat");
    const HistoryWriteResult r = WriteHistoryRecord(path, Sample(2), KeepOld::Nothing);
    EXPECT_EQ(r.status, HistoryWriteStatus::Failed);
    EXPECT_TRUE(r.reason.contains(QStringLiteral("No such file or directory")))
        << r.reason.toStdString();
    // Neither the missing directory nor a temporary file may have appeared.
    EXPECT_TRUE(Entries().isEmpty());
}

// A full disk, as far as the record is concerned: files may not grow past 100 bytes.
TEST_F(HistoryRecordTest, AWriteThatFailsAfterKeepingAsideUndoesIt) {
    // The old file's 100 bytes fit the limit exactly, while the new record's 284 do not, so it is
    // the write of the record that fails.
    const QByteArray unread(100, '\x03');
    Write("users.dat", unread);
    // Declared outside the block so that the result outlives the limit and is checked after the
    // limit's scope has ended.
    HistoryWriteResult r;
    {
        const FileSizeLimit full(100);
        // Without a working limit the save would succeed and the test would say nothing about a
        // failure.
        ASSERT_TRUE(full.armed());
        r = WriteHistoryRecord(Path("users.dat"), Sample(2), KeepOld::Unreadable);
    }

    EXPECT_EQ(r.status, HistoryWriteStatus::Failed);
    EXPECT_TRUE(r.reason.startsWith(QStringLiteral("cannot write ") + Path("users.dat")))
        << r.reason.toStdString();
    // No second name is reported, since the old file is back in its own place.
    EXPECT_TRUE(r.setAsideAs.isEmpty());
    EXPECT_EQ(Read("users.dat"), unread);
    // Neither a ".unreadable" file nor a partly written temporary file remains.
    EXPECT_EQ(Entries(), QStringList{"users.dat"});
}

}  // namespace
}  // namespace tarnel
