#pragma once
// The devices a read of the DMA unit's registers brings to the present, as
// the DMA unit answers it (a kPsxDev* set; see psx_cycles.h). Installed with
// the DMA link; while none is installed (and whenever another DMA link is
// installed) a read brings the whole media group along.
#include <cstdint>

void psx_io_set_dma_read_reach(uint32_t (*reach)());
