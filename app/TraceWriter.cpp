#include "TraceWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <QFile>

#include "storage/SmallFile.h"

namespace {

constexpr int kPollMs = 100;  // how often a blocked write looks whether the window is closing

}  // namespace

TraceWriter::~TraceWriter() {
    if (m_worker.joinable()) {
        Flush(500);  // what the reader takes in half a second; the rest goes with the window
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        // Joined before the close below, because the worker uses m_fd until it returns.
        m_worker.join();
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
}

tarnel::Expected<void> TraceWriter::Open(const QString& path) {
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    m_fd = open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        const int error = errno;
        return tarnel::Failure{
            error == ENXIO ? tarnel::Cause::nobodyReads : tarnel::Cause::unwritable, error, path};
    }
    m_worker = std::thread([this] { Run(); });
    return {};
}

QString TraceOpenText(const tarnel::Failure& failure) {
    return failure.cause == tarnel::Cause::nobodyReads
               ? QStringLiteral("the trace FIFO %1 has no reader; start the reader first")
                     .arg(failure.path)
               : QStringLiteral("cannot open the trace file %1: %2")
                     .arg(failure.path, tarnel::SystemError(failure.error));
}

void TraceWriter::Write(const QByteArray& line) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed) {
            return;
        }
        // With 1048500 bytes queued, a line of 76 still fits and one of 77 is dropped.
        if (m_queued + line.size() > kQueueBytes) {
            // Counting on the last queued line puts the note where the gap is. With an empty queue
            // there is no such line, so m_dropped keeps the count until the worker takes the next
            // one.
            ++(m_queue.empty() ? m_dropped : m_queue.back().droppedAfter);
            ++m_droppedAll;
            return;
        }
        m_queue.push_back({line, 0});
        m_queued += line.size();
    }
    m_wake.notify_one();
}

qint64 TraceWriter::dropped() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedAll;
}

bool TraceWriter::Flush(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_failed || (m_queue.empty() && !m_writing); });
}

// Takes m_mutex itself, so the caller must not hold it. Queued lines thrown away here are not
// added to dropped().
void TraceWriter::Fail(const QString& why) {
    std::fprintf(stderr, "tarnel: %s; the trace stops here\n", qPrintable(why));
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_failed = true;
    m_queue.clear();
    m_queued = 0;
    m_drained.notify_all();
}

// The whole of bytes, waiting for room while the window is open. False when the trace broke
// (said once) or the window is closing.
bool TraceWriter::WriteOut(const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n > 0) {
            at += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // Waits without the lock and for kPollMs at most, so a stop is noticed even if the
            // reader never makes room.
            pollfd p{m_fd, POLLOUT, 0};
            poll(&p, 1, kPollMs);
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return false;
            }
            continue;
        }
        Fail(errno == EPIPE ? QStringLiteral("the reader of the trace %1 went away").arg(m_path)
                            : QStringLiteral("the trace %1 cannot be written: %2")
                                  .arg(m_path, tarnel::SystemError(errno)));
        return false;
    }
    return true;
}

void TraceWriter::Run() {
    // A reader that goes away is an error of the write, not a signal that ends the window.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const auto note = [](qint64 dropped) {
        return QStringLiteral("... %1 trace line(s) dropped: the reader did not keep up\n")
            .arg(dropped)
            .toUtf8();
    };
    while (true) {
        Queued item;
        qint64 before = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Cleared only once the line and its trailing note are out, under the same lock as the
            // queue test, so Flush cannot take an empty queue for a finished write.
            m_writing = false;
            if (m_queue.empty()) {
                m_drained.notify_all();
            }
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // A stop wins over lines still queued; they are discarded.
            if (m_stopping || m_failed) {
                return;
            }
            item = m_queue.front();
            m_queue.pop_front();
            m_queued -= item.line.size();
            before = std::exchange(m_dropped, 0);
            m_writing = true;
        }
        // A line dropped while this one waited is counted behind it, once it is out.
        if ((before > 0 && !WriteOut(note(before))) || !WriteOut(item.line)) {
            return;
        }
        if (item.droppedAfter > 0 && !WriteOut(note(item.droppedAfter))) {
            return;
        }
    }
}
