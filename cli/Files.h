// The files the commands read and write, with readable reasons when they cannot.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnel::cli {

// A regular file of at most 1 MiB (documents, target lists).
bool ReadSmallFile(const QString& path, QByteArray* bytes, QString* error);
// A document file through its strict parser (ParseConfigDocument, ParseHistoryDocument); the
// error names the file and the JSON path of the fault.
template <typename Document, typename Parse>
bool ReadDocumentFile(const QString& path, Parse parse, Document* document, QString* error) {
    QByteArray bytes;
    if (!ReadSmallFile(path, &bytes, error)) {
        return false;
    }
    const auto parsed = parse(bytes);
    if (!parsed.ok()) {
        *error = QStringLiteral("%1: %2").arg(path, parsed.error->Text());
        return false;
    }
    *document = parsed.document;
    return true;
}
// Written under a temporary name and renamed over the old file.
bool WriteAtomically(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace tarnel::cli
