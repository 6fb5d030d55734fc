// The engine around the devices' runs: a run that throws ends its device with a result that
// says so, and the others go on.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QBuffer>

#include "CliTestSupport.h"
#include "engine/Conversation.h"
#include "report/FleetConsole.h"

namespace tarnel::cli::test {
namespace {

Task<DeviceResult> Throws(Conversation& c) {
    if (c.address() != 0) {
        throw std::runtime_error("a fault of the program");
    }
    co_return c.NewResult();
}

TEST(EngineTest, ARunThatThrowsEndsItsDeviceNotTheProgram) {
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Console console(&out, &err, true, false);
    std::vector<DeviceResult> results;
    const int code = RunFleet(
        {HostAddress(127, 0, 0, 1), HostAddress(127, 0, 0, 2)}, FleetOptions{}, Throws,
        [&](const DeviceResult& r) { results.push_back(r); }, console);
    EXPECT_EQ(code, kExitDevice);
    ASSERT_EQ(results.size(), 2u);
    for (const DeviceResult& r : results) {
        EXPECT_EQ(r.status, DeviceStatus::Failed);
        EXPECT_TRUE(r.error.contains("internal error (a fault of the program)"))
            << r.error.toStdString();
    }
}

}  // namespace
}  // namespace tarnel::cli::test
