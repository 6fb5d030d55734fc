// The limit of open files: a run of many connections raises its soft limit to the hard one.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnel {

constexpr uint64_t kNoOpenFileLimit = UINT64_MAX;

// Raises the soft limit of open files to the hard one; the soft limit then (kNoOpenFileLimit
// when there is none), or nothing when it cannot be read.
std::optional<uint64_t> RaiseOpenFileLimit();

}  // namespace tarnel
