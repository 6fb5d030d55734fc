// tarnel-cli: scriptable provisioning of one device server or a fleet of them.
#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>
#include <QFile>

#include "Cli.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNEL_VERSION));
    QFile out;
    QFile err;
    out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return tarnel::cli::RunCli(arguments, {&out, &err, isatty(STDERR_FILENO) == 1});
}
