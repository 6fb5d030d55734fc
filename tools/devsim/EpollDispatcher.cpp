#include "EpollDispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace tarnel::devsim {

namespace {

// Microseconds, so that no timer fires before its interval is up.
int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int CeilMs(int64_t us) {
    // Rounds up, because waking early would find the timer not yet due and spin: 1500 us becomes 2
    // ms, 1 us becomes 1 ms. Overdue times give 0. The cap of 60000 merely makes a longer wait
    // come round again after a minute.
    return int(std::clamp<int64_t>((us + 999) / 1000, 0, 60000));
}

// EPOLLHUP and EPOLLERR are reported by epoll without being asked for. Counting them as readable
// lets the reader find the end or the error through its own read.
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;

}  // namespace

EpollDispatcher::EpollDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent), m_events(256) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    // The wake descriptor is watched like a socket, so that wakeUp can end a wait that has no
    // timeout.
    if (m_epoll < 0 || m_wake < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0) {
        // A thread that cannot wait for its sockets cannot simulate anything.
        std::perror("tarnel-devsim: the event dispatcher cannot start");
        std::abort();
    }
}

EpollDispatcher::~EpollDispatcher() {
    close(m_wake);
    close(m_epoll);
}

void EpollDispatcher::Rewatch(int fd) {
    Watch& w = m_watches[fd];
    uint32_t events = 0;
    events |= w.read != nullptr ? uint32_t(EPOLLIN | EPOLLRDHUP) : 0u;
    events |= w.write != nullptr ? uint32_t(EPOLLOUT) : 0u;
    events |= w.exception != nullptr ? uint32_t(EPOLLPRI) : 0u;
    if (events == w.events) {
        if (events == 0) {
            m_watches.erase(fd);
        }
        return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    const int op = w.events == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    // A descriptor closed before its notifier ended has left the set with its close.
    if (epoll_ctl(m_epoll, op, fd, &ev) != 0 &&
        !(op == EPOLL_CTL_DEL && (errno == EBADF || errno == ENOENT))) {
        qWarning("tarnel-devsim: descriptor %d cannot be watched: %s", fd, strerror(errno));
    }
    w.events = events;
    if (events == 0) {
        m_watches.erase(fd);
    }
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    // Creates the entry on first use with no events registered, which Rewatch then takes as an
    // add.
    Watch& w = m_watches[int(notifier->socket())];
    switch (notifier->type()) {
        case QSocketNotifier::Read:
            w.read = notifier;
            break;
        case QSocketNotifier::Write:
            w.write = notifier;
            break;
        case QSocketNotifier::Exception:
            w.exception = notifier;
            break;
    }
    Rewatch(int(notifier->socket()));
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const auto it = m_watches.find(int(notifier->socket()));
    if (it == m_watches.end()) {
        return;
    }
    // A slot is cleared only if it holds this very notifier, so a late unregistration cannot
    // remove a newer notifier of the same kind.
    for (QSocketNotifier** slot : {&it->second.read, &it->second.write, &it->second.exception}) {
        if (*slot == notifier) {
            *slot = nullptr;
        }
    }
    Rewatch(int(notifier->socket()));
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                    QObject* object) {
    // The interval comes in milliseconds and due times are in microseconds: 20 is due 20000 us
    // from now, 0 at once.
    const int64_t due = NowUs() + interval * 1000;
    m_timers[timerId] = Timer{interval, timerType, object, due};
    m_due.push({due, timerId});
}

bool EpollDispatcher::unregisterTimer(int timerId) {
    return m_timers.erase(timerId) != 0;  // its heap entries go stale
}

bool EpollDispatcher::unregisterTimers(QObject* object) {
    bool any = false;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->second.object == object) {
            it = m_timers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(
    QObject* object) const {
    QList<TimerInfo> list;
    for (const auto& [id, t] : m_timers) {
        if (t.object == object) {
            list.append(TimerInfo(id, int(t.interval), t.type));
        }
    }
    return list;
}

int EpollDispatcher::remainingTime(int timerId) {
    const auto it = m_timers.find(timerId);
    return it == m_timers.end() ? -1 : CeilMs(it->second.due - NowUs());
}

void EpollDispatcher::wakeUp() {
    const uint64_t one = 1;
    // Retried only when a signal cut the write short. Should the counter be full, the write fails,
    // but the descriptor is readable already and the wake-up is not lost.
    while (write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EpollDispatcher::interrupt() {
    // Set before the wake-up, so the flag is already up when the loop comes out of its wait.
    m_interrupted = true;
    wakeUp();
}

// Milliseconds epoll may wait: until the next timer, at most; 0 when it may not wait.
int EpollDispatcher::WaitMs(bool mayWait) {
    while (!m_due.empty()) {
        const auto it = m_timers.find(m_due.top().id);
        // Both tests are needed: the timer may be gone, or its id may have been given a new due
        // time, in which case another heap entry stands for it.
        if (it != m_timers.end() && it->second.due == m_due.top().at) {
            break;
        }
        m_due.pop();  // stale
    }
    if (!mayWait) {
        return 0;
    }
    if (m_due.empty()) {
        // Without timers epoll waits with no limit, until a socket or wakeUp ends it.
        return -1;
    }
    return CeilMs(m_due.top().at - NowUs());
}

bool EpollDispatcher::DeliverSockets(int ready) {
    bool any = false;
    for (int k = 0; k < ready; ++k) {
        const int fd = m_events[size_t(k)].data.fd;
        const uint32_t events = m_events[size_t(k)].events;
        if (fd == m_wake) {
            // Reading resets the counter, however many wake-ups it holds. Left unread, the
            // descriptor would stay ready and no later wait would block.
            uint64_t count = 0;
            (void)!read(m_wake, &count, sizeof count);
            continue;
        }
        // Looked up afresh for each kind: a notifier delivered to may end another.
        for (const QSocketNotifier::Type type :
             {QSocketNotifier::Read, QSocketNotifier::Write, QSocketNotifier::Exception}) {
            const auto it = m_watches.find(fd);
            if (it == m_watches.end()) {
                break;
            }
            QSocketNotifier* n = type == QSocketNotifier::Read    ? it->second.read
                                 : type == QSocketNotifier::Write ? it->second.write
                                                                  : it->second.exception;
            const uint32_t wanted = type == QSocketNotifier::Read ? kReadEvents
                                    : type == QSocketNotifier::Write
                                        ? EPOLLOUT | EPOLLERR | EPOLLHUP
                                        : EPOLLPRI;
            // An error or hang-up matches both the read and the write mask, so one event can
            // activate both notifiers of a descriptor.
            if (n != nullptr && (events & wanted) != 0) {
                QEvent activation(QEvent::SockAct);
                QCoreApplication::sendEvent(n, &activation);
                any = true;
            }
        }
    }
    return any;
}

// Fires each timer due now once; a repeating timer is due again an interval later (a zero
// timer at the next pass, after the sockets).
bool EpollDispatcher::FireTimers() {
    const int64_t now = NowUs();
    std::vector<int> due;
    while (!m_due.empty() && m_due.top().at <= now) {
        const Due d = m_due.top();
        m_due.pop();
        const auto it = m_timers.find(d.id);
        if (it != m_timers.end() && it->second.due == d.at) {
            // Counts from the planned time, so lateness does not add up: with an interval of 100
            // ms, due at 1000 and fired at 1030, the next is 1100. Fired at 1250, the missed
            // rounds are dropped and it is due at 1250, in the next pass.
            it->second.due = std::max<int64_t>(now, d.at + it->second.interval * 1000);
            due.push_back(d.id);
        }
    }
    for (const int id : due) {
        // Pushed back only after the collecting loop, which would otherwise pop a zero timer again
        // without end. It also comes before any handler runs, while all these ids are still in the
        // map.
        m_due.push({m_timers[id].due, id});
    }
    for (const int id : due) {
        // An earlier handler in this round may have stopped this timer, and then it must not fire.
        const auto it = m_timers.find(id);
        if (it != m_timers.end()) {
            QTimerEvent event(id);
            QCoreApplication::sendEvent(it->second.object, &event);
        }
    }
    return !due.empty();
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    m_interrupted = false;
    emit awake();
    QCoreApplication::sendPostedEvents();  // a post meanwhile wakes the wait below at once
    // A posted event may have called interrupt, and the loop must then return instead of waiting.
    const bool mayWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted;
    const int waitMs = WaitMs(mayWait);
    if (waitMs != 0) {
        emit aboutToBlock();
    }
    // At most 256 events are taken in a pass. The watches are level-triggered, so sockets beyond
    // that are still reported by the next one.
    int ready = epoll_wait(m_epoll, m_events.data(), int(m_events.size()), waitMs);
    if (ready < 0) {
        ready = 0;  // EINTR: the loop comes round again
    }
    emit awake();
    bool any = false;
    if (!(flags & QEventLoop::ExcludeSocketNotifiers)) {
        any = DeliverSockets(ready);
    }
    if (!(flags & QEventLoop::X11ExcludeTimers)) {
        // FireTimers stands first so that it runs even when a socket was already delivered.
        any = FireTimers() || any;
    }
    return any;
}

}  // namespace tarnel::devsim
