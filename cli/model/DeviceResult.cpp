/*
 * Answers questions about one device's run from its list of recorded commands, and keeps its exit
 * code, status and error text in step. Record appends frames in call order; changed, confirmed and
 * changes work from that list on each call, so nothing derived is stored. Both forms of Fail, and
 * Stop, end in the same three assignments, and Stop also raises the flag that keeps ok() false
 * while the exit code is 0. The word tables are read in both directions, to write a value and to
 * recognise it again.
 */
#include "model/DeviceResult.h"

#include "model/Names.h"

#include "config/Address.h"
#include "wire/CommandFrames.h"
#include "wire/FrameDescription.h"
#include "wire/Protocol.h"

namespace tarnel::cli {

QString StoppedText(int code) {
    switch (code) {
        case kExitSigint:
            return QStringLiteral(" (stopped by SIGINT)");
        case kExitSigterm:
            return QStringLiteral(" (stopped by SIGTERM)");
        case kExitSigpipe:
            return QStringLiteral(" (stopped: standard output could not be written)");
        default:
            return {};
    }
}

// One certain change outweighs any doubt: Unknown then Applied gives True, Unknown then Refused
// gives Unknown, and an empty list gives False.
Tri DeviceResult::changed() const {
    Tri changed = Tri::False;
    for (const CommandRecord& c : commands) {
        // The confirm has its own answer in confirmed(), so an applied confirm alone does not
        // count as a change.
        if (IsConfirmCommand(c.frame)) {
            continue;
        }
        // A mismatched echo counts too: the device took the command, though with other values than
        // were sent.
        if (c.outcome == CommandOutcome::Applied || c.outcome == CommandOutcome::Mismatch) {
            return Tri::True;
        }
        // Only remembered, not returned, because a later command may still prove a change.
        if (c.outcome == CommandOutcome::Unknown) {
            changed = Tri::Unknown;
        }
    }
    return changed;
}

// The first confirm on record decides. One that was refused, mismatched or not sent gives False,
// and only an unanswered one stays Unknown.
Tri DeviceResult::confirmed() const {
    for (const CommandRecord& c : commands) {
        if (IsConfirmCommand(c.frame)) {
            return c.outcome == CommandOutcome::Applied   ? Tri::True
                   : c.outcome == CommandOutcome::Unknown ? Tri::Unknown
                                                          : Tri::False;
        }
    }
    return Tri::False;
}

QList<QByteArray> DeviceResult::framesWith(std::initializer_list<CommandOutcome> outcomes) const {
    QList<QByteArray> frames;
    for (const CommandRecord& c : commands) {
        if (std::find(outcomes.begin(), outcomes.end(), c.outcome) != outcomes.end()) {
            frames.append(c.frame);
        }
    }
    return frames;
}

// Picks by the same two outcomes as changed() and drops the confirm as well, so the list is
// non-empty exactly when changed() is True.
QList<QByteArray> DeviceResult::changes() const {
    QList<QByteArray> frames = framesWith({CommandOutcome::Applied, CommandOutcome::Mismatch});
    frames.removeIf([](const QByteArray& f) { return IsConfirmCommand(f); });
    return frames;
}

void DeviceResult::Record(const QByteArray& frame, CommandOutcome outcome) {
    commands.push_back({frame, outcome});
}

namespace {

constexpr Named<ChannelOutcome> kChannelOutcomes[] = {
    {ChannelOutcome::Echoed, "echoed"},
    {ChannelOutcome::Partial, "partial"},
    {ChannelOutcome::Garbled, "garbled"},
    {ChannelOutcome::NoEcho, "noEcho"},
    {ChannelOutcome::Reset, "reset"},
    {ChannelOutcome::Refused, "refused"},
    {ChannelOutcome::ClientMode, "clientMode"},
    {ChannelOutcome::NoConnection, "noConnection"},
    {ChannelOutcome::NotReported, "notReported"},
    {ChannelOutcome::NotTested, "notTested"},
};

// A new status needs a row here: without one StatusName gives an empty string, and StatusOfName
// cannot read the status back.
constexpr Named<DeviceStatus> kStatuses[] = {
    {DeviceStatus::Ok, "ok"},
    {DeviceStatus::DryRun, "dryRun"},
    {DeviceStatus::Refused, "refused"},
    {DeviceStatus::Mismatch, "mismatch"},
    {DeviceStatus::WrongReply, "wrongReply"},
    {DeviceStatus::OutOfOrder, "outOfOrder"},
    {DeviceStatus::Unsupported, "unsupported"},
    {DeviceStatus::Invalid, "invalid"},
    {DeviceStatus::OtherUnit, "otherUnit"},
    {DeviceStatus::AddressTaken, "addressTaken"},
    {DeviceStatus::NoDocument, "noDocument"},
    {DeviceStatus::Unsafe, "unsafe"},
    {DeviceStatus::Unreachable, "unreachable"},
    {DeviceStatus::Absent, "absent"},
    {DeviceStatus::Silent, "silent"},
    {DeviceStatus::Closed, "closed"},
    {DeviceStatus::Reset, "reset"},
    {DeviceStatus::Failed, "failed"},
    {DeviceStatus::NotWritten, "notWritten"},
    {DeviceStatus::Interrupted, "interrupted"},
    {DeviceStatus::NotStarted, "notStarted"},
};

// How journals written before the words were all camel case spell five of them.
constexpr Named<DeviceStatus> kEarlierStatuses[] = {
    {DeviceStatus::DryRun, "dry-run"},          {DeviceStatus::WrongReply, "wrong-reply"},
    {DeviceStatus::OutOfOrder, "out-of-order"}, {DeviceStatus::OtherUnit, "other-unit"},
    {DeviceStatus::NoDocument, "no-document"},  // commission's word for a unit left alone
};

}  // namespace

QString ChannelOutcomeName(ChannelOutcome outcome) {
    return NameIn(kChannelOutcomes, outcome);
}

std::optional<ChannelOutcome> ChannelOutcomeOfName(QStringView name) {
    return ValueIn(kChannelOutcomes, name);
}

QString StatusName(DeviceStatus status) {
    return NameIn(kStatuses, status);
}

// Current words are tried first, then the earlier spellings. Both "dryRun" and "dry-run" give
// DryRun, while StatusName writes only "dryRun".
std::optional<DeviceStatus> StatusOfName(QStringView name) {
    if (const std::optional<DeviceStatus> status = ValueIn(kStatuses, name)) {
        return status;
    }
    return ValueIn(kEarlierStatuses, name);
}

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// new fault that has no status yet.
DeviceStatus FaultStatus(LinkFault fault) {
    switch (fault) {
        case LinkFault::None:
            return DeviceStatus::Ok;
        case LinkFault::Refused:
            return DeviceStatus::Refused;
        case LinkFault::Mismatch:
            return DeviceStatus::Mismatch;
        case LinkFault::WrongReply:
            return DeviceStatus::WrongReply;
        case LinkFault::Silent:
            return DeviceStatus::Silent;
        case LinkFault::Closed:
            return DeviceStatus::Closed;
        case LinkFault::Reset:
            return DeviceStatus::Reset;
        case LinkFault::Interrupted:
            return DeviceStatus::Interrupted;
        case LinkFault::OutOfOrder:
            return DeviceStatus::OutOfOrder;
    }
    return DeviceStatus::Ok;
}

int FaultExitCode(LinkFault fault) {
    switch (fault) {
        case LinkFault::None:
        case LinkFault::Interrupted:  // the run's exit code tells the interrupt
            return kExitOk;
        case LinkFault::Refused:
        case LinkFault::Mismatch:
        case LinkFault::WrongReply:
        case LinkFault::OutOfOrder:
            return kExitDevice;
        // Silent, Closed and Reset come here: the exchange broke off without a usable answer,
        // unlike the faults above, where the device did answer.
        default:
            return kExitUnreachable;
    }
}

// An interrupt must go through Stop: its exit code is 0, so without the stopped flag ok() would
// take the run for a success.
void DeviceResult::Fail(LinkFault fault, const QString& reason) {
    if (fault == LinkFault::Interrupted) {
        return Stop(FaultStatus(fault), reason);
    }
    Fail(FaultExitCode(fault), FaultStatus(fault), reason);
}

// Overwrites whatever was set before, so the last call wins; stopped is left as it is.
void DeviceResult::Fail(int code, DeviceStatus failedStatus, const QString& reason) {
    exitCode = code;
    status = failedStatus;
    error = reason;
}

// A run that has already failed keeps its own status and reason, and a second call changes nothing
// because the first one made ok() false.
void DeviceResult::Interrupt() {
    if (ok()) {
        Stop(DeviceStatus::Interrupted,
             QStringLiteral("stopped by an interrupt before the run was done"));
    }
}

// The exit code stays 0 so that the device is not blamed.
void DeviceResult::Stop(DeviceStatus stoppedStatus, const QString& reason) {
    Fail(kExitOk, stoppedStatus, reason);
    stopped = true;
}

QString TargetText(const DeviceResult& r) {
    return r.name.isEmpty() ? DottedAddress(r.address)
                            : QStringLiteral("%1 (%2)").arg(r.name, DottedAddress(r.address));
}

}  // namespace tarnel::cli
