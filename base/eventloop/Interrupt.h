// SIGINT and SIGTERM during a fleet run: the handler only writes the signal's number into a
// pipe that the engine watches, so that the run can end in order. Outside a run the signal
// has its default effect.
#pragma once

namespace tarnel {

// Installs the handlers (the program's main does, the in-process tests do not).
void InstallInterruptHandlers();
// The pipe's read end, made on first use.
int InterruptReadFd();
// What the handler does with a signal during a run; tests call it to interrupt a run.
void RequestInterrupt(int signal);

// While one exists, a signal is handed to the run instead of ending the program. They nest:
// only the outermost clears what an earlier run left in the pipe.
class ActiveRun {
  public:
    ActiveRun();
    ~ActiveRun();
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;
};

}  // namespace tarnel
