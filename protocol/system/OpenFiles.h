// The limit of open files: a run of many connections raises its soft limit to the hard one.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnel {

constexpr uint64_t kNoOpenFileLimit = UINT64_MAX;

// Raises the soft limit of open files to the hard one; the soft limit then (kNoOpenFileLimit
// when there is none), or nothing when it cannot be read.
std::optional<uint64_t> RaiseOpenFileLimit();

// Grows the process's table of descriptors at once to hold numbers below count (within the
// soft limit), best before the threads that share it exist: a table grown while threads share
// it waits out an RCU grace period at each doubling, which held every socket() and accept() of
// a thousand connections for tens of ms.
void ReserveDescriptors(uint64_t count);

}  // namespace tarnel
