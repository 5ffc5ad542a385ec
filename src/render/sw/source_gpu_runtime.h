#pragma once
// The cycle-exact reference GPU timing model: while it is active it owns
// guest timing.

#include <cstdint>

// 1 while the model is enabled and owns timing.
int source_gpu_runtime_active();
// Runs the model up to the present guest time.
void source_gpu_runtime_advance();
// Cycles until the model's next internal deadline; 0xFFFFFFFF when off.
uint32_t source_gpu_runtime_cycles_to_event();
// A GP0 word from the CPU into the model's FIFO.
void source_gpu_runtime_gp0(uint32_t word);
// A GP1 word into the model; nothing when the model is off.
void source_gpu_runtime_gp1(uint32_t word);
// Readiness for the next linked-list node: 1 ready, 0 wait, -1 outside the
// profile, -2 when the model does not decide.
int source_gpu_runtime_ready();
// GPUSTAT bits 25-28 as the model's command state gives them.
uint32_t source_gpu_runtime_status_bits();
// One GPUREAD word was taken during a modelled VRAM-to-CPU read.
void source_gpu_runtime_read();
// Switches the model on (once per process, at cycle 0, before any CPU
// step-boundary callback is installed).
void source_gpu_runtime_init();
// Derives the model's return points again after a state load.
void source_gpu_runtime_rederive_returns();
// A compiled BLTZ at pc reports its outcome for the delay-slot hand-off; the
// outcome as 0 or 1 (compiled code branches on it).
int32_t source_gpu_runtime_latch_bltz(uint32_t pc, int32_t taken);
