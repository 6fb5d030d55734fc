/*
 * Replaces files by way of temporaries and reads small ones within a size limit, reporting trouble
 * as a Failure with its cause. A write goes to a hidden temporary in the target's folder, which is
 * flushed and closed before it is renamed over the target; the batch form does this in stages so
 * that one flush can serve all. The temporary's name carries the program and the process id, by
 * which the sweep of leftovers tells a dead writer's file from a live one's. Reading checks the
 * opened descriptor, then bounds the read itself as well.
 */
#include "storage/SmallFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileInfo>

namespace tarnel {

namespace {

Failure TooLarge(const QString& path, qint64 maxBytes) {
    Failure failure{Cause::tooLarge, 0, path};
    failure.limit = maxBytes;
    return failure;
}

Failure OpenFailure(int error, const QString& path) {
    return Failure{error == ENOENT ? Cause::missing : Cause::unreadable, error, path};
}

// Why the open file is not one to read, or nothing.
std::optional<Failure> Refusal(int fd, const QString& path, qint64 maxBytes) {
    // Asking the descriptor and not the path makes the answer about the very file that will be
    // read. A size equal to maxBytes passes.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return OpenFailure(errno, path);
    }
    if (S_ISDIR(info.st_mode)) {
        return Failure{Cause::directory, 0, path};
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure{Cause::notRegular, 0, path};
    }
    if (info.st_size > maxBytes) {
        return TooLarge(path, maxBytes);
    }
    return std::nullopt;
}

}  // namespace

bool WriteAll(int fd, QByteArrayView bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the next one starts at done. A return of 0
        // counts as a failure, since going on could loop without end.
        const ssize_t n = write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

Expected<QByteArray> ReadSmallRegularFile(const QString& path, qint64 maxBytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return OpenFailure(errno, path);
    }
    std::optional<Failure> refusal = Refusal(fd, path, maxBytes);
    QFile file;
    // With DontCloseHandle the QFile leaves fd open, so the one ::close below serves refused and
    // read files alike.
    if (!refusal && !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        refusal = Failure{Cause::unreadable, 0, path};
        refusal->detail = file.errorString();
    }
    QByteArray bytes;
    if (!refusal) {
        // One byte more than allowed is asked for: with a limit of 100, getting 101 proves the
        // file too large without reading the rest.
        bytes = file.read(maxBytes + 1);
        if (bytes.size() > maxBytes) {  // it grew meanwhile
            refusal = TooLarge(path, maxBytes);
        }
    }
    ::close(fd);
    if (refusal) {
        return *std::move(refusal);
    }
    return bytes;
}

namespace {

// For /a/users.dat, program tarnel-history and pid 1234 this gives
// /a/.users.dat.tarnel-history-1234.tmp. Rename works only within one file system, hence the
// target's own folder.
QString TemporaryOf(const QString& path, const char* program, qint64 pid) {
    const QFileInfo info(path);
    return info.absolutePath() +
           QStringLiteral("/.%1.%2-%3.tmp").arg(info.fileName(), QLatin1String(program)).arg(pid);
}

}  // namespace

Expected<void> ReplaceFile(const QString& path, const char* program, QByteArrayView bytes,
                           std::optional<unsigned> mode) {
    const QByteArray temporary = QFile::encodeName(TemporaryOf(path, program, getpid()));
    unlink(temporary.constData());  // one of this process's own, from an earlier write
    // O_EXCL fails on a name that exists, so the unlink has to come first.
    const int fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Failure{Cause::uncreatable, errno, path};
    }
    // Unlike the mode given to open, the one given to fchmod is not trimmed by the umask.
    if (mode) {
        fchmod(fd, mode_t(*mode));
    }
    // Synced before the rename, or a crash could leave the final name on a file whose data never
    // reached the disk.
    const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        error = errno;
        unlink(temporary.constData());
        return Failure{Cause::unwritable, error, path};
    }
    if (!written || rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        error = written ? errno : error;
        unlink(temporary.constData());
        return Failure{Cause::unwritable, error, path};
    }
    return {};
}

namespace {

// The temporary of one file written, not yet synced; -1 with the failure when it failed.
int WriteTemporary(const FileToReplace& file, const QByteArray& temporary, Expected<void>* out) {
    unlink(temporary.constData());
    const int fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *out = Failure{Cause::uncreatable, errno, file.path};
        return -1;
    }
    if (file.mode) {
        fchmod(fd, mode_t(*file.mode));
    }
    // The errno is stored before close and unlink, which may change it.
    if (!WriteAll(fd, file.bytes)) {
        *out = Failure{Cause::unwritable, errno, file.path};
        close(fd);
        unlink(temporary.constData());
        return -1;
    }
    return fd;
}

}  // namespace

std::vector<Expected<void>> ReplaceFiles(const QString& directory,
                                         const std::vector<FileToReplace>& files,
                                         const char* program) {
    std::vector<Expected<void>> outcomes(files.size());
    std::vector<QByteArray> temporaries(files.size());
    // -1 marks a file whose temporary failed: the second loop skips it, its failure stays in
    // outcomes, and the other files go on.
    std::vector<int> fds(files.size(), -1);
    for (size_t k = 0; k < files.size(); ++k) {
        temporaries[k] = QFile::encodeName(TemporaryOf(files[k].path, program, getpid()));
        fds[k] = WriteTemporary(files[k], temporaries[k], &outcomes[k]);
    }
    // One flush of the file system for all of them; file by file where that is not had.
    const int folder =
        open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // syncfs covers the file system that holds directory, so the files must live there for this
    // one flush to count for them.
    const bool all = folder >= 0 && syncfs(folder) == 0;
    for (size_t k = 0; k < files.size(); ++k) {
        if (fds[k] < 0) {
            continue;
        }
        const bool synced = all || fsync(fds[k]) == 0;
        const int error = errno;
        const bool closed = close(fds[k]) == 0;
        // Tested in this order, a temporary that was not synced and closed without error is never
        // renamed.
        if (!synced || !closed ||
            rename(temporaries[k].constData(), QFile::encodeName(files[k].path).constData()) != 0) {
            outcomes[k] = Failure{Cause::unwritable, !synced ? error : errno, files[k].path};
            unlink(temporaries[k].constData());
            continue;
        }
    }
    if (folder >= 0) {
        fsync(folder);  // the renames themselves
        close(folder);
    }
    return outcomes;
}

void RemoveDeadTemporaries(const QString& directory, const char* program) {
    DIR* dir = opendir(QFile::encodeName(directory).constData());
    if (dir == nullptr) {
        return;
    }
    const QString marker = QStringLiteral(".%1-").arg(QLatin1String(program));
    while (const dirent* entry = readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        const qsizetype at = name.lastIndexOf(marker);
        if (!name.startsWith(QLatin1Char('.')) || at < 0 || !name.endsWith(QLatin1String(".tmp"))) {
            continue;
        }
        bool ok = false;
        // Of .users.dat.tarnel-history-1234.tmp, 1234.tmp follows the marker, and chopping 4
        // characters leaves 1234.
        const qint64 pid = name.mid(at + marker.size()).chopped(4).toLongLong(&ok);
        // Signal 0 only tests whether the process exists. EPERM would mean that it does, under
        // another user, so only ESRCH lets the file go.
        if (ok && pid > 0 && pid != getpid() && kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            unlink(QFile::encodeName(directory + QLatin1Char('/') + name).constData());
        }
    }
    closedir(dir);
}

}  // namespace tarnel
