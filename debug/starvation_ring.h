#pragma once
// The guest-starvation watchdog and its PC sample, called by the device
// service every 0x10000 and 0x100000 guest cycles.

void starvation_watchdog_check();
void starvation_ring_pc_sample();
