/*
 * Spreads the device runs over a thread pool and gathers the results on the calling thread.
 * Workers only call work and post its result to the event loop; the counters and result slots are
 * changed by finished, which runs there, so they need no lock.
 */
#include "Fleet.h"

#include <optional>

#include <QEventLoop>
#include <QThreadPool>

namespace tarnel::cli {

int RunFleet(const std::vector<uint32_t>& addresses, int jobs,
             const std::function<DeviceResult(uint32_t)>& work,
             const std::function<void(const DeviceResult&)>& report, Console& console) {
    const int total = int(addresses.size());
    std::vector<std::optional<DeviceResult>> results(addresses.size());
    size_t nextReported = 0;
    int done = 0;
    int failures = 0;
    int exitCode = kExitOk;
    QEventLoop loop;

    // Runs on the calling thread for each finished device.
    const auto finished = [&](size_t index, const DeviceResult& result) {
        results[index] = result;
        ++done;
        failures += result.exitCode != kExitOk;
        exitCode = std::max(exitCode, result.exitCode);
        // Reports as far as results are complete in address order: when device 1 ends before
        // device 0, it waits in its slot and both go out once 0 ends.
        for (; nextReported < results.size() && results[nextReported]; ++nextReported) {
            report(*results[nextReported]);
            results[nextReported].reset();
        }
        console.Progress(done, total, failures);
        if (done == total) {
            loop.quit();
        }
    };

    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, std::min(jobs, total)));
    console.Progress(0, total, 0);
    for (size_t i = 0; i < addresses.size(); ++i) {
        pool.start([&, i] {
            DeviceResult result = work(addresses[i]);
            QMetaObject::invokeMethod(
                &loop, [&finished, i, result] { finished(i, result); }, Qt::QueuedConnection);
        });
    }
    // Without addresses nothing would ever call quit, so the loop is not entered.
    if (total > 0) {
        loop.exec();
    }
    pool.waitForDone();
    console.EndProgress();
    return exitCode;
}

}  // namespace tarnel::cli
