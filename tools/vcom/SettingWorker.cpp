/*
 * Carries setting requests from the event loop's thread to one worker thread and brings the
 * answers back. Post queues a request, Run takes them one at a time through Exchange, and a byte
 * in the pipe makes the descriptor readable until Take collects the answers. One mutex guards both
 * queues and the stop flag. It is not held during an exchange, so neither Post nor Take waits for
 * a unit.
 */
#include "SettingWorker.h"

#include <fcntl.h>
#include <unistd.h>

#include "UnitClient.h"

namespace tarnel::vcom {

SettingWorker::SettingWorker(int timeoutMs) : m_timeoutMs(timeoutMs) {
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
    }
    m_thread = std::thread([this] { Run(); });
}

SettingWorker::~SettingWorker() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    // The join waits for an exchange in progress. The pipe is closed only afterwards, so Run
    // cannot write to a closed descriptor.
    m_thread.join();
    for (const int fd : m_pipe) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void SettingWorker::Post(const SettingRequest& request) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_wake.notify_one();
}

std::deque<SettingWorker::SettingResult> SettingWorker::Take() {
    char drained[64];
    // Emptied before the answers are taken: the other way round, an answer queued in between would
    // lose its byte and wait unannounced.
    while (read(m_pipe[0], drained, sizeof drained) > 0) {
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<SettingResult> answers;
    answers.swap(m_answers);
    return answers;
}

SettingWorker::SettingResult SettingWorker::Exchange(const SettingRequest& request) const {
    if (request.kind != SettingKind::Read) {
        const Expected<void> set =
            SetSerial(request.unit, request.channel, request.serial, m_timeoutMs);
        return {request, set ? Expected<uint8_t>(request.serial) : set.error()};
    }
    const Expected<DecodedConfig> config = ReadConfiguration(request.unit, m_timeoutMs);
    if (!config) {
        return {request, config.error()};
    }
    // Must come before the index below: channel 3 of a 2-channel unit fails here, while channel 2
    // reads element 1.
    if (!config->serial || request.channel > config->channels) {
        Failure none = Unsupported(
            QString(), QStringLiteral("the unit's configuration carries no serial setting for it"));
        none.address = request.unit;
        return {request, none};
    }
    return {request, config->config.channels[size_t(request.channel - 1)].serial};
}

void SettingWorker::Run() {
    for (;;) {
        SettingRequest request{};
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_requests.empty(); });
            if (m_stop) {
                return;
            }
            request = m_requests.front();
            m_requests.pop_front();
        }
        const SettingResult answer = Exchange(request);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_answers.push_back(answer);
        }
        const char one = 1;
        [[maybe_unused]] const ssize_t n = write(m_pipe[1], &one, 1);
    }
}

}  // namespace tarnel::vcom
