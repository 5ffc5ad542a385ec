#pragma once
// The devices a read of one of the DMA unit's registers (its word address)
// brings to the present, as the DMA unit answers it (a kPsxDev* set, none for
// a register that keeps its value until the unit's next event; see
// psx_cycles.h). Installed with the DMA link; while none is installed (and
// whenever another DMA link is installed) a read brings the whole media
// group along.
#include <cstdint>

void psx_io_set_dma_read_reach(uint32_t (*reach)(uint32_t address));
