// Empty routines: nothing is watched, sampled or recorded.
#include "debug/starvation_ring.h"

void starvation_watchdog_check() {}
void starvation_watchdog_heartbeat() {}
void starvation_ring_pc_sample() {}
void starvation_ring_record(int, uint8_t, uint8_t, uint16_t, uint16_t, int) {}
