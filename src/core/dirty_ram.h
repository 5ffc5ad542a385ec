#pragma once
// Per-page bookkeeping that decides, at any moment, whether code at a RAM
// address may run natively or must be interpreted:
// - the dirty-page bitmap (kernel-area stores, code loaded by DMA or mods,
//   code found by the dispatcher);
// - the text-image guard (a byte-exact reference of the game's compiled text,
//   with pages that were stored to, diverged, or differ from the source image);
// - the overlay write watch (per-page write generations over RAM that holds
//   loaded overlay code).
// Pages are 4 KiB; each page bitmap is 64 words over the 8 MiB window: page
// n (RAM index n * 0x1000 .. n * 0x1000 + 0xFFF) is bit (n & 31) of word
// n >> 5. Only the pages below the RAM size in use mean anything.
//
// What a cache of code derived from RAM (the interpreter's, the overlay
// loader's) can rely on:
// - Every CPU store, DMA write and host store into RAM goes through the
//   store path (psx_mem::dirty_ram_on_ram_store), which, for the page
//   written: marks pages of the low 64 KiB dirty; marks a text page modified
//   when the bytes differ from the reference image; clears the interpreter's
//   executed-page bit (g_dirty_ram_exec_page_bitmap) and its per-word
//   executed and dispatch bitmaps of that page when the page had executed
//   code; and advances the page's write generation (overlay_page_gen) when
//   it writes a word of a watched range (overlay_watch_word_bitmap; a store
//   beside the watched ranges of a watched page changes none of the bytes
//   the loader checks, so the loader is not told). A per-page cache of decoded code therefore stays valid
//   while its page's executed bit stays set.
// - g_dirty_ram_exec_gen[page] is raised whenever the page's executed-code
//   bits are cleared (a store into a page that had executed code) and, for
//   every page, by the boot reset and by a restore of all of RAM (which
//   leaves the executed bits alone). A cache of code decoded from a page is
//   valid exactly while the page's generation is the one it was decoded
//   under; g_dirty_ram_exec_epoch is raised with any of them, so a cache can
//   tell cheaply that nothing changed anywhere.
// - g_dirty_ram_code_gen is raised whenever the dirty set may have grown or
//   was replaced (a range marked, the bitmap restored, the boot reset, the
//   first store into a clean low-RAM page). It is not raised when pages turn
//   clean (the baseline clear at game start), so a cache of "dirty" answers
//   must not outlive a baseline clear; a cache of "clean" answers may key on
//   the generation.
// - g_dirty_ram_clean_gen is raised whenever a dirty page may have turned
//   clean (the baseline clear, a restored bitmap, the boot reset). A cache of
//   "dirty" answers may key on it, together with g_overlay_region_floor and
//   g_text_image_lo, which the session start sets.
// - Writes that bypass the store path must say so: code written by the
//   host's own loaders is marked with dirty_ram_mark_executable_range, bulk
//   writes report themselves with psx_kernel_bless_note_range, and a restore
//   of all of RAM calls overlay_watch_invalidate_after_ram_restore (which
//   advances every page generation and resynchronises the text guard and
//   the loader; it does not clear the executed-page bits).

#include <cstdint>

extern uint32_t dirty_ram_bitmap[64];
extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_dirty_ram_clean_gen;
extern uint32_t g_dirty_ram_exec_gen[2048];
extern uint32_t g_dirty_ram_exec_epoch;
extern uint32_t overlay_watch_bitmap[64];
extern uint32_t overlay_page_gen[2048];
// One bit per RAM word (8 MiB) inside a range given to
// overlay_watch_set_range since the boot reset.
extern uint32_t overlay_watch_word_bitmap[65536];
// Whether a store of w bytes (1 to 4, not crossing a word boundary unless
// aligned) at RAM index p writes a word of a watched range.
inline bool overlay_watch_word_hit(uint32_t p, uint32_t w) {
  const uint32_t a = p >> 2, b = (p + w - 1) >> 2;
  if (b >= 65536u * 32u) return false;
  return ((overlay_watch_word_bitmap[a >> 5] >> (a & 31u)) & 1u) ||
         ((overlay_watch_word_bitmap[b >> 5] >> (b & 31u)) & 1u);
}
// Whether a CPU store into a RAM page may be made as its bytes and the store
// count alone (compiled code reads it, see PsxOverlayInline): 0 never (the
// kernel's pages, the store watch's page, the text image's pages), 1 yes, 2
// yes unless the word is one the overlay loader watches (a watched page).
// The executed-page bit and the last-store tracking are asked apart. Kept
// exact by every change of what it is made of (the watch's ranges, the text
// image, the boot reset).
extern uint8_t g_plain_store_pages[2048];
extern uint32_t text_modified_bitmap[64];
extern uint32_t text_diverged_bitmap[64];
extern uint32_t text_foreign_bitmap[64];
extern uint32_t g_text_foreign_pages;
extern uint64_t g_text_native_blocked;
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_exact_mismatches;
extern uint32_t g_text_exact_last_range_lo;
extern uint32_t g_text_exact_last_range_len;
extern uint32_t g_text_exact_last_mismatch;
extern uint32_t g_text_exact_last_live;
extern uint32_t g_text_exact_last_ref;

// Set by the session start from the game's executable (RAM indices).
extern uint32_t g_text_image_lo;         // initial 0x10000
extern uint32_t g_overlay_region_floor;  // initial 0x98000

// Dirty pages.
int dirty_ram_is_dirty(uint32_t address);
// The first page of the run of dirty pages that ends just below `page`,
// going down no further than `bound`: `page` lowered while the page below it
// is dirty (dirty_ram_is_dirty of its first address) and above `bound`.
uint32_t dirty_ram_dirty_run_start(uint32_t page, uint32_t bound);
void dirty_ram_mark_executable_range(uint32_t ram_index, uint32_t length);
void dirty_ram_clear_image_baseline();
// Executed-code evidence cleared from outside the store path (the overlay
// capture, after it has taken it): each page's executed-word and dispatch
// bits and its executed-page bit, its generation moved as at a store into
// it, so that code decoded from it is dropped.
void dirty_ram_clear_exec_evidence(uint32_t first_page, uint32_t last_page);
void dirty_ram_clear_all_exec_evidence();
// 1 when a store into the page wiped its executed-code evidence since the
// capture last cleared it: the page ran code the evidence no longer shows
// (code and data sharing a page, e.g. a program's last text page with its
// first data). Clears with the evidence above, not with a store.
int dirty_ram_exec_page_stored_over(uint32_t page);
uint32_t dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);
void dirty_ram_reset_for_boot();

// Text-image guard. The reference bytes stay the caller's and must live for
// the process; dirty_ram_text_bless writes into them.
void dirty_ram_register_text_image(uint32_t ram_lo, uint8_t* reference, uint32_t length);
int dirty_ram_text_native_ok(uint32_t ram_index);
// Range pairs: start address, length.
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t unused);
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count);
void dirty_ram_text_bless(uint32_t ram_index, const uint8_t* bytes, uint32_t length);
uint32_t dirty_ram_text_note_source_image(const uint8_t* image, uint32_t image_base,
                                          uint32_t image_len, const uint32_t* page_crcs,
                                          uint32_t crc_count, uint32_t source_base,
                                          uint32_t source_len, uint32_t* first_page);
int dirty_ram_text_ref_overlaps(uint32_t address, uint32_t length);
int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi);
int dirty_ram_text_image_registered();
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
uint64_t dirty_ram_text_native_blocked();
uint32_t dirty_ram_text_diverged_pages();
uint32_t dirty_ram_text_foreign_pages();
// Record: range start, range length, mismatch address, live byte, reference byte.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t record[5]);
void dirty_ram_text_guard_resync_after_restore();
// Forgets the reference and every text bitmap and count (tests only: the
// program registers its text once and keeps it).
void dirty_ram_text_guard_reset_for_tests();

// Overlay write watch.
void overlay_watch_set_range(uint32_t ram_index, uint32_t length);
void overlay_watch_clear_range(uint32_t ram_index, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t ram_index, uint32_t length);
void overlay_watch_invalidate_after_ram_restore();
