// Seam: crash reports, freeze dumps and the post-mortem debug port are not
// built yet. Until they are, a fatal halt prints its reason and exits.
#include "core/crash_trace.h"

#include <cstdio>
#include <cstdlib>

void psx_fatal_halt(const char* reason) {
  std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "");
  std::fflush(stderr);
  std::exit(1);
}
