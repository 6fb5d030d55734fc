#include "device/DeviceRun.h"

#include <algorithm>
#include <cerrno>

#include "config/Address.h"
#include "device/Checks.h"
#include "engine/Conversation.h"
#include "eventloop/Clock.h"
#include "segment/Segment.h"
#include "storage/SmallFile.h"
#include "wire/CommandFrames.h"
#include "wire/FrameDescription.h"
#include "wire/Payloads.h"

namespace tarnel::cli {

namespace {

// A unit that moved takes a moment to listen at its new address: the reconnect is retried
// soon, then less often.
constexpr int kFirstReconnectPauseMs = 20;
constexpr int kLongestReconnectPauseMs = 200;

// Done, or the network values a unit cannot live with, each named, and that nothing was sent.
Expected<void> Livable(std::optional<uint32_t> ip, std::optional<uint32_t> mask,
                       std::optional<uint32_t> gateway) {
    const std::vector<Failure> faults = NetworkFaults(ip, mask, gateway);
    if (faults.empty()) {
        return {};
    }
    return Invalid(QString(), Texts(faults) + QStringLiteral("; the unit would answer nowhere, "
                                                             "nothing was sent"));
}

std::vector<QByteArray> ReadCommands() {
    return {RequestCommand(CMD_QUERY_CONFIG), RequestCommand(CMD_QUERY_MAC)};
}

// A batch of one, built outside the co_await: a braced list there trips the compiler.
std::vector<QByteArray> One(const QByteArray& command) {
    return std::vector<QByteArray>(1, command);
}

// The configuration (at k) and MAC (at k + 1) replies of an exchange as one reading.
DecodedConfig ReadingOf(const ExchangeResult& e, size_t k) {
    const QByteArray& config = e.commands[k].reply;
    DecodedConfig reading = DecodeConfigPayload(FrameView(config).payload(),
                                                *ConfigLayoutOf(FrameView(config).payloadLength()));
    reading.config.mac = MacView(FrameView(e.commands[k + 1].reply)).mac();
    return reading;
}

// Every configuration command of the exchange with its outcome, from the first at `from`.
void RecordOutcomes(const ExchangeResult& e, size_t from, size_t count, DeviceResult& r) {
    for (size_t k = from; k < from + count; ++k) {
        r.Record(e.commands[k].command, e.commands[k].outcome);
    }
}

void RecordNotSent(const std::vector<QByteArray>& commands, DeviceResult& r) {
    for (const QByteArray& c : commands) {
        r.Record(c, CommandOutcome::NotSent);
    }
}

// Whether every command of the exchange was answered as expected (an interrupt leaves the
// rest unsent without a fault).
bool AllApplied(const ExchangeResult& e) {
    return std::all_of(e.commands.begin(), e.commands.end(),
                       [](const CommandResult& a) { return a.outcome == CommandOutcome::Applied; });
}

}  // namespace

Task<bool> ReadUnit(Conversation& c, DecodedConfig* reading, DeviceResult& r) {
    const ExchangeResult e = co_await c.Exchange(ReadCommands());
    if (!e.ok()) {
        r.Fail(e.fault, e.reason);
        co_return false;
    }
    if (!AllApplied(e)) {
        r.Interrupt();
        co_return false;
    }
    *reading = ReadingOf(e, 0);
    co_return true;
}

namespace {

// The notes of a verification; true when it holds.
bool Verified(const ApplyPlan& plan, const DecodedConfig& reading, DeviceResult& r) {
    const Verification v = VerifyReading(plan, reading);
    for (const QString& what : v.unreadable) {
        r.notes.append(QStringLiteral("cannot be read back: %1 (the device's configuration reply "
                                      "does not carry it)")
                           .arg(what));
    }
    if (!v.differences.isEmpty()) {
        r.Fail(kExitDevice, DeviceStatus::Mismatch, v.differences.join(QStringLiteral("; ")));
    }
    return v.ok();
}

uint32_t NewAddressOf(const QByteArray& networkCommand) {
    return NetworkView(FrameView(networkCommand)).ip();
}

// Where to look for a unit whose network command was not answered as sent.
QString WhereToLook(uint32_t from, uint32_t to) {
    return QStringLiteral(
               "it may answer at %1 or at %2: \"tarnel-cli scan\" over both "
               "subnets finds it by its MAC")
        .arg(DottedAddress(from), DottedAddress(to));
}

void DryRun(const ApplyPlan& plan, const ApplyJob& job, DeviceResult& r) {
    r.status = DeviceStatus::DryRun;
    r.wouldChange = plan.changes;
    DecodedConfig wouldBe = *r.reading;
    wouldBe.config = plan.expected;
    if (plan.network) {
        plan.network->WriteTo(wouldBe.config);
    }
    r.wouldBe = wouldBe;
    r.wouldSend = QList<QByteArray>(plan.commands.begin(), plan.commands.end());
    if (job.confirm) {
        r.wouldSend.append(RequestCommand(CMD_CONFIRM));
    }
}

// The sets with the read-back behind them; false when the run stops there.
Task<bool> SetAndReadBack(Conversation& c, const ApplyPlan& plan,
                          const std::vector<QByteArray>& sets, DeviceResult& r) {
    if (sets.empty()) {
        r.verified = Verified(plan, *r.reading, r);
        co_return r.ok();
    }
    std::vector<QByteArray> batch = sets;
    for (const QByteArray& query : ReadCommands()) {
        batch.push_back(query);
    }
    const ExchangeResult e = co_await c.Exchange(batch);
    RecordOutcomes(e, 0, sets.size(), r);
    if (!e.ok()) {
        r.Fail(e.fault, e.reason);
        co_return false;
    }
    if (!AllApplied(e)) {
        co_return false;  // interrupted
    }
    r.reading = ReadingOf(e, sets.size());
    r.verified = Verified(plan, *r.reading, r);
    co_return r.ok();
}

// What is known of a device that moved where it cannot be followed: the last reading with
// the network values it echoed.
void LastKnown(const ApplyPlan& plan, DeviceResult& r) {
    if (r.reading && plan.network) {
        plan.network->WriteTo(r.reading->config);
    }
}

// A unit moved off this host's subnets is reached through a router; when nothing answers
// there, its answers do not find their way back: its gateway is the first thing to check.
bool BehindRouter(uint32_t to, int error) {
    const Expected<QList<OwnAddress>> addresses = OwnAddresses();
    return error == ETIMEDOUT && addresses && !OnLink(*addresses, to);
}

// Connects at the new address, retrying for up to the timeout as a unit may take a moment to
// come up there.
Task<bool> ConnectWhereItMoved(Conversation& c, uint32_t to, uint32_t gateway, DeviceResult& r) {
    const int64_t until = MonotonicMs() + c.timeoutMs();
    int pause = kFirstReconnectPauseMs;
    while (!co_await c.Reconnect(to)) {
        if (c.stopping()) {
            r.Interrupt();
            co_return false;
        }
        if (MonotonicMs() >= until && BehindRouter(to, c.lastConnectError())) {
            r.connectError = c.lastConnectError();
            r.Fail(kExitUnreachable, DeviceStatus::Unreachable,
                   QStringLiteral("moved to %1; no answer through the router: check its gateway "
                                  "%2; its last known state is in \"after\"")
                       .arg(DottedAddress(to), DottedAddress(gateway)));
            co_return false;
        }
        if (MonotonicMs() >= until) {
            r.connectError = c.lastConnectError();
            r.Fail(kExitUnreachable, DeviceStatus::Unreachable,
                   QStringLiteral("moved to %1, not reachable from here (%2); its last "
                                  "known state is in \"after\"")
                       .arg(DottedAddress(to), c.lastConnectFailure()));
            co_return false;
        }
        co_await c.Pause(int(std::min<int64_t>(pause, until - MonotonicMs())));
        pause = std::min(2 * pause, kLongestReconnectPauseMs);
    }
    co_return true;
}

// After a move: the read-back at the new address, where the network values are checked too.
Task<bool> FollowMove(Conversation& c, const ApplyPlan& plan, DeviceResult& r) {
    const uint32_t to = plan.network->ip;
    if (!co_await ConnectWhereItMoved(c, to, plan.network->gate, r)) {
        co_return false;
    }
    DecodedConfig there;
    if (!co_await ReadUnit(c, &there, r)) {
        r.notes.append(
            QStringLiteral("nothing read at %1 after the move: ").arg(DottedAddress(to)) +
            WhereToLook(r.address, to));
        co_return false;
    }
    if (r.mac && there.config.mac != *r.mac) {
        r.Fail(kExitDevice, DeviceStatus::OtherUnit,
               QStringLiteral("another unit answers at %1 (%2), not the one moved there (%3); ")
                       .arg(DottedAddress(to), FormatMac(there.config.mac.data()),
                            FormatMac(r.mac->data())) +
                   WhereToLook(r.address, to));
        co_return false;
    }
    r.reading = there;
    r.answersAt = to;
    c.Identified(there.config.mac);
    r.notes.append(QStringLiteral("the device now answers at %1").arg(DottedAddress(to)));
    const QStringList network = NetworkDifferences(plan, there);
    r.verified = Verified(plan, there, r) && network.isEmpty();
    if (!network.isEmpty()) {
        r.Fail(
            kExitDevice, DeviceStatus::Mismatch,
            QStringLiteral("at %1: ").arg(DottedAddress(to)) + network.join(QStringLiteral("; ")));
    }
    co_return r.ok();
}

// A document for one unit, applied to another unit that answers at its address, changes nothing.
bool RightUnit(const ApplyJob& job, const DecodedConfig& device, DeviceResult& r) {
    if (!job.pinnedMac || *job.pinnedMac == device.config.mac) {
        return true;
    }
    r.Fail(kExitDevice, DeviceStatus::OtherUnit,
           QStringLiteral("a different unit answers at %1: %2; the document is for %3")
               .arg(DottedAddress(r.address), FormatMac(device.config.mac.data()),
                    FormatMac(job.pinnedMac->data())));
    return false;
}

// Warnings of the configuration the document makes on this device; false when --strict stops it.
bool Checked(const ApplyJob& job, const DecodedConfig& device, DeviceResult& r) {
    const QStringList own = DeviceWarnings(job.document, device, job.options);
    r.warnings = job.documentWarnings;
    r.documentWarnings = job.documentWarnings.size();
    for (const QString& w : own) {
        if (!r.warnings.contains(w)) {
            r.warnings.append(w);
        }
    }
    if (job.strict && r.warnings.size() > job.documentWarnings.size()) {
        r.Fail(kExitDevice, DeviceStatus::Unsafe,
               QStringLiteral("--strict: %1; nothing was sent")
                   .arg(r.warnings.mid(job.documentWarnings.size()).join(QStringLiteral("; "))));
        return false;
    }
    return true;
}

// The network command on its own; the device may move to its new address once it takes it.
Task<bool> SetNetwork(Conversation& c, const QByteArray& network, DeviceResult& r) {
    const ExchangeResult e = co_await c.Exchange(One(network));
    RecordOutcomes(e, 0, 1, r);
    const uint32_t to = NewAddressOf(network);
    const CommandOutcome outcome = e.commands[0].outcome;
    if (to != c.peer() && outcome != CommandOutcome::Refused &&
        outcome != CommandOutcome::NotSent) {
        r.answersAt.reset();  // it may have left: where it answers is known again once read
    }
    if (to != c.peer() && outcome == CommandOutcome::Unknown) {
        r.notes.append(QStringLiteral("the network command got no answer: ") +
                       WhereToLook(c.peer(), to));
    } else if (outcome == CommandOutcome::Mismatch) {
        r.notes.append(QStringLiteral("the network echo differs from what was sent: ") +
                       WhereToLook(c.peer(), to));
    }
    if (!e.ok()) {
        r.Fail(e.fault, e.reason);
        co_return false;
    }
    co_return true;
}

// The confirm's reply carries the configuration the unit now keeps: it must be what was
// verified. (It carries no MAC: the verified one stands for it.)
void CheckKept(const ApplyPlan& plan, const QByteArray& reply, DeviceResult& r) {
    const ConfigPayloadLayout* layout =
        reply.size() > 3 ? ConfigLayoutOf(FrameView(reply).payloadLength()) : nullptr;
    if (layout == nullptr || !r.reading || !r.verified) {
        return;
    }
    DecodedConfig kept = DecodeConfigPayload(FrameView(reply).payload(), *layout);
    kept.config.mac = r.reading->config.mac;
    QStringList differences = VerifyReading(plan, kept).differences;
    differences += NetworkDifferences(plan, kept);
    if (!differences.isEmpty()) {
        r.verified = false;
        r.Fail(kExitDevice, DeviceStatus::Mismatch,
               QStringLiteral("the confirm's reply shows another configuration kept: ") +
                   differences.join(QStringLiteral("; "))
                       .replace(QLatin1String("reads back"), QLatin1String("is kept")));
    }
}

// A unit may drop the connection once it has moved to its new address.
Task<> Confirm(Conversation& c, const ApplyPlan& plan, bool afterNetwork, DeviceResult& r) {
    const QByteArray confirm = RequestCommand(CMD_CONFIRM);
    if (afterNetwork && c.PeerGone()) {
        r.Record(confirm, CommandOutcome::NotSent);
        r.Fail(kExitUnreachable, DeviceStatus::Closed,
               QStringLiteral("the connection is gone after the network change, so the confirm "
                              "was not sent"));
        co_return;
    }
    const ExchangeResult e = co_await c.Exchange(One(confirm));
    RecordOutcomes(e, 0, 1, r);
    if (!e.ok()) {
        r.Fail(e.fault, e.reason);
    } else if (e.commands[0].outcome == CommandOutcome::Applied) {
        CheckKept(plan, e.commands[0].reply, r);
    }
}

// "lo 127.0.0.1/8, eth0 10.99.0.10/24": this host's addresses, for a person to compare.
QString AddressesText(const QList<OwnAddress>& addresses) {
    QStringList each;
    for (const OwnAddress& a : addresses) {
        each.append(QStringLiteral("%1 %2/%3%4")
                        .arg(a.interface, DottedAddress(a.ip))
                        .arg(a.prefix)
                        .arg(a.up ? QString() : QStringLiteral(" (down)")));
    }
    return each.isEmpty() ? QStringLiteral("none") : each.join(QStringLiteral(", "));
}

// The address this host could take in the /24 a unit is at (a factory unit's mask): the .10,
// or the .11 when the unit is at the .10 itself.
uint32_t NeighbourAddress(uint32_t unit) {
    const uint32_t base = unit & 0xFFFFFF00u;
    return (unit & 0xFFu) == 10 ? base | 11u : base | 10u;
}

// ENETUNREACH: no address of this host is in the unit's subnet and no route leads there. What
// it has, and the line that gives it one.
QString NoRouteText(uint32_t to) {
    const Expected<QList<OwnAddress>> addresses = OwnAddresses();
    QString device = QStringLiteral("IF");
    if (addresses) {
        for (const OwnAddress& a : *addresses) {
            if (!a.loopback) {
                device = a.interface;
                break;
            }
        }
    }
    return QStringLiteral(
               "this host has no address in %1's subnet and no route to it (its addresses: %2); "
               "give it one there, as root: ip addr add %3/24 dev %4")
        .arg(DottedAddress(to), addresses ? AddressesText(*addresses) : Reason(addresses.error()),
             DottedAddress(NeighbourAddress(to)), device);
}

// Nothing on the segment answered this host's ARP request for the address: EHOSTUNREACH, or a
// connect that timed out while the neighbour entry is still unanswered.
bool NothingThere(uint32_t to, int error) {
    if (error == EHOSTUNREACH) {
        return true;
    }
    if (error != ETIMEDOUT) {
        return false;
    }
    const Expected<QList<OwnAddress>> addresses = OwnAddresses();
    const std::optional<OwnAddress> link =
        addresses ? OnLink(*addresses, to) : std::optional<OwnAddress>();
    if (!link || link->loopback) {
        return false;
    }
    const Expected<bool> unanswered = NeighbourUnanswered(*link, to);
    return unanswered && *unanswered;
}

// A connect that failed, judged by its errno.
void ConnectFailed(uint32_t to, int error, const QString& failure, DeviceResult& r) {
    r.connectError = error;
    if (error == ENETUNREACH) {
        r.Fail(kExitUnreachable, DeviceStatus::Unreachable, NoRouteText(to));
    } else if (NothingThere(to, error)) {
        r.Fail(kExitUnreachable, DeviceStatus::Absent,
               QStringLiteral("nothing at %1: no host on its segment answers ARP for it (%2)")
                   .arg(DottedAddress(to), failure));
    } else {
        r.Fail(kExitUnreachable, DeviceStatus::Unreachable,
               QStringLiteral("cannot connect to %1:%2: %3")
                   .arg(DottedAddress(to))
                   .arg(kDevicePort)
                   .arg(failure));
    }
}

}  // namespace

// Why the connection could not be made, as the device's result says it.
void NotConnected(const Conversation& c, DeviceResult& r) {
    switch (c.connectEnd()) {
        case Conversation::ConnectEnd::Interrupted:
            r.Stop(DeviceStatus::Interrupted,
                   QStringLiteral("stopped by an interrupt before it was connected"));
            break;
        case Conversation::ConnectEnd::NoDescriptor:
            r.Fail(kExitUnreachable, DeviceStatus::NotStarted,
                   QStringLiteral("no file descriptor is free for its connection"));
            break;
        default:
            ConnectFailed(c.peer(), c.lastConnectError(), c.lastConnectFailure(), r);
    }
}

Task<> ApplyReading(Conversation& c, const ApplyJob& job, const DecodedConfig& device,
                    DeviceResult& r) {
    r.reading = device;
    r.mac = device.config.mac;
    r.answersAt = c.peer();
    c.Identified(device.config.mac);
    if (!RightUnit(job, device, r) || !Checked(job, device, r)) {
        co_return;
    }
    r.notes += LeftAlone(job.document, device, job.options);
    const Expected<ApplyPlan> planned = PlanApply(job.document, device, job.options);
    if (!planned) {
        r.Fail(kExitDevice, DeviceStatus::Unsupported, Reason(planned.error()));
        co_return;
    }
    const ApplyPlan& plan = *planned;
    if (plan.network) {  // the document's values with the unit's own where it names none
        const NetworkValues& n = *plan.network;
        if (const Expected<void> livable = Livable(n.ip, n.mask, n.gate); !livable) {
            r.Fail(kExitInput, DeviceStatus::Invalid, Reason(livable.error()));
            co_return;
        }
    }
    if (job.dryRun) {
        DryRun(plan, job, r);
        co_return;
    }
    if (job.onlyConfirm && !plan.commands.empty()) {
        r.Fail(kExitDevice, DeviceStatus::Mismatch,
               QStringLiteral("it differs from its document (%1); nothing was sent, it is not "
                              "confirmed")
                   .arg(plan.changes.join(QStringLiteral("; "))));
        co_return;
    }
    // The sets with their read-back, then the network command, then the confirm: each waits
    // for everything before it to be answered as expected.
    const auto network = plan.commands.end() - (plan.networkLast ? 1 : 0);
    const std::vector<QByteArray> sets(plan.commands.begin(), network);
    std::vector<QByteArray> later(network, plan.commands.end());
    if (job.confirm) {
        later.push_back(RequestCommand(CMD_CONFIRM));
    }
    size_t next = 0;  // of later
    bool going = co_await SetAndReadBack(c, plan, sets, r);
    bool networkApplied = false;
    if (going && plan.networkLast && !c.stopping()) {
        going = networkApplied = co_await SetNetwork(c, later[next++], r);
    }
    const bool moves = networkApplied && plan.network->ip != c.peer();
    if ((plan.networkLast && !networkApplied) || moves) {
        // The echo verifies a network command the unit stays for; one that moves it, only the
        // read-back at the new address.
        r.verified = false;
    }
    if (moves) {  // it went there, followed or not (an interrupt may end the run first)
        r.movedTo = plan.network->ip;
        LastKnown(plan, r);
    }
    if (going && moves && !c.stopping()) {
        going = co_await FollowMove(c, plan, r);
    }
    if (going && job.confirm && !c.stopping()) {
        co_await Confirm(c, plan, plan.networkLast && !moves, r);
        ++next;
    }
    if (c.stopping() && (!going || next < later.size())) {
        r.Interrupt();
    }
    RecordNotSent(std::vector<QByteArray>(later.begin() + qsizetype(next), later.end()), r);
}

namespace {

Task<> Apply(Conversation& c, const ApplyJob& job, DeviceResult& r) {
    if (!co_await c.Connect()) {
        NotConnected(c, r);
        co_return;
    }
    DecodedConfig device;
    if (co_await ReadUnit(c, &device, r)) {
        co_await ApplyReading(c, job, device, r);
    }
}

}  // namespace

QByteArray TestPattern(int count) {
    QByteArray pattern(count, '\0');
    for (int i = 0; i < count; ++i) {
        pattern[i] = char((i * 97 + (i >> 8) * 31 + 1) & 0xFF);
    }
    return pattern;
}

namespace {

// What came back against what was sent.
void Judge(const QByteArray& sent, const Conversation::Transferred& back, ChannelTest& t) {
    t.received = int(back.received.size());
    const qsizetype common = std::min(sent.size(), back.received.size());
    for (qsizetype k = 0; k < common; ++k) {
        if (sent[k] != back.received[k]) {
            t.outcome = ChannelOutcome::Garbled;
            t.offset = int(k);
            t.expected = uint8_t(sent[k]);
            t.got = uint8_t(back.received[k]);
            t.reason = QStringLiteral("byte %1 came back as 0x%2, sent 0x%3")
                           .arg(k)
                           .arg(t.got, 2, 16, QLatin1Char('0'))
                           .arg(t.expected, 2, 16, QLatin1Char('0'));
            return;
        }
    }
    if (back.received.size() > sent.size()) {
        t.outcome = ChannelOutcome::Garbled;
        t.offset = int(sent.size());
        t.reason = QStringLiteral(
                       "%1 bytes came back where %2 were sent: the surplus starts at "
                       "byte %2")
                       .arg(back.received.size())
                       .arg(sent.size());
    } else if (back.closed && back.received.size() < sent.size()) {
        t.outcome = ChannelOutcome::Reset;
        t.reason = QStringLiteral("the channel's connection was %1 after %2 of %3 bytes came back")
                       .arg(back.reset ? QStringLiteral("reset") : QStringLiteral("closed"))
                       .arg(back.received.size())
                       .arg(sent.size());
    } else if (back.received.isEmpty()) {
        t.outcome = ChannelOutcome::NoEcho;
        t.reason =
            QStringLiteral("connected, nothing came back: no loopback plug, or wrong wiring");
    } else if (back.received.size() < sent.size()) {
        t.outcome = ChannelOutcome::Partial;
        t.reason = QStringLiteral("%1 of %2 bytes came back").arg(t.received).arg(sent.size());
    } else {
        t.outcome = ChannelOutcome::Echoed;
        t.roundTripMs = back.lastMs;
    }
}

// Out and back over a line of that rate takes at least the pattern's time at the rate; twice
// the rate cannot be a serial line.
constexpr double kImpossiblyFast = 2.0;

// The pattern over the channel's connection, and the judgement of what came back.
Task<> SendPattern(Conversation& c, const TestJob& job, const SerialSettings& serial,
                   ChannelTest& t) {
    const int bitsPerByte = serial.BitsPerByte();
    const QByteArray pattern = TestPattern(job.bytes);
    t.sent = job.bytes;
    // Both directions of the line at once: the pattern's time at the rate, twice over for room.
    const double lineMs =
        serial.baudRate > 0 ? 1000.0 * job.bytes * bitsPerByte / serial.baudRate : 0;
    Conversation::Transferred back =
        co_await c.Transfer(pattern, pattern.size(), int(2 * lineMs) + c.timeoutMs());
    if (back.received.size() == pattern.size() && !back.closed && !c.stopping()) {
        // A line that gives back more than it was sent (every byte twice, say) shows once the
        // pattern is back: a little longer, never beyond the timeout.
        const int grace = std::min(c.timeoutMs(), std::max(50, int(lineMs / 8)));
        const Conversation::Transferred more = co_await c.Transfer({}, 1, grace);
        back.received += more.received;
        back.closed = more.closed;
        back.reset = more.reset;
    }
    Judge(pattern, back, t);
    if (t.outcome == ChannelOutcome::Echoed) {
        t.effectiveBaud = back.lastMs > 0 ? job.bytes * bitsPerByte * 1000.0 / back.lastMs : 0;
        if (serial.baudRate > 0 && t.effectiveBaud > kImpossiblyFast * serial.baudRate) {
            t.serialLine = false;
        }
        t.reason =
            QStringLiteral("%1 bytes back in %2 ms").arg(job.bytes).arg(back.lastMs, 0, 'f', 1);
    }
}

Task<> TestChannel(Conversation& c, const TestJob& job, const ChannelConfig& channel,
                   ChannelTest& t) {
    const SerialSettings serial = DecodeSerialByte(channel.serial);
    t.configuredBaud = serial.baudRate;
    if (!co_await c.Reconnect(c.address(), channel.localPort, true)) {
        if (c.resetAtConnect()) {
            t.outcome = ChannelOutcome::Reset;
            t.reason = QStringLiteral("port %1 accepted and reset the connection at once")
                           .arg(channel.localPort);
            co_return;
        }
        t.outcome = ChannelOutcome::Refused;
        t.reason = QStringLiteral(
                       "nothing answers on port %1 (%2): a wrong port, or the channel "
                       "is busy")
                       .arg(channel.localPort)
                       .arg(c.lastConnectFailure());
        co_return;
    }
    co_await SendPattern(c, job, serial, t);
}

// A client-mode channel connects out to its remote: when that is this host, the test listens
// there for the unit and sends the pattern on the connection it makes.
Task<> TestClientChannel(Conversation& c, const TestJob& job, const ChannelConfig& channel,
                         ChannelTest& t) {
    const SerialSettings serial = DecodeSerialByte(channel.serial);
    t.configuredBaud = serial.baudRate;
    t.remote = QStringLiteral("%1:%2").arg(DottedAddress(channel.remoteIp)).arg(channel.remotePort);
    if (co_await c.Accept(channel.remoteIp, channel.remotePort, job.clientWaitMs)) {
        co_await SendPattern(c, job, serial, t);
        co_return;
    }
    if (c.notThisHost()) {
        t.outcome = ChannelOutcome::ClientMode;
        t.reason = QStringLiteral("remote %1 is not this host; not tested").arg(t.remote);
    } else if (c.lastConnectError() == EADDRINUSE) {
        t.outcome = ChannelOutcome::NotTested;
        t.reason = QStringLiteral(
                       "its remote %1 is held by another program on this host; not "
                       "tested")
                       .arg(t.remote);
    } else {
        t.outcome = ChannelOutcome::NoConnection;
        t.reason =
            QStringLiteral("listened at its remote %1: %2").arg(t.remote, c.lastConnectFailure());
    }
}

Task<> Test(Conversation& c, const TestJob& job, DeviceResult& r) {
    if (!co_await c.Connect()) {
        NotConnected(c, r);
        co_return;
    }
    DecodedConfig reading;
    if (!co_await ReadUnit(c, &reading, r)) {
        co_return;
    }
    r.reading = reading;
    r.mac = reading.config.mac;  // whose results these are, wherever the unit answers later
    for (const int number : job.channels) {
        ChannelTest t;
        t.channel = number;
        const ChannelConfig& channel = reading.config.channels[size_t(number - 1)];
        if (number > reading.channels) {
            t.outcome = ChannelOutcome::NotReported;
            t.reason = QStringLiteral("the device does not report channel %1").arg(number);
        } else if (channel.mode != 0) {
            if (c.stopping()) {
                r.Interrupt();
                co_return;
            }
            co_await TestClientChannel(c, job, channel, t);
        } else if (channel.localPort == kDevicePort) {
            t.outcome = ChannelOutcome::NotTested;
            t.reason = QStringLiteral(
                           "its local port is %1, the configuration port: no test "
                           "bytes are sent there")
                           .arg(kDevicePort);
        } else if (c.stopping()) {
            r.Interrupt();
            co_return;
        } else {
            co_await TestChannel(c, job, channel, t);
        }
        r.channelTests.push_back(t);
    }
    QStringList failed;
    for (const ChannelTest& t : r.channelTests) {
        if (!t.passed() || (job.strict && t.outcome == ChannelOutcome::ClientMode)) {
            failed.append(
                QStringLiteral("channel %1 %2").arg(t.channel).arg(ChannelOutcomeName(t.outcome)));
        }
    }
    if (!failed.isEmpty()) {
        r.Fail(kExitDevice, DeviceStatus::Failed, failed.join(QStringLiteral(", ")));
    }
}

// The reply to the MAC query alone: who answers on the connection. (Its exchange is awaited
// into a name first: GCC 12 miscompiles a coroutine that awaits inside a call's arguments.)
void TakeMac(const ExchangeResult& e, DeviceResult& r) {
    if (!e.ok()) {
        r.Fail(e.fault, e.reason);
    } else if (AllApplied(e)) {
        DecodedConfig reading;
        reading.config.mac = MacView(FrameView(e.commands[0].reply)).mac();
        r.reading = reading;
    }
}

Task<> Probe(Conversation& c, DeviceResult& r) {
    if (!co_await c.Connect()) {
        NotConnected(c, r);
        co_return;
    }
    const ExchangeResult e = co_await c.Exchange(One(RequestCommand(CMD_QUERY_MAC)));
    TakeMac(e, r);
}

Task<> ConfirmOnly(Conversation& c, DeviceResult& r) {
    if (!co_await c.Connect()) {
        NotConnected(c, r);
        r.Record(RequestCommand(CMD_CONFIRM), CommandOutcome::NotSent);
        co_return;
    }
    const ExchangeResult e = co_await c.Exchange(One(RequestCommand(CMD_CONFIRM)));
    RecordOutcomes(e, 0, 1, r);
    if (!e.ok()) {
        r.Fail(e.fault, e.reason);
    }
}

Task<> ReadDevice(Conversation& c, DeviceResult& r) {
    if (!co_await c.Connect()) {
        NotConnected(c, r);
        co_return;
    }
    DecodedConfig reading;
    if (co_await ReadUnit(c, &reading, r)) {
        r.reading = reading;
    }
}

}  // namespace

// Each run's result is its own, begun with the target it is for, and handed back whole.
Task<DeviceResult> ReadTask(Conversation& c) {
    DeviceResult r = c.NewResult();
    co_await ReadDevice(c, r);
    co_return r;
}

Task<DeviceResult> ApplyTask(Conversation& c, const ApplyJob& job) {
    DeviceResult r = c.NewResult();
    co_await Apply(c, job, r);
    co_return r;
}

Task<DeviceResult> ConfirmTask(Conversation& c) {
    DeviceResult r = c.NewResult();
    co_await ConfirmOnly(c, r);
    co_return r;
}

Task<DeviceResult> TestTask(Conversation& c, const TestJob& job) {
    DeviceResult r = c.NewResult();
    co_await Test(c, job, r);
    co_return r;
}

Task<DeviceResult> ProbeTask(Conversation& c) {
    DeviceResult r = c.NewResult();
    co_await Probe(c, r);
    co_return r;
}

Task<> ProbeElsewhere(Conversation& c, uint32_t at, DeviceResult& r) {
    c.SetAside();
    const bool connected = co_await c.Reconnect(at);
    if (connected) {
        const ExchangeResult e = co_await c.Exchange(One(RequestCommand(CMD_QUERY_MAC)));
        TakeMac(e, r);
    } else {
        NotConnected(c, r);
    }
    c.TakeBack();
}

Expected<void> CheckNetworkValues(const ApplyJob& job) {
    const ConfigDocument& d = job.document;
    return job.options.withNetwork ? Livable(d.ip, d.mask, d.gateway) : Expected<void>();
}

}  // namespace tarnel::cli
