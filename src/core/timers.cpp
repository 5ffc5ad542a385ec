// Seam: the root counters are not built yet. Until they are, the counters
// read 0, ignore writes and never raise an interrupt.
#include "core/timers.h"

void timers_init() {}
uint32_t timers_read(uint32_t) { return 0; }
void timers_write(uint32_t, uint32_t) {}
uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void timers_advance(uint32_t) {}
