// Lazy overlay loading. A game's overlay cache can hold thousands of
// libraries, most of them for code that is not in guest RAM at the moment.
// So the loader opens none at start-up (except BIOS-resident ones): it
// indexes every manifest (the lazy index) and, when a dispatch finds no
// usable candidate for an address, loads the one library whose manifest
// matches the bytes in guest RAM now. A remembered miss keeps a hot
// interpreted address from repeating the lookup, and the game's own text
// pages that were modified at run time get a budget of loads.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "base/zero_pages.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "exec/exec_links.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_tier.h"

namespace ovl {

MissSlot s_lazy_miss_cache[kMissSlots];
uint32_t s_watched_code_gen = 1;
uint32_t s_lazy_loader_gen = 1;

namespace {

// ---- The lazy index --------------------------------------------------------------------

constexpr int32_t kLazyCap = 65536;
constexpr int32_t kLazyLinkCap = 524288;
constexpr uint32_t kPages = 2048;  // the first 8 MiB
constexpr uint8_t kUnchecked = 255;

struct LazyManifestEntry {
  int32_t ci;  // the cache index entry (file) it comes from
  ManifestEntry entry;
  int32_t gen_sum;
  uint8_t state;  // 255 not yet checked, 0 matches guest RAM, 1 does not
  int32_t next_same_entry;
  int32_t next_in_file;
};

struct PageLink {
  int32_t li;
  int32_t next;
};

LazyManifestEntry s_lazy_man[kLazyCap];
int32_t s_lazy_count = 0;
int s_lazy_man_overflow = 0;
int32_t s_hash_head[65536];
int32_t s_file_head[kCacheIdxCap];
PageLink s_links[kLazyLinkCap];
int32_t s_link_count = 0;
int32_t s_page_head[kPages];
int32_t s_page_tail[kPages];
// Marks of the pages already listed for the entry at hand.
uint32_t s_page_stamp[kPages];
uint32_t s_stamp = 0;

inline uint32_t hash_slot(uint32_t entry) { return (entry * 0x9E3779B1u) & 0xFFFFu; }
inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }

// ---- Miss memory ---------------------------------------------------------------------------

// The manifest index, its page links and the miss memory gain entries as
// libraries are indexed and the interpreter meets addresses.
const psx::FillingStorage kLazyManStorage(s_lazy_man, sizeof s_lazy_man);
const psx::FillingStorage kLinkStorage(s_links, sizeof s_links);
const psx::FillingStorage kMissStorage(s_lazy_miss_cache, sizeof s_lazy_miss_cache);
void clear_miss_cache() { std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache); }

// Generations start at 1; past 0xFFFFFFFF the miss cache is cleared and the
// generation starts again, so an old slot can never match by wrapping.
void advance(uint32_t& gen) {
  if (gen == 0xFFFFFFFFu) {
    clear_miss_cache();
    gen = 1;
    return;
  }
  ++gen;
}

// ---- Checked regions -----------------------------------------------------------------------

constexpr int kCheckedCap = 256;
uint32_t s_checked[kCheckedCap];
int s_checked_count = 0;

void note_checked(uint32_t region) {
  for (int i = 0; i < s_checked_count; ++i)
    if (s_checked[i] == region) return;
  if (s_checked_count < kCheckedCap) s_checked[s_checked_count++] = region;
}

// ---- Modified-text accounting -------------------------------------------------------------

constexpr int kTakeOutLimit = 32;
uint8_t s_takeouts[kPages];
uint8_t s_text_loads[kPages];
uint64_t s_modtext_loads = 0;
uint64_t s_modtext_micros = 0;  // never advanced: no clock is read on this path
int32_t s_pages_at_limit = 0;
uint64_t s_takeout_events = 0;
int32_t s_backed_off = 0;

int modtext_load_limit() {
  static const int limit = [] {
    const char* v = psx::env_get("PSX_OVERLAY_MODTEXT_LOAD_LIMIT");
    if (!v || !*v) return 8;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return (end != v && n >= 1 && n <= 255) ? static_cast<int>(n) : 8;
  }();
  return limit;
}

bool page_dirty(uint32_t page) { return dirty_ram_is_dirty(page << 12) != 0; }

bool text_modified(uint32_t page) {
  return page < kPages && ((dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31u)) & 1u);
}

// ---- Validation against guest RAM ------------------------------------------------------------

bool range_in_ram(uint32_t start, uint32_t size) {
  const uint32_t p = phys_of(start);
  return p < 0x800000u && size != 0 &&
         static_cast<uint64_t>(p & g_psx_ram_mask) + size <= g_psx_ram_size;
}

uint32_t entry_pagegen_sum(const ManifestEntry& e) {
  uint32_t sum = 0;
  for (int r = 0; r < e.count; ++r) {
    const uint32_t p = phys_of(e.starts[r]);
    if (p >= 0x800000u || e.sizes[r] == 0) continue;
    sum += overlay_watch_pagegen_sum(p & g_psx_ram_mask, e.sizes[r]);
  }
  return sum;
}

bool entry_matches_ram(const ManifestEntry& e) {
  uint32_t live = 0;
  return ranges_live_crc(e.starts, e.sizes, e.count, &live) && live == e.crc &&
         ranges_delay_slots_hashed(e.starts, e.sizes, e.count);
}

// The candidate rule with the entry's own generation sum and state: an
// unchecked entry is always hashed; a structurally invalid one never
// matches.
bool validate_lazy(int32_t li) {
  LazyManifestEntry& le = s_lazy_man[li];
  if (!man_structurally_valid(le.entry)) {
    le.state = 1;
    return false;
  }
  const uint32_t sum = entry_pagegen_sum(le.entry);
  if (le.state != kUnchecked && sum == static_cast<uint32_t>(le.gen_sum)) return le.state == 0;
  le.gen_sum = static_cast<int32_t>(sum);
  le.state = entry_matches_ram(le.entry) ? 0 : 1;
  return le.state == 0;
}

bool entry_contains(const ManifestEntry& e, uint32_t phys) {
  for (int r = 0; r < e.count; ++r) {
    const uint32_t s = phys_of(e.starts[r]);
    if (phys >= s && phys - s < e.sizes[r]) return true;
  }
  return false;
}

// ---- Files -----------------------------------------------------------------------------------

// Works the loaded flag out again whenever the loaded-path list has grown.
void refresh_loaded(CacheIndexEntry& e) {
  const int32_t n = static_cast<int32_t>(s_loaded_paths.size());
  if (e.loaded_seen == n) return;
  e.loaded = 0;
  for (const std::string& p : s_loaded_paths)
    if (p == e.path) {
      e.loaded = 1;
      break;
    }
  e.loaded_seen = n;
}

bool file_eligible(int32_t ci) {
  CacheIndexEntry* e = overlay_cache_entry(ci);
  if (!e || e->failed || e->shortfall_warned) return false;
  refresh_loaded(*e);
  return !e->loaded;
}

bool whole_file_matches(int32_t ci) {
  const CacheIndexEntry* e = overlay_cache_entry(ci);
  if (!e) return false;
  int32_t n = 0;
  for (int32_t li = s_file_head[ci]; li >= 0; li = s_lazy_man[li].next_in_file) {
    if (!validate_lazy(li)) return false;
    ++n;
  }
  return n == e->funcs;
}

// Whether file a is the better choice than file b (-1: none yet): the higher
// tier, then the newer file, then the path that sorts last.
bool better_file(int32_t a, int32_t b) {
  if (b < 0) return true;
  const CacheIndexEntry* x = overlay_cache_entry(a);
  const CacheIndexEntry* y = overlay_cache_entry(b);
  if (x->tier != y->tier) return x->tier > y->tier;
  if (x->mtime != y->mtime) return x->mtime > y->mtime;
  return std::strcmp(x->path, y->path) > 0;
}

// The region base of a physical address: the first page of the run of dirty
// pages that ends at its page, bounded below by the kernel window, the text
// image (page 16) or the overlay region floor. It names the code region a
// compiled library was captured from (the first group of its file name).
uint32_t region_base(uint32_t phys) {
  const uint32_t p = phys >> 12;
  const uint32_t floor_page = g_overlay_region_floor >> 12;
  const uint32_t bound = phys < 0x10000u ? 0 : (p < floor_page ? 16u : floor_page);
  return dirty_ram_dirty_run_start(p, bound) << 12;
}

// One pass of the choice: the region choice and the whole-file choice for
// (seg, phys) among eligible files.
void choose(uint32_t seg, uint32_t phys, uint32_t base, int32_t* region_ci, int32_t* whole_ci) {
  *region_ci = -1;
  *whole_ci = -1;
  auto offer = [&](int32_t li) {
    const int32_t ci = s_lazy_man[li].ci;
    const CacheIndexEntry* e = overlay_cache_entry(ci);
    if (!validate_lazy(li)) return;
    if (e->region == base && better_file(ci, *region_ci)) *region_ci = ci;
    if (e->indexed == e->funcs && whole_file_matches(ci) && better_file(ci, *whole_ci)) *whole_ci = ci;
  };
  for (int32_t li = s_hash_head[hash_slot(phys)]; li >= 0; li = s_lazy_man[li].next_same_entry) {
    const LazyManifestEntry& le = s_lazy_man[li];
    if (phys_of(le.entry.entry) != phys || (le.entry.entry & 0xE0000000u) != seg) continue;
    if (!file_eligible(le.ci)) continue;
    offer(li);
  }
  if (*region_ci >= 0 || phys >= 0x800000u) return;
  for (int32_t k = s_page_head[phys >> 12]; k >= 0; k = s_links[k].next) {
    const int32_t li = s_links[k].li;
    const LazyManifestEntry& le = s_lazy_man[li];
    if (phys_of(le.entry.entry) == phys || (le.entry.entry & 0xE0000000u) != seg) continue;
    if (!file_eligible(le.ci) || overlay_cache_entry(le.ci)->region != base) continue;
    if (!entry_contains(le.entry, phys)) continue;
    offer(li);
  }
}

void reset_index() {
  std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
  s_lazy_count = 0;
  s_lazy_man_overflow = 0;
  std::memset(s_hash_head, 0xFF, sizeof s_hash_head);
  std::memset(s_file_head, 0xFF, sizeof s_file_head);
  s_link_count = 0;
  std::memset(s_page_head, 0xFF, sizeof s_page_head);
  std::memset(s_page_tail, 0xFF, sizeof s_page_tail);
}

// The index's lists are empty from the start: a lookup before the loader is
// initialised (a debug query, an early dispatch) must find nothing, not walk
// zero-filled heads that chain entry 0 to itself.
const bool s_index_empty_at_start = (reset_index(), true);

// The distinct pages of the first 8 MiB that the entry's ranges touch.
int entry_pages(const ManifestEntry& e, uint32_t* pages) {
  if (++s_stamp == 0) {
    std::memset(s_page_stamp, 0, sizeof s_page_stamp);
    s_stamp = 1;
  }
  int n = 0;
  for (int r = 0; r < e.count && r < kManifestMaxRanges; ++r) {
    const uint32_t s = phys_of(e.starts[r]);
    if (s >= 0x800000u || e.sizes[r] == 0) continue;
    const uint64_t end = static_cast<uint64_t>(s) + e.sizes[r] - 1;
    const uint32_t last = static_cast<uint32_t>((end < 0x7FFFFFu ? end : 0x7FFFFFu) >> 12);
    for (uint32_t p = s >> 12; p <= last; ++p) {
      if (s_page_stamp[p] == s_stamp) continue;
      s_page_stamp[p] = s_stamp;
      pages[n++] = p;
    }
  }
  return n;
}

// Adds one manifest entry to the index; false when the table or the links
// ran out.
bool index_entry(int32_t ci, const ManifestEntry& e) {
  static uint32_t pages[kPages];
  const int npages = entry_pages(e, pages);
  if (s_lazy_count >= kLazyCap || s_link_count + npages > kLazyLinkCap) return false;
  const int32_t li = s_lazy_count++;
  LazyManifestEntry& le = s_lazy_man[li];
  le.ci = ci;
  le.entry = e;
  le.gen_sum = 0;
  le.state = kUnchecked;
  exact_entry_bit_set(phys_of(e.entry));
  const uint32_t slot = hash_slot(e.entry);
  le.next_same_entry = s_hash_head[slot];
  s_hash_head[slot] = li;
  le.next_in_file = s_file_head[ci];
  s_file_head[ci] = li;
  for (int r = 0; r < e.count; ++r)
    if (range_in_ram(e.starts[r], e.sizes[r]))
      overlay_watch_set_range(phys_of(e.starts[r]) & g_psx_ram_mask, e.sizes[r]);
  for (int i = 0; i < npages; ++i) {
    const uint32_t p = pages[i];
    const int32_t k = s_link_count++;
    s_links[k] = PageLink{li, -1};
    if (s_page_tail[p] >= 0)
      s_links[s_page_tail[p]].next = k;
    else
      s_page_head[p] = k;
    s_page_tail[p] = k;
  }
  return true;
}

// Text for the debug dump, cut at the end of its buffer.
struct Bounded {
  char* buf;
  int size;
  int len = 0;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!buf || size <= 0 || len >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, static_cast<std::size_t>(size - len), fmt, ap);
    va_end(ap);
    if (n < 0) return;
    len = n >= size - len ? size - 1 : len + n;
  }
};

const char* file_name_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

// ---- The index ------------------------------------------------------------------------------

void rebuild_lazy_manifest_index() {
  reset_index();
  const int count = overlay_cache_count();
  for (int ci = 0; ci < count && !s_lazy_man_overflow; ++ci) {
    CacheIndexEntry* e = overlay_cache_entry(ci);
    e->funcs = 0;
    e->indexed = 0;
    e->has_manifest = 0;
    const std::string man_path = manifest_path_for(e->path);
    OverlayManifest m;
    if (man_path.empty() || !parse_manifest(man_path.c_str(), &m) || m.entries.empty()) continue;
    if (m.seg != e->seg) {
      set_last_msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                   man_path.c_str(), m.seg, e->seg);
      continue;
    }
    e->has_manifest = 1;
    e->funcs = static_cast<int32_t>(m.entries.size());
    for (const ManifestEntry& me : m.entries) {
      if (!me.valid || me.count < 1) continue;
      if (!index_entry(ci, me)) {
        s_lazy_man_overflow = 1;
        break;
      }
      ++e->indexed;
    }
  }
  for (int32_t k = 0; k < s_cand_count; ++k) exact_entry_bit_set(s_cand[k].addr);
}

int lazy_has_exact_entry(uint32_t addr) {
  for (int32_t li = s_hash_head[hash_slot(addr)]; li >= 0; li = s_lazy_man[li].next_same_entry)
    if (s_lazy_man[li].entry.entry == addr) return 1;
  return 0;
}

int lazy_load_window_contains(uint32_t addr) {
  if ((addr & 0x1FFF0000u) == 0) return 1;
  const uint32_t phys = phys_of(addr);
  if (phys >= g_overlay_region_floor) return 1;
  if (dirty_ram_is_dirty(addr)) return 1;
  if (phys >= 0x800000u) return 0;
  const uint32_t page = phys >> 12;
  return text_modified(page) && !modtext_page_backed_off(page) && !modtext_page_at_load_limit(page) &&
         s_active && lazy_has_exact_entry(addr);
}

int try_load_region_impl(uint32_t seg, uint32_t phys) {
  if (overlay_tier_hold_active()) {
    overlay_tier_witness_admission_blocked();
    return 0;
  }
  if (overlay_loader_load_frozen() || overlay_loader_netplay_resimulating()) return 0;
  const uint32_t base = region_base(phys);
  note_checked(base);
  for (int attempts = overlay_cache_count(); attempts > 0; --attempts) {
    int32_t region_ci = -1, whole_ci = -1;
    choose(seg, phys, base, &region_ci, &whole_ci);
    int32_t chosen = whole_ci;
    if (chosen < 0 || (region_ci >= 0 && overlay_cache_entry(region_ci)->tier >
                                             overlay_cache_entry(whole_ci)->tier))
      chosen = region_ci;
    if (chosen < 0) return 0;
    CacheIndexEntry* e = overlay_cache_entry(chosen);
    if (file_eligible(chosen) && e->funcs != 0) {
      s_last_file_found = 1;
      const std::string path = e->path;
      const uint64_t t = g_exec_links.debug->host_span_begin();
      const int r = load_one_dll_impl(path.c_str(), nullptr);
      g_exec_links.debug->host_span_end(5, t, r > 0 ? r : 0);
      if (r > 0) return 1;
    }
    // A file that failed to load is never chosen again in this run.
    if (CacheIndexEntry* again = overlay_cache_entry(chosen)) again->failed = 1;
  }
  return 0;
}

// ---- Miss memory ---------------------------------------------------------------------------------

void lazy_miss_remember(uint32_t addr) {
  s_lazy_miss_cache[(addr >> 2) & (kMissSlots - 1)] =
      MissSlot{addr, g_dirty_ram_code_gen, s_watched_code_gen, s_lazy_loader_gen};
  decide_inputs_changed();
}

void lazy_loader_gen_advance() { advance(s_lazy_loader_gen); }
void lazy_watched_code_gen_advance() { advance(s_watched_code_gen); }

void lazy_forget_checked_regions() { s_checked_count = 0; }

int lazy_checked_regions(uint32_t* out, int max) {
  if (out)
    for (int i = 0; i < max && i < s_checked_count; ++i) out[i] = s_checked[i];
  return s_checked_count;
}

// ---- Modified-text accounting -----------------------------------------------------------------------

int modtext_page_backed_off(uint32_t page) { return page < kPages && s_takeouts[page] >= kTakeOutLimit; }

int modtext_page_at_load_limit(uint32_t page) {
  return page < kPages && s_text_loads[page] >= modtext_load_limit();
}

void modtext_note_text_load(uint32_t page) {
  if (page >= kPages) return;
  ++s_modtext_loads;
  if (s_text_loads[page] == 255) return;
  ++s_text_loads[page];
  if (s_text_loads[page] == modtext_load_limit()) ++s_pages_at_limit;
}

void modtext_note_takeout(const OverlayCandidate& c) {
  static uint32_t pages[kPages];
  ManifestEntry e{};
  e.count = c.nranges;
  for (int r = 0; r < c.nranges; ++r) {
    e.starts[r] = c.starts[r];
    e.sizes[r] = c.sizes[r];
  }
  const int n = entry_pages(e, pages);
  bool counted = false;
  for (int i = 0; i < n; ++i) {
    const uint32_t p = pages[i];
    if ((p << 12) < 0x10000u || (p << 12) >= g_overlay_region_floor || page_dirty(p) || !text_modified(p))
      continue;
    counted = true;
    if (s_takeouts[p] >= kTakeOutLimit) continue;
    if (++s_takeouts[p] == kTakeOutLimit) {
      ++s_backed_off;
      decide_inputs_changed();
    }
  }
  if (counted) ++s_takeout_events;
}

void reset_lazy_state() {
  clear_miss_cache();
  s_watched_code_gen = 1;
  s_lazy_loader_gen = 1;
  reset_index();
  s_checked_count = 0;
  std::memset(s_takeouts, 0, sizeof s_takeouts);
  std::memset(s_text_loads, 0, sizeof s_text_loads);
  s_modtext_loads = s_modtext_micros = s_takeout_events = 0;
  s_pages_at_limit = s_backed_off = 0;
  decide_inputs_changed();
}

// ---- Reports ------------------------------------------------------------------------------------------

int dump_lazy_at(uint32_t addr, char* buf, int size) {
  Bounded t{buf, size};
  if (buf && size > 0) buf[0] = '\0';
  const uint32_t phys = phys_of(addr);
  t.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", region_base(phys));
  bool first = true;
  for (int32_t li = s_hash_head[hash_slot(addr)]; li >= 0; li = s_lazy_man[li].next_same_entry) {
    const LazyManifestEntry& le = s_lazy_man[li];
    if (phys_of(le.entry.entry) != phys) continue;
    if (t.len + 320 >= size) break;
    CacheIndexEntry* e = overlay_cache_entry(le.ci);
    refresh_loaded(*e);
    uint32_t live = 0;
    const bool computable = ranges_live_crc(le.entry.starts, le.entry.sizes, le.entry.count, &live);
    t.add("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
          "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
          "\"contains\":%d}",
          first ? "" : ",", li, le.ci, e->region, le.entry.entry, file_name_of(e->path), e->funcs,
          e->indexed, e->loaded, le.entry.crc, computable ? live : 0u,
          computable && live == le.entry.crc ? 1 : 0, entry_contains(le.entry, phys) ? 1 : 0);
    first = false;
  }
  t.add("]}");
  return t.len;
}

}  // namespace ovl

using namespace ovl;

void overlay_loader_clear_lazy_miss() {
  lazy_loader_gen_advance();
  lazy_forget_checked_regions();
}

int overlay_loader_dump_lazy_at(uint32_t addr, char* buf, int size) { return dump_lazy_at(addr, buf, size); }

void overlay_loader_get_modified_text(uint64_t* loads, uint64_t* take_outs, int32_t* backed_off,
                                      int32_t* take_out_limit) {
  if (loads) *loads = s_modtext_loads;
  if (take_outs) *take_outs = s_takeout_events;
  if (backed_off) *backed_off = s_backed_off;
  if (take_out_limit) *take_out_limit = kTakeOutLimit;
}

void overlay_loader_get_modified_text_loads(uint64_t* micros, int32_t* pages_at_limit, int32_t* limit) {
  if (micros) *micros = s_modtext_micros;
  if (pages_at_limit) *pages_at_limit = s_pages_at_limit;
  if (limit) *limit = modtext_load_limit();
}

int overlay_loader_lazy_manifest_count() { return s_lazy_count; }
int overlay_loader_lazy_manifest_overflow() { return s_lazy_man_overflow; }

int overlay_loader_has_cached_crc(uint32_t region, uint32_t region_key) {
  const int count = overlay_cache_count();
  for (int ci = 0; ci < count; ++ci) {
    const CacheIndexEntry* e = overlay_cache_entry(ci);
    if (e->region != region || e->region_key != region_key || !e->has_manifest || e->failed ||
        e->indexed != e->funcs)
      continue;
    bool all = true;
    for (int32_t li = s_file_head[ci]; li >= 0 && all; li = s_lazy_man[li].next_in_file)
      all = entry_matches_ram(s_lazy_man[li].entry);
    if (all) return 1;
  }
  return 0;
}
