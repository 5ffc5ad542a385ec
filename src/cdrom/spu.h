#pragma once
// The SPU's registers (0x1F801C00-0x1F801FFF).

#include <cstdint>

uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
// SPUCNT; bit 6 enables the per-sample audio pump events.
uint32_t spu_ctrl_read();
