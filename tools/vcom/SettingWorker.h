// The exchanges with units' configuration ports that the ports ask for (a channel's setting
// read, set or put back), in the order asked, on a
// thread of their own, so that a silent unit holds up no port's bytes. Answers come back
// through a descriptor the event loop watches.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QString>

#include "Port.h"

namespace tarnel::vcom {

class SettingWorker {
  public:
    explicit SettingWorker(int timeoutMs);
    ~SettingWorker();
    SettingWorker(const SettingWorker&) = delete;
    SettingWorker& operator=(const SettingWorker&) = delete;

    struct SettingResult {
        SettingRequest request;
        Expected<uint8_t> serial;  // the setting read, or the one the unit took; or why not
    };

    void Post(const SettingRequest& request);
    // Readable once an answer waits.
    int fd() const { return m_pipe[0]; }
    // The answers so far, in order.
    std::deque<SettingResult> Take();

  private:
    void Run();
    SettingResult Exchange(const SettingRequest& request) const;

    int m_timeoutMs;
    int m_pipe[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<SettingRequest> m_requests;
    std::deque<SettingResult> m_answers;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace tarnel::vcom
