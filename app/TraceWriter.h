// Where the trace lines go: a file or a FIFO opened without blocking, written by a worker
// through a bounded queue, so that a slow, stopped or missing reader, or a full disk, never
// holds the window up. Lines that do not fit are dropped and counted; the count goes into the
// trace once there is room again.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QString>

#include "base/Failure.h"

class TraceWriter {
  public:
    static constexpr qint64 kQueueBytes = 1 << 20;  // what waits for the reader at most

    TraceWriter() = default;
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Appends to path (created when missing). A FIFO nobody reads is refused rather than
    // waited on: done, or the Failure of the path (nobodyReads, or unwritable with the errno),
    // said by TraceOpenText.
    tarnel::Expected<void> Open(const QString& path);
    // Queues one line; never blocks. A full queue drops it and counts it.
    void Write(const QByteArray& line);
    qint64 dropped() const;
    // Waits up to timeoutMs for the queue to drain (for tests and a tidy exit).
    bool Flush(int timeoutMs);

  private:
    void Run();
    bool WriteOut(const QByteArray& bytes);
    void Fail(const QString& why);

    int m_fd = -1;
    QString m_path;
    std::thread m_worker;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    struct Queued {
        QByteArray line;
        qint64 droppedAfter = 0;  // lines dropped right after this one, noted behind it
    };
    std::deque<Queued> m_queue;
    qint64 m_queued = 0;      // bytes in m_queue
    qint64 m_dropped = 0;     // lines dropped since the last note
    qint64 m_droppedAll = 0;  // lines dropped in all
    bool m_writing = false;   // the worker holds a line it took
    bool m_stopping = false;
    bool m_failed = false;  // said once; nothing more is written
};

// Why the trace could not be opened, as the window says it: "the trace FIFO F has no reader;
// start the reader first", "cannot open the trace file F: Permission denied".
QString TraceOpenText(const tarnel::Failure& failure);
