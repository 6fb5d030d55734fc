// What a command is given: the parsed line, its positional arguments, the timeout and the
// console it speaks through.
#pragma once

#include <QCommandLineParser>
#include <QStringList>

#include "report/Console.h"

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
    bool given(const char* name) const {
        return options.contains(QLatin1String(name)) && parser.isSet(QLatin1String(name));
    }
};

// Prints "tarnel-cli: message" on standard error and gives exit code 2.
int InputError(Console& console, const QString& message);

}  // namespace tarnel::cli
