/*
 * Lowers the process's soft descriptor limit, calls RaiseOpenFileLimit and expects the soft limit
 * to reach the hard one.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

#include "system/OpenFiles.h"

namespace tarnel {
namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    // Capped at the hard limit, because setrlimit rejects a soft value above it.
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_TRUE(RaiseOpenFileLimit().has_value());
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace tarnel
