#include "name_list.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "await_ready.h"

namespace tokscan {
namespace {

constexpr int kStandardInput = 0;

// Reads the next chunk of the list, waiting for a non-blocking standard
// input (a shell may hand one over) that has nothing yet.  False when the
// read failed.
bool ReadChunk(NameList* list) {
  ssize_t got = 0;
  do {
    got = ::read(list->fd, list->chunk.data(), list->chunk.size());
  } while ((got < 0 && errno == EINTR) ||
           (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && AwaitReady(list->fd, POLLIN)));
  if (got < 0) {
    return false;
  }
  list->at = 0;
  list->end = static_cast<std::size_t>(got);
  list->finished = got == 0;
  return true;
}

// Appends bytes of a name, up to kMaxNameLength; true when that bound cut it.
bool AppendToName(std::string* name, const char* bytes, std::size_t count) {
  const std::size_t room = kMaxNameLength - std::min(name->size(), kMaxNameLength);
  name->append(bytes, std::min(count, room));
  return count > room;
}

}  // namespace

int OpenNameList(const char* path, char separator, NameList* list, std::size_t chunkSize) {
  *list = NameList{kStandardInput, false, separator, {}, 0, 0, false};
  if (std::strcmp(path, "-") != 0) {
    do {
      list->fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (list->fd < 0 && errno == EINTR);
    if (list->fd < 0) {
      return errno;
    }
    list->closeAtEnd = true;
  }
  list->chunk.resize(std::max<std::size_t>(chunkSize, 1));
  return 0;
}

NameRead ReadNextName(NameList* list, std::string* name) {
  name->clear();
  bool started = false;  // bytes of this name were taken, or it may be empty
  bool cut = false;
  for (;;) {
    if (list->at == list->end) {
      if (list->finished) {
        // A last name without its separator.
        return started ? (cut ? NameRead::TooLong : NameRead::Name) : NameRead::End;
      }
      if (!ReadChunk(list)) {
        return NameRead::ReadFailed;
      }
      continue;
    }
    const char* from = list->chunk.data() + list->at;
    const std::size_t count = list->end - list->at;
    const void* found = std::memchr(from, list->separator, count);
    const std::size_t taken =
        found == nullptr ? count : static_cast<std::size_t>(static_cast<const char*>(found) - from);
    cut |= AppendToName(name, from, taken);
    started |= taken > 0;
    list->at += taken;
    if (found != nullptr) {
      ++list->at;  // the separator
      return cut ? NameRead::TooLong : NameRead::Name;
    }
  }
}

std::optional<std::size_t> CountNamesLeft(const NameList* list) {
  struct stat info {};
  if (::fstat(list->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  const off_t start = ::lseek(list->fd, 0, SEEK_CUR);
  if (start < 0) {
    return std::nullopt;
  }
  // What is still in the chunk, then the rest of the file.
  std::vector<char> bytes(list->chunk.begin() + static_cast<std::ptrdiff_t>(list->at),
                          list->chunk.begin() + static_cast<std::ptrdiff_t>(list->end));
  std::size_t names = 0;
  bool pending = false;  // bytes after the last separator
  auto count = [&](const char* from, std::size_t size) {
    if (size == 0) {
      return;
    }
    names += static_cast<std::size_t>(std::count(from, from + size, list->separator));
    pending = from[size - 1] != list->separator;
  };
  count(bytes.data(), bytes.size());
  bytes.resize(list->chunk.size());
  for (off_t offset = start;;) {
    ssize_t got = 0;
    do {
      got = ::pread(list->fd, bytes.data(), bytes.size(), offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    count(bytes.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  return names + (pending ? 1 : 0);
}

void CloseNameList(NameList* list) {
  if (list->closeAtEnd) {
    ::close(list->fd);
  }
  list->closeAtEnd = false;
}

}  // namespace tokscan
