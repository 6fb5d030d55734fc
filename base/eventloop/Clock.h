// The monotonic clock of a run: the engine's deadlines and the journal's syncs.
#pragma once

#include <cstdint>

namespace tarnel {

// Milliseconds of the monotonic clock.
int64_t MonotonicMs();

}  // namespace tarnel
