// history: the window's users.dat as a summary or a history document, and back.
#include <QFile>
#include <QFileInfo>

#include "Commands.h"
#include "DeviceConfigImage.h"
#include "DeviceRun.h"
#include "Files.h"
#include "HistoryDocument.h"

namespace tarnel::cli {

namespace {

// The record of a users.dat: exactly kImageSize bytes.
bool ReadRecord(const QString& path, DeviceConfigImage* record, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Asks for one byte more than a record, so a longer file shows as a wrong size without being
    // read whole.
    const QByteArray bytes = file.read(kImageSize + 1);
    if (bytes.size() != kImageSize) {
        *error = QStringLiteral("%1: %2 bytes, a history record has %3")
                     .arg(path)
                     .arg(QFileInfo(path).size())
                     .arg(kImageSize);
        return false;
    }
    *record = DeviceConfigImage::Deserialize(bytes);
    return true;
}

// Lays DOC over the record in FILE (an all-zero record when FILE does not exist yet).
int WriteFromDocument(const Invocation& in, const QString& path) {
    HistoryDocument document;
    DeviceConfigImage record;
    QString error;
    // The document is parsed before the record is looked at, and a fault in either ends the
    // command before anything is written.
    if (!ReadDocumentFile(in.parser.value(QStringLiteral("from")), ParseHistoryDocument, &document,
                          &error) ||
        (QFileInfo::exists(path) && !ReadRecord(path, &record, &error))) {
        return InputError(in.console, error);
    }
    LayHistoryDocument(document, &record);
    if (!WriteAtomically(path, record.Serialize(), &error)) {
        return InputError(in.console, error);
    }
    return kExitOk;
}

}  // namespace

// With "from" the users.dat is the target and is written; otherwise it is the source, and its
// content goes to the "output" file, to JSON or to a readable summary. "from" is tested first, so
// "output" has no effect beside it, and the JSON setting matters only when neither is given.
int HistoryCommand(const Invocation& in) {
    if (in.args.size() != 1) {
        return InputError(in.console, QStringLiteral("history wants one users.dat file"));
    }
    const QString path = in.args.front();
    if (in.parser.isSet(QStringLiteral("from"))) {
        return WriteFromDocument(in, path);
    }
    DeviceConfigImage record;
    QString error;
    if (!ReadRecord(path, &record, &error)) {
        return InputError(in.console, error);
    }
    const HistoryDocument document = HistoryDocumentFromRecord(record);
    if (in.parser.isSet(QStringLiteral("output"))) {
        return WriteAtomically(in.parser.value(QStringLiteral("output")),
                               WriteHistoryDocument(document), &error)
                   ? kExitOk
                   : InputError(in.console, error);
    }
    if (in.console.json()) {
        in.console.OutJson(HistoryDocumentToJson(document));
    } else {
        // The summary is made from the record itself, not from the document, and OutBytes adds no
        // newline to it.
        in.console.OutBytes(HistorySummary(record).toUtf8());
    }
    return kExitOk;
}

}  // namespace tarnel::cli
