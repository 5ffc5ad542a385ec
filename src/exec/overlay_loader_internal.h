#pragma once
// State the units of the overlay loader share (exec only): the cache index,
// the candidate table and its indexes, the loaded libraries, the counters,
// and the hooks between dispatch, native calls, shadow diff and lazy loading.
//
// Everything here belongs to the main thread; nothing is locked.

#include <cstdint>
#include <string>
#include <vector>

#include "base/relaxed_global.h"
#include "core/dirty_ram.h"
#include "core/psx_abi.h"
#include "exec/overlay_cache.h"

namespace ovl {

// ---- Capacities ------------------------------------------------------------------

inline constexpr int kCandCap = 32768;
inline constexpr int kIdxSlots = 65536;
inline constexpr int kMaxLoadedDlls = 4096;
inline constexpr int kMaxLoadedPairs = 4096;
inline constexpr int kActiveStackCap = 64;
inline constexpr int kNativeBlockCap = 64;
inline constexpr uint32_t kNativeRingSize = 16384;
inline constexpr int kMissReasons = 13;

// Miss reasons, in the order the counters and the run report keep them.
enum OverlayMiss : int {
  kMissCached = 0,
  kMissNoUnit = 1,
  kMissStaleBytes = 2,
  kMissOutsideWindow = 3,
  kMissDeviceTouch = 4,
  kMissNativeOff = 5,
  kMissDiffGate = 6,
  kMissRank = 7,
  kMissBadEntry = 8,
  kMissModifiedTextBackoff = 9,
  kMissModifiedTextLoadBound = 10,
  kMissKernelPatch = 11,
  kMissStaticText = 12,
};

// ---- Candidates ------------------------------------------------------------------

struct OverlayCandidate {
  uint32_t addr;  // physical entry address
  uint32_t seg;   // 0x00000000, 0x80000000 or 0xA0000000
  PsxOverlayEntryFn fn;
  uint32_t starts[kManifestMaxRanges];  // physical
  uint32_t sizes[kManifestMaxRanges];
  int32_t nranges;
  uint32_t crc;
  uint32_t val_gen;
  int32_t state;  // 0 valid, 1 stale, 2 blacklisted
  int32_t dll;
  uint8_t tier;   // 2 gcc, 1 tcc, 0 unknown
  int32_t next;   // next candidate with the same physical entry address
  uint32_t diff_passes;
  int32_t device_touch;
  uint8_t kpatch;  // 0 unknown, 1 clear of kernel patches, 2 overlaps one
};

extern OverlayCandidate s_cand[kCandCap];
extern int32_t s_cand_count;

struct IdxSlot {
  uint32_t phys;  // 0 = empty
  int32_t first;
};
extern IdxSlot s_idx[kIdxSlots];
extern uint32_t s_exact_entry_bitmap[65536];

// Something decide reads other than a page generation changed: remembered
// decisions (the direct answer run_native(k) for an address) are forgotten.
void decide_inputs_changed();
// How many dispatches took a remembered decision.
uint64_t decide_memo_hits();

// The first candidate registered at a physical address, -1 when none.
int32_t idx_first(uint32_t phys);
void exact_entry_bit_set(uint32_t phys);

// ---- Libraries -------------------------------------------------------------------

struct LoadedPair {
  uint64_t pair_id;
  std::vector<ManifestEntry> entries;
  int32_t tier;
  int32_t kind;
};
extern std::vector<LoadedPair> s_loaded_pairs;
extern std::vector<std::string> s_loaded_paths;
extern PsxOverlayFlushFn s_dll_flush[kMaxLoadedDlls];
extern void* s_dll_handle[kMaxLoadedDlls];
extern int32_t s_ndlls;

// ---- Switches and counters ---------------------------------------------------------

extern int s_active;
extern int s_native_exec;
extern int32_t s_valid_count;
extern uint64_t s_cand_overflow;
extern uint64_t s_pair_aliases;
extern uint64_t s_gen_fastpath;
extern int32_t s_rehashes;
extern int32_t s_rehash_miss;
extern int32_t s_revalidations;
extern int32_t s_invalidations;
extern uint64_t s_stale_blocked;
extern int32_t s_selfmod;
extern uint64_t s_disp_native;
extern uint64_t s_disp_native_kernel;
extern uint64_t s_segment_native;
extern uint64_t s_segment_alias_interp;
extern uint64_t s_would_run_native;
extern uint64_t s_diffgate_interp;
extern uint32_t s_last_crc;
extern uint32_t s_last_write_addr, s_last_write_size, s_last_write_pc;
extern uint64_t s_disp_miss[2][kMissReasons];
extern uint32_t s_last_file_found;

extern uint32_t s_native_block[kNativeBlockCap];
extern int s_native_block_count;
extern uint64_t s_native_block_hits;

// The row of the miss counters for a guest address: 1 in the kernel window.
inline int miss_row(uint32_t addr) { return (addr & 0x1FFF0000u) == 0 ? 1 : 0; }
inline bool in_kernel_window(uint32_t addr) { return (addr & 0x1FFF0000u) == 0; }
inline bool valid_segment(uint32_t seg) {
  return seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u;
}

// The loader's last message (formatted, cut to 255 characters).
void set_last_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Validation ---------------------------------------------------------------------

// Page-generation sum of the candidate's ranges that lie in RAM.
uint32_t cand_pagegen_sum(const OverlayCandidate& c);
// The CRC of the ranges as guest RAM holds them now; false when a range lies
// outside RAM.
bool ranges_live_crc(const uint32_t* starts, const uint32_t* sizes, int n, uint32_t* crc);
// The validation rule: 1 valid, 0 not (state and counters updated). A dispatch
// counts a candidate that becomes valid again as a revalidation.
int validate_candidate(int32_t k, bool from_dispatch);
// Removes a valid candidate from service for good (state 2).
void blacklist_candidate(OverlayCandidate& c);

// ---- Native calls (overlay_native.cpp) ------------------------------------------------

// Runs candidate k natively for guest address addr: 1 hit, 0 the compiled code
// reported a bad entry (the dispatch counters were taken back).
int run_native(CPUState* cpu, int32_t k, uint32_t addr);
// The candidate indices of the native calls in progress, innermost last.
extern int32_t s_active_stack[kActiveStackCap];
extern int32_t s_active_depth;
extern psx::RelaxedGlobal<uint32_t> s_native_inprogress;
extern uint64_t s_native_calls_total;

// The interrupt-check call count and suppressed count, which a shadow run
// puts back after its native half.
void irq_counters_save(uint32_t* callcount, uint64_t* suppressed);
void irq_counters_restore(uint32_t callcount, uint64_t suppressed);

// ---- Shadow diff (overlay_shadow.cpp) ----------------------------------------------------

extern int s_diff_mode;
extern uint32_t s_diff_addr;
extern int s_in_shadow;
extern OverlayCandidate* s_shadow_cand;
int cand_selected_for_diff(const OverlayCandidate& c);
void run_shadow_diff(CPUState* cpu, OverlayCandidate& k, uint32_t addr);

// ---- Lazy loading (overlay_lazy.cpp) -------------------------------------------------------

// Rebuilds the lazy index from every cache index entry (after a scan).
void rebuild_lazy_manifest_index();
// Whether lazy loading may act for addr.
int lazy_load_window_contains(uint32_t addr);
// 1 when a library was loaded for the address.
int try_load_region_impl(uint32_t seg, uint32_t phys);
// Whether the lazy index holds an entry whose address equals addr exactly.
int lazy_has_exact_entry(uint32_t addr);
// The miss memory: one slot per word address modulo its size, valid while
// the dirty set, the watched code and the loaded libraries are as they were
// when the miss was remembered.
struct MissSlot {
  uint32_t addr;
  uint32_t code_gen;
  uint32_t watched_gen;
  uint32_t loader_gen;
};
constexpr uint32_t kMissSlots = 16384;
extern MissSlot s_lazy_miss_cache[kMissSlots];
extern uint32_t s_watched_code_gen;
extern uint32_t s_lazy_loader_gen;
// 1 when addr's miss is remembered and nothing changed (asked at every
// transfer the interpreter goes on past, so kept in line).
inline int lazy_miss_cached(uint32_t addr) {
  const MissSlot& s = s_lazy_miss_cache[(addr >> 2) & (kMissSlots - 1)];
  return s.addr == addr && s.code_gen == g_dirty_ram_code_gen && s.watched_gen == s_watched_code_gen &&
         s.loader_gen == s_lazy_loader_gen;
}
void lazy_miss_remember(uint32_t addr);
// The loader generation advances (a library was accepted or aliased).
void lazy_loader_gen_advance();
// The watched-code generation advances (a watched page was written).
void lazy_watched_code_gen_advance();
// Modified-text accounting of the game's text pages.
int modtext_page_backed_off(uint32_t page);
int modtext_page_at_load_limit(uint32_t page);
void modtext_note_text_load(uint32_t page);
void modtext_note_takeout(const OverlayCandidate& c);
// The region bases lazy loads looked at, in the order first seen (at most
// 256): the count, with up to max of them copied into out.
int lazy_checked_regions(uint32_t* out, int max);
void lazy_forget_checked_regions();
// The lazy index's entries at addr as JSON; the length written.
int dump_lazy_at(uint32_t addr, char* buf, int size);

// ---- Start-up (overlay_startup.cpp) -----------------------------------------------------

// Whether the hot-entry table is kept (read once).
bool native_hot_table_on();
// Forgets the canonical cache root of publications (a new cache identity).
void forget_canonical_root();

// ---- Resets (tests only) -------------------------------------------------------------

void reset_native_state();
void reset_shadow_state();
void reset_lazy_state();

}  // namespace ovl
