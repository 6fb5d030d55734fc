// tarnel-cli as a function, so that the tests can run it in-process against simulators on the
// calling thread: the devices are driven from the engine's thread while this thread's event
// loop runs.
#pragma once

#include <QIODevice>
#include <QStringList>

namespace tarnel::cli {

struct CliIo {
    QIODevice* out = nullptr;
    QIODevice* err = nullptr;
    bool progress = false;       // standard error is a terminal: show a progress line
    bool outIsTerminal = false;  // standard output is that same terminal
};

// arguments without the program name; returns the exit code (0, 1, 2 or 3; 130 or 143 when
// an interrupt stopped a run).
int RunCli(const QStringList& arguments, const CliIo& io);

}  // namespace tarnel::cli
