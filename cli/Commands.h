// One function per command of tarnel-cli. Each checks its input completely before it connects
// anywhere (exit 2), then runs the devices and reports.
#pragma once

#include <QCommandLineParser>
#include <QStringList>

#include "Console.h"

namespace tarnel::cli {

struct Invocation {
    const QCommandLineParser& parser;
    QStringList args;  // positional arguments after the command word
    int timeoutMs;
    Console& console;
};

int ShowCommand(const Invocation& in);
int ExportCommand(const Invocation& in);
int ApplyCommand(const Invocation& in);
int SetCommand(const Invocation& in);
int ConfirmCommand(const Invocation& in);
int ScanCommand(const Invocation& in);
int HistoryCommand(const Invocation& in);
int JournalCommand(const Invocation& in);

// Prints "tarnel-cli: message" on standard error and gives exit code 2.
int InputError(Console& console, const QString& message);

}  // namespace tarnel::cli
