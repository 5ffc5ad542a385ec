// Seam: the reference-profile root counters are not built yet. Both profiles
// are off, so the default root counters keep all three counters and nothing
// here is ever asked to act.
#include "core/timers_source.h"

void timers_source_init() {}
int timers_source_raster_enabled() { return 0; }
int timers_source_timer2_enabled() { return 0; }
int timers_source_active() { return 0; }
void timers_source_raster_event(void*, uint64_t, int, int) {}
void timers_source_raster_finish(uint64_t) {}
void timers_source_flush() {}
uint32_t timers_source_read(uint32_t, uint32_t) { return 0; }
void timers_source_write(uint32_t, uint32_t, uint32_t) {}
void timers_source_timer2_advance(uint32_t) {}
uint32_t timers_source_timer2_cycles_to_irq() { return 0xFFFFFFFFu; }
