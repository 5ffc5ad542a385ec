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

// Switches the video timing to PAL (non-zero) or NTSC; 1 when the standard
// changed, 0 when it was already set.
int psx_video_timing_set_pal(int pal);
// The input-route raster-clock model's view of GP1 words and of GPUSTAT's
// raster bits; inactive (nothing, 0) unless that model runs.
void interrupts_raster_gp1(uint32_t word);
int interrupts_raster_gpu_status(uint32_t* out_word);
// Where compiled code resumes after the current interrupt check and the last
// interrupt check's address; 0 when unknown.
extern uint32_t psx_compiled_irq_resume_pc;
extern uint32_t psx_last_irq_check_pc;
