// The fuzz target's checks without libFuzzer, for the test suite: each
// input named on the command line given to LLVMFuzzerTestOneInput as many
// times as the first argument says.  A finding of the threads' meeting may
// fail on only some runs; a failed check aborts, naming the property.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The whole file at `path` into `*bytes`; false when it cannot be read.
bool ReadWhole(const char* path, std::string* bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes->append(chunk, got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_replay TIMES INPUT...\n");
    return 2;
  }
  const long times = std::strtol(argv[1], nullptr, 10);
  for (int arg = 2; arg < argc; ++arg) {
    std::string bytes;
    if (!ReadWhole(argv[arg], &bytes)) {
      std::fprintf(stderr, "fuzz_replay: cannot read %s\n", argv[arg]);
      return 1;
    }
    std::fprintf(stderr, "%s: %ld runs\n", argv[arg], times);
    for (long run = 0; run < times; ++run) {
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
  }
  return 0;
}
