/*
 * Judges a path by what stands there, then writes to it in one of two ways: a regular or missing
 * file is replaced whole through a temporary, and whatever else is accepted gets the bytes through
 * a descriptor. Judge only looks; the kind it gives picks the way for an Output, an append
 * descriptor or a folder's batch. An Output carries that choice from Open to Write, so Open has to
 * succeed first. Folder documents pass a stricter check before they are judged. The set of folders
 * already swept is the one state here that outlives a call.
 */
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

// A failure of the path as given, with its errno where there is one.
Failure Refused(Cause cause, const QString& path, int error = 0) {
    return Failure{cause, error, path};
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
            // "/dev/fd/3" leaves "3" and gives 3; "/dev/fd/3x" does not parse, gives -1 and is
            // then opened by its name.
            return ok && fd >= 0 ? fd : -1;
        }
    }
    return -1;
}

// Goes by the text of the path, before any stat: a /dev/stdout redirected to a regular file would
// otherwise be judged Regular and replaced.
bool AlwaysWrittenThrough(const QString& path) {
    return path.startsWith(QLatin1String("/dev/")) || path.startsWith(QLatin1String("/proc/"));
}

enum class PathKind { Missing, Regular, WriteThrough, Refused };

struct Judged {
    // Starts as Refused, so a branch of Judge that sets only the refusal refuses the path.
    PathKind kind = PathKind::Refused;
    QString real;  // the regular file a link leads to; the path otherwise
    mode_t mode = 0;
    Failure refusal;  // why, when Refused
};

Judged Judge(const QString& path) {
    Judged j;
    j.real = path;
    if (path.isEmpty()) {
        j.refusal = Refused(Cause::noName, path);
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
        // stat follows links and lstat does not: when the first finds nothing and the second
        // something, a link stands there without its target.
        if (errno == ENOENT && lstat(native.constData(), &link) == 0) {
            j.refusal = Refused(Cause::danglingLink, path);
        } else if (errno == ENOENT) {
            const QFileInfo dir(QFileInfo(path).absolutePath());
            j.kind = dir.isDir() ? PathKind::Missing : PathKind::Refused;
            // Filled in for a Missing path too, so callers look at kind before they use the
            // refusal.
            j.refusal = Refused(dir.exists() ? Cause::notInDirectory : Cause::noDirectory, path);
            j.refusal.where = dir.filePath();
        } else {
            j.refusal = Refused(Cause::unwritable, path, errno);
        }
        return j;
    }
    if (S_ISDIR(st.st_mode)) {
        j.refusal = Refused(Cause::unwritable, path, EISDIR);
    } else if (S_ISBLK(st.st_mode)) {
        j.refusal = Refused(Cause::blockDevice, path);
    } else if (S_ISREG(st.st_mode)) {
        char resolved[PATH_MAX];
        j.kind = PathKind::Regular;
        // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
        // becomes 0644.
        j.mode = st.st_mode & 07777;
        j.real =
            realpath(native.constData(), resolved) != nullptr ? QFile::decodeName(resolved) : path;
    } else {
        j.kind = PathKind::WriteThrough;
    }
    return j;
}

// keepMode: the old file's mode, whatever the umask; a new file gets 0666 under the umask.
// Dead temporaries are cleared once per folder and run, not once per file written there.
void SweepOnce(const QString& directory) {
    static std::set<QString> swept;
    if (swept.insert(directory).second) {
        RemoveDeadTemporaries(directory, "tarnel-cli");
    }
}

// The tag given to ReplaceFile has to stay the one SweepOnce looks for, or temporaries left by
// dead processes would not be found.
Expected<void> Replace(const QString& path, std::optional<mode_t> keepMode,
                       const QByteArray& bytes) {
    SweepOnce(QFileInfo(path).absolutePath());
    return ReplaceFile(path, "tarnel-cli", bytes,
                       keepMode ? std::optional<unsigned>(unsigned(*keepMode)) : std::nullopt);
}

// Opens a path that is written through.
Expected<int> OpenThrough(const QString& path) {
    const int own = DescriptorOfPath(path);
    if (own >= 0) {
        if (fcntl(own, F_GETFD) < 0) {
            return Refused(Cause::notOpen, path);
        }
        // The duplicate shares the offset and append mode of the original, and closing it in
        // ~Output leaves the program's own stdout open.
        return dup(own);
    }
    // Never wait at the open: a FIFO nobody reads is refused (ENXIO), not waited for.
    const int fd =
        open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Refused(errno == ENXIO ? Cause::nobodyReads : Cause::unwritable, path, errno);
    }
    // Only the open was not to wait; with O_NONBLOCK left on, a write to a full FIFO would fail
    // with EAGAIN instead of waiting for its reader.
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

// Opens nothing, so a FIFO nobody reads passes here and is refused in Output::Open.
Expected<void> CheckOutputPath(const QString& path) {
    const Judged j = Judge(path);
    if (j.kind == PathKind::Refused) {
        return j.refusal;
    }
    return {};
}

Expected<void> CheckFolderDocumentPath(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (lstat(native.constData(), &st) != 0) {
        // Nothing stands at the path, not even a link, so a new document may be made there.
        if (errno == ENOENT) {
            return {};
        }
        return Refused(Cause::unwritable, path, errno);
    }
    // Through a link, stat overwrites st, so the tests below see the target and not the link.
    if (S_ISLNK(st.st_mode) && stat(native.constData(), &st) != 0) {
        return errno == ENOENT ? Refused(Cause::danglingLink, path)
                               : Refused(Cause::unwritable, path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return Refused(Cause::unwritable, path, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        return Refused(S_ISFIFO(st.st_mode) ? Cause::fifo : Cause::notRegular, path);
    }
    return {};
}

Output::~Output() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

// Leaves m_fd at -1 for a regular or missing file, which is how Write knows to replace. Call it
// once per Output: m_fd and m_mode are not reset.
Expected<void> Output::Open(const QString& path) {
    const Judged j = Judge(path);
    m_path = path;
    m_real = j.real;
    switch (j.kind) {
        case PathKind::Refused:
            return j.refusal;
        case PathKind::Regular:
            m_mode = unsigned(j.mode);
            return {};
        case PathKind::Missing:
            return {};
        case PathKind::WriteThrough:
            break;
    }
    const Expected<int> fd = OpenThrough(path);
    if (!fd) {
        return fd.error();
    }
    m_fd = *fd;
    return {};
}

// Without a descriptor each call replaces the whole file, so the bytes must be the complete
// content; with one, they follow what was written before.
Expected<void> Output::Write(const QByteArray& bytes) {
    if (m_fd < 0) {
        return Replace(m_real, m_mode ? std::optional<mode_t>(*m_mode) : std::nullopt, bytes);
    }
    if (!WriteAll(m_fd, bytes)) {
        return Refused(Cause::unwritable, m_path, errno);
    }
    return {};
}

Expected<void> WriteOutput(const QString& path, const QByteArray& bytes) {
    Output output;
    const Expected<void> opened = output.Open(path);
    return opened ? output.Write(bytes) : opened;
}

std::vector<Expected<void>> WriteFolderDocuments(
    const QString& dir, const std::vector<std::pair<QString, QByteArray>>& docs) {
    std::vector<Expected<void>> errors(docs.size());
    std::vector<FileToReplace> batch;
    std::vector<size_t> inBatch;  // index of each batched file among docs
    const QString folder = QFileInfo(dir).absoluteFilePath();
    SweepOnce(folder);
    for (size_t k = 0; k < docs.size(); ++k) {
        const auto& [path, bytes] = docs[k];
        errors[k] = CheckFolderDocumentPath(path);
        // A refused document keeps its failure and stays out of the batch, while the others are
        // still written.
        if (!errors[k]) {
            continue;
        }
        const Judged j = Judge(path);
        const std::optional<unsigned> mode =
            j.kind == PathKind::Regular ? std::optional<unsigned>(j.mode) : std::nullopt;
        if (QFileInfo(j.real).absolutePath() != folder) {  // a link out of the folder
            errors[k] = Replace(j.real, mode ? std::optional<mode_t>(*mode) : std::nullopt, bytes);
            continue;
        }
        batch.push_back({j.real, bytes, mode});
        inBatch.push_back(k);
    }
    const std::vector<Expected<void>> outcomes = ReplaceFiles(folder, batch, "tarnel-cli");
    for (size_t b = 0; b < outcomes.size(); ++b) {
        if (!outcomes[b]) {
            // Batch positions differ from those in docs once one is skipped: with document 1 of 0,
            // 1, 2 refused, inBatch is {0, 2} and outcome 1 belongs to document 2. The failure is
            // told of the path the caller gave, not of a link's target.
            errors[inBatch[b]] = Of(outcomes[b].error(), docs[inBatch[b]].first);
        }
    }
    return errors;
}

// The caller owns the descriptor and closes it. The flag is set before the kind is acted on, so it
// is written on a refusal too and must not be null.
Expected<int> OpenAppendOutput(const QString& path, bool* regular) {
    const Judged j = Judge(path);
    *regular = j.kind == PathKind::Regular || j.kind == PathKind::Missing;
    switch (j.kind) {
        case PathKind::Refused:
            return j.refusal;
        case PathKind::WriteThrough:
            return OpenThrough(path);
        default:
            break;
    }
    // O_CREAT serves the missing file, whose 0666 is cut by the umask; a file already there keeps
    // its mode and content.
    const int fd = open(QFile::encodeName(j.real).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Refused(Cause::unwritable, path, errno);
    }
    return fd;
}

}  // namespace tarnel::cli
