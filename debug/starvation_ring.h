#pragma once
// The guest-starvation watchdog and its PC sample, called by the device
// service every 0x10000 and 0x100000 guest cycles, and the ring of serial-port
// register events.

#include <cstdint>

void starvation_watchdog_check();
// The emulation thread's sign of life while it waits outside the guest (the
// netplay boot barrier, long mod media reads): keeps the watchdog from
// taking such a wait for a starved guest.
void starvation_watchdog_heartbeat();
// A serial-port register event: kind, two bytes, control, status and whether
// a byte is shifting.
void starvation_ring_record(int kind, uint8_t a, uint8_t b, uint16_t ctrl, uint16_t stat,
                            int shift_active);
void starvation_ring_pc_sample();
