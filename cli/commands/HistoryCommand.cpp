// history: the window's users.dat as a summary or a history document, and back.
#include "commands/HistoryCommand.h"

#include "commands/Commands.h"
#include "device/DeviceRun.h"
#include "documents/HistoryDocument.h"
#include "io/Files.h"
#include "storage/HistoryRecord.h"

namespace tarnel::cli {

namespace {

// Lays DOC over the record in FILE, as the window's own save would keep an unreadable one.
int WriteFromDocument(const Invocation& in, const QString& path) {
    // The document is read and parsed before the record is touched, so a bad one leaves the file
    // at path as it was.
    const Expected<HistoryDocument> document =
        ReadDocumentFile(in.parser.value(QStringLiteral("from")), ParseHistoryDocument);
    if (!document) {
        return InputError(in.console, Text(document.error()));
    }
    const HistoryWriteResult written = WriteHistoryDocumentTo(path, *document);
    // The messages on the old file come before the check that the write worked: if it was set
    // aside and the new record then failed, the user still learns under which name it was kept.
    if (written.kept == KeepOld::Whole) {
        in.console.Err(QStringLiteral("%1: the old file was longer than a record; kept whole as %2")
                           .arg(path, written.setAsideAs));
    } else if (!written.setAsideAs.isEmpty()) {
        in.console.Err(QStringLiteral("%1: the old file was not a whole record; kept as %2")
                           .arg(path, written.setAsideAs));
    }
    if (!written.written()) {
        return InputError(in.console, QStringLiteral("%1: %2").arg(path, written.reason));
    }
    return kExitOk;
}

}  // namespace

// With --from the file is written; without it the file is only read, and --output is looked at
// before --json. Exactly one argument is demanded first, as args.front() needs one.
int HistoryCommand(const Invocation& in) {
    if (in.args.size() != 1) {
        return InputError(in.console, QStringLiteral("history wants one users.dat file"));
    }
    const QString path = in.args.front();
    if (in.parser.isSet(QStringLiteral("from"))) {
        return WriteFromDocument(in, path);
    }
    const HistoryReadResult read = ReadHistoryRecord(path);
    if (!read.loaded()) {
        return InputError(in.console, QStringLiteral("%1: %2").arg(path, read.reason));
    }
    // Both --output and --json show this document, while the plain summary is made from the
    // record's image itself.
    const HistoryDocument document = HistoryDocumentFromRecord(read.image);
    if (in.parser.isSet(QStringLiteral("output"))) {
        // A failed write ends as an input error with the reason; nothing goes to the console's
        // output in this branch.
        const Expected<void> written =
            WriteOutput(in.parser.value(QStringLiteral("output")), WriteHistoryDocument(document));
        return written ? kExitOk : InputError(in.console, Text(written.error()));
    }
    if (in.console.json()) {
        in.console.OutJson(HistoryDocumentToJson(document));
    } else {
        in.console.OutBytes(HistorySummary(read.image).toUtf8());
    }
    return kExitOk;
}

}  // namespace tarnel::cli
