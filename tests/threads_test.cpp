/*
 * Checks where the number of threads comes from: a decimal value, the CPUs in the affinity mask,
 * and an environment variable that goes before them. The last two tests change state that outlives
 * a test, the thread's mask and the process's environment, so each saves it first and puts it back
 * at the end.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "threads.h"

namespace tokscan {
namespace {

// Leading zeros are allowed in any number, so the value decides and not its length: 1024 behind a
// long run of zeros passes, while 1025 is refused.
TEST(ParseThreadCount, TakesOnlyDecimalCountsFromOneTo1024) {
  constexpr std::optional<std::size_t> kRefused;
  const struct {
    std::string_view value;
    std::optional<std::size_t> count;
  } cases[] = {
      {"1", 1},
      {"4", 4},
      {"15", 15},
      {"1024", 1024},
      {"08", 8},
      {"0001", 1},
      {"00000000000000000000001024", 1024},
      {"", kRefused},
      {"0", kRefused},
      {"000", kRefused},
      {"1025", kRefused},
      {"99999999999999999999999", kRefused},
      {"18446744073709551617", kRefused},  // 2^64 + 1: must not wrap to 1
      {"abc", kRefused},
      {"4x", kRefused},
      {"x4", kRefused},
      {"-1", kRefused},
      {"+4", kRefused},
      {" 4", kRefused},
      {"4 ", kRefused},
      {"4\n", kRefused},
      {"0x10", kRefused},
      {"1e2", kRefused},
      {"4.0", kRefused},
      {std::string_view("4\0", 2), kRefused},
      {"\xd9\xa4", kRefused},  // a digit four, but not an ASCII one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseThreadCount(c.value), c.count) << "value \"" << c.value << "\"";
  }
}

// The count follows the affinity mask: pinned to one CPU, one thread.
TEST(AvailableCpus, CountsTheAffinityMask) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  const auto inMask = static_cast<std::size_t>(CPU_COUNT(&saved));
  EXPECT_EQ(AvailableCpus(), std::min(inMask, kMaxThreads));

  // The lowest CPU in the saved mask, as CPU 0 itself may not be allowed to this thread.
  std::size_t first = 0;
  while (CPU_ISSET(first, &saved) == 0) {
    ++first;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(AvailableCpus(), 1U);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(ThreadsToUse, TheVariableWhenSetTheCpusWhenUnsetOrEmpty) {
  const char* const kName = kThreadsVariable;
  const char* before = std::getenv(kName);
  // A copy: setting the variable may reuse the memory it points to.
  const std::optional<std::string> saved =
      before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  ASSERT_EQ(::unsetenv(kName), 0);
  EXPECT_EQ(ThreadsToUse(), AvailableCpus());
  ASSERT_EQ(::setenv(kName, "7", 1), 0);
  EXPECT_EQ(ThreadsToUse(), 7U);
  ASSERT_EQ(::setenv(kName, "", 1), 0);
  EXPECT_EQ(ThreadsToUse(), AvailableCpus());
  // A value out of range gives no count at all instead of falling back to the CPUs.
  ASSERT_EQ(::setenv(kName, "0", 1), 0);
  EXPECT_EQ(ThreadsToUse(), std::nullopt);
  ASSERT_EQ(::setenv(kName, "1025", 1), 0);
  EXPECT_EQ(ThreadsToUse(), std::nullopt);
  // Unset and empty are different states, so a variable that wasn't there is removed again.
  if (saved) {
    ASSERT_EQ(::setenv(kName, saved->c_str(), 1), 0);
  } else {
    ASSERT_EQ(::unsetenv(kName), 0);
  }
}

}  // namespace
}  // namespace tokscan
