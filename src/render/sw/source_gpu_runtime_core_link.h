#pragma once
// Hands the reference GPU timing model to the guest machine core.

void source_gpu_runtime_core_link_install();
