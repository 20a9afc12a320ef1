#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tokscan {

// The bytes of a list read at a time: names are taken from this much of the
// list at once, so memory does not grow with the list.
inline constexpr std::size_t kNameListChunk = std::size_t{1} << 16;

// A name longer than this is kept only this far and refused: it is far past
// what the system opens (PATH_MAX), and a list given with the wrong
// separator would otherwise be held whole as one name.
inline constexpr std::size_t kMaxNameLength = std::size_t{1} << 16;

// A list of file names being read, each ended by `separator` (NUL or line
// feed); the last may lack it.  Every name, an empty one included, is an
// entry of the list.
struct NameList {
  int fd;                   // where the list is read from
  bool closeAtEnd;          // fd was opened for the list (standard input is not closed)
  char separator;           // what ends a name
  std::vector<char> chunk;  // the bytes read and not yet taken lie in [at, end)
  std::size_t at;           // the next byte to take
  std::size_t end;          // one past the last byte read
  bool finished;            // the list's end has been read
};

enum class NameRead {
  Name,        // the next name is in `name`
  TooLong,     // the next name was longer than kMaxNameLength: `name` holds its start
  End,         // the list has no more names
  ReadFailed,  // reading the list failed (errno says why); no more names
};

// Opens the list at `path` ("-": standard input), names ended by
// `separator`, with a chunk of `chunkSize` bytes.  Returns 0, or the errno
// value of the failed open.
int OpenNameList(const char* path, char separator, NameList* list,
                 std::size_t chunkSize = kNameListChunk);

// Takes the list's next name into `name`.
NameRead ReadNextName(NameList* list, std::string* name);

// The names the rest of the list holds, where it is a regular file, counted
// without moving through it; none for a pipe or a device, or when reading
// fails.
std::optional<std::size_t> CountNamesLeft(const NameList* list);

void CloseNameList(NameList* list);

}  // namespace tokscan
