#pragma once
// The summary of the first 32 memory-card sector reads since its last reset:
// who read which sector, and the sector's first 16 bytes. Filled once, then
// ignores further reads until a reset. Emulator thread only.

#include <cstdint>

inline constexpr uint32_t kCardReadSummaryCap = 32;

struct CardReadSummaryRecord {
  uint64_t seq;
  uint64_t cyc;            // emulated cycle count
  uint32_t current_func;   // the guest function being run
  uint32_t last_store_pc;  // the guest PC of the last store
  uint16_t sector;
  uint8_t slot;
  uint8_t cmd;
  uint8_t checksum;
  uint8_t data_idx;
  uint32_t dest_ram;
  uint8_t data_peek[16];
};

// One finished sector read: slot, command, sector, checksum, data index and
// the sector's data (may be null: the peek stays zero).
void card_read_summary_record(int32_t slot, uint8_t command, uint16_t sector, uint8_t checksum,
                              int32_t data_index, const uint8_t* data);
// The records held (through out) and their count.
uint32_t card_read_summary_get(const CardReadSummaryRecord** out);
// Count and sequence to 0, all records zeroed.
void card_read_summary_reset();
// The destination in RAM of the newest record (nothing when none is held).
void card_read_summary_set_dest(uint32_t address);
