#pragma once
// Vertical blank and video timing: the vblank clock of the interrupt unit and
// the per-sample audio pump events, both timed sources of the device service.

#include <cstdint>

// CPU cycles per frame of the current video standard (NTSC 564480, PAL 677376).
extern uint32_t g_psx_vblank_cycles;

void interrupts_init();
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events();
uint32_t interrupts_cycles_to_vblank();
uint32_t interrupts_get_cycles_since_vblank();
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
