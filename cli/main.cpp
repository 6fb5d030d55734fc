// tarnel-cli: scriptable provisioning of one device server or a fleet of them.
#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>
#include <QFile>

#include "Cli.h"
#include "Interrupt.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNEL_VERSION));
    // Straight to the descriptors, no C library buffer: each result line is out as soon as it
    // is written, to a terminal, a pipe or a file alike.
    QFile out;
    QFile err;
    out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    tarnel::cli::InstallInterruptHandlers();
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const bool errTerminal = isatty(STDERR_FILENO) == 1;
    return tarnel::cli::RunCli(
        arguments, {&out, &err, errTerminal, errTerminal && isatty(STDOUT_FILENO) == 1});
}
