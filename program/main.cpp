#include <malloc.h>

#include "run.h"

int main(int argc, char** argv) {
  // glibc gives each thread that allocates an arena of its own, each
  // reserving 64 MiB of address space: with many threads that, not memory,
  // is what a limit on the address space meets first.  The workers allocate
  // seldom (their blocks and buffers are reused), so one arena serves.
#ifdef M_ARENA_MAX
  (void)mallopt(M_ARENA_MAX, 1);
#endif
  return tokscan::RunTokscan(argc, argv);
}
