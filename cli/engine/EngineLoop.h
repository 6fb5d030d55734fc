// The engine's inside: one loop of a run on its own thread and epoll set, running the
// conversations of the targets it takes, and what the loops of a run share. Only the engine's
// own files include it.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "engine/Conversation.h"
#include "engine/Engine.h"
#include "engine/RunObserver.h"
#include "eventloop/Reactor.h"

namespace tarnel::cli {

// The system is out of file descriptors, for the process or for all.
inline bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

// What the engine hands to the calling thread; called on the engine thread.
struct EngineOutput {
    std::function<void(size_t index, DeviceResult result)> result;
    std::function<void(RunWarning warning)> warning;
    // Every command frame written and frame read, with the peer; none when empty (--verbose).
    std::function<void(uint32_t peer, bool sent, QByteArray frame)> frame;
};

// What the loops of one run share: the next target to start and the signals that came.
struct FleetShared {
    std::atomic<size_t> next{0};
    std::atomic<int> signal{0};  // the first one
    std::atomic<int> count{0};   // how many came
    // Standard output went (SIGPIPE in the pipe): no new device starts, and those in progress
    // finish their run, so that none is left half done by it.
    std::atomic<bool> outputLost{false};
    std::vector<EngineLoop*> loops;
};

class EngineLoop {
  public:
    EngineLoop(const std::vector<uint32_t>& addresses, const FleetOptions& options,
               const DeviceWork& work, EngineOutput output, FleetShared& shared, int cap,
               RunObserver* observer, bool saidDescriptors);
    ~EngineLoop();
    EngineLoop(const EngineLoop&) = delete;
    EngineLoop& operator=(const EngineLoop&) = delete;
    // Another loop read a signal: this one takes it at its next turn.
    void Nudge() const;
    // Why the loop cannot run (its reactor's), none when it can.
    const std::optional<Failure>& broken() const { return m_reactor.broken(); }

    // Runs devices until none is left to start or run, or a signal stops them.
    void Run();

    const FleetOptions& options() const { return m_options; }
    Reactor& reactor() { return m_reactor; }
    bool stopping() const { return m_signal != 0; }
    RunObserver* observer() const { return m_observer; }
    void Frame(uint32_t peer, bool sent, const QByteArray& frame) const {
        if (m_output.frame) {
            m_output.frame(peer, sent, frame);
        }
    }
    // A journal that cannot be written any more starts no new device: what it would do could
    // not be told after a crash.
    bool observerLost() const { return observer() != nullptr && observer()->lost(); }
    void Ready(Conversation* c) { m_ready.push_back(c); }
    // A conversation's deadline, for the timer heap (0: none).
    void Deadline(Conversation* c, int64_t at);
    // The socket could not be opened for want of descriptors: the connection waits for one.
    void NeedDescriptor(Conversation* c);
    int Holding() const;  // conversations that hold a socket

  private:
    void StartDevices();
    void ResumeReady();
    void Finished(Conversation* c);
    void RetryWaiting();
    void OnInterrupt();
    void TakeSignals();
    bool Current(int64_t at, size_t index) const;
    int NextTimeout();
    void ExpireDeadlines();

    const std::vector<uint32_t>& m_addresses;
    const FleetOptions& m_options;
    const DeviceWork& m_work;
    EngineOutput m_output;
    FleetShared& m_shared;
    Reactor m_reactor;
    int m_cap = 1;
    RunObserver* m_observer;
    // The limit of open files was said before the run: a shortage later is said only when
    // it lowers the count further.
    bool m_saidDescriptors = false;
    int m_nudge = -1;
    int m_signal = 0;
    int m_signals = 0;  // taken from the shared count
    std::vector<std::unique_ptr<Conversation>> m_running;
    std::deque<Conversation*> m_ready;
    std::deque<Conversation*> m_waiting;   // for a descriptor
    std::vector<Conversation*> m_byIndex;  // the running conversation of each target
};

// The limit of open files raised and the table of descriptors grown for `connections` more
// than are open (ReserveDescriptors), before the run's threads exist.
void ReserveConnections(int connections);

// Runs the fleet on as many loops as it is worth, each on its own thread and epoll set, the
// targets taken in order by whichever loop has room; returns the signal that stopped it.
int RunLoops(const std::vector<uint32_t>& addresses, const FleetOptions& options,
             const DeviceWork& work, const EngineOutput& output);

}  // namespace tarnel::cli
