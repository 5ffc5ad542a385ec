// Seam: the latency ring's records and reports are not built yet. The back
// end name and present mode are kept for when they are; the per-frame stamps
// record nothing.
#include "debug/latency_ring.h"

#include <cstring>

namespace {
char s_backend[16] = "software";
int s_present_mode = 0;
}  // namespace

void latency_ring_frame_begin() {}
void latency_ring_mark(int) {}
void latency_ring_restamp_input() {}

void latency_ring_set_backend(const char* name) {
  std::strncpy(s_backend, name ? name : "", sizeof s_backend - 1);
  s_backend[sizeof s_backend - 1] = '\0';
}
const char* latency_ring_backend() { return s_backend; }
void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }
int latency_ring_present_mode() { return s_present_mode; }
