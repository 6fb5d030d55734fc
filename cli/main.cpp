// tarnel-cli: scriptable provisioning of one device server or a fleet of them.
#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>

#include "Cli.h"
#include "eventloop/Interrupt.h"
#include "report/Console.h"

int main(int argc, char** argv) {
    // Before anything opens a file: a standard descriptor started closed must not be taken by
    // a file the program opens later, or the report would be written into it.
    bool closed[3] = {};
    for (int fd = 0; fd < 3; ++fd) {
        tarnel::cli::DescriptorDevice::HoldIfClosed(fd, &closed[fd]);
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNEL_VERSION));
    // Straight to the descriptors, no C library buffer: each result line is out as soon as it
    // is written, to a terminal, a pipe or a file alike.
    tarnel::cli::DescriptorDevice out(STDOUT_FILENO);
    tarnel::cli::DescriptorDevice err(STDERR_FILENO);
    if (closed[STDOUT_FILENO]) {
        out.MarkClosed();
    }
    if (closed[STDERR_FILENO]) {
        err.MarkClosed();
    }
    tarnel::InstallInterruptHandlers();
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const bool errTerminal = isatty(STDERR_FILENO) == 1;
    return tarnel::cli::RunCli(
        arguments, {&out, &err, errTerminal, errTerminal && isatty(STDOUT_FILENO) == 1});
}
