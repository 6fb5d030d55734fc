/*
 * Reads a whole file under a size limit and writes whole buffers to a descriptor. Reading opens
 * the path once and makes every check on that descriptor, so the file that was checked is the file
 * that is read. An empty reason means success at each step, and the final status is derived from
 * it.
 */
#include "SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>

namespace tarnel {

namespace {

QString SizeText(qint64 bytes) {
    return bytes >= (qint64(1) << 30) ? QStringLiteral("%1 GiB").arg(bytes >> 30)
                                      : QStringLiteral("%1 MiB").arg(bytes >> 20);
}

QString ReasonOfOpen(int error) {
    return error == ENOENT ? QStringLiteral("no such file")
                           : QStringLiteral("cannot be read: ") + SystemError(error);
}

// Why the open file is not one to read, or nothing.
QString Refusal(int fd, qint64 maxBytes) {
    // fstat looks at the open descriptor, so replacing the path meanwhile cannot change what was
    // checked.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return ReasonOfOpen(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return QStringLiteral("is a directory, not a regular file");
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("is not a regular file");
    }
    if (info.st_size > maxBytes) {
        return QStringLiteral("is larger than ") + SizeText(maxBytes);
    }
    return {};
}

}  // namespace

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// write may accept only part of the bytes, so the loop continues from the count done so far. An
// empty view succeeds without a call.
bool WriteAll(int fd, QByteArrayView bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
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

SmallFileRead ReadSmallRegularFile(const QString& path, qint64 maxBytes) {
    SmallFileRead read;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        read.status = errno == ENOENT ? SmallFileStatus::Missing : SmallFileStatus::Invalid;
        read.reason = ReasonOfOpen(errno);
        return read;
    }
    read.reason = Refusal(fd, maxBytes);
    QFile file;
    // DontCloseHandle leaves the descriptor to the close below, which covers the refused and the
    // read file alike.
    if (read.reason.isEmpty() &&
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        read.reason = QStringLiteral("cannot be read: ") + file.errorString();
    }
    if (read.reason.isEmpty()) {
        // One byte more than allowed is requested, so a file that grew past the limit after the
        // size check shows itself.
        read.bytes = file.read(maxBytes + 1);
        if (read.bytes.size() > maxBytes) {  // it grew meanwhile
            read.reason = QStringLiteral("is larger than ") + SizeText(maxBytes);
        }
    }
    ::close(fd);
    read.status = read.reason.isEmpty() ? SmallFileStatus::Loaded : SmallFileStatus::Invalid;
    if (!read.reason.isEmpty()) {
        read.bytes.clear();
    }
    return read;
}

}  // namespace tarnel
