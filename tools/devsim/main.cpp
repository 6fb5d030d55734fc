// tarnel-devsim: the device server's side of the protocol on TCP port 65530, for tests, demos
// and rehearsing a configuration without hardware.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QThread>

#include "DeviceBench.h"
#include "DeviceFleet.h"
#include "DeviceSimulator.h"
#include "EpollDispatcher.h"
#include "Interface.h"
#include "config/Address.h"
#include "config/AddressRange.h"
#include "storage/SmallFile.h"
#include "system/OpenFiles.h"

using tarnel::Expected;
using tarnel::Invalid;
using tarnel::devsim::DeviceBench;
using tarnel::devsim::DeviceFleet;
using tarnel::devsim::DeviceSimulator;
using tarnel::devsim::Interface;
using tarnel::devsim::Refused;
using tarnel::devsim::StateFileText;

namespace {

// Writes to standard error, so a failure shows under --quiet too, and hands code back so that
// callers can return the call itself. Callers pass 1 for faulty settings, a failed signalfd and a
// fleet that cannot listen, and 2 for too few descriptors, a refused state, a bench or interface
// that cannot start and an unwritten --ready file.
int Fail(int code, const QString& message) {
    std::fprintf(stderr, "tarnel-devsim: %s\n", qPrintable(message));
    return code;
}

// The command line's readers: done, or the fault as Cause::invalid, saying the option.
Expected<void> ReadNumber(const QCommandLineParser& parser, const QString& name, int minimum,
                          int maximum, int* out) {
    // An option that was not given leaves *out alone, so whatever the caller put there is the
    // default: benchGapMs keeps DeviceBench::kDefaultGapMs this way.
    if (!parser.isSet(name)) {
        return {};
    }
    bool ok = false;
    // Base 0 takes C prefixes: 0x11 reads as 17 and 010 as 8. Text that is no number, or one too
    // large for int, clears ok and is refused with the range.
    const int value = parser.value(name).toInt(&ok, 0);
    if (!ok || value < minimum || value > maximum) {
        return Invalid(QString(), QStringLiteral("--%1 wants a number from %2 to %3, not \"%4\"")
                                      .arg(name)
                                      .arg(minimum)
                                      .arg(maximum)
                                      .arg(parser.value(name)));
    }
    *out = value;
    return {};
}

// A unit listens at one unicast address only: done, or why not.
Expected<void> Listenable(const QHostAddress& address) {
    bool v4 = false;
    const uint32_t ip = address.toIPv4Address(&v4);
    if (v4) {
        return tarnel::CheckUnitAddress(ip);
    }
    // What remains is IPv6, where only multicast and the wildcard :: are turned away; ::1 is
    // accepted.
    if (address.isMulticast() || address == QHostAddress(QHostAddress::AnyIPv6)) {
        return Invalid(QString(), QStringLiteral("not a unicast address a unit could have"));
    }
    return {};
}

// Descriptors a set of units needs at start: a listener each, and per channel its listener
// and, with pseudo-terminals, the terminal's two ends; room is kept for connections.
int DescriptorsNeeded(qsizetype units, const DeviceSimulator::Options& options) {
    const bool pty = options.channelOptions.serial == tarnel::devsim::SerialSide::Pty;
    // With the eight channels a device has by the --serial help (256 channels, 32 devices), a unit
    // takes 1 + 8 = 9 descriptors, or 1 + 8 * 3 = 25 with pseudo-terminals, and just 1 with
    // --no-channels. The 64 is added once per run, so 32 units with terminals come to 32 * 25 + 64
    // = 864.
    const int perChannel = options.channels ? 1 + (pty ? 2 : 0) : 0;
    return int(units) * (1 + tarnel::kChannelCount * perChannel) + 64;
}

// Every --listen value in order: an address (IPv6 too) or an IPv4 range, each address once.
Expected<void> ReadAddresses(const QStringList& values, QList<QHostAddress>* out) {
    for (const QString& text : values) {
        // The range reader goes first and QHostAddress sees only what it rejects, which is how an
        // IPv6 address gets in. Text that neither takes is reported with the range reader's
        // reason, since QHostAddress says no more than that it is null.
        const Expected<tarnel::AddressRange> parsed =
            tarnel::ParseAddressRange(text, DeviceFleet::kMaxDevices);
        QList<QHostAddress> addresses;
        if (parsed) {
            for (const uint32_t address : parsed->Addresses()) {
                addresses.append(QHostAddress(address));
            }
        } else if (const QHostAddress address(text); !address.isNull()) {
            addresses.append(address);
        } else {
            return Invalid(QString(), QStringLiteral("--listen wants an IP address or a range: %1")
                                          .arg(Reason(parsed.error())));
        }
        // The checks run on single addresses after a range is expanded, so one unusable address
        // inside a range refuses the whole command line and is named in the message.
        for (const QHostAddress& address : addresses) {
            if (const Expected<void> listenable = Listenable(address); !listenable) {
                return Invalid(QString(),
                               QStringLiteral("--listen %1: %2")
                                   .arg(address.toString(), tarnel::Reason(listenable.error())));
            }
            if (out->contains(address)) {
                return Invalid(
                    QString(),
                    QStringLiteral("--listen names %1 more than once").arg(address.toString()));
            }
            // Tested before the append, so exactly kMaxDevices addresses fit. The limit handed to
            // the range reader applies to one value; this one applies to their sum.
            if (out->size() >= DeviceFleet::kMaxDevices) {
                return Invalid(QString(), QStringLiteral("--listen names more than %1 devices")
                                              .arg(DeviceFleet::kMaxDevices));
            }
            out->append(address);
        }
    }
    return {};
}

// Counted over all units of the run together, not per unit; CheckPtyChannels enforces it.
constexpr int kMaxPtyChannels = 256;

// loopback, none or pty:DIR (DIR an existing folder).
Expected<void> ReadSerialSide(const QString& text, tarnel::devsim::ChannelOptions* out) {
    using tarnel::devsim::SerialSide;
    // --serial is declared without a default value, so leaving it out arrives here as empty text
    // and means loopback.
    if (text.isEmpty() || text == QLatin1String("loopback")) {
        out->serial = SerialSide::Loopback;
    } else if (text == QLatin1String("none")) {
        // The four characters of the prefix are cut off to get the folder: pty:/tmp/t gives
        // /tmp/t. A bare "pty" or "pty:" names no folder and ends in the refusal below.
        out->serial = SerialSide::None;
    } else if (text.startsWith(QLatin1String("pty:")) && QFileInfo(text.mid(4)).isDir()) {
        out->serial = SerialSide::Pty;
        out->ptyDir = text.mid(4);
    } else {
        return Invalid(QString(), QStringLiteral("--serial wants loopback, none or pty DIR (an "
                                                 "existing folder), not \"%1\"")
                                      .arg(text));
    }
    return {};
}

// The same text goes to standard output and to the --ready file. Each line brings its own newline,
// so callers simply join them. An IPv6 address stands without brackets, so the port is what
// follows the last colon.
QByteArray ListeningLine(const QHostAddress& address) {
    return QStringLiteral("listening on %1:%2\n")
        .arg(address.toString())
        .arg(tarnel::kDevicePort)
        .toUtf8();
}

// The limit of open files holds so many units: done, or why not.
Expected<void> CheckDescriptors(qsizetype units, const DeviceSimulator::Options& options,
                                const std::optional<uint64_t>& openFiles) {
    const int needed = DescriptorsNeeded(units, options);
    // A limit that could not be found out refuses nothing, and neither does an absent one. The
    // value must be the limit after main has raised it, or runs that would fit are turned down.
    if (!openFiles || *openFiles == tarnel::kNoOpenFileLimit || uint64_t(needed) <= *openFiles) {
        return {};
    }
    qsizetype fit = 0;
    // Counts up to the largest number of units that fits, for the message. It ends because the
    // need grows with each unit, and it stops below units because needed was already too much.
    // With a limit of 1024 and 9 descriptors a unit, 106 units need 1018 and 107 need 1027, so it
    // reports 106. A limit too small for one unit gives 0.
    while (uint64_t(DescriptorsNeeded(fit + 1, options)) <= *openFiles) {
        ++fit;
    }
    return Invalid(QString(), QStringLiteral("%1 units need %2 file descriptors for their "
                                             "listeners and channels; the limit of open files "
                                             "(%3) fits %4")
                                  .arg(units)
                                  .arg(needed)
                                  .arg(qulonglong(*openFiles))
                                  .arg(fit));
}

Expected<void> WriteReady(const QString& ready, const QByteArray& where) {
    // Without --ready this succeeds and writes nothing. The replace is atomic, so a script polling
    // for the file never finds it half written.
    return ready.isEmpty() ? Expected<void>() : tarnel::ReplaceFile(ready, "tarnel-devsim", where);
}

// --ready's file that could not be written, said: exit 2.
int ReadyUnwritten(const tarnel::Failure& failure) {
    return Fail(2, QStringLiteral("cannot write %1: %2")
                       .arg(failure.path, tarnel::SystemError(failure.error)));
}

// The event loop until SIGINT or SIGTERM (blocked since the start), said unless quiet.
int RunUntilStopped(QCoreApplication& app, const DeviceSimulator::Options& options,
                    const sigset_t& stopSignals) {
    // A signalfd only delivers signals that are blocked; an unblocked SIGINT would end the process
    // by its default action before the loop saw it. Non-blocking, so that a wake-up with nothing
    // to read cannot hang the event loop.
    const int signalFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        return Fail(1, QStringLiteral("cannot watch SIGINT and SIGTERM"));
    }
    // Held by pointer rather than as a plain local, so that it can be destroyed ahead of the close
    // below. The lambda may hold options by reference because it only runs inside app.exec() in
    // this function.
    auto notifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [signalFd, &options] {
        signalfd_siginfo info;
        // The read stands first in the condition, so the signal is taken off the descriptor under
        // --quiet too; only the message depends on quiet. A failed or short read still stops the
        // program.
        if (read(signalFd, &info, sizeof info) == ssize_t(sizeof info) && !options.quiet) {
            std::fprintf(stdout, "signal %u: stopping\n", info.ssi_signo);
            // Standard output is fully buffered when it goes to a file or a pipe, so without the
            // flush the line would not appear until the process exits.
            std::fflush(stdout);
        }
        QCoreApplication::quit();
    });
    // quit() ends exec with 0, so a stop by signal leaves the program with exit code 0, and the
    // caller gets the chance to close its connections first.
    const int result = app.exec();
    notifier.reset();  // unwatched before it is closed
    close(signalFd);
    return result;
}

// Where the units answer and what they remember.
QList<QCommandLineOption> PlaceOptions() {
    return {
        {QStringLiteral("listen"),
         QStringLiteral("Address to listen on, port 65530 (default 127.0.0.1). Repeatable, and "
                        "an IPv4 range as a.b.c.d/n, a.b.c.d-e or a.b.c.d-a.b.c.e: one simulated "
                        "device per address, each with its own configuration and the MAC "
                        "04-12-a-b-c-d of its address (a single device keeps "
                        "04-12-34-56-78-9A)."),
         QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("interface"),
         QStringLiteral("One unit that is interface IF of the namespace it runs in, in place of "
                        "--listen: its IP and mask are IF's IPv4 address (at start it puts its "
                        "configuration's address on IF: its state document's, with --factory "
                        "192.168.1.200/24, else the address IF has), its MAC is IF's Ethernet "
                        "address, and a network or MAC command changes IF through rtnetlink. "
                        "Needs CAP_NET_ADMIN in the namespace (and CAP_NET_RAW to announce)."),
         QStringLiteral("IF")},
        {QStringLiteral("no-announce"),
         QStringLiteral("With --interface: send no gratuitous ARP at start and on an address "
                        "change, as units that do not announce themselves.")},
        {QStringLiteral("state"),
         QStringLiteral("Configuration document (format tarnel-device-config, as tarnel-cli "
                        "export writes it) holding the stored configuration: read at start over "
                        "the factory defaults (missing means defaults; a partial document keeps "
                        "the defaults for the rest), rewritten atomically on confirm (code 17) "
                        "only. Anything but a regular file of at most 1 MiB is refused."),
         QStringLiteral("FILE")},
        {QStringLiteral("state-dir"),
         QStringLiteral("Directory holding one such document per device, named "
                        "<address>.json (created when missing); the same rules as --state. "
                        "Not together with --state."),
         QStringLiteral("DIR")},
    };
}

// How every reply goes wrong, on demand.
QList<QCommandLineOption> FaultOptions() {
    // The names must agree with those ReadFaults asks for: the parser knows an option only by its
    // declaration, and one it does not know reads as not set.
    return {
        {QStringLiteral("fragment"),
         QStringLiteral("Send every reply in random pieces of 1..N bytes."), QStringLiteral("N")},
        {QStringLiteral("stray"), QStringLiteral("Put random non-frame bytes before every reply.")},
        {QStringLiteral("form72"),
         QStringLiteral("Answer configuration requests in the 72-byte form (channels 1..3).")},
        {QStringLiteral("fail"),
         QStringLiteral("Answer command CODE with 226 and do not apply it (repeatable)."),
         QStringLiteral("CODE")},
        {QStringLiteral("close-after"),
         QStringLiteral("Close each connection after it has sent N command frames."),
         QStringLiteral("N")},
        {QStringLiteral("delay-ms"), QStringLiteral("Answer D milliseconds after each command."),
         QStringLiteral("D")},
        {QStringLiteral("silent"), QStringLiteral("Apply commands but never answer.")},
        {QStringLiteral("seed"),
         QStringLiteral("Seed of --fragment and --stray, for repeatable runs (default: random, "
                        "printed at start)."),
         QStringLiteral("S")},
    };
}

// What a unit starts as, what its channels carry and what it prints.
QList<QCommandLineOption> UnitOptions() {
    // --factory and --no-channels are stored inverted by ReadUnitOptions, as addressedByListen and
    // channels. The help names pty:DIR, while ReadSerialText also takes the folder as a separate
    // argument.
    return {
        {QStringLiteral("factory"),
         QStringLiteral("Start every unit with the factory configuration (192.168.1.200, "
                        "255.255.255.0, 192.168.1.1), as units come out of the box, each still "
                        "listening at its own --listen address and, with several, with its own "
                        "MAC. Without it a unit reports the address it listens at as its IP, "
                        "mask 255.255.255.0 and the .1 of that /24 as gateway, where its state "
                        "document does not name them.")},
        {QStringLiteral("serial"),
         QStringLiteral("The serial side of every channel: loopback (default: each byte that "
                        "reaches it comes back, as with a loopback plug), none (bytes go "
                        "nowhere), or pty:DIR (a raw pseudo-terminal per channel with a link "
                        "DIR/<address>-ch<N> to it, for a real serial program; at most 256 "
                        "channels, 32 devices, as the system's terminals are shared)."),
         QStringLiteral("SIDE")},
        {QStringLiteral("pace"),
         QStringLiteral("Bytes cross the serial side at the channel's configured rate (start "
                        "bit, data bits, parity bit and stop bits per byte: 9600 8N1 is 960 "
                        "bytes a second), each direction on its own.")},
        {QStringLiteral("no-channels"),
         QStringLiteral("The channels carry no bytes: only port 65530 answers.")},
        {QStringLiteral("quiet"),
         QStringLiteral("Print nothing on standard output: no frames, no start lines (errors "
                        "and warnings still go to standard error).")},
    };
}

// The commissioning bench, and the file for scripts that wait.
QList<QCommandLineOption> BenchOptions() {
    // The 500 in the help is plain text, while the gap itself starts from
    // DeviceBench::kDefaultGapMs in Settings: a change to one needs the same change to the other.
    return {
        {QStringLiteral("bench"),
         QStringLiteral("A commissioning bench: N factory units (factory values, MACs "
                        "04-12-BE-00-00-01 on, each printed at start in the order they appear) "
                        "presented one after another at the one --listen address. A unit moved "
                        "away by a network command answers at its new address, and after "
                        "--bench-gap-ms the next one appears at the bench; a unit not moved "
                        "stays until the simulator ends. With --state-dir each keeps "
                        "<MAC>.json there, and one stored at another loopback address answers "
                        "there at once."),
         QStringLiteral("N")},
        {QStringLiteral("bench-gap-ms"),
         QStringLiteral("With --bench: the time between a unit leaving the bench and the next "
                        "appearing there (default 500)."),
         QStringLiteral("MS")},
        {QStringLiteral("ready"),
         QStringLiteral("Once every unit listens, write FILE (atomically): one line per unit, "
                        "\"listening on ADDRESS:65530\", where it answers; for scripts that "
                        "wait for the simulator, with --quiet too."),
         QStringLiteral("FILE")},
    };
}

// The program's description and its options, in the order --help lists them.
void DescribeOptions(QCommandLineParser& parser) {
    // Has to run before parser.process, which refuses any option not declared by then. The order
    // of the addOptions calls is the order in the help.
    parser.setApplicationDescription(QStringLiteral(
        "Simulated device server: answers the tool's command frames on TCP port 65530.\n"
        "Every frame received and sent is printed with its time, direction, bytes and meaning."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(PlaceOptions());
    parser.addOptions(FaultOptions());
    parser.addOptions(UnitOptions());
    parser.addOptions(BenchOptions());
}

// What the command line asks for, read and checked.
struct Settings {
    // Shared by all units of the run. Its interface pointer is not set from the command line but
    // in RunInterface, once the interface is open.
    DeviceSimulator::Options options;
    // Exactly one address for a bench, none with --interface, otherwise one per unit of the fleet.
    QList<QHostAddress> addresses;  // --listen, in order
    QString stateDir;
    QString ready;
    QString interfaceName;  // --interface: one unit on it
    // --bench accepts nothing below 1, so 0 can stand for the option not being given.
    int benchCount = 0;     // 0: a fleet, one unit per address
    int benchGapMs = DeviceBench::kDefaultGapMs;

    qsizetype units() const {
        // The bench count comes before the address count because all bench units share a single
        // address: --bench 5 is five units at one --listen. CheckPtyChannels asks before
        // ReadInterface has set the name; the default --listen address then counts as the one
        // unit, which gives the same answer.
        return !interfaceName.isEmpty() ? 1 : benchCount > 0 ? benchCount : addresses.size();
    }
};

// --serial as ReadSerialSide takes it: "--serial pty DIR" takes DIR from the arguments, and
// no other argument may be left.
Expected<void> ReadSerialText(const QCommandLineParser& parser, QString* serial) {
    QStringList positional = parser.positionalArguments();
    *serial = parser.value(QStringLiteral("serial"));
    // The parser takes only "pty" as the option's value and leaves the folder among the positional
    // arguments, from which the first is taken: "--serial pty /tmp/t" becomes pty:/tmp/t, the form
    // ReadSerialSide reads. With no argument left it stays "pty" and is refused there.
    if (*serial == QLatin1String("pty") && !positional.isEmpty()) {  // "--serial pty DIR"
        *serial += QLatin1Char(':') + positional.takeFirst();
    }
    if (!positional.isEmpty()) {
        return Invalid(
            QString(),
            QStringLiteral("unexpected argument \"%1\" (see --help)").arg(positional.constFirst()));
    }
    return {};
}

Expected<void> ReadFaults(const QCommandLineParser& parser, DeviceSimulator::Options* options) {
    // Read through a local int because the table below needs the same pointer type in every row.
    // It stays 0 when --seed is absent, a value the option itself does not accept.
    int seed = 0;
    // Each row holds an option's name, its lowest and highest value and where the number goes. All
    // rows must have the same tuple type for the braced list to compile, so a new option here
    // needs an int target. The first faulty value ends the reading.
    for (const auto& [name, minimum, maximum, out] :
         {std::tuple{"fragment", 1, 200, &options->fragment},
          std::tuple{"close-after", 1, 1000000000, &options->closeAfter},
          std::tuple{"delay-ms", 0, 3600000, &options->delayMs},
          std::tuple{"seed", 1, 2147483647, &seed}}) {
        if (Expected<void> read = ReadNumber(parser, QLatin1String(name), minimum, maximum, out);
            !read) {
            return read;
        }
    }
    options->seed = quint32(seed);
    // Read apart from the table because ReadNumber looks at one value and this option may be
    // repeated. Codes are taken in C notation as well, so 0x11 and 17 both name the confirm
    // command.
    for (const QString& text : parser.values(QStringLiteral("fail"))) {
        bool ok = false;
        const int code = text.toInt(&ok, 0);
        if (!ok || code < 0 || code > 255) {
            return Invalid(
                QString(),
                QStringLiteral("--fail wants a command code from 0 to 255, not \"%1\"").arg(text));
        }
        options->failCodes.append(code);
    }
    options->stray = parser.isSet(QStringLiteral("stray"));
    options->form72 = parser.isSet(QStringLiteral("form72"));
    options->silent = parser.isSet(QStringLiteral("silent"));
    return {};
}

// What every unit is given: its faults, its start, its channels, its output, its state file.
Expected<void> ReadUnitOptions(const QCommandLineParser& parser, const QString& serial,
                               DeviceSimulator::Options* options) {
    // Faults are read first, so a wrong number there is reported before a wrong --serial.
    if (Expected<void> faults = ReadFaults(parser, options); !faults) {
        return faults;
    }
    options->quiet = parser.isSet(QStringLiteral("quiet"));
    options->addressedByListen = !parser.isSet(QStringLiteral("factory"));
    options->channels = !parser.isSet(QStringLiteral("no-channels"));
    options->channelOptions.pace = parser.isSet(QStringLiteral("pace"));
    options->statePath = parser.value(QStringLiteral("state"));
    // Checked even with --no-channels: a --serial value that makes no sense is refused although no
    // channel would use it.
    return ReadSerialSide(serial, &options->channelOptions);
}

// --bench and --bench-gap-ms: a bench presents its units at one address.
Expected<void> ReadBench(const QCommandLineParser& parser, Settings* settings) {
    Expected<void> read = ReadNumber(parser, QStringLiteral("bench"), 1, DeviceBench::kMaxUnits,
                                     &settings->benchCount);
    // The gap is read only after a good count, so the message is about the first of the two that
    // is wrong.
    if (read) {
        read =
            ReadNumber(parser, QStringLiteral("bench-gap-ms"), 0, 3600000, &settings->benchGapMs);
    }
    if (!read) {
        return read;
    }
    // isSet is needed here because benchGapMs holds a default and cannot tell whether the option
    // was given.
    if (parser.isSet(QStringLiteral("bench-gap-ms")) && settings->benchCount == 0) {
        return Invalid(QString(), QStringLiteral("--bench-gap-ms goes with --bench"));
    }
    if (settings->benchCount > 0 &&
        (settings->addresses.size() != 1 || !settings->options.statePath.isEmpty())) {
        return Invalid(QString(), QStringLiteral("--bench presents its units at one --listen "
                                                 "address, with --state-dir for their documents "
                                                 "(not --state)"));
    }
    return {};
}

// The system's pseudo-terminals are shared: a run takes only so many.
Expected<void> CheckPtyChannels(const Settings& settings) {
    const DeviceSimulator::Options& options = settings.options;
    // Bench units count in full from the start, although they appear one after another. At eight
    // channels each, 32 units make 256 and pass, and 33 make 264 and are refused.
    const qsizetype channels = settings.units() * tarnel::kChannelCount;
    // Without channels no terminal is opened, so --no-channels lifts the limit on units even when
    // --serial names pseudo-terminals.
    if (options.channels && options.channelOptions.serial == tarnel::devsim::SerialSide::Pty &&
        channels > kMaxPtyChannels) {
        return Invalid(QString(), QStringLiteral("--serial pty gives every channel a "
                                                 "pseudo-terminal, and the system's are shared "
                                                 "(kernel.pty.max): at most %1 channels (%2 "
                                                 "devices), not %3")
                                      .arg(kMaxPtyChannels)
                                      .arg(kMaxPtyChannels / tarnel::kChannelCount)
                                      .arg(channels));
    }
    return {};
}

// --interface is one unit, named by its interface, not by --listen.
Expected<void> ReadInterface(const QCommandLineParser& parser, Settings* settings) {
    settings->interfaceName = parser.value(QStringLiteral("interface"));
    settings->options.announce = !parser.isSet(QStringLiteral("no-announce"));
    // An empty name means no interface: the run goes on as a fleet or a bench, and the addresses
    // read earlier stay in place.
    if (settings->interfaceName.isEmpty()) {
        if (parser.isSet(QStringLiteral("no-announce"))) {
            return Invalid(QString(), QStringLiteral("--no-announce goes with --interface"));
        }
        return {};
    }
    // isSet tells a --listen that was typed from the declared default, which the value alone
    // cannot. --state is not in the list, since one unit may well keep one document.
    for (const char* other : {"listen", "bench", "state-dir"}) {
        if (parser.isSet(QLatin1String(other))) {
            return Invalid(QString(), QStringLiteral("--interface is one unit at its "
                                                     "interface's address: not with --%1")
                                          .arg(QLatin1String(other)));
        }
    }
    // Once cleared, WarnOfReachableUnits has nothing to walk through and CheckStateFile counts no
    // second unit.
    settings->addresses.clear();  // --listen's default
    return {};
}

// Runs the readers in an order they depend on and stops at the first fault. ReadBench looks at the
// addresses and the state path, and CheckPtyChannels at the serial side, the addresses and the
// bench count. ReadInterface comes last because it empties the address list that the two before it
// use.
Expected<void> ReadSettings(const QCommandLineParser& parser, Settings* settings) {
    QString serial;
    Expected<void> read = ReadSerialText(parser, &serial);
    if (read) {
        read = ReadUnitOptions(parser, serial, &settings->options);
    }
    if (read) {
        read = ReadAddresses(parser.values(QStringLiteral("listen")), &settings->addresses);
    }
    if (read) {
        read = ReadBench(parser, settings);
    }
    if (read) {
        read = CheckPtyChannels(*settings);
    }
    if (!read) {
        return read;
    }
    // Taken as typed. Whether the folder or the file can be used shows only when the run reads or
    // writes there.
    settings->stateDir = parser.value(QStringLiteral("state-dir"));
    settings->ready = parser.value(QStringLiteral("ready"));
    return ReadInterface(parser, settings);
}

void WarnOfReachableUnits(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& address : addresses) {
        if (!address.isLoopback()) {
            std::fprintf(stderr,
                         "tarnel-devsim: warning: %s is not a loopback address: the unit there is "
                         "reachable from the network\n",
                         qPrintable(address.toString()));
        }
    }
}

// --state is one unit's file, beside no --state-dir.
Expected<void> CheckStateFile(const Settings& settings) {
    if (settings.options.statePath.isEmpty()) {
        return {};
    }
    if (!settings.stateDir.isEmpty()) {
        return Invalid(QString(), QStringLiteral("--state and --state-dir exclude each other"));
    }
    // Several units would otherwise share one document, each confirm replacing what another had
    // stored. An interface unit has an empty address list and passes; a bench with --state was
    // already refused by ReadBench.
    if (settings.addresses.size() > 1) {
        return Invalid(QString(),
                       QStringLiteral("--state holds one device; for several use --state-dir"));
    }
    return {};
}

// Says where the units answer, and the seed when given, unless quiet; then writes --ready's
// file with the same lines, for scripts that wait for it.
Expected<void> Announce(const Settings& settings, const QByteArray& where,
                        std::optional<quint32> seed) {
    if (!settings.options.quiet) {
        // The seed is printed but not written to the --ready file, which holds address lines only.
        std::fputs(where.constData(), stdout);
        if (seed) {
            std::fprintf(stdout, "seed %u\n", unsigned(*seed));
        }
    }
    // Also pushes out what the callers printed before, such as the bench's MACs. It comes before
    // the file is written, so a script woken by the file finds these lines already in a redirected
    // log.
    std::fflush(stdout);
    return WriteReady(settings.ready, where);
}

// Each bench unit's MAC in the order they appear, and where the commissioned ones answer.
void SayBenchUnits(const DeviceBench& bench) {
    for (int i = 0; i < bench.size(); ++i) {
        const QString mac = tarnel::FormatMac(bench.unit(i).state().mac.data());
        // The text made by qPrintable lives only until the end of this call. Keeping its pointer
        // in a variable for a later statement would leave it dangling.
        std::fprintf(stdout, "bench unit %d of %d: %s%s\n", i + 1, bench.size(), qPrintable(mac),
                     bench.commissionedAtStart(i)
                         ? qPrintable(QStringLiteral(" (commissioned: at %1)")
                                          .arg(bench.unit(i).address().toString()))
                         : "");
    }
}

// The bench's address, then each unit that answers elsewhere already.
QByteArray BenchLines(const DeviceBench& bench) {
    // The bench address has its line even though units take turns there. With three units, one of
    // them commissioned elsewhere, the result is two lines.
    QByteArray where = ListeningLine(bench.benchAddress());
    for (int i = 0; i < bench.size(); ++i) {
        if (bench.commissionedAtStart(i)) {
            where += ListeningLine(bench.unit(i).address());
        }
    }
    return where;
}

int RunBench(QCoreApplication& app, const Settings& settings, const sigset_t& stopSignals) {
    // front() is valid because ReadBench has insisted on exactly one address and ReadInterface
    // refuses --bench. The bench is a local, so it outlives the event loop that runs further down
    // in this function.
    DeviceBench bench(settings.benchCount, settings.addresses.front(), settings.options,
                      settings.stateDir, settings.benchGapMs);
    // Nothing is printed and no --ready file is written unless the start succeeded, so a waiting
    // script is not told of a bench that failed.
    if (const tarnel::Expected<void> started = bench.Start(); !started) {
        return Fail(2, StateFileText(started.error()));
    }
    if (!settings.options.quiet) {
        SayBenchUnits(bench);
    }
    if (const Expected<void> ready = Announce(settings, BenchLines(bench), std::nullopt); !ready) {
        return ReadyUnwritten(ready.error());
    }
    const int result = RunUntilStopped(app, settings.options, stopSignals);
    // Reached only after the event loop has returned, while the bench still exists.
    bench.CloseAllConnections();
    return result;
}

// Reads every device's document, then listens at every address: 0, or the exit code of what
// failed, said.
int StartFleet(DeviceFleet& fleet, const QString& stateDir) {
    // The documents come before the listeners: a refused one ends the run before any client can
    // connect, and a unit's document can decide the address it answers at.
    if (const tarnel::Expected<void> loaded = fleet.LoadStateFiles(); !loaded) {
        return Fail(
            2, QStringLiteral("refusing the state %1: %2")
                   .arg(stateDir.isEmpty() ? QStringLiteral("file") : QStringLiteral("directory"),
                        StateFileText(loaded.error())));
    }
    if (const tarnel::Expected<void> listening = fleet.Listen(); !listening) {
        return Fail(1, tarnel::Text(listening.error()));
    }
    return 0;
}

int RunFleet(QCoreApplication& app, const Settings& settings, const sigset_t& stopSignals) {
    DeviceFleet fleet(settings.addresses, settings.options, settings.stateDir);
    // A code other than 0 has already been explained on standard error by StartFleet, so it is
    // only passed on.
    if (const int failed = StartFleet(fleet, settings.stateDir); failed != 0) {
        return failed;
    }
    // One line per device, where it answers (a unit that moved before, by its state document,
    // answers at its own address).
    QByteArray where;
    // Devices stand in the order of the --listen addresses, so the same index serves both. The
    // address printed is the device's own, which may differ from the one in settings.
    for (int i = 0; i < settings.addresses.size(); ++i) {
        where += ListeningLine(fleet.device(i).address());
    }
    // One thread would answer for all of them in turn; real devices work side by side. Up to
    // one thread per device (four per core): the devices mostly wait on their sockets.
    fleet.SpreadOverThreads(4 * QThread::idealThreadCount());
    // The seed matters only when something is drawn from it: --fragment 5 prints it, so that the
    // run can be repeated, while --seed 7 without --fragment or --stray prints none.
    const bool random = settings.options.fragment > 0 || settings.options.stray;
    // Comes after the listeners are open and the devices are spread over their threads, so a
    // script that waits for the file can connect at once.
    if (const Expected<void> ready =
            Announce(settings, where, random ? std::optional(fleet.seed()) : std::nullopt);
        !ready) {
        return ReadyUnwritten(ready.error());
    }
    const int result = RunUntilStopped(app, settings.options, stopSignals);
    fleet.CloseAllConnections();
    return result;
}

// One unit on an interface: the right to change it first, nothing listens without it.
int RunInterface(QCoreApplication& app, Settings settings, const sigset_t& stopSignals) {
    const tarnel::Expected<std::unique_ptr<Interface>> opened =
        Interface::Open(settings.interfaceName);
    // opened owns the interface and is declared before the unit, so it is destroyed after it; the
    // plain pointer handed to the unit stays valid for the unit's whole life. Swapping the two
    // declarations would break that.
    if (!opened) {
        return Fail(2, tarnel::Reason(opened.error()));
    }
    if (const tarnel::Expected<void> may = (*opened)->MayChange(); !may) {
        return Fail(2, tarnel::Reason(may.error()));
    }
    // settings is this function's own copy, so the pointer does not remain in main's settings
    // after the interface is gone. It must be set before the unit is built from the options.
    settings.options.interface = opened->get();
    DeviceSimulator unit(settings.options);
    // Refused lets a missing document through, so a first run with --state starts from the
    // configuration the unit already has. The document is read before listening, because it can
    // decide the address put on the interface.
    if (const tarnel::Expected<tarnel::ConfigDocument> loaded = unit.LoadStateFile();
        Refused(loaded)) {
        return Fail(
            2, QStringLiteral("refusing the state file: %1").arg(StateFileText(loaded.error())));
    }
    if (const tarnel::Expected<void> listening = unit.ListenOnInterface(); !listening) {
        return Fail(2, tarnel::Reason(listening.error()));
    }
    if (!settings.options.quiet) {
        std::fprintf(stdout, "unit on %s: %s\n", qPrintable(settings.interfaceName),
                     qPrintable(tarnel::FormatMac(unit.state().mac.data())));
    }
    // The address is asked for only after ListenOnInterface, so the line names where the unit
    // really answers.
    if (const Expected<void> ready =
            Announce(settings, ListeningLine(unit.address()), std::nullopt);
        !ready) {
        return ReadyUnwritten(ready.error());
    }
    const int result = RunUntilStopped(app, settings.options, stopSignals);
    unit.CloseAllConnections();
    return result;
}

// SIGINT and SIGTERM, blocked before Qt starts any thread, then read through a signalfd on the
// event loop.
sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that starts them, so this must run before any other
    // thread exists: one that left the signals unblocked could take a SIGTERM and end the process
    // by the default action. The returned set is the one the signalfd watches, which keeps the two
    // from drifting apart.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

}  // namespace

int main(int argc, char** argv) {
    const sigset_t stopSignals = BlockStopSignals();
    // A unit holds a socket per client and per channel: each wake-up costs what is ready.
    QCoreApplication::setEventDispatcher(new tarnel::devsim::EpollDispatcher);
    // Qt takes an event dispatcher for the main thread only before the application object exists,
    // so these two statements cannot change places.
    QCoreApplication app(argc, argv);
    // Thousands of clients may connect at once.
    const std::optional<uint64_t> openFiles = tarnel::RaiseOpenFileLimit();
    // Name and version have to be set before parser.process, since --version prints them.
    QCoreApplication::setApplicationName(QStringLiteral("tarnel-devsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNEL_VERSION));

    QCommandLineParser parser;
    DescribeOptions(parser);
    // Handles --help, --version and unknown options itself and exits the process there, so nothing
    // below runs in those cases.
    parser.process(app);
    Settings settings;
    if (const Expected<void> read = ReadSettings(parser, &settings); !read) {
        return Fail(1, tarnel::Text(read.error()));
    }
    // Checked before anything listens, so that a run too large for the limit ends with a clear
    // message and not partway through opening its sockets.
    if (const Expected<void> fits = CheckDescriptors(settings.units(), settings.options, openFiles);
        !fits) {
        return Fail(2, tarnel::Text(fits.error()));
    }
    // A listener and a few clients a unit, the table grown before the fleet's threads share it.
    tarnel::ReserveDescriptors(uint64_t(settings.units()) * 4 + 64);
    WarnOfReachableUnits(settings.addresses);
    // Comes after ReadSettings as a whole, so the address list it counts is final, already emptied
    // for an interface.
    if (const Expected<void> state = CheckStateFile(settings); !state) {
        return Fail(1, tarnel::Text(state.error()));
    }
    // The interface is tested first, as in Settings::units. Its address list is empty, and
    // RunFleet would have no unit to start from it.
    if (!settings.interfaceName.isEmpty()) {
        return RunInterface(app, settings, stopSignals);
    }
    return settings.benchCount > 0 ? RunBench(app, settings, stopSignals)
                                   : RunFleet(app, settings, stopSignals);
}
