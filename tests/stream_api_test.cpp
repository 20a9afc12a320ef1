// The facade's stream entries: a file or a descriptor scanned in bounded
// memory gives exactly what the whole-text functions give for its bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

// A file in the temporary folder, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view bytes) {
    const char* folder = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The path must end in six X's, because mkstemp
    // fails on any other template.
    path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
            "/tokscan-stream-XXXXXX";
    // mkstemp overwrites the X's inside path_ itself, so from here on path_ names the file that
    // was created and the destructor can unlink it.
    const int fd = ::mkstemp(path_.data());
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, bytes));
    ::close(fd);
  }
  // Each object owns its file: a copy's destructor would unlink it while the other still needs it.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { ::unlink(path_.c_str()); }

  [[nodiscard]] const char* path() const { return path_.c_str(); }

  // Static so that the forked writers below can use it on a pipe. One write may take only part of
  // the bytes, so the view is shortened by what went out until it is empty; a result of zero or
  // less ends the loop with false.
  static bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
      if (wrote <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }

 private:
  std::string path_;
};

// Holds its own copy of the text, so events gathered in a callback can be compared after the scan
// has returned.
struct Seen {
  TokenType type;
  std::string text;
  std::size_t line;
  std::size_t column;
  std::size_t offset;
  std::size_t length;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> EventsOfText(std::string_view text) {
  std::vector<Seen> seen;
  ScanText(text, [&seen](const Event& e) {
    seen.push_back({e.type, std::string(e.text), e.line, e.column, e.offset, e.length});
  });
  return seen;
}

// Texts that meet the stream's edges: CR LF across reads, a final CR, long
// lines past a read, a NUL at a line's start.
std::vector<std::string> Texts() {
  using namespace std::string_literals;
  std::string many;
  // Grows past 3 MiB. Line ends rotate with i: 0 gives CR LF, 1 gives LF, 2 gives a lone CR, 3
  // gives CR LF again. The "\\n" puts a backslash and an n in the text, not a line break.
  for (int i = 0; many.size() < (std::size_t{3} << 20); ++i) {
    many += "int x" + std::to_string(i) + " = 0x1F; \"s\\n\" 'c' 1.5e+3 {}";
    many += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
  }
  // The pipe tests take the last entry for their long input, so `many` has to stay at the end. The
  // s suffix keeps the bytes after the NUL.
  return {"",
          "a\r\nb\rc\n\rd\r",
          "x = 0x1F; // note\n} 3.5e+2 1.5e0 after\n",
          std::string(300000, 'l') + "\r\n" + std::string(200000, 'm') + " 1\n",
          "a\n\0b\nc\n"s,
          many};
}

TEST(ScanFile, GivesTheEventsOfTheTextOnEveryThreadCount) {
  for (const std::string& text : Texts()) {
    const ScratchFile file(text);
    for (const std::size_t threads : {1U, 3U, 8U}) {
      std::vector<Seen> seen;
      const StreamResult result = ScanFile(
          file.path(),
          [&seen](const Event& e) {
            seen.push_back({e.type, std::string(e.text), e.line, e.column, e.offset, e.length});
          },
          threads);
      // The explicit length 2 matters: built from the literal alone, the view would stop at the
      // NUL and match every text with an LF.
      EXPECT_EQ(result.end, text.find(std::string_view("\n\0", 2)) != std::string::npos
                                ? StreamEnd::EndedAtNul
                                : StreamEnd::Complete);
      // Comparing inside EXPECT_TRUE keeps a failure message to the size and thread count instead
      // of dumping whole event lists.
      EXPECT_TRUE(seen == EventsOfText(text))
          << "text of " << text.size() << " bytes, " << threads << " threads";
    }
  }
}

TEST(WriteFileReport, GivesTheReportOfTheTextOnEveryThreadCount) {
  for (const std::string& text : Texts()) {
    const ScratchFile file(text);
    const std::string expected = MakeReport(text);
    for (const std::size_t threads : {1U, 3U, 8U}) {
      std::string report;
      (void)WriteFileReport(
          file.path(), [&report](std::string_view bytes) { report += bytes; }, threads);
      EXPECT_TRUE(report == expected)
          << "text of " << text.size() << " bytes, " << threads << " threads";
    }
  }
}

TEST(WriteDescriptorReport, ReadsAPipe) {
  const std::string text = Texts().back();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The text is larger than a pipe's usual capacity, so writer and reader must run at the same
  // time. The parent closes its own write end before reading, since the pipe gives no end of file
  // while any write end is open.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    // _exit leaves the child at once, without running the test framework's exit handlers or the
    // rest of the tests.
    _exit(ScratchFile::WriteAll(ends[1], text) ? 0 : 1);
  }
  ::close(ends[1]);
  std::string report;
  const StreamResult result = WriteDescriptorReport(
      ends[0], [&report](std::string_view bytes) { report += bytes; }, 4);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(result.end, StreamEnd::Complete);
  EXPECT_TRUE(report == MakeReport(text));
}

// A non-blocking pipe is waited on, not taken for a failed read: the writer
// pauses before each half, so that reads find it empty.
TEST(WriteDescriptorReport, WaitsOnANonBlockingPipe) {
  const std::string text = Texts().back();
  for (const std::size_t threads : {1U, 4U}) {
    for (const bool events : {false, true}) {
      int ends[2];
      // The flag is set on both ends. The child clears it on the write end alone, because WriteAll
      // would take a full pipe's EAGAIN for a failure; the read end stays non-blocking.
      ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(ends[0]);
        const int flags = ::fcntl(ends[1], F_GETFL);
        (void)::fcntl(ends[1], F_SETFL, flags & ~O_NONBLOCK);
        const std::string_view bytes = text;
        ::usleep(20000);
        const bool first = ScratchFile::WriteAll(ends[1], bytes.substr(0, bytes.size() / 2));
        ::usleep(20000);
        _exit(first && ScratchFile::WriteAll(ends[1], bytes.substr(bytes.size() / 2)) ? 0 : 1);
      }
      ::close(ends[1]);
      std::string report;
      StreamResult result{};
      if (events) {
        // The event count is turned into text so that both entries share the comparison below.
        std::size_t count = 0;
        result = ScanDescriptor(
            ends[0], [&count](const Event&) { ++count; }, threads);
        report = std::to_string(count);
      } else {
        result = WriteDescriptorReport(
            ends[0], [&report](std::string_view bytes) { report += bytes; }, threads);
      }
      ::close(ends[0]);
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_EQ(result.end, StreamEnd::Complete) << threads << " threads, error " << result.error;
      std::size_t expectedEvents = 0;
      ScanText(text, [&expectedEvents](const Event&) { ++expectedEvents; });
      EXPECT_TRUE(report == (events ? std::to_string(expectedEvents) : MakeReport(text)))
          << threads << " threads" << (events ? ", events" : "");
    }
  }
}

// The two failures arrive differently: a file that cannot be opened throws, while a directory
// opens for reading and then fails at the read, which is reported in the result.
TEST(ScanFile, FailuresSayWhy) {
  try {
    (void)ScanFile("/nonexistent/tokscan", [](const Event&) {});
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
  const StreamResult folder = ScanFile("/", [](const Event&) {});
  EXPECT_EQ(folder.end, StreamEnd::ReadFailed);
  EXPECT_EQ(folder.error, EISDIR);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(__has_feature)
#define TOKSCAN_NO_SANITIZER 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
// The test is nested because a compiler without __has_feature could not parse the call, even
// behind a defined() in the same condition.
#define TOKSCAN_NO_SANITIZER 1
#endif
#endif

// 64 MB scanned in a child whose address space may grow by 32 MiB only.
TEST(WriteFileReport, NeedsFarLessMemoryThanTheInput) {
#ifndef TOKSCAN_NO_SANITIZER
  GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit allows";
#else
  std::string text;
  // Each line is 25 bytes, so the loop stops at 2,560,000 lines, exactly 64,000,000 bytes.
  while (text.size() < std::size_t{64} * 1000 * 1000) {
    text += "alpha 12 {x} \"s\" 'c' 2.5\n";
  }
  const ScratchFile file(text);
  // Sizes are compared instead of contents, so the child need not hold a report in its limited
  // memory.
  std::size_t expected = 0;
  WriteReport(text, [&expected](std::string_view bytes) { expected += bytes.size(); });
  // The limit is set in a child so that it cannot affect the tests that run afterwards.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first field of statm is the total address space in pages, which already includes the
    // inherited text. A process at 100 MiB would get a limit of 132 MiB, too little to load the
    // file's 61 MiB again.
    long pages = 0;
    std::ifstream statm("/proc/self/statm");
    if (!(statm >> pages)) _exit(3);
    const auto now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{now + (rlim_t{32} << 20), now + (rlim_t{32} << 20)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    std::size_t got = 0;
    try {
      (void)WriteFileReport(
          file.path(), [&got](std::string_view bytes) { got += bytes.size(); }, 4);
    } catch (...) {
      _exit(2);
    }
    // Status 3, used above, means that the limit could not be set up.
    _exit(got == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has meaning only if the child exited by itself and was not ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a different report, 2: out of memory";
#endif
}

}  // namespace
}  // namespace tokscan
