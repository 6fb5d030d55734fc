/*
 * Reads small files whole and replaces files in one step, turning a failure into an error text
 * that begins with the path.
 */
#include "Files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "ConfigDocument.h"

namespace tarnel::cli {

bool ReadSmallFile(const QString& path, QByteArray* bytes, QString* error) {
    const QFileInfo info(path);
    // A missing path ends here as well, since isFile is false for it.
    if (!info.isFile() || info.size() > kConfigDocumentMaxBytes) {
        *error = QStringLiteral("%1: not a regular file of at most 1 MiB").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    return true;
}

bool WriteAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    // Until commit succeeds the old file stays untouched, so a short write does not damage it.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace tarnel::cli
