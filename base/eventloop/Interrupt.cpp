#include "eventloop/Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarnel {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_runActive{false};
int g_runDepth = 0;  // runs inside a command that holds one across them (commission)

void MakePipe() {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void OnSignal(int signal) {
    if (!g_runActive.load()) {
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &number, 1);
    errno = saved;
}

}  // namespace

void InstallInterruptHandlers() {
    MakePipe();
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away is seen as EPIPE on the write, and the run ends in order.
    ::signal(SIGPIPE, SIG_IGN);
}

int InterruptReadFd() {
    MakePipe();
    return g_pipe[0];
}

void RequestInterrupt(int signal) {
    MakePipe();
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &number, 1);
}

ActiveRun::ActiveRun() {
    MakePipe();
    if (g_runDepth++ > 0) {
        return;  // a signal for the outer run stays in the pipe
    }
    unsigned char stale[64];
    while (read(g_pipe[0], stale, sizeof stale) > 0) {
    }
    g_runActive = true;
}

ActiveRun::~ActiveRun() {
    if (--g_runDepth == 0) {
        g_runActive = false;
    }
}

}  // namespace tarnel
