#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "await_ready.h"
#include "formats/json_writer.h"
#include "progress.h"

namespace tokscan {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr std::string_view kWriteFailed = "tokscan: Couldn't write output\n";

// Writes every byte or reports why not, retrying short and interrupted
// writes and waiting out a full non-blocking descriptor.
bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t wrote = ::write(fd, bytes, count);
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && AwaitReady(fd, POLLOUT)) {
        continue;
      }
      return false;
    }
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// For the status line's last line, which must start a line of its own.
std::atomic<int> gLastOutputByte{-1};

// Held by each write of the report, and for good by HoldStandardOutput.
std::timed_mutex gOutputWrites;

void WriteToStandardOutput(void* /*context*/, const char* bytes, std::size_t count) {
  const std::scoped_lock lock(gOutputWrites);
  if (!WriteAll(kStandardOutput, bytes, count)) {
    throw OutputFailed();
  }
  if (count > 0) {
    gLastOutputByte.store(static_cast<unsigned char>(bytes[count - 1]), std::memory_order_relaxed);
  }
}

}  // namespace

// Standard error is the only channel left once standard output has failed.
// It also carries the messages that are no part of the report, such as a
// usage error or a TOKSCAN_THREADS value refused (see WriteToStandardError).
void FailOutput() {
  StopRunningProgress();
  WriteToStandardError(kWriteFailed);
  std::exit(EXIT_FAILURE);
}

Report* StandardReport() {
  static Report report{WriteToStandardOutput, nullptr, 0, 0, {}};
  return &report;
}

void FinishStandardReport() { FlushReport(StandardReport()); }

bool PutOnStandardOutput(std::string_view bytes) {
  FinishStandardReport();
  WriteToStandardOutput(nullptr, bytes.data(), bytes.size());
  return true;
}

int LastByteOnStandardOutput() { return gLastOutputByte.load(std::memory_order_relaxed); }

void HoldStandardOutput(std::chrono::milliseconds patience) {
  // Never unlocked: the program dies next.
  (void)gOutputWrites.try_lock_for(patience);
}

void WriteToStandardError(std::string_view message) {
  (void)WriteAll(kStandardError, message.data(), message.size());
}

void FatalError(std::string_view message, OutputFormat format, std::string_view reason) {
  try {
    if (format == OutputFormat::Jsonl) {
      ReportJsonFatal(StandardReport(), message, reason);
    } else {
      ReportLine(StandardReport(), message);
    }
    FinishStandardReport();
  } catch (const OutputFailed&) {
    FailOutput();
  }
  StopRunningProgress();
  std::exit(EXIT_FAILURE);
}

}  // namespace tokscan
