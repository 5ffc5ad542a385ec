#pragma once
// Hands the software rasteriser to the GPU: its operation table, which is
// then current unless another was chosen, and the source-exact raster path
// (gpu/gpu_links.h).

void sw_gpu_link_install();
