#pragma once
// The reference-profile models of root counters 1 and 2 used by tool-assisted
// input-route runs. They follow a reference console core's counting rules:
// timer 1 is driven by the raster clock's events (horizontal-blank pulses and
// vertical-blank level changes) instead of the device service; timer 2 gathers
// the cycles it is advanced by and applies them in closed form at a flush,
// with a deadline of at most 1024 cycles the device service must not cross.
// The default root counters hand these counters over while a profile is on.
//
// Both profiles are chosen by environment switches at timers_init:
// PSX_TIMER1_MODEL="refcore-2.2.2" (with the NTSC raster clock and an input
// route) and PSX_TIMER2_MODEL="refcore-2.2.2" (with the timer-1 profile).
// A misconfigured start, an interrupt mode the profile refuses, a raster
// clock running backwards and a service step crossing timer 2's deadline end
// the process with status 4.

#include <cstddef>
#include <cstdint>

// Reads PSX_TIMER1_MODEL / PSX_TIMER2_MODEL and resets both models.
void timers_source_init();
// Whether the timer-1 profile is on (it follows the raster clock).
int timers_source_raster_enabled();
// Whether the timer-2 profile is on.
int timers_source_timer2_enabled();
// Either profile is on.
int timers_source_active();
// Raster events: type 1 a horizontal-blank pulse, type 2 a change of the
// vertical-blank level (level 1 inside the blank). The first argument is
// ignored.
void timers_source_raster_event(void* ignored, uint64_t cycle, int type, int level);
// Brings reference timer 1 up to `cycle` (the end of each raster advance).
void timers_source_raster_finish(uint64_t cycle);
// Whether bringing reference timer 1 up in one step or in several between
// two raster events gives the same count and mode (1). It does unless the
// counter resets at a nonzero target and its count stands above it (a count
// or target written so): one step across the wrap and the target then leaves
// the total modulo the target counted from the count, two steps split at the
// wrap count it from the wrap. Always 1 while the profile is off.
int timers_source_timer1_steps_add();

// The points where the profiles take the counters over from the default
// model: brings reference timer 2 up to the present (source_timer2_flush),
// register access of a reference counter (and timer 0's mode writes under the
// combined profile), timer 2's advance and its interrupt distance (the
// cycles left before its deadline).
void source_timer2_flush();
void timers_source_flush();
uint32_t timers_source_read(uint32_t counter, uint32_t reg);
void timers_source_write(uint32_t counter, uint32_t reg, uint32_t value);
void timers_source_timer2_advance(uint32_t n);
uint32_t timers_source_timer2_cycles_to_irq();

// The root-counter snapshot's view under a profile: timer 1's slot holds the
// reference count, mode and target (toggle and remainder 0), timer 2's the
// count and mode a flush would give now (nothing changes), the target, toggle
// 0 and the prescaler phase as remainder. Slots of counters without a profile
// are left as they are.
void timers_source_snapshot_view(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3],
                                 uint32_t toggles[3], uint32_t fracs[3]);

// The wire section (60 bytes, little-endian), the authoritative state of both
// models: written only while a profile is on. The reader takes exactly 60
// bytes whose every field is one the models can hold, and changes nothing
// otherwise (0).
inline constexpr std::size_t kTimersSourceWireBytes = 60;
std::size_t timers_source_wire_bytes();
void timers_source_wire_write(void* buf);
int timers_source_wire_read(const void* buf, std::size_t size);
// The reader's checks without installing; and the cycle reference timer 1
// stands at in a wire that passes them (0 otherwise).
int timers_source_wire_validate(const void* buf, std::size_t size);
uint64_t timers_source_wire_synced_cycle(const void* buf, std::size_t size);

// Facilities nothing in the system calls: bit 8 of reference timer 1's mode
// for the timer-1 register addresses while its profile is on (else 0), and a
// test hook flipping bit 0 of reference timer 2's count ("timer2_counter";
// 1 when done, 0 for any other name).
uint32_t timers_source_hblank_counter_read(uint32_t address);
int timers_source_perturb(const char* name);
