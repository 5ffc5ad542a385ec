#pragma once
// Hands the GPU's, the DMA controller's and the MDEC's ports to the guest
// machine core (see core/psx_links.h), and the drawing area to widescreen
// (render/wide/ws_links.h).

void gpu_core_link_install();
