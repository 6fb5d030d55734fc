// One exchange's commands and their replies, without any I/O: which command may go out next
// (up to the window in flight), which reply answers which command, and each command's outcome.
// Replies come in order; one that does not fit the first command awaited but is exactly the
// echo of a later one on the wire means the commands between got no answer (their echoes may
// still come, out of order). At the first fault nothing more goes out. The conversation writes,
// reads and keeps the time; this decides.
#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "model/DeviceResult.h"
#include "model/Outcome.h"

namespace tarnel::cli {

// What came of one command of an exchange: its outcome and the reply that decided it.
struct CommandResult {
    QByteArray command;
    CommandOutcome outcome = CommandOutcome::NotSent;
    QByteArray reply;  // the reply frame when one came
};

// What an exchange came to: each command's result, and the link's fault when there was one.
struct ExchangeResult {
    std::vector<CommandResult> commands;  // one per command, in order
    LinkFault fault = LinkFault::None;
    QString reason;  // readable, when there is a fault
    bool ok() const { return fault == LinkFault::None; }
};

class ExchangeWindow {
  public:
    // Each outcome as it is decided (a late echo decides a command a second time).
    using OutcomeSeen = std::function<void(const QByteArray& command, CommandOutcome outcome)>;

    void Begin(std::vector<QByteArray> commands, size_t window, OutcomeSeen seen);
    // The next command that may go out now, counted as queued; nullptr when none may.
    const QByteArray* Queue();
    // Whether the k-th command reached the wire (the conversation knows what was written).
    void SetOnWire(std::function<bool(size_t k)> onWire) { m_onWire = std::move(onWire); }

    void OnFrame(const QByteArray& frame);
    // A reply that was torn: the awaited command's outcome is unknown, nothing taken from it.
    void OnTornFrame();
    // Everything on the wire and unanswered is unknown, the rest stays not sent.
    void CloseUnanswered(LinkFault fault, const QString& reason);
    // The wait for echoes passed over ends: their commands stay unknown.
    void GiveUpLateEchoes() { m_passedOver.clear(); }
    // A fault of the link when nothing else went wrong first.
    void Fail(LinkFault fault, const QString& reason);

    size_t queued() const { return m_queued; }
    size_t answered() const { return m_answered; }
    size_t size() const { return m_batch.size(); }
    bool awaiting() const { return m_answered < m_queued; }
    bool waitingForLateEchoes() const { return !m_passedOver.empty(); }
    bool ok() const { return m_result.ok(); }
    QString Describe(size_t k) const;
    // The commands never queued get notSent (said to the observer); the exchange is handed over.
    ExchangeResult Finish();

  private:
    // fault: the fault it makes when it is the first; None: the one the outcome says.
    void Answered(size_t k, CommandOutcome outcome, const QByteArray& reply, const QString& reason,
                  LinkFault fault = LinkFault::None);
    bool LateEcho(const QByteArray& frame);
    bool OnWire(size_t k) const { return k < m_queued && m_onWire && m_onWire(k); }

    std::vector<QByteArray> m_batch;
    size_t m_window = 1;
    OutcomeSeen m_seen;
    std::function<bool(size_t)> m_onWire;
    ExchangeResult m_result;
    size_t m_queued = 0;               // commands put into the output
    size_t m_answered = 0;             // commands whose reply came
    std::vector<size_t> m_passedOver;  // unknown for a later echo; theirs may still come
};

}  // namespace tarnel::cli
