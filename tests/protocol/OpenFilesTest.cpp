/*
 * Checks the process's descriptor limit and the kernel's table behind it. The first test lowers
 * the soft limit, lets RaiseOpenFileLimit lift it and asks the kernel for the result; the second
 * reserves descriptors and reads the table size from /proc before and after. Limits and table
 * belong to the whole process, so what one test changes the next one sees.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "system/OpenFiles.h"

namespace tarnel {
namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    // Gives the raise something to do, unless the hard limit is 256 or less already.
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_TRUE(RaiseOpenFileLimit().has_value());
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    setrlimit(RLIMIT_NOFILE, &before);
}

// The size of this process's table of descriptors, as the kernel says it.
long DescriptorTableSize() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("FDSize:", 0) == 0) {
            // Skips the 7 characters of the label; stol passes over the blanks that follow.
            return std::stol(line.substr(7));
        }
    }
    return -1;
}

TEST(OpenFileLimit, TheTableOfDescriptorsIsGrownAtOnceAndNothingOpenIsTouched) {
    RaiseOpenFileLimit();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const long want = long(std::min<rlim_t>(limit.rlim_cur, 1 << 14));
    ASSERT_GT(want, 64);
    const long before = DescriptorTableSize();
    ASSERT_GT(before, 0);
    const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ReserveDescriptors(uint64_t(want));
    EXPECT_GE(DescriptorTableSize(), std::max(before, want));
    // A closed descriptor would give -1 here.
    EXPECT_EQ(fcntl(held, F_GETFD), FD_CLOEXEC) << "still open";
    const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_LT(next, want - 1) << "the far one was closed again";
    close(next);
    close(held);
    if (limit.rlim_cur <= (1 << 16)) {  // beyond the limit: as much as it allows
        ReserveDescriptors(uint64_t(limit.rlim_cur) + 1000);
        EXPECT_GE(DescriptorTableSize(), long(limit.rlim_cur));
    }
}

}  // namespace
}  // namespace tarnel
