#include <malloc.h>

#include "run.h"

int main(int argc, char** argv) {
  // One malloc arena for the whole process, as the library sets before its
  // first worker starts (see worker_thread.cpp), but here before any thread,
  // the status line's included, has allocated.
#ifdef M_ARENA_MAX
  (void)mallopt(M_ARENA_MAX, 1);
#endif
  return tokscan::RunTokscan(argc, argv);
}
