// Work on many independent items (a site's documents) spread over the cores.
#pragma once

#include <cstddef>
#include <functional>

namespace tarnel::cli {

// job(k) for every k in 0..count-1, on this thread and, for every perThread items beyond the
// first, one more thread (at most one per core); returns once all are done. Each job touches
// only its own item. Where no thread can be started, this thread does them all.
void ForEachInParallel(size_t count, size_t perThread, const std::function<void(size_t)>& job);

}  // namespace tarnel::cli
