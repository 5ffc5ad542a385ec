// Seam: the diagnostic rings are not built yet; nothing is recorded. A
// published PC is still answered with whether it is dispatchable.
#include "debug/event_ring.h"

void event_ring_record(uint32_t, uint32_t) {}
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
int psx_publish_note(int, uint32_t pc, uint32_t) { return (pc != 0 && pc != 0x80000048u) ? 1 : 0; }

// Seam: the ring records nothing, so its dump is an empty list.
int event_ring_dump_stream(std::FILE* stream) {
  if (!stream) return -1;
  return std::fputs("{\"events\":[]}\n", stream) < 0 ? -1 : 0;
}
