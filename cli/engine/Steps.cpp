#include "engine/Steps.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "engine/Conversation.h"
#include "engine/EngineLoop.h"
#include "engine/RunObserver.h"
#include "eventloop/Clock.h"
#include "eventloop/Reactor.h"
#include "storage/SmallFile.h"

namespace tarnel::cli {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void ConversationStep::Park(std::coroutine_handle<> h, ConversationPhase phase) {
    m_c.m_waiting = h;
    m_c.m_phase = phase;
    m_c.m_step = this;
}

void ConversationStep::Leave() {
    if (m_c.m_step == this) {
        m_c.m_step = nullptr;
    }
}

bool ConnectingStep::await_resume() {
    Leave();
    return m_c.m_lastConnect.end == ConnectEnd::Connected;
}

void ConnectingStep::OnStop() {
    if (m_c.m_socket.open()) {                     // one waiting for a descriptor is the
        m_c.ConnectDone(ConnectEnd::Interrupted);  // loop's to end
    }
}

void DialStep::OnEvents(uint32_t events) {
    int error = m_c.m_socket.ConnectError();
    if (error == 0 && (events & (EPOLLERR | EPOLLHUP)) != 0) {
        error = ECONNREFUSED;
    }
    return error == 0 ? m_c.ConnectDone(ConnectEnd::Connected)
                      : m_c.ConnectDone(ConnectEnd::Failed, error);
}

void DialStep::OnDeadline() {
    m_c.ConnectDone(ConnectEnd::Failed, ETIMEDOUT,
                    QStringLiteral("no answer within %1 ms").arg(m_c.timeoutMs()));
}

void ConnectAwaiter::await_suspend(std::coroutine_handle<> h) {
    Park(h, ConversationPhase::Connecting);
    if (m_c.stopping()) {
        return m_c.ConnectDone(ConnectEnd::Interrupted);
    }
    if (m_c.m_loop.observer() != nullptr) {
        m_c.m_loop.observer()->Started(m_c.m_address);
    }
    m_c.Dial();
}

void ReconnectAwaiter::await_suspend(std::coroutine_handle<> h) {
    m_c.Retarget(m_to, m_port, !m_raw);
    Park(h, ConversationPhase::Connecting);
    if (m_c.stopping()) {
        return m_c.ConnectDone(ConnectEnd::Interrupted);
    }
    m_c.Dial();
}

void AcceptAwaiter::await_suspend(std::coroutine_handle<> h) {
    m_c.Retarget(m_at, m_port, false);
    Park(h, ConversationPhase::Accepting);
    if (m_c.stopping()) {
        return m_c.ConnectDone(ConnectEnd::Interrupted);
    }
    Socket& socket = m_c.m_socket;
    if (!socket.Listen(m_at, m_port) || !m_c.m_loop.reactor().Add(socket.fd(), EPOLLIN, &m_c)) {
        const int error = errno;
        socket.Close();
        return m_c.ConnectDone(
            OutOfDescriptors(error) ? ConnectEnd::NoDescriptor : ConnectEnd::Failed, error);
    }
    m_c.SetDeadline(MonotonicMs() + std::max(1, m_waitMs));
}

void AcceptAwaiter::OnEvents(uint32_t) {
    Socket& socket = m_c.m_socket;
    if (socket.AcceptOne()) {
        if (!m_c.m_loop.reactor().Add(socket.fd(), EPOLLIN | EPOLLRDHUP, &m_c)) {
            const int error = errno;
            socket.Close();
            return m_c.ConnectDone(ConnectEnd::Failed, error);
        }
        return m_c.ConnectDone(ConnectEnd::Connected);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        m_c.ConnectDone(ConnectEnd::Failed, errno);
    }
}

void AcceptAwaiter::OnDeadline() {
    m_c.ConnectDone(ConnectEnd::Failed, ETIMEDOUT,
                    QStringLiteral("the unit did not connect within %1 ms").arg(m_waitMs));
}

void ExchangeAwaiter::await_suspend(std::coroutine_handle<> h) {
    Park(h, ConversationPhase::Exchanging);
    Conversation& c = m_c;
    c.m_window.Begin(std::move(m_commands), size_t(std::max(1, c.m_loop.options().window)),
                     [&c](const QByteArray& command, CommandOutcome outcome) {
                         if (c.m_loop.observer() != nullptr) {
                             c.m_loop.observer()->Outcome(c.m_address, command, outcome);
                         }
                     });
    c.m_window.SetOnWire([this](size_t k) { return m_c.m_out.Taken(m_starts[k]); });
    if (c.m_dead) {
        c.m_window.Fail(LinkFault::Closed, QStringLiteral("the connection is gone"));
    }
    FillWindow();
    CheckDone();
}

ExchangeResult ExchangeAwaiter::await_resume() {
    Leave();
    m_c.m_window.SetOnWire({});  // the offsets went with this step
    return std::move(m_result);
}

void ExchangeAwaiter::FillWindow() {
    Conversation& c = m_c;
    bool added = false;
    while (!c.m_dead && !c.stopping()) {
        const bool idle = !c.m_window.awaiting();
        const QByteArray* command = c.m_window.Queue();
        if (command == nullptr) {
            break;
        }
        if (idle) {
            c.SetDeadline(MonotonicMs() + c.timeoutMs());
        }
        m_starts.push_back(c.m_out.Queue(*command));
        c.m_loop.Frame(c.m_peer, true, *command);
        added = true;
    }
    if (added) {
        c.Flush();
    }
}

void ExchangeAwaiter::CheckDone() {
    Conversation& c = m_c;
    if (c.m_phase != ConversationPhase::Exchanging || c.m_window.awaiting()) {
        return;
    }
    if (c.m_window.waitingForLateEchoes() && !c.m_dead && !c.stopping()) {
        if (c.m_deadline == 0) {
            c.SetDeadline(MonotonicMs() + c.timeoutMs());  // for their echoes
        }
        return;
    }
    const bool more =
        !c.m_dead && !c.stopping() && c.m_window.ok() && c.m_window.queued() < c.m_window.size();
    if (more) {
        return;
    }
    if (c.m_window.queued() < c.m_window.size() && c.m_dead) {
        c.m_window.Fail(LinkFault::Closed, QStringLiteral("the connection is gone"));
    }
    m_result = c.m_window.Finish();
    c.Resume();
}

void ExchangeAwaiter::OnDeadline() {
    ExchangeWindow& window = m_c.m_window;
    if (window.awaiting()) {
        window.CloseUnanswered(LinkFault::Silent, QStringLiteral("no reply to \"%1\" within %2 ms")
                                                      .arg(window.Describe(window.answered()))
                                                      .arg(m_c.timeoutMs()));
    } else {
        window.GiveUpLateEchoes();  // their echoes never came: they stay unknown
        m_c.SetDeadline(0);
    }
    CheckDone();
}

void ExchangeAwaiter::OnStop() {
    CheckDone();
}

void ExchangeAwaiter::OnAbort() {
    m_c.m_window.CloseUnanswered(LinkFault::Interrupted,
                                 QStringLiteral("stopped at once by a second interrupt"));
    CheckDone();
}

void ExchangeAwaiter::OnFrame(const QByteArray& frame) {
    ExchangeWindow& window = m_c.m_window;
    const size_t answered = window.answered();
    window.OnFrame(frame);
    if (window.answered() != answered) {  // it answered a command, not a late echo
        m_c.SetDeadline(window.awaiting() ? MonotonicMs() + m_c.timeoutMs() : 0);
        FillWindow();
    }
    CheckDone();
}

// What looked like the awaited reply does not end as a frame does: no value is taken from it.
void ExchangeAwaiter::OnTornFrame() {
    ExchangeWindow& window = m_c.m_window;
    if (!window.awaiting()) {
        return;
    }
    window.OnTornFrame();
    m_c.SetDeadline(window.awaiting() ? MonotonicMs() + m_c.timeoutMs() : 0);
    CheckDone();
}

void ExchangeAwaiter::OnLost(LinkFault fault, int, const QString& reason) {
    ExchangeWindow& window = m_c.m_window;
    QString why = reason;
    if (window.awaiting() && fault == LinkFault::Closed) {
        why = QStringLiteral("the device closed the connection before answering \"%1\"")
                  .arg(window.Describe(window.answered()));
    }
    window.CloseUnanswered(fault, why);
    CheckDone();
}

void TransferAwaiter::await_suspend(std::coroutine_handle<> h) {
    Park(h, ConversationPhase::Transferring);
    m_startNs = NowNs();
    m_c.SetDeadline(MonotonicMs() + std::max(1, m_waitMs));
    m_c.m_out.Queue(m_bytes);
    m_c.Flush();
    Check();
}

TransferredBytes TransferAwaiter::await_resume() {
    Leave();
    return std::move(m_transferred);
}

void TransferAwaiter::Check() {
    if (m_c.m_phase != ConversationPhase::Transferring) {
        return;
    }
    const bool all = m_transferred.received.size() >= m_want;
    if (!all && !m_c.m_dead && m_c.m_deadline != 0 && !m_c.stopping()) {
        return;
    }
    m_transferred.closed = m_c.m_dead;
    m_c.Resume();
}

void TransferAwaiter::OnDeadline() {
    m_c.SetDeadline(0);
    Check();
}

void TransferAwaiter::OnStop() {
    Check();  // what came so far is the answer
}

void TransferAwaiter::OnBytes(const uint8_t* data, size_t count) {
    const double at = double(NowNs() - m_startNs) / 1e6;
    if (m_transferred.received.isEmpty()) {
        m_transferred.firstMs = at;
    }
    m_transferred.lastMs = at;
    m_transferred.received.append(reinterpret_cast<const char*>(data), qsizetype(count));
    Check();
}

void TransferAwaiter::OnLost(LinkFault fault, int error, const QString&) {
    m_transferred.reset = fault == LinkFault::Reset || error == EPIPE;
    Check();
}

void PauseAwaiter::await_suspend(std::coroutine_handle<> h) {
    Park(h, ConversationPhase::Pausing);
    m_c.SetDeadline(MonotonicMs() + std::max(0, m_ms));
    if (m_c.stopping()) {
        m_c.Resume();
    }
}

void PauseAwaiter::OnDeadline() {
    m_c.Resume();
}

void PauseAwaiter::OnStop() {
    OnDeadline();
}

}  // namespace tarnel::cli
