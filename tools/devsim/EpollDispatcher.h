// An event dispatcher for the simulator's worker threads on epoll: a wake-up costs what is
// ready, not a scan of every socket the thread holds (each unit listens on its port and its
// channels' ports, so a thread holds hundreds). Socket notifiers are level-triggered, as Qt's
// own are; timers are kept in a heap of due times.
//
//   QThread thread;
//   thread.setEventDispatcher(new tarnel::devsim::EpollDispatcher);  // before start()
#pragma once

#include <atomic>
#include <cstdint>
#include <queue>
#include <unordered_map>
#include <vector>

#include <sys/epoll.h>

#include <QAbstractEventDispatcher>

class QSocketNotifier;

namespace tarnel::devsim {

class EpollDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
  public:
    explicit EpollDispatcher(QObject* parent = nullptr);
    ~EpollDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

  private:
    // The notifiers of one descriptor, one of each kind at most.
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        uint32_t events = 0;  // what epoll watches for it now
    };
    struct Timer {
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        int64_t due = 0;  // monotonic microseconds
    };
    // A due time in the heap; stale when the timer is gone or has another due time.
    struct Due {
        int64_t at;
        int id;
        bool operator>(const Due& other) const { return at > other.at; }
    };

    void Rewatch(int fd);
    int WaitMs(bool mayWait);
    bool DeliverSockets(int ready);
    bool FireTimers();

    int m_epoll = -1;
    int m_wake = -1;  // an eventfd
    std::atomic<bool> m_interrupted{false};
    std::unordered_map<int, Watch> m_watches;
    std::unordered_map<int, Timer> m_timers;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> m_due;
    std::vector<epoll_event> m_events;
};

}  // namespace tarnel::devsim
