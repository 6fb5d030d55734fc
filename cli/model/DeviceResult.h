// What one device's run came to: every configuration command with its outcome, whether the
// device was read back and kept the changes, and where the run stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "model/Outcome.h"

namespace tarnel::cli {

// Exit codes; the highest one of a run wins, and an interrupt wins over all.
enum ExitCode : int {
    kExitOk = 0,
    kExitDevice = 1,       // a device refused or did not match
    kExitInput = 2,        // bad input, found before anything is sent
    kExitUnreachable = 3,  // a device unreachable, silent or closed mid-run
    kExitOutput = 4,       // standard output or standard error could not be written
    kExitSigint = 130,     // stopped by SIGINT
    kExitSigpipe = 141,    // standard output closed: no new device started
    kExitSigterm = 143,    // stopped by SIGTERM
};

// A run stopped by SIGINT, SIGTERM or a closed standard output.
inline bool IsInterruptCode(int code) {
    return code == kExitSigint || code == kExitSigterm || code == kExitSigpipe;
}
// " (stopped by SIGINT)", " (stopped: standard output closed)"; empty for other codes.
QString StoppedText(int code);

struct CommandRecord {
    QByteArray frame;
    CommandOutcome outcome = CommandOutcome::NotSent;
};

// How an exchange with a device stopped short.
enum class LinkFault {
    None,
    Refused,      // 226, or a MAC the device did not take
    Mismatch,     // an echo that does not carry what was sent
    WrongReply,   // an answer of another reply code
    Silent,       // no answer within the timeout
    Closed,       // the device closed the connection
    Reset,        // the connection was reset
    Interrupted,  // stopped at once by a second interrupt
    OutOfOrder,   // the echoes came, but not in the order of the commands
};

// What tarnel-cli test found on one channel.
enum class ChannelOutcome {
    Echoed,        // the pattern came back whole
    Partial,       // fewer bytes came back
    Garbled,       // a byte differs, or more came back than was sent
    NoEcho,        // connected, nothing came back
    Reset,         // the connection was reset or closed before the pattern was back
    Refused,       // nothing answers on its port
    ClientMode,    // it connects out to another host: named, not tested
    NoConnection,  // it connects out to this host, and did not connect in
    NotReported,   // the unit does not report it
    NotTested,     // its port is the configuration port
};
// "echoed", "partial", "garbled", "noEcho", "reset", "refused", "clientMode", "noConnection",
// "notReported", "notTested"
QString ChannelOutcomeName(ChannelOutcome outcome);
std::optional<ChannelOutcome> ChannelOutcomeOfName(QStringView name);

struct ChannelTest {
    int channel = 0;
    ChannelOutcome outcome = ChannelOutcome::NoEcho;
    QString reason;          // for a person
    int sent = 0;            // bytes sent
    int received = 0;        // bytes that came back
    double roundTripMs = 0;  // echoed: from the send to the last byte
    double effectiveBaud = 0;
    int configuredBaud = 0;
    // False when the echo came back faster than a line at the configured rate can carry it:
    // the bytes did not cross a serial line (an unpaced simulator). Otherwise not known.
    std::optional<bool> serialLine;
    int offset = -1;  // garbled: where the first byte differs
    int expected = -1, got = -1;
    QString remote;  // clientMode: where it connects
    bool passed() const {
        return outcome == ChannelOutcome::Echoed || outcome == ChannelOutcome::ClientMode ||
               outcome == ChannelOutcome::NotReported || outcome == ChannelOutcome::NotTested;
    }
};

// Where one device's run ended.
enum class DeviceStatus {
    Ok,
    DryRun,       // read, nothing sent
    Refused,      // a command answered 226, or a MAC not taken
    Mismatch,     // an echo or the read-back differs from what was sent
    WrongReply,   // an answer of another reply code, or a torn one
    OutOfOrder,   // the echoes came, not in the order of the commands
    Unsupported,  // the document asks what the device cannot do
    Invalid,      // the values would leave the unit unreachable; nothing sent
    OtherUnit,    // another unit than the document's answers there
    // Its new address answers for another unit, or something else; nothing sent.
    AddressTaken,
    NoDocument,   // commission: no document names its MAC; left alone
    Unsafe,       // --strict and a warning
    Unreachable,  // no connection, or none at the address it moved to
    Absent,       // nothing at the address: no host on its segment answers ARP for it
    Silent,       // no answer within the timeout
    Closed,       // the device closed the connection
    Reset,        // the connection was reset
    Failed,       // tarnel-cli test: a channel did not pass
    NotWritten,   // read, and its document could not be written
    Interrupted,  // stopped by the run's interrupt
    NotStarted,   // never contacted
};
// "ok", "dryRun", "refused", "mismatch", "wrongReply", "outOfOrder", "unsupported", "invalid",
// "otherUnit", "addressTaken", "noDocument", "unsafe", "unreachable", "absent", "silent",
// "closed", "reset", "failed", "notWritten", "interrupted", "notStarted"
QString StatusName(DeviceStatus status);
// No connection was made: nothing listens there, nothing answers, or nothing is there.
inline bool NoConnection(DeviceStatus status) {
    return status == DeviceStatus::Unreachable || status == DeviceStatus::Absent;
}
// The status a word names, read as journals of every version spell it.
std::optional<DeviceStatus> StatusOfName(QStringView name);

struct DeviceResult {
    uint32_t address = 0;
    QString name;  // the host name the target was given as, resolved to address
    int exitCode = kExitOk;
    DeviceStatus status = DeviceStatus::Ok;
    std::vector<CommandRecord> commands;  // configuration commands and the confirm, in order
    QList<QByteArray> wouldSend;          // --dry-run: the commands, confirm included
    // Every value named was seen again in a read-back, and the network values in their echo;
    // what went wrong after that (a confirm without an answer) leaves it true.
    bool verified = false;
    QString error;
    // The errno of the connect that failed (ECONNREFUSED, EHOSTUNREACH, ...; ETIMEDOUT when
    // nothing answered in time), 0 when none did: what a caller decides by, never the text.
    int connectError = 0;
    // Interrupted or not started: the run's interrupt ended it, not the device (its exit
    // code stays 0, the run's tells the signal).
    bool stopped = false;
    QStringList notes;               // for standard error, one line each
    QStringList warnings;            // what looks wrong in the configuration the document makes
    qsizetype documentWarnings = 0;  // the first ones: the document's own, said once already
    QStringList wouldChange;         // --dry-run: old -> new per value
    // The last reading: the read-back (at the new address after a move), or the first one when
    // nothing was sent; after a move that cannot be followed, the last one with the network
    // values the device echoed.
    std::optional<DecodedConfig> reading;
    std::optional<uint32_t> movedTo;        // the network command moved the device here
    std::optional<MacAddress> mac;          // the unit's, once it was read
    std::optional<uint32_t> answersAt;      // where its MAC was last read, while it is there
    std::optional<DecodedConfig> wouldBe;   // --dry-run: what the device would read back
    std::vector<ChannelTest> channelTests;  // tarnel-cli test

    // Something on the device changed (applied or a mismatched echo), maybe changed (an
    // unanswered command), or nothing did.
    Tri changed() const;
    // The confirm's outcome; False when none was asked for or sent.
    Tri confirmed() const;
    bool ok() const { return exitCode == kExitOk && !stopped; }
    QList<QByteArray> framesWith(std::initializer_list<CommandOutcome> outcomes) const;
    // The configuration commands the device took (applied or with another echo).
    QList<QByteArray> changes() const;
    void Record(const QByteArray& frame, CommandOutcome outcome);

    void Fail(LinkFault fault, const QString& reason);
    void Fail(int code, DeviceStatus status, const QString& reason);
    // Stopped by an interrupt with no fault of its own: status interrupted.
    void Interrupt();
    // Ended by the run's interrupt: status interrupted or notStarted.
    void Stop(DeviceStatus status, const QString& reason);
};

// "name (address)" for a target given by its host name, else the address.
QString TargetText(const DeviceResult& r);

// Status and exit code of a fault.
DeviceStatus FaultStatus(LinkFault fault);
int FaultExitCode(LinkFault fault);

}  // namespace tarnel::cli
