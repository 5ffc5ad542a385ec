// Both checks are empty routines: nothing is watched or sampled.
#include "debug/starvation_ring.h"

void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
