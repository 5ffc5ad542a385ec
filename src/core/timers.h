#pragma once
// The three root counters at 0x1F801100-0x1F80112F, a timed device of the
// device service.
//
// Mode register bits: 0 synchronisation enable; 1-2 synchronisation mode;
// 3 reset at target; 4 interrupt at target; 5 interrupt at 0xFFFF; 6 repeat;
// 7 toggle (1) or pulse (0); 8 clock source of timers 0 and 1 (dot clock,
// horizontal blank); 9 clock source of timer 2 (system clock / 8);
// 10 interrupt request, active low; 11 target reached; 12 0xFFFF passed.

#include <cstddef>
#include <cstdint>

#include "base/snapshot_cursor.h"

// Interrupts fired per counter (statistics).
extern uint64_t g_timer_irq_fired[3];

// Reads the reference-profile switches, resets their models, then zeroes the
// three counters, their latches and prescalers.
void timers_init();
// Register access; addresses outside the window read 0 and ignore writes.
// Offsets 0 count, 4 mode, 8 target; others read 0 and ignore writes.
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
// Cycles until the next counter interrupt on a line enabled in mask;
// 0xFFFFFFFF for none.
uint32_t timers_cycles_to_irq(uint32_t mask);
// Advances the counters by n system cycles. Between their events the
// counters count lazily; every register access, query and snapshot sees the
// counts as if each advance had been counted at once.
void timers_advance(uint32_t n);
// Counts the cycles advanced but not counted yet, before the horizontal-blank
// period (timer 1's clock) changes: what was advanced counts at the old one.
void timers_count_lazy_cycles();

// Five arrays of three: counts, packed modes (mode in bits 0-12, one-shot
// latch in bit 16, hold in bits 17-18), targets, toggles, prescaler
// remainders.
void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3],
                         uint32_t toggles[3], uint32_t fracs[3]);
void timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3],
                         const uint16_t targets[3], const uint32_t toggles[3],
                         const uint32_t fracs[3]);

// The timers section of the machine snapshot: the five arrays packed,
// little-endian, 48 bytes. The reader demands exactly 48 bytes.
inline constexpr std::size_t kTimersSnapshotBytes = 48;
std::size_t timers_snapshot_bytes();
bool timers_snapshot_write(PstWriter& w);
int timers_snapshot_validate(const void* data, std::size_t size);
int timers_snapshot_read(const void* data, std::size_t size);

// Facilities nothing in the system calls: a counter's view (index above 2
// ignored, null outputs skipped), and a coarse tick of n units.
void timers_get_debug(uint32_t index, uint32_t* count, uint32_t* target, uint32_t* mode,
                      uint64_t* fired);
void timers_tick(uint32_t n);
