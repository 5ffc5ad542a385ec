// Checking and loading machine snapshots. A snapshot is untrusted input (a
// file, a peer's bytes): the header is compared with the running build, then
// a preflight reads and checks every section without touching the machine
// (sizes, presence, each owner's validator, the reference profile), and only
// then are the sections applied in a fixed order.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bounded_file.h"
#include "base/snapshot_cursor.h"
#include "cdrom/cdrom_snapshot.h"
#include "cdrom/spu.h"
#include "core/cpu_state.h"
#include "core/crc32.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/memory_control.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/psx_cycles_scale.h"
#include "core/psx_icache.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "core/timers_source.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "exec/gte.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/dma_source.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/mdec.h"
#include "input/sio.h"
#include "mods/runtime/mod_snapshot.h"
#include "render/sw/source_gpu_runtime.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_tags.h"
#include "state/boot_state.h"
#include "state/boot_state_internal.h"

using namespace boot_state;

namespace {

// The second value is the size limit handed to the bounded reader, the same limit the buffer
// checks use, so a file that can be read is not refused later for being too large.
constexpr psx::BoundedFileKind kSnapshotFile{"machine snapshot", kBootStateMaxBytes};
// Byte offset of the pc within an uncompressed CPU section. The peek functions read the pc there
// without the CPU reader, so this must follow any change to that section's layout.
constexpr uint32_t kCpuPcOffset = 128;

// The nine little words at the start of a snapshot, 36 bytes in all, held as host integers. They
// are compared with the running build before the section table is looked at.
struct Header {
  uint32_t magic, version, bios_checksum, entry_pc, codegen_hash, abi_tag, codegen_version,
      section_count, layout_cookie;
};

// Fills the header in file order, so the order of this chain is the format. It judges no value; it
// returns false for a null or short buffer, and then *h may be untouched or partly filled.
bool read_header(const uint8_t* buffer, uint64_t size, Header* h) {
  if (!buffer || size < kBootStateHeaderBytes) return false;
  // The reader is given just the header's length, not the buffer's, so a field added to the chain
  // without raising the header size cannot quietly read into the section table.
  PstReader r = pst_reader(buffer, kBootStateHeaderBytes);
  return pst_r_u32(r, &h->magic) && pst_r_u32(r, &h->version) &&
         pst_r_u32(r, &h->bios_checksum) && pst_r_u32(r, &h->entry_pc) &&
         pst_r_u32(r, &h->codegen_hash) && pst_r_u32(r, &h->abi_tag) &&
         pst_r_u32(r, &h->codegen_version) && pst_r_u32(r, &h->section_count) &&
         pst_r_u32(r, &h->layout_cookie);
}

// Appends one reason (after a comma when the list is not empty), cut to the
// space left.
__attribute__((format(printf, 3, 4))) void add_reason(char* out, std::size_t capacity,
                                                      const char* format, ...) {
  // The list must already be a terminated string, since its end is found with strlen; callers set
  // the first byte to zero before the first reason. A null or zero-length list is ignored, so
  // callers that want no reasons need no test of their own.
  if (!out || capacity == 0) return;
  // One reason is cut to 95 characters here, before the list's own limit applies.
  char one[96];
  va_list args;
  va_start(args, format);
  std::vsnprintf(one, sizeof one, format, args);
  va_end(args);
  const std::size_t used = std::strlen(out);
  // With no room for even one more character, nothing is added. A capacity of 8 with 7 characters
  // used gives 8 >= 8 and returns, which also keeps the subtraction below from reaching zero.
  if (used + 1 >= capacity) return;
  std::snprintf(out + used, capacity - used, "%s%s", used ? "," : "", one);
}

// ---- Preflight ----

struct Section {
  // Points either into the caller's snapshot buffer or at the inflated copy. The buffer must
  // therefore outlive the preflight and the apply step, and a stored body may have any alignment.
  const uint8_t* body = nullptr;
  uint8_t* inflated = nullptr;  // owned when the section was compressed
  uint64_t size = 0;
};

// Everything the checks learn and the apply step needs. It owns the inflated bodies and frees them
// when it goes out of scope, on refusal and success alike. Pass it by reference or pointer: a copy
// would hold the same pointers and free them a second time.
struct Preflight {
  // Indexed directly by section id, so slot 0 stays unused and the walk must reject ids above
  // kMaxSectionId before it writes here.
  Section s[kMaxSectionId + 1];
  // 64 bits wide because ids already go past 31. An id of 64 or more would need another
  // representation.
  uint64_t present = 0;  // bit n: section n
  double inflate_ms = 0;
  // The dirty bitmap as aligned 32-bit words, cut to the running machine's word count; the apply
  // step uses this instead of the section body.
  std::vector<uint32_t> bitmap;
  ~Preflight() {
    for (Section& x : s) std::free(x.inflated);
  }
  bool has(uint32_t id) const { return (present >> id) & 1u; }
  // The one must be 64 bits wide before the shift: shifting a 32-bit one by 33, the widescreen
  // tags' id, would be undefined.
  void mark(uint32_t id) { present |= uint64_t{1} << id; }
};

// Judges the size after inflation. Several sizes are asked of the running machine, so a snapshot
// whose RAM or device layout differs is refused here, before a validator or a memcpy relies on the
// length.
bool size_ok(uint32_t id, uint64_t size) {
  switch (id) {
    case kCpu: return size == kPsxCpuSnapshotBytes;
    case kRam: return size == memory_get_ram_bytes();
    case kScratchpad: return size == 1024;
    // The third word, the cycles since vblank, is optional: with 8 bytes the apply step takes that
    // phase as 0.
    case kInterrupts: return size == 8 || size == 12;
    case kTimers: return size == kTimersSnapshotBytes;
    case kClock: return size == 8;
    case kGpu: return size == gpu_snapshot_bytes();
    case kVram: return size == kVramBytes;
    case kSpu:
    // Validators take a 32-bit length. This bound ensures that the narrowing casts further on keep
    // the true size.
    case kMdec: return size <= 0xFFFFFFFFu;  // the owner validates
    case kSpuRam: return size == spu_get_ram_bytes();
    case kCdrom: return size == cdrom_snapshot_bytes();
    case kDma: return size == dma_snapshot_bytes();
    case kSio: return size <= 0xFFFFFFFFu && sio_snapshot_shape_ok(static_cast<uint32_t>(size));
    // Any whole number of words passes, even one that differs from the running machine's bitmap;
    // preflight cuts a longer one down.
    case kDirtyBitmap: return size % 4 == 0;
    case kIcache: return size == 4096 || size == 9216;
    case kModMemory: return size == psx_mod_memory_snapshot_bytes();
    case kGameStarted: return size == 4;
    case kCycleScale: return size == 12;
    case kSpuCdRing: return size >= 4 && size % 4 == 0;
    case kModBlob: return size > 3;
    case kCheckpoint: return size == kDirtyRamCheckpointBytes;
    case kScheduler: return size == kSchedulerSnapshotBytes;
    case kMemoryControl: return size == memory_control_snapshot_bytes();
    // Three raster records of 80 bytes. validate_sections steps through them at offsets 0, 80 and
    // 160, so the two must change together.
    case kRaster: return size == 240;
    case kSourceGpuService: return size == 384;
    case kSourceTimers: return size == 60;
    case kSourceDma: return size == 296;
    case kInterruptTiming: return size == kTimingWireBytes;
    case kWidescreenTags: return size <= 0xFFFFFFFFu;  // the owner validates
    default: return false;  // 20 and 25 are never written
  }
}

// Sections without which a load is refused: 1 to 16, the six listed ids, and mod memory when the
// running build has some. The cycle scale, the mod blob and the reference sections are matched
// against the configuration in preflight instead, and the widescreen tags may be missing.
uint64_t required_mask() {
  uint64_t m = 0;
  for (uint32_t id = 1; id <= 16; ++id) m |= uint64_t{1} << id;
  for (uint32_t id : {18u, 21u, 23u, 24u, 26u, 31u}) m |= uint64_t{1} << id;
  if (psx_mod_memory_snapshot_bytes() != 0) m |= uint64_t{1} << kModMemory;
  return m;
}

// Assembled byte by byte, so it works at odd addresses and does not depend on the host's byte
// order: 78 56 34 12 gives 0x12345678.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Walks the section table: every entry whole, every payload inside the
// buffer, compressed payloads inflated to exactly their length (64 MiB in
// all at most), no id twice, no refused id, every size by its rule.
bool walk_sections(const uint8_t* buffer, std::size_t size, uint32_t count, Preflight* pf) {
  // Throughout the walk at <= size holds: callers have checked that the header fits, and each step
  // forward is first compared with what is left. That is why the unsigned size - at cannot wrap.
  uint64_t at = kBootStateHeaderBytes;
  uint64_t inflated_total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < kBootStateEntryBytes) return false;
    const uint32_t id = le32(buffer + at);
    const uint32_t compressed = le32(buffer + at + 4);
    const uint64_t length = le64(buffer + at + 8);
    at += kBootStateEntryBytes;
    // The length is compared with the bytes left rather than added to the position, because a huge
    // 64-bit length could wrap the sum and appear to fit.
    if (length > kBootStateMaxBytes || length > size - at || compressed > 1) return false;
    const uint8_t* payload = buffer + at;
    at += length;
    const uint8_t* body = payload;
    uint8_t* inflated = nullptr;
    uint64_t body_size = length;
    if (compressed) {
      // A compressed payload begins with its inflated length as a 4-byte word; the zlib stream
      // follows.
      if (length < 4) return false;
      const uint32_t raw = le32(payload);
      // The limit covers the sum over the sections, not just this one, and is tested before
      // allocating. With 60 MiB already inflated and a 64 MiB limit, a section that announces 5
      // MiB is refused without a malloc.
      if (raw == 0 || raw > kBootStateMaxBytes || inflated_total + raw > kBootStateMaxBytes)
        return false;
      inflated_total += raw;
      inflated = static_cast<uint8_t*>(std::malloc(raw));
      if (!inflated) return false;
      const double t0 = boot_state_mono_ms();
      // On entry this is the room in the output buffer and on return the bytes written. Output
      // that would be longer makes uncompress fail, and shorter output is caught by the comparison
      // with raw.
      uLongf out_len = raw;
      const int rc = uncompress(inflated, &out_len, payload + 4, static_cast<uLong>(length - 4));
      pf->inflate_ms += boot_state_mono_ms() - t0;
      if (rc != Z_OK || out_len != raw) {
        std::free(inflated);
        return false;
      }
      body = inflated;
      body_size = raw;
    }
    // This test comes after inflation, so an unknown compressed section must still be well formed
    // and counts towards the inflation limit. For a stored section the free below gets a null
    // pointer and does nothing.
    if (id < 1 || id > kMaxSectionId || id == kIntegrity) {
      // A section of a later format is ignored; the integrity section was
      // checked before the walk.
      std::free(inflated);
      continue;
    }
    // The body is not yet owned by the preflight at this point, so a duplicate or wrongly sized
    // section has to be freed here.
    if (pf->has(id) || !size_ok(id, body_size)) {
      std::free(inflated);
      return false;
    }
    // Ownership of the inflated buffer passes to the preflight here; its destructor frees it from
    // now on.
    pf->s[id] = Section{body, inflated, body_size};
    pf->mark(id);
  }
  // The entries must end exactly at the end of the buffer, so trailing bytes or a section count
  // that is too low refuse the snapshot.
  return at == size;
}

bool cpu_section_ok(const Section& s) {
  return psx_cpu_snapshot_validate(s.body, static_cast<std::size_t>(s.size)) != 0;
}

// One 80-byte raster record (the interrupt controller's, and the two of the
// exact GPU timing model): every word in the range its clock can hold.
bool raster_record_ok(const uint8_t* p) {
  // Two 64-bit cycle values open the record, and the second may not be later than the first. The
  // rest is read as 32-bit words by byte offset.
  const uint64_t a = le64(p), b = le64(p + 8);
  const auto u = [&](int off) { return le32(p + off); };
  const uint32_t w = u(16);
  if (b > a) return false;
  // The stored fraction must equal the low 16 bits of the cycle times 103896. For cycle 1 that is
  // 103896 - 65536 = 38360, for cycle 2 it is 11184. Wrapping of the 64-bit product does no harm,
  // as the low bits stay the same.
  const uint32_t want = static_cast<uint32_t>((a * 103896u) & 0xFFFFu);
  if (w != want) {
    std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                 w, static_cast<unsigned long long>(a), want);
    return false;
  }
  if (u(20) < 1 || u(20) > 3213) return false;
  // The flag at 24 may be set only while the word at 20 is 200 or less: 200 with the flag passes,
  // 201 with it is refused, 201 without it passes.
  if (u(24) > 1 || (u(24) == 1 && u(20) > 200)) return false;
  if (u(28) > 1) return false;
  if (u(36) != 262 && u(36) != 263) return false;
  // The word at 32 counts from zero below the total at 36, so with a total of 262 the highest
  // accepted value is 261.
  if (u(32) >= u(36)) return false;
  if (u(40) > 1) return false;
  // One byte's worth of bits with bit 3 clear: 0x17 passes, 0x08 and 0x1F are refused.
  if (u(44) > 255 || (u(44) & 8u)) return false;
  if (u(48) > 1023 || u(52) > 1023) return false;
  if (u(56) > 1) return false;
  if (u(64) > 511 || u(68) > 511 || u(72) > 511) return false;
  return u(76) <= 1;
}

// The reference timing models' sections through their owners' checks, and
// against each other and the restored clock: the models run only forward in
// time, so a clock behind a model's own (or two captures mixed) would stop the
// run at its first step.
bool reference_sections_ok(const Preflight& pf) {
  const auto body = [&](uint32_t id) { return pf.s[id].body; };
  const auto len = [&](uint32_t id) { return static_cast<std::size_t>(pf.s[id].size); };
  // The snapshot's own clock, not the running machine's, since that is what the models will run
  // against. Without a clock section it is 0, which refuses a model that has already advanced.
  const uint64_t clock = pf.has(kClock) && pf.s[kClock].size >= 8 ? le64(body(kClock)) : 0;
  // The first kRasterWireBytes belong to the interrupt controller and the rest to the GPU timing
  // model. The apply step splits the section at the same point.
  if (pf.has(kRaster) && !source_gpu_raster_wire_validate(body(kRaster) + kRasterWireBytes,
                                                          len(kRaster) - kRasterWireBytes))
    return false;
  if (pf.has(kSourceGpuService)) {
    if (!source_gpu_service_wire_validate(body(kSourceGpuService), len(kSourceGpuService)))
      return false;
    // The service state is meaningful only beside the raster state it was captured with, so it is
    // refused when that section is missing or the two disagree.
    if (!pf.has(kRaster) ||
        !source_gpu_wires_consistent(body(kRaster) + kRasterWireBytes, len(kRaster) - kRasterWireBytes,
                                     body(kSourceGpuService), len(kSourceGpuService)))
      return false;
    // The section's first 8 bytes are the cycle it was serviced up to. Equal to the clock is
    // accepted; with the clock at 1000, a service cycle of 1001 is refused.
    if (le64(body(kSourceGpuService)) > clock) return false;  // service_cycle
  }
  if (pf.has(kSourceTimers)) {
    if (!timers_source_wire_validate(body(kSourceTimers), len(kSourceTimers))) return false;
    if (timers_source_wire_synced_cycle(body(kSourceTimers), len(kSourceTimers)) > clock) return false;
  }
  if (pf.has(kSourceDma) && !dma_src_wire_validate(body(kSourceDma), len(kSourceDma))) return false;
  return true;
}

// Every present section through its owner's validator (or the container's
// own rules); nothing is changed.
bool validate_sections(const Preflight& pf) {
  const auto body = [&](uint32_t id) { return pf.s[id].body; };
  const auto len = [&](uint32_t id) { return static_cast<uint32_t>(pf.s[id].size); };
  if (pf.has(kCpu) && !cpu_section_ok(pf.s[kCpu])) return false;
  if (pf.has(kGpu) && !gpu_snapshot_validate(body(kGpu), len(kGpu))) return false;
  if (pf.has(kSpu) && !spu_snapshot_validate(body(kSpu), len(kSpu))) return false;
  if (pf.has(kCdrom) && !cdrom_snapshot_validate(body(kCdrom), len(kCdrom))) return false;
  if (pf.has(kDma) && !dma_snapshot_validate(body(kDma), len(kDma))) return false;
  if (pf.has(kSio) && !sio_snapshot_validate(body(kSio), len(kSio))) return false;
  if (pf.has(kMdec) && !mdec_snapshot_validate(body(kMdec), len(kMdec))) return false;
  if (pf.has(kIcache) && !psx_icache_snapshot_validate(body(kIcache), len(kIcache))) return false;
  if (pf.has(kModMemory) && !psx_mod_memory_snapshot_validate(body(kModMemory), len(kModMemory)))
    return false;
  // Limiting the word to 0 or 1 is what lets the apply step read just its first byte.
  if (pf.has(kGameStarted) && le32(body(kGameStarted)) > 1) return false;
  if (pf.has(kSpuCdRing) && !spu_cd_snapshot_validate(body(kSpuCdRing), len(kSpuCdRing)))
    return false;
  // This validator gets the full 64-bit size, not the narrowed one the other owners take.
  if (pf.has(kModBlob) && !psx_mod_snapshot_validate(body(kModBlob), pf.s[kModBlob].size))
    return false;
  if (pf.has(kCheckpoint) && !dirty_ram_checkpoint_validate(body(kCheckpoint), len(kCheckpoint)))
    return false;
  // The scheduler is checked against the RAM section of the same snapshot. The machine's RAM still
  // holds the old contents at this point and would be the wrong thing to compare with.
  if (pf.has(kScheduler) &&
      !psx_scheduler_snapshot_validate(body(kScheduler), len(kScheduler), body(kRam),
                                       pf.has(kRam) ? pf.s[kRam].size : 0))
    return false;
  if (pf.has(kRaster))
    for (int r = 0; r < 3; ++r)
      if (!raster_record_ok(body(kRaster) + 80 * r)) return false;
  if (pf.has(kSourceGpuService) && le32(body(kSourceGpuService) + 48) > 32) return false;
  if (!reference_sections_ok(pf)) return false;
  if (pf.has(kTimers) && !timers_snapshot_validate(body(kTimers), len(kTimers))) return false;
  if (pf.has(kInterruptTiming) &&
      !interrupts_timing_wire_validate(body(kInterruptTiming), len(kInterruptTiming)))
    return false;
  if (pf.has(kWidescreenTags) && !ws_tags_snapshot_validate(body(kWidescreenTags), len(kWidescreenTags)))
    return false;
  return true;
}

// The integrity section, when the snapshot has one: it must be the last
// section, stored, 4 bytes, and hold the CRC-32 of every byte before its
// entry. Walks the entries without reading any payload. True when there is
// none (an older or raw snapshot) or it matches; *damaged tells a mismatch
// from a malformed table.
bool integrity_ok(const uint8_t* buffer, std::size_t size, uint32_t count, bool* damaged) {
  *damaged = false;
  // This runs before anything is inflated, because the checksum covers the stored bytes. A damaged
  // file is then reported as damaged rather than as a failed decompression.
  uint64_t at = kBootStateHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < kBootStateEntryBytes) return false;
    // Remembers where the entry begins: the checksum covers bytes 0 up to here and leaves out the
    // integrity entry itself.
    const uint64_t entry = at;
    const uint32_t id = le32(buffer + at);
    const uint32_t compressed = le32(buffer + at + 4);
    const uint64_t length = le64(buffer + at + 8);
    at += kBootStateEntryBytes;
    if (length > size - at) return false;
    at += length;
    if (id != kIntegrity) continue;
    // Once the section is found it must end the file in both senses, the last counted entry and
    // the last byte; otherwise there would be contents that the checksum does not cover.
    if (i + 1 != count || compressed != 0 || length != kIntegrityBytes || at != size) return false;
    const uint32_t want = le32(buffer + entry + kBootStateEntryBytes);
    if (crc32_compute(buffer, entry) != want) {
      *damaged = true;
      return false;
    }
    return true;
  }
  // No integrity section was found. Bytes left over after the last entry are not judged here but
  // by walk_sections.
  return true;
}

// The shared message for refusals without a reason of their own. A profile mismatch or a bad
// raster fraction has already printed its details, so this line can follow a more precise one.
void reject_generic() {
  std::fprintf(stderr,
               "boot_state: reject - incomplete, duplicate, malformed or unallocatable state "
               "(preflight or resume acceptance failed)\n");
}

// The whole preflight; on success every section is checked and the dirty
// bitmap and the MDEC's buffers are ready. Nothing of the machine changed.
bool preflight(const uint8_t* buffer, std::size_t size, const Header& h, Preflight* pf) {
  // Room for at least one entry is needed. Callers have checked that the size is no smaller than
  // the header, so the subtraction cannot wrap.
  if (size - kBootStateHeaderBytes < kBootStateEntryBytes) return false;
  if (!walk_sections(buffer, size, h.section_count, pf)) return false;
  const uint64_t required = required_mask();
  // Compares only the required bits, so further known sections are allowed: with required 0110,
  // present 1110 passes and 1010 does not.
  if ((pf->present & required) != required) return false;
  // The version and the mod blob go together. The mod version must carry the blob; another version
  // must not, and it is also refused while the running mods have a layout cookie, as their state
  // would be missing.
  if (h.version == kBootStateVersionModBlob ? !pf->has(kModBlob)
                                            : (pf->has(kModBlob) || psx_mod_snapshot_layout_cookie() != 0))
    return false;
  // The section is present exactly when the running cycle scale differs from 1. Either mismatch
  // would leave the restored clock and the configured scale in disagreement.
  if (pf->has(kCycleScale) != (psx_guest_cycle_scale_config() != 1)) return false;
  const ReferenceProfile p = reference_profile();
  const bool r27 = pf->has(kRaster), r28 = pf->has(kSourceGpuService),
             r29 = pf->has(kSourceTimers), r30 = pf->has(kSourceDma);
  // The match is exact in both directions: a reference section that the active profile does not
  // use is refused just like a missing one.
  if (r27 != p.raster || r28 != p.gpu_service || r29 != p.source_timers || r30 != p.source_dma) {
    std::fprintf(stderr,
                 "boot_state: reject — comparison-profile section presence does not match the "
                 "active profile (raster=%u service=%u timers=%u dma_src=%u)\n",
                 r27 ? 1u : 0u, r28 ? 1u : 0u, r29 ? 1u : 0u, r30 ? 1u : 0u);
    return false;
  }
  // The presence rules come first, so the validators that look at two sections, such as the
  // scheduler with RAM, find both in place.
  if (!validate_sections(*pf)) return false;
  const uint32_t words = static_cast<uint32_t>(pf->s[kDirtyBitmap].size / 4);
  // With 600 words in the snapshot and 512 in the machine, 512 are kept; with 300 in the snapshot,
  // 300. The memcpy is needed because a stored body need not be aligned for 32-bit words.
  const uint32_t keep = std::min(words, dirty_ram_get_bitmap_word_count());
  pf->bitmap.resize(keep);
  std::memcpy(pf->bitmap.data(), pf->s[kDirtyBitmap].body, 4ull * keep);
  // Comes last because it is the one step that prepares something outside the preflight, and it
  // can still fail. A failure here is still a refusal with the machine unchanged.
  return mdec_snapshot_prepare(pf->s[kMdec].body, static_cast<uint32_t>(pf->s[kMdec].size));
}

// ---- Apply ----

struct ApplyTimes {
  double ram = 0, vram = 0, spuram = 0, other = 0;
};

void apply_vram(const uint8_t* pixels) {
  // The renderer reads 16-bit pixels: a stored section may sit at an odd
  // offset of the file.
  const uint16_t* src = reinterpret_cast<const uint16_t*>(pixels);
  std::vector<uint16_t> aligned;
  // Only a stored body can be odd, since inflated ones come from malloc and are aligned. The copy
  // is therefore made just for that case.
  if (reinterpret_cast<uintptr_t>(pixels) & 1u) {
    aligned.resize(kVramBytes / 2);
    std::memcpy(aligned.data(), pixels, kVramBytes);
    src = aligned.data();
  }
  gr_vram_transfer_in(0, 0, 1024, 512, src);
  // After the transfer, mirror and VRAM hold the same pixels, so the next raw snapshot can start
  // from the mirror. The dirty marks are cleared after the transfer so that marks it may leave go
  // as well.
  if (gpu_vram_dirty_tracking()) {
    std::memcpy(vram_mirror(), pixels, kVramBytes);
    vram_mirror_set_valid(true);
    gpu_vram_dirty_clear();
  } else {
    // Without tracking, later changes to VRAM would go unnoticed, so the mirror must not be taken
    // as a match.
    vram_mirror_set_valid(false);
  }
}

// Hands one checked section to its owner. The vblank phase and the game-started flag are not
// applied here but passed back, because the loader sets them once the remaining sections are in
// place. Return values are mostly ignored, as the preflight has already accepted the contents.
void apply_section(uint32_t id, const Preflight& pf, CPUState* cpu, uint32_t* pending_phase,
                   bool* phase_valid, uint32_t* pending_started) {
  const uint8_t* b = pf.s[id].body;
  const uint32_t n = static_cast<uint32_t>(pf.s[id].size);
  switch (id) {
    case kCpu:
      if (psx_cpu_snapshot_read(cpu, b, n)) gte_precision_timeline_invalidate();
      break;
    case kCheckpoint: dirty_ram_checkpoint_read(b, n); break;
    case kRam:
      // Repeats the size rule right at the copy, so the memcpy depends on the RAM's current size
      // and not on a check made elsewhere.
      if (n == memory_get_ram_bytes()) {
        std::memcpy(memory_get_ram_ptr(), b, n);
        // The copy bypasses the normal memory writes, so the kernel bookkeeping has to be told
        // that the whole of RAM was rewritten.
        psx_kernel_bless_note_range(0, n);
      }
      break;
    case kScheduler: psx_scheduler_snapshot_read(b, n, cpu); break;
    case kGameStarted: *pending_started = b[0]; break;
    case kMemoryControl: memory_control_snapshot_read(b, n); break;
    case kScratchpad: std::memcpy(memory_get_scratchpad_ptr(), b, 1024); break;
    case kModMemory: psx_mod_memory_snapshot_read(b, n); break;
    case kInterrupts:
      i_stat = le32(b);
      i_mask = le32(b + 4);
      *pending_phase = n == 12 ? le32(b + 8) : 0;
      *phase_valid = true;
      break;
    case kTimers: timers_snapshot_read(b, n); break;
    case kClock:
      psx_cycle_count = le64(b);
      // The devices stand at the restored cycle from here on: charges still
      // gathered, and the cycle the devices were last brought to, belong to
      // the machine being replaced (a service over the gap between the two
      // clocks would run the restored devices across time that never was).
      psx_cycles_resync_after_restore();
      // Drops the old machine's partial cycle. The cycle scale section follows the clock in the
      // apply order, so this reset cannot overwrite what it restores.
      g_psx_gcs_frac = 0;
      break;
    case kCycleScale: psx_guest_cycle_scale_restore(le32(b), le32(b + 4), le32(b + 8)); break;
    case kGpu: gpu_snapshot_read(b, n); break;
    case kVram: apply_vram(b); break;
    case kSpu: spu_snapshot_read(b, n); break;
    case kSpuCdRing: spu_cd_snapshot_read(b, n); break;
    case kSpuRam:
      if (n == spu_get_ram_bytes()) std::memcpy(spu_get_ram_ptr(), b, n);
      break;
    case kCdrom: cdrom_snapshot_read(b, n); break;
    case kDma: dma_snapshot_read(b, n); break;
    case kSio: sio_snapshot_read(b, n); break;
    case kMdec: mdec_snapshot_read(b, n); break;
    case kIcache: psx_icache_snapshot_read(b, n); break;
    case kDirtyBitmap:
      // Uses the words prepared by the preflight, not the raw body, which may be unaligned or
      // longer than the machine's bitmap.
      dirty_ram_set_bitmap_words(pf.bitmap.data(), static_cast<uint32_t>(pf.bitmap.size()));
      break;
    case kRaster:
      // The GPU timing model takes its part only if the interrupt controller accepted the first
      // record, so the two do not end up with state from different machines.
      if (interrupts_raster_wire_read(b, kRasterWireBytes))
        source_gpu_raster_wire_read(b + kRasterWireBytes, n - kRasterWireBytes);
      break;
    case kSourceGpuService: source_gpu_service_wire_read(b, n); break;
    case kSourceTimers: timers_source_wire_read(b, n); break;
    case kSourceDma: dma_src_wire_read(b, n); break;
    case kInterruptTiming: interrupts_timing_wire_read(b, n); break;
    default: break;
  }
}

// The order of application, independent of the order in the file. RAM comes before the scheduler,
// and the clock before the cycle scale. A new section must be added here as well as in size_ok, or
// it is accepted and then not applied. The mod blob and the widescreen tags are missing because
// the loader applies them after this list.
constexpr uint32_t kApplyOrder[] = {kCpu,       kCheckpoint, kRam,       kScheduler, kGameStarted,
                                    kMemoryControl, kScratchpad, kModMemory, kInterrupts,
                                    kTimers,    kClock,      kCycleScale, kGpu,      kVram,
                                    kSpu,       kSpuCdRing,  kSpuRam,    kCdrom,     kDma,
                                    kSio,       kMdec,       kIcache,    kDirtyBitmap, kRaster,
                                    kSourceGpuService, kSourceTimers, kSourceDma,
                                    kInterruptTiming};

}  // namespace

// Compares just the header with the running build and returns 1 on a match. Most mismatches are
// collected, so one message can name several, for example "bios=...,entry=...". An unusable buffer
// or a layout mismatch ends the check at once. The section table is not looked at.
int boot_state_check_buffer(const uint8_t* buffer, uint64_t size, uint32_t bios_checksum,
                            uint32_t entry_pc, char* reason, std::size_t capacity) {
  // add_reason appends to what is there, so the caller's buffer must start out as an empty string.
  if (reason && capacity) reason[0] = '\0';
  if (!buffer || size < kBootStateHeaderBytes) {
    add_reason(reason, capacity, "missing_or_truncated");
    return 0;
  }
  if (size > kBootStateMaxBytes) {
    add_reason(reason, capacity, "too_large");
    return 0;
  }
  Header h{};
  if (!read_header(buffer, size, &h)) {
    add_reason(reason, capacity, "header_parse");
    return 0;
  }
  bool ok = true;
  if (h.magic != kBootStateMagic) {
    add_reason(reason, capacity, "magic=%08X(want %08X)", h.magic, kBootStateMagic);
    ok = false;
  }
  // Cookie terms are combined with XOR, so applying the known terms again removes them. If the
  // header holds L ^ P and this build's own terms are L, what is left is P, the mod providers'
  // part.
  const uint32_t rest = h.layout_cookie ^ layout_cookie_without_providers();
  if (!psx_mod_snapshot_layout_cookie_matches(rest)) {
    const uint32_t expected = boot_state_layout_cookie();
    // XOR of the two cookies leaves the terms in which they differ. If that is exactly the 8 MiB
    // term, RAM size is the sole difference and can be named.
    if ((h.layout_cookie ^ expected) == kLayoutCookie8MiB) {
      const uint32_t want = memory_get_ram_bytes() >> 20;
      // The sizes are 2 and 8 MiB, so the snapshot has the one the running machine does not: with
      // 8 MiB active it is reported as 2.
      add_reason(reason, capacity, "main_ram=%uMiB(want %uMiB)", psx_ram_8mb_active() ? 2u : 8u,
                 want);
    } else {
      add_reason(reason, capacity, "enhancement_memory_layout_or_execution_profile_or_host_provider");
    }
    // Unlike the other mismatches this one returns at once, so the version, BIOS and code
    // generation fields are not compared after it.
    return 0;
  }
  if (h.version < kBootStateVersion || h.version > kBootStateVersionModBlob) {
    add_reason(reason, capacity, "version=%u(want %u..%u)", h.version, kBootStateVersion,
               kBootStateVersionModBlob);
    ok = false;
  }
  if (h.bios_checksum != bios_checksum) {
    add_reason(reason, capacity, "bios=%08X(want %08X)", h.bios_checksum, bios_checksum);
    ok = false;
  }
  if (h.entry_pc != entry_pc) {
    add_reason(reason, capacity, "entry=%08X(want %08X)", h.entry_pc, entry_pc);
    ok = false;
  }
  if (h.codegen_hash != kBootStateCodegenHash) {
    add_reason(reason, capacity, "codegen_hash=%08X(want %08X)", h.codegen_hash,
               kBootStateCodegenHash);
    ok = false;
  }
  if (h.abi_tag != kBootStateAbiTag) {
    add_reason(reason, capacity, "abi_tag=%d(want %d)", static_cast<int>(h.abi_tag),
               static_cast<int>(kBootStateAbiTag));
    ok = false;
  }
  if (h.codegen_version != kBootStateCodegenVersion) {
    add_reason(reason, capacity, "codegen_ver=%u(want %u)", h.codegen_version,
               kBootStateCodegenVersion);
    ok = false;
  }
  return ok ? 1 : 0;
}

// Runs the same checks as a load, in the same order, but applies nothing. Checks added to the
// loader before its apply step belong here too, or a snapshot could validate and then fail to
// load.
int boot_state_validate_buffer(const uint8_t* buffer, uint64_t size, uint32_t bios_checksum, uint32_t entry_pc,
                               char* reason, std::size_t capacity) {
  // Stands in when the caller wants no reason, so the checks and the refuse helper can write
  // without testing for null.
  char scratch[8];
  char* reasons = (reason && capacity) ? reason : scratch;
  const std::size_t room = (reason && capacity) ? capacity : sizeof scratch;
  if (!buffer || !boot_state_check_buffer(buffer, size, bios_checksum, entry_pc, reasons, room)) return 0;
  auto refuse = [&](const char* why) {
    std::snprintf(reasons, room, "%s", why);
    return 0;
  };
  Header h{};
  // The count is bounded before the table is walked; 0 would mean a snapshot without state.
  if (size < kBootStateHeaderBytes || size > kBootStateMaxBytes || !read_header(buffer, size, &h) ||
      h.section_count < 1 || h.section_count > 256)
    return refuse("malformed header");
  bool damaged = false;
  if (!integrity_ok(buffer, size, h.section_count, &damaged))
    return refuse(damaged ? "damaged state (its CRC-32 does not match its contents)" : "malformed section table");
  Preflight pf;
  if (!preflight(buffer, size, h, &pf)) return refuse("incomplete, duplicate, malformed or unallocatable state");
  return 1;
}

int boot_state_load_buffer_impl(const uint8_t* buffer, std::size_t size, uint32_t bios_checksum,
                                uint32_t entry_pc, CPUState* cpu, BootStatePcPredicate accept_pc,
                                int notify) {
  // The mod providers must be ready before anything is checked, because both the layout cookie and
  // the mod blob are judged by them.
  if (!cpu || !psx_mod_snapshot_ready()) return 0;
  const double t_start = boot_state_mono_ms();
  char reasons[256];
  if (!boot_state_check_buffer(buffer, size, bios_checksum, entry_pc, reasons, sizeof reasons)) {
    std::fprintf(stderr, "boot_state: reject — %s\n", reasons);
    return 0;
  }
  Header h{};
  if (size < kBootStateHeaderBytes || size > kBootStateMaxBytes || !read_header(buffer, size, &h) ||
      h.section_count < 1 || h.section_count > 256)
    return 0;
  bool damaged = false;
  if (!integrity_ok(buffer, size, h.section_count, &damaged)) {
    if (damaged)
      std::fprintf(stderr, "boot_state: reject — damaged state (its CRC-32 does not match its contents)\n");
    else
      reject_generic();
    return 0;
  }
  Preflight pf;
  if (!preflight(buffer, size, h, &pf)) {
    reject_generic();
    return 0;
  }

  // Apply: from here on the machine is replaced.
  ApplyTimes times;
  // Gathered while the sections are applied and used after the loop, since the calls there expect
  // the whole machine to be restored.
  uint32_t pending_phase = 0;
  bool phase_valid = false;
  uint32_t pending_started = 0;
  for (uint32_t id : kApplyOrder) {
    if (!pf.has(id)) continue;
    const double t0 = boot_state_mono_ms();
    apply_section(id, pf, cpu, &pending_phase, &phase_valid, &pending_started);
    const double dt = boot_state_mono_ms() - t0;
    if (id == kRam) times.ram += dt;
    else if (id == kVram) times.vram += dt;
    else if (id == kSpuRam) times.spuram += dt;
    else times.other += dt;
  }
  source_gpu_runtime_rederive_returns();
  interrupts_note_state_load(pf.has(kRaster) ? 1 : 0);
  // Set after the interrupt code has been told of the load, so that call cannot replace the
  // restored phase.
  if (phase_valid) interrupts_set_cycles_since_vblank(pending_phase);
  // Must follow the RAM copy: what the overlay watch knew described the memory that has just been
  // replaced.
  overlay_watch_invalidate_after_ram_restore();
  // The test has to come before the next call, which changes the very flag it reads. The table
  // load runs only when the snapshot is past the game's start and the running machine is not.
  if (pending_started && !fntrace_is_game_started()) dirty_ram_pc_table_game_load();
  fntrace_restore_game_started(pending_started ? 1 : 0);
  // Mods are restored after the built-in state, so a provider that looks at the machine finds the
  // restored values.
  if (pf.has(kModBlob)) psx_mod_snapshot_read(pf.s[kModBlob].body, pf.s[kModBlob].size);
  // The widescreen tag tables (checked in the preflight); a snapshot from
  // before they were saved leaves none in use, as a GPU reset would. The
  // renderer then learns the restored drawing area and configuration.
  if (pf.has(kWidescreenTags))
    ws_tags_snapshot_read(pf.s[kWidescreenTags].body, static_cast<uint32_t>(pf.s[kWidescreenTags].size));
  else
    ws_tags_gpu_reset();
  ws_nw_sync_target();

  // Tests the pc as restored, so this refusal, unlike the earlier ones, comes after the machine
  // was replaced. A caller that gets 0 must not count on the previous state still being there.
  if (accept_pc && !accept_pc(cpu->pc)) {
    std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
    reject_generic();
    return 0;
  }
  if (notify) psx_mod_snapshot_notify_loaded(buffer, size);
  // Raised for an accepted load only, after the pc test, so a refused snapshot leaves the count as
  // it was.
  ++g_psx_device_generation;
  std::fprintf(stderr,
               "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f "
               "apply_spuram=%.1f apply_other=%.1f total=%.1f ms (file=%zu)\n",
               pf.inflate_ms, times.ram, times.vram, times.spuram, times.other,
               boot_state_mono_ms() - t_start, size);
  return 1;
}

int boot_state_load_buffer(const uint8_t* buffer, std::size_t size, uint32_t bios_checksum,
                           uint32_t entry_pc, CPUState* cpu) {
  return boot_state_load_buffer_impl(buffer, size, bios_checksum, entry_pc, cpu, nullptr, 1);
}

int boot_state_load_buffer_checked(const uint8_t* buffer, std::size_t size,
                                   uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                                   BootStatePcPredicate accept_pc) {
  return boot_state_load_buffer_impl(buffer, size, bios_checksum, entry_pc, cpu, accept_pc, 1);
}

// Quiet means that mods are not notified of the load. Messages still go to stderr, and since the
// result is dropped, the caller cannot tell a refusal from a success.
void boot_state_load_buffer_quiet(const uint8_t* buffer, std::size_t size, uint32_t bios_checksum,
                                  uint32_t entry_pc, CPUState* cpu) {
  boot_state_load_buffer_impl(buffer, size, bios_checksum, entry_pc, cpu, nullptr, 0);
}

namespace {

// The whole file: a regular file of 36 bytes to 64 MiB (read with a bound,
// so a file swapped for a FIFO or a huge one is refused, not waited on).
int read_snapshot_file(const char* path, uint8_t** out, std::size_t* out_length, bool report) {
  if (!out || !out_length) return 0;
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) {
    if (report) std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
    return 0;
  }
  // The size is judged early for regular files only, where stat gives a meaningful one. Other
  // kinds go on to the bounded reader, which refuses them.
  if (S_ISREG(st.st_mode) &&
      (st.st_size < static_cast<off_t>(kBootStateHeaderBytes) ||
       static_cast<uint64_t>(st.st_size) > kBootStateMaxBytes)) {
    if (report)
      std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n",
                   static_cast<long>(st.st_size), path);
    return 0;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (!psx::read_bounded_file(path, kSnapshotFile, &bytes, &error)) {
    if (report) std::fprintf(stderr, "boot_state: reject — %s %s\n", path, error.c_str());
    return 0;
  }
  // The file may have changed between the stat and the read, so the minimum is checked again on
  // the bytes actually read.
  if (bytes.size() < kBootStateHeaderBytes) {
    if (report)
      std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n",
                   static_cast<long>(bytes.size()), path);
    return 0;
  }
  // The caller gets a malloc block and releases it with std::free. On failure neither output is
  // written, so callers should initialise both themselves.
  auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
  if (!copy) return 0;
  std::memcpy(copy, bytes.data(), bytes.size());
  *out = copy;
  *out_length = bytes.size();
  return 1;
}

}  // namespace

int boot_state_read_file(const char* path, uint8_t** out, std::size_t* out_length) {
  return read_snapshot_file(path, out, out_length, true);
}

int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc,
                            CPUState* cpu, BootStatePcPredicate accept_pc) {
  uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (!boot_state_read_file(path, &bytes, &size)) return 0;
  const int ok = boot_state_load_buffer_checked(bytes, size, bios_checksum, entry_pc, cpu, accept_pc);
  // The bytes are freed as soon as the load returns, so nothing that took part in it may keep a
  // pointer into the buffer.
  std::free(bytes);
  return ok;
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
  return boot_state_load_checked(path, bios_checksum, entry_pc, cpu, nullptr);
}

// Finds the saved pc without loading: it walks the entries and inflates at most the CPU section.
// It does not compare the header with the build or verify the checksum, so a result says nothing
// about whether the snapshot would load. pc may be null to test just for a readable CPU section.
int boot_state_peek_cpu_pc_buffer(const uint8_t* buffer, std::size_t size, uint32_t* pc) {
  Header h{};
  if (!buffer || size < kBootStateHeaderBytes || size > kBootStateMaxBytes ||
      !read_header(buffer, size, &h))
    return 0;
  uint64_t at = kBootStateHeaderBytes;
  // The count is not limited here, but each entry uses up bytes of the buffer, so even a huge
  // count ends at the size test.
  for (uint32_t i = 0; i < h.section_count; ++i) {
    if (size - at < kBootStateEntryBytes) return 0;
    const uint32_t id = le32(buffer + at);
    const uint32_t compressed = le32(buffer + at + 4);
    const uint64_t length = le64(buffer + at + 8);
    at += kBootStateEntryBytes;
    if (length > kBootStateMaxBytes || length > size - at) return 0;
    if (id != kCpu) {
      at += length;
      continue;
    }
    const uint8_t* payload = buffer + at;
    if (compressed == 0) {
      if (length != kPsxCpuSnapshotBytes) return 0;
      if (pc) *pc = le32(payload + kCpuPcOffset);
      return 1;
    }
    // The announced length must be exactly that of a CPU section before anything is inflated, as
    // the output goes into a fixed array on the stack.
    if (compressed != 1 || length < 4 || le32(payload) != kPsxCpuSnapshotBytes) return 0;
    uint8_t body[kPsxCpuSnapshotBytes];
    uLongf out_len = sizeof body;
    if (uncompress(body, &out_len, payload + 4, static_cast<uLong>(length - 4)) != Z_OK ||
        out_len != sizeof body)
      return 0;
    if (pc) *pc = le32(body + kCpuPcOffset);
    return 1;
  }
  return 0;
}

// Passes false for reporting, so a missing or unreadable file gives 0 without a message, which
// suits callers that merely look at a file.
int boot_state_peek_cpu_pc(const char* path, uint32_t* pc) {
  uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (!read_snapshot_file(path, &bytes, &size, false)) return 0;
  const int ok = boot_state_peek_cpu_pc_buffer(bytes, size, pc);
  std::free(bytes);
  return ok;
}
