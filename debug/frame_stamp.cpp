// Seam: the frame-stamp and span rings are not built yet; stamps and spans
// are dropped. The stack profiler's ring is plain state the host frame fills.
#include "debug/frame_stamp.h"

#include <chrono>

uint32_t g_stack_used_now_kb = 0;
uint32_t g_stack_frame_now = 0;
StackProfSample g_stack_prof[kStackProfSamples] = {};
uint32_t g_stack_prof_seq = 0;

void host_frame_stamp(uint32_t, uint32_t, uint32_t) {}

uint64_t host_span_begin() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void host_span_end(int, uint64_t, int) {}
