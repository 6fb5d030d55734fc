// Whole writes and bounded reads of the small files the programs keep (documents, target
// lists, state files, journals), shared by the history record, the simulator and the CLI.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tarnel {

// The system's text of an errno value.
QString SystemError(int error);

// Writes all the bytes to the descriptor, going on after interruptions; false on a failure.
bool WriteAll(int fd, QByteArrayView bytes);

enum class SmallFileStatus { Loaded, Missing, Invalid };

struct SmallFileRead {
    SmallFileStatus status = SmallFileStatus::Invalid;
    QByteArray bytes;
    QString reason;  // without the path: "no such file", "is larger than 1 MiB", ...
};

// A regular file of at most maxBytes. Opened without blocking and checked on the open
// descriptor, so that a FIFO or a device neither hangs the caller nor is read without end.
SmallFileRead ReadSmallRegularFile(const QString& path, qint64 maxBytes);

}  // namespace tarnel
