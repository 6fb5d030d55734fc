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
    QStringList options;    // the names of the options this command takes
    QStringList arguments;  // the whole command line after the program name, as given

    // Whether the command takes the option and it was given (asking the parser of an option
    // it does not define would warn).
    bool Given(const char* name) const {
        return options.contains(QLatin1String(name)) && parser.isSet(QLatin1String(name));
    }
};

int ShowCommand(const Invocation& in);
int ExportCommand(const Invocation& in);
int ApplyCommand(const Invocation& in);
int SetCommand(const Invocation& in);
int ConfirmCommand(const Invocation& in);
int ScanCommand(const Invocation& in);
int HistoryCommand(const Invocation& in);
int JournalCommand(const Invocation& in);
int PlanCommand(const Invocation& in);
int CommissionCommand(const Invocation& in);
int ReportCommand(const Invocation& in);
int RenderCommand(const Invocation& in);
int TestCommand(const Invocation& in);

// Prints "tarnel-cli: message" on standard error and gives exit code 2.
int InputError(Console& console, const QString& message);

}  // namespace tarnel::cli
