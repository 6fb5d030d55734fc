/*
 * Turns a device's reply into an outcome with a reason, and gives outcomes their words for output
 * and for reading back. JudgeReply narrows in steps: refusal first, then the reply code, then the
 * payload where the command calls for it.
 */
#include "model/Outcome.h"

#include "config/DeviceConfig.h"
#include "model/Names.h"
#include "wire/FrameDescription.h"
#include "wire/Payloads.h"
#include "wire/Protocol.h"

namespace tarnel::cli {

namespace {

constexpr Named<CommandOutcome> kOutcomes[] = {
    {CommandOutcome::Applied, "applied"}, {CommandOutcome::Mismatch, "mismatch"},
    {CommandOutcome::Refused, "refused"}, {CommandOutcome::Unknown, "unknown"},
    {CommandOutcome::NotSent, "notSent"},
};

}  // namespace

QString OutcomeName(CommandOutcome outcome) {
    return NameIn(kOutcomes, outcome);
}

std::optional<CommandOutcome> OutcomeOfName(QStringView name) {
    return ValueIn(kOutcomes, name);
}

QString OutcomeLabel(CommandOutcome outcome) {
    switch (outcome) {
        case CommandOutcome::Unknown:
            return QStringLiteral("sent, no answer: may have been applied");
        case CommandOutcome::NotSent:
            return QStringLiteral("not sent");
        default:
            return OutcomeName(outcome);
    }
}

namespace {

// Compares payloads, not whole frames, since command and reply carry different codes.
Judgement EchoJudgement(const QByteArray& command, const QByteArray& reply) {
    if (!CarriesPayloadOf(FrameView(reply), FrameView(command))) {
        return {CommandOutcome::Mismatch,
                QStringLiteral("the echo \"%1\" does not carry what was sent (\"%2\")")
                    .arg(DescribeReply(reply), DescribeCommand(command))};
    }
    return {};
}

}  // namespace

Judgement JudgeReply(const QByteArray& command, const QByteArray& reply) {
    const uint8_t code = FrameView(command).code();
    const uint8_t answer = FrameView(reply).code();
    // Must come before the comparison of codes below, which would otherwise report a plain refusal
    // as Unknown.
    if (Reply(answer) == RPL_FAILED) {
        return {
            CommandOutcome::Refused,
            QStringLiteral("the device refused \"%1\" (reply 226)").arg(DescribeCommand(command))};
    }
    // A reply of another code does not tell whether the command took effect, so the outcome is
    // Unknown, not Refused.
    if (answer != ReplyCodeOf(code)) {
        return {CommandOutcome::Unknown,
                QStringLiteral("the device answered \"%1\" with reply %2 (\"%3\"), not %4")
                    .arg(DescribeCommand(command))
                    .arg(answer)
                    .arg(DescribeReply(reply))
                    .arg(ReplyCodeOf(code))};
    }
    switch (Command(code)) {
        case CMD_SET_MAC:
            // The matching code alone does not prove success here; the reply's content says
            // whether the MAC was taken.
            if (!MacSetView(FrameView(reply)).taken()) {
                return {CommandOutcome::Refused,
                        QStringLiteral("the device did not take the MAC (reply 68 without 0x45)")};
            }
            return {};
        case CMD_SET_NETWORK:
        case CMD_SET_LOCAL_PORT:
        case CMD_SET_REMOTE_PORT:
        case CMD_SET_SERIAL:
        case CMD_SET_REMOTE_IP:
            return EchoJudgement(command, reply);
        // For the other commands the matching reply code is enough, and the payload is not
        // compared.
        default:
            return {};
    }
}

// Gives a boolean when the answer is known and the string "unknown" otherwise, so a reader must
// expect both types.
QJsonValue TriJson(Tri value) {
    switch (value) {
        case Tri::True:
            return true;
        case Tri::False:
            return false;
        case Tri::Unknown:
            return QStringLiteral("unknown");
    }
    return {};
}

}  // namespace tarnel::cli
