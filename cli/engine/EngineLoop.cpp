/*
 * Runs the devices on one or more epoll loops that share a set of atomics. RunLoops settles how
 * many connections fit, splits them among the loops, and runs the first loop on its own thread and
 * the others beside it. A loop claims the next address from the shared counter, resumes coroutines
 * until none is ready, then waits in epoll for sockets, signals, nudges or a deadline. Results
 * leave through the output with their index, from whichever thread finished the device. A signal
 * is counted in the shared state first and the other loops are nudged afterwards, so each catches
 * up by itself.
 */
#include "engine/EngineLoop.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include <QDir>

#include "engine/RunObserver.h"
#include "eventloop/Clock.h"
#include "eventloop/Interrupt.h"
#include "storage/SmallFile.h"
#include "system/OpenFiles.h"

namespace tarnel::cli {

namespace {

// File descriptors this process has open now.
int OpenDescriptors() {
    // The entries are links, many of them to sockets and pipes, which QDir lists only with the
    // System filter.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The connections that fit beside what is open now under the (raised) limit of open files,
// with room for the journal and the program's own.
int DescriptorRoom() {
    const std::optional<uint64_t> limit = RaiseOpenFileLimit();
    // An unknown limit, or one too large for an int, counts as no bound.
    if (!limit || *limit > uint64_t(INT32_MAX)) {
        return INT32_MAX;
    }
    // With a limit of 1024 and 20 open, 988 connections fit. The result is at least 1, so a tight
    // limit slows the run but does not give it a cap of zero.
    return std::max(1, int(*limit) - OpenDescriptors() - 16);
}

// An observer told of several loops' devices, one call at a time.
class LockedObserver : public RunObserver {
  public:
    // The wrapped observer is held by reference and must outlive this one. The mutex is not
    // recursive, so the inner observer must not call back into the wrapper.
    explicit LockedObserver(RunObserver& inner) : m_inner(inner) {}
    void Started(uint32_t address) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Started(address);
    }
    void Identified(uint32_t address, uint32_t at, const MacAddress& mac) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Identified(address, at, mac);
    }
    void Outcome(uint32_t address, const QByteArray& command, CommandOutcome outcome) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Outcome(address, command, outcome);
    }
    void Ended(const DeviceResult& result) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Ended(result);
    }
    int64_t wakeAt() const override {
        const std::lock_guard lock(m_mutex);
        return m_inner.wakeAt();
    }
    void Wake(int64_t now) override {
        const std::lock_guard lock(m_mutex);
        m_inner.Wake(now);
    }
    bool lost() const override {
        const std::lock_guard lock(m_mutex);
        return m_inner.lost();
    }

  private:
    RunObserver& m_inner;
    mutable std::mutex m_mutex;
};

// Devices one loop works on at least before the run takes another thread, and the most
// threads it takes: a small run stays on one thread, as its peers' own work bounds it.
constexpr int kDevicesPerThread = 64;
constexpr int kMaxThreads = 8;

// A cap of 127 gives one thread, 200 gives three and 1000 gives eight, if there are that many
// cores. hardware_concurrency may return 0, which would leave clamp with an upper bound below its
// lower one.
int ThreadsFor(int cap) {
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(cap / kDevicesPerThread, 1, std::min(cores, kMaxThreads));
}

}  // namespace

EngineLoop::EngineLoop(const std::vector<uint32_t>& addresses, const FleetOptions& options,
                       const DeviceWork& work, EngineOutput output, FleetShared& shared, int cap,
                       RunObserver* observer, bool saidDescriptors)
    : m_addresses(addresses),
      m_options(options),
      m_work(work),
      m_output(std::move(output)),
      m_shared(shared),
      m_cap(cap),
      m_observer(observer),
      m_saidDescriptors(saidDescriptors) {
    // The interrupt pipe's tag is null; the nudge from another loop's is &m_nudge.
    if (!broken() && !m_reactor.Add(InterruptReadFd(), EPOLLIN, nullptr)) {
        // A warning only: the loop still runs its devices without the pipe.
        m_output.warning({RunWarning::Cause::SignalsUnwatched, errno});
    }
    m_nudge = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!broken() && (m_nudge < 0 || !m_reactor.Add(m_nudge, EPOLLIN, &m_nudge))) {
        m_output.warning({RunWarning::Cause::SignalNotShared, errno});
    }
}
EngineLoop::~EngineLoop() {
    // The conversations were given this loop, so they go while its other members still exist.
    m_running.clear();
    if (m_nudge >= 0) {
        close(m_nudge);
    }
}

// Called from other loops' threads. Several nudges may merge into one wakeup, which loses nothing
// because the number of signals is kept in the shared count. A failed write is ignored.
void EngineLoop::Nudge() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_nudge, &one, sizeof one);
}

// Counts open sockets and not running devices, since a device waiting for a descriptor is running
// but holds none.
int EngineLoop::Holding() const {
    return int(std::count_if(m_running.begin(), m_running.end(),
                             [](const auto& c) { return c->m_socket.open(); }));
}

void EngineLoop::NeedDescriptor(Conversation* c) {
    const int holding = Holding();
    if (holding == 0) {  // nothing could free one: waiting would never end
        return c->ConnectDone(Conversation::ConnectEnd::NoDescriptor);
    }
    // Warns the first time, and later only if the number has fallen. With a cap of 100 and 80 open
    // it reports 80; another failure at 80 is silent, one at 60 is reported.
    if (!m_saidDescriptors || holding < m_cap) {
        m_output.warning({RunWarning::Cause::OutOfDescriptors, 0, holding});
        m_saidDescriptors = true;
    }
    m_cap = std::min(m_cap, holding);
    m_waiting.push_back(c);
}

// Serves the queue in order of arrival. A conversation is removed only once its attempt is
// settled, so one that must go on waiting keeps its place at the front.
void EngineLoop::RetryWaiting() {
    while (!m_waiting.empty()) {
        Conversation* c = m_waiting.front();
        if (stopping()) {
            m_waiting.pop_front();
            c->ConnectDone(Conversation::ConnectEnd::Interrupted);
            continue;
        }
        if (c->OpenSocket()) {
            m_waiting.pop_front();
            continue;
        }
        // Kept at once, because later calls may overwrite errno.
        const int error = errno;
        if (OutOfDescriptors(error) && Holding() > 0) {
            return;  // the next one to finish frees one
        }
        m_waiting.pop_front();
        if (OutOfDescriptors(error)) {
            c->ConnectDone(Conversation::ConnectEnd::NoDescriptor);
        } else {
            c->ConnectDone(Conversation::ConnectEnd::Failed, error);
        }
    }
}

void EngineLoop::StartDevices() {
    while (!stopping() && !observerLost() && !m_shared.outputLost.load() &&
           int(m_running.size()) < m_cap && m_shared.next.load() < m_addresses.size()) {
        const size_t index = m_shared.next.fetch_add(1);
        // Another loop may have taken the last address between the check above and fetch_add, so
        // the claimed index is tested again. The counter can therefore end beyond the number of
        // addresses.
        if (index >= m_addresses.size()) {
            break;
        }
        auto c = std::make_unique<Conversation>(*this, m_addresses[index], index);
        m_byIndex[index] = c.get();
        c->m_task = m_work(*c);
        // The task's own handle is queued as if it had been waiting, so ResumeReady needs no
        // special case for a new device.
        c->m_waiting = c->m_task.handle();
        m_ready.push_back(c.get());
        m_running.push_back(std::move(c));
    }
}

void EngineLoop::ResumeReady() {
    while (!m_ready.empty()) {
        Conversation* c = m_ready.front();
        m_ready.pop_front();
        // Cleared before resuming: the coroutine may suspend again and store a new handle, which
        // clearing afterwards would wipe out.
        std::exchange(c->m_waiting, {}).resume();
        if (c->m_task.done()) {
            // From here on the timers left for this device no longer count as current.
            m_byIndex[c->m_index] = nullptr;
            Finished(c);
            const auto it = std::find_if(m_running.begin(), m_running.end(),
                                         [c](const auto& r) { return r.get() == c; });
            // The order of m_running carries no meaning, so the last entry fills the gap and
            // nothing is shifted.
            std::swap(*it, m_running.back());
            m_running.pop_back();
            // Comes after the conversation is destroyed, so that Holding no longer counts it.
            RetryWaiting();
        }
    }
}

// An exception that escapes a device's coroutine becomes that device's failed result, and the
// other devices go on.
void EngineLoop::Finished(Conversation* c) {
    DeviceResult result;
    if (const std::exception_ptr error = c->m_task.error()) {
        QString what = QStringLiteral("an unknown exception");
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
        // The run's own result went with it: what it sent is in the journal, if one is kept.
        result = c->NewResult();
        result.Fail(kExitDevice, DeviceStatus::Failed,
                    QStringLiteral("the run of this device stopped on an internal error (%1); "
                                   "what it sent before is not known here")
                        .arg(what));
    } else {
        result = c->m_task.Result();
    }
    if (observer() != nullptr) {
        observer()->Ended(result);
    }
    // Loops on different threads call this, so the output must accept concurrent calls and results
    // out of address order.
    m_output.result(c->m_index, std::move(result));
}

// The pipe is read by whichever loop gets there first; every loop then takes the count.
void EngineLoop::OnInterrupt() {
    unsigned char numbers[16];
    const ssize_t n = read(InterruptReadFd(), numbers, sizeof numbers);
    for (ssize_t k = 0; k < n; ++k) {
        if (numbers[k] == SIGPIPE && !m_options.abandonOnInterrupt) {
            m_shared.outputLost = true;  // a run that abandons on one stops as on an interrupt
            continue;
        }
        int none = 0;
        // Only the first signal is kept: SIGINT followed by SIGTERM still ends the run as SIGINT.
        // It is stored before the count rises, so a loop that sees the count also finds the
        // signal.
        m_shared.signal.compare_exchange_strong(none, numbers[k]);
        m_shared.count.fetch_add(1);
    }
    // The others may be asleep in epoll and would not notice the shared state until their next
    // event.
    if (n > 0) {
        for (EngineLoop* loop : m_shared.loops) {
            if (loop != this) {
                loop->Nudge();
            }
        }
    }
    TakeSignals();
}

void EngineLoop::TakeSignals() {
    const int count = m_shared.count.load();
    // Takes the signals one by one, even if several came while this loop was busy: with a count of
    // 2 and none taken, the first pass stops the devices and the second aborts them.
    while (m_signals < count) {
        if (++m_signals == 1) {
            m_signal = m_shared.signal.load();
            for (const auto& c : m_running) {
                c->Stop();
            }
            // Conversations queued for a descriptor are let go as interrupted, or they would wait
            // for a socket they no longer need.
            RetryWaiting();
        }
        if (m_signals > 1 || m_options.abandonOnInterrupt) {
            for (const auto& c : m_running) {
                c->Abort();
            }
        }
    }
}

// Zero means no deadline. Earlier timers are not withdrawn: if 5000 is replaced by 6500, the timer
// at 5000 fails the test in Current. Timers carry the index because the conversation may be gone
// when they come due.
void EngineLoop::Deadline(Conversation* c, int64_t at) {
    if (at != 0) {
        m_reactor.Schedule(at, c->m_index);
    }
}

// A timer is current while its conversation runs and still has that deadline.
bool EngineLoop::Current(int64_t at, size_t index) const {
    const Conversation* c = m_byIndex[index];
    return c != nullptr && c->m_deadline == at;
}

int EngineLoop::NextTimeout() {
    int64_t next = m_reactor.Next([this](int64_t at, size_t index) { return Current(at, index); });
    if (observer() != nullptr && observer()->wakeAt() != 0) {
        next = next == 0 ? observer()->wakeAt() : std::min(next, observer()->wakeAt());
    }
    // No deadline gives -1, an endless wait; one already past gives 0. At 10000, a deadline of
    // 10500 gives 500. Waking early at the 60-second bound does no harm, as nothing is due then.
    return next == 0 ? -1 : int(std::clamp<int64_t>(next - MonotonicMs(), 0, 60000));
}

void EngineLoop::ExpireDeadlines() {
    const int64_t now = MonotonicMs();
    m_reactor.Expire(
        now, [this](int64_t at, size_t index) { return Current(at, index); },
        [this](size_t index) { m_byIndex[index]->OnDeadline(); });
    if (observer() != nullptr) {
        observer()->Wake(now);
    }
}

void EngineLoop::Run() {
    if (broken()) {
        return;  // it takes no target
    }
    m_byIndex.assign(m_addresses.size(), nullptr);
    std::vector<epoll_event> events(256);
    while (true) {
        StartDevices();
        if (!m_ready.empty()) {
            ResumeReady();
            continue;  // devices that finished make room for more
        }
        if (m_running.empty()) {
            break;  // StartDevices left none waiting: all done, or stopped
        }
        const int n = m_reactor.Wait(events.data(), int(events.size()), NextTimeout());
        if (n < 0) {
            m_output.warning({RunWarning::Cause::EventLoopFailed, errno});
            for (const auto& c : m_running) {
                c->Abort();
            }
        }
        // Conversations are destroyed in ResumeReady, not during this pass, so the pointers in the
        // batch stay valid until its end.
        for (int k = 0; k < n; ++k) {
            void* tag = events[size_t(k)].data.ptr;
            // Only a pointer conversion: the tag is compared with null and the nudge's address
            // before it is used as a conversation.
            auto* c = static_cast<Conversation*>(tag);
            if (c == nullptr) {
                OnInterrupt();
            } else if (tag == &m_nudge) {
                uint64_t count = 0;
                // Reading resets the counter; otherwise the descriptor would stay readable and
                // epoll would return at once each time.
                [[maybe_unused]] const ssize_t got = read(m_nudge, &count, sizeof count);
                TakeSignals();
            } else {
                c->OnEvents(events[size_t(k)].events);
            }
        }
        ExpireDeadlines();
    }
}

void ReserveConnections(int connections) {
    RaiseOpenFileLimit();
    // Keeps the same margin of 16 as DescriptorRoom: with 20 open, 100 connections reserve 136.
    ReserveDescriptors(uint64_t(OpenDescriptors()) + uint64_t(std::max(0, connections)) + 16);
}

int RunLoops(const std::vector<uint32_t>& addresses, const FleetOptions& options,
             const DeviceWork& work, const EngineOutput& output) {
    // With -j 500 and 40 addresses the cap is 40; zero or a negative number becomes 1.
    int cap = std::max(1, std::min<int>(options.jobs, int(addresses.size())));
    const int room = DescriptorRoom();
    const bool limited = room < cap;
    if (limited) {
        output.warning({RunWarning::Cause::DescriptorLimit, 0, room, options.jobs, cap});
        cap = room;
    }
    const int threads = ThreadsFor(cap);
    // Declared before the loops so that it outlives them. A single loop uses the observer
    // directly, without a lock.
    std::optional<LockedObserver> locked;
    RunObserver* observer = options.observer;
    if (observer != nullptr && threads > 1) {
        observer = &locked.emplace(*observer);
    }
    FleetShared shared;
    std::vector<std::unique_ptr<EngineLoop>> loops;
    for (int t = 0; t < threads; ++t) {
        // The remainder goes to the first loops: 200 over three gives 67, 67 and 66. With several
        // threads each share is at least 64, so none is empty.
        const int share = cap / threads + (t < cap % threads ? 1 : 0);
        loops.push_back(std::make_unique<EngineLoop>(addresses, options, work, output, shared,
                                                     share, observer, limited));
        shared.loops.push_back(loops.back().get());
    }
    // The first loop stands for the run. If only another is broken, its Run returns at once and
    // the remaining loops take the addresses.
    if (const std::optional<Failure>& broken = loops.front()->broken()) {
        for (size_t index = 0; index < addresses.size(); ++index) {
            DeviceResult r;
            r.address = addresses[index];
            r.Fail(kExitUnreachable, DeviceStatus::NotStarted, Reason(*broken));
            output.result(index, std::move(r));
        }
        return 0;
    }
    {
        // Started once all loops exist, since they read shared.loops without a lock. Leaving the
        // block joins the threads, so what follows has the shared state to itself.
        std::vector<std::jthread> others;
        for (size_t t = 1; t < loops.size(); ++t) {
            others.emplace_back([&loops, t] { loops[t]->Run(); });
        }
        loops[0]->Run();
    }  // the others joined
    const int signal = shared.signal.load();
    // A signal takes precedence over a lost output.
    const int stoppedBy = signal != 0 ? signal : shared.outputLost.load() ? SIGPIPE : 0;
    const QString notStarted =
        signal != 0      ? QStringLiteral("not started: the run was interrupted")
        : stoppedBy != 0 ? QStringLiteral("not started: standard output could not be written")
                         : QStringLiteral("not started: the journal could not be written");
    // Addresses from the counter onwards were claimed by no loop. The bound is needed because the
    // counter may overshoot: 102 for 100 addresses leaves nothing to report.
    for (size_t index = std::min(shared.next.load(), addresses.size()); index < addresses.size();
         ++index) {
        DeviceResult r;
        r.address = addresses[index];
        r.Stop(DeviceStatus::NotStarted, notStarted);
        output.result(index, std::move(r));
    }
    if (options.observer != nullptr) {
        options.observer->RunEnded();
    }
    return stoppedBy;
}

}  // namespace tarnel::cli
