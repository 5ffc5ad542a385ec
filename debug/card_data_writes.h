#pragma once
// Records one store of an armed byte value into RAM, then disarms.

#include <cstdint>

void card_data_writes_check(uint32_t ram_index, uint32_t value, uint32_t width);
