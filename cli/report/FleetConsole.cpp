#include "report/FleetConsole.h"

#include "config/Address.h"
#include "wire/FrameDescription.h"
#include "wire/FrameTrace.h"

namespace tarnel::cli {

FleetCallbacks ConsoleCallbacks(Console& console,
                                const std::function<void(const DeviceResult&)>& report) {
    FleetCallbacks told;
    told.result = report;
    told.progress = [&console](int done, int total, int failures) {
        console.Progress(done, total, failures);
    };
    told.ended = [&console] { console.EndProgress(); };
    told.warning = [&console](const QString& message) {
        console.Err(QStringLiteral("tarnel-cli: ") + message);
    };
    if (console.verbose()) {
        told.frame = [&console](const QDateTime& at, uint32_t peer, bool sent,
                                const QByteArray& frame) {
            console.Err(TraceLine(at, sent ? TraceDirection::Sent : TraceDirection::Received,
                                  DottedAddress(peer), frame,
                                  sent ? DescribeCommand(frame) : DescribeReply(frame)));
        };
    }
    told.outputLost = [&console] { return console.outFault() != StreamFault::None; };
    return told;
}

int RunFleet(const std::vector<uint32_t>& addresses, const FleetOptions& options,
             const DeviceWork& work, const std::function<void(const DeviceResult&)>& report,
             Console& console) {
    return RunFleet(addresses, options, work, ConsoleCallbacks(console, report));
}

}  // namespace tarnel::cli
