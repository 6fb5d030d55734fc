#include "eventloop/Reactor.h"

#include <unistd.h>

#include <cerrno>

namespace tarnel {

Reactor::Reactor() {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        m_broken = Failure{Cause::noEventLoop, errno};
    }
}

Reactor::~Reactor() {
    if (m_epoll >= 0) {
        close(m_epoll);
    }
}

bool Reactor::Add(int fd, uint32_t events, void* tag) {
    epoll_event e{};
    e.events = events;
    e.data.ptr = tag;
    return epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) == 0;
}

bool Reactor::Modify(int fd, uint32_t events, void* tag) {
    epoll_event e{};
    e.events = events;
    e.data.ptr = tag;
    return epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &e) == 0;
}

void Reactor::Remove(int fd) {
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);  // closing it would take it out too
}

int64_t Reactor::Next(const std::function<bool(int64_t, size_t)>& current) {
    while (!m_timers.empty() && !current(m_timers.top().first, m_timers.top().second)) {
        m_timers.pop();
    }
    return m_timers.empty() ? 0 : m_timers.top().first;
}

void Reactor::Expire(int64_t now, const std::function<bool(int64_t, size_t)>& current,
                     const std::function<void(size_t)>& fire) {
    std::vector<Timer> again;
    while (!m_timers.empty() && m_timers.top().first <= now) {
        const Timer t = m_timers.top();
        m_timers.pop();
        if (current(t.first, t.second)) {
            fire(t.second);
            if (current(t.first, t.second)) {
                again.push_back(t);
            }
        }
    }
    for (const Timer& t : again) {
        m_timers.push(t);
    }
}

int Reactor::Wait(epoll_event* events, int capacity, int timeoutMs) {
    const int n = epoll_wait(m_epoll, events, capacity, timeoutMs);
    return n < 0 && errno == EINTR ? 0 : n;
}

}  // namespace tarnel
