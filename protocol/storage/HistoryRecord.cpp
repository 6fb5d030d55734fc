/*
 * Loads a fixed-size configuration record from disk and saves it back, turning the ways a path can
 * fail into a status and a sentence for a person. Reading checks the path by name, then the opened
 * descriptor, and tells whole, short and longer files apart. That verdict, through keepOld() of
 * the result, is what a caller can hand to the writer as keep. Writing goes in a fixed order: look
 * at the path, give the old file a second name if asked, then rename a finished temporary over it.
 * The second name is dropped again when the replacement fails.
 */
#include "storage/HistoryRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>
#include <QFileInfo>

#include "storage/SmallFile.h"

namespace tarnel {

namespace {

// mode is a full st_mode: the S_IS* tests look at its file type bits, which are gone once it is
// masked with 07777.
QString NotRegularReason(const QString& path, mode_t mode) {
    const char* kind = S_ISLNK(mode)                    ? "a symbolic link"
                       : S_ISFIFO(mode)                 ? "a FIFO"
                       : S_ISDIR(mode)                  ? "a directory"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "something else";
    return QStringLiteral("%1 is %2, not a regular file").arg(path, QLatin1String(kind));
}

HistoryReadResult ReadResult(HistoryReadStatus status, const QString& reason) {
    HistoryReadResult result;
    result.status = status;
    result.reason = reason;
    return result;
}

// Reads up to size bytes; the count read, or -1 with errno set.
ssize_t ReadUpTo(int fd, char* data, ssize_t size) {
    ssize_t got = 0;
    while (got < size) {
        // read may return fewer bytes than asked, so each pass continues at data + got: 100 bytes
        // at first leave 184 of 284 to ask for. Zero is the end of the file and ends the loop with
        // the count so far.
        const ssize_t n = read(fd, data + got, size_t(size - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

HistoryWriteResult WriteResult(HistoryWriteStatus status, const QString& reason) {
    HistoryWriteResult result;
    result.status = status;
    result.reason = reason;
    return result;
}

// The bytes go to a temporary file beside the record, which is renamed over it only when
// whole: rename replaces the directory entry itself, whatever it has become meanwhile.
// The writers of a history record, the window and tarnel-cli, name their temporaries alike.
constexpr const char* kWriter = "tarnel-history";

// The sweep comes first, in the folder where ReplaceFile puts its temporary, so that leftovers of
// killed writers do not pile up.
HistoryWriteResult ReplaceWithTemporary(const QString& path, const QByteArray& bytes, mode_t mode) {
    RemoveDeadTemporaries(QFileInfo(path).absolutePath(), kWriter);
    const Expected<void> r = ReplaceFile(path, kWriter, bytes, unsigned(mode));
    if (r) {
        return WriteResult(HistoryWriteStatus::Written, QString());
    }
    return WriteResult(HistoryWriteStatus::Failed,
                       (r.error().cause == Cause::uncreatable
                            ? QStringLiteral("cannot create a file beside %1: %2")
                            : QStringLiteral("cannot write %1: %2"))
                           .arg(path, SystemError(r.error().error)));
}

// The umask can be read only by setting it, so it is zeroed and put back at once. With a umask of
// 022 a new file gets 0644.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

HistoryReadResult ReadHistoryRecord(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat describes a link itself, so a symbolic link is reported as one and not judged by its
    // target.
    if (lstat(name.constData(), &info) != 0) {
        return errno == ENOENT
                   ? ReadResult(HistoryReadStatus::Missing,
                                QStringLiteral("%1 does not exist").arg(path))
                   : ReadResult(
                         HistoryReadStatus::Unreadable,
                         QStringLiteral("cannot look at %1: %2").arg(path, SystemError(errno)));
    }
    if (!S_ISREG(info.st_mode)) {
        return ReadResult(HistoryReadStatus::NotRegularFile, NotRegularReason(path, info.st_mode));
    }
    // Should something else have taken the file's place since, it is neither followed nor
    // waited on.
    const int fd = open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return ReadResult(HistoryReadStatus::Unreadable,
                          QStringLiteral("cannot open %1: %2").arg(path, SystemError(errno)));
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return ReadResult(HistoryReadStatus::NotRegularFile, NotRegularReason(path, info.st_mode));
    }
    // Strictly greater: a file of exactly 284 bytes is a plain record, one of 285 sets longer and
    // leads to KeepOld::Whole.
    const bool longer = info.st_size > kImageSize;
    QByteArray bytes(kImageSize, '\0');
    const ssize_t got = ReadUpTo(fd, bytes.data(), kImageSize);
    // Saved at once, because close may change errno before the message is built.
    const int error = errno;
    close(fd);
    if (got < 0) {
        return ReadResult(HistoryReadStatus::Unreadable,
                          QStringLiteral("cannot read %1: %2").arg(path, SystemError(error)));
    }
    HistoryReadResult result;
    // Only the bytes read are handed over: of a 100-byte file, everything up to the first two
    // remotePort entries is filled, the rest stays zero and the result is Short.
    result.image = DeviceConfigImage::Deserialize(QByteArrayView(bytes.constData(), got));
    if (got < kImageSize) {
        result.status = HistoryReadStatus::Short;
        result.reason = QStringLiteral("%1 holds %2 of the %3 bytes of a record")
                            .arg(path)
                            .arg(got)
                            .arg(kImageSize);
        return result;
    }
    result.status = HistoryReadStatus::Loaded;
    if (longer) {
        result.longer = true;
        result.reason = QStringLiteral("%1 holds %2 bytes, more than the %3 of a record")
                            .arg(path)
                            .arg(qint64(info.st_size))
                            .arg(kImageSize);
    }
    return result;
}

QString SetAsidePath(const QString& path, KeepOld keep) {
    return path +
           (keep == KeepOld::Whole ? QStringLiteral(".whole") : QStringLiteral(".unreadable"));
}

namespace {

// A second name for the old file, the first free one: link never replaces one that is there.
bool KeepAside(const QString& path, KeepOld keep, QString* aside, QString* why) {
    // A hard link names the same file twice without copying it, so path is never missing
    // meanwhile. For users.dat kept as Unreadable the names tried are users.dat.unreadable, then
    // users.dat.unreadable.1 and so on up to .999. Only EEXIST moves on to the next name; another
    // error ends the search.
    const QByteArray name = QFile::encodeName(path);
    constexpr int kTries = 1000;
    for (int n = 0; n < kTries; ++n) {
        *aside = SetAsidePath(path, keep) + (n == 0 ? QString() : QStringLiteral(".%1").arg(n));
        if (link(name.constData(), QFile::encodeName(*aside).constData()) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            *why = SystemError(errno);
            return false;
        }
    }
    *why = QStringLiteral("%1 and its next %2 numbers exist already")
               .arg(SetAsidePath(path, keep))
               .arg(kTries - 1);
    return false;
}

}  // namespace

HistoryWriteResult WriteHistoryRecord(const QString& path, const DeviceConfigImage& image,
                                      KeepOld keep) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    const bool exists = lstat(name.constData(), &info) == 0;
    // ENOENT is the one lstat failure that lets the write go on, as a new file.
    if (!exists && errno != ENOENT) {
        return WriteResult(HistoryWriteStatus::Failed,
                           QStringLiteral("cannot look at %1: %2").arg(path, SystemError(errno)));
    }
    if (exists && !S_ISREG(info.st_mode)) {
        return WriteResult(
            HistoryWriteStatus::NotRegularFile,
            NotRegularReason(path, info.st_mode) + QStringLiteral("; it was left alone"));
    }
    // With no file at path there is nothing to keep, whatever keep says.
    const bool setAside = exists && keep != KeepOld::Nothing;
    QString aside;
    QString why;
    if (setAside && !KeepAside(path, keep, &aside, &why)) {
        return WriteResult(HistoryWriteStatus::CannotSetAside,
                           QStringLiteral("cannot keep %1 as %2 (%3); it was left as it was")
                               .arg(path, SetAsidePath(path, keep), why));
    }
    // 07777 drops the file type and keeps the permission bits, so a 0600 file is replaced by a
    // 0600 one. The rename changes only the entry at path, so the second name goes on holding the
    // old bytes.
    HistoryWriteResult result = ReplaceWithTemporary(path, image.Serialize(),
                                                     exists ? info.st_mode & 07777 : NewFileMode());
    if (setAside) {
        if (result.written()) {
            result.setAsideAs = aside;
            result.kept = keep;
        } else {
            unlink(QFile::encodeName(aside).constData());  // the old file is still in its place
        }
    }
    return result;
}

}  // namespace tarnel
