// The machine snapshot's writer: the header, the sections in their fixed
// order, compression, the three sinks (file, compressed buffer, raw buffer)
// and the VRAM mirror that lets raw snapshots copy only the rows drawn
// since the last one.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_write.h"
#include "base/env_switch.h"
#include "base/snapshot_cursor.h"
#include "cdrom/cdrom_snapshot.h"
#include "cdrom/spu.h"
#include "core/cpu_state.h"
#include "core/crc32.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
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
#include "gpu/dma_media_jobs.h"
#include "gpu/dma_source.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/mdec.h"
#include "input/sio.h"
#include "mods/runtime/mod_snapshot.h"
#include "net/znet/rbe_snap_ring.h"
#include "render/sw/source_gpu_runtime.h"
#include "widescreen/ws_tags.h"
#include "state/boot_state.h"
#include "state/boot_state_internal.h"

namespace boot_state {

namespace {

// VRAM as the last raw snapshot saw it: 1024 by 512 pixels of two bytes, 1 MiB. While the valid
// flag is set, it differs from VRAM only in rows marked dirty since then.
uint16_t s_vram_mirror[1024 * 512];
uint32_t s_vram_mirror_valid = 0;
uint32_t s_last_vram_dirty_rows = 512;
uint32_t s_last_vram_incremental = 0;

std::string s_capture_path;  // whole: a cut path would name another file
uint32_t s_capture_checksum = 0;
uint32_t s_capture_entry_pc = 0;

}  // namespace

uint16_t* vram_mirror() { return s_vram_mirror; }

// Passing true is a promise that the mirror matches VRAM apart from the rows now marked dirty,
// since the next raw snapshot may copy only those. Passing false forces a full copy and resets the
// two statistics.
void vram_mirror_set_valid(bool valid) {
  s_vram_mirror_valid = valid ? 1 : 0;
  if (!valid) {
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
  }
}

// The parts are combined by XOR, so boot_state_layout_cookie can add the snapshot providers' share
// on top. An unset or empty pad model leaves the cookie as it was.
uint32_t layout_cookie_without_providers() {
  uint32_t cookie = kLayoutCookieBase ^ psx_mod_memory_layout_cookie();
  if (psx_ram_8mb_active()) cookie ^= kLayoutCookie8MiB;
  // Input-route runs under another pad command model behave differently from
  // the first byte on: their states do not mix with ordinary ones.
  const char* model = psx::env_get("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
  if (model && *model) {
    // A 32-bit FNV-1a hash of the model's name: each byte is XORed in, then the product wraps at
    // 32 bits.
    uint32_t h = 0x811C9DC5u;
    for (const char* p = model; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 0x01000193u;
    cookie ^= h;
  }
  return cookie;
}

// Decides which optional sections a snapshot carries. An active GPU runtime turns on both the
// raster and the GPU service section; the raster comparison alone turns on just the first.
ReferenceProfile reference_profile() {
  const bool gpu_runtime = source_gpu_runtime_active() != 0;
  ReferenceProfile p;
  p.raster = interrupts_raster_comparison_active() != 0 || gpu_runtime;
  p.gpu_service = gpu_runtime;
  p.source_timers = timers_source_active() != 0;
  p.source_dma = dma_src_active() != 0;
  return p;
}

}  // namespace boot_state

using namespace boot_state;

uint32_t boot_state_layout_cookie() {
  return layout_cookie_without_providers() ^ psx_mod_snapshot_layout_cookie();
}

namespace {

// Where a snapshot goes. A raw sink compresses nothing and writes owner
// sections in place.
struct bs_sink {
  uint8_t* data = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
  uint32_t raw = 0;
};

constexpr uint64_t kRawGranule = 64 * 1024;
constexpr uint64_t kFirstBufferBytes = 256 * 1024;
constexpr uint64_t kCompressMinBytes = 256;

// Makes room for `need` bytes in total, not `need` more. A raw sink rounds up to 64 KiB steps, so
// 100,000 becomes 131,072; the other kind doubles, so 600,000 from an empty sink goes 262,144,
// 524,288, 1,048,576. The block may move, so pointers into it do not outlive this call. On failure
// the old block stays in the sink and still has to be freed.
bool sink_grow(bs_sink* s, uint64_t need) {
  if (need <= s->capacity) return true;
  uint64_t cap;
  if (s->raw) {
    cap = (need + kRawGranule - 1) / kRawGranule * kRawGranule;
  } else {
    cap = s->capacity ? s->capacity : kFirstBufferBytes;
    while (cap < need) cap *= 2;
  }
  void* p = std::realloc(s->data, cap);
  if (!p) return false;
  s->data = static_cast<uint8_t*>(p);
  s->capacity = cap;
  return true;
}

bool sink_write(bs_sink* s, const void* bytes, uint64_t n) {
  if (!sink_grow(s, s->length + n)) return false;
  // Skipped for an empty body, whose pointer may be null.
  if (n) std::memcpy(s->data + s->length, bytes, n);
  s->length += n;
  return true;
}

// Two 32-bit fields and one 64-bit field fill the 16 bytes. The length is that of the payload as
// stored, so for a compressed section it includes the four-byte size prefix.
bool write_entry(bs_sink* s, uint32_t id, uint32_t compressed, uint64_t length) {
  uint8_t e[kBootStateEntryBytes];
  PstWriter w = pst_writer(e, sizeof e);
  pst_w_u32(w, id);
  pst_w_u32(w, compressed);
  pst_w_u64(w, length);
  return sink_write(s, e, sizeof e);
}

// A section body: either bytes already in memory, or a filler that writes
// exactly `size` bytes into the place it is given.
struct Body {
  // A body with `bytes` set is copied from there and its filler is not called; `fill` matters only
  // when `bytes` is null.
  uint32_t id = 0;
  uint64_t size = 0;
  const void* bytes = nullptr;
  void (*fill)(uint8_t* out, void* ctx) = nullptr;
  void* ctx = nullptr;
};

// The body stored, or compressed when the sink allows it and it is large
// enough (stored anyway when compression cannot be had).
bool write_compressed_or_stored(bs_sink* s, uint32_t id, const uint8_t* body, uint64_t size) {
  // The upper limit exists because the body's length is stored in a 32-bit prefix. Smaller bodies
  // than 256 bytes are stored as they are.
  if (!s->raw && size >= kCompressMinBytes && size < (1ull << 32)) {
    const uLong bound = compressBound(static_cast<uLong>(size));
    // The four extra bytes hold that prefix in front of the zlib stream. A body of 1000 bytes that
    // packs to 300 gives a payload of 304.
    auto* packed = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(bound) + 4));
    if (packed) {
      uLongf packed_len = bound;
      // Level 1 is zlib's fastest. The packed form is used whenever this succeeds, without
      // comparing its size to the body's; a failure falls through to the stored form.
      if (compress2(packed + 4, &packed_len, body, static_cast<uLong>(size), 1) == Z_OK) {
        PstWriter w = pst_writer(packed, 4);
        pst_w_u32(w, static_cast<uint32_t>(size));
        const bool ok = write_entry(s, id, 1, 4 + static_cast<uint64_t>(packed_len)) &&
                        sink_write(s, packed, 4 + static_cast<uint64_t>(packed_len));
        std::free(packed);
        return ok;
      }
      std::free(packed);
    }
  }
  return write_entry(s, id, 0, size) && sink_write(s, body, size);
}

bool write_body(bs_sink* s, const Body& b) {
  if (s->raw) {
    // In place: the entry, then the owner writes straight into the buffer.
    if (!write_entry(s, b.id, 0, b.size) || !sink_grow(s, s->length + b.size)) return false;
    // The sink has been grown by now, so the address taken below stays good while the body is
    // written. The length moves on only afterwards.
    if (b.bytes) {
      if (b.size) std::memcpy(s->data + s->length, b.bytes, b.size);
    } else if (b.size) {
      b.fill(s->data + s->length, b.ctx);
    }
    s->length += b.size;
    return true;
  }
  if (b.bytes) return write_compressed_or_stored(s, b.id, static_cast<const uint8_t*>(b.bytes), b.size);
  // Asks for at least one byte, since malloc(0) may return null and would look like a failure.
  auto* tmp = static_cast<uint8_t*>(std::malloc(b.size ? b.size : 1));
  if (!tmp) return false;
  if (b.size) b.fill(tmp, b.ctx);
  const bool ok = write_compressed_or_stored(s, b.id, tmp, b.size);
  std::free(tmp);
  return ok;
}

// Every pending cycle charge lands on the clock, then every device and the
// SPU's mixer come up to the present, so the sections describe one instant.
void bring_to_one_instant() {
  psx_advance_cycles_full(0);
  psx_devices_service_to_now();
  spu_catch_up();
}

struct CpuCtx {
  const CPUState* cpu;
};

// Relies on `ctx` pointing at the CpuCtx that boot_state_save_to keeps on its stack until all
// sections are written. The saved PC is the one dirty_ram_checkpoint_pc gives for the current PC;
// the live CPU state is not changed.
void fill_cpu(uint8_t* out, void* ctx) {
  const CPUState* cpu = static_cast<CpuCtx*>(ctx)->cpu;
  PstWriter w = pst_writer(out, kPsxCpuSnapshotBytes);
  psx_cpu_snapshot_write(w, *cpu, dirty_ram_checkpoint_pc(cpu->pc));
}

// Three 32-bit words. The size of 12 is repeated where the section is added, and the two must
// change together.
void fill_interrupts(uint8_t* out, void*) {
  PstWriter w = pst_writer(out, 12);
  pst_w_u32(w, i_stat);
  pst_w_u32(w, i_mask);
  pst_w_u32(w, interrupts_get_cycles_since_vblank());
}

void fill_timers(uint8_t* out, void*) {
  PstWriter w = pst_writer(out, kTimersSnapshotBytes);
  timers_snapshot_write(w);
}

void fill_clock(uint8_t* out, void*) {
  // Settles the pending cycle charges once more, so that the count read below includes them.
  psx_advance_cycles_full(0);
  PstWriter w = pst_writer(out, 8);
  pst_w_u64(w, psx_cycle_count);
}

void fill_dirty_bitmap(uint8_t* out, void*) {
  // The same word count sets the section's size in boot_state_save_to, so it must not change
  // between the two calls.
  const uint32_t n = dirty_ram_get_bitmap_word_count();
  PstWriter w = pst_writer(out, 4ull * n);
  for (uint32_t i = 0; i < n; ++i) pst_w_u32(w, dirty_ram_get_bitmap_word(i));
}

void fill_game_started(uint8_t* out, void*) {
  PstWriter w = pst_writer(out, 4);
  pst_w_u32(w, fntrace_is_game_started() ? 1u : 0u);
}

void fill_cycle_scale(uint8_t* out, void*) {
  uint32_t frac = 0, gate = 0, ram_gate = 0;
  psx_guest_cycle_scale_snapshot(&frac, &gate, &ram_gate);
  PstWriter w = pst_writer(out, 12);
  pst_w_u32(w, frac);
  pst_w_u32(w, gate);
  pst_w_u32(w, ram_gate);
}

void fill_timing(uint8_t* out, void*) {
  PstWriter w = pst_writer(out, kTimingWireBytes);
  interrupts_timing_wire_write(w);
}

// These adapters give the owners' writers the signature Body::fill expects. Most writers receive a
// bare pointer with no size, so each has to produce exactly the byte count its section was added
// with; more would run past the body's place in the buffer.
void fill_scheduler(uint8_t* out, void*) { psx_scheduler_snapshot_write(out, kSchedulerSnapshotBytes); }
void fill_checkpoint(uint8_t* out, void*) { dirty_ram_checkpoint_write(out); }
void fill_memory_control(uint8_t* out, void*) { memory_control_snapshot_write(out); }
void fill_mod_memory(uint8_t* out, void*) { psx_mod_memory_snapshot_write(out); }
void fill_gpu(uint8_t* out, void*) { gpu_snapshot_write(out); }
void fill_spu(uint8_t* out, void*) { spu_snapshot_write(out); }
void fill_cdrom(uint8_t* out, void*) { cdrom_snapshot_write(out); }
void fill_dma(uint8_t* out, void*) { dma_snapshot_write(out); }
void fill_sio(uint8_t* out, void*) { sio_snapshot_write(out); }
void fill_mdec(uint8_t* out, void*) { mdec_snapshot_write(out); }
void fill_icache(uint8_t* out, void*) { psx_icache_snapshot_write(out); }
void fill_spu_cd(uint8_t* out, void*) { spu_cd_snapshot_write(out); }
// Section 27: the interrupt controller's raster record, then the exact GPU
// timing model's two rasters.
void fill_raster(uint8_t* out, void*) {
  PstWriter w = pst_writer(out, kRasterWireBytes);
  interrupts_raster_wire_write(w);
  // Starts right behind the first record; the section's size is the sum of both parts.
  source_gpu_raster_wire_write(out + kRasterWireBytes);
}

void fill_source_gpu_service(uint8_t* out, void*) { source_gpu_service_wire_write(out); }
void fill_source_timers(uint8_t* out, void*) { timers_source_wire_write(out); }
void fill_source_dma(uint8_t* out, void*) { dma_src_wire_write(out); }

// VRAM for a raw sink: through the mirror, copying only dirty rows while
// tracking is on and the mirror is good.
const uint16_t* refresh_vram_mirror() {
  uint16_t* vram = gpu_get_vram();
  // Without tracking nobody knows which rows changed, so null tells write_vram to read VRAM
  // directly.
  if (!gpu_vram_dirty_tracking()) return nullptr;
  // A GPU back end's drawing reaches the CPU copy (and marks its rows) first.
  gr_sync_cpu_vram();
  s_last_vram_dirty_rows = static_cast<uint32_t>(gpu_vram_dirty_row_count());
  // Needs a readable CPU copy, a good mirror and at least one clean row. With no dirty rows at all
  // nothing is copied and the refresh still counts as incremental.
  if (vram && s_vram_mirror_valid && s_last_vram_dirty_rows < 512) {
    const uint64_t* mask = gpu_vram_dirty_mask();
    // One mask bit stands for one row: row 70 is bit 6 of word 1, and its pixels start at index
    // 71,680.
    for (uint32_t row = 0; row < 512; ++row)
      if (mask[row / 64] >> (row % 64) & 1u)
        std::memcpy(&s_vram_mirror[row * 1024], &vram[row * 1024], kVramRowBytes);
    s_last_vram_incremental = 1;
  } else {
    // The full copy, which also makes the mirror valid for the next time. With no CPU copy to
    // read, the renderer transfers the whole area instead.
    if (vram)
      std::memcpy(s_vram_mirror, vram, kVramBytes);
    else
      gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
    s_vram_mirror_valid = 1;
    s_last_vram_incremental = 0;
  }
  // An optional check that reads all of VRAM again and compares. On a mismatch the fresh image
  // replaces the mirror, so this snapshot is still right, and the statistics report a full copy.
  if (gpu_vram_dirty_verify_enabled()) {
    static uint16_t fresh[1024 * 512];
    gr_vram_transfer_out(0, 0, 1024, 512, fresh);
    if (std::memcmp(fresh, s_vram_mirror, kVramBytes) != 0) {
      std::fprintf(stderr,
                   "kestralon: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                   s_last_vram_dirty_rows, static_cast<int>(s_last_vram_incremental));
      std::memcpy(s_vram_mirror, fresh, kVramBytes);
      s_last_vram_incremental = 0;
      s_last_vram_dirty_rows = 512;
    }
  }
  // Cleared only once the mirror is up to date. From here on, marks mean rows drawn since this
  // mirror; clearing before the copy would lose rows for good.
  gpu_vram_dirty_clear();
  return s_vram_mirror;
}

bool write_vram(bs_sink* s) {
  // This path leaves the mirror and the dirty marks alone, so the next raw snapshot still sees the
  // rows drawn since the previous raw one.
  if (!s->raw) {
    auto* tmp = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!tmp) return false;
    gr_vram_transfer_out(0, 0, 1024, 512, tmp);
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
    const bool ok = write_compressed_or_stored(s, kVram, reinterpret_cast<uint8_t*>(tmp), kVramBytes);
    std::free(tmp);
    return ok;
  }
  if (const uint16_t* mirror = refresh_vram_mirror()) {
    Body b;
    b.id = kVram;
    b.size = kVramBytes;
    b.bytes = mirror;
    return write_body(s, b);
  }
  s_last_vram_dirty_rows = 512;
  s_last_vram_incremental = 0;
  if (!write_entry(s, kVram, 0, kVramBytes) || !sink_grow(s, s->length + kVramBytes)) return false;
  // The transfer writes 16-bit pixels and needs an even address. Earlier sections may have odd
  // sizes, so at an odd offset the pixels go through a temporary buffer and are copied as bytes.
  if ((s->length & 1) == 0) {
    gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(s->data + s->length));
  } else {
    auto* tmp = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!tmp) return false;
    gr_vram_transfer_out(0, 0, 1024, 512, tmp);
    std::memcpy(s->data + s->length, tmp, kVramBytes);
    std::free(tmp);
  }
  s->length += kVramBytes;
  return true;
}

// Writes one whole snapshot into the sink; false on any failure (the sink
// keeps what was written; the callers discard it).
bool boot_state_save_to(bs_sink* s, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
  // These refusals come before the clock and the devices are moved.
  if (!cpu || !psx_mod_snapshot_ready()) return false;
  if (!memory_get_ram_ptr() || !memory_get_scratchpad_ptr()) return false;
  bring_to_one_instant();

  // Owned by this function once captured, so each return from here on has to free it. It must also
  // live until the write loop ends, because the last section points into it.
  uint8_t* blob = nullptr;
  std::size_t blob_len = 0;
  if (!psx_mod_snapshot_capture(&blob, &blob_len)) return false;
  if (blob_len && !blob) return false;

  CpuCtx cpu_ctx{cpu};
  const uint32_t mod_memory_bytes = psx_mod_memory_snapshot_bytes();
  const bool cycle_scale = psx_guest_cycle_scale_config() != 1;

  // The sections in the order they are written (VRAM is written apart).
  Body list[34];
  // With every optional section present 30 entries are used, and without any of them 23. The
  // helper below does not check the bound, so the array has to grow before the sections outnumber
  // it.
  int n = 0;
  const auto add = [&](uint32_t id, uint64_t size, void (*fill)(uint8_t*, void*), void* ctx,
                       const void* bytes = nullptr) {
    Body& b = list[n++];
    b.id = id;
    b.size = size;
    b.fill = fill;
    b.ctx = ctx;
    b.bytes = bytes;
  };
  // Adding only records a size and a source. The fillers run and the memory is read later, in the
  // write loop, so the machine must not advance in between.
  add(kCpu, kPsxCpuSnapshotBytes, fill_cpu, &cpu_ctx);
  add(kRam, memory_get_ram_bytes(), nullptr, nullptr, memory_get_ram_ptr());
  add(kCheckpoint, kDirtyRamCheckpointBytes, fill_checkpoint, nullptr);
  add(kScheduler, kSchedulerSnapshotBytes, fill_scheduler, nullptr);
  add(kMemoryControl, memory_control_snapshot_bytes(), fill_memory_control, nullptr);
  add(kScratchpad, 1024, nullptr, nullptr, memory_get_scratchpad_ptr());
  if (mod_memory_bytes) add(kModMemory, mod_memory_bytes, fill_mod_memory, nullptr);
  add(kInterrupts, 12, fill_interrupts, nullptr);
  add(kTimers, kTimersSnapshotBytes, fill_timers, nullptr);
  add(kClock, 8, fill_clock, nullptr);
  add(kGpu, gpu_snapshot_bytes(), fill_gpu, nullptr);
  uint32_t ws_tags_bytes = 0;
  // The tags are read from this pointer in the write loop, and it is not freed here. Null fails
  // the whole snapshot.
  const uint8_t* ws_tags = ws_tags_snapshot_take(&ws_tags_bytes);
  if (!ws_tags) {
    std::free(blob);
    return false;
  }
  add(kWidescreenTags, ws_tags_bytes, nullptr, nullptr, ws_tags);
  // Remembers VRAM's place. Its entry has neither bytes nor a filler, so write_body could not
  // handle it and the loop sends it to write_vram. Its size still counts towards the raw total.
  const int vram_at = n;
  add(kVram, kVramBytes, nullptr, nullptr);
  add(kSpu, spu_snapshot_bytes(), fill_spu, nullptr);
  add(kSpuRam, spu_get_ram_bytes(), nullptr, nullptr, spu_get_ram_ptr());
  add(kCdrom, cdrom_snapshot_bytes(), fill_cdrom, nullptr);
  add(kDma, dma_snapshot_bytes(), fill_dma, nullptr);
  add(kSio, sio_snapshot_bytes(), fill_sio, nullptr);
  add(kMdec, mdec_snapshot_bytes(), fill_mdec, nullptr);
  add(kIcache, psx_icache_snapshot_bytes(), fill_icache, nullptr);
  add(kDirtyBitmap, 4ull * dirty_ram_get_bitmap_word_count(), fill_dirty_bitmap, nullptr);
  add(kGameStarted, 4, fill_game_started, nullptr);
  add(kSpuCdRing, spu_cd_snapshot_bytes(), fill_spu_cd, nullptr);
  if (cycle_scale) add(kCycleScale, 12, fill_cycle_scale, nullptr);
  const ReferenceProfile profile = reference_profile();
  if (profile.raster) add(kRaster, kRasterWireBytes + source_gpu_raster_wire_bytes(), fill_raster, nullptr);
  if (profile.gpu_service) add(kSourceGpuService, source_gpu_service_wire_bytes(), fill_source_gpu_service, nullptr);
  if (profile.source_timers) add(kSourceTimers, timers_source_wire_bytes(), fill_source_timers, nullptr);
  if (profile.source_dma) {
    // The source DMA state is small; anything larger is not this model's.
    if (dma_src_wire_bytes() > 512) {
      std::free(blob);
      return false;
    }
    add(kSourceDma, dma_src_wire_bytes(), fill_source_dma, nullptr);
  }
  add(kInterruptTiming, kTimingWireBytes, fill_timing, nullptr);
  if (blob_len) add(kModBlob, blob_len, nullptr, nullptr, blob);

  // A raw sink is sized once for the whole snapshot.
  if (s->raw) {
    // Adds 16 bytes of entry to each body on top of the 36-byte header. A lone 12-byte section
    // would make 64. Later grow calls then find enough room, so the buffer does not move while
    // owners write into it.
    uint64_t total = kBootStateHeaderBytes;
    for (int i = 0; i < n; ++i) total += kBootStateEntryBytes + list[i].size;
    if (!sink_grow(s, total)) {
      std::free(blob);
      return false;
    }
  }

  // Snapshots that leave the process (files, anchors, blobs for a peer) end
  // with the CRC-32 of all that precedes it; raw ones, taken every few
  // frames and kept in memory, do not pay for it.
  const bool integrity = !s->raw;
  // Marks where the snapshot begins, so the checksum covers it from the header on.
  const uint64_t start = s->length;
  // Nine 32-bit values make up the 36 bytes. A mod blob raises the version from 17 to 18. The
  // section count includes the closing checksum when there is one: 23 sections give 23 in a raw
  // snapshot and 24 in the other kind.
  uint8_t header[kBootStateHeaderBytes];
  PstWriter h = pst_writer(header, sizeof header);
  for (uint32_t v : {kBootStateMagic, blob_len ? kBootStateVersionModBlob : kBootStateVersion,
                     bios_checksum, entry_pc, kBootStateCodegenHash, kBootStateAbiTag,
                     kBootStateCodegenVersion, static_cast<uint32_t>(n + (integrity ? 1 : 0)),
                     boot_state_layout_cookie()})
    pst_w_u32(h, v);
  bool ok = sink_write(s, header, sizeof header);
  for (int i = 0; ok && i < n; ++i) ok = i == vram_at ? write_vram(s) : write_body(s, list[i]);
  if (ok && integrity) {
    uint8_t crc[kIntegrityBytes];
    PstWriter w = pst_writer(crc, sizeof crc);
    // Taken before the integrity entry is appended, so it covers neither that entry nor itself.
    pst_w_u32(w, crc32_compute(s->data + start, s->length - start));
    ok = write_entry(s, kIntegrity, 0, kIntegrityBytes) && sink_write(s, crc, sizeof crc);
  }
  std::free(blob);
  return ok;
}

}  // namespace

// Encodes one section on its own and appends it to `out`, keeping what is there; on failure `out`
// is unchanged. With `raw` false a body may still end up stored, by the same size rules as in a
// whole snapshot.
bool boot_state::encode_section(uint32_t id, const uint8_t* body, uint64_t size, bool raw,
                                std::vector<uint8_t>* out) {
  if (!out) return false;
  bs_sink s;
  s.raw = raw ? 1 : 0;
  const bool ok = raw ? write_entry(&s, id, 0, size) && sink_write(&s, body, size)
                      : write_compressed_or_stored(&s, id, body, size);
  if (ok) out->insert(out->end(), s.data, s.data + s.length);
  std::free(s.data);
  return ok;
}

int boot_state_replace_file(const char* from, const char* to) {
  return from && to && std::rename(from, to) == 0 ? 1 : 0;
}

int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
  // The longest path accepted has 1019 characters: 1019 + 4 is 1023, while 1020 reaches the limit.
  if (!path || std::strlen(path) + 4 >= 1024) return 0;
  bs_sink s;
  // Starts at 2 MiB, which spares the first doublings from 256 KiB.
  s.capacity = 2u << 20;
  s.data = static_cast<uint8_t*>(std::malloc(s.capacity));
  if (!s.data) return 0;
  int ok = boot_state_save_to(&s, cpu, bios_checksum, entry_pc) ? 1 : 0;
  if (ok) {
    std::string error;
    // The snapshot is complete in memory before the file is touched, so a failed capture never
    // reaches the disk.
    if (!psx::atomic_write_file(path, s.data, static_cast<std::size_t>(s.length), &error)) {
      std::fprintf(stderr, "boot_state: cannot write %s: %s\n", path, error.c_str());
      ok = 0;
    }
  }
  std::free(s.data);
  return ok;
}

int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc,
                           uint8_t** out, std::size_t* out_length) {
  if (!out || !out_length) return 0;
  bs_sink s;
  s.capacity = 2u << 20;
  s.data = static_cast<uint8_t*>(std::malloc(s.capacity));
  if (!s.data) return 0;
  // On success the sink's block passes to the caller and is not freed here; on failure the two
  // outputs are left as they were.
  if (!boot_state_save_to(&s, cpu, bios_checksum, entry_pc)) {
    std::free(s.data);
    return 0;
  }
  *out = s.data;
  *out_length = static_cast<std::size_t>(s.length);
  return 1;
}

int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc,
                               uint8_t** out, std::size_t* out_length) {
  if (!out || !out_length) return 0;
  bs_sink s;
  // The sink starts without a block, because a raw one gets its full size in a single step once
  // the sections are known.
  s.raw = 1;
  if (!boot_state_save_to(&s, cpu, bios_checksum, entry_pc)) {
    std::free(s.data);
    return 0;
  }
  *out = s.data;
  *out_length = static_cast<std::size_t>(s.length);
  return 1;
}

int boot_state_capture_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc,
                           uint8_t** buffer, uint64_t* capacity, uint64_t* out_length) {
  if ((buffer == nullptr) != (capacity == nullptr)) return 0;
  bs_sink s;
  s.raw = 1;
  if (buffer) {
    s.data = *buffer;
    // A null buffer counts as empty whatever the capacity says, so the first growth allocates a
    // new block.
    s.capacity = *buffer ? *capacity : 0;
  }
  const bool ok = boot_state_save_to(&s, cpu, bios_checksum, entry_pc);
  // Handed back on failure too: growing may have moved the block, and the caller's old pointer
  // would then be dangling.
  if (buffer) {
    *buffer = s.data;
    *capacity = s.capacity;
  } else {
    // Without a buffer the snapshot is taken in full and thrown away, leaving only its length and
    // success to report.
    std::free(s.data);
  }
  if (ok && out_length) *out_length = s.length;
  return ok ? 1 : 0;
}

namespace {

struct RingCapture {
  CPUState* cpu;
  uint32_t bios_checksum;
  uint32_t entry_pc;
};

// Adapts boot_state_capture_raw to the ring's callback. The tick is not needed here, because the
// snapshot is always of the present machine.
int ring_capture(void* user, uint32_t, uint8_t** buffer, uint64_t* capacity, uint64_t* length) {
  const auto* c = static_cast<RingCapture*>(user);
  return boot_state_capture_raw(c->cpu, c->bios_checksum, c->entry_pc, buffer, capacity, length);
}

}  // namespace

int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                          uint32_t entry_pc) {
  // Lives on this stack frame, so the callback's user pointer is good only during the call below.
  RingCapture c{cpu, bios_checksum, entry_pc};
  return rbe_snap_ring_capture(ring, tick, ring_capture, &c) ? 1 : 0;
}

uint32_t boot_state_last_vram_dirty_rows() { return s_last_vram_dirty_rows; }
uint32_t boot_state_last_vram_incremental() { return s_last_vram_incremental; }

// The next raw snapshot taken with dirty tracking on copies all of VRAM. Needed when VRAM may have
// changed without its rows being marked.
void boot_state_vram_mirror_reset() {
  s_vram_mirror_valid = 0;
  s_last_vram_dirty_rows = 512;
  s_last_vram_incremental = 0;
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
  // Null or an empty path disarms the capture.
  s_capture_path = path ? path : "";
  s_capture_checksum = bios_checksum;
  s_capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(CPUState* cpu) {
  if (s_capture_path.empty()) return;
  boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, s_capture_path.c_str());
  // Disarmed whether or not the save worked, so a failed capture is not tried again at the next
  // trigger.
  s_capture_path.clear();
}

double boot_state_mono_ms() {
  using namespace std::chrono;
  // The steady clock's starting point is unspecified, so only differences between two readings
  // mean anything.
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
