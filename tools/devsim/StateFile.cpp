/*
 * Moves one unit's configuration between memory and a document on disk, turning away a symbolic
 * link before anything is read or written. A load runs from the link check through a size-limited
 * read and the parser, and only then reaches the caller's configuration, so a failure on the way
 * leaves that configuration alone. A save builds the whole document first and hands it to an
 * atomic replace. Errors from the lower layers pass through Of together with the path.
 */
#include "StateFile.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "documents/ConfigDocument.h"
#include "storage/SmallFile.h"

namespace tarnel::devsim {

namespace {

constexpr const char* kProgram = "tarnel-devsim";  // names its temporaries

bool IsLink(const QString& path) {
    // lstat describes the link itself where stat would follow it. A path that does not exist fails
    // here and counts as no link, so the reader is the one to report it missing.
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A link is never read or written through, whatever it points at.
Failure LinkRefusal(const QString& path) {
    Failure link{Cause::symbolicLink, 0, path};
    link.detail = QStringLiteral("a state file must be a regular file");
    return link;
}

Expected<QByteArray> ReadStateBytes(const QString& path) {
    if (IsLink(path)) {
        return LinkRefusal(path);
    }
    Expected<QByteArray> read = tarnel::ReadSmallRegularFile(path, kConfigDocumentMaxBytes);
    if (!read) {
        return Of(read.error(), path);
    }
    return read;
}

}  // namespace

void RemoveStaleStateTemporaries(const QString& directory, const QStringList& names) {
    tarnel::RemoveDeadTemporaries(directory, kProgram);
    // <name>.XXXXXX: what earlier versions left when killed while writing.
    const QDir dir(directory);
    for (const QString& name : names) {
        // The glob below lets through any six characters, so this pattern narrows them to letters
        // and digits: device.json.tar.gz passes the glob but not the pattern. The name is escaped
        // because its dot would otherwise match any character.
        const QRegularExpression older(
            QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(name)));
        for (const QString& entry :
             dir.entryList({name + QStringLiteral(".??????")}, QDir::Files | QDir::System)) {
            if (older.match(entry).hasMatch()) {
                QFile::remove(dir.filePath(entry));
            }
        }
    }
}

Expected<ConfigDocument> LoadStateFile(const QString& path, DeviceConfig* out) {
    const Expected<QByteArray> bytes = ReadStateBytes(path);
    if (!bytes) {
        return bytes.error();
    }
    Expected<ConfigDocument> parsed = ParseConfigDocument(*bytes);
    if (!parsed) {
        return Of(parsed.error(), path);
    }
    ApplyDocument(*parsed, out);
    return parsed;
}

bool Refused(const Expected<ConfigDocument>& loaded) {
    return !loaded && loaded.error().cause != Cause::missing;
}

Expected<void> SaveStateFile(const QString& path, const DeviceConfig& state,
                             QStringList* warnings) {
    if (IsLink(path)) {  // what a link points at is never written through
        return LinkRefusal(path);
    }
    const QByteArray bytes = WriteConfigDocument(DocumentFromConfig(state, warnings));
    if (Expected<void> replaced = ReplaceFile(path, kProgram, bytes); !replaced) {
        return Of(replaced.error(), path);
    }
    return {};
}

QString StateFileText(const Failure& failure) {
    if (failure.cause == Cause::uncreatable || failure.cause == Cause::unwritable) {
        return QStringLiteral("%1: cannot be written: %2")
            .arg(failure.path, SystemError(failure.error));
    }
    return Text(failure);
}

}  // namespace tarnel::devsim
