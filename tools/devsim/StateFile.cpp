#include "StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>

#include "ConfigDocument.h"

namespace tarnel::devsim {

namespace {

// Opened without blocking and checked on the open descriptor, so that a FIFO or a device
// neither hangs the start nor is read without end.
StateFileStatus ReadSmallRegularFile(const QString& path, QByteArray* bytes, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return StateFileStatus::Missing;
        }
        *error = QStringLiteral("%1: cannot be read: %2")
                     .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return StateFileStatus::Invalid;
    }
    struct stat info {};
    QString reason;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = QStringLiteral("is not a regular file");
    } else if (info.st_size > kConfigDocumentMaxBytes) {
        reason = QStringLiteral("is larger than %1 bytes").arg(kConfigDocumentMaxBytes);
    } else {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            reason = QStringLiteral("cannot be read: %1").arg(file.errorString());
        } else {
            *bytes = file.read(kConfigDocumentMaxBytes + 1);
            if (bytes->size() > kConfigDocumentMaxBytes) {
                reason = QStringLiteral("is larger than %1 bytes").arg(kConfigDocumentMaxBytes);
            }
        }
    }
    ::close(fd);
    if (!reason.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(path, reason);
        return StateFileStatus::Invalid;
    }
    return StateFileStatus::Loaded;
}

}  // namespace

StateFileStatus LoadStateFile(const QString& path, DeviceConfig* out, QString* error) {
    QByteArray bytes;
    const StateFileStatus status = ReadSmallRegularFile(path, &bytes, error);
    if (status != StateFileStatus::Loaded) {
        return status;
    }
    const ParsedDocument parsed = ParseConfigDocument(bytes);
    if (!parsed.ok()) {
        *error = QStringLiteral("%1: %2").arg(path, parsed.error->Text());
        return StateFileStatus::Invalid;
    }
    ApplyDocument(parsed.document, out);
    return StateFileStatus::Loaded;
}

bool SaveStateFile(const QString& path, const DeviceConfig& state, QString* error,
                   QStringList* warnings) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = WriteConfigDocument(DocumentFromConfig(state, warnings));
    // A short write (a full disk) shows only in the flush; commit alone would let it pass.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
    }
    if (!file.commit()) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace tarnel::devsim
