// The one engine of a run: every device's connection driven with non-blocking sockets and
// epoll, so that -j costs sockets, not threads. A large run is spread over a few loops, one per
// core up to eight, each on its own thread with its own epoll set, taking the next target
// whenever it has room. Each device's run is a coroutine on a Conversation (connect, exchange a
// batch of commands) that reads as straight-line code. Results reach the calling thread, whose
// event loop keeps running meanwhile (in-process simulators live there in the tests), in the
// order of the addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "eventloop/Task.h"
#include "model/DeviceResult.h"

namespace tarnel::cli {

class Conversation;
class RunObserver;

struct FleetOptions {
    int jobs = 16;
    int window = 1;  // commands of one device in flight
    int timeoutMs = 1500;
    RunObserver* observer = nullptr;  // the journal, when the run keeps one
    // An interrupt ends the devices in progress at once, as a second one does, instead of
    // waiting for the answers on the wire: for runs that only read.
    bool abandonOnInterrupt = false;
};

// What went wrong with the run itself, as values: the cause and its numbers; the caller says it.
struct RunWarning {
    enum class Cause {
        SignalsUnwatched,  // SIGINT and SIGTERM cannot be watched: they end the program at once
        SignalNotShared,   // a signal may not reach every thread of the run
        OutOfDescriptors,  // the run goes on with connections at once from now on
        DescriptorLimit,   // the limit of open files allows connections of the targets' share
        EventLoopFailed,
    };
    Cause cause;
    int error = 0;        // the errno, where there is one
    int connections = 0;  // at once, from now on
    int jobs = 0;         // -j as given
    int share = 0;        // what -j comes to for these targets
};

// A device's run: it returns the device's result.
using DeviceWork = std::function<Task<DeviceResult>(Conversation&)>;

// What a run tells its caller, each on the calling thread; only result is required.
struct FleetCallbacks {
    std::function<void(const DeviceResult&)> result;
    // Before the first device and after each one is done.
    std::function<void(int done, int total, int failures)> progress;
    std::function<void()> ended;  // the run is over, before RunFleet returns
    // What went wrong with the run itself (signals, descriptors, the event loop).
    std::function<void(const RunWarning&)> warning;
    // Every command frame written and frame read, with its peer and when; none when empty.
    std::function<void(const QDateTime& at, uint32_t peer, bool sent, const QByteArray& frame)>
        frame;
    // Asked as the run starts: nothing of the run can reach its reader (a lost output).
    std::function<bool()> outputLost;
};

// Runs work for every address, at most jobs at once, and tells each result on the calling
// thread, in the order of the addresses, as soon as it and every one before it are
// done. On an interrupt (see Interrupt.h) no new device is started, the devices in progress
// send nothing more, and the rest get status notStarted. When standard output goes (outputLost,
// or the console puts SIGPIPE in the pipe) no new device is started either, but those in progress
// finish their run (one that abandons them on an interrupt stops as on one). Returns the highest
// exit code, or 130/143/141 after SIGINT/SIGTERM/a lost output.
int RunFleet(const std::vector<uint32_t>& addresses, const FleetOptions& options,
             const DeviceWork& work, const FleetCallbacks& told);

}  // namespace tarnel::cli
