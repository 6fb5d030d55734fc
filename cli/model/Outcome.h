// What became of one command written to a device, told only from what the device answered.
#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringView>

namespace tarnel::cli {

enum class CommandOutcome {
    Applied,   // its echo matched what was sent
    Mismatch,  // answered with the same reply code and a different echo
    Refused,   // 226, or a 68 without 0x45
    Unknown,   // written, and no answer or an answer of another reply code
    NotSent,
};

// "applied", "mismatch", "refused", "unknown", "notSent"
QString OutcomeName(CommandOutcome outcome);
// The outcome of its name, as a journal keeps it; none for a word that names none.
std::optional<CommandOutcome> OutcomeOfName(QStringView name);
// The text form's label: "applied", "sent, no answer: may have been applied", ...
QString OutcomeLabel(CommandOutcome outcome);

struct Judgement {
    CommandOutcome outcome = CommandOutcome::Applied;
    QString reason;  // why it is not Applied
};
// What the reply frame says of the command it answers.
Judgement JudgeReply(const QByteArray& command, const QByteArray& reply);

// A yes or no that may not be known.
enum class Tri { False, True, Unknown };
QJsonValue TriJson(Tri value);

}  // namespace tarnel::cli
