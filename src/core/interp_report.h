#pragma once
// The interpreter and loader miss report: how much of a run fell back to the
// interpreter, where, and why the overlay loader refused to run code
// natively, split into the boot phase (before the game's own entry) and the
// game proper. The run report carries it as "interp_detail".

#include <cstddef>
#include <cstdint>

// One entry of the dispatch's per-address table (pc 0 = unused).
struct PsxInterpPcEntry {
  uint32_t pc;
  uint64_t hits;        // dispatches of this PC
  uint64_t insns;       // instructions run from it
  uint64_t entries;     // entries
  uint32_t unit_crc;    // CRC of the compiled unit that covers it
  uint8_t unit_valid;
  uint32_t last_caller; // return address of its last caller
};
inline constexpr uint32_t kPsxInterpTableSize = 262144;

inline constexpr int kPsxInterpMissReasons = 13;
inline constexpr int kPsxInterpPlaces = 3;  // kernel, text, overlay
inline constexpr uint32_t kPsxInterpKernelEnd = 0x10000;
inline constexpr int kPsxInterpHottestMax = 32;

// The game-start record: the counters as they stood when the game's own code
// started. Interpreter counters: blocks run, instructions run, aborts, guard
// yields, native hand-offs. Miss counters: 13 above the kernel window, then
// 13 in it, in reason order.
struct PsxInterpGameStart {
  uint32_t closed;
  uint64_t frame;
  uint32_t addresses[kPsxInterpPlaces];
  uint64_t hits[kPsxInterpPlaces];
  uint64_t entries[kPsxInterpPlaces];
  uint64_t interp[5];
  uint64_t miss[2 * kPsxInterpMissReasons];
};

// What the report is built from.
struct PsxInterpReportInput {
  // Text-image guard.
  uint32_t guard_armed;
  uint32_t guard_lo;
  uint32_t guard_hi;
  uint32_t foreign_pages;
  uint64_t native_blocked;
  uint32_t diverged_pages;
  uint64_t exact_mismatches;
  // Last mismatch: range start, length, address, live byte, image byte.
  uint32_t last_mismatch[5];
  uint32_t kernel_end;
  uint32_t text_lo;
  uint32_t text_hi;
  uint64_t interp[5];
  const PsxInterpPcEntry* table;
  uint32_t table_size;
  // The table's used-slot bitmap (see psx_interp_for_each_slot), or null to
  // walk every slot.
  const uint64_t* table_used;
  uint64_t miss[2 * kPsxInterpMissReasons];
  PsxInterpGameStart preload;
};

// Copies the counters into the record while it is open; either source may be
// null and is then skipped.
void psx_interp_preload_counters(PsxInterpGameStart* record, const uint64_t* interp5,
                                 const uint64_t* miss26);
// Calls f(entry) for each of the first `count` entries of the table, or,
// with a bitmap of the slots ever used (slot i is bit i % 64 of word i / 64),
// only for those: every other slot is still empty, and its page need not be
// touched.
template <class Entry, class F>
void psx_interp_for_each_slot(Entry* table, uint32_t count, const uint64_t* used, F&& f) {
  if (!table) return;
  if (!used) {
    for (uint32_t i = 0; i < count; ++i) f(table[i]);
    return;
  }
  for (uint32_t w = 0; w < (count + 63u) / 64u; ++w) {
    for (uint64_t bits = used[w]; bits != 0; bits &= bits - 1) {
      const uint32_t i = w * 64u + static_cast<uint32_t>(__builtin_ctzll(bits));
      if (i < count) f(table[i]);
    }
  }
}

// Sums the table into the record by place, zeroes the counted entries (their
// PC stays) and closes the record at `frame`. `used`, when given, is the
// table's used-slot bitmap (see psx_interp_for_each_slot).
void psx_interp_preload_close(PsxInterpPcEntry* table, uint32_t count, uint32_t kernel_end,
                              uint32_t text_lo, uint32_t text_hi, uint64_t frame,
                              PsxInterpGameStart* record, const uint64_t* used = nullptr);
// total - before when closed and total >= before, else 0.
uint64_t psx_interp_after_entry(uint64_t total, uint64_t before, int closed);
// Writes the report object into buf; its length, or -1 (buf emptied) when it
// does not fit or an argument is missing.
int psx_interp_report_json(char* buf, int size, const PsxInterpReportInput* input);
// The miss reason's name; "unknown" beyond the table.
const char* psx_interp_miss_reason_name(uint32_t index);
// The place of a guest address: 0 kernel, 1 text, 2 overlay.
int psx_interp_place(uint32_t address, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi);
