#pragma once

// An entry's Input and Options as the engine takes them: the input opened
// as a stream source (a Path's descriptor closed however the entry ends),
// its reads counted, and the caller's stop and poll as one CallerPoll.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parallel.h"
#include "input/stream.h"
#include "summary/summary_writer.h"
#include "tokscan/tokscan.h"

namespace tokscan::api_detail {

class InputRun {
 public:
  InputRun(const Input& input, const Options& options);
  InputRun(const InputRun&) = delete;
  InputRun& operator=(const InputRun&) = delete;
  ~InputRun();

  // The errno of a Path that could not be opened; 0 for an input to read.
  [[nodiscard]] int OpenError() const { return openError_; }
  [[nodiscard]] const StreamSource& Source() const { return source_; }
  [[nodiscard]] std::size_t Threads() const { return threads_; }
  // The input's name in a summary: the options', else a Path's own.
  [[nodiscard]] std::string_view Name() const { return name_; }
  // Whether the stop or the poll stopped the entry.
  [[nodiscard]] bool StoppedByCaller() const { return Stopped(source_.poll); }

  // The Outcome of a run that ended with `outcome`, `error` for a failed read.
  [[nodiscard]] Outcome OutcomeOf(ReportOutcome outcome, int error) const;
  [[nodiscard]] Outcome OpenFailure() const;

 private:
  const Options& options_;
  std::size_t threads_;
  std::string_view name_;
  int openError_ = 0;
  int fd_ = -1;  // the descriptor read; a Path's, closed here
  bool owned_ = false;
  MemoryText memory_{};
  std::atomic<std::uint64_t> read_{0};  // where reads are counted without options.bytesRead
  std::uint64_t readBefore_ = 0;        // the count when the entry began
  CountedSource counted_{};
  CallerPoll poll_{};
  StreamSource source_{};
};

// Write in the summary formats (summary_api.cpp).
Outcome WriteSummary(InputRun* run, Report* out, const Options& options);

// The options' thread count as the engine takes it: 1 to kMaxThreads.
std::size_t ThreadsOf(const Options& options);

// The options' stop and poll as the engine's poll.
CallerPoll CallerPollOf(const Options& options);

// Thrown when a callback or sink returns false, and caught where its scan
// began, which then returns as after the last event: the one way out of the
// line loop and the engine partway that frees all they hold.
struct ScanStopped {};

// A report's sink that hands its bytes to a FunctionRef<bool(std::string_view)>
// (the context), throwing ScanStopped at its false.
void ForwardBytes(void* context, const char* bytes, std::size_t count);

// The facade's summary of a summary's counts.
Summary SummaryOf(const SummaryCounts& counts);

}  // namespace tokscan::api_detail
