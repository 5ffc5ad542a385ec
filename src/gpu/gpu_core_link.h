#pragma once
// Hands the GPU's, the DMA controller's and the MDEC's ports to the guest
// machine core (see core/psx_links.h), the drawing area to widescreen
// (widescreen/ws_links.h), VRAM access to text translation
// (assets/text_xlate.h) and the precise-geometry switches to PGXP
// (exec/pgxp.h).

void gpu_core_link_install();
