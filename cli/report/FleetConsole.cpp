/*
 * Ties a fleet run's events to the console. ConsoleCallbacks fills the engine's callback set with
 * lambdas that write progress, warnings and frames, and the RunFleet overload here passes that set
 * on to the engine's own RunFleet. The lambdas hold the console by reference, so it must outlive
 * the run.
 */
#include "report/FleetConsole.h"

#include "config/Address.h"
#include "storage/SmallFile.h"
#include "wire/FrameDescription.h"
#include "wire/FrameTrace.h"

namespace tarnel::cli {

QString WarningText(const RunWarning& w) {
    switch (w.cause) {
        case RunWarning::Cause::SignalsUnwatched:
            return QStringLiteral(
                       "SIGINT and SIGTERM cannot be watched (%1): they end the "
                       "program at once")
                .arg(SystemError(w.error));
        case RunWarning::Cause::SignalNotShared:
            return QStringLiteral("a signal may not reach every thread of the run (%1)")
                .arg(SystemError(w.error));
        case RunWarning::Cause::OutOfDescriptors:
            return QStringLiteral("out of file descriptors: %1 connections at once from now on")
                .arg(w.connections);
        case RunWarning::Cause::DescriptorLimit:
            // The first arg call fills both places marked %1, so the number of connections is
            // given once and shown twice.
            return QStringLiteral(
                       "the limit of open files allows %1 connections at once; -j %2 "
                       "was given (%3 for these targets), %1 are used")
                .arg(w.connections)
                .arg(w.jobs)
                .arg(w.share);
        case RunWarning::Cause::EventLoopFailed:
            return QStringLiteral("the event loop failed: ") + SystemError(w.error);
    }
    return {};
}

FleetCallbacks ConsoleCallbacks(Console& console,
                                const std::function<void(const DeviceResult&)>& report) {
    FleetCallbacks told;
    // The caller's function is handed on unchanged; reporting a result is left to it.
    told.result = report;
    told.progress = [&console](int done, int total, int failures) {
        console.Progress(done, total, failures);
    };
    told.ended = [&console] { console.EndProgress(); };
    told.warning = [&console](const RunWarning& warning) {
        console.Err(QStringLiteral("tarnel-cli: ") + WarningText(warning));
    };
    // Verbosity is read once, here, so SetVerbose has to be called before the callbacks are made.
    // Otherwise the frame callback stays unset and no trace text is built.
    if (console.verbose()) {
        told.frame = [&console](const QDateTime& at, uint32_t peer, bool sent,
                                const QByteArray& frame) {
            console.Err(TraceLine(at, sent ? TraceDirection::Sent : TraceDirection::Received,
                                  DottedAddress(peer), frame,
                                  sent ? DescribeCommand(frame) : DescribeReply(frame)));
        };
    }
    // Looks at the console at each call rather than keeping a copy, so a fault that occurs during
    // the run is seen.
    told.outputLost = [&console] { return console.outFault() != StreamFault::None; };
    return told;
}

int RunFleet(const std::vector<uint32_t>& addresses, const FleetOptions& options,
             const DeviceWork& work, const std::function<void(const DeviceResult&)>& report,
             Console& console) {
    return RunFleet(addresses, options, work, ConsoleCallbacks(console, report));
}

}  // namespace tarnel::cli
