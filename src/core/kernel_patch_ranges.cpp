// The patch-range list tests and the body comparison of the kernel bless.
#include <algorithm>
#include <cstring>

#include "core/kernel_bless.h"

namespace {

// Compares RAM and ROM over [from, to); an empty or reversed span counts as equal, which also
// keeps to - from from wrapping.
bool bytes_differ(const uint8_t* ram, const uint8_t* rom, uint32_t window_start,
                  uint32_t rom_off, uint32_t from, uint32_t to) {
  if (from >= to) return false;
  return std::memcmp(ram + from, rom + rom_off + (from - window_start), to - from) != 0;
}

}  // namespace

// Walks the ranges with pos as the first byte not yet compared or skipped. They must be in
// ascending start order, because the first one starting at or past body_end ends the walk. For
// body 0x500 to 0x520 and range 0x508 to 0x510, it compares 0x500 to 0x508, skips 8 bytes, then
// compares 0x510 to 0x520.
int psx_kernel_patch_cmp(const uint32_t* ranges, uint32_t count, const uint8_t* ram,
                         const uint8_t* rom, uint32_t window_start, uint32_t rom_off,
                         uint32_t body_start, uint32_t body_end, uint64_t* skips) {
  if (body_start >= body_end) return 0;
  uint32_t pos = body_start;
  for (uint32_t i = 0; ranges && i < count && pos < body_end; ++i) {
    const uint32_t start = ranges[2 * i];
    const uint32_t end = ranges[2 * i + 1];
    if (end <= pos) continue;
    if (start >= body_end) break;
    // A range that begins before pos gives an empty span here, so overlapping ranges are harmless.
    if (bytes_differ(ram, rom, window_start, rom_off, pos, std::max(pos, start))) return 1;
    if (skips) ++*skips;
    pos = std::min(end, body_end);
  }
  return bytes_differ(ram, rom, window_start, rom_off, pos, body_end) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const uint32_t* ranges, uint32_t count, uint32_t address) {
  for (uint32_t i = 0; ranges && i < count; ++i)
    if (ranges[2 * i + 1] == address) return 1;
  return 0;
}

int psx_kernel_patch_overlaps(const uint32_t* ranges, uint32_t count, uint32_t start,
                              uint32_t length) {
  if (length == 0) return 0;
  // The 64-bit sum stops a span near the top of the address space from wrapping to a small end.
  const uint64_t end64 = static_cast<uint64_t>(start) + length;
  const uint32_t end = end64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end64);
  for (uint32_t i = 0; ranges && i < count; ++i)
    if (ranges[2 * i] < end && start < ranges[2 * i + 1]) return 1;
  return 0;
}
