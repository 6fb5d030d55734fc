// tarnel-vcom: a unit's channels as local serial ports. Each port is a pseudo-terminal with a
// link at its path, bridged to its channel; a serial program on the host uses it unchanged.
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include "Mapping.h"
#include "Port.h"
#include "PortLink.h"
#include "SettingWorker.h"
#include "UnitClient.h"
#include "base/Failure.h"
#include "config/Address.h"
#include "eventloop/Clock.h"
#include "eventloop/Reactor.h"
#include "wire/Protocol.h"

using namespace tarnel;
using namespace tarnel::vcom;

namespace {

enum Exit { kOk = 0, kRefused = 1, kInput = 2, kUnreachable = 3 };

constexpr int kTickMs = 100;  // an application's open is seen within two of these

int Fail(int code, const QString& message) {
    std::fprintf(stderr, "tarnel-vcom: %s\n", qPrintable(message));
    return code;
}

// Whether an address is one of this host's: it can be bound.
bool IsThisHost(uint32_t address) {
    // The port stays 0, so the system picks a free one and the test cannot collide with a service
    // already listening on the address. The socket is closed again before the return, so nothing
    // stays bound.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return bound;
}

// What the command line settled, with the defaults for options not given. The timeout bounds each
// exchange with a unit, both those made at start and those of the worker.
struct Options {
    std::vector<Mapping> ports;
    bool always = false;
    bool termios = true;
    int timeoutMs = 1500;
    PortAccess access;
};

// --group NAME (or a number) and --mode OCTAL (permission bits only); a fault is
// Cause::invalid.
Expected<PortAccess> ReadAccess(const QCommandLineParser& parser) {
    PortAccess access;
    if (parser.isSet(QStringLiteral("mode"))) {
        // At most three octal digits after an optional 0 keep the value within 0777: 0660 and 660
        // both give 432 decimal, while 4755 and 888 are refused.
        static const QRegularExpression octal(QStringLiteral("^0?[0-7]{1,3}$"));
        const QString text = parser.value(QStringLiteral("mode"));
        if (!octal.match(text).hasMatch()) {
            return Invalid(
                QString(),
                QStringLiteral("--mode wants permission bits in octal (0660, 0600), not \"%1\"")
                    .arg(text));
        }
        access.mode = mode_t(text.toUInt(nullptr, 8));
    }
    if (parser.isSet(QStringLiteral("group"))) {
        const QString name = parser.value(QStringLiteral("group"));
        bool number = false;
        // A name that parses as a number is taken as the group's id without a lookup. Past the
        // check below, found is null only when number is true, so the last choice never
        // dereferences a null pointer.
        const uint gid = name.toUInt(&number);
        const group* found = number ? nullptr : getgrnam(name.toLocal8Bit().constData());
        if (!number && found == nullptr) {
            return Invalid(QStringLiteral("--group"),
                           QStringLiteral("no group named %1").arg(name));
        }
        access.group = number ? gid_t(gid) : found->gr_gid;
    }
    return access;
}

// The command line's options and ports; a fault is Cause::invalid, naming the option.
Expected<Options> ReadOptions(const QCommandLineParser& parser) {
    Options o;
    std::optional<DataFormat> format;
    if (parser.isSet(QStringLiteral("serial"))) {
        format = ParseDataFormat(parser.value(QStringLiteral("serial")));
        if (!format) {
            return Invalid(
                QString(),
                QStringLiteral("--serial wants a data format like 8N1 or 7E2, not \"%1\"")
                    .arg(parser.value(QStringLiteral("serial"))));
        }
    }
    if (parser.isSet(QStringLiteral("timeout-ms"))) {
        bool ok = false;
        o.timeoutMs = parser.value(QStringLiteral("timeout-ms")).toInt(&ok);
        // With 0 the deadline would have passed before the first wait, so no exchange could
        // finish.
        if (!ok || o.timeoutMs < 1 || o.timeoutMs > 600000) {
            return Invalid(QString(),
                           QStringLiteral("--timeout-ms wants a number from 1 to 600000"));
        }
    }
    Expected<PortAccess> access = ReadAccess(parser);
    if (!access) {
        return access.error();
    }
    o.access = *std::move(access);
    o.always = parser.isSet(QStringLiteral("always"));
    o.termios = !parser.isSet(QStringLiteral("no-termios"));
    Expected<std::vector<Mapping>> ports =
        ReadMappings(parser.positionalArguments(), parser.value(QStringLiteral("links")), format);
    if (!ports) {
        return ports.error();
    }
    o.ports = *std::move(ports);
    return o;
}

// Every unit's configuration, once; the exit code of the first that cannot be read.
int ReadUnits(const Options& o, std::map<uint32_t, DecodedConfig>* units) {
    for (const Mapping& m : o.ports) {
        // Ports may share a unit: four channels of one address cost one exchange. On success the
        // map has an entry for each mapping's unit, which SetUpPorts relies on when it calls
        // units.at.
        if (units->count(m.unit) != 0) {
            continue;
        }
        const Expected<DecodedConfig> config = ReadConfiguration(m.unit, o.timeoutMs);
        if (!config) {
            return Fail(kUnreachable, QStringLiteral("%1: cannot read its configuration: %2")
                                          .arg(DottedAddress(m.unit), Reason(config.error())));
        }
        (*units)[m.unit] = *config;
    }
    return kOk;
}

// The port's channel as the unit holds it, or why it cannot be a port (Cause::unsupported
// for the unit's channel, or why its path cannot be linked).
Expected<PortSetup> SetupOf(const Mapping& m, const DecodedConfig& unit, const Options& o) {
    const QString name = QStringLiteral("%1:%2").arg(DottedAddress(m.unit)).arg(m.channel);
    // Must precede the index below. Channels count from 1 and the array from 0, so channel 3 is
    // element 2.
    if (m.channel > unit.channels) {
        return Unsupported(
            name, QStringLiteral("the unit reports channels 1 to %1 only").arg(unit.channels));
    }
    PortSetup setup;
    setup.path = m.path;
    setup.unit = m.unit;
    setup.channel = m.channel;
    setup.config = unit.config.channels[size_t(m.channel - 1)];
    // When the unit's configuration carries no serial setting, the port starts from an assumed
    // one: 9600 baud, 8 data bits (1), parity code 0 and one stop bit (0).
    if (!unit.serial) {
        setup.config.serial = EncodeSerialByte(uint8_t(BaudCodeOfRate(9600)), 1, 0, 0);
    }
    setup.always = o.always;
    setup.termios = o.termios;
    setup.access = o.access;
    // Mode 0 needs no such check. In other modes the unit connects out to remoteIp, so a port here
    // can take the connection only if this host holds that address.
    if (setup.config.mode != 0 && !IsThisHost(setup.config.remoteIp)) {
        return Unsupported(QString(),
                           QStringLiteral("%1 is a client-mode channel connecting out to %2:%3, "
                                          "which is not this host: nothing here can take its "
                                          "connection")
                               .arg(name, DottedAddress(setup.config.remoteIp))
                               .arg(setup.config.remotePort));
    }
    // Asked before any unit is changed or Port is made, so that an unusable path ends the start
    // early.
    if (const Expected<void> linkable = Linkable(m.path); !linkable) {
        return linkable.error();
    }
    return setup;
}

// --serial, once at start: the serial byte with the data bits and parity (and stop bits) the
// port cannot carry; none when the channel has them already.
std::optional<uint8_t> FormatAsked(const Mapping& m, const PortSetup& setup) {
    if (!m.format) {
        return std::nullopt;
    }
    // The rate is carried over from the current byte, since the format names none. At 19200 with
    // 7E2 asked, the new byte is made from 19200, data bits 0, the format's parity and stop bits
    // 1. A rate that does not decode to a positive number gives way to 9600.
    const SerialSettings now = DecodeSerialByte(setup.config.serial);
    const uint8_t serial =
        EncodeSerialByte(uint8_t(BaudCodeOfRate(now.baudRate > 0 ? now.baudRate : 9600)),
                         m.format->dataBits == 8 ? 1 : 0, uint8_t(m.format->parity),
                         m.format->stopBits == 2 ? 1 : 0);
    // None tells SetUpPorts to send no command for this channel.
    if (serial == setup.config.serial) {
        return std::nullopt;
    }
    return serial;
}

// Each port's setup, with --serial set on the unit; the exit code of the first that fails.
int SetUpPorts(const Options& o, const std::map<uint32_t, DecodedConfig>& units,
               std::vector<PortSetup>* setups) {
    // Two passes: each mapping is checked before the first unit is written to, so a fault in the
    // last port's setup cannot leave earlier channels changed. The second pass pairs setups and
    // mappings by index, which holds because this one appends exactly one setup per mapping, in
    // order.
    for (const Mapping& m : o.ports) {
        Expected<PortSetup> setup = SetupOf(m, units.at(m.unit), o);
        if (!setup) {
            return Fail(kInput, Reason(setup.error()) + QStringLiteral("; no port was made"));
        }
        setups->push_back(*std::move(setup));
    }
    for (size_t k = 0; k < setups->size(); ++k) {
        PortSetup& setup = (*setups)[k];
        const std::optional<uint8_t> serial = FormatAsked(o.ports[k], setup);
        if (!serial) {
            continue;
        }
        if (const Expected<void> set = SetSerial(setup.unit, setup.channel, *serial, o.timeoutMs);
            !set) {
            return Fail(kRefused,
                        QStringLiteral("%1: the unit did not take %2: %3; no port was made")
                            .arg(o.ports[k].path, SerialText(*serial), Reason(set.error())));
        }
        // Keeps the setup in step with the unit, so that the port starts from the byte just taken,
        // not the one read earlier.
        setup.config.serial = *serial;
    }
    return kOk;
}

// Owns the running ports, the reactor that watches descriptors and the worker that talks to units
// for the ports. Run sets up, starts, loops and stops, all on the calling thread. Member order
// matters: destruction runs in reverse, so the ports go while the reactor and worker they were
// given still exist. The object must also stay at one address, because addresses of its members
// serve as tags.
class Program {
  public:
    // Starts the worker's thread at once. It sleeps until a port posts, so the exchanges
    // SetUpPorts makes on the calling thread do not overlap with the worker's.
    Program(const Options& options) : m_worker(options.timeoutMs) {}

    int Run(const Options& o, const std::map<uint32_t, DecodedConfig>& units);

  private:
    Expected<void> Start(std::vector<PortSetup> setups);
    void Loop(int signalFd);
    void Stop();

    Reactor m_reactor;
    SettingWorker m_worker;
    std::vector<std::unique_ptr<Port>> m_ports;
    // Leads from an event's tag to its port. The pointers stay valid because m_ports holds each
    // Port through a unique_ptr, so growth of the vector does not move it.
    std::unordered_map<const void*, Port*> m_byTag;
    // Only the addresses count: each is the tag of one descriptor, and Loop compares against them
    // before it looks in m_byTag.
    const char m_signalTag = 0, m_workerTag = 0;
};

Expected<void> Program::Start(std::vector<PortSetup> setups) {
    for (PortSetup& setup : setups) {
        // The number passed is the port's index in m_ports, and Loop uses request.port as that
        // index when it hands an answer back. The port joins the list before its Start, so that
        // Stop reaches it even when that Start fails.
        m_ports.push_back(
            std::make_unique<Port>(m_reactor, m_ports.size(), std::move(setup),
                                   [this](const SettingRequest& r) { m_worker.Post(r); }));
        if (Expected<void> started = m_ports.back()->Start(); !started) {
            return started;
        }
        for (const void* tag : m_ports.back()->tags()) {
            m_byTag[tag] = m_ports.back().get();
        }
    }
    return {};
}

void Program::Stop() {
    for (const auto& port : m_ports) {
        port->Stop();
    }
}

int Program::Run(const Options& o, const std::map<uint32_t, DecodedConfig>& units) {
    std::vector<PortSetup> setups;
    if (const int code = SetUpPorts(o, units, &setups); code != kOk) {
        return code;
    }
    // The same three signals that main blocked. One sent during the exchanges above stays pending
    // and is read once the loop runs.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int s : {SIGINT, SIGTERM, SIGUSR1}) {
        sigaddset(&watched, s);
    }
    if (m_reactor.broken()) {  // its own errno: what came since may have set another
        return Fail(kInput,
                    QStringLiteral("cannot run: ") + SystemError(m_reactor.broken()->error));
    }
    const int signalFd = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0 || !m_reactor.Add(signalFd, EPOLLIN, const_cast<char*>(&m_signalTag)) ||
        !m_reactor.Add(m_worker.fd(), EPOLLIN, const_cast<char*>(&m_workerTag))) {
        return Fail(kInput, QStringLiteral("cannot run: ") + SystemError(errno));
    }
    // Start ends at the first failure, so the ports already started must be stopped before the
    // program gives up.
    if (const Expected<void> started = Start(std::move(setups)); !started) {
        Stop();
        return Fail(kInput, Text(started.error()));
    }
    Loop(signalFd);
    Stop();
    close(signalFd);
    return kOk;
}

void Program::Loop(int signalFd) {
    int64_t now = MonotonicMs();
    // Due at once, so the first turn polls without waiting and then ticks the ports.
    int64_t nextTick = now;
    for (;;) {
        epoll_event events[64];
        // Waits until the next tick at the latest: at 1040 with a tick due at 1100, 60 ms. An
        // overdue tick gives 0 and not a negative timeout, which epoll takes as no limit.
        const int n = m_reactor.Wait(events, 64, int(std::max<int64_t>(0, nextTick - now)));
        for (int k = 0; k < n; ++k) {
            const void* tag = events[k].data.ptr;
            if (tag == &m_signalTag) {
                signalfd_siginfo info{};
                // Reads until the non-blocking descriptor is empty. SIGINT or SIGTERM leaves the
                // loop at once, without handling the other events of this turn, and Run then stops
                // the ports.
                while (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
                    if (info.ssi_signo != SIGUSR1) {
                        return;
                    }
                    for (const auto& port : m_ports) {
                        std::fprintf(stderr, "tarnel-vcom: %s\n", qPrintable(port->status()));
                    }
                }
            } else if (tag == &m_workerTag) {
                // Answers reach the ports here, so SettingDone runs on the loop's thread like
                // OnEvents and Tick, not on the worker's.
                for (const SettingWorker::SettingResult& a : m_worker.Take()) {
                    m_ports[a.request.port]->SettingDone(a.request, a.serial);
                }
            } else if (const auto port = m_byTag.find(tag); port != m_byTag.end()) {
                port->second->OnEvents(tag, events[k].events);
            }
        }
        now = MonotonicMs();  // once a turn
        // Checked on each turn, so steady traffic does not hold ticks back. The next one is
        // counted from now, not from when this one was due: a turn that took 350 ms is followed by
        // one tick, not three.
        if (now >= nextTick) {
            for (const auto& port : m_ports) {
                port->Tick(now);
            }
            nextTick = now + kTickMs;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t watched;
    sigemptyset(&watched);
    for (const int s : {SIGINT, SIGTERM, SIGUSR1}) {
        sigaddset(&watched, s);
    }
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);  // before any thread: read by a signalfd
    // A write to a peer that has closed then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnel-vcom"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNEL_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A unit's channels as local serial ports: one pseudo-terminal per ADDRESS:CHANNEL=PATH "
        "(PATH a link to it), bridged to the channel. A server-mode channel is connected while "
        "an application holds the port; a client-mode one is listened for at its remote IP "
        "and port, which must be this host's. A session starts from the channel's setting "
        "read from the unit; an application's rate and stop bits go to the unit (command 4), "
        "never confirmed, and the unit is put back when the port closes. What an application "
        "wrote before it closed goes out within 3 s, or is discarded and said. SIGUSR1 prints each "
        "port's state; SIGINT and "
        "SIGTERM remove the links and end the program."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("links"),
         QStringLiteral("Every channel of each ADDRESS given alone, linked as "
                        "DIR/<address>-ch<N>."),
         QStringLiteral("DIR")},
        {QStringLiteral("always"),
         QStringLiteral("Keep a server-mode channel connected while no application holds its "
                        "port (by default the channel is left free for other hosts then).")},
        {QStringLiteral("no-termios"),
         QStringLiteral("An application's rate and stop bits stay on the port: nothing is sent "
                        "to the unit.")},
        {QStringLiteral("serial"),
         QStringLiteral("Data bits, parity and stop bits (8N1, 7E2, ...) set on every channel "
                        "once at start, as a pseudo-terminal cannot carry data bits or parity "
                        "(per port: ADDRESS:CHANNEL=PATH,8E1)."),
         QStringLiteral("FORMAT")},
        {QStringLiteral("group"),
         QStringLiteral("The group the ports belong to, a name or a number (as serial ports: "
                        "dialout); the program's user must be in it."),
         QStringLiteral("GROUP")},
        {QStringLiteral("mode"),
         QStringLiteral("The ports' permission bits in octal (as serial ports: 0660); by "
                        "default the system's for pseudo-terminals."),
         QStringLiteral("MODE")},
        {QStringLiteral("timeout-ms"),
         QStringLiteral("Bound of each exchange with a unit's port 65530 (default 1500)."),
         QStringLiteral("N")},
    });
    parser.addPositionalArgument(QStringLiteral("ADDRESS:CHANNEL=PATH"),
                                 QStringLiteral("A port: the unit's address, the channel (1 to "
                                                "8) and the path of its link."),
                                 QStringLiteral("ADDRESS:CHANNEL=PATH[,8E1]…"));
    // Handles --help, --version and unknown options by ending the process itself, so the code
    // below sees only a command line that parsed.
    parser.process(app);
    const Expected<Options> read = ReadOptions(parser);
    if (!read) {
        return Fail(kInput, Text(read.error()));
    }
    const Options& options = *read;
    std::map<uint32_t, DecodedConfig> units;
    if (const int code = ReadUnits(options, &units); code != kOk) {
        return code;
    }
    // Made only after the units were read, so a unit that cannot be reached ends the program
    // before the worker's thread exists.
    Program program(options);
    return program.Run(options, units);
}
