#pragma once
// The GPU's ports (GP0, GP1, GPUREAD, GPUSTAT) and the GP0 queue's timing, as
// the memory bus and the device service use them.

#include <cstdint>

uint32_t gpu_read_gpuread();
uint32_t gpu_read_gpustat();
// Where the next GP0 word came from: a RAM or GPU-DMA arena word address, or
// the port address 0x1F801810 for direct CPU writes.
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
// Cycles until the GP0 queue's next timed event; 0xFFFFFFFF when the queue
// model is off or nothing is pending.
uint32_t gpu_queue_cycles_to_event();
// Brings the GP0 queue up to the present guest time.
void gpu_queue_service();

// The per-vertical-blank step: field flip, per-frame bookkeeping, the
// vertical-blank hooks and the host frame callback.
void gpu_vblank_tick();
// Runs a pending deferred vertical-blank present, when allowed.
void gpu_vblank_flush_present();
// Drops a pending deferred present and the flushing flag.
void gpu_vblank_clear_deferred_present();
// 1 when the display mode is interlaced.
int gpu_display_is_interlaced();
