// The stack-use profile as JSON: the ring of samples the host frame takes
// every 128th frame (debug/frame_stamp.h), oldest first.
#include "host/diagnostics/stack_profile.h"

#include <cstdio>

#include "debug/frame_stamp.h"

int stack_profile_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const uint32_t taken = g_stack_prof_seq;
  // Before the ring has filled, `taken` is the number of valid samples; afterwards the ring size
  // is.
  const uint32_t count = taken < static_cast<uint32_t>(kStackProfSamples) ? taken : kStackProfSamples;
  int len = std::snprintf(buf, static_cast<size_t>(size),
                          "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                          g_stack_frame_now, g_stack_used_now_kb, 0u, 128u, count);
  // A header that does not fit is cut off, and the length returned matches the truncated text.
  if (len < 0 || len >= size) {
    buf[size - 1] = '\0';
    return size - 1;
  }
  const uint32_t first = taken - count;
  // An entry takes at most 33 characters with its comma, so 48 free bytes also leave room for the
  // closing brackets and terminator.
  for (uint32_t i = 0; i < count && size - len >= 48; ++i) {
    const StackProfSample& s = g_stack_prof[(first + i) % kStackProfSamples];
    len += std::snprintf(buf + len, static_cast<size_t>(size - len), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "",
                         s.frame, s.kb);
  }
  if (size - len >= 3) {
    buf[len++] = ']';
    buf[len++] = '}';
    buf[len] = '\0';
  }
  return len;
}
