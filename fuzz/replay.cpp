// The fuzz target's checks without libFuzzer, for the test suite: each
// input named on the command line given to LLVMFuzzerTestOneInput as many
// times as the first argument says.  A finding of the threads' meeting may
// fail on only some runs; a failed check aborts, naming the property.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_replay TIMES INPUT...\n");
    return 2;
  }
  const long times = std::strtol(argv[1], nullptr, 10);
  for (int arg = 2; arg < argc; ++arg) {
    std::ifstream file(argv[arg], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "fuzz_replay: cannot read %s\n", argv[arg]);
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s: %ld runs\n", argv[arg], times);
    for (long run = 0; run < times; ++run) {
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
  }
  return 0;
}
