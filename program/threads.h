#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "tokscan/tokscan.h"

namespace tokscan {

// The most threads a run may be given is the library's kMaxThreads.

// The variable that sets the thread count, and what is said when its value
// cannot be used.
inline constexpr const char* kThreadsVariable = "TOKSCAN_THREADS";
inline constexpr std::string_view kBadThreadsMessage =
    "tokscan: TOKSCAN_THREADS must be a whole number from 1 to 1024\n";

// A count written as decimal digits only (no sign, no spaces, leading zeros
// allowed: "08" is 8) from 1 to `most` (below SIZE_MAX / 10); none for
// anything else, the empty string included.
std::optional<std::size_t> ParseCount(std::string_view value, std::size_t most);

// A thread count: ParseCount up to kMaxThreads.
std::optional<std::size_t> ParseThreadCount(std::string_view value);

// The CPUs the calling thread may run on (its affinity mask, as nproc counts
// them), from 1 to kMaxThreads.
std::size_t AvailableCpus();

// The threads a run uses: TOKSCAN_THREADS when it is set, AvailableCpus()
// when it is not or is set empty; none when it is set to a value
// ParseThreadCount refuses.
std::optional<std::size_t> ThreadsToUse();

}  // namespace tokscan
