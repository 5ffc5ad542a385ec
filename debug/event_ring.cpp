// Seam: the diagnostic rings are not built yet; events are dropped.
#include "debug/event_ring.h"

void event_ring_record_aux(int, uint32_t, uint32_t) {}
