// Seam: the device event ring is not built yet; nothing is recorded.
#include "debug/event_ring.h"

void event_ring_record(uint32_t, uint32_t) {}
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}

// Seam: the ring records nothing, so its dump is an empty list.
int event_ring_dump_stream(std::FILE* stream) {
  if (!stream) return -1;
  return std::fputs("{\"events\":[]}\n", stream) < 0 ? -1 : 0;
}
