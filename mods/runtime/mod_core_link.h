#pragma once
// Hands the mod runtime's services and hooks to the subsystems below it that
// call them: the disc readers (disc/disc_links.h), guest code execution
// (exec/exec_links.h) and the GPU (gpu/gpu_links.h).

void mod_core_link_install();
