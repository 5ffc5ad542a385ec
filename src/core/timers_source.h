#pragma once
// The reference-profile models of root counters 1 and 2 used by tool-assisted
// input-route runs. The default root counters hand these counters over to
// them while a profile is on.

#include <cstdint>

// Reads PSX_TIMER1_MODEL / PSX_TIMER2_MODEL and resets the models.
void timers_source_init();
// Whether the timer-1 profile is on (it follows the raster clock).
int timers_source_raster_enabled();
// Whether the timer-2 profile is on.
int timers_source_timer2_enabled();
// Either profile is on.
int timers_source_active();
// Raster events: type 1 a horizontal-blank pulse, type 2 a change of the
// vertical-blank level.
void timers_source_raster_event(void* ignored, uint64_t cycle, int type, int level);
void timers_source_raster_finish(uint64_t cycle);

// The points where the profiles take the counters over from the default
// model: brings reference timer 2 up to the present, register access of a
// reference counter, timer 2's advance and its interrupt distance.
void timers_source_flush();
uint32_t timers_source_read(uint32_t counter, uint32_t reg);
void timers_source_write(uint32_t counter, uint32_t reg, uint32_t value);
void timers_source_timer2_advance(uint32_t n);
uint32_t timers_source_timer2_cycles_to_irq();
