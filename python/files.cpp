#include "files.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace tokscan::binding {
namespace {

// Bytes asked of each read past what the file's size promised.
constexpr std::size_t kReadSize = std::size_t{1} << 16;

// How long a wait goes on before the caller is polled.
constexpr std::chrono::milliseconds kPollInterval{100};

// Whether the call goes on: false once it was stopped, or `waits` poll asks
// to stop it now.
bool KeepWaiting(const FileWaits& waits) {
  if (waits.stopped->load()) {
    return false;
  }
  if (waits.poll.poll != nullptr && !waits.poll.poll(waits.poll.context)) {
    waits.stopped->store(true);
    if (waits.stopFd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t wrote = write(waits.stopFd, &one, sizeof one);
    }
    return false;
  }
  return true;
}

// An eventfd, closed with the object; -1 where none could be made.
struct StopDescriptor {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  StopDescriptor() = default;
  StopDescriptor(const StopDescriptor&) = delete;
  StopDescriptor& operator=(const StopDescriptor&) = delete;
  ~StopDescriptor() {
    if (fd >= 0) {
      (void)close(fd);
    }
  }
};

// Waits for `fd` to have a byte, its end or an error to read: a FIFO opened
// (non-blocking) before its writer came reads as ended at once, and only
// poll waits for the writer.  ECANCELED when the call is stopped; else 0.
int AwaitReadable(int fd, const FileWaits& waits) {
  std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {waits.stopFd, POLLIN, 0}}};
  const nfds_t count = waits.stopFd >= 0 ? 2 : 1;
  for (;;) {
    const int got = ::poll(watched.data(), count, static_cast<int>(kPollInterval.count()));
    if (count == 2 && watched[1].revents != 0) {
      return ECANCELED;
    }
    if (got > 0 || (got < 0 && errno != EINTR)) {
      return 0;  // the read says what is wrong
    }
    if (!KeepWaiting(waits)) {
      return ECANCELED;
    }
  }
}

// Reads everything `fd` delivers into `bytes`; returns 0 or the errno of
// the read that failed.
int ReadAll(int fd, Column<unsigned char>* bytes, const FileWaits& waits) {
  struct stat status {};
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (regular && status.st_size > 0) {
    // One byte over, so that the read that sees the end needs no growth.
    bytes->Reserve(static_cast<std::size_t>(status.st_size) + 1);
  }
  for (;;) {
    if (!regular) {
      if (const int stopped = AwaitReadable(fd, waits); stopped != 0) {
        return stopped;
      }
    }
    const std::span<unsigned char> room = bytes->Spare(kReadSize);
    const ssize_t got = read(fd, room.data(), room.size());
    if (got > 0) {
      bytes->Commit(static_cast<std::size_t>(got));
    } else if (got == 0) {
      return 0;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return errno;  // (a non-blocking descriptor's bytes another reader took are waited for)
    }
  }
}

}  // namespace

void ScanFile(const std::string& path, FileScan* scan, const FileWaits& waits) {
  try {
    // Opened as the library opens its inputs, non-blocking: the open of a
    // FIFO nobody writes to returns at once, and the wait is ReadAll's.
    int fd = -1;
    try {
      fd = api_detail::OpenForReading(path.c_str());
    } catch (const std::system_error& error) {
      scan->error = error.code().value();
      return;
    }
    const api_detail::OpenFile file(fd);
    scan->error = ReadAll(file.fd, &scan->bytes, waits);
    if (scan->error == 0) {
      const std::string_view text(reinterpret_cast<const char*>(scan->bytes.Data()),
                                  scan->bytes.Size());
      ScanInto(text, &scan->columns);
    }
  } catch (...) {
    scan->failure = std::current_exception();
  }
}

std::vector<FileScan> ScanFiles(const std::vector<std::string>& paths, std::size_t threads,
                                PollHook poll) {
  std::vector<FileScan> scans(paths.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  const StopDescriptor stop;
  auto work = [&](const FileWaits& waits) {
    for (std::size_t i = next++; i < paths.size() && !stopped.load(); i = next++) {
      ScanFile(paths[i], &scans[i], waits);
    }
  };
  // The helpers that are through, for this thread's wait for the others.
  std::mutex mutex;
  std::condition_variable through;
  std::size_t helpersDone = 0;
  auto help = [&] {
    work({{}, &stopped, stop.fd});
    const std::scoped_lock lock(mutex);
    ++helpersDone;
    through.notify_one();
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min(threads, paths.size());
    try {
      helpers.reserve(wanted > 0 ? wanted - 1 : 0);
      while (helpers.size() + 1 < wanted) {
        helpers.emplace_back(help);
      }
    } catch (const std::system_error&) {
      // A thread that cannot start: the others, and this one, do its share.
    } catch (const std::bad_alloc&) {
    }
    const FileWaits own{poll, &stopped, stop.fd};
    work(own);
    // A helper's wait for a pipe is the call's too: this thread polls the
    // caller while it waits for them.
    std::unique_lock lock(mutex);
    while (!through.wait_for(lock, kPollInterval, [&] { return helpersDone == helpers.size(); })) {
      lock.unlock();
      (void)KeepWaiting(own);
      lock.lock();
    }
  }  // the helpers join here
  return scans;
}

}  // namespace tokscan::binding
