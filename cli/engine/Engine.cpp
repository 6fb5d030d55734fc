/*
 * Runs one coroutine per target over non-blocking connections, on one or more threads, and reports
 * the results in target order. RunFleet starts a thread for RunLoops and runs a Qt event loop
 * itself; RunLoops shares the connections out among EngineLoops, which take targets from a common
 * counter. A turn of EngineLoop::Run starts devices, resumes ready coroutines, waits on epoll and
 * passes events and timeouts to the conversations. A conversation ends its step by going Idle and
 * queuing itself with Ready. Results, warnings and frames return to the calling thread as queued
 * Qt calls.
 */
#include "engine/Engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QEventLoop>

#include "config/Address.h"
#include "engine/RunObserver.h"
#include "eventloop/Interrupt.h"
#include "eventloop/Reactor.h"
#include "storage/SmallFile.h"
#include "system/OpenFiles.h"
#include "wire/FrameDescription.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"

namespace tarnel::cli {

namespace {

bool OutOfDescriptors(int error) {
    // EMFILE is the process's own limit, ENFILE the system's. Either can pass when a descriptor is
    // closed, which is why a connect that meets one waits.
    return error == EMFILE || error == ENFILE;
}

// File descriptors this process has open now.
int OpenDescriptors() {
    // QDir::System is needed for the entries that lead to no regular file, such as sockets and
    // pipes.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The connections that fit beside what is open now under the (raised) limit of open files,
// with room for the journal and the program's own.
int DescriptorRoom() {
    const std::optional<uint64_t> limit = RaiseOpenFileLimit();
    if (!limit || *limit > uint64_t(INT32_MAX)) {
        return INT32_MAX;
    }
    // With a limit of 1024 and 24 files open, 1024 - 24 - 16 leaves 984 connections. A tight limit
    // still gives 1, so that a run can make progress one device at a time.
    return std::max(1, int(*limit) - OpenDescriptors() - 16);
}

}  // namespace

// What the engine hands to the calling thread; called on the engine thread.
struct EngineOutput {
    // Called in the order the devices finish, with the target's place in the address list. This
    // one and message are called without a check and must be set.
    std::function<void(size_t index, DeviceResult result)> result;
    std::function<void(QString message)> message;
    // Every command frame written and frame read, with the peer; none when empty (--verbose).
    std::function<void(uint32_t peer, bool sent, QByteArray frame)> frame;
};

// An observer told of several loops' devices, one call at a time.
class LockedObserver : public RunObserver {
  public:
    explicit LockedObserver(RunObserver& inner) : m_inner(inner) {}
    void Started(uint32_t address) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Started(address);
    }
    void Identified(uint32_t address, uint32_t at, const MacAddress& mac) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Identified(address, at, mac);
    }
    void Outcome(uint32_t address, const QByteArray& command, CommandOutcome outcome) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Outcome(address, command, outcome);
    }
    void Ended(const DeviceResult& result) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Ended(result);
    }
    int64_t WakeAt() const override {
        const std::lock_guard lock(m_mutex);
        return m_inner.WakeAt();
    }
    // Each loop calls this at the end of its turns, so the inner observer is woken more often than
    // WakeAt asks and from different threads; it has to judge by now whether something is due.
    void Wake(int64_t now) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Wake(now);
    }
    bool Lost() const override {
        const std::lock_guard lock(m_mutex);
        return m_inner.Lost();
    }

  private:
    RunObserver& m_inner;
    mutable std::mutex m_mutex;
};

// What the loops of one run share: the next target to start and the signals that came.
struct FleetShared {
    // Can pass the number of targets when loops race for the last one, so whoever reads it must
    // bound it.
    std::atomic<size_t> next{0};
    std::atomic<int> signal{0};  // the first one
    std::atomic<int> count{0};   // how many came
    // Standard output went (SIGPIPE in the pipe): no new device starts, and those in progress
    // finish their run, so that none is left half done by it.
    std::atomic<bool> outputLost{false};
    // Filled before the threads start and only read afterwards, so it needs no lock.
    std::vector<EngineLoop*> loops;
};

// One thread's part of the run: an epoll set, the conversations it owns and the queues between
// them. Once Run has begun, other threads call nothing here but Nudge, so the members need no
// lock; what crosses threads is in FleetShared. The addresses, options and work are held by
// reference and must outlive the loop.
class EngineLoop {
  public:
    EngineLoop(const std::vector<uint32_t>& addresses, const FleetOptions& options,
               const DeviceWork& work, EngineOutput output, FleetShared& shared, int cap,
               RunObserver* observer, bool saidDescriptors)
        : m_addresses(addresses),
          m_options(options),
          m_work(work),
          m_output(std::move(output)),
          m_shared(shared),
          m_cap(cap),
          m_observer(observer),
          m_saidDescriptors(saidDescriptors) {
        // The interrupt pipe's tag is null; the nudge from another loop's is &m_nudge.
        if (m_reactor.broken().isEmpty() && !m_reactor.Add(InterruptReadFd(), EPOLLIN, nullptr)) {
            m_output.message(QStringLiteral("SIGINT and SIGTERM cannot be watched (%1): they end "
                                            "the program at once")
                                 .arg(SystemError(errno)));
        }
        m_nudge = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_reactor.broken().isEmpty() &&
            (m_nudge < 0 || !m_reactor.Add(m_nudge, EPOLLIN, &m_nudge))) {
            m_output.message(QStringLiteral("a signal may not reach every thread of the run (%1)")
                                 .arg(SystemError(errno)));
        }
    }
    ~EngineLoop() {
        // The conversations go while the members they refer to still exist: by the order of
        // declaration, m_byIndex, m_waiting and m_ready would be destroyed before them.
        m_running.clear();
        if (m_nudge >= 0) {
            close(m_nudge);
        }
    }
    // Another loop read a signal: this one takes it at its next turn.
    void Nudge() const {
        // The eventfd adds the writes up, so several nudges may be read as one. Nothing is lost by
        // that: the number of signals is in FleetShared, and the nudge only wakes the loop to
        // look.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_nudge, &one, sizeof one);
    }
    bool broken() const { return !m_reactor.broken().isEmpty(); }
    const QString& brokenReason() const { return m_reactor.broken(); }

    // Runs devices until none is left to start or run, or a signal stops them.
    void Run();

    const FleetOptions& options() const { return m_options; }
    Reactor& reactor() { return m_reactor; }
    // This loop's own copy, set in TakeSignals, so it does not change in the middle of a step when
    // another thread reads a signal. Lost standard output alone does not set it.
    bool stopping() const { return m_signal != 0; }
    RunObserver* observer() const { return m_observer; }
    void Frame(uint32_t peer, bool sent, const QByteArray& frame) const {
        if (m_output.frame) {
            m_output.frame(peer, sent, frame);
        }
    }
    // A journal that cannot be written any more starts no new device: what it would do could
    // not be told after a crash.
    bool ObserverLost() const { return observer() != nullptr && observer()->Lost(); }
    // Only queues: the coroutine goes on from ResumeReady, not from inside the conversation's
    // method that ended the step and may still use its members. A suspension is to be queued once,
    // since resuming it takes its handle away.
    void Ready(Conversation* c) { m_ready.push_back(c); }
    // A conversation's deadline, for the timer heap (0: none).
    void Deadline(Conversation* c, int64_t at);
    // The socket could not be opened for want of descriptors: the connection waits for one.
    void NeedDescriptor(Conversation* c);
    int Holding() const;  // conversations that hold a socket

  private:
    void StartDevices();
    void ResumeReady();
    void Finished(Conversation* c);
    void RetryWaiting();
    void OnInterrupt();
    void TakeSignals();
    bool Current(int64_t at, size_t index) const;
    int NextTimeout();
    void ExpireDeadlines();

    const std::vector<uint32_t>& m_addresses;
    const FleetOptions& m_options;
    const DeviceWork& m_work;
    EngineOutput m_output;
    FleetShared& m_shared;
    Reactor m_reactor;
    // This loop's share of the connections; NeedDescriptor can lower it, and nothing raises it
    // again.
    int m_cap = 1;
    RunObserver* m_observer;
    // The limit of open files was said before the run: a shortage later is said only when
    // it lowers the count further.
    bool m_saidDescriptors = false;
    int m_nudge = -1;
    int m_signal = 0;
    int m_signals = 0;  // taken from the shared count
    // Owns the conversations, in no particular order, those waiting for a descriptor included.
    std::vector<std::unique_ptr<Conversation>> m_running;
    std::deque<Conversation*> m_ready;
    std::deque<Conversation*> m_waiting;   // for a descriptor
    // As long as the whole target list in each loop, null where the target is not running here.
    // Timers name a conversation by this index, so one left behind by a finished device finds null
    // instead of a dangling pointer.
    std::vector<Conversation*> m_byIndex;  // the running conversation of each target
};

// --- Conversation -------------------------------------------------------------------------

Conversation::Conversation(EngineLoop& loop, uint32_t address, size_t index)
    : m_loop(loop), m_address(address), m_peer(address), m_index(index) {}

DeviceResult Conversation::NewResult() const {
    DeviceResult r;
    r.address = m_address;
    return r;
}

Conversation::~Conversation() = default;

int Conversation::timeoutMs() const {
    return m_loop.options().timeoutMs;
}

bool Conversation::stopping() const {
    return m_loop.stopping();
}

void Conversation::SetDeadline(int64_t at) {
    m_deadline = at;
    m_loop.Deadline(this, at);
}

void Conversation::Identified(const MacAddress& mac) {
    if (m_loop.observer() != nullptr) {
        m_loop.observer()->Identified(m_address, m_peer, mac);
    }
}

void Conversation::Watch(bool output) {
    if (!m_socket.open() || m_dead) {
        return;
    }
    const uint32_t events = EPOLLIN | EPOLLRDHUP | (output ? EPOLLOUT : 0u);
    if (!m_loop.reactor().Modify(m_socket.fd(), events, this)) {
        return Lost(LinkFault::Reset,
                    QStringLiteral("the connection cannot be watched: ") + SystemError(errno));
    }
    m_watchingOutput = output;
}

void Conversation::BeginConnect(std::coroutine_handle<> h) {
    // The handle and the phase are set before anything can end the connect, since ConnectDone may
    // be called from right here and queues the conversation for resumption.
    m_waiting = h;
    m_phase = Phase::Connecting;
    if (stopping()) {
        return ConnectDone(ConnectEnd::Interrupted);
    }
    // Told only once the connect is really to be tried: a device stopped by an interrupt before
    // this has no start on record.
    if (m_loop.observer() != nullptr) {
        m_loop.observer()->Started(m_address);
    }
    Dial();
}

// Opens the socket and starts the connect, or waits for a descriptor, or says why it failed.
void Conversation::Dial() {
    if (OpenSocket()) {
        return;
    }
    if (OutOfDescriptors(errno)) {
        return m_loop.NeedDescriptor(this);
    }
    ConnectDone(ConnectEnd::Failed, SystemError(errno));
}

// False with errno when the socket could not be made or the connect failed at once.
bool Conversation::OpenSocket() {
    if (!m_socket.Open()) {
        return false;
    }
    if (!m_loop.reactor().Add(m_socket.fd(), EPOLLOUT, this)) {
        const int error = errno;
        m_socket.Close();
        errno = error;
        return false;
    }
    // The timeout runs from here, so the time a conversation spent waiting for a descriptor does
    // not count against the device.
    SetDeadline(MonotonicMs() + m_loop.options().timeoutMs);
    if (m_socket.Connect(m_peer, m_port)) {
        return true;
    }
    const int error = errno;
    m_socket.Close();
    errno = error;
    return false;
}

void Conversation::ConnectDone(ConnectEnd end, const QString& failure) {
    SetDeadline(0);
    m_phase = Phase::Idle;
    m_connectEnd = end;
    m_connected = end == ConnectEnd::Connected;
    if (m_connected) {
        Watch(false);
        return m_loop.Ready(this);
    }
    m_socket.Close();  // leaves the epoll set with it
    // An exchange begun after a failed connect sees this and ends at once instead of waiting for
    // replies.
    m_dead = true;
    if (end != ConnectEnd::Interrupted) {  // the run says why
        // Refusal and reset are recognised by the text alone, so a caller has to pass
        // SystemError's words for them unaltered.
        m_connectRefused = failure == SystemError(ECONNREFUSED);
        m_connectReset = failure == SystemError(ECONNRESET);
        m_connectFailure = end == ConnectEnd::NoDescriptor
                               ? QStringLiteral("no file descriptor is free for its connection")
                               : failure;
    }
    m_loop.Ready(this);
}

// Closes the connection it has; the next connect starts from nothing.
void Conversation::Drop() {
    m_socket.Close();  // leaves the epoll set with it
    m_dead = false;
    m_watchingOutput = false;
    m_rx.Reset();
    // These three are reset together: m_flushed - m_outBase is the read position in m_out, and it
    // would point outside the empty buffer if one kept its old value.
    m_out.clear();
    m_outBase = 0;
    m_flushed = 0;
}

// Changes m_peer but not m_address, so the result and the observer still name the target the run
// was given. Started is not told again: it is the same device's run, on another connection.
void Conversation::BeginReconnect(uint32_t to, uint16_t port, bool raw, std::coroutine_handle<> h) {
    Drop();
    m_peer = to;
    m_port = port;
    m_raw = raw;
    m_connectRefused = false;
    m_connectReset = false;
    m_connectFailure.clear();
    m_waiting = h;
    m_phase = Phase::Connecting;
    if (stopping()) {
        return ConnectDone(ConnectEnd::Interrupted);
    }
    Dial();
}

void Conversation::BeginAccept(uint32_t at, uint16_t port, int waitMs, std::coroutine_handle<> h) {
    Drop();
    m_peer = at;
    m_port = port;
    m_raw = true;
    m_connectRefused = false;
    m_connectReset = false;
    m_notThisHost = false;
    m_connectFailure.clear();
    m_acceptMs = waitMs;
    m_waiting = h;
    m_phase = Phase::Accepting;
    if (stopping()) {
        return ConnectDone(ConnectEnd::Interrupted);
    }
    // m_socket is the listening socket at first; after AcceptOne it holds the connection taken,
    // which is why OnAcceptable adds its descriptor anew.
    if (!m_socket.Listen(at, port) || !m_loop.reactor().Add(m_socket.fd(), EPOLLIN, this)) {
        const int error = errno;
        m_notThisHost = error == EADDRNOTAVAIL;
        m_socket.Close();
        // Unlike a connect, a listen does not wait for a free descriptor: RetryWaiting goes
        // through OpenSocket, which can only dial.
        return ConnectDone(OutOfDescriptors(error) ? ConnectEnd::NoDescriptor : ConnectEnd::Failed,
                           SystemError(error));
    }
    SetDeadline(MonotonicMs() + std::max(1, waitMs));
}

void Conversation::OnAcceptable() {
    if (m_socket.AcceptOne()) {
        if (!m_loop.reactor().Add(m_socket.fd(), EPOLLIN | EPOLLRDHUP, this)) {
            const int error = errno;
            m_socket.Close();
            return ConnectDone(ConnectEnd::Failed, SystemError(error));
        }
        return ConnectDone(ConnectEnd::Connected);
    }
    // EAGAIN means there was nothing to take after all, for instance because the peer gave up
    // first. The step goes on listening until its deadline.
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ConnectDone(ConnectEnd::Failed, SystemError(errno));
    }
}

namespace {

int64_t NowNs() {
    // The steady clock does not jump when the system's time is set, so differences between two
    // readings are true durations.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void Conversation::BeginTransfer(const QByteArray& bytes, qsizetype want, int waitMs,
                                 std::coroutine_handle<> h) {
    m_waiting = h;
    m_phase = Phase::Transferring;
    m_want = want;
    m_transferred = Transferred{};
    m_transferStartNs = NowNs();
    SetDeadline(MonotonicMs() + std::max(1, waitMs));
    m_out += bytes;
    Flush();
    // Ends the step at once when nothing is wanted, the connection was already gone or the run is
    // stopping. If Flush lost the connection, Lost has ended the step already and the phase check
    // makes this call do nothing.
    CheckTransfer();
}

void Conversation::CheckTransfer() {
    if (m_phase != Phase::Transferring) {
        return;
    }
    const bool all = m_transferred.received.size() >= m_want;
    // A deadline of 0 stands for time being up: OnDeadline clears it before it calls here. With 64
    // bytes wanted and 40 received, the step goes on while the deadline stands and ends with those
    // 40 once it is 0.
    if (!all && !m_dead && m_deadline != 0 && !stopping()) {
        return;
    }
    m_transferred.closed = m_dead;
    SetDeadline(0);
    m_phase = Phase::Idle;
    m_loop.Ready(this);
}

// Ends by its deadline or an interrupt. A connection lost meanwhile does not shorten it: Lost
// marks it dead and the next exchange reports it.
void Conversation::BeginPause(int ms, std::coroutine_handle<> h) {
    m_waiting = h;
    m_phase = Phase::Pausing;
    SetDeadline(MonotonicMs() + std::max(0, ms));
    if (stopping()) {
        SetDeadline(0);
        m_phase = Phase::Idle;
        m_loop.Ready(this);
    }
}

void Conversation::BeginExchange(std::vector<QByteArray> commands, std::coroutine_handle<> h) {
    m_waiting = h;
    m_phase = Phase::Exchanging;
    m_starts.clear();
    m_window.Begin(std::move(commands), size_t(std::max(1, m_loop.options().window)),
                   [this](const QByteArray& command, CommandOutcome outcome) {
                       if (m_loop.observer() != nullptr) {
                           m_loop.observer()->Outcome(m_address, command, outcome);
                       }
                   });
    // A command counts as on the wire once the system took its first byte. Commands of 10 and 12
    // bytes queued from offset 0 start at 0 and 10; with 10 bytes flushed the first is on the wire
    // (10 > 0) and the second is not (10 > 10 fails). This needs one m_starts entry per command
    // queued, in the same order.
    m_window.SetOnWire([this](size_t k) { return m_flushed > m_starts[k]; });
    if (m_dead) {
        m_window.Fail(LinkFault::Closed, QStringLiteral("the connection is gone"));
    }
    FillWindow();
    // Needed even when nothing was queued: with an empty list, a dead connection or an interrupt
    // no event may ever come, and the coroutine would stay suspended.
    CheckDone();
}

void Conversation::FillWindow() {
    bool added = false;
    while (!m_dead && !stopping()) {
        const bool idle = !m_window.awaiting();
        const QByteArray* command = m_window.Queue();
        if (command == nullptr) {
            break;
        }
        // The timer is started only when nothing was awaited before. A command queued behind an
        // unanswered one must not put off the deadline of that one.
        if (idle) {
            SetDeadline(MonotonicMs() + m_loop.options().timeoutMs);
        }
        // Taken before the bytes are appended, so that it is the offset of the command's first
        // byte.
        m_starts.push_back(m_outBase + m_out.size());
        m_out += *command;
        m_loop.Frame(m_peer, true, *command);
        added = true;
    }
    // Sent together once the window is filled, so that several short commands can go out in one
    // send.
    if (added) {
        Flush();
    }
}

void Conversation::Flush() {
    while (!m_dead && m_flushed < m_outBase + m_out.size()) {
        // Position in m_out of the first unsent byte: with m_outBase 100, m_flushed 130 and 50
        // bytes in m_out it is 30, and 20 bytes are left to send.
        const qint64 at = m_flushed - m_outBase;
        const ssize_t n = m_socket.Send(m_out.constData() + at, size_t(m_out.size() - at));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The rest stays in m_out, and the EPOLLOUT event brings control back here.
            return Watch(true);
        }
        if (n < 0) {
            return Lost(
                errno == EPIPE ? LinkFault::Closed : LinkFault::Reset,
                QStringLiteral("the connection broke while sending: ") + SystemError(errno));
        }
        m_flushed += n;
    }
    // Reached when everything is sent or the connection was dead on entry. In the second case
    // m_outBase moves past m_flushed, so the commands dropped here still count as not on the wire.
    m_outBase += m_out.size();
    m_out.clear();
    if (m_watchingOutput) {
        Watch(false);
    }
}

void Conversation::OnEvents(uint32_t events) {
    if (m_phase == Phase::Accepting) {
        return OnAcceptable();
    }
    if (m_phase == Phase::Connecting) {
        int error = m_socket.ConnectError();
        // A hang-up or error event without an error on the socket must not pass for a successful
        // connect; it is reported as a refusal.
        if (error == 0 && (events & (EPOLLERR | EPOLLHUP)) != 0) {
            error = ECONNREFUSED;
        }
        return error == 0 ? ConnectDone(ConnectEnd::Connected)
                          : ConnectDone(ConnectEnd::Failed, SystemError(error));
    }
    if ((events & EPOLLOUT) != 0) {
        Flush();
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0) {
        OnReadable();
    }
}

void Conversation::OnReadable() {
    while (!m_dead) {
        uint8_t arrival[4096];
        const ssize_t n = m_socket.Receive(arrival, sizeof arrival);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            const bool reset = n < 0;
            return Lost(reset ? LinkFault::Reset : LinkFault::Closed,
                        reset ? QStringLiteral("the connection was reset: ") + SystemError(errno)
                              : QStringLiteral("the device closed the connection"));
        }
        if (m_raw) {
            const double at = double(NowNs() - m_transferStartNs) / 1e6;
            // Both times are milliseconds since BeginTransfer; the first stays with the first
            // arrival, the last moves with each one.
            if (m_transferred.received.isEmpty()) {
                m_transferred.firstMs = at;
            }
            m_transferred.lastMs = at;
            m_transferred.received.append(reinterpret_cast<const char*>(arrival), n);
            CheckTransfer();
            if (size_t(n) < sizeof arrival) {
                return;
            }
            // A full buffer may leave more behind: a read of 4096 bytes is followed by another, a
            // read of 100 ends the loop.
            continue;
        }
        // A torn frame is kept in order with the whole ones, as an empty entry.
        std::vector<QByteArray> frames;
        m_rx.Feed(arrival, int(n),
                  {[&frames](const uint8_t* frame, int length) {
                       frames.emplace_back(reinterpret_cast<const char*>(frame), length);
                   },
                   {},
                   [&frames](const uint8_t*, int) { frames.emplace_back(); }});
        // In order of arrival, because replies are matched to the commands by their order; a torn
        // one has to take its place among them.
        for (const QByteArray& frame : frames) {
            if (frame.isEmpty()) {
                OnTornFrame();
            } else {
                OnFrame(frame);
            }
        }
        if (size_t(n) < sizeof arrival) {
            return;  // drained; epoll tells again of anything more, a close included
        }
    }
}

// What looked like the awaited reply does not end as a frame does: no value is taken from it.
void Conversation::OnTornFrame() {
    if (m_phase != Phase::Exchanging || !m_window.awaiting()) {
        return;
    }
    m_window.OnTornFrame();
    // The next command awaited gets a full timeout from now. With none awaited the deadline has to
    // be 0, because CheckDone starts the wait for late echoes only when no deadline is set.
    SetDeadline(m_window.awaiting() ? MonotonicMs() + m_loop.options().timeoutMs : 0);
    CheckDone();
}

void Conversation::OnFrame(const QByteArray& frame) {
    m_loop.Frame(m_peer, false, frame);
    if (m_phase != Phase::Exchanging) {
        return;  // nothing is awaited: not a reply to anything of ours
    }
    const size_t answered = m_window.answered();
    m_window.OnFrame(frame);
    if (m_window.answered() != answered) {  // it answered a command, not a late echo
        SetDeadline(m_window.awaiting() ? MonotonicMs() + m_loop.options().timeoutMs : 0);
        // A reply makes room in the window, so the next command goes out at once rather than after
        // the whole batch is answered.
        FillWindow();
    }
    CheckDone();
}

// Time running out is an ordinary end for a transfer or a pause and a failure for a connect or an
// accept. For an exchange it depends on the window: an awaited reply means a silent device, while
// late echoes alone are simply given up.
void Conversation::OnDeadline() {
    if (m_phase == Phase::Transferring) {
        SetDeadline(0);
        return CheckTransfer();
    }
    if (m_phase == Phase::Pausing) {
        SetDeadline(0);
        m_phase = Phase::Idle;
        return m_loop.Ready(this);
    }
    if (m_phase == Phase::Connecting) {
        return ConnectDone(
            ConnectEnd::Failed,
            QStringLiteral("no answer within %1 ms").arg(m_loop.options().timeoutMs));
    }
    if (m_phase == Phase::Accepting) {
        return ConnectDone(ConnectEnd::Failed,
                           QStringLiteral("the unit did not connect within %1 ms").arg(m_acceptMs));
    }
    if (m_phase == Phase::Exchanging && m_window.awaiting()) {
        // answered() is also the index of the first command without a reply, the one the reason
        // names.
        m_window.CloseUnanswered(LinkFault::Silent,
                                 QStringLiteral("no reply to \"%1\" within %2 ms")
                                     .arg(m_window.Describe(m_window.answered()))
                                     .arg(m_loop.options().timeoutMs));
        CheckDone();
    } else if (m_phase == Phase::Exchanging) {
        m_window.GiveUpLateEchoes();  // their echoes never came: they stay unknown
        SetDeadline(0);
        CheckDone();
    }
}

void Conversation::Lost(LinkFault fault, const QString& reason) {
    if (m_dead) {
        return;
    }
    // Set first: CheckTransfer and CheckDone below end the step because they find the connection
    // dead, and would otherwise go on waiting.
    m_dead = true;
    if (m_socket.open()) {
        m_loop.reactor().Remove(m_socket.fd());
    }
    if (m_phase == Phase::Transferring) {
        // A reset by the peer can show up as EPIPE on a later send. Flush reports that as Closed,
        // so the errno's text in the reason is what still tells it apart from an orderly close.
        m_transferred.reset = fault == LinkFault::Reset || reason.contains(SystemError(EPIPE));
        return CheckTransfer();
    }
    if (m_phase != Phase::Exchanging) {
        return;  // said at the next exchange, or never if none comes
    }
    QString why = reason;
    if (m_window.awaiting() && fault == LinkFault::Closed) {
        why = QStringLiteral("the device closed the connection before answering \"%1\"")
                  .arg(m_window.Describe(m_window.answered()));
    }
    m_window.CloseUnanswered(fault, why);
    CheckDone();
}

bool Conversation::PeerGone() {
    if (!m_dead && m_socket.open()) {
        OnReadable();
    }
    return m_dead;
}

// For the first interrupt; stopping() must be true already, since CheckTransfer and CheckDone
// decide by it. An exchange is not cut off: FillWindow adds nothing more, and the step ends when
// the commands already queued are answered or time out.
void Conversation::Stop() {
    // A conversation without a socket still stands in m_waiting. Ending it here as well would
    // queue it twice, once now and once from RetryWaiting.
    if ((m_phase == Phase::Connecting || m_phase == Phase::Accepting) &&
        m_socket.open()) {                            // one waiting for a descriptor is the
        return ConnectDone(ConnectEnd::Interrupted);  // loop's to end
    }
    if (m_phase == Phase::Pausing) {
        return OnDeadline();
    }
    if (m_phase == Phase::Transferring) {
        return CheckTransfer();  // what came so far is the answer
    }
    if (m_phase == Phase::Exchanging) {
        CheckDone();
    }
}

// Gives up the replies still awaited, which Stop would wait for. The other steps have nothing to
// wait out, so Stop's way of ending them does, and it does nothing if they ended already.
void Conversation::Abort() {
    if (m_phase == Phase::Exchanging) {
        m_window.CloseUnanswered(LinkFault::Interrupted,
                                 QStringLiteral("stopped at once by a second interrupt"));
        return CheckDone();
    }
    Stop();
}

// Ends the exchange once no reply is awaited and nothing more can be sent. It has no effect before
// that or in another phase, so it is called after whatever may have changed the window.
void Conversation::CheckDone() {
    if (m_phase != Phase::Exchanging || m_window.awaiting()) {
        return;
    }
    if (m_window.waitingForLateEchoes() && !m_dead && !stopping()) {
        // Started once and not renewed by later calls, so that echoes get one timeout in total and
        // not one each.
        if (m_deadline == 0) {
            SetDeadline(MonotonicMs() + m_loop.options().timeoutMs);  // for their echoes
        }
        return;
    }
    const bool more =
        !m_dead && !stopping() && m_window.ok() && m_window.queued() < m_window.size();
    if (more) {
        return;
    }
    // Commands that were not queued before the connection went need a reason too; after an
    // interrupt on a live connection they get none here.
    if (m_window.queued() < m_window.size() && m_dead) {
        m_window.Fail(LinkFault::Closed, QStringLiteral("the connection is gone"));
    }
    m_exchanged = m_window.Finish();
    SetDeadline(0);
    m_phase = Phase::Idle;
    m_loop.Ready(this);
}

// --- EngineLoop ---------------------------------------------------------------------------

int EngineLoop::Holding() const {
    // A lost connection still counts, because its descriptor stays open until the socket is
    // closed.
    return int(std::count_if(m_running.begin(), m_running.end(),
                             [](const auto& c) { return c->m_socket.open(); }));
}

void EngineLoop::NeedDescriptor(Conversation* c) {
    const int holding = Holding();
    if (holding == 0) {  // nothing could free one: waiting would never end
        return c->ConnectDone(Conversation::ConnectEnd::NoDescriptor);
    }
    if (!m_saidDescriptors || holding < m_cap) {
        m_output.message(QStringLiteral("out of file descriptors: %1 connections at once from "
                                        "now on")
                             .arg(holding));
        m_saidDescriptors = true;
    }
    // The new bound is what could be held when descriptors ran out: with a cap of 64 and 40
    // sockets open it falls to 40, and StartDevices adds nothing until fewer than 40 devices run.
    // Those waiting count as running.
    m_cap = std::min(m_cap, holding);
    m_waiting.push_back(c);
}

// Called after a device has finished and at the first signal. Takes the conversations in the order
// they began to wait, and goes on until the queue is empty or descriptors run out again.
void EngineLoop::RetryWaiting() {
    while (!m_waiting.empty()) {
        Conversation* c = m_waiting.front();
        if (stopping()) {
            m_waiting.pop_front();
            c->ConnectDone(Conversation::ConnectEnd::Interrupted);
            continue;
        }
        if (c->OpenSocket()) {
            m_waiting.pop_front();
            continue;
        }
        const int error = errno;
        // The conversation keeps its place at the front. Another one holding a socket guarantees
        // that a later finish calls this again; with none, waiting would not end and the connect
        // fails below.
        if (OutOfDescriptors(error) && Holding() > 0) {
            return;  // the next one to finish frees one
        }
        m_waiting.pop_front();
        if (OutOfDescriptors(error)) {
            c->ConnectDone(Conversation::ConnectEnd::NoDescriptor);
        } else {
            c->ConnectDone(Conversation::ConnectEnd::Failed, SystemError(error));
        }
    }
}

void EngineLoop::StartDevices() {
    while (!stopping() && !ObserverLost() && !m_shared.outputLost.load() &&
           int(m_running.size()) < m_cap && m_shared.next.load() < m_addresses.size()) {
        const size_t index = m_shared.next.fetch_add(1);
        // Another loop can take the last target between the check and the fetch_add: with 100
        // targets, two loops both see 99 and get 99 and 100, and the second leaves here.
        if (index >= m_addresses.size()) {
            break;
        }
        auto c = std::make_unique<Conversation>(*this, m_addresses[index], index);
        m_byIndex[index] = c.get();
        c->m_task = m_work(*c);
        // The task must start out suspended: its first run goes through the ready queue like a
        // later resumption, so ResumeReady needs one path for both.
        c->m_waiting = c->m_task.handle();
        m_ready.push_back(c.get());
        m_running.push_back(std::move(c));
    }
}

void EngineLoop::ResumeReady() {
    while (!m_ready.empty()) {
        Conversation* c = m_ready.front();
        m_ready.pop_front();
        // The handle is taken out before the call, because the coroutine may reach its next step
        // and store a new handle before resume returns.
        std::exchange(c->m_waiting, {}).resume();
        // Asks the device's outermost task: the handle just resumed may belong to a coroutine
        // nested in it, whose end does not end the run.
        if (c->m_task.done()) {
            m_byIndex[c->m_index] = nullptr;
            Finished(c);
            const auto it = std::find_if(m_running.begin(), m_running.end(),
                                         [c](const auto& r) { return r.get() == c; });
            // Swapped to the end so that removal moves nothing else. pop_back destroys the
            // conversation, so its index and result had to be used before this.
            std::swap(*it, m_running.back());
            m_running.pop_back();
            // The finished device's socket was closed with its conversation, which may let a
            // waiting one open its own.
            RetryWaiting();
        }
    }
}

void EngineLoop::Finished(Conversation* c) {
    DeviceResult result;
    // An exception kept in the task becomes this device's failed result, so that it does not end
    // the loop and the other devices' runs with it.
    if (const std::exception_ptr error = c->m_task.error()) {
        QString what = QStringLiteral("an unknown exception");
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
        // The run's own result went with it: what it sent is in the journal, if one is kept.
        result = c->NewResult();
        result.Fail(kExitDevice, DeviceStatus::Failed,
                    QStringLiteral("the run of this device stopped on an internal error (%1); "
                                   "what it sent before is not known here")
                        .arg(what));
    } else {
        result = c->m_task.Result();
    }
    // Before the result is moved out to the caller.
    if (observer() != nullptr) {
        observer()->Ended(result);
    }
    m_output.result(c->m_index, std::move(result));
}

// The pipe is read by whichever loop gets there first; every loop then takes the count.
void EngineLoop::OnInterrupt() {
    unsigned char numbers[16];
    const ssize_t n = read(InterruptReadFd(), numbers, sizeof numbers);
    // Each byte read is a signal number. When another loop has emptied the pipe first, n is not
    // positive and nothing is counted twice.
    for (ssize_t k = 0; k < n; ++k) {
        if (numbers[k] == SIGPIPE && !m_options.abandonOnInterrupt) {
            m_shared.outputLost = true;  // a run that abandons on one stops as on an interrupt
            continue;
        }
        int none = 0;
        // Replaces only a 0, so the first signal stays: SIGINT followed by SIGTERM leaves SIGINT
        // with a count of 2. It is stored before the count grows, so a loop that sees the count
        // also finds the signal.
        m_shared.signal.compare_exchange_strong(none, numbers[k]);
        m_shared.count.fetch_add(1);
    }
    if (n > 0) {
        for (EngineLoop* loop : m_shared.loops) {
            if (loop != this) {
                loop->Nudge();
            }
        }
    }
    TakeSignals();
}

void EngineLoop::TakeSignals() {
    const int count = m_shared.count.load();
    // Taken one at a time, so that signals arriving together have the effect of separate ones:
    // from 0 to a count of 2, the first pass stops the conversations and the second aborts them.
    while (m_signals < count) {
        if (++m_signals == 1) {
            m_signal = m_shared.signal.load();
            for (const auto& c : m_running) {
                // Stop and Abort at most queue a conversation as ready. None leaves m_running
                // here, so the iteration stays valid.
                c->Stop();
            }
            // With m_signal set, this ends the conversations waiting for a descriptor, which Stop
            // passes over.
            RetryWaiting();
        }
        if (m_signals > 1 || m_options.abandonOnInterrupt) {
            for (const auto& c : m_running) {
                c->Abort();
            }
        }
    }
}

// Earlier timers are not withdrawn. A deadline moved from 5000 to 7000 leaves both scheduled, and
// Current turns the first down because the conversation's deadline is now 7000; a deadline of 0
// matches none.
void EngineLoop::Deadline(Conversation* c, int64_t at) {
    if (at != 0) {
        m_reactor.Schedule(at, c->m_index);
    }
}

// A timer is current while its conversation runs and still has that deadline.
bool EngineLoop::Current(int64_t at, size_t index) const {
    const Conversation* c = m_byIndex[index];
    return c != nullptr && c->m_deadline == at;
}

int EngineLoop::NextTimeout() {
    int64_t next = m_reactor.Next([this](int64_t at, size_t index) { return Current(at, index); });
    if (observer() != nullptr && observer()->WakeAt() != 0) {
        next = next == 0 ? observer()->WakeAt() : std::min(next, observer()->WakeAt());
    }
    // Without a deadline epoll waits until an event comes (-1), and one already passed gives 0.
    // With the next at 12000 and now 11500 the wait is 500 ms. A wait above a minute is cut to
    // 60000, which costs an extra turn and keeps the value within an int.
    return next == 0 ? -1 : int(std::clamp<int64_t>(next - MonotonicMs(), 0, 60000));
}

void EngineLoop::ExpireDeadlines() {
    // Runs after the turn's events, so a reply that has just been read has renewed its deadline
    // before it is judged here.
    const int64_t now = MonotonicMs();
    m_reactor.Expire(
        now, [this](int64_t at, size_t index) { return Current(at, index); },
        [this](size_t index) { m_byIndex[index]->OnDeadline(); });
    if (observer() != nullptr) {
        observer()->Wake(now);
    }
}

void EngineLoop::Run() {
    if (broken()) {
        return;  // it takes no target
    }
    m_byIndex.assign(m_addresses.size(), nullptr);
    std::vector<epoll_event> events(256);
    while (true) {
        StartDevices();
        if (!m_ready.empty()) {
            ResumeReady();
            // Not before the ready queue is empty may the loop wait: a coroutine that is ready has
            // no event left to wake it.
            continue;  // devices that finished make room for more
        }
        if (m_running.empty()) {
            break;  // StartDevices left none waiting: all done, or stopped
        }
        const int n = m_reactor.Wait(events.data(), int(events.size()), NextTimeout());
        if (n < 0) {
            m_output.message(QStringLiteral("the event loop failed: ") + SystemError(errno));
            for (const auto& c : m_running) {
                c->Abort();
            }
        }
        // The pointers in this batch stay valid throughout it, because handling an event only
        // queues conversations; they are destroyed in ResumeReady, on a later turn.
        for (int k = 0; k < n; ++k) {
            void* tag = events[size_t(k)].data.ptr;
            auto* c = static_cast<Conversation*>(tag);
            // The tag is compared before it is used as a conversation: null is the interrupt pipe,
            // and the nudge's tag points to an int.
            if (c == nullptr) {
                OnInterrupt();
            } else if (tag == &m_nudge) {
                uint64_t count = 0;
                // Reading sets the counter back to 0; until then the eventfd stays readable.
                [[maybe_unused]] const ssize_t got = read(m_nudge, &count, sizeof count);
                TakeSignals();
            } else {
                c->OnEvents(events[size_t(k)].events);
            }
        }
        ExpireDeadlines();
    }
}

// --- The loops of a run -------------------------------------------------------------------

namespace {

// Devices one loop works on at least before the run takes another thread, and the most
// threads it takes: a small run stays on one thread, as its peers' own work bounds it.
constexpr int kDevicesPerThread = 64;
constexpr int kMaxThreads = 8;

int ThreadsFor(int cap) {
    // hardware_concurrency may return 0 when the number is not known.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // With 16 cores, a cap of 200 gives 200 / 64 = 3 threads, a cap of 63 gives 0 and is raised to
    // 1, and a cap of 1000 gives 15 and is cut to 8.
    return std::clamp(cap / kDevicesPerThread, 1, std::min(cores, kMaxThreads));
}

// Runs the fleet on as many loops as it is worth, each on its own thread and epoll set, the
// targets taken in order by whichever loop has room; returns the signal that stopped it.
int RunLoops(const std::vector<uint32_t>& addresses, const FleetOptions& options,
             const DeviceWork& work, const EngineOutput& output) {
    // At least 1 even for an empty target list: one loop is still made, finds nothing to start and
    // returns.
    int cap = std::max(1, std::min<int>(options.jobs, int(addresses.size())));
    const int room = DescriptorRoom();
    const bool limited = room < cap;
    if (limited) {
        output.message(QStringLiteral("the limit of open files allows %1 connections at "
                                      "once; -j %2 was given (%3 for these targets), %1 "
                                      "are used")
                           .arg(room)
                           .arg(options.jobs)
                           .arg(cap));
        cap = room;
    }
    const int threads = ThreadsFor(cap);
    std::optional<LockedObserver> locked;
    RunObserver* observer = options.observer;
    if (observer != nullptr && threads > 1) {
        // Several loops would call the observer at the same time, so they share one locked
        // wrapper; a single loop calls it directly.
        observer = &locked.emplace(*observer);
    }
    FleetShared shared;
    std::vector<std::unique_ptr<EngineLoop>> loops;
    for (int t = 0; t < threads; ++t) {
        // The remainder goes to the first loops: a cap of 200 on 3 threads is shared out as 67, 67
        // and 66.
        const int share = cap / threads + (t < cap % threads ? 1 : 0);
        loops.push_back(std::make_unique<EngineLoop>(addresses, options, work, output, shared,
                                                     share, observer, limited));
        shared.loops.push_back(loops.back().get());
    }
    // Only the first loop's failure ends the run here. Another broken loop takes no target, and
    // the rest work through the common counter without it.
    if (loops.front()->broken()) {
        for (size_t index = 0; index < addresses.size(); ++index) {
            DeviceResult r;
            r.address = addresses[index];
            r.Fail(kExitUnreachable, DeviceStatus::NotStarted, loops.front()->brokenReason());
            output.result(index, std::move(r));
        }
        return 0;
    }
    {
        // The jthreads join when this block ends, so what follows reads the shared state with no
        // loop running.
        std::vector<std::jthread> others;
        for (size_t t = 1; t < loops.size(); ++t) {
            others.emplace_back([&loops, t] { loops[t]->Run(); });
        }
        loops[0]->Run();
    }  // the others joined
    const int signal = shared.signal.load();
    // A real signal takes precedence over lost output, so the exit code names the signal.
    const int stoppedBy = signal != 0 ? signal : shared.outputLost.load() ? SIGPIPE : 0;
    const QString notStarted =
        signal != 0      ? QStringLiteral("not started: the run was interrupted")
        : stoppedBy != 0 ? QStringLiteral("not started: standard output could not be written")
                         : QStringLiteral("not started: the journal could not be written");
    // Targets are handed out in order, so those from next onwards were not started. The min is
    // needed because next may have passed the end.
    for (size_t index = std::min(shared.next.load(), addresses.size()); index < addresses.size();
         ++index) {
        DeviceResult r;
        r.address = addresses[index];
        r.Stop(DeviceStatus::NotStarted, notStarted);
        output.result(index, std::move(r));
    }
    if (options.observer != nullptr) {
        options.observer->RunEnded();
    }
    return stoppedBy;
}

}  // namespace

// --- RunFleet -----------------------------------------------------------------------------

int RunFleet(const std::vector<uint32_t>& addresses, const FleetOptions& options,
             const DeviceWork& work, const FleetCallbacks& told) {
    const int total = int(addresses.size());
    // Holds a result until those of all earlier targets are reported, which gives the caller
    // target order whatever the order of finishing.
    std::vector<std::optional<DeviceResult>> results(addresses.size());
    size_t nextReported = 0;
    int done = 0;
    int failures = 0;
    int exitCode = kExitOk;
    int stoppedBy = 0;  // the signal
    QEventLoop loop;

    // On the calling thread for each finished device.
    const auto finished = [&](size_t index, DeviceResult result) {
        ++done;
        failures += result.ok() ? 0 : 1;
        exitCode = std::max(exitCode, result.exitCode);
        results[index] = std::move(result);
        // If target 2 finishes first, it is kept. Target 0 is then reported alone, and when target
        // 1 comes, 1 and 2 follow together; the reset frees a result once it has been told.
        for (; nextReported < results.size() && results[nextReported]; ++nextReported) {
            told.result(*results[nextReported]);
            results[nextReported].reset();
        }
        if (told.progress) {
            told.progress(done, total, failures);
        }
    };
    // Called on the loops' threads. The queued call moves the work to the thread that owns loop,
    // so the counters and results above are touched by one thread and need no lock.
    EngineOutput output{[&loop, &finished](size_t index, DeviceResult result) {
                            QMetaObject::invokeMethod(
                                &loop,
                                [&finished, index, r = std::move(result)]() mutable {
                                    finished(index, std::move(r));
                                },
                                Qt::QueuedConnection);
                        },
                        [&loop, &told](QString message) {
                            QMetaObject::invokeMethod(
                                &loop,
                                [&told, m = std::move(message)] {
                                    if (told.warning) {
                                        told.warning(m);
                                    }
                                },
                                Qt::QueuedConnection);
                        },
                        {}};
    // Left empty when nobody listens, so that the loops do not post a call for each frame.
    if (told.frame) {
        output.frame = [&loop, &told](uint32_t peer, bool sent, QByteArray frame) {
            // Timed where it happened, told on the calling thread.
            QMetaObject::invokeMethod(
                &loop,
                [&told, at = QDateTime::currentDateTimeUtc(), peer, sent, f = std::move(frame)] {
                    told.frame(at, peer, sent, f);
                },
                Qt::QueuedConnection);
        };
    }

    if (told.progress) {
        told.progress(0, total, 0);
    }
    {
        const ActiveRun active;
        if (told.outputLost && told.outputLost()) {
            RequestInterrupt(SIGPIPE);  // nothing of this run could reach the reader
        }
        // The loops block in epoll, and this thread has to stay free to run the queued calls in
        // loop.exec().
        std::thread thread([&] {
            stoppedBy = RunLoops(addresses, options, work, output);
            // Queued after the loops have ended and behind what they posted, so the remaining
            // results and messages are delivered before exec returns.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        // Also makes the thread's write to stoppedBy visible here.
        thread.join();
    }
    if (told.ended) {
        told.ended();
    }
    if (stoppedBy != 0) {
        // The shell's convention for a program ended by a signal, SIGINT (2) giving 130; it takes
        // the place of the devices' own exit code.
        return 128 + stoppedBy;
    }
    return exitCode;
}

}  // namespace tarnel::cli
