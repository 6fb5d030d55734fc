/*
 * Gives out the indices below count from one shared atomic counter, so a thread with short jobs
 * takes more of them and no index runs twice.
 */
#include "io/Parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnel::cli {

void ForEachInParallel(size_t count, size_t perThread, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k = next++; k < count; k = next++) {
            job(k);
        }
    };
    // With count 100 and perThread 40 this is at most 2 helpers; the inner max keeps a perThread
    // of 0 from dividing by zero.
    const size_t helpers = std::min<size_t>(std::thread::hardware_concurrency(),
                                            count / std::max<size_t>(perThread, 1));
    std::vector<std::thread> threads;
    for (size_t k = 0; k < helpers; ++k) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the ones started and this thread do the rest
        }
    }
    work();
    // The helpers use next, count and job by reference, so they must end before this returns.
    for (std::thread& t : threads) {
        t.join();
    }
}

}  // namespace tarnel::cli
