// The files the commands read and write, with readable reasons when they cannot.
//
// Every -o and --journal path is judged by what it is (stat, following links): a regular
// file is replaced atomically (a link's target, never the link), a missing one is created, a
// character device, FIFO or socket is written through, and paths under /dev/ and /proc/
// (/dev/stdout, /dev/fd/N) are always written through, so that `-o /dev/stdout >> log`
// appends. A directory, a block device or a dangling link is refused.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include "base/Failure.h"

namespace tarnel::cli {

// A regular file of at most 1 MiB (documents, target lists), read as ReadSmallRegularFile
// does: a failure names the file and the problem ("no such file", "is a directory, not a
// regular file", "is larger than 1 MiB").
Expected<QByteArray> ReadSmallFile(const QString& path);
// A journal, of at most 1 GiB.
Expected<QByteArray> ReadJournalFile(const QString& path);
// A document file through its strict parser (ParseConfigDocument, ParseHistoryDocument); a
// fault of the document is told of the file, with the JSON path of the fault.
template <typename Parse>
auto ReadDocumentFile(const QString& path, Parse parse) -> decltype(parse(QByteArray())) {
    const Expected<QByteArray> bytes = ReadSmallFile(path);
    if (!bytes) {
        return bytes.error();
    }
    auto parsed = parse(*bytes);
    if (!parsed) {
        return Of(parsed.error(), path);
    }
    return parsed;
}

// Checks that the path can be written by the rules above, before any device is contacted.
Expected<void> CheckOutputPath(const QString& path);
// Writes the bytes to the path by the rules above. A replaced file goes through a temporary
// file named .<name>.tarnel-cli-<pid>.tmp beside it; those of processes no longer alive are
// removed on the way. A failure names the path (a replaced link's target).
Expected<void> WriteOutput(const QString& path, const QByteArray& bytes);

// An output taken before anything is written to it: the path judged and, when it is written
// through, opened (a FIFO nobody reads is refused then, not at the write), so that what is
// left to fail is the write itself. WriteOutput is Open and Write.
class Output {
  public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    Expected<void> Open(const QString& path);
    Expected<void> Write(const QByteArray& bytes);

  private:
    QString m_path;
    QString m_real;  // the regular file to replace, or the path to create
    std::optional<unsigned> m_mode;
    int m_fd = -1;  // written through
};

// A document of a site folder (export -d, plan -d): only a regular file, or none yet, may
// stand at the path (judged by lstat, then stat through a link); anything else (a FIFO, a
// device, a directory, a dangling link, a link to a device) is refused with the reason.
Expected<void> CheckFolderDocumentPath(const QString& path);

// Documents of one site folder written at once (plan -d): each path judged as above, then all
// replaced together through ReplaceFiles. One outcome per document, in order.
std::vector<Expected<void>> WriteFolderDocuments(
    const QString& dir, const std::vector<std::pair<QString, QByteArray>>& docs);

// A file descriptor to append to by the same rules (a regular file is appended to, not
// replaced), or why not. *regular tells whether fsync means anything.
Expected<int> OpenAppendOutput(const QString& path, bool* regular);

}  // namespace tarnel::cli
