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
