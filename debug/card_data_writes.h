#pragma once
// The card-data write watcher: armed with a byte the guest just read from a
// memory card, it records the first RAM store whose low byte equals it (where
// the card's data went). A later card byte re-arms it with the newer values.
// A ring of the last 4,096 records. Emulator thread only.

#include <cstdint>

inline constexpr uint32_t kCardDataWritesRecords = 4096;

struct CardDataWriteRecord {
  uint64_t seq;
  uint64_t cyc;       // emulated cycle count
  uint32_t addr;      // physical RAM address stored to
  uint32_t store_pc;  // the guest PC of the store
  uint32_t func;      // the guest function being run
  uint32_t value;     // the value stored
  uint16_t mc_state;  // the card state, data index and slot the watcher was armed with
  uint8_t mc_idx;
  uint8_t width;      // 1, 2 or 4
  uint8_t slot;
};

// Arms the watch with (byte value, card state, data index, slot).
void card_data_writes_arm(uint8_t value, int32_t card_state, int32_t data_index, int32_t slot);
// A guest store into RAM (physical address, value, width in bytes): recorded
// (and the watch disarmed) when armed and the value's low byte is the armed
// byte's.
void card_data_writes_check(uint32_t address, uint32_t value, uint32_t width);
int card_data_writes_is_armed();
// The ring (through ring), the total and the next index; min(total, 4,096).
uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* total, uint32_t* next_index);
// Zeroes the ring, the total and the index, and disarms.
void card_data_writes_reset();
