#include "engine/Conversation.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "config/Address.h"
#include "engine/EngineLoop.h"
#include "engine/RunObserver.h"
#include "eventloop/Clock.h"
#include "eventloop/Reactor.h"
#include "storage/SmallFile.h"
#include "wire/FrameDescription.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"

namespace tarnel::cli {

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
    m_waiting = h;
    m_phase = Phase::Connecting;
    if (stopping()) {
        return ConnectDone(ConnectEnd::Interrupted);
    }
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
    m_dead = true;
    if (end != ConnectEnd::Interrupted) {  // the run says why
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
    m_out.clear();
    m_outBase = 0;
    m_flushed = 0;
}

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
    if (!m_socket.Listen(at, port) || !m_loop.reactor().Add(m_socket.fd(), EPOLLIN, this)) {
        const int error = errno;
        m_notThisHost = error == EADDRNOTAVAIL;
        m_socket.Close();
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
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ConnectDone(ConnectEnd::Failed, SystemError(errno));
    }
}

namespace {

int64_t NowNs() {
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
    CheckTransfer();
}

void Conversation::CheckTransfer() {
    if (m_phase != Phase::Transferring) {
        return;
    }
    const bool all = m_transferred.received.size() >= m_want;
    if (!all && !m_dead && m_deadline != 0 && !stopping()) {
        return;
    }
    m_transferred.closed = m_dead;
    SetDeadline(0);
    m_phase = Phase::Idle;
    m_loop.Ready(this);
}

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
    m_window.SetOnWire([this](size_t k) { return m_flushed > m_starts[k]; });
    if (m_dead) {
        m_window.Fail(LinkFault::Closed, QStringLiteral("the connection is gone"));
    }
    FillWindow();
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
        if (idle) {
            SetDeadline(MonotonicMs() + m_loop.options().timeoutMs);
        }
        m_starts.push_back(m_outBase + m_out.size());
        m_out += *command;
        m_loop.Frame(m_peer, true, *command);
        added = true;
    }
    if (added) {
        Flush();
    }
}

void Conversation::Flush() {
    while (!m_dead && m_flushed < m_outBase + m_out.size()) {
        const qint64 at = m_flushed - m_outBase;
        const ssize_t n = m_socket.Send(m_out.constData() + at, size_t(m_out.size() - at));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Watch(true);
        }
        if (n < 0) {
            return Lost(
                errno == EPIPE ? LinkFault::Closed : LinkFault::Reset,
                QStringLiteral("the connection broke while sending: ") + SystemError(errno));
        }
        m_flushed += n;
    }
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
            if (m_transferred.received.isEmpty()) {
                m_transferred.firstMs = at;
            }
            m_transferred.lastMs = at;
            m_transferred.received.append(reinterpret_cast<const char*>(arrival), n);
            CheckTransfer();
            if (size_t(n) < sizeof arrival) {
                return;
            }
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
        FillWindow();
    }
    CheckDone();
}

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
    m_dead = true;
    if (m_socket.open()) {
        m_loop.reactor().Remove(m_socket.fd());
    }
    if (m_phase == Phase::Transferring) {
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

void Conversation::Stop() {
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

void Conversation::Abort() {
    if (m_phase == Phase::Exchanging) {
        m_window.CloseUnanswered(LinkFault::Interrupted,
                                 QStringLiteral("stopped at once by a second interrupt"));
        return CheckDone();
    }
    Stop();
}

void Conversation::CheckDone() {
    if (m_phase != Phase::Exchanging || m_window.awaiting()) {
        return;
    }
    if (m_window.waitingForLateEchoes() && !m_dead && !stopping()) {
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
    if (m_window.queued() < m_window.size() && m_dead) {
        m_window.Fail(LinkFault::Closed, QStringLiteral("the connection is gone"));
    }
    m_exchanged = m_window.Finish();
    SetDeadline(0);
    m_phase = Phase::Idle;
    m_loop.Ready(this);
}

}  // namespace tarnel::cli
