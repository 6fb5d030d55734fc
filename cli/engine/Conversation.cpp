/*
 * Drives one device's connection over a non-blocking socket: connects it, sends what is queued,
 * cuts the arriving bytes into frames and hands what happens to the step its coroutine awaits. The
 * loop calls OnEvents, OnDeadline, Stop and Abort; the step reacts, and ConnectDone or Resume then
 * queues the conversation with the loop, which resumes the coroutine. Uses of m_step are guarded
 * by m_phase or a null check. m_dead marks a connection that can carry nothing more, even while
 * its socket is still open.
 */
#include "engine/Conversation.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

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

// A connection set aside: what Retarget would leave, kept.
struct Conversation::Aside {
    Socket socket;
    bool dead = false;
    uint32_t peer = 0;
    uint16_t port = kDevicePort;
    // Empty for a raw connection; a framed one keeps the part of a frame it has taken in, so that
    // the rest still completes it after TakeBack.
    std::optional<FrameReassembler> rx;
    ConnectOutcome lastConnect;
};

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

// After the connect, EPOLLOUT is asked for only while the system's buffer is full: an idle socket
// is nearly always writable and would keep waking the loop.
void Conversation::Watch(bool output) {
    if (!m_socket.open() || m_dead) {
        return;
    }
    const uint32_t events = EPOLLIN | EPOLLRDHUP | (output ? EPOLLOUT : 0u);
    if (!m_loop.reactor().Modify(m_socket.fd(), events, this)) {
        // Copied at once, because building the text may change errno.
        const int error = errno;
        return Lost(LinkFault::Reset, error,
                    QStringLiteral("the connection cannot be watched: ") + SystemError(error));
    }
    m_watchingOutput = output;
}

// Opens the socket and starts the connect, or waits for a descriptor, or says why it failed.
void Conversation::Dial() {
    if (OpenSocket()) {
        return;
    }
    const int error = errno;
    // A shortage is not a failure yet: the phase stays as it is, and the loop calls OpenSocket
    // again once a descriptor may be free.
    if (OutOfDescriptors(error)) {
        return m_loop.NeedDescriptor(this);
    }
    ConnectDone(ConnectEnd::Failed, error);
}

// False with errno when the socket could not be made or the connect failed at once.
bool Conversation::OpenSocket() {
    if (!m_socket.Open()) {
        return false;
    }
    // Added before Connect, so that its end cannot be missed: epoll reports a finished
    // non-blocking connect as writable, failed or not.
    if (!m_loop.reactor().Add(m_socket.fd(), EPOLLOUT, this)) {
        // Close may overwrite errno, and the callers choose by it between waiting for a descriptor
        // and failing.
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

void Conversation::ConnectDone(ConnectEnd end, int error, const QString& failure) {
    SetDeadline(0);
    // Idle before Watch: if watching fails, Lost then marks the connection dead without calling
    // the step that has just ended.
    m_phase = Phase::Idle;
    m_lastConnect.end = end;
    if (end == ConnectEnd::Connected) {
        Watch(false);
        return m_loop.Ready(this);
    }
    m_socket.Close();  // leaves the epoll set with it
    m_dead = true;
    if (end != ConnectEnd::Interrupted) {  // the run says why
        m_lastConnect.error = error;
        m_lastConnect.failure =
            end == ConnectEnd::NoDescriptor
                ? QStringLiteral("no file descriptor is free for its connection")
                : (failure.isEmpty() ? SystemError(error) : failure);
    }
    m_loop.Ready(this);
}

void Conversation::Resume() {
    SetDeadline(0);
    m_phase = Phase::Idle;
    m_loop.Ready(this);
}

void Conversation::Retarget(uint32_t peer, uint16_t port, bool framed) {
    m_socket.Close();  // leaves the epoll set with it
    m_dead = false;
    m_watchingOutput = false;
    // Bytes queued for the old connection must not reach the new peer; the offsets start again
    // from 0 with it.
    m_out = {};
    m_peer = peer;
    m_port = port;
    if (framed) {
        m_rx.emplace(ReplyGrammar(), false);
    } else {
        m_rx.reset();
    }
    m_lastConnect = {};
}

// The socket stays open but leaves the epoll set, since its events would carry the same tag as
// those of the connection used meanwhile. Queued output is not kept, hence the rule that this is
// called between steps.
void Conversation::SetAside() {
    auto aside = std::make_unique<Aside>();
    if (m_socket.open() && !m_dead) {
        m_loop.reactor().Remove(m_socket.fd());  // what comes meanwhile waits in the system
    }
    aside->socket.Swap(m_socket);
    aside->dead = m_dead;
    aside->peer = m_peer;
    aside->port = m_port;
    if (m_rx) {
        aside->rx.emplace(*m_rx);
    }
    aside->lastConnect = m_lastConnect;
    m_aside = std::move(aside);
    m_dead = true;  // until a Reconnect: nothing to use
}

void Conversation::TakeBack() {
    if (!m_aside) {
        return;
    }
    // Closes the connection used meanwhile, so that the swap leaves a closed socket in m_aside,
    // which is then dropped.
    Retarget(m_aside->peer, m_aside->port, m_aside->rx.has_value());
    m_socket.Swap(m_aside->socket);
    m_dead = m_aside->dead;
    if (m_aside->rx) {
        m_rx.emplace(*m_aside->rx);
    }
    m_lastConnect = m_aside->lastConnect;
    m_aside.reset();
    // epoll checks a descriptor when it is added, so bytes or a close that came meanwhile are
    // reported now.
    if (m_socket.open() && !m_dead &&
        !m_loop.reactor().Add(m_socket.fd(), EPOLLIN | EPOLLRDHUP, this)) {
        const int error = errno;
        Lost(LinkFault::Reset, error,
             QStringLiteral("the connection cannot be watched: ") + SystemError(error));
    }
}

void Conversation::Flush() {
    // A send may take less than was offered: of 10 bytes with 4 taken, next() is at the fifth and
    // nextSize() is 6.
    while (!m_dead && m_out.unsent()) {
        const ssize_t n = m_socket.Send(m_out.next(), m_out.nextSize());
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Watch(true);
        }
        if (n < 0) {
            const int error = errno;
            return Lost(
                error == EPIPE ? LinkFault::Closed : LinkFault::Reset, error,
                QStringLiteral("the connection broke while sending: ") + SystemError(error));
        }
        m_out.Took(n);
    }
    // Offsets go on across a settled queue: after 10 bytes the next command starts at 10, and
    // Taken() still answers for the earlier ones. On a dead connection the unsent bytes are
    // dropped here and stay untaken.
    m_out.Settle();
    if (m_watchingOutput) {
        Watch(false);
    }
}

void Conversation::OnEvents(uint32_t events) {
    // While connecting, EPOLLOUT means that the connect ended, not that there is room to send, so
    // the step judges the events.
    if (m_phase == Phase::Connecting || m_phase == Phase::Accepting) {
        return m_step->OnEvents(events);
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
            const int error = n < 0 ? errno : 0;
            return Lost(n < 0 ? LinkFault::Reset : LinkFault::Closed, error,
                        n < 0 ? QStringLiteral("the connection was reset: ") + SystemError(error)
                              : QStringLiteral("the device closed the connection"));
        }
        if (!m_rx) {  // raw: the bytes are the transfer's, if one is under way
            if (m_step != nullptr) {
                m_step->OnBytes(arrival, size_t(n));
            }
        } else {
            // A torn frame is kept in order with the whole ones, as an empty entry.
            std::vector<QByteArray> frames;
            // The callbacks only collect; frames are handled after Feed returns, so that no step
            // runs inside the reassembler.
            m_rx->Feed(arrival, int(n),
                       {[&frames](const uint8_t* frame, int length) {
                            frames.emplace_back(reinterpret_cast<const char*>(frame), length);
                        },
                        {},
                        [&frames](const uint8_t*, int) { frames.emplace_back(); }});
            for (const QByteArray& frame : frames) {
                if (!frame.isEmpty()) {
                    OnFrame(frame);
                } else if (m_phase == Phase::Exchanging) {
                    m_step->OnTornFrame();
                }
            }
        }
        if (size_t(n) < sizeof arrival) {
            return;  // drained; epoll tells again of anything more, a close included
        }
    }
}

void Conversation::OnFrame(const QByteArray& frame) {
    m_loop.Frame(m_peer, false, frame);
    if (m_phase == Phase::Exchanging) {
        m_step->OnFrame(frame);
    }  // else nothing is awaited: not a reply to anything of ours
}

void Conversation::OnDeadline() {
    if (m_phase != Phase::Idle) {
        m_step->OnDeadline();
    }
}

void Conversation::Lost(LinkFault fault, int error, const QString& reason) {
    if (m_dead) {
        return;
    }
    // Set before the step is told, so that a second report of the same loss returns above.
    m_dead = true;
    if (m_socket.open()) {
        // The descriptor stays open until the socket is closed, and epoll reports a hang-up
        // whether asked to or not, so it has to leave the set.
        m_loop.reactor().Remove(m_socket.fd());
    }
    if (m_phase != Phase::Idle) {
        m_step->OnLost(fault, error, reason);
    }  // else said at the next exchange, or never if none comes
}

bool Conversation::PeerGone() {
    if (!m_dead && m_socket.open()) {
        OnReadable();
    }
    return m_dead;
}

void Conversation::Stop() {
    if (m_phase != Phase::Idle) {
        m_step->OnStop();
    }
}

void Conversation::Abort() {
    if (m_phase != Phase::Idle) {
        m_step->OnAbort();
    }
}

}  // namespace tarnel::cli
