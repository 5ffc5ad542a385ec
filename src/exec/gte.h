#pragma once
// The GTE's precision records and frame-generation sources, as the GPU reads
// them.

#include <cstdint>

// 1 while the GTE's precise-geometry correction is on.
int gte_geometry_correction_enabled();
// Nonzero when a valid precision record for the key holds this word with a
// nonzero depth: x and y (16.16) and the 16-bit depth are stored.
int gte_precision_load_word(uint32_t key, uint32_t word, int32_t* out_x, int32_t* out_y,
                            uint16_t* out_depth);
// The frame-generation source table: exists / create or free.
int gte_fg_source_enabled();
void gte_fg_source_set(int on);
// 0, 1 or 2 source records (six fields each) for the screen position in the
// word, from the last 4 frames.
int gte_fg_source_lookup(uint32_t word, uint32_t out[2][6]);
