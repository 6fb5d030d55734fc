// The engine's reactor: one epoll set for every descriptor of a run and a heap of timers, each
// system call's result checked. A timer is a (due time, key) pair; the owner says whether a
// key's timer is still the one it set, so that moved or ended timers are passed over.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "base/Failure.h"

namespace tarnel {

class Reactor {
  public:
    Reactor();
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // Why the reactor cannot run (Cause::noEventLoop), none when it can.
    const std::optional<Failure>& broken() const { return m_broken; }
    // Each false with errno.
    bool Add(int fd, uint32_t events, void* tag);
    bool Modify(int fd, uint32_t events, void* tag);
    void Remove(int fd);

    // A timer at monotonic ms `at` for key.
    void Schedule(int64_t at, size_t key) { m_timers.emplace(at, key); }
    // The soonest timer still current (current(at, key)), 0 when there is none.
    int64_t Next(const std::function<bool(int64_t at, size_t key)>& current);
    // Fires every current timer due by now; one whose firing left it current fires again at
    // the next turn, as it is still due.
    void Expire(int64_t now, const std::function<bool(int64_t at, size_t key)>& current,
                const std::function<void(size_t key)>& fire);

    // Waits for events up to timeoutMs (-1: no bound); their count, or -1 with errno (EINTR
    // is no failure: 0).
    int Wait(epoll_event* events, int capacity, int timeoutMs);

  private:
    using Timer = std::pair<int64_t, size_t>;
    int m_epoll = -1;
    std::optional<Failure> m_broken;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> m_timers;
};

}  // namespace tarnel
