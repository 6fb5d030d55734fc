#include "engine/ExchangeWindow.h"

#include "wire/FrameDescription.h"

namespace tarnel::cli {

void ExchangeWindow::Begin(std::vector<QByteArray> commands, size_t window, OutcomeSeen seen) {
    m_batch = std::move(commands);
    m_window = std::max<size_t>(1, window);
    m_seen = std::move(seen);
    m_result = ExchangeResult{};
    for (const QByteArray& c : m_batch) {
        m_result.commands.push_back(CommandResult{c, CommandOutcome::NotSent, {}});
    }
    m_queued = 0;
    m_answered = 0;
    m_passedOver.clear();
}

const QByteArray* ExchangeWindow::Queue() {
    if (!m_result.ok() || m_queued >= m_batch.size() || m_queued - m_answered >= m_window) {
        return nullptr;
    }
    return &m_batch[m_queued++];
}

QString ExchangeWindow::Describe(size_t k) const {
    return DescribeCommand(m_batch[k]);
}

void ExchangeWindow::Answered(size_t k, CommandOutcome outcome, const QByteArray& reply,
                              const QString& reason, LinkFault fault) {
    m_answered = k + 1;
    m_result.commands[k].outcome = outcome;
    m_result.commands[k].reply = reply;
    if (m_seen) {
        m_seen(m_batch[k], outcome);
    }
    if (outcome != CommandOutcome::Applied && m_result.ok()) {
        m_result.fault = fault != LinkFault::None              ? fault
                         : outcome == CommandOutcome::Refused  ? LinkFault::Refused
                         : outcome == CommandOutcome::Mismatch ? LinkFault::Mismatch
                         : reply.isEmpty()                     ? LinkFault::Silent
                                                               : LinkFault::WrongReply;
        m_result.reason = reason;
    }
}

// The echo of a command passed over for a later one's: the device answered out of order.
bool ExchangeWindow::LateEcho(const QByteArray& frame) {
    for (auto it = m_passedOver.begin(); it != m_passedOver.end(); ++it) {
        const size_t k = *it;
        if (JudgeReply(m_batch[k], frame).outcome != CommandOutcome::Applied) {
            continue;
        }
        m_passedOver.erase(it);
        m_result.commands[k].outcome = CommandOutcome::Applied;
        m_result.commands[k].reply = frame;
        if (m_seen) {
            m_seen(m_batch[k], CommandOutcome::Applied);
        }
        if (m_result.fault == LinkFault::Silent || m_result.ok()) {
            m_result.fault = LinkFault::OutOfOrder;
            m_result.reason = QStringLiteral(
                                  "the device answered out of order: the echo of \"%1\" came after "
                                  "a later command's")
                                  .arg(Describe(k));
        }
        return true;
    }
    return false;
}

void ExchangeWindow::OnFrame(const QByteArray& frame) {
    if (LateEcho(frame) || !awaiting()) {
        return;  // a late echo, or nothing is awaited: not a reply to anything of ours
    }
    size_t k = m_answered;
    // A later command is chosen only if the frame does not fit the first awaited one. With
    // m_answered 2, m_queued 5 and an echo of command 4, k becomes 4, commands 2 and 3 become
    // Unknown and m_answered ends at 5.
    for (size_t later = k + 1; later < m_queued; ++later) {
        if (JudgeReply(m_batch[k], frame).outcome != CommandOutcome::Applied && OnWire(later) &&
            JudgeReply(m_batch[later], frame).outcome == CommandOutcome::Applied) {
            k = later;
            break;
        }
    }
    for (size_t skipped = m_answered; skipped < k; ++skipped) {
        Answered(skipped, CommandOutcome::Unknown, {},
                 QStringLiteral("no answer to \"%1\" came before the answer to \"%2\"")
                     .arg(Describe(skipped), Describe(k)));
        m_passedOver.push_back(skipped);  // its echo may still come, out of order
    }
    const Judgement judgement = JudgeReply(m_batch[k], frame);
    Answered(k, judgement.outcome, frame, judgement.reason);
}

void ExchangeWindow::OnTornFrame() {
    if (!awaiting()) {
        return;
    }
    // The fault is passed explicitly because the empty reply would otherwise be taken as Silent.
    Answered(m_answered, CommandOutcome::Unknown, {},
             QStringLiteral("the reply to \"%1\" was torn (it does not end in 00 00 FC FD); "
                            "nothing is taken from it")
                 .arg(Describe(m_answered)),
             LinkFault::WrongReply);
}

void ExchangeWindow::CloseUnanswered(LinkFault fault, const QString& reason) {
    for (size_t k = m_answered; k < m_queued; ++k) {
        if (OnWire(k)) {
            m_result.commands[k].outcome = CommandOutcome::Unknown;
            if (m_seen) {
                m_seen(m_batch[k], CommandOutcome::Unknown);
            }
        }
    }
    m_answered = m_queued;
    Fail(fault, reason);
}

void ExchangeWindow::Fail(LinkFault fault, const QString& reason) {
    if (m_result.ok()) {
        m_result.fault = fault;
        m_result.reason = reason;
    }
}

ExchangeResult ExchangeWindow::Finish() {
    if (m_seen) {
        for (size_t k = m_queued; k < m_batch.size(); ++k) {
            m_seen(m_batch[k], CommandOutcome::NotSent);
        }
    }
    return std::move(m_result);
}

}  // namespace tarnel::cli
