/*
 * Runs the read, apply and confirm jobs against one device and gathers what happened in a
 * DeviceResult. RunApply connects, reads the device and plans against that reading; RunPlan then
 * sends the ordinary changes, reads them back, and sends the network command and the confirm last.
 * A failing step records exit code, status and reason through Fail and ends the run, and commands
 * still pending are listed as not applied. ResultToJson turns the finished result into a record.
 */
#include "DeviceRun.h"

#include <QJsonArray>

#include "Address.h"
#include "CommandFrames.h"
#include "FrameDescription.h"

namespace tarnel::cli {

namespace {

// A refusal is an answer, so it gets the device code; Unreachable, Silent and Closed share
// kExitUnreachable.
int ExitCodeOf(LinkOutcome outcome) {
    return outcome == LinkOutcome::Refused ? kExitDevice
           : outcome == LinkOutcome::Ok    ? kExitOk
                                           : kExitUnreachable;
}

// The payload follows four header bytes, with the code at 2 and the payload length at 3. The
// pointer leads into the frame, which has to outlive it.
const uint8_t* PayloadOf(const QByteArray& frame) {
    return reinterpret_cast<const uint8_t*>(frame.constData()) + 4;
}

// 18 then 65; false (and the result failed) when either does not come back.
bool ReadDevice(DeviceLink& link, DeviceResult& result, DeviceReading* reading) {
    const LinkReply config = link.Exchange(RequestCommand(CMD_QUERY_CONFIG));
    if (!config.ok()) {
        result.Fail(config);
        return false;
    }
    const ConfigPayloadLayout* layout = ConfigLayoutOf(uint8_t(config.frame.at(3)));
    *reading = DecodeConfigPayload(PayloadOf(config.frame), *layout);
    const LinkReply mac = link.Exchange(RequestCommand(CMD_QUERY_MAC));
    if (!mac.ok()) {
        result.Fail(mac);
        return false;
    }
    // The MAC is taken from its own reply, over whatever the decoded configuration holds in that
    // field.
    std::copy_n(PayloadOf(mac.frame), reading->config.mac.size(), reading->config.mac.begin());
    return true;
}

// Sends the first pending configuration command and checks its echo; on any fault the run
// stops. A command the device answered counts as sent (and leaves pending) even when its echo
// is wrong, since the device changed something.
bool SendNext(DeviceLink& link, QList<QByteArray>& pending, DeviceResult& result,
              bool* delivered = nullptr) {
    const QByteArray command = pending.front();
    const LinkReply reply = link.Exchange(command);
    // Filled in before the outcome is checked, because RunPlan needs it when the exchange has
    // failed.
    if (delivered != nullptr) {
        *delivered = reply.delivered;
    }
    // An unanswered or refused command stays at the front of pending, so RunPlan lists it among
    // those not applied.
    if (!reply.ok()) {
        result.Fail(reply);
        return false;
    }
    result.sent.append(pending.takeFirst());
    const QString fault = EchoFault(command, reply.frame);
    if (!fault.isEmpty()) {
        // For the MAC command EchoFault finds a fault only when the success byte is absent, so the
        // fault is a refusal and not a mismatch.
        const bool macRefused = uint8_t(command.at(2)) == CMD_SET_MAC;
        result.Fail(kExitDevice,
                    macRefused ? QStringLiteral("refused") : QStringLiteral("mismatch"), fault);
        if (macRefused) {
            result.notApplied.append(result.sent.takeLast());  // a 68 without 0x45 took nothing
        }
        return false;
    }
    return true;
}

bool ReadBack(DeviceLink& link, const ApplyPlan& plan, bool macSent, DeviceResult& result) {
    DeviceReading after;
    if (!ReadDevice(link, result, &after)) {
        return false;
    }
    // All differences go into one error text, while the commands already sent stay in result.sent.
    const QStringList differences = CompareReadBack(plan.expected, after, macSent);
    if (!differences.isEmpty()) {
        result.Fail(kExitDevice, QStringLiteral("mismatch"),
                    differences.join(QStringLiteral("; ")));
        return false;
    }
    return true;
}

bool SendConfirm(DeviceLink& link, DeviceResult& result) {
    // A network command may just have moved the device, so a close is looked for first and gets
    // this reason instead of the write failure Exchange would give.
    if (!link.StillConnected()) {
        result.Fail(kExitUnreachable, QStringLiteral("closed"),
                    QStringLiteral("the connection is gone after the network change, so the "
                                   "confirm was not sent"));
        return false;
    }
    const LinkReply reply = link.Exchange(RequestCommand(CMD_CONFIRM));
    if (!reply.ok()) {
        result.Fail(reply);
        return false;
    }
    result.confirmed = true;
    return true;
}

// Where the device answers once the network command has been taken.
QString NewAddressNote(const QByteArray& networkCommand) {
    return QStringLiteral("the device now answers at %1")
        .arg(DottedAddress(HostAddressFromBytes(PayloadOf(networkCommand))));
}

void RunPlan(DeviceLink& link, const ApplyPlan& plan, const ApplyJob& job, DeviceResult& r) {
    // Commands leave this list as the device answers them, so whatever remains when the run stops
    // is what stop adds to notApplied.
    QList<QByteArray> pending(plan.commands.begin(), plan.commands.end());
    if (job.confirm) {
        pending.append(RequestCommand(CMD_CONFIRM));
    }
    const auto stop = [&r, &pending] { r.notApplied += pending; };
    // Counts the commands sent before the read-back. Four commands with the network one last give
    // 3; a plan of the network command alone gives 0, which skips both the loop and the read-back.
    const qsizetype beforeNetwork = qsizetype(plan.commands.size()) - (plan.networkLast ? 1 : 0);
    bool macSent = false;
    for (qsizetype k = 0; k < beforeNetwork; ++k) {
        // Noted before the send, because SendNext takes the front command out of the list.
        macSent = macSent || uint8_t(pending.front().at(2)) == CMD_SET_MAC;
        if (!SendNext(link, pending, r)) {
            return stop();
        }
    }
    // The read-back has to come before the network command, while the device still answers on this
    // connection's address.
    if (beforeNetwork > 0 && !ReadBack(link, plan, macSent, r)) {
        return stop();
    }
    // Also true for a plan that sends nothing, provided that nothing in it is unverifiable.
    r.verified = plan.unverifiable.isEmpty();
    if (plan.networkLast) {
        // Copied because SendNext removes it from pending, and both notes below need its address
        // bytes.
        const QByteArray network = pending.front();
        bool delivered = false;
        if (!SendNext(link, pending, r, &delivered)) {
            if (delivered && r.exitCode == kExitUnreachable) {  // it may have moved before its echo
                r.notes.append(NewAddressNote(network) +
                               QStringLiteral(" if it took the network command; otherwise at ") +
                               DottedAddress(r.address));
            }
            return stop();
        }
        r.notes.append(NewAddressNote(network));
    }
    // The confirm is never taken out of pending, so on a failure here it is the one entry left and
    // is listed as not applied.
    if (job.confirm && !SendConfirm(link, r)) {
        return stop();
    }
}

}  // namespace

void DeviceResult::Fail(const LinkReply& reply) {
    Fail(ExitCodeOf(reply.outcome), OutcomeName(reply.outcome), reply.error);
}

// Clears verified too, so a network command or confirm that fails after a good read-back does not
// leave the result marked as verified.
void DeviceResult::Fail(int code, const QString& failedStatus, const QString& reason) {
    exitCode = code;
    status = failedStatus;
    error = reason;
    verified = false;
}

QString EchoFault(const QByteArray& command, const QByteArray& reply) {
    const uint8_t code = uint8_t(command.at(2));
    // The reply to a MAC command is judged by its status byte, not compared with what was sent.
    if (code == CMD_SET_MAC) {
        return uint8_t(reply.at(4)) == kMacSetSuccess
                   ? QString()
                   : QStringLiteral("the device did not take the MAC (reply 68 without 0x45)");
    }
    // The payload length of the command sets how much is compared: with 6, the reply needs at
    // least 10 bytes, and bytes 4 to 9 must match.
    const int n = uint8_t(command.at(3));
    if (reply.size() < n + 4 || reply.mid(4, n) != command.mid(4, n)) {
        return QStringLiteral("the echo \"%1\" does not carry what was sent (\"%2\")")
            .arg(DescribeReply(reply), DescribeCommand(command));
    }
    return {};
}

DeviceResult RunRead(uint32_t address, int timeoutMs) {
    DeviceResult r;
    r.address = address;
    DeviceLink link(address, timeoutMs);
    const LinkReply connected = link.Connect();
    DeviceReading reading;
    if (!connected.ok()) {
        r.Fail(connected);
    } else if (ReadDevice(link, r, &reading)) {
        // Stored only when both queries succeeded; after a failed MAC query the local reading is
        // filled only in part and is dropped.
        r.reading = reading;
    }
    return r;
}

DeviceResult RunApply(uint32_t address, const ApplyJob& job) {
    DeviceResult r;
    r.address = address;
    DeviceLink link(address, job.timeoutMs);
    const LinkReply connected = link.Connect();
    DeviceReading device;
    if (!connected.ok()) {
        r.Fail(connected);
        return r;
    }
    if (!ReadDevice(link, r, &device)) {
        return r;
    }
    // Taken before anything is sent, so the result shows the device as it was found.
    r.reading = device;
    const ApplyPlan plan = PlanApply(job.document, device, job.options);
    // Notes are added before the plan's error is checked, so a result that ends as unsupported
    // carries them too.
    r.notes += plan.notes;
    for (const QString& what : plan.unverifiable) {
        r.notes.append(QStringLiteral("cannot be read back: ") + what);
    }
    if (!plan.error.isEmpty()) {
        r.Fail(kExitDevice, QStringLiteral("unsupported"), plan.error);
        return r;
    }
    // A dry run has connected and read the device by now, since the plan depends on the reading;
    // it stops short of sending changes.
    if (job.dryRun) {
        r.status = QStringLiteral("dry-run");
        r.wouldSend = QList<QByteArray>(plan.commands.begin(), plan.commands.end());
        if (job.confirm) {
            r.wouldSend.append(RequestCommand(CMD_CONFIRM));
        }
        return r;
    }
    RunPlan(link, plan, job, r);
    return r;
}

DeviceResult RunConfirm(uint32_t address, int timeoutMs) {
    DeviceResult r;
    r.address = address;
    DeviceLink link(address, timeoutMs);
    LinkReply reply = link.Connect();
    if (reply.ok()) {
        // The exchange overwrites the connect reply, so the one check below covers a failure of
        // either step.
        reply = link.Exchange(RequestCommand(CMD_CONFIRM));
    }
    if (!reply.ok()) {
        r.Fail(reply);
    }
    r.confirmed = reply.ok();
    return r;
}

namespace {

QJsonArray Meanings(const QList<QByteArray>& commands) {
    QJsonArray list;
    for (const QByteArray& c : commands) {
        list.append(DescribeCommand(c));
    }
    return list;
}

}  // namespace

QJsonObject ResultToJson(const DeviceResult& r) {
    // These seven keys are in every record, with error as null when nothing failed; the keys added
    // below depend on the result.
    QJsonObject o{
        {QStringLiteral("address"), DottedAddress(r.address)},
        {QStringLiteral("status"), r.status},
        {QStringLiteral("changed"), r.changed()},
        {QStringLiteral("changes"), Meanings(r.sent)},
        {QStringLiteral("verified"), r.verified},
        {QStringLiteral("confirmed"), r.confirmed},
        {QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error)}};
    if (!r.notApplied.isEmpty()) {
        o.insert(QStringLiteral("notApplied"), Meanings(r.notApplied));
    }
    // Tested by status and not by an empty list, so a dry run that would send nothing still gets
    // an empty wouldSend array.
    if (r.status == QLatin1String("dry-run")) {
        QJsonArray frames;
        for (const QByteArray& c : r.wouldSend) {
            frames.append(QJsonObject{{QStringLiteral("frame"), HexBytes(c)},
                                      {QStringLiteral("command"), DescribeCommand(c)}});
        }
        o.insert(QStringLiteral("wouldSend"), frames);
    }
    if (!r.notes.isEmpty()) {
        o.insert(QStringLiteral("notes"), QJsonArray::fromStringList(r.notes));
    }
    return o;
}

}  // namespace tarnel::cli
