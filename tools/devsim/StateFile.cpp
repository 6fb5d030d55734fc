#include "StateFile.h"

#include <QSaveFile>

#include "ConfigDocument.h"
#include "SmallFile.h"

namespace tarnel::devsim {

namespace {

StateFileStatus ReadStateBytes(const QString& path, QByteArray* bytes, QString* error) {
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
