// Lazy overlay loading: the windows of guest memory in which a miss may load
// a library from the cache, and the memory of misses that keeps a hot
// interpreted address from repeating the lookup.
//
// Seam: the lazy index itself (manifests indexed by entry address, the choice
// and loading of a library on a miss) and the modified-text budget of the
// game's text pages are not built yet. No entry is indexed, so a miss loads
// nothing, and no text page is ever backed off or at its load limit.
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "exec/overlay_loader_internal.h"

namespace ovl {

namespace {

struct MissSlot {
  uint32_t addr;
  uint32_t code_gen;
  uint32_t watched_gen;
  uint32_t loader_gen;
};
MissSlot s_lazy_miss_cache[16384];
uint32_t s_watched_code_gen = 1;
uint32_t s_lazy_loader_gen = 1;

void clear_miss_cache() {
  for (MissSlot& s : s_lazy_miss_cache) s = MissSlot{};
}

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

}  // namespace

void reset_lazy_state() {
  clear_miss_cache();
  s_watched_code_gen = 1;
  s_lazy_loader_gen = 1;
}

void rebuild_lazy_manifest_index() {
  // No lazy index: the exact-entry bits of registered candidates stay set.
}

int lazy_load_window_contains(uint32_t addr) {
  if ((addr & 0x1FFF0000u) == 0) return 1;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys >= g_overlay_region_floor) return 1;
  if (dirty_ram_is_dirty(addr)) return 1;
  if (phys >= 0x800000u) return 0;
  const uint32_t page = phys >> 12;
  const bool modified = (dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31u)) & 1u;
  return modified && !modtext_page_backed_off(page) && !modtext_page_at_load_limit(page) &&
         s_active && lazy_has_exact_entry(addr);
}

int try_load_region_impl(uint32_t, uint32_t) { return 0; }
int lazy_has_exact_entry(uint32_t) { return 0; }

int lazy_miss_cached(uint32_t addr) {
  const MissSlot& s = s_lazy_miss_cache[(addr >> 2) & 0x3FFFu];
  return s.addr == addr && s.code_gen == g_dirty_ram_code_gen &&
         s.watched_gen == s_watched_code_gen && s.loader_gen == s_lazy_loader_gen;
}

void lazy_miss_remember(uint32_t addr) {
  s_lazy_miss_cache[(addr >> 2) & 0x3FFFu] =
      MissSlot{addr, g_dirty_ram_code_gen, s_watched_code_gen, s_lazy_loader_gen};
}

void lazy_loader_gen_advance() { advance(s_lazy_loader_gen); }
void lazy_watched_code_gen_advance() { advance(s_watched_code_gen); }

int modtext_page_backed_off(uint32_t) { return 0; }
int modtext_page_at_load_limit(uint32_t) { return 0; }
void modtext_note_text_load(uint32_t) {}
void modtext_note_takeout(const OverlayCandidate&) {}

}  // namespace ovl
