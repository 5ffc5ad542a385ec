#pragma once
// The summary of the first memory-card sector reads since its last reset.

#include <cstdint>

// One finished sector read: slot, command, sector, checksum, data index and
// the sector's 128 bytes (may be null).
void card_read_summary_record(int32_t slot, uint8_t command, uint16_t sector, uint8_t checksum,
                              int32_t data_index, const uint8_t* data);
