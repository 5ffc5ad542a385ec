// The card-data write watcher (see card_data_writes.h).
#include "debug/card_data_writes.h"

#include <algorithm>
#include <cstring>

#include "core/guest_trace.h"
#include "core/psx_cycles.h"
#include "debug/store_checks.h"

namespace {
int s_armed = 0;
uint32_t s_byte = 0;
uint16_t s_state = 0;
uint8_t s_index = 0;
uint8_t s_slot = 0;
// s_next is the slot the next record goes into and s_total counts records since the last reset, so
// the two stay apart once the ring has wrapped.
CardDataWriteRecord s_ring[kCardDataWritesRecords];
uint32_t s_next = 0;
uint64_t s_total = 0;
}  // namespace

void card_data_writes_arm(uint8_t value, int32_t card_state, int32_t data_index, int32_t slot) {
  s_byte = value;
  s_state = static_cast<uint16_t>(card_state);
  s_index = static_cast<uint8_t>(data_index);
  s_slot = static_cast<uint8_t>(slot);
  // Arming again only replaces the values above; the store checks are refreshed just when the
  // watch goes from off to on.
  if (!s_armed) {
    s_armed = 1;
    debug_store_checks_refresh();
  }
}

void card_data_writes_check(uint32_t address, uint32_t value, uint32_t width) {
  // Only the low byte is compared: with 0x41 armed, a word store of 0x12345641 matches and one of
  // 0x00004100 does not.
  if (!s_armed || (value & 0xFFu) != (s_byte & 0xFFu)) return;
  CardDataWriteRecord& r = s_ring[s_next];
  r.seq = s_total;
  r.cyc = psx_get_cycle_count();
  r.addr = address;
  r.store_pc = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.value = value;
  r.mc_state = s_state;
  r.mc_idx = s_index;
  r.width = static_cast<uint8_t>(width);
  r.slot = s_slot;
  s_next = (s_next + 1) % kCardDataWritesRecords;
  ++s_total;
  // One arming gives one record, so later stores of the same byte are ignored until the next card
  // byte.
  s_armed = 0;
  debug_store_checks_refresh();
}

int card_data_writes_is_armed() { return s_armed; }

uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* total, uint32_t* next_index) {
  if (ring) *ring = s_ring;
  if (total) *total = s_total;
  if (next_index) *next_index = s_next;
  // Below 4,096 records the valid ones start at index 0; from then on next_index is the oldest.
  return static_cast<uint32_t>(std::min<uint64_t>(s_total, kCardDataWritesRecords));
}

void card_data_writes_reset() {
  std::memset(static_cast<void*>(s_ring), 0, sizeof s_ring);
  s_next = 0;
  s_total = 0;
  s_armed = 0;
  debug_store_checks_refresh();
}
