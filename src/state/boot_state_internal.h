#pragma once
// What the machine snapshot's writer and loader share: section ids, the
// layout cookie's terms, the reference-model profile and the VRAM mirror.

#include <cstdint>
#include <vector>

namespace boot_state {

enum SectionId : uint32_t {
  kCpu = 1,
  kRam = 2,
  kScratchpad = 3,
  kInterrupts = 4,
  kTimers = 5,
  kClock = 6,
  kGpu = 7,
  kVram = 8,
  kSpu = 9,
  kSpuRam = 10,
  kCdrom = 11,
  kDma = 12,
  kSio = 13,
  kDirtyBitmap = 14,
  kMdec = 15,
  kIcache = 16,
  kModMemory = 17,
  kGameStarted = 18,
  kCycleScale = 19,
  kRefusedA = 20,
  kSpuCdRing = 21,
  kModBlob = 22,
  kCheckpoint = 23,
  kScheduler = 24,
  kRefusedB = 25,
  kMemoryControl = 26,
  kRaster = 27,
  kSourceGpuService = 28,
  kSourceTimers = 29,
  kSourceDma = 30,
  kInterruptTiming = 31,
  // 32 is the integrity section (below), checked apart from the others.
  // The widescreen tag tables (their owner's layout; always written). A
  // snapshot without it loads with the tables cleared as a GPU reset
  // clears them.
  kWidescreenTags = 33,
};
inline constexpr uint32_t kMaxSectionId = 33;

// The last section of a compressed snapshot (files, anchors, peers' blobs):
// the CRC-32 of every byte before its entry (header and all other sections),
// stored, 4 bytes. A loader verifies it before anything else; snapshots
// without it (raw ones, and those written before it existed) load as they
// always did. Readers that predate it skip it as a section of a later format.
inline constexpr uint32_t kIntegrity = 32;
inline constexpr uint64_t kIntegrityBytes = 4;

inline constexpr uint32_t kVramBytes = 1024 * 512 * 2;
inline constexpr uint32_t kVramRowBytes = 2048;

// The layout cookie's fixed terms: one for this build's memory layout and
// execution profile, one more when main RAM is 8 MiB (kept distinct so that
// a RAM size mismatch can be named).
inline constexpr uint32_t kLayoutCookieBase = 0x4B5354A1u;
inline constexpr uint32_t kLayoutCookie8MiB = 0x38D25E47u;

// The cookie's terms of the running configuration, without the mod snapshot
// providers' own cookie.
uint32_t layout_cookie_without_providers();

// Which reference timing models need their own sections (27 to 30).
struct ReferenceProfile {
  bool raster;          // 27
  bool gpu_service;     // 28
  bool source_timers;   // 29
  bool source_dma;      // 30
  bool any() const { return raster || gpu_service || source_timers || source_dma; }
};
ReferenceProfile reference_profile();

// One section (entry and payload) as a sink of the given kind stores it:
// compressed when not raw and the body is 256 bytes or more, else stored.
bool encode_section(uint32_t id, const uint8_t* body, uint64_t size, bool raw,
                    std::vector<uint8_t>* out);

// The VRAM mirror kept between raw snapshots.
uint16_t* vram_mirror();
void vram_mirror_set_valid(bool valid);

}  // namespace boot_state
