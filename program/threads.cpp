#include "threads.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace tokscan {
namespace {

// Masks are tried from this many CPUs up, doubling while the kernel says its
// own is larger, as far as kMostCpus.
constexpr std::size_t kFewestCpus = 1024;
constexpr std::size_t kMostCpus = std::size_t{1} << 20;

std::size_t ClampThreads(std::size_t count) {
  return std::clamp<std::size_t>(count, 1, kMaxThreads);
}

// The CPUs in the affinity mask, or 0 when it cannot be had.
std::size_t CountAffinityCpus() {
  for (std::size_t cpus = kFewestCpus; cpus <= kMostCpus; cpus *= 2) {
    cpu_set_t* mask = CPU_ALLOC(cpus);
    if (mask == nullptr) {
      return 0;
    }
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, mask);
    const bool got = ::sched_getaffinity(0, size, mask) == 0;
    const int count = got ? CPU_COUNT_S(size, mask) : 0;
    const bool tooSmall = !got && errno == EINVAL;
    CPU_FREE(mask);
    if (!tooSmall) {
      return static_cast<std::size_t>(count);
    }
  }
  return 0;
}

}  // namespace

std::optional<std::size_t> ParseCount(std::string_view value, std::size_t most) {
  if (value.empty()) {
    return std::nullopt;
  }
  std::size_t count = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    count = count * 10 + static_cast<std::size_t>(c - '0');
    if (count > most) {
      return std::nullopt;  // and the digits after it cannot bring it back
    }
  }
  if (count == 0) {
    return std::nullopt;
  }
  return count;
}

std::optional<std::size_t> ParseThreadCount(std::string_view value) {
  return ParseCount(value, kMaxThreads);
}

std::size_t AvailableCpus() {
  const std::size_t inMask = CountAffinityCpus();
  return ClampThreads(inMask != 0 ? inMask : std::thread::hardware_concurrency());
}

std::optional<std::size_t> ThreadsToUse() {
  // Set but empty counts as unset, as an empty COLUMNS does for the tools
  // that read it: a script's TOKSCAN_THREADS=$n with no n.
  const char* value = std::getenv(kThreadsVariable);
  if (value == nullptr || *value == '\0') {
    return AvailableCpus();
  }
  return ParseThreadCount(value);
}

}  // namespace tokscan
