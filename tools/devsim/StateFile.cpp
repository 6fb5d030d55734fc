#include "StateFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "ConfigDocument.h"
#include "SmallFile.h"

namespace tarnel::devsim {

namespace {

// ".<name>.tarnel-devsim-<pid>.tmp" beside the state file: whose it is can be told.
QString TemporaryName(const QString& name, qint64 pid) {
    return QStringLiteral(".%1.tarnel-devsim-%2.tmp").arg(name).arg(pid);
}

bool IsLink(const QString& path) {
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QString LinkRefusal(const QString& path) {
    return QStringLiteral("%1: is a symbolic link; a state file must be a regular file").arg(path);
}

// What killed writers left: this program's temporaries whose process is gone, and the
// <name>.XXXXXX ones of its earlier versions.
void RemoveStaleTemporaries(const QString& path) {
    const QFileInfo state(path);
    const QDir dir = state.absoluteDir();
    const QRegularExpression ours(QStringLiteral("^\\.%1\\.tarnel-devsim-(\\d+)\\.tmp$")
                                      .arg(QRegularExpression::escape(state.fileName())));
    const QRegularExpression older(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(state.fileName())));
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = ours.match(entry);
        const bool dead =
            m.hasMatch() && kill(pid_t(m.captured(1).toLongLong()), 0) != 0 && errno == ESRCH;
        if (dead || older.match(entry).hasMatch()) {
            QFile::remove(dir.filePath(entry));
        }
    }
}

StateFileStatus ReadStateBytes(const QString& path, QByteArray* bytes, QString* error) {
    if (IsLink(path)) {
        *error = LinkRefusal(path);
        return StateFileStatus::Invalid;
    }
    const SmallFileRead read = tarnel::ReadSmallRegularFile(path, kConfigDocumentMaxBytes);
    if (read.status == SmallFileStatus::Missing) {
        return StateFileStatus::Missing;
    }
    if (read.status == SmallFileStatus::Invalid) {
        *error = QStringLiteral("%1: %2").arg(path, read.reason);
        return StateFileStatus::Invalid;
    }
    *bytes = read.bytes;
    return StateFileStatus::Loaded;
}

}  // namespace

StateFileStatus LoadStateFile(const QString& path, DeviceConfig* out, QString* error,
                              ConfigDocument* document) {
    RemoveStaleTemporaries(path);
    QByteArray bytes;
    const StateFileStatus status = ReadStateBytes(path, &bytes, error);
    if (status != StateFileStatus::Loaded) {
        return status;
    }
    const ParsedDocument parsed = ParseConfigDocument(bytes);
    if (!parsed.ok()) {
        *error = parsed.error->In(path);
        return StateFileStatus::Invalid;
    }
    ApplyDocument(parsed.document, out);
    if (document != nullptr) {
        *document = parsed.document;
    }
    return StateFileStatus::Loaded;
}

bool SaveStateFile(const QString& path, const DeviceConfig& state, QString* error,
                   QStringList* warnings) {
    if (IsLink(path)) {  // what a link points at is never written through
        *error = LinkRefusal(path);
        return false;
    }
    const QFileInfo target(path);
    const QString temporary =
        target.absoluteDir().filePath(TemporaryName(target.fileName(), qint64(getpid())));
    const QByteArray name = QFile::encodeName(temporary);
    const int fd =
        open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, SystemError(errno));
        return false;
    }
    const QByteArray bytes = WriteConfigDocument(DocumentFromConfig(state, warnings));
    // A short write (a full disk) shows in the write or the fsync; the old file stays whole.
    bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        unlink(name.constData());
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, SystemError(failure));
    }
    return ok;
}

}  // namespace tarnel::devsim
