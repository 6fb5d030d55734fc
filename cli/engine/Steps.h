// The steps a device's run awaits on its Conversation, each an awaitable of its own holding its
// own state: connect, reconnect, accept, exchange, transfer, pause. While one is under way the
// conversation hands it what happens on the connection; the connection itself (socket,
// reassembler, window, deadline) stays the conversation's.
#pragma once

#include <cerrno>
#include <coroutine>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

#include "engine/ExchangeWindow.h"
#include "model/DeviceResult.h"

namespace tarnel::cli {

class Conversation;

// What a conversation is doing: which kind of step is under way, if any.
enum class ConversationPhase { Idle, Connecting, Accepting, Exchanging, Pausing, Transferring };

// How the last connect ended; its reason in ConnectOutcome::failure.
enum class ConnectEnd { Connected, Failed, Interrupted, NoDescriptor };

// A failed connect is known by its errno, as the system gave it; its text is only for saying.
struct ConnectOutcome {
    ConnectEnd end = ConnectEnd::Connected;
    int error = 0;  // of a failed connect or listen; ETIMEDOUT when nothing answered in time
    QString failure;
    bool refused() const { return error == ECONNREFUSED; }  // nothing listens there
    bool reset() const { return error == ECONNRESET; }      // accepted and reset at once
    bool notThisHost() const {
        return error == EADDRNOTAVAIL;
    }  // an accept's address is not
       // one of this host's
};

// What a raw connection gave back for a transfer.
struct TransferredBytes {
    QByteArray received;
    bool closed = false;  // the peer closed or reset the connection
    bool reset = false;   // it was reset
    double firstMs = -1;  // after the send, when the first byte came; -1 when none did
    double lastMs = -1;   // when the last byte taken came
};

// One awaited operation. It is the conversation's step from its suspension to its resumption
// (the awaitable lives in the coroutine's frame that long).
class ConversationStep {
  public:
    ConversationStep(const ConversationStep&) = delete;
    ConversationStep& operator=(const ConversationStep&) = delete;
    bool await_ready() const noexcept { return false; }

  protected:
    explicit ConversationStep(Conversation& c) : m_c(c) {}
    ~ConversationStep() = default;
    // Makes this the conversation's step, the coroutine parked on it.
    void Park(std::coroutine_handle<> h, ConversationPhase phase);
    // The coroutine resumes: this is no longer the conversation's step.
    void Leave();

    Conversation& m_c;

  private:
    friend class Conversation;
    virtual void OnEvents(uint32_t) {}  // socket events while connecting or accepting
    virtual void OnDeadline() {}
    virtual void OnStop() {}  // an interrupt came
    virtual void OnAbort() { OnStop(); }
    virtual void OnBytes(const uint8_t*, size_t) {}  // on a raw connection
    virtual void OnFrame(const QByteArray&) {}       // a whole frame came
    virtual void OnTornFrame() {}
    virtual void OnLost(LinkFault, int /*error*/, const QString&) {}
};

// A connection being made; true when it was.
class ConnectingStep : public ConversationStep {
  public:
    bool await_resume();

  protected:
    using ConversationStep::ConversationStep;

  private:
    void OnStop() override;
};

// A connect to the conversation's peer and port.
class DialStep : public ConnectingStep {
  protected:
    using ConnectingStep::ConnectingStep;

  private:
    void OnEvents(uint32_t events) override;
    void OnDeadline() override;
};

// The first connect, to the target's device port.
class ConnectAwaiter : public DialStep {
  public:
    explicit ConnectAwaiter(Conversation& c) : DialStep(c) {}
    void await_suspend(std::coroutine_handle<> h);
};

// Leaves the connection it has and connects to another address or port, framed or raw.
class ReconnectAwaiter : public DialStep {
  public:
    ReconnectAwaiter(Conversation& c, uint32_t to, uint16_t port, bool raw)
        : DialStep(c), m_to(to), m_port(port), m_raw(raw) {}
    void await_suspend(std::coroutine_handle<> h);

  private:
    uint32_t m_to;
    uint16_t m_port;
    bool m_raw;
};

// Listens at an address of this host and takes the first connection made there.
class AcceptAwaiter : public ConnectingStep {
  public:
    AcceptAwaiter(Conversation& c, uint32_t at, uint16_t port, int waitMs)
        : ConnectingStep(c), m_at(at), m_port(port), m_waitMs(waitMs) {}
    void await_suspend(std::coroutine_handle<> h);

  private:
    void OnEvents(uint32_t events) override;
    void OnDeadline() override;

    uint32_t m_at;
    uint16_t m_port;
    int m_waitMs;
};

// A batch of commands through the conversation's window.
class ExchangeAwaiter : public ConversationStep {
  public:
    ExchangeAwaiter(Conversation& c, std::vector<QByteArray> commands)
        : ConversationStep(c), m_commands(std::move(commands)) {}
    void await_suspend(std::coroutine_handle<> h);
    ExchangeResult await_resume();

  private:
    void FillWindow();
    void CheckDone();
    void OnDeadline() override;
    void OnStop() override;
    void OnAbort() override;
    void OnFrame(const QByteArray& frame) override;
    void OnTornFrame() override;
    void OnLost(LinkFault fault, int error, const QString& reason) override;

    std::vector<QByteArray> m_commands;
    std::vector<qint64> m_starts;  // output offset of each queued command
    ExchangeResult m_result;       // once done
};

// Bytes sent on a raw connection and what comes back.
class TransferAwaiter : public ConversationStep {
  public:
    TransferAwaiter(Conversation& c, QByteArray bytes, qsizetype want, int waitMs)
        : ConversationStep(c), m_bytes(std::move(bytes)), m_want(want), m_waitMs(waitMs) {}
    void await_suspend(std::coroutine_handle<> h);
    TransferredBytes await_resume();

  private:
    void Check();
    void OnDeadline() override;
    void OnStop() override;
    void OnBytes(const uint8_t* data, size_t count) override;
    void OnLost(LinkFault fault, int error, const QString& reason) override;

    QByteArray m_bytes;
    qsizetype m_want;
    int m_waitMs;
    int64_t m_startNs = 0;
    TransferredBytes m_transferred;
};

// A wait, cut short by an interrupt.
class PauseAwaiter : public ConversationStep {
  public:
    PauseAwaiter(Conversation& c, int ms) : ConversationStep(c), m_ms(ms) {}
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() { Leave(); }

  private:
    void OnDeadline() override;
    void OnStop() override;

    int m_ms;
};

}  // namespace tarnel::cli
