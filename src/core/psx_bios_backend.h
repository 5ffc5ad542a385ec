#pragma once
// The active BIOS back end as the rest of the core sees it: a copy of its
// image record and its kernel tables.

#include <cstdint>

#include "core/psx_abi.h"

extern PsxBiosImage psx_bios_image;
// Rows of three words: routine key (RAM index of its entry), body start, body
// end (exclusive), sorted by key.
extern const uint32_t* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
// Pairs of words: start, end (exclusive), ascending; null means none.
extern const uint32_t* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// The CRC-32 of the SCPH-1001 image; several store and GP0 guards apply only
// to it.
inline constexpr uint32_t kPsxBiosCrcScph1001 = 0x37157331u;
