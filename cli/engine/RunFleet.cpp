#include "engine/Engine.h"

#include <signal.h>

#include <algorithm>
#include <optional>
#include <thread>

#include <QDateTime>
#include <QEventLoop>

#include "engine/EngineLoop.h"
#include "eventloop/Interrupt.h"

namespace tarnel::cli {

int RunFleet(const std::vector<uint32_t>& addresses, const FleetOptions& options,
             const DeviceWork& work, const FleetCallbacks& told) {
    const int total = int(addresses.size());
    std::vector<std::optional<DeviceResult>> results(addresses.size());
    size_t nextReported = 0;
    int done = 0;
    int failures = 0;
    int exitCode = kExitOk;
    int stoppedBy = 0;  // the signal
    QEventLoop loop;

    // On the calling thread for each finished device.
    const auto finished = [&](size_t index, DeviceResult result) {
        ++done;
        failures += result.ok() ? 0 : 1;
        exitCode = std::max(exitCode, result.exitCode);
        results[index] = std::move(result);
        for (; nextReported < results.size() && results[nextReported]; ++nextReported) {
            told.result(*results[nextReported]);
            results[nextReported].reset();
        }
        if (told.progress) {
            told.progress(done, total, failures);
        }
    };
    EngineOutput output{[&loop, &finished](size_t index, DeviceResult result) {
                            QMetaObject::invokeMethod(
                                &loop,
                                [&finished, index, r = std::move(result)]() mutable {
                                    finished(index, std::move(r));
                                },
                                Qt::QueuedConnection);
                        },
                        [&loop, &told](RunWarning warning) {
                            QMetaObject::invokeMethod(
                                &loop,
                                [&told, warning] {
                                    if (told.warning) {
                                        told.warning(warning);
                                    }
                                },
                                Qt::QueuedConnection);
                        },
                        {}};
    if (told.frame) {
        output.frame = [&loop, &told](uint32_t peer, bool sent, QByteArray frame) {
            // Timed where it happened, told on the calling thread.
            QMetaObject::invokeMethod(
                &loop,
                [&told, at = QDateTime::currentDateTimeUtc(), peer, sent, f = std::move(frame)] {
                    told.frame(at, peer, sent, f);
                },
                Qt::QueuedConnection);
        };
    }

    if (told.progress) {
        told.progress(0, total, 0);
    }
    {
        const ActiveRun active;
        if (told.outputLost && told.outputLost()) {
            RequestInterrupt(SIGPIPE);  // nothing of this run could reach the reader
        }
        ReserveConnections(
            int(std::min<size_t>(size_t(std::max(1, options.jobs)), addresses.size())));
        std::thread thread([&] {
            stoppedBy = RunLoops(addresses, options, work, output);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        thread.join();
    }
    if (told.ended) {
        told.ended();
    }
    if (stoppedBy != 0) {
        return 128 + stoppedBy;
    }
    return exitCode;
}

}  // namespace tarnel::cli
