// Whole writes and bounded reads of the small files the programs keep (documents, target
// lists, state files, journals), shared by the history record, the simulator and the CLI.
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "base/Failure.h"

namespace tarnel {

// Writes all the bytes to the descriptor, going on after interruptions; false on a failure.
bool WriteAll(int fd, QByteArrayView bytes);

// Replacing a file whole, as the programs do with what they write: the bytes go to
// .NAME.<program>-<pid>.tmp beside the file, are fsynced, and the temporary is renamed over it,
// so that a reader sees the old file or the new one and a failure leaves the old one. A failure
// is uncreatable (the temporary itself could not be made) or unwritable, with its errno.
// mode: what the file gets; none: 0666 under the umask.
Expected<void> ReplaceFile(const QString& path, const char* program, QByteArrayView bytes,
                           std::optional<unsigned> mode = std::nullopt);
// Many files of one folder replaced at once, each as ReplaceFile does, at a fraction of its
// cost: every temporary written, all of them synced, all renamed, the folder synced once, so
// that none is ever half written under its final name. One outcome per file, in order.
struct FileToReplace {
    QString path;
    QByteArray bytes;
    std::optional<unsigned> mode;
};
std::vector<Expected<void>> ReplaceFiles(const QString& directory,
                                         const std::vector<FileToReplace>& files,
                                         const char* program);

// Removes from directory the temporaries of that program whose process is gone (killed
// between writing and renaming); those of processes alive, this one's included, stay.
void RemoveDeadTemporaries(const QString& directory, const char* program);

// A regular file of at most maxBytes. Opened without blocking and checked on the open
// descriptor, so that a FIFO or a device neither hangs the caller nor is read without end.
// A failure is missing, directory, notRegular, tooLarge or unreadable, of the path.
Expected<QByteArray> ReadSmallRegularFile(const QString& path, qint64 maxBytes);

}  // namespace tarnel
