#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

namespace tokscan::binding {
namespace {

// Bytes asked of each read past what the file's size promised.
constexpr std::size_t kReadSize = std::size_t{1} << 16;

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      (void)close(fd_);
    }
  }
  [[nodiscard]] int Get() const { return fd_; }

 private:
  int fd_;
};

// Reads everything `fd` delivers into `bytes`; returns 0 or the errno of
// the read that failed.
int ReadAll(int fd, Column<unsigned char>* bytes) {
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    // One byte over, so that the read that sees the end needs no growth.
    bytes->Reserve(static_cast<std::size_t>(status.st_size) + 1);
  }
  for (;;) {
    const std::span<unsigned char> room = bytes->Spare(kReadSize);
    const ssize_t got = read(fd, room.data(), room.size());
    if (got > 0) {
      bytes->Commit(static_cast<std::size_t>(got));
    } else if (got == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

}  // namespace

void ScanFile(const std::string& path, FileScan* scan) {
  try {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
      scan->error = errno;
      return;
    }
    scan->error = ReadAll(file.Get(), &scan->bytes);
    if (scan->error == 0) {
      const std::string_view text(reinterpret_cast<const char*>(scan->bytes.Data()),
                                  scan->bytes.Size());
      ScanInto(text, &scan->columns);
    }
  } catch (...) {
    scan->failure = std::current_exception();
  }
}

std::vector<FileScan> ScanFiles(const std::vector<std::string>& paths, std::size_t threads) {
  std::vector<FileScan> scans(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      ScanFile(paths[i], &scans[i]);
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min(threads, paths.size());
    try {
      helpers.reserve(wanted > 0 ? wanted - 1 : 0);
      while (helpers.size() + 1 < wanted) {
        helpers.emplace_back(work);
      }
    } catch (const std::system_error&) {
      // A thread that cannot start: the others, and this one, do its share.
    } catch (const std::bad_alloc&) {
    }
    work();
  }  // the helpers join here
  return scans;
}

}  // namespace tokscan::binding
