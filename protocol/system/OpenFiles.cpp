/*
 * Raises the process's own limit of open descriptors, and makes its descriptor table grow in one
 * go by briefly holding a high number.
 */
#include "system/OpenFiles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace tarnel {

std::optional<uint64_t> RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::nullopt;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read again so that the value returned is the limit in force, even when setrlimit was
        // refused.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? kNoOpenFileLimit : uint64_t(limit.rlim_cur);
}

void ReserveDescriptors(uint64_t count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    // Numbers start at 0, so a highest of 1000 asks for 999; INT_MAX keeps it within an int.
    const uint64_t highest = std::min<uint64_t>({count, uint64_t(limit.rlim_cur), INT_MAX});
    const int any = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (any < 0 || highest < 2) {
        return any < 0 ? void() : void(close(any));
    }
    // The lowest free number from highest - 1 up: nothing open is touched.
    const int far = fcntl(any, F_DUPFD_CLOEXEC, int(highest - 1));
    if (far >= 0) {
        close(far);
    }
    close(any);
}

}  // namespace tarnel
