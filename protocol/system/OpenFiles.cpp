/*
 * Lifts the soft limit of open files as far as the hard one allows and reports the result.
 */
#include "system/OpenFiles.h"

#include <sys/resource.h>

namespace tarnel {

std::optional<uint64_t> RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::nullopt;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read again because setrlimit may be refused; the old limit is then reported.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? kNoOpenFileLimit : uint64_t(limit.rlim_cur);
}

}  // namespace tarnel
