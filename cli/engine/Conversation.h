// One device's connection, as its run sees it: connect, exchange a batch of commands, reconnect,
// accept, transfer bytes, pause; each a step its coroutine awaits on the conversation's loop.
#pragma once

#include <coroutine>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

#include "engine/ExchangeWindow.h"
#include "eventloop/Socket.h"
#include "eventloop/Task.h"
#include "model/DeviceResult.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"
#include "wire/Protocol.h"

namespace tarnel::cli {

class EngineLoop;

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

    struct ConnectAwaiter {
        Conversation& c;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { c.BeginConnect(h); }
        bool await_resume() const { return c.m_connected; }
    };
    // Connects to the device port; false with the result failed (unreachable, interrupted).
    ConnectAwaiter Connect() { return {*this}; }

    struct ExchangeAwaiter {
        Conversation& c;
        std::vector<QByteArray> commands;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { c.BeginExchange(std::move(commands), h); }
        Exchanged await_resume() { return std::move(c.m_exchanged); }
    };
    // Writes the commands, up to the run's window of them in flight, and matches each reply to
    // its command in order. At the first fault nothing more is written and the replies to what
    // is already on the wire are awaited up to the timeout; the rest are NotSent.
    ExchangeAwaiter Exchange(std::vector<QByteArray> commands) {
        return {*this, std::move(commands)};
    }
    // Takes in a close the device has sent meanwhile; true when the connection is gone.
    bool PeerGone();

    struct ReconnectAwaiter {
        Conversation& c;
        uint32_t to;
        uint16_t port;
        bool raw;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { c.BeginReconnect(to, port, raw, h); }
        bool await_resume() const { return c.m_connected; }
    };
    // Leaves the connection it has and connects to the device at another address (a device
    // that moved) or another port; false with the reason in lastConnectFailure() (refused()
    // when nothing listens there), the result untouched. A raw connection carries bytes, not
    // frames: see Transfer.
    ReconnectAwaiter Reconnect(uint32_t to, uint16_t port = kDevicePort, bool raw = false) {
        return {*this, to, port, raw};
    }
    struct AcceptAwaiter {
        Conversation& c;
        uint32_t at;
        uint16_t port;
        int waitMs;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { c.BeginAccept(at, port, waitMs, h); }
        bool await_resume() const { return c.m_connected; }
    };
    // Leaves the connection it has, listens at at:port of this host and takes the first raw
    // connection the device makes there within waitMs (a client-mode channel); false with the
    // reason in lastConnectFailure() (notThisHost() when at is not an address of this host).
    AcceptAwaiter Accept(uint32_t at, uint16_t port, int waitMs) {
        return {*this, at, port, waitMs};
    }
    bool notThisHost() const { return m_notThisHost; }
    QString lastConnectFailure() const { return m_connectFailure; }
    bool refused() const { return m_connectRefused; }
    // The peer accepted and reset the connection before it could be used.
    bool resetAtConnect() const { return m_connectReset; }

    struct Transferred {
        QByteArray received;
        bool closed = false;  // the peer closed or reset the connection
        bool reset = false;   // it was reset
        double firstMs = -1;  // after the send, when the first byte came; -1 when none did
        double lastMs = -1;   // when the last byte taken came
    };
    struct TransferAwaiter {
        Conversation& c;
        QByteArray bytes;
        qsizetype want;
        int waitMs;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { c.BeginTransfer(bytes, want, waitMs, h); }
        Transferred await_resume() { return std::move(c.m_transferred); }
    };
    // On a raw connection: sends the bytes and collects what comes back until want bytes have
    // come, the peer closes, or waitMs pass.
    TransferAwaiter Transfer(QByteArray bytes, qsizetype want, int waitMs) {
        return {*this, std::move(bytes), want, waitMs};
    }
    int timeoutMs() const;

    struct PauseAwaiter {
        Conversation& c;
        int ms;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { c.BeginPause(ms, h); }
        void await_resume() const {}
    };
    // Waits that long (less when an interrupt comes).
    PauseAwaiter Pause(int ms) { return {*this, ms}; }

    // How the last connect ended; its reason in lastConnectFailure().
    enum class ConnectEnd { Connected, Failed, Interrupted, NoDescriptor };
    ConnectEnd connectEnd() const { return m_connectEnd; }

  private:
    friend class EngineLoop;

    void BeginConnect(std::coroutine_handle<> h);
    void BeginReconnect(uint32_t to, uint16_t port, bool raw, std::coroutine_handle<> h);
    void BeginAccept(uint32_t at, uint16_t port, int waitMs, std::coroutine_handle<> h);
    void OnAcceptable();
    void BeginTransfer(const QByteArray& bytes, qsizetype want, int waitMs,
                       std::coroutine_handle<> h);
    void CheckTransfer();
    void BeginPause(int ms, std::coroutine_handle<> h);
    void Drop();
    void Dial();
    bool OpenSocket();
    void ConnectDone(ConnectEnd end, const QString& failure = {});
    void BeginExchange(std::vector<QByteArray> commands, std::coroutine_handle<> h);
    void FillWindow();
    void Flush();
    void OnEvents(uint32_t events);
    void OnReadable();
    void OnFrame(const QByteArray& frame);
    void OnTornFrame();
    void OnDeadline();
    void Lost(LinkFault fault, const QString& reason);
    void Stop();
    void Abort();
    void CheckDone();
    void Finish();
    void Watch(bool output);
    void SetDeadline(int64_t at);  // 0: nothing is awaited

    enum class Phase { Idle, Connecting, Accepting, Exchanging, Pausing, Transferring };

    EngineLoop& m_loop;
    uint32_t m_address;
    uint32_t m_peer;
    QString m_connectFailure;
    bool m_connectRefused = false;
    bool m_connectReset = false;
    bool m_notThisHost = false;
    int m_acceptMs = 0;
    uint16_t m_port = kDevicePort;
    bool m_raw = false;  // bytes, not frames
    qsizetype m_want = 0;
    int64_t m_transferStartNs = 0;
    Transferred m_transferred;
    size_t m_index;  // in the run's target list
    ConnectEnd m_connectEnd = ConnectEnd::Connected;
    Task<DeviceResult> m_task;  // the device's run, on this conversation
    Socket m_socket;
    bool m_dead = false;  // closed or reset: nothing more can be written or read
    bool m_watchingOutput = false;
    Phase m_phase = Phase::Idle;
    std::coroutine_handle<> m_waiting;
    int64_t m_deadline = 0;  // monotonic ms, 0 when nothing is awaited
    bool m_connected = false;

    ExchangeWindow m_window;       // the exchange under way: what goes out, what answers
    Exchanged m_exchanged;         // the last exchange, once done
    std::vector<qint64> m_starts;  // output offset of each queued command
    QByteArray m_out;
    qint64 m_outBase = 0;  // output offset of m_out's first byte
    qint64 m_flushed = 0;  // output bytes the system took

    FrameReassembler m_rx{ReplyGrammar(), false};
};

}  // namespace tarnel::cli
