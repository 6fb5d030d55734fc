// The engine around the devices' runs: a run that throws ends its device with a result that
// says so, and the others go on.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include <QBuffer>

#include "CliTestSupport.h"
#include "engine/Conversation.h"
#include "report/FleetConsole.h"
#include "storage/SmallFile.h"

namespace tarnel::cli::test {
namespace {

// The co_return makes this a coroutine, so the exception ends up in the Task instead of leaving
// the call. The condition holds for the addresses used below, so each device's run throws.
Task<DeviceResult> Throws(Conversation& c) {
    if (c.address() != 0) {
        throw std::runtime_error("a fault of the program");
    }
    co_return c.NewResult();
}

// The engine gives its own troubles as values; the console says each in the words it always had.
TEST(EngineTest, EachRunWarningIsSaidInTheWordsOfItsCause) {
    using Cause = RunWarning::Cause;
    // The fields go by position: the cause, an errno, then the numbers. In the last but one, 90
    // connections are possible, 256 were asked for and 120 would do for the targets.
    const struct {
        RunWarning warning;
        QString words;
    } cases[] = {
        {{Cause::SignalsUnwatched, EBADF},
         "SIGINT and SIGTERM cannot be watched (" + SystemError(EBADF) +
             "): they end the program at once"},
        {{Cause::SignalNotShared, EMFILE},
         "a signal may not reach every thread of the run (" + SystemError(EMFILE) + ")"},
        {{Cause::OutOfDescriptors, 0, 37},
         "out of file descriptors: 37 connections at once from now on"},
        {{Cause::DescriptorLimit, 0, 90, 256, 120},
         "the limit of open files allows 90 connections at once; -j 256 was given (120 for these "
         "targets), 90 are used"},
        {{Cause::EventLoopFailed, EINTR}, "the event loop failed: " + SystemError(EINTR)},
    };
    // The expected texts take the errno part from SystemError too, so they hold whatever words the
    // system has for it.
    for (const auto& c : cases) {
        EXPECT_EQ(WarningText(c.warning), c.words) << c.words.toStdString();
    }
}

TEST(EngineTest, ARunThatThrowsEndsItsDeviceNotTheProgram) {
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Console console(&out, &err, true, false);
    std::vector<DeviceResult> results;
    // Both devices run Throws, so a result for each shows that the first exception did not stop
    // the fleet.
    const int code = RunFleet(
        {HostAddress(127, 0, 0, 1), HostAddress(127, 0, 0, 2)}, FleetOptions{}, Throws,
        [&](const DeviceResult& r) { results.push_back(r); }, console);
    EXPECT_EQ(code, kExitDevice);
    ASSERT_EQ(results.size(), 2u);
    // The exception's own text has to reach the result, or the user could not tell one internal
    // error from another.
    for (const DeviceResult& r : results) {
        EXPECT_EQ(r.status, DeviceStatus::Failed);
        EXPECT_TRUE(r.error.contains("internal error (a fault of the program)"))
            << r.error.toStdString();
    }
}

// A failed connect is known by its errno, kept in the result; what it says stays the system's
// words.
TEST(EngineTest, AFailedConnectKeepsItsErrnoAndItsWords) {
    // Nothing listens at this address, so the system refuses the connection at once, while the
    // next one is held by Unanswering and gives no reply.
    const QString refused = QStringLiteral("127.0.%1.1").arg(loopback::kConnectErrors.first);
    const QString silent = QStringLiteral("127.0.%1.2").arg(loopback::kConnectErrors.first);
    Unanswering unanswering(silent);
    ASSERT_TRUE(unanswering.ok);
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Console console(&out, &err, true, false);
    FleetOptions options;
    // Short, to keep the test quick, and the same number has to come back in the message.
    options.timeoutMs = 200;
    std::vector<DeviceResult> results;
    RunFleet(
        {QHostAddress(refused).toIPv4Address(), QHostAddress(silent).toIPv4Address()}, options,
        ReadTask, [&](const DeviceResult& r) { results.push_back(r); }, console);
    // Guards the indexing below, where the refused address comes first and the silent one second.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].connectError, ECONNREFUSED);
    EXPECT_EQ(results[0].error,
              "cannot connect to " + refused + ":65530: " + SystemError(ECONNREFUSED));
    // The run's own limit of 200 ms ended this attempt, and it is still recorded as ETIMEDOUT, so
    // callers can tell it from a refusal by number.
    EXPECT_EQ(results[1].connectError, ETIMEDOUT);
    EXPECT_EQ(results[1].error, "cannot connect to " + silent + ":65530: no answer within 200 ms");
    for (const DeviceResult& r : results) {
        EXPECT_EQ(r.status, DeviceStatus::Unreachable);
    }
}

}  // namespace
}  // namespace tarnel::cli::test
