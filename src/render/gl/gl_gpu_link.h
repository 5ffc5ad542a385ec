#pragma once
// Hands the OpenGL renderer's operation table and its queries to the GPU
// (gpu/gpu_links.h).

void gl_gpu_link_install();
