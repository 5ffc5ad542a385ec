#pragma once
// Hands the reference GPU timing model to the guest machine core, the GPU
// (its ports, clock copies and snapshot block) and guest code execution (the
// compiled BLTZ latch).

void source_gpu_runtime_core_link_install();
