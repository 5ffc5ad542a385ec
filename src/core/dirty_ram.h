#pragma once
// Per-page bookkeeping that decides, at any moment, whether code at a RAM
// address may run natively or must be interpreted:
// - the dirty-page bitmap (kernel-area stores, code loaded by DMA or mods,
//   code found by the dispatcher);
// - the text-image guard (a byte-exact reference of the game's compiled text,
//   with pages that were stored to, diverged, or differ from the source image);
// - the overlay write watch (per-page write generations over RAM that holds
//   loaded overlay code).
// Pages are 4 KiB; each page bitmap is 64 words over the 8 MiB window.

#include <cstdint>

extern uint32_t dirty_ram_bitmap[64];
extern uint32_t g_dirty_ram_code_gen;
extern uint32_t overlay_watch_bitmap[64];
extern uint32_t overlay_page_gen[2048];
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
void dirty_ram_mark_executable_range(uint32_t ram_index, uint32_t length);
void dirty_ram_clear_image_baseline();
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

// Overlay write watch.
void overlay_watch_set_range(uint32_t ram_index, uint32_t length);
void overlay_watch_clear_range(uint32_t ram_index, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t ram_index, uint32_t length);
void overlay_watch_invalidate_after_ram_restore();
