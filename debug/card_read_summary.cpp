// The card read summary (see card_read_summary.h).
#include "debug/card_read_summary.h"

#include <cstring>

#include "core/guest_trace.h"
#include "core/psx_cycles.h"

namespace {
uint64_t s_seq = 0;
uint32_t s_count = 0;
CardReadSummaryRecord s_records[kCardReadSummaryCap];
}  // namespace

void card_read_summary_record(int32_t slot, uint8_t command, uint16_t sector, uint8_t checksum,
                              int32_t data_index, const uint8_t* data) {
  // A full table keeps its first 32 reads. s_seq stands still too, so a record's seq equals its
  // index.
  if (s_count >= kCardReadSummaryCap) return;
  CardReadSummaryRecord& r = s_records[s_count];
  r = CardReadSummaryRecord{};
  r.seq = s_seq++;
  r.cyc = psx_get_cycle_count();
  r.current_func = g_debug_current_func_addr;
  r.last_store_pc = g_debug_last_store_pc;
  r.sector = sector;
  r.slot = static_cast<uint8_t>(slot);
  r.cmd = command;
  r.checksum = checksum;
  r.data_idx = static_cast<uint8_t>(data_index);
  // The destination is not among the arguments; card_read_summary_set_dest fills it in afterwards,
  // in the newest record.
  r.dest_ram = 0;
  // Copies a fixed 16 bytes, so data that is not null must hold at least that many.
  if (data) std::memcpy(r.data_peek, data, sizeof r.data_peek);
  ++s_count;
}

uint32_t card_read_summary_get(const CardReadSummaryRecord** out) {
  if (out) *out = s_records;
  return s_count;
}

void card_read_summary_reset() {
  // Both counters go back together, which keeps seq and index equal.
  s_seq = 0;
  s_count = 0;
  std::memset(static_cast<void*>(s_records), 0, sizeof s_records);
}

void card_read_summary_set_dest(uint32_t address) {
  if (s_count) s_records[s_count - 1].dest_ram = address;
}
