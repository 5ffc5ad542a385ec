#pragma once
// Kernel bless: a kernel routine that the BIOS copied into low RAM may run as
// compiled native code only while the bytes of its body still equal the ROM
// bytes it was compiled from (apart from known patch ranges). Verdicts are
// computed on first dispatch and cached; a store into a body drops that
// body's verdict, a bulk write into the kernel window drops them all.

#include <cstdint>

inline constexpr uint32_t kPsxKblessMaxEntries = 16384;

int psx_kernel_bless_dispatchable(uint32_t key);
int psx_kernel_patch_range_overlaps(uint32_t start, uint32_t length);
int psx_kernel_patch_range_ends_at(uint32_t address);
// After a write into RAM that bypassed the store path.
void psx_kernel_bless_note_range(uint32_t ram_index, uint32_t length);
// 1 when the body [body_start, body_end) differs from the ROM outside the
// patch ranges (pairs of start, end). RAM bytes are indexed by RAM index; the
// ROM byte of RAM index x is at rom_off + (x - window_start).
int psx_kernel_patch_cmp(const uint32_t* ranges, uint32_t count, const uint8_t* ram,
                         const uint8_t* rom, uint32_t window_start, uint32_t rom_off,
                         uint32_t body_start, uint32_t body_end, uint64_t* skips);
int psx_kernel_patch_ends_at(const uint32_t* ranges, uint32_t count, uint32_t address);
int psx_kernel_patch_overlaps(const uint32_t* ranges, uint32_t count, uint32_t start,
                              uint32_t length);
// body count; verdict-1 rows; verdict-2 rows; native hits; verifies;
// invalidations; patch ranges in use; patch skips.
void psx_kernel_bless_stats(uint64_t out[8]);
// paranoid flag; checks; bytes; stale clean; stale mismatch.
void psx_kernel_bless_paranoid_stats(uint64_t out[5]);
int psx_kernel_bless_table_fits(uint32_t* rows, uint32_t* limit);
int psx_kernel_bless_state();
const char* psx_kernel_bless_off_reason();
void psx_kernel_bless_resync_after_restore();
void psx_kernel_bless_reset_for_boot();
