// The history record file (users.dat for the tool): one 284-byte configuration image with
// network-order addresses. Read and written here for the page and the command-line client,
// without following links or blocking on anything that is not a regular file.
#pragma once

#include <QString>

#include "storage/DeviceConfigImage.h"

namespace tarnel {

enum class HistoryReadStatus {
    Loaded,          // a whole record was read
    Missing,         // no file of that name
    Short,           // a regular file of fewer than 284 bytes
    Unreadable,      // a regular file that could not be opened or read
    NotRegularFile,  // a link, FIFO, device, directory or socket: not opened at all
};

// What the first save over a file must keep of it first, and under which name.
enum class KeepOld {
    Nothing,
    Unreadable,  // a file not read as a record: kept as path.unreadable
    Whole,       // a file longer than a record, of which only the record was read: path.whole
};

struct HistoryReadResult {
    HistoryReadStatus status = HistoryReadStatus::Missing;
    // The bytes read, zeros after them; all zeros unless Loaded or Short.
    DeviceConfigImage image;
    QString reason;       // what happened, for a person; empty when Loaded and not longer
    bool longer = false;  // Loaded from a file with bytes beyond the record

    bool loaded() const { return status == HistoryReadStatus::Loaded; }
    // A regular file that is there but was not read as a record.
    bool existsUnread() const {
        return status == HistoryReadStatus::Short || status == HistoryReadStatus::Unreadable;
    }
    // What the first save over it keeps aside (keep of WriteHistoryRecord).
    KeepOld keepOld() const {
        return existsUnread() ? KeepOld::Unreadable : longer ? KeepOld::Whole : KeepOld::Nothing;
    }
};

// Of a longer file only the first 284 bytes are used (longer is set and reason says so); the
// content is not validated.
HistoryReadResult ReadHistoryRecord(const QString& path);

enum class HistoryWriteStatus {
    Written,
    NotRegularFile,  // the path names something else than a regular file: left alone
    CannotSetAside,  // the unread record could not be kept aside: it and the record stay
    Failed,          // the new record could not be written; the old file stays as it was
};

struct HistoryWriteResult {
    HistoryWriteStatus status = HistoryWriteStatus::Written;
    QString reason;                   // why it was not written, for a person; empty when Written
    QString setAsideAs;               // where the old file was kept before this save, or empty
    KeepOld kept = KeepOld::Nothing;  // why

    bool written() const { return status == HistoryWriteStatus::Written; }
};

// The first name an old file is kept under: path + ".unreadable" or ".whole"; when that is
// taken, the same with ".1", ".2", ... .
QString SetAsidePath(const QString& path, KeepOld keep);

// Writes the image to a temporary file beside path and renames it over path, so a failed
// write leaves the old file whole. A path that names anything but a regular file is left
// alone. Unless keep is Nothing, an existing regular file at path is first kept under the first
// of SetAsidePath(path, keep), .1, .2, ... that does not exist, never replacing a file.
HistoryWriteResult WriteHistoryRecord(const QString& path, const DeviceConfigImage& image,
                                      KeepOld keep);

}  // namespace tarnel
