#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tokscan {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr std::string_view kWriteFailed = "Couldn't write output\n";

// Writes every byte or reports why not, retrying short and interrupted writes.
bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t wrote = ::write(fd, bytes, count);
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return true;
}

void WriteToStandardOutput(void* /*context*/, const char* bytes, std::size_t count) {
  if (!WriteAll(kStandardOutput, bytes, count)) {
    throw OutputFailed();
  }
}

}  // namespace

// Standard error is the only channel left once standard output has failed,
// and this is the only message that ever goes there.
void FailOutput() {
  (void)WriteAll(kStandardError, kWriteFailed.data(), kWriteFailed.size());
  std::exit(EXIT_FAILURE);
}

Report* StandardReport() {
  static Report report{WriteToStandardOutput, nullptr, 0, {}};
  return &report;
}

void FinishStandardReport() { FlushReport(StandardReport()); }

void FatalError(std::string_view message) {
  try {
    ReportText(StandardReport(), message);
    FinishStandardReport();
  } catch (const OutputFailed&) {
    FailOutput();
  }
  std::exit(EXIT_FAILURE);
}

}  // namespace tokscan
