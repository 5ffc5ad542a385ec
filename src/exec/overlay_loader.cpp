// The overlay candidate table: registration of libraries, validation of
// candidates against guest RAM, the dispatch decision and the write checks.
#include "exec/overlay_loader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/zero_pages.h"
#include "core/crc32.h"
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/interrupts_delivery.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "exec/exec_links.h"
#include "exec/fntrace.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_tier.h"
#include "overlay_codegen_hash.h"

namespace ovl {

OverlayCandidate s_cand[kCandCap];
int32_t s_cand_count = 0;
IdxSlot s_idx[kIdxSlots];
uint32_t s_exact_entry_bitmap[65536];
namespace {
// The tables gain entries as libraries load (the address index spreads the
// first few hundred over all its 512 KiB).
const psx::FillingStorage kCandStorage(s_cand, sizeof s_cand);
const psx::FillingStorage kIdxStorage(s_idx, sizeof s_idx);
const psx::FillingStorage kExactStorage(s_exact_entry_bitmap, sizeof s_exact_entry_bitmap);
}  // namespace

std::vector<LoadedPair> s_loaded_pairs;
std::vector<std::string> s_loaded_paths;
PsxOverlayFlushFn s_dll_flush[kMaxLoadedDlls];
void* s_dll_handle[kMaxLoadedDlls];
int32_t s_ndlls = 0;

int s_active = 0;
int s_native_exec = 1;
int32_t s_valid_count = 0;
uint64_t s_cand_overflow = 0;
uint64_t s_pair_aliases = 0;
uint64_t s_gen_fastpath = 0;
int32_t s_rehashes = 0;
int32_t s_rehash_miss = 0;
int32_t s_revalidations = 0;
int32_t s_invalidations = 0;
uint64_t s_stale_blocked = 0;
int32_t s_selfmod = 0;
uint64_t s_disp_native = 0;
uint64_t s_disp_native_kernel = 0;
uint64_t s_segment_native = 0;
uint64_t s_segment_alias_interp = 0;
uint64_t s_would_run_native = 0;
uint64_t s_diffgate_interp = 0;
uint32_t s_last_crc = 0;
uint32_t s_last_write_addr = 0, s_last_write_size = 0, s_last_write_pc = 0;
uint64_t s_disp_miss[2][kMissReasons];
uint32_t s_last_file_found = 0;

uint32_t s_native_block[kNativeBlockCap];
int s_native_block_count = 0;
uint64_t s_native_block_hits = 0;

namespace {

char s_last_msg[256];

inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }
inline uint32_t idx_start(uint32_t phys) { return (phys * 0x9E3779B1u) & 0xFFFFu; }

// The slot of phys in the entry index, or of the free slot where it would go;
// -1 when the index is full and phys is not in it.
int idx_slot(uint32_t phys, bool claim) {
  uint32_t slot = idx_start(phys);
  for (int i = 0; i < kIdxSlots; ++i, slot = (slot + 1) & 0xFFFFu) {
    if (s_idx[slot].phys == phys) return static_cast<int>(slot);
    if (s_idx[slot].phys == 0) {
      if (!claim) return -1;
      s_idx[slot].phys = phys;
      s_idx[slot].first = -1;
      return static_cast<int>(slot);
    }
  }
  return -1;
}

bool page_clean(uint32_t addr) { return dirty_ram_is_dirty(addr) == 0; }

bool text_modified(uint32_t page) {
  return page < 2048 && ((dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31u)) & 1u);
}

bool native_blocked(uint32_t phys) {
  for (int i = 0; i < s_native_block_count; ++i)
    if (s_native_block[i] == phys) return true;
  return false;
}

// The decisions that ran compiled code, remembered per target address: while
// the epoch is unchanged and the candidate's pages are as validated, the
// decision for the address is the same run_native(k) again. Everything decide
// reads that is not a page generation either bumps the epoch when it changes
// (registration, the remembered misses, the modified-text back-off, a restore)
// or is asked again at every use (the tier hold, native execution, the block
// list, the diff gate, the mod entry hooks, the game-text guard and the
// candidate's own state, kernel-patch and device marks).
struct DecideMemo {
  uint32_t addr;
  int32_t k;
  uint32_t epoch;
};
constexpr uint32_t kDecideMemoSlots = 1024;
DecideMemo s_decide_memo[kDecideMemoSlots];
uint32_t s_decide_epoch = 1;
uint64_t s_decide_memo_hits = 0;

inline DecideMemo& memo_slot(uint32_t addr) { return s_decide_memo[(addr >> 2) & (kDecideMemoSlots - 1)]; }

// The answers that are asked at every use of a remembered decision: all of
// them must let decide reach run_native without touching anything.
bool memo_inputs_plain(uint32_t addr) {
  return s_native_exec && s_native_block_count == 0 && !s_diff_mode && !overlay_tier_hold_active() &&
         !psx_mod_entry_hook_page(addr) && !psx_game_text_guard_refuses_any();
}

int tier_of_path(const char* path) {
  if (const CacheIndexEntry* e = overlay_cache_find(path)) return e->tier;
  if (path_component_eq(path, "gcc")) return 2;
  if (path_component_eq(path, "tcc")) return 1;
  return 0;
}

bool same_entries(const std::vector<ManifestEntry>& a, const std::vector<ManifestEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ManifestEntry& x = a[i];
    const ManifestEntry& y = b[i];
    if (x.entry != y.entry || x.crc != y.crc || x.valid != y.valid || x.count != y.count) return false;
    for (int r = 0; r < x.count; ++r)
      if (phys_of(x.starts[r]) != phys_of(y.starts[r]) || x.sizes[r] != y.sizes[r]) return false;
  }
  return true;
}

// The loaded pair this manifest repeats, or null.
const LoadedPair* loaded_pair_for(const OverlayManifest& m, int tier) {
  if (!m.has_pair || m.provenance == -1) return nullptr;
  for (const LoadedPair& p : s_loaded_pairs)
    if (p.pair_id == m.pair_id && p.tier == tier && p.kind == m.provenance &&
        same_entries(p.entries, m.entries))
      return &p;
  return nullptr;
}

void record_loaded_path(const char* path) {
  std::string p(path);
  if (p.size() > kCachePathMax - 1) p.resize(kCachePathMax - 1);
  s_loaded_paths.push_back(p);
  lazy_loader_gen_advance();
  decide_inputs_changed();
}

// Inserts candidate k in its address chain: descending tier, the most
// recently registered first among equal tiers.
bool chain_insert(int32_t k) {
  const int slot = idx_slot(s_cand[k].addr, true);
  if (slot < 0) return false;
  int32_t* link = &s_idx[slot].first;
  while (*link >= 0 && s_cand[*link].tier > s_cand[k].tier) link = &s_cand[*link].next;
  s_cand[k].next = *link;
  *link = k;
  decide_inputs_changed();
  return true;
}

// The first valid candidate of the right segment at phys, in chain order.
int32_t find_valid(uint32_t phys, uint32_t seg, bool* met_stale) {
  for (int32_t k = idx_first(phys); k >= 0; k = s_cand[k].next) {
    if (s_cand[k].seg != seg) continue;
    if (validate_candidate(k, true)) return k;
    *met_stale = true;
  }
  return -1;
}

// The first candidate of the segment at phys in chain order, valid or not.
int32_t first_of_segment(uint32_t phys, uint32_t seg) {
  for (int32_t k = idx_first(phys); k >= 0; k = s_cand[k].next)
    if (s_cand[k].seg == seg) return k;
  return -1;
}

// The candidate decide would run for addr now, by the remembered decision, or
// -1 when it must be asked. A hit has validate_candidate's fast path's effect
// (its counter); the rest of decide up to run_native has none.
int32_t remembered_run(uint32_t addr) {
  const DecideMemo& m = memo_slot(addr);
  if (m.addr != addr || m.epoch != s_decide_epoch || !memo_inputs_plain(addr)) return -1;
  const OverlayCandidate& c = s_cand[m.k];
  if (c.state != 0 || c.kpatch != 1 || c.device_touch || cand_pagegen_sum(c) != c.val_gen) return -1;
  ++s_gen_fastpath;
  ++s_decide_memo_hits;
  return m.k;
}

// Every word of K's ranges that lies over the registered text image is
// offered to the game-text guard; 1 when it refuses one.
bool static_text_refused(const OverlayCandidate& k) {
  // Asked at every dispatch: a guard that refuses nothing is not asked word
  // by word (a candidate's every word, each time, was a quarter of a
  // compiled run's time).
  if (!psx_game_text_guard_refuses_any()) return false;
  for (int r = 0; r < k.nranges; ++r) {
    if (!dirty_ram_text_ref_overlaps(k.starts[r], k.sizes[r])) continue;
    for (uint32_t off = 0; off < k.sizes[r]; off += 4)
      if (psx_game_text_native_ok_full(k.seg | (k.starts[r] + off))) return true;
  }
  return false;
}

// The decision for one address: 1 when compiled code (or a shadow diff) ran,
// else 0 with the miss reason.
int decide(CPUState* cpu, uint32_t addr, int* reason) {
  const uint32_t phys = phys_of(addr);
  const uint32_t seg = addr & 0xE0000000u;
  const uint32_t page = phys >> 12;
  const bool kernel = in_kernel_window(addr);
  const bool text_side = phys < 0x800000u && !kernel && phys < g_overlay_region_floor;

  if (text_side && modtext_page_backed_off(page) && page_clean(addr)) {
    *reason = kMissModifiedTextBackoff;
    return 0;
  }
  if (overlay_tier_hold_active()) {
    overlay_tier_witness_dispatch_blocked(phys);
    *reason = kMissNativeOff;
    return 0;
  }
  if (!valid_segment(seg)) {
    *reason = kMissOutsideWindow;
    return 0;
  }
  if (psx_mod_entry_hook_page(addr) && g_exec_links.mod->psx_mod_function_entry_has_hook(addr)) {
    *reason = kMissNativeOff;
    return 0;
  }
  const bool window = lazy_load_window_contains(addr) != 0;
  if (window && lazy_miss_cached(addr)) {
    *reason = kMissCached;
    return 0;
  }
  bool met_stale = false;
  int32_t k = find_valid(phys, seg, &met_stale);
  if (k < 0 && s_active && window) {
    const uint64_t t = g_exec_links.debug->host_span_begin();
    const int loaded = try_load_region_impl(seg, phys);
    g_exec_links.debug->host_span_end(6, t, static_cast<int>(phys));
    if (loaded) {
      if (text_side && page_clean(addr)) modtext_note_text_load(page);
      k = find_valid(phys, seg, &met_stale);
    }
  }
  if (k < 0) {
    if (window) {
      *reason = met_stale ? kMissStaleBytes : kMissNoUnit;
      lazy_miss_remember(addr);
    } else if (text_side && page_clean(addr) && text_modified(page) &&
               !modtext_page_backed_off(page) && modtext_page_at_load_limit(page) && s_active &&
               lazy_has_exact_entry(addr)) {
      *reason = kMissModifiedTextLoadBound;
    } else {
      *reason = kMissOutsideWindow;
    }
    return 0;
  }

  OverlayCandidate& c = s_cand[k];
  if (c.device_touch) {
    *reason = kMissDeviceTouch;
    return 0;
  }
  if (c.kpatch == 0) {
    c.kpatch = 1;
    for (int r = 0; r < c.nranges; ++r)
      if (psx_kernel_patch_range_overlaps(c.starts[r], c.sizes[r])) c.kpatch = 2;
  }
  if (c.kpatch == 2) {
    *reason = kMissKernelPatch;
    return 0;
  }
  if (static_text_refused(c)) {
    *reason = kMissStaticText;
    return 0;
  }
  if (s_diff_mode && cand_selected_for_diff(c) && !kernel && !s_in_shadow &&
      (s_diff_addr != 0 || c.diff_passes < 32)) {
    if (psx_get_in_exception()) {
      ++s_diffgate_interp;
      *reason = kMissDiffGate;
      return 0;
    }
    run_shadow_diff(cpu, c, addr);
    return 1;
  }
  const bool blocked = native_blocked(c.addr);
  if (blocked) ++s_native_block_hits;
  if (!s_native_exec || blocked) {
    ++s_would_run_native;
    *reason = kMissNativeOff;
    return 0;
  }
  // Remembered only where nothing before this point depended on more than
  // the memo's inputs: k is the first candidate of its segment in the chain
  // (so no earlier one is validated on the way), the page is not backed off.
  if (memo_inputs_plain(addr) && !(text_side && modtext_page_backed_off(page)) &&
      first_of_segment(phys, seg) == k)
    memo_slot(addr) = DecideMemo{addr, k, s_decide_epoch};
  if (!run_native(cpu, k, addr)) {
    *reason = kMissBadEntry;
    return 0;
  }
  return 1;
}

// Targets known to lie in the lazy-load window for a reason that lasts: the
// kernel window, at or above the overlay region floor, or a dirty page. A
// dirty page turns clean only with the clean generation (and the floor, the
// text image's start and the RAM size are the rest of what the dirty answer
// reads), so while those are unchanged such a target stays in the window and
// the modified-text back-off, which asks only about clean pages, cannot
// answer for it. The remembered-miss answer then needs only the per-use
// tests (the tier hold, the mod entry hooks, the miss memory itself). Only
// "in the window" is remembered; a target that is in it by the modified-text
// rule is asked in full every time.
struct WindowMemo {
  uint32_t addr;
  uint32_t clean_gen;
  uint32_t floor;
  uint32_t text_lo;
  uint32_t ram_size;
};
constexpr uint32_t kWindowMemoSlots = 4096;
WindowMemo s_window_memo[kWindowMemoSlots];

inline WindowMemo& window_memo_slot(uint32_t addr) {
  return s_window_memo[(addr >> 2) & (kWindowMemoSlots - 1)];
}

inline bool window_memo_holds(uint32_t addr) {
  const WindowMemo& m = window_memo_slot(addr);
  return m.addr == addr && m.clean_gen == g_dirty_ram_clean_gen && m.floor == g_overlay_region_floor &&
         m.text_lo == g_text_image_lo && m.ram_size == g_psx_ram_size && m.ram_size != 0;
}

// Whether the decision for addr is now the remembered miss, without any of
// decide's side effects: the tests decide makes up to that answer (none has
// an effect, so their order does not matter). The tier hold is the caller's
// to ask: a held tier answers every target before these.
bool remembered_miss_unheld(uint32_t addr) {
  if (!window_memo_holds(addr)) {
    const uint32_t phys = phys_of(addr);
    const uint32_t page = phys >> 12;
    const bool kernel = in_kernel_window(addr);
    const bool text_side = phys < 0x800000u && !kernel && phys < g_overlay_region_floor;
    const bool clean = page_clean(addr);
    if (text_side && clean && modtext_page_backed_off(page)) return false;
    if (!valid_segment(addr & 0xE0000000u)) return false;
    if (!lazy_load_window_contains(addr)) return false;
    if (kernel || phys >= g_overlay_region_floor || !clean)
      window_memo_slot(addr) =
          WindowMemo{addr, g_dirty_ram_clean_gen, g_overlay_region_floor, g_text_image_lo, g_psx_ram_size};
  }
  return !psx_mod_entry_hook_page(addr) && lazy_miss_cached(addr);
}

OverlayPassDecisions* s_pass_log = nullptr;

// The miss the tier hold makes for addr (it answers before any unit is
// looked at), or -1 when no hold is active.
int hold_miss(uint32_t addr) {
  if (!overlay_tier_hold_active()) return -1;
  const uint32_t phys = phys_of(addr);
  const bool text_side = phys < 0x800000u && !in_kernel_window(addr) && phys < g_overlay_region_floor;
  return text_side && modtext_page_backed_off(phys >> 12) && page_clean(addr) ? kMissModifiedTextBackoff
                                                                              : kMissNativeOff;
}

void note_pass_decision(uint32_t addr, int ran, int reason) {
  OverlayPassDecisions& log = *s_pass_log;
  const bool repeatable = reason == kMissCached || reason == hold_miss(addr);
  if (ran || !repeatable || log.count >= static_cast<uint32_t>(OverlayPassDecisions::kCap)) {
    log.other = true;
    return;
  }
  log.addr[log.count] = addr;
  log.reason[log.count++] = reason;
}

// Counts a miss in its window's row, and the segment counters of addresses
// outside KSEG0.
void count_outcome(uint32_t addr, int ran, int reason) {
  if ((addr & 0xE0000000u) != 0x80000000u) {
    if (ran)
      ++s_segment_native;
    else
      ++s_segment_alias_interp;
  }
  if (!ran) ++s_disp_miss[miss_row(addr)][reason];
}

}  // namespace

void set_last_msg(const char* fmt, ...) {
  // A publication is prepared on a compile worker's thread and may report
  // from there: writers take turns.
  static std::mutex writers;
  std::lock_guard<std::mutex> lock(writers);
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
}

void decide_inputs_changed() {
  if (++s_decide_epoch == 0) {
    // Past the last epoch no old memo may match by wrapping.
    std::memset(s_decide_memo, 0, sizeof s_decide_memo);
    s_decide_epoch = 1;
  }
}

uint64_t decide_memo_hits() { return s_decide_memo_hits; }

int32_t idx_first(uint32_t phys) {
  const int slot = idx_slot(phys, false);
  return slot < 0 ? -1 : s_idx[slot].first;
}

void exact_entry_bit_set(uint32_t phys) {
  if ((phys & 3u) || phys >= 0x800000u) return;
  s_exact_entry_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31u);
}

uint32_t cand_pagegen_sum(const OverlayCandidate& c) {
  uint32_t sum = 0;
  for (int r = 0; r < c.nranges; ++r) {
    if (c.starts[r] >= 0x800000u || c.sizes[r] == 0) continue;
    sum += overlay_watch_pagegen_sum(c.starts[r] & g_psx_ram_mask, c.sizes[r]);
  }
  return sum;
}

bool ranges_live_crc(const uint32_t* starts, const uint32_t* sizes, int n, uint32_t* crc) {
  uint32_t state = 0xFFFFFFFFu;
  for (int r = 0; r < n; ++r) {
    const uint32_t p = starts[r] & 0x1FFFFFFFu;
    if (p >= 0x800000u) return false;
    const uint32_t index = p & g_psx_ram_mask;
    if (!g_psx_ram || static_cast<uint64_t>(index) + sizes[r] > g_psx_ram_size) return false;
    state = crc32_update(state, g_psx_ram + index, sizes[r]);
  }
  if (crc) *crc = ~state;
  return true;
}

int validate_candidate(int32_t k, bool from_dispatch) {
  OverlayCandidate& c = s_cand[k];
  if (c.state == 2) return 0;
  const uint32_t sum = cand_pagegen_sum(c);
  if (sum == c.val_gen) {
    if (c.state == 0) {
      ++s_gen_fastpath;
      return 1;
    }
    return 0;
  }
  ++s_rehashes;
  uint32_t live = 0;
  const bool in_ram = ranges_live_crc(c.starts, c.sizes, c.nranges, &live);
  s_last_crc = in_ram ? live : 0;
  c.val_gen = sum;
  if (in_ram && live == c.crc && ranges_delay_slots_hashed(c.starts, c.sizes, c.nranges)) {
    if (c.state != 0) {
      c.state = 0;
      ++s_valid_count;
      if (from_dispatch) ++s_revalidations;
    }
    return 1;
  }
  ++s_rehash_miss;
  if (c.state == 0) {
    ++s_invalidations;
    --s_valid_count;
    modtext_note_takeout(c);
  }
  c.state = 1;
  ++s_stale_blocked;
  return 0;
}

void blacklist_candidate(OverlayCandidate& c) {
  if (c.state == 2) return;
  if (c.state == 0) --s_valid_count;
  c.state = 2;
}

}  // namespace ovl

using namespace ovl;

// ---- Registration --------------------------------------------------------------------

int load_one_dll_impl(const char* path, void* lib) {
  auto refuse = [&](int result) {
    psx_overlay_posix_library_close(lib);
    return result;
  };
  if (!path) return refuse(0);
  if (overlay_tier_hold_active()) {
    overlay_tier_witness_admission_blocked();
    return refuse(0);
  }
  if (s_loaded_paths.size() >= static_cast<std::size_t>(kMaxLoadedDlls)) {
    set_last_msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. "
                 "Raise MAX_LOADED_DLLS.",
                 kMaxLoadedDlls, path);
    return refuse(0);
  }
  const int tier = tier_of_path(path);
  const std::string man_path = manifest_path_for(path);
  OverlayManifest m;
  if (man_path.empty() || !parse_manifest(man_path.c_str(), &m) || m.entries.empty()) {
    set_last_msg("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter",
                 man_path.empty() ? path : man_path.c_str());
    return refuse(0);
  }
  const uint32_t dir_seg = cache_seg_from_path(path);
  if (m.seg != dir_seg) {
    set_last_msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to "
                 "interpreter",
                 man_path.c_str(), m.seg, dir_seg);
    return refuse(0);
  }
  const int entries = static_cast<int>(m.entries.size());
  const int free_slots = kCandCap - s_cand_count;
  const LoadedPair* duplicate = loaded_pair_for(m, tier);
  CacheIndexEntry* ce = overlay_cache_find(path);
  if (ce && !duplicate) {
    if (ce->shortfall_warned) return refuse(0);
    if (free_slots < entries) {
      ce->shortfall_warned = 1;
      s_cand_overflow += free_slots == 0
                             ? static_cast<uint64_t>(ce->indexed ? ce->indexed : (ce->funcs ? ce->funcs : 1))
                             : static_cast<uint64_t>(entries);
      set_last_msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d "
                   "slots remain); native coverage is falling back to the interpreter",
                   kCandCap, path, entries, free_slots);
      return refuse(0);
    }
  }

  if (!lib) {
    char err[256];
    lib = psx_overlay_posix_library_open(path, err, sizeof err);
    if (!lib) {
      set_last_msg("dlopen(%s) failed: %s", path, err);
      return 0;
    }
  }

  // Acceptance, in this order; the first failure rejects the whole library.
  auto abi = reinterpret_cast<PsxOverlayAbiFn>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
  const uint32_t tag = abi ? abi() : 0;
  if (tag != PSX_OVERLAY_ABI_TAG) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "ABI/flavor mismatch: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname "
                  "deletion: %s",
                  tag, PSX_OVERLAY_ABI_TAG, path);
    set_last_msg("%s", text);
    overlay_cache_note_abi_rejected(text);
    return refuse(0);
  }
  auto pair_fn =
      reinterpret_cast<PsxOverlayPairIdFn>(psx_overlay_posix_library_symbol(lib, "overlay_pair_id"));
  if ((pair_fn != nullptr) != (m.has_pair != 0) || (pair_fn && pair_fn() != m.pair_id)) {
    set_last_msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be "
                 "in progress)",
                 path);
    return refuse(0);
  }
  auto init = reinterpret_cast<PsxOverlayInitFn>(psx_overlay_posix_library_symbol(lib, "overlay_init"));
  if (!init) {
    set_last_msg("no overlay_init in %s", path);
    return refuse(0);
  }
  for (const ManifestEntry& e : m.entries) {
    if (!psx_overlay_posix_library_entry(lib, e.entry)) {
      set_last_msg("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path,
                   e.entry);
      return refuse(0);
    }
  }
  auto flush =
      reinterpret_cast<PsxOverlayFlushFn>(psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles"));
  if (!flush) {
    set_last_msg("no ABI-v11 cycle flush export in %s", path);
    return refuse(0);
  }

  if (duplicate) {
    psx_overlay_posix_library_close(lib);
    ++s_pair_aliases;
    set_last_msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
    record_loaded_path(path);
    return -1;
  }
  if (s_ndlls >= kMaxLoadedDlls) {
    set_last_msg("overlay DLL owner table full for %s", path);
    return refuse(0);
  }
  if (kCandCap - s_cand_count < entries) {
    s_cand_overflow += static_cast<uint64_t>(entries);
    set_last_msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest "
                 "candidates); native coverage is falling back to the interpreter",
                 kCandCap, path, entries);
    return refuse(0);
  }

  init(overlay_loader_callbacks());
  // Optional: guest RAM in place for the library's loads and stores.
  if (auto init_inline = reinterpret_cast<PsxOverlayInitInlineFn>(
          psx_overlay_posix_library_symbol(lib, "overlay_init_inline")))
    init_inline(overlay_loader_inline());
  const int32_t dll = s_ndlls;
  s_dll_flush[dll] = flush;
  s_dll_handle[dll] = lib;

  int registered = 0;
  uint64_t dropped = 0;
  for (const ManifestEntry& e : m.entries) {
    if (e.entry == 0 || e.count < 1) continue;
    auto fn = reinterpret_cast<PsxOverlayEntryFn>(psx_overlay_posix_library_entry(lib, e.entry));
    if (!fn) continue;
    if (s_cand_count >= kCandCap) {
      ++dropped;
      continue;
    }
    if (!man_structurally_valid(e)) continue;
    const int32_t k = s_cand_count;
    OverlayCandidate& c = s_cand[k];
    c = OverlayCandidate{};
    c.addr = phys_of(e.entry);
    c.seg = e.entry & 0xE0000000u;
    c.fn = fn;
    c.dll = dll;
    c.tier = static_cast<uint8_t>(tier);
    c.crc = e.crc;
    c.nranges = e.count;
    c.next = -1;
    for (int r = 0; r < e.count; ++r) {
      c.starts[r] = phys_of(e.starts[r]);
      c.sizes[r] = e.sizes[r];
      const uint32_t index = c.starts[r] & g_psx_ram_mask;
      if (c.starts[r] < 0x800000u && c.sizes[r] != 0 &&
          static_cast<uint64_t>(index) + c.sizes[r] <= g_psx_ram_size)
        overlay_watch_set_range(index, c.sizes[r]);
    }
    if (!chain_insert(k)) {
      ++dropped;
      continue;
    }
    ++s_cand_count;
    c.val_gen = cand_pagegen_sum(c);
    uint32_t live = 0;
    const bool ok = ranges_live_crc(c.starts, c.sizes, c.nranges, &live) && live == c.crc &&
                    ranges_delay_slots_hashed(c.starts, c.sizes, c.nranges);
    c.state = ok ? 0 : 1;
    if (ok) ++s_valid_count;
    exact_entry_bit_set(c.addr);
    ++registered;
  }
  s_cand_overflow += dropped;

  if (registered == entries && m.has_pair && m.provenance != -1 &&
      s_loaded_pairs.size() < static_cast<std::size_t>(kMaxLoadedPairs) && !loaded_pair_for(m, tier))
    s_loaded_pairs.push_back(LoadedPair{m.pair_id, m.entries, tier, m.provenance});

  if (dropped == 0)
    set_last_msg("loaded %s -> %d manifest candidates", path, registered);
  else
    set_last_msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native "
                 "coverage is falling back to the interpreter. Raise CAND_CAP.",
                 kCandCap, path, registered, static_cast<unsigned long long>(dropped));

  if (registered > 0) {
    record_loaded_path(path);
    ++s_ndlls;
    s_last_file_found = 1;
    return registered;
  }
  s_dll_flush[dll] = nullptr;
  s_dll_handle[dll] = nullptr;
  psx_overlay_posix_library_close(lib);
  return 0;
}

int overlay_loader_is_candidate(uint32_t addr) {
  if (!s_active || (addr & 0x1F800003u) != 0) return 0;
  const uint32_t p = addr & 0x1FFFFFFFu;
  return (s_exact_entry_bitmap[p >> 7] >> ((p >> 2) & 31u)) & 1u;
}

void overlay_loader_check_cache() {}

// ---- Dispatch ---------------------------------------------------------------------------

int overlay_loader_dispatch(CPUState* cpu, uint32_t addr) {
  if (!s_active) return 0;
  int reason = kMissNoUnit;
  int ran = 0;
  if (const int32_t k = remembered_run(addr); k >= 0) {
    ran = run_native(cpu, k, addr);
    if (!ran) reason = kMissBadEntry;
  } else {
    ran = decide(cpu, addr, &reason);
  }
  count_outcome(addr, ran, reason);
  if (s_pass_log) note_pass_decision(addr, ran, reason);
  return ran;
}

namespace {

// Whether a callee at addr (a valid segment) is one the loader knows
// nothing of: no unit indexed at it in its segment, no exact entry.
bool callee_unknown(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  const uint32_t seg = addr & 0xE0000000u;
  for (int32_t k = idx_first(phys); k >= 0; k = s_cand[k].next)
    if (s_cand[k].seg == seg) return false;
  return !lazy_has_exact_entry(addr);
}

}  // namespace

int overlay_loader_call_passes_by(uint32_t addr) {
  return !s_active || !s_native_exec || !valid_segment(addr & 0xE0000000u) || callee_unknown(addr) ? 1 : 0;
}

int overlay_loader_call_native(CPUState* cpu, uint32_t addr) {
  if (!s_active || !s_native_exec || !valid_segment(addr & 0xE0000000u)) return 0;
  if (s_pass_log) s_pass_log->other = true;
  if (callee_unknown(addr)) return 0;
  const bool log = overlay_fp_enabled() != 0;
  OverlayRegs before{};
  if (log) overlay_regs_snap(&before, cpu);
  const bool unit = overlay_unit_defer_enabled() != 0;
  if (unit) ++g_call_unit_depth;
  int reason = kMissNoUnit;
  const int ran = decide(cpu, addr, &reason);
  if (unit) --g_call_unit_depth;
  count_outcome(addr, ran, reason);
  if (ran && log) overlay_fp_log(addr & 0x1FFFFFFFu, &before, cpu, 1);
  return ran;
}

void overlay_loader_pass_log(OverlayPassDecisions* log) {
  s_pass_log = log;
  if (log) {
    log->count = 0;
    log->other = false;
  }
}

int overlay_loader_pass_still_missed(const OverlayPassDecisions& log) {
  if (log.other) return 0;
  if (log.count == 0) return 1;
  if (!s_active) return 0;
  for (uint32_t i = 0; i < log.count; ++i) {
    const bool same = log.reason[i] == kMissCached
                          ? !overlay_tier_hold_active() && remembered_miss_unheld(log.addr[i])
                          : log.reason[i] == hold_miss(log.addr[i]);
    if (!same) return 0;
  }
  return 1;
}

namespace {

// While the tier is held (a netplay match, a replay) every target is decided
// a miss before any unit is looked at: counted as decide counts it, the
// refused dispatch included. (Out of line: the answer's usual way is short.)
[[gnu::noinline]] int count_held_miss(uint32_t addr) {
  const int reason = hold_miss(addr);
  if (reason == kMissNativeOff) overlay_tier_witness_dispatch_blocked(phys_of(addr));
  count_outcome(addr, 0, reason);
  if (s_pass_log) note_pass_decision(addr, 0, reason);
  return 1;
}

}  // namespace

namespace {

inline void count_remembered_miss(uint32_t addr) {
  count_outcome(addr, 0, kMissCached);
  if (s_pass_log) note_pass_decision(addr, 0, kMissCached);
}

// A target the window memory does not hold: asked in full. (Out of line and
// reached by a tail call, so the usual answer saves no registers.)
[[gnu::noinline]] int count_unremembered_window(uint32_t addr) {
  if (!remembered_miss_unheld(addr)) return 0;
  count_remembered_miss(addr);
  return 1;
}

}  // namespace

int overlay_loader_count_remembered_miss(uint32_t addr) {
  if (!s_active) return 1;
  if (__builtin_expect(overlay_tier_hold_active(), 0)) return count_held_miss(addr);
  // (A target remembered in the window, the usual one, is asked in line:
  // remembered_miss_unheld's tests after its window answer.)
  if (__builtin_expect(!window_memo_holds(addr), 0)) return count_unremembered_window(addr);
  if (psx_mod_entry_hook_page(addr) || !lazy_miss_cached(addr)) return 0;
  count_remembered_miss(addr);
  return 1;
}

void overlay_loader_count_repeated_passes(const OverlayPassDecisions& log, uint64_t passes) {
  for (uint32_t i = 0; i < log.count; ++i) {
    const uint32_t addr = log.addr[i];
    if ((addr & 0xE0000000u) != 0x80000000u) s_segment_alias_interp += passes;
    s_disp_miss[miss_row(addr)][log.reason[i]] += passes;
    if (log.reason[i] == kMissNativeOff) overlay_tier_witness_dispatches_blocked(phys_of(addr), passes);
  }
}

uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* found) {
  if (found) *found = 0;
  return s_last_crc;
}

// ---- Code changes ---------------------------------------------------------------------------

void overlay_loader_note_code_write() { lazy_watched_code_gen_advance(); }

void overlay_loader_active_write_check(uint32_t phys, uint32_t size) {
  const uint64_t w_lo = phys;
  const uint64_t w_hi = w_lo + size;
  const int32_t depth = s_active_depth < kActiveStackCap ? s_active_depth : kActiveStackCap;
  for (int32_t i = 0; i < depth; ++i) {
    OverlayCandidate& c = s_cand[s_active_stack[i]];
    if (c.state == 2) continue;
    bool hit = false;
    for (int r = 0; r < c.nranges && !hit; ++r) {
      const uint64_t lo = c.starts[r] & g_psx_ram_mask;
      hit = w_lo < lo + c.sizes[r] && lo < w_hi;
    }
    if (!hit) continue;
    blacklist_candidate(c);
    ++s_selfmod;
    s_last_write_addr = phys;
    s_last_write_size = size;
    s_last_write_pc = g_debug_last_store_pc;
    set_last_msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr, phys);
  }
}

void overlay_loader_resync_validation_after_restore() {
  for (int32_t k = 0; k < s_cand_count; ++k) s_cand[k].val_gen -= 0x80000000u;
  // The restored state's remembered misses and back-offs may differ.
  decide_inputs_changed();
}

// ---- Switches --------------------------------------------------------------------------------

void overlay_loader_set_active(int on) { s_active = on ? 1 : 0; }

void overlay_loader_reset_for_tests() {
  // A run that ended by a long jump out of compiled code (a fatal halt) left
  // its library's flush entry in place; the library is about to be closed.
  g_overlay_flush_pending_cycles = nullptr;
  for (int32_t i = 0; i < s_ndlls; ++i) {
    psx_overlay_posix_library_close(s_dll_handle[i]);
    s_dll_handle[i] = nullptr;
    s_dll_flush[i] = nullptr;
  }
  s_ndlls = 0;
  std::memset(s_cand, 0, sizeof(OverlayCandidate) * static_cast<std::size_t>(s_cand_count));
  s_cand_count = 0;
  std::memset(s_idx, 0, sizeof s_idx);
  std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
  s_loaded_pairs.clear();
  s_loaded_paths.clear();
  s_active = 0;
  s_native_exec = 1;
  s_valid_count = 0;
  s_cand_overflow = s_pair_aliases = s_gen_fastpath = 0;
  s_rehashes = s_rehash_miss = s_revalidations = s_invalidations = s_selfmod = 0;
  s_stale_blocked = s_disp_native = s_disp_native_kernel = 0;
  s_segment_native = s_segment_alias_interp = s_would_run_native = s_diffgate_interp = 0;
  s_last_crc = s_last_write_addr = s_last_write_size = s_last_write_pc = 0;
  std::memset(s_disp_miss, 0, sizeof s_disp_miss);
  s_last_file_found = 0;
  s_native_block_count = 0;
  s_native_block_hits = 0;
  s_last_msg[0] = '\0';
  std::memset(s_decide_memo, 0, sizeof s_decide_memo);
  s_decide_epoch = 1;
  s_decide_memo_hits = 0;
  reset_native_state();
  reset_shadow_state();
  reset_lazy_state();
  overlay_cache_reset_for_tests();
  overlay_tier_reset_for_tests();
  forget_canonical_root();
}
int overlay_loader_is_active() { return s_active; }
const char* overlay_loader_last_msg() { return s_last_msg; }

void overlay_loader_set_native_exec(int on) {
  if (overlay_tier_hold_active()) {
    if (on) overlay_tier_witness_flag_change_blocked();
    return;
  }
  s_native_exec = on ? 1 : 0;
}

int overlay_loader_get_native_exec() { return s_native_exec; }

int overlay_loader_native_block_add(uint32_t addr) {
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (native_blocked(p)) return s_native_block_count;
  if (s_native_block_count >= kNativeBlockCap) return -1;
  s_native_block[s_native_block_count++] = p;
  return s_native_block_count;
}

void overlay_loader_native_block_clear() {
  s_native_block_count = 0;
  s_native_block_hits = 0;
}

int overlay_loader_native_block_list(uint32_t* out, int max) {
  if (out)
    for (int i = 0; i < max && i < s_native_block_count; ++i) out[i] = s_native_block[i];
  return s_native_block_count;
}

uint64_t overlay_loader_native_block_hits() { return s_native_block_hits; }
