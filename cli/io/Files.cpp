#include "io/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include <QFile>
#include <QFileInfo>

#include "documents/ConfigDocument.h"
#include "storage/SmallFile.h"

namespace tarnel::cli {

namespace {

QString Reason(int error) {
    switch (error) {
        case ENOENT:
            return QStringLiteral("no such file");
        case EISDIR:
            return QStringLiteral("is a directory");
        case EACCES:
        case EPERM:
            return QStringLiteral("permission denied");
        default:
            return SystemError(error);
    }
}

QString Failed(const QString& path, const QString& reason) {
    return QStringLiteral("%1: %2").arg(path, reason);
}

// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N: the descriptor itself, so that the
// shell's redirection (its offset, its append mode) holds; -1 for any other path.
int DescriptorOfPath(const QString& path) {
    if (path == QLatin1String("/dev/stdout")) {
        return STDOUT_FILENO;
    }
    if (path == QLatin1String("/dev/stderr")) {
        return STDERR_FILENO;
    }
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.startsWith(QLatin1String(prefix))) {
            bool ok = false;
            const int fd = path.mid(int(std::strlen(prefix))).toInt(&ok);
            return ok && fd >= 0 ? fd : -1;
        }
    }
    return -1;
}

bool AlwaysWrittenThrough(const QString& path) {
    return path.startsWith(QLatin1String("/dev/")) || path.startsWith(QLatin1String("/proc/"));
}

enum class PathKind { Missing, Regular, WriteThrough, Refused };

struct Judged {
    PathKind kind = PathKind::Refused;
    QString real;  // the regular file a link leads to; the path otherwise
    mode_t mode = 0;
    QString reason;
};

Judged Judge(const QString& path) {
    Judged j;
    j.real = path;
    if (path.isEmpty()) {
        j.reason = QStringLiteral("no file name given");
        return j;
    }
    if (AlwaysWrittenThrough(path)) {
        j.kind = PathKind::WriteThrough;
        return j;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (stat(native.constData(), &st) != 0) {
        struct stat link = {};
        if (errno == ENOENT && lstat(native.constData(), &link) == 0) {
            j.reason = QStringLiteral("is a link to nothing (a dangling link)");
        } else if (errno == ENOENT) {
            const QFileInfo dir(QFileInfo(path).absolutePath());
            j.kind = dir.isDir() ? PathKind::Missing : PathKind::Refused;
            j.reason = dir.exists() ? QStringLiteral("its directory is not a directory")
                                    : QStringLiteral("no such directory: ") + dir.filePath();
        } else {
            j.reason = Reason(errno);
        }
        return j;
    }
    if (S_ISDIR(st.st_mode)) {
        j.reason = QStringLiteral("is a directory");
    } else if (S_ISBLK(st.st_mode)) {
        j.reason = QStringLiteral("is a block device");
    } else if (S_ISREG(st.st_mode)) {
        char resolved[PATH_MAX];
        j.kind = PathKind::Regular;
        j.mode = st.st_mode & 07777;
        j.real =
            realpath(native.constData(), resolved) != nullptr ? QFile::decodeName(resolved) : path;
    } else {
        j.kind = PathKind::WriteThrough;
    }
    return j;
}

// A failed replace as the commands say it, of the path as given.
QString ReplaceFailure(const QString& path, const Failure& failure) {
    return Failed(path, (failure.cause == Cause::uncreatable
                             ? QStringLiteral("cannot create a file beside it: ")
                             : QString()) +
                            Reason(failure.error));
}

// keepMode: the old file's mode, whatever the umask; a new file gets 0666 under the umask.
// Dead temporaries are cleared once per folder and run, not once per file written there.
void SweepOnce(const QString& directory) {
    static std::set<QString> swept;
    if (swept.insert(directory).second) {
        RemoveDeadTemporaries(directory, "tarnel-cli");
    }
}

bool Replace(const QString& path, std::optional<mode_t> keepMode, const QByteArray& bytes,
             QString* error) {
    SweepOnce(QFileInfo(path).absolutePath());
    const Expected<void> r =
        ReplaceFile(path, "tarnel-cli", bytes,
                    keepMode ? std::optional<unsigned>(unsigned(*keepMode)) : std::nullopt);
    if (!r) {
        *error = ReplaceFailure(path, r.error());
    }
    return r.has_value();
}

// Opens a path that is written through; -1 with *error.
int OpenThrough(const QString& path, QString* error) {
    const int own = DescriptorOfPath(path);
    if (own >= 0) {
        if (fcntl(own, F_GETFD) < 0) {
            *error = Failed(path, QStringLiteral("that descriptor is not open"));
            return -1;
        }
        return dup(own);
    }
    // Never wait at the open: a FIFO nobody reads is refused (ENXIO), not waited for.
    const int fd =
        open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error =
            Failed(path, errno == ENXIO ? QStringLiteral("is a FIFO nobody reads") : Reason(errno));
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

Expected<QByteArray> ReadSmallFile(const QString& path) {
    return ReadSmallRegularFile(path, kConfigDocumentMaxBytes);
}

Expected<QByteArray> ReadJournalFile(const QString& path) {
    return ReadSmallRegularFile(path, qint64(1) << 30);
}

bool CheckOutputPath(const QString& path, QString* error) {
    const Judged j = Judge(path);
    if (j.kind == PathKind::Refused) {
        *error = Failed(path, j.reason);
        return false;
    }
    return true;
}

bool CheckFolderDocumentPath(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        *error = Failed(path, Reason(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode) && stat(native.constData(), &st) != 0) {
        *error = Failed(path, errno == ENOENT ? QStringLiteral("is a link to nothing (a dangling "
                                                               "link)")
                                              : Reason(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = Failed(path, S_ISDIR(st.st_mode)    ? QStringLiteral("is a directory")
                              : S_ISFIFO(st.st_mode) ? QStringLiteral("is a FIFO")
                                                     : QStringLiteral("is not a regular file"));
        return false;
    }
    return true;
}

Output::~Output() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool Output::Open(const QString& path, QString* error) {
    const Judged j = Judge(path);
    m_path = path;
    m_real = j.real;
    switch (j.kind) {
        case PathKind::Refused:
            *error = Failed(path, j.reason);
            return false;
        case PathKind::Regular:
            m_mode = unsigned(j.mode);
            return true;
        case PathKind::Missing:
            return true;
        case PathKind::WriteThrough:
            break;
    }
    m_fd = OpenThrough(path, error);
    return m_fd >= 0;
}

bool Output::Write(const QByteArray& bytes, QString* error) {
    if (m_fd < 0) {
        return Replace(m_real, m_mode ? std::optional<mode_t>(*m_mode) : std::nullopt, bytes,
                       error);
    }
    const bool written = WriteAll(m_fd, bytes);
    if (!written) {
        *error = Failed(m_path, Reason(errno));
    }
    return written;
}

bool WriteOutput(const QString& path, const QByteArray& bytes, QString* error) {
    Output output;
    return output.Open(path, error) && output.Write(bytes, error);
}

std::vector<QString> WriteFolderDocuments(const QString& dir,
                                          const std::vector<std::pair<QString, QByteArray>>& docs) {
    std::vector<QString> errors(docs.size());
    std::vector<FileToReplace> batch;
    std::vector<size_t> inBatch;  // index of each batched file among docs
    const QString folder = QFileInfo(dir).absoluteFilePath();
    SweepOnce(folder);
    for (size_t k = 0; k < docs.size(); ++k) {
        const auto& [path, bytes] = docs[k];
        if (!CheckFolderDocumentPath(path, &errors[k])) {
            continue;
        }
        const Judged j = Judge(path);
        const std::optional<unsigned> mode =
            j.kind == PathKind::Regular ? std::optional<unsigned>(j.mode) : std::nullopt;
        if (QFileInfo(j.real).absolutePath() != folder) {  // a link out of the folder
            Replace(j.real, mode ? std::optional<mode_t>(*mode) : std::nullopt, bytes, &errors[k]);
            continue;
        }
        batch.push_back({j.real, bytes, mode});
        inBatch.push_back(k);
    }
    const std::vector<Expected<void>> outcomes = ReplaceFiles(folder, batch, "tarnel-cli");
    for (size_t b = 0; b < outcomes.size(); ++b) {
        if (!outcomes[b]) {
            errors[inBatch[b]] = ReplaceFailure(docs[inBatch[b]].first, outcomes[b].error());
        }
    }
    return errors;
}

int OpenAppendOutput(const QString& path, bool* regular, QString* error) {
    const Judged j = Judge(path);
    *regular = j.kind == PathKind::Regular || j.kind == PathKind::Missing;
    switch (j.kind) {
        case PathKind::Refused:
            *error = Failed(path, j.reason);
            return -1;
        case PathKind::WriteThrough:
            return OpenThrough(path, error);
        default:
            break;
    }
    const int fd = open(QFile::encodeName(j.real).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = Failed(path, Reason(errno));
    }
    return fd;
}

}  // namespace tarnel::cli
