// Dirty-RAM pages, the text-image guard and the overlay write watch.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "base/env_switch.h"
#include "base/zero_pages.h"
#include "core/dirty_ram.h"
#include "core/kernel_bless.h"
#include "core/memory_internal.h"
#include "core/psx_links.h"

using namespace psx_mem;

// One bit per 4 KiB page, in word page >> 5 at bit page & 31; 64 words cover 2048 pages, or 8 MB.
// Address 0x98000 is page 152, so word 4, bit 24.
uint32_t dirty_ram_bitmap[64];
// Advances when bits of dirty_ram_bitmap may have gone from clean to dirty; g_dirty_ram_clean_gen
// is its counterpart for bits that may have been cleared.
uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_dirty_ram_clean_gen = 1;
// Advances for a page each time its executed-code evidence is wiped, so a cache of decoded code
// can tell that its copy is out of date.
uint32_t g_dirty_ram_exec_gen[2048];
// Moves whenever an entry of g_dirty_ram_exec_gen does, so one comparison can show that no page
// has changed.
uint32_t g_dirty_ram_exec_epoch = 1;
uint32_t overlay_watch_bitmap[64];
// Pages whose executed-code evidence a store wiped since the capture last
// took or cleared it (see dirty_ram_exec_page_stored_over).
static uint32_t s_exec_stored_over[64];
// Counts the stores that hit watched words of each page. A RAM restore advances every entry, and a
// boot reset zeroes them.
uint32_t overlay_page_gen[2048];
// 0 for a page with a special case, 2 for a page under the overlay watch, 1 for the rest. The
// table is derived, so code that changes the watch bitmap, the text range or the DMA source pages
// must refresh it afterwards.
uint8_t g_plain_store_pages[2048];
// The watched range is half-open, [lo, hi); equal bounds mean that nothing is watched.
uint32_t g_dma_source_lo = 0;
uint32_t g_dma_source_hi = 0;
// The pages of the DMA source watch's range (plain stores into them are
// refused, see psx_dma_source_watch_set).
static uint32_t s_dma_source_pages[64];
// One bit per 4-byte RAM word: 65536 * 32 words make up 8 MB. It narrows a watched page down to
// the words that belong to the watched ranges.
uint32_t overlay_watch_word_bitmap[65536];
// A hint only: some store wrote a byte that differed from the reference image. Writing the old
// byte back does not clear the bit, so the checks below compare the bytes before they refuse
// native code.
uint32_t text_modified_bitmap[64];
// A verdict, unlike the modified bit: a comparison in dirty_ram_text_native_ok failed, and the
// page is refused from then on without another look, until a bless, a new image, a restore or a
// reset clears it.
uint32_t text_diverged_bitmap[64];
uint32_t text_foreign_bitmap[64];
uint32_t g_text_foreign_pages = 0;
uint64_t g_text_native_blocked = 0;
uint32_t g_text_diverged_pages = 0;
uint64_t g_text_exact_mismatches = 0;
uint32_t g_text_exact_last_range_lo = 0;
uint32_t g_text_exact_last_range_len = 0;
uint32_t g_text_exact_last_mismatch = 0;
uint32_t g_text_exact_last_live = 0;
uint32_t g_text_exact_last_ref = 0;
uint32_t g_text_image_lo = 0x10000;
uint32_t g_overlay_region_floor = 0x98000;

namespace psx_mem {

// The caller's buffer, not a copy. It must stay valid while registered, and dirty_ram_text_bless
// writes into it. It covers RAM from s_text_lo up to, but not including, s_text_hi.
uint8_t* s_text_ref = nullptr;
uint32_t s_text_lo = 0;
uint32_t s_text_hi = 0;

}  // namespace psx_mem

namespace {

// The environment is read on the first call and the answer kept, so a later change of the variable
// has no effect.
bool force_interp() {
  static const bool on = psx::env_set("PSX_FORCE_INTERP");
  return on;
}
bool shellwin_interp() {
  static const bool on = psx::env_set("PSX_SHELLWIN_INTERP");
  return on;
}

inline bool test_bit(const uint32_t* map, uint32_t page) {
  return (map[page >> 5] >> (page & 31)) & 1u;
}
inline void set_bit(uint32_t* map, uint32_t page) { map[page >> 5] |= 1u << (page & 31); }
inline void clear_bit(uint32_t* map, uint32_t page) { map[page >> 5] &= ~(1u << (page & 31)); }

// Pages touched by [start, start + length) within the RAM in use; false when
// the range is empty or starts beyond the RAM. The end is clipped to the
// last RAM byte, also when start + length overflows.
bool page_span(uint32_t start, uint32_t length, uint32_t* first, uint32_t* last) {
  // A range of 0x1001 bytes from 0x1000 ends at byte 0x2000 and so touches pages 1 and 2.
  if (length == 0 || start >= g_psx_ram_size) return false;
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + length - 1, g_psx_ram_size - 1);
  *first = start >> 12;
  *last = static_cast<uint32_t>(end >> 12);
  return true;
}

// A page's 128-byte slice of a word bitmap, zeroed with plain vector stores:
// this runs on every store into a page that ran code, and a string store's
// start-up costs more than the eight stores.
[[gnu::always_inline]] inline void zero_page_slice(uint32_t* slice) {
  // (Written out: the compiler would turn a loop back into the string store.)
  const __m128i zero = _mm_setzero_si128();
  __m128i* const v = reinterpret_cast<__m128i*>(slice);
  // Eight unaligned 16-byte stores clear 32 bitmap words, one bit for each of the page's 1024 RAM
  // words.
  _mm_storeu_si128(v + 0, zero);
  _mm_storeu_si128(v + 1, zero);
  _mm_storeu_si128(v + 2, zero);
  _mm_storeu_si128(v + 3, zero);
  _mm_storeu_si128(v + 4, zero);
  _mm_storeu_si128(v + 5, zero);
  _mm_storeu_si128(v + 6, zero);
  _mm_storeu_si128(v + 7, zero);
}

// (dispatch: whether the dispatch bitmaps' slices are zeroed too; a caller
// that knows them zero since the page's last clear leaves them.)
void clear_exec_page(uint32_t page, bool dispatch = true) {
  const PsxExecLink& x = *g_psx_links.exec;
  // Each page owns 32 consecutive words of a word bitmap, so page 3 starts at element 96. The word
  // bitmaps are optional and tested for null; the page bitmap is not, and must exist.
  const std::size_t off = static_cast<std::size_t>(page) * 32;
  if (x.g_dirty_ram_exec_pc_bitmap) zero_page_slice(x.g_dirty_ram_exec_pc_bitmap + off);
  if (dispatch && x.g_dirty_ram_dispatch_pc_bitmap) zero_page_slice(x.g_dirty_ram_dispatch_pc_bitmap + off);
  if (dispatch && x.g_dirty_ram_dispatch_seg_bitmap)
    for (std::size_t plane = 0; plane < 3; ++plane)
      zero_page_slice(x.g_dirty_ram_dispatch_seg_bitmap + plane * kPsxRamWordBitmapWords + off);
  clear_bit(x.g_dirty_ram_exec_page_bitmap, page);
  ++g_dirty_ram_exec_gen[page];
  ++g_dirty_ram_exec_epoch;
}

// Every page's code may have changed under a cache of decoded code.
void advance_every_exec_gen() {
  for (uint32_t& gen : g_dirty_ram_exec_gen) ++gen;
  ++g_dirty_ram_exec_epoch;
}

// What a plain store into the page may leave out (see g_plain_store_pages),
// worked out again from the store path's own tests: the kernel's pages and
// the store watch's word (the store path's special cases), the text image's
// range (its stores are compared byte by byte) and the watch bitmap.
void refresh_plain_store_pages(uint32_t first, uint32_t last) {
  for (uint32_t page = first; page <= last && page < 2048; ++page) {
    const uint64_t lo = static_cast<uint64_t>(page) << 12, hi = lo + 4096;
    uint8_t allowed = test_bit(overlay_watch_bitmap, page) ? 2 : 1;
    // These tests come after the watch test so that a special case overrides it: a watched page
    // that also holds text ends up as 0, not 2. The kernel's pages are 0 to 15.
    if (page <= (0xFFFFu >> 12) || page == (kStoreWatchIndex >> 12)) allowed = 0;
    if (s_text_ref && lo < s_text_hi && hi > s_text_lo) allowed = 0;
    if (test_bit(s_dma_source_pages, page)) allowed = 0;
    g_plain_store_pages[page] = allowed;
  }
}
void refresh_all_plain_store_pages() { refresh_plain_store_pages(0, 2047); }

// The table is right from the start (nothing watched, no text image).
[[maybe_unused]] const bool s_plain_store_pages_ready = (refresh_all_plain_store_pages(), true);

// The caller must keep [p, p + length) inside both the text range and RAM; nothing is clipped
// here.
bool text_bytes_equal(uint32_t p, uint32_t length) {
  return std::memcmp(ram + p, s_text_ref + (p - s_text_lo), length) == 0;
}

// Counts a refusal and returns false, so that a check can refuse and count in one return
// statement.
bool refuse_native() {
  ++g_text_native_blocked;
  return false;
}

// Decides whether the range still holds the bytes of the reference image. It must lie wholly
// inside the text range, and the caller has already made sure that an image is registered. Bytes
// are compared only if one of the pages is modified or dirty, but then over the whole range, not
// just that page.
bool range_native_ok(uint32_t start, uint32_t length) {
  if (length == 0) return false;
  // Drops the segment bits, so 0x80012000 and 0xA0012000 both become 0x12000.
  const uint32_t s = start & 0x1FFFFFFFu;
  // The sum is taken in 64 bits; in 32 bits a huge length could wrap around and pass the test.
  if (s < s_text_lo || static_cast<uint64_t>(s) + length > s_text_hi) return false;
  const uint32_t first = s >> 12;
  const uint32_t last = (s + length - 1) >> 12;
  bool suspect = false;
  for (uint32_t page = first; page <= last; ++page) {
    if (g_text_foreign_pages != 0 && test_bit(text_foreign_bitmap, page)) return false;
    if (test_bit(text_modified_bitmap, page) || dirty_ram_is_dirty(page << 12)) suspect = true;
  }
  if (!suspect) return true;
  const uint8_t* live = ram + s;
  const uint8_t* ref = s_text_ref + (s - s_text_lo);
  // A byte loop rather than memcmp, because the address and both values of the first difference
  // are recorded.
  for (uint32_t i = 0; i < length; ++i) {
    if (live[i] != ref[i]) {
      g_text_exact_last_range_lo = s;
      g_text_exact_last_range_len = length;
      g_text_exact_last_mismatch = s + i;
      g_text_exact_last_live = live[i];
      g_text_exact_last_ref = ref[i];
      ++g_text_exact_mismatches;
      return false;
    }
  }
  return true;
}

}  // namespace

// Wipes the evidence for the pages from first_page to last_page inclusive. It also drops the
// stored-over mark, which the store paths set when they wipe the same evidence.
void dirty_ram_clear_exec_evidence(uint32_t first_page, uint32_t last_page) {
  for (uint32_t page = first_page; page <= last_page && page < 2048; ++page) {
    clear_exec_page(page);
    clear_bit(s_exec_stored_over, page);
  }
}

int dirty_ram_exec_page_stored_over(uint32_t page) {
  return page < 2048 && test_bit(s_exec_stored_over, page) ? 1 : 0;
}

void dirty_ram_clear_all_exec_evidence() {
  const PsxExecLink& x = *g_psx_links.exec;
  const std::size_t word_map = kPsxRamWordBitmapWords * sizeof(uint32_t);
  std::memset(x.g_dirty_ram_exec_page_bitmap, 0, kPsxRamPageBitmapWords * sizeof(uint32_t));
  // The word maps cover the whole 8 MB; in a 2 MB session most of their
  // pages are never written and are left unallocated.
  if (x.g_dirty_ram_exec_pc_bitmap) psx::zero_fill_pages(x.g_dirty_ram_exec_pc_bitmap, word_map);
  if (x.g_dirty_ram_dispatch_pc_bitmap) psx::zero_fill_pages(x.g_dirty_ram_dispatch_pc_bitmap, word_map);
  if (x.g_dirty_ram_dispatch_seg_bitmap) psx::zero_fill_pages(x.g_dirty_ram_dispatch_seg_bitmap, 3 * word_map);
  std::memset(s_exec_stored_over, 0, sizeof s_exec_stored_over);
  advance_every_exec_gen();
}

// ---- Store path ----------------------------------------------------------------

void psx_mem::dirty_ram_on_ram_store(uint32_t p, uint32_t value, uint32_t w) {
  if (p <= 0xFFFF) {
    if (p < g_psx_ram_size) {
      const uint32_t bit = 1u << (p >> 12);
      // The generation moves only when the page turns from clean to dirty, so repeated stores into
      // a dirty kernel page do not look like new code each time. Index 0x3004 is page 3, bit 0x8.
      if (!(dirty_ram_bitmap[0] & bit)) {
        dirty_ram_bitmap[0] |= bit;
        ++g_dirty_ram_code_gen;
      }
    }
    kernel_bless_on_ram_store(p);
  }
  if (s_text_ref && p >= s_text_lo && static_cast<uint64_t>(p) + w <= s_text_hi) {
    for (uint32_t i = 0; i < w; ++i) {
      // The guest is little-endian: storing 0x11223344 puts 0x44 at p and 0x11 at p + 3. A store
      // that writes the bytes already in the reference leaves the page unmarked.
      if (s_text_ref[p - s_text_lo + i] != static_cast<uint8_t>(value >> (8 * i))) {
        set_bit(text_modified_bitmap, p >> 12);
        break;
      }
    }
  }
  const uint32_t page = p >> 12;
  if (page < (g_psx_ram_size >> 12)) {
    // The wipe also clears the page's executed bit, so further stores skip this work until code
    // has run in the page again.
    if (test_bit(g_psx_links.exec->g_dirty_ram_exec_page_bitmap, page)) {
      clear_exec_page(page);
      set_bit(s_exec_stored_over, page);
    }
    // The page bit is the cheap test, and the word test then lets data beside watched code change
    // without counting as a code write.
    if (test_bit(overlay_watch_bitmap, page) && overlay_watch_word_hit(p, w)) {
      ++overlay_page_gen[page];
      g_psx_links.exec->overlay_loader_note_code_write();
      g_psx_links.exec->overlay_loader_active_write_check(p, w);
    }
  }
}

// The store path's bookkeeping of a store at an index above the kernel's
// pages, off the text image and off any page the overlay loader watches:
// only the clear of a page that ran code is left.
void psx_mem::dirty_ram_on_plain_store(uint32_t page, bool dispatch) {
  if (page < (g_psx_ram_size >> 12) && test_bit(g_psx_links.exec->g_dirty_ram_exec_page_bitmap, page)) {
    clear_exec_page(page, dispatch);
    set_bit(s_exec_stored_over, page);
  }
}

// ---- Dirty pages -------------------------------------------------------------------

namespace {

// dirty_ram_is_dirty with the switches read by the caller.
[[gnu::always_inline]] inline bool is_dirty(uint32_t address, bool forced, bool shellwin) {
  uint32_t p = address & 0x1FFFFFFFu;
  // Addresses in the first 8 MB are folded onto the RAM in use. With a mask of 0x1FFFFF,
  // 0x80212345 becomes 0x12345; higher addresses are left alone and fail the next test.
  if ((address & 0x1F800000u) == 0) p &= g_psx_ram_mask;
  if (p >= g_psx_ram_size) return false;
  if (forced && p > 0xFFFF) return true;
  if (shellwin && p >= 0x30000u && p <= 0x5AFFFu) return true;
  // From the floor up, and between 64 KiB and the start of the text image, RAM counts as dirty
  // whatever the bitmap says. The bitmap decides for the kernel's pages and from the text image to
  // the floor.
  if (p >= g_overlay_region_floor) return true;
  if (p > 0xFFFF && p < g_text_image_lo) return true;
  return test_bit(dirty_ram_bitmap, p >> 12);
}

}  // namespace

int dirty_ram_is_dirty(uint32_t address) { return is_dirty(address, force_interp(), shellwin_interp()) ? 1 : 0; }

// Walks down from page and returns the lowest page, not below bound, from which every page up to
// page - 1 is dirty. The page itself is not tested, and it is returned unchanged when the one
// before it is clean or when it is already at or below bound.
uint32_t dirty_ram_dirty_run_start(uint32_t page, uint32_t bound) {
  const bool forced = force_interp(), shellwin = shellwin_interp();
  // Pages of RAM (each its own index) that start at or above the floor are
  // dirty by the floor; from the text image's start (above 64 KiB) to below
  // the floor, without the switches, the bitmap alone decides, and is read a
  // word at a time. Elsewhere each page is asked as dirty_ram_is_dirty asks.
  const uint32_t ram_pages = g_psx_ram_size >> 12;
  // (The first page that starts at or above an address.)
  const auto page_at = [](uint32_t address) { return (address >> 12) + ((address & 0xFFFu) != 0 ? 1u : 0u); };
  // Rounded up because a page is judged by its first byte: a floor of 0x98800 gives page 0x99,
  // since page 0x98 starts below it.
  const uint32_t floor_page = page_at(g_overlay_region_floor);
  const uint32_t bits_lo = std::max<uint32_t>({page_at(g_text_image_lo), 16u, bound});
  // With either switch on, the upper end of 0 empties the bitmap span, and those pages are asked
  // one by one.
  const uint32_t bits_hi = forced || shellwin ? 0u : std::min(floor_page, ram_pages);
  while (page > bound) {
    const uint32_t q = page - 1;
    if (q >= floor_page && q < ram_pages) {
      page = std::max(floor_page, bound);
      continue;
    }
    if (q >= bits_lo && q < bits_hi) {
      // For q = 70 with bits_lo at or below 64, first and from are 64 and upto keeps bits 0 to 6.
      // If page 67 is the highest clean one, bit 3 is the top bit of clean and the result is 64 +
      // 3 + 1 = 68. With no clean bit the walk goes on below from.
      const uint32_t first = q & ~31u, from = std::max(first, bits_lo);
      const uint32_t upto = (q & 31u) == 31u ? ~0u : (2u << (q & 31u)) - 1u;
      const uint32_t clean = ~dirty_ram_bitmap[q >> 5] & upto & ~((1u << (from - first)) - 1u);
      if (clean) return first + (31u - static_cast<uint32_t>(__builtin_clz(clean))) + 1u;
      page = from;
      continue;
    }
    if (!is_dirty(q << 12, forced, shellwin)) break;
    page = q;
  }
  return page;
}

// Marks each page the range touches, even partly. The generation advances also when all of them
// were dirty already, since new code may have been put there.
void dirty_ram_mark_executable_range(uint32_t ram_index, uint32_t length) {
  uint32_t first, last;
  if (!page_span(ram_index, length, &first, &last)) return;
  for (uint32_t page = first; page <= last; ++page) set_bit(dirty_ram_bitmap, page);
  ++g_dirty_ram_code_gen;
}

// Makes the pages from the text image up to the overlay floor clean again. The kernel's pages
// below 64 KiB keep their bits.
void dirty_ram_clear_image_baseline() {
  if (g_overlay_region_floor <= 0x10000u) return;
  const uint32_t lo = std::max<uint32_t>(g_text_image_lo, 0x10000u);
  const uint32_t hi = std::min(g_overlay_region_floor, g_psx_ram_size);
  if (hi == 0) return;
  const uint32_t first = lo >> 12;
  // The upper bound is exclusive: a floor of 0x98000 makes 0x97 the last page cleared.
  const uint32_t last = (hi - 1) >> 12;
  for (uint32_t page = first; page <= last && first <= last; ++page) clear_bit(dirty_ram_bitmap, page);
  ++g_dirty_ram_clean_gen;
}

uint32_t dirty_ram_get_bitmap() { return dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t index) { return index < 64 ? dirty_ram_bitmap[index] : 0; }
// Follows the RAM in use: 2 MB is 512 pages, so 16 words; 8 MB takes all 64.
uint32_t dirty_ram_get_bitmap_word_count() { return ((g_psx_ram_size >> 12) + 31) >> 5; }

// Replaces the whole bitmap. Pages beyond the given words end up clean, words beyond the RAM in
// use are ignored, and null clears everything. Bits may move either way, so both generations
// advance.
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
  std::memset(dirty_ram_bitmap, 0, sizeof(dirty_ram_bitmap));
  const uint32_t n = words ? std::min(count, dirty_ram_get_bitmap_word_count()) : 0;
  for (uint32_t i = 0; i < n; ++i) dirty_ram_bitmap[i] = words[i];
  ++g_dirty_ram_code_gen;
  ++g_dirty_ram_clean_gen;
}

void dirty_ram_reset_for_boot() {
  psx_dma_source_watch_clear();
  ++g_dirty_ram_clean_gen;
  g_text_diverged_pages = 0;
  std::memset(dirty_ram_bitmap, 0, sizeof(dirty_ram_bitmap));
  std::memset(text_modified_bitmap, 0, sizeof(text_modified_bitmap));
  std::memset(text_diverged_bitmap, 0, sizeof(text_diverged_bitmap));
  std::memset(overlay_watch_bitmap, 0, sizeof(overlay_watch_bitmap));
  std::memset(overlay_page_gen, 0, sizeof(overlay_page_gen));
  std::memset(overlay_watch_word_bitmap, 0, sizeof(overlay_watch_word_bitmap));
  // Must follow the clearing of the watch bitmap, which it reads; earlier, formerly watched pages
  // would keep their 2. The registered text image survives the reset, so its pages stay at 0.
  refresh_all_plain_store_pages();
  dirty_ram_clear_all_exec_evidence();
  ++g_dirty_ram_code_gen;
}

// ---- Text-image guard ----------------------------------------------------------------

void dirty_ram_register_text_image(uint32_t ram_lo, uint8_t* reference, uint32_t length) {
  // Unusable arguments leave an earlier registration in force.
  if (!reference || length == 0 || ram_lo >= g_psx_ram_size) return;
  s_text_ref = reference;
  s_text_lo = ram_lo;
  s_text_hi = ram_lo + std::min(length, g_psx_ram_size - ram_lo);
  // Needs the new text range in place, because it takes the image's pages out of the plain-store
  // path.
  refresh_all_plain_store_pages();
  g_text_foreign_pages = 0;
  g_text_native_blocked = 0;
  g_text_diverged_pages = 0;
  std::memset(text_modified_bitmap, 0, sizeof(text_modified_bitmap));
  std::memset(text_diverged_bitmap, 0, sizeof(text_diverged_bitmap));
  std::memset(text_foreign_bitmap, 0, sizeof(text_foreign_bitmap));
  g_text_exact_mismatches = 0;
  g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
  g_text_exact_last_live = g_text_exact_last_ref = 0;
}

// Tells whether native code may run at p. Inside the text image a suspect page is settled by
// comparing bytes; outside it, being clean is enough, and a refusal there is not counted.
int dirty_ram_text_native_ok(uint32_t p) {
  if (force_interp() && p > 0xFFFF) return 0;
  if (s_text_ref && p >= s_text_lo && p < s_text_hi) {
    const uint32_t n = p >> 12;
    if (g_text_foreign_pages != 0 && test_bit(text_foreign_bitmap, n)) return refuse_native();
    if (test_bit(text_diverged_bitmap, n)) return refuse_native();
    if (test_bit(text_modified_bitmap, n) || dirty_ram_is_dirty(p)) {
      // Compares at most 256 bytes and stops at the image's end: 0x40 bytes before it, only 64 are
      // compared. A match leaves the modified bit set, so the next call compares again.
      if (text_bytes_equal(p, std::min<uint32_t>(256, s_text_hi - p))) return 1;
      // One mismatch condemns the whole page, also for entry points whose own bytes still match.
      set_bit(text_diverged_bitmap, n);
      ++g_text_diverged_pages;
      return refuse_native();
    }
    return 1;
  }
  return dirty_ram_is_dirty(p) ? 0 : 1;
}

// The ranges are pairs of start and length, and all of them must pass. The first failure ends the
// check and counts as one refusal, however many ranges would have failed.
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t) {
  if (!s_text_ref || !ranges || count == 0 || force_interp()) return 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!range_native_ok(ranges[2 * i], ranges[2 * i + 1])) return refuse_native();
  return 1;
}

int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count) {
  return dirty_ram_text_native_ok_ranges_from(ranges, count, 0);
}

// Accepts new bytes as the reference, so that code placed in RAM on purpose can match again. Only
// the part inside the text image is taken.
void dirty_ram_text_bless(uint32_t ram_index, const uint8_t* bytes, uint32_t length) {
  if (!s_text_ref || !bytes || length == 0) return;
  const uint64_t start = std::max<uint64_t>(ram_index, s_text_lo);
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(ram_index) + length, s_text_hi);
  if (start >= end) return;
  uint8_t* ref = s_text_ref + (start - s_text_lo);
  // Skips the bytes that lie before the image: with ram_index 0xF000 and an image from 0x10000,
  // copying starts at bytes + 0x1000.
  const uint8_t* src = bytes + (start - ram_index);
  const std::size_t n = static_cast<std::size_t>(end - start);
  if (std::memcmp(ref, src, n) == 0) return;
  // memmove, since the source may overlap the reference buffer.
  std::memmove(ref, src, n);
  // The old verdicts were reached against other bytes. The modified bits stay, so the next check
  // compares with the new reference.
  for (uint64_t page = start >> 12; page <= (end - 1) >> 12; ++page)
    clear_bit(text_diverged_bitmap, static_cast<uint32_t>(page));
}

uint32_t dirty_ram_text_note_source_image(const uint8_t* image, uint32_t image_base,
                                          uint32_t image_len, const uint32_t* page_crcs,
                                          uint32_t crc_count, uint32_t source_base,
                                          uint32_t source_len, uint32_t* first_page) {
  // The callee works on this bitmap, so marks from an earlier image must be gone first. The count
  // it returns lets the native checks skip the bitmap while it is zero.
  std::memset(text_foreign_bitmap, 0, sizeof(text_foreign_bitmap));
  if (image_base >= g_psx_ram_size) {
    g_text_foreign_pages = 0;
    return 0;
  }
  const uint32_t len = std::min(image_len, g_psx_ram_size - image_base);
  g_text_foreign_pages = g_psx_links.exec->psx_text_source_mismatch(
      image, image_base, len, page_crcs, crc_count, source_base, source_len, text_foreign_bitmap,
      64, first_page);
  return g_text_foreign_pages;
}

int dirty_ram_text_ref_overlaps(uint32_t address, uint32_t length) {
  if (!s_text_ref || length == 0) return 0;
  const uint64_t a = address & 0x1FFFFFFFu;
  // Both ranges are half-open, so one that ends exactly at s_text_lo does not overlap.
  return (a < s_text_hi && a + length > s_text_lo) ? 1 : 0;
}

int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi) {
  if (lo) *lo = s_text_lo;
  if (hi) *hi = s_text_hi;
  return s_text_ref ? 1 : 0;
}

int dirty_ram_text_image_registered() { return s_text_ref ? 1 : 0; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < 64 ? text_modified_bitmap[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < 64 ? text_diverged_bitmap[i] : 0; }
uint64_t dirty_ram_text_native_blocked() { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
uint32_t dirty_ram_text_foreign_pages() { return g_text_foreign_pages; }

void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t record[5]) {
  if (count) *count = g_text_exact_mismatches;
  if (record) {
    record[0] = g_text_exact_last_range_lo;
    record[1] = g_text_exact_last_range_len;
    record[2] = g_text_exact_last_mismatch;
    record[3] = g_text_exact_last_live;
    record[4] = g_text_exact_last_ref;
  }
}

// A restore replaces RAM without going through the store path, so the modified bits are worked out
// afresh from the bytes. Diverged verdicts are dropped and reached again at the next check.
void dirty_ram_text_guard_resync_after_restore() {
  g_text_diverged_pages = 0;
  std::memset(text_modified_bitmap, 0, sizeof(text_modified_bitmap));
  std::memset(text_diverged_bitmap, 0, sizeof(text_diverged_bitmap));
  if (!s_text_ref || s_text_lo >= s_text_hi) return;
  const uint32_t limit = std::min(s_text_hi, g_psx_ram_size);
  for (uint32_t page = s_text_lo >> 12; page <= (s_text_hi - 1) >> 12; ++page) {
    // The image may start or end in the middle of a page; only its own part of that page is
    // compared.
    const uint32_t from = std::max(page << 12, s_text_lo);
    const uint32_t to = std::min((page + 1) << 12, limit);
    if (from < to && !text_bytes_equal(from, to - from)) set_bit(text_modified_bitmap, page);
  }
}

void dirty_ram_text_guard_reset_for_tests() {
  s_text_ref = nullptr;
  s_text_lo = s_text_hi = 0;
  // Only once the reference is null do the former text pages become open to plain stores again.
  refresh_all_plain_store_pages();
  g_text_foreign_pages = 0;
  g_text_native_blocked = 0;
  g_text_diverged_pages = 0;
  std::memset(text_modified_bitmap, 0, sizeof(text_modified_bitmap));
  std::memset(text_diverged_bitmap, 0, sizeof(text_diverged_bitmap));
  std::memset(text_foreign_bitmap, 0, sizeof(text_foreign_bitmap));
  g_text_exact_mismatches = 0;
}

// ---- DMA source watch ----------------------------------------------------------------

void psx_dma_source_watch_clear() {
  // Without this return an empty watch at 0 would make hi - 1 wrap around.
  if (g_dma_source_hi == g_dma_source_lo) return;
  const uint32_t first = g_dma_source_lo >> 12, last = (g_dma_source_hi - 1) >> 12;
  g_dma_source_lo = g_dma_source_hi = 0;
  for (uint32_t page = first; page <= last; ++page) clear_bit(s_dma_source_pages, page);
  refresh_plain_store_pages(first, last);
}

// Replaces any earlier watch; a range that is empty or reaches beyond RAM returns false and leaves
// nothing watched. Plain stores are refused for whole pages, while the bounds keep the exact
// bytes.
bool psx_dma_source_watch_set(uint32_t lo, uint32_t hi) {
  psx_dma_source_watch_clear();
  if (hi <= lo || hi > g_psx_ram_size) return false;
  const uint32_t first = lo >> 12, last = (hi - 1) >> 12;
  for (uint32_t page = first; page <= last; ++page) set_bit(s_dma_source_pages, page);
  // Reads the page bits, so they have to be set first.
  refresh_plain_store_pages(first, last);
  g_dma_source_lo = lo;
  g_dma_source_hi = hi;
  return true;
}

// ---- Overlay write watch ----------------------------------------------------------------

void overlay_watch_set_range(uint32_t ram_index, uint32_t length) {
  uint32_t first, last;
  if (!page_span(ram_index, length, &first, &last)) return;
  for (uint32_t page = first; page <= last; ++page) set_bit(overlay_watch_bitmap, page);
  refresh_plain_store_pages(first, last);
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(ram_index) + length, g_psx_ram_size));
  // Words touched only in part count too: 4 bytes from 0x98002 mark words 0x26000 and 0x26001.
  for (uint32_t word = ram_index >> 2; word <= (end - 1) >> 2 && word < 65536u * 32u; ++word)
    set_bit(overlay_watch_word_bitmap, word);
}

// The words' bits stay (a range of another watch may share them); they are
// only read for a watched page.
void overlay_watch_clear_range(uint32_t ram_index, uint32_t length) {
  uint32_t first, last;
  if (!page_span(ram_index, length, &first, &last)) return;
  for (uint32_t page = first; page <= last; ++page) clear_bit(overlay_watch_bitmap, page);
  refresh_plain_store_pages(first, last);
}

// A caller keeps the sum and compares it later. Hits only add to it, so a change in one page
// cannot be cancelled by another; an empty range gives 0.
uint32_t overlay_watch_pagegen_sum(uint32_t ram_index, uint32_t length) {
  uint32_t first, last;
  if (!page_span(ram_index, length, &first, &last)) return 0;
  uint32_t sum = 0;
  for (uint32_t page = first; page <= last; ++page) sum += overlay_page_gen[page];
  return sum;
}

void overlay_watch_invalidate_after_ram_restore() {
  // The restored RAM may hold other code anywhere, so every page advances: a sum kept over three
  // pages is now 3 too low and no longer matches.
  for (uint32_t& gen : overlay_page_gen) ++gen;
  advance_every_exec_gen();
  g_psx_links.exec->overlay_loader_note_code_write();
  dirty_ram_text_guard_resync_after_restore();
  psx_kernel_bless_resync_after_restore();
  g_psx_links.exec->overlay_loader_resync_validation_after_restore();
}
