#pragma once
// The card-data write recorder: armed with a byte the guest just read from a
// memory card, it records the next store of that byte value into RAM.

#include <cstdint>

// Arms the watch with (byte value, card state, data index, slot).
void card_data_writes_arm(uint8_t value, int32_t card_state, int32_t data_index, int32_t slot);
// A guest store into RAM (RAM offset, value, width in bytes).
void card_data_writes_check(uint32_t ram_index, uint32_t value, uint32_t width);
