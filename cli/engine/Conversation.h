// One device's connection, as its run sees it: connect, exchange a batch of commands, reconnect,
// accept, transfer bytes, pause; each a step its coroutine awaits on the conversation's loop
// (see Steps.h). A connection carries frames through the reassembler, or raw bytes without it.
#pragma once

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "engine/ExchangeWindow.h"
#include "engine/Steps.h"
#include "eventloop/Socket.h"
#include "eventloop/Task.h"
#include "model/DeviceResult.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"
#include "wire/Protocol.h"

namespace tarnel::cli {

class EngineLoop;

// What a connection has to send, each byte known by its offset from the connection's start,
// and how many of them the system took.
class Outgoing {
  public:
    // Queues the bytes; the offset of the first.
    qint64 Queue(const QByteArray& bytes) {
        const qint64 at = m_base + m_pending.size();
        m_pending += bytes;
        return at;
    }
    bool Taken(qint64 offset) const { return m_taken > offset; }
    bool unsent() const { return m_taken < m_base + m_pending.size(); }
    const char* next() const { return m_pending.constData() + (m_taken - m_base); }
    size_t nextSize() const { return size_t(m_pending.size() - (m_taken - m_base)); }
    void Took(qint64 count) { m_taken += count; }
    // Sent, or to be sent never: the queue starts again from where it ends.
    void Settle() {
        m_base += m_pending.size();
        m_pending.clear();
    }

  private:
    QByteArray m_pending;
    qint64 m_base = 0;   // offset of m_pending's first byte
    qint64 m_taken = 0;  // bytes the system took
};

class Conversation {
  public:
    Conversation(EngineLoop& loop, uint32_t address, size_t index);
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    uint32_t address() const { return m_address; }  // the target, as the run names it
    uint32_t peer() const { return m_peer; }        // where the connection goes
    // A result begun for this conversation's target, for its run to fill and return.
    DeviceResult NewResult() const;
    // An interrupt came: nothing more is to be sent.
    bool stopping() const;
    // The unit's MAC was read where the conversation is now: the journal keys it by that.
    void Identified(const MacAddress& mac);

    // Connects to the device port; false with the result failed (unreachable, interrupted).
    ConnectAwaiter Connect() { return ConnectAwaiter(*this); }
    // Writes the commands, up to the run's window of them in flight, and matches each reply to
    // its command in order. At the first fault nothing more is written and the replies to what
    // is already on the wire are awaited up to the timeout; the rest are NotSent.
    ExchangeAwaiter Exchange(std::vector<QByteArray> commands) {
        return ExchangeAwaiter(*this, std::move(commands));
    }
    // Takes in a close the device has sent meanwhile; true when the connection is gone.
    bool PeerGone();

    // Leaves the connection it has and connects to the device at another address (a device
    // that moved) or another port; false with the reason in lastConnectFailure() (refused()
    // when nothing listens there), the result untouched. A raw connection carries bytes, not
    // frames: see Transfer.
    ReconnectAwaiter Reconnect(uint32_t to, uint16_t port = kDevicePort, bool raw = false) {
        return ReconnectAwaiter(*this, to, port, raw);
    }
    // Leaves the connection it has, listens at at:port of this host and takes the first raw
    // connection the device makes there within waitMs (a client-mode channel); false with the
    // reason in lastConnectFailure() (notThisHost() when at is not an address of this host).
    AcceptAwaiter Accept(uint32_t at, uint16_t port, int waitMs) {
        return AcceptAwaiter(*this, at, port, waitMs);
    }
    bool notThisHost() const { return m_lastConnect.notThisHost(); }
    QString lastConnectFailure() const { return m_lastConnect.failure; }
    // The errno of the last connect or listen that failed; ETIMEDOUT when nothing answered.
    int lastConnectError() const { return m_lastConnect.error; }
    bool refused() const { return m_lastConnect.refused(); }
    // The peer accepted and reset the connection before it could be used.
    bool resetAtConnect() const { return m_lastConnect.reset(); }

    using Transferred = TransferredBytes;
    // On a raw connection: sends the bytes and collects what comes back until want bytes have
    // come, the peer closes, or waitMs pass.
    TransferAwaiter Transfer(QByteArray bytes, qsizetype want, int waitMs) {
        return TransferAwaiter(*this, std::move(bytes), want, waitMs);
    }
    int timeoutMs() const;

    // Waits that long (less when an interrupt comes).
    PauseAwaiter Pause(int ms) { return PauseAwaiter(*this, ms); }

    // Sets the connection it has aside, open and unread, so that a Reconnect can look at
    // another address meanwhile (a probe before a move); TakeBack leaves that one and goes on
    // with the connection set aside, as it was. Only between steps.
    void SetAside();
    void TakeBack();

    // How the last connect ended; its reason in lastConnectFailure().
    using ConnectEnd = tarnel::cli::ConnectEnd;
    ConnectEnd connectEnd() const { return m_lastConnect.end; }

  private:
    friend class EngineLoop;
    friend class ConversationStep;
    friend class ConnectingStep;
    friend class DialStep;
    friend class ConnectAwaiter;
    friend class ReconnectAwaiter;
    friend class AcceptAwaiter;
    friend class ExchangeAwaiter;
    friend class TransferAwaiter;
    friend class PauseAwaiter;
    using Phase = ConversationPhase;

    // Leaves the connection it has and begins another to peer:port, framed or raw.
    void Retarget(uint32_t peer, uint16_t port, bool framed);
    void Dial();
    bool OpenSocket();
    // The failure's text is the errno's unless given.
    void ConnectDone(ConnectEnd end, int error = 0, const QString& failure = {});
    void Resume();  // the step is over: its coroutine goes on
    void Flush();
    void OnEvents(uint32_t events);
    void OnReadable();
    void OnFrame(const QByteArray& frame);
    void OnDeadline();
    void Lost(LinkFault fault, int error, const QString& reason);
    void Stop();
    void Abort();
    void Watch(bool output);
    void SetDeadline(int64_t at);  // 0: nothing is awaited

    EngineLoop& m_loop;
    uint32_t m_address;
    uint32_t m_peer;
    uint16_t m_port = kDevicePort;
    size_t m_index;             // in the run's target list
    Task<DeviceResult> m_task;  // the device's run, on this conversation
    Socket m_socket;
    bool m_dead = false;  // closed or reset: nothing more can be written or read
    bool m_watchingOutput = false;
    Phase m_phase = Phase::Idle;
    ConversationStep* m_step = nullptr;  // from its suspension to its resumption
    std::coroutine_handle<> m_waiting;
    int64_t m_deadline = 0;  // monotonic ms, 0 when nothing is awaited
    ConnectOutcome m_lastConnect;

    ExchangeWindow m_window;  // the exchange under way: what goes out, what answers
    Outgoing m_out;

    // Frames are reassembled from what comes; a raw connection has none.
    std::optional<FrameReassembler> m_rx{std::in_place, ReplyGrammar(), false};

    struct Aside;
    std::unique_ptr<Aside> m_aside;  // the connection set aside, if any
};

}  // namespace tarnel::cli
