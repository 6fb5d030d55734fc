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
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QString LinkRefusal(const QString& path) {
    return QStringLiteral("%1: is a symbolic link; a state file must be a regular file").arg(path);
}

StateFileStatus ReadStateBytes(const QString& path, QByteArray* bytes, QString* error) {
    if (IsLink(path)) {
        *error = LinkRefusal(path);
        return StateFileStatus::Invalid;
    }
    Expected<QByteArray> read = tarnel::ReadSmallRegularFile(path, kConfigDocumentMaxBytes);
    if (!read && read.error().cause == Cause::missing) {
        return StateFileStatus::Missing;
    }
    if (!read) {
        *error = QStringLiteral("%1: %2").arg(path, Reason(read.error()));
        return StateFileStatus::Invalid;
    }
    *bytes = *std::move(read);
    return StateFileStatus::Loaded;
}

}  // namespace

void RemoveStaleStateTemporaries(const QString& directory, const QStringList& names) {
    tarnel::RemoveDeadTemporaries(directory, kProgram);
    // <name>.XXXXXX: what earlier versions left when killed while writing.
    const QDir dir(directory);
    for (const QString& name : names) {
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

StateFileStatus LoadStateFile(const QString& path, DeviceConfig* out, QString* error,
                              ConfigDocument* document) {
    QByteArray bytes;
    const StateFileStatus status = ReadStateBytes(path, &bytes, error);
    if (status != StateFileStatus::Loaded) {
        return status;
    }
    const Expected<ConfigDocument> parsed = ParseConfigDocument(bytes);
    if (!parsed) {
        *error = Text(Of(parsed.error(), path));
        return StateFileStatus::Invalid;
    }
    ApplyDocument(*parsed, out);
    if (document != nullptr) {
        *document = *parsed;
    }
    return StateFileStatus::Loaded;
}

bool SaveStateFile(const QString& path, const DeviceConfig& state, QString* error,
                   QStringList* warnings) {
    if (IsLink(path)) {  // what a link points at is never written through
        *error = LinkRefusal(path);
        return false;
    }
    const QByteArray bytes = WriteConfigDocument(DocumentFromConfig(state, warnings));
    const Expected<void> r = ReplaceFile(path, kProgram, bytes);
    if (!r) {
        *error =
            QStringLiteral("%1: cannot be written: %2").arg(path, SystemError(r.error().error));
    }
    return r.has_value();
}

}  // namespace tarnel::devsim
