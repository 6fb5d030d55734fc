// tarnel-devsim: the device server's side of the protocol on TCP port 65530, for tests, demos
// and rehearsing a configuration without hardware.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include "DeviceSimulator.h"

using tarnel::devsim::DeviceSimulator;
using tarnel::devsim::StateFileStatus;

namespace {

int Fail(int code, const QString& message) {
    std::fprintf(stderr, "tarnel-devsim: %s\n", qPrintable(message));
    return code;
}

bool ReadNumber(const QCommandLineParser& parser, const QString& name, int minimum, int maximum,
                int* out, QString* error) {
    if (!parser.isSet(name)) {
        return true;
    }
    bool ok = false;
    const int value = parser.value(name).toInt(&ok, 0);
    if (!ok || value < minimum || value > maximum) {
        *error = QStringLiteral("--%1 wants a number from %2 to %3, not \"%4\"")
                     .arg(name)
                     .arg(minimum)
                     .arg(maximum)
                     .arg(parser.value(name));
        return false;
    }
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before Qt starts any thread, then read through a signalfd on the event loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnel-devsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNEL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated device server: answers the tool's command frames on TCP port 65530.\n"
        "Every frame received and sent is printed with its time, direction, bytes and meaning."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("listen"),
         QStringLiteral("Address to listen on, port 65530 (default 127.0.0.1)."),
         QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("state"),
         QStringLiteral("Configuration document (format tarnel-device-config, as tarnel-cli "
                        "export writes it) holding the stored configuration: read at start over "
                        "the factory defaults (missing means defaults; a partial document keeps "
                        "the defaults for the rest), rewritten atomically on confirm (code 17) "
                        "only. Anything but a regular file of at most 1 MiB is refused."),
         QStringLiteral("FILE")},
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
        {QStringLiteral("quiet"), QStringLiteral("Do not print the frames.")},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        return Fail(1, QStringLiteral("unexpected argument \"%1\" (see --help)")
                           .arg(parser.positionalArguments().constFirst()));
    }

    DeviceSimulator::Options options;
    QString error;
    int seed = 0;
    if (!ReadNumber(parser, QStringLiteral("fragment"), 1, 200, &options.fragment, &error) ||
        !ReadNumber(parser, QStringLiteral("close-after"), 1, 1000000000, &options.closeAfter,
                    &error) ||
        !ReadNumber(parser, QStringLiteral("delay-ms"), 0, 3600000, &options.delayMs, &error) ||
        !ReadNumber(parser, QStringLiteral("seed"), 1, 2147483647, &seed, &error)) {
        return Fail(1, error);
    }
    options.seed = quint32(seed);
    for (const QString& text : parser.values(QStringLiteral("fail"))) {
        bool ok = false;
        const int code = text.toInt(&ok, 0);
        if (!ok || code < 0 || code > 255) {
            return Fail(
                1,
                QStringLiteral("--fail wants a command code from 0 to 255, not \"%1\"").arg(text));
        }
        options.failCodes.append(code);
    }
    options.stray = parser.isSet(QStringLiteral("stray"));
    options.form72 = parser.isSet(QStringLiteral("form72"));
    options.silent = parser.isSet(QStringLiteral("silent"));
    options.quiet = parser.isSet(QStringLiteral("quiet"));
    options.statePath = parser.value(QStringLiteral("state"));

    const QHostAddress address(parser.value(QStringLiteral("listen")));
    if (address.isNull()) {
        return Fail(1, QStringLiteral("--listen wants an IP address, not \"%1\"")
                           .arg(parser.value(QStringLiteral("listen"))));
    }

    DeviceSimulator simulator(options);
    if (simulator.loadStateFile(&error) == StateFileStatus::Invalid) {
        return Fail(2, QStringLiteral("refusing the state file: %1").arg(error));
    }
    if (!simulator.listen(address)) {
        return Fail(1, QStringLiteral("cannot listen on %1:65530: %2")
                           .arg(address.toString(), simulator.errorString()));
    }
    // Always printed: scripts wait for this line before they connect.
    std::fprintf(stdout, "listening on %s:%u\n", qPrintable(address.toString()),
                 unsigned(tarnel::kDevicePort));
    if (!options.quiet && (options.fragment > 0 || options.stray)) {
        std::fprintf(stdout, "seed %u\n", unsigned(simulator.seed()));
    }
    std::fflush(stdout);

    const int signalFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        return Fail(1, QStringLiteral("cannot watch SIGINT and SIGTERM"));
    }
    QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [signalFd, &options] {
        signalfd_siginfo info;
        if (read(signalFd, &info, sizeof info) == ssize_t(sizeof info) && !options.quiet) {
            std::fprintf(stdout, "signal %u: stopping\n", info.ssi_signo);
            std::fflush(stdout);
        }
        QCoreApplication::quit();
    });

    const int result = app.exec();
    simulator.closeAllConnections();
    close(signalFd);
    return result;
}
