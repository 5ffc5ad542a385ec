/*
 * Reduces the emulated machine to CRC-32 values, one per part, so that two states can be compared
 * and a difference narrowed down. Registers are fed in directly, while devices first write their
 * snapshot section into a scratch buffer that is then hashed. Part digests are hashed again into
 * combined ones: CPU, clock, timers, RAM and dirty bitmap into the core digest, and that with the
 * CD-ROM into the master digest. The order of feeding is part of the result, so changing it
 * changes the digest. The scratch buffers are shared without a lock, so digests must not run on
 * two threads at once.
 */
#include "net/game/netplay_state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "cdrom/cdrom_snapshot.h"
#include "cdrom/spu.h"
#include "core/crc32.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "input/sio.h"
#include "mods/runtime/mod_runtime.h"
#include "net/game/psx_netplay.h"

namespace {

// A growable scratch buffer per family: grown to the largest snapshot seen,
// never shrunk, so digests allocate nothing once sizes are stable.
struct Scratch {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  bool fit(uint32_t size) {
    if (size <= capacity) return true;
    // The old block stays valid when realloc fails, so data and capacity are updated only after
    // success.
    void* p = std::realloc(data, size);
    if (!p) return false;
    data = static_cast<uint8_t*>(p);
    capacity = size;
    return true;
  }
};
// Sharing is possible because each of these digests finishes its CRC before the next one
// overwrites the buffer.
Scratch s_device;  // SPU, MDEC, DMA
Scratch s_cdrom;
Scratch s_gpu;
Scratch s_sio;
Scratch s_sio_parts;

// Running CRC state before any input. Chained updates start here and the final state is inverted
// once; inverting between steps would give another result.
constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

// Feeds the bytes in a fixed little-endian order, so the host's byte order doesn't enter the
// digest: 0x01020304 goes in as 04 03 02 01.
uint32_t feed32(uint32_t state, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return crc32_update(state, b, 4);
}
uint32_t feed64(uint32_t state, uint64_t value) {
  state = feed32(state, static_cast<uint32_t>(value));
  return feed32(state, static_cast<uint32_t>(value >> 32));
}
uint32_t feed16(uint32_t state, uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return crc32_update(state, b, 2);
}
uint32_t words_crc(const uint32_t* words, int count) {
  uint32_t c = kCrcStart;
  for (int i = 0; i < count; ++i) c = feed32(c, words[i]);
  return ~c;
}

// CRC-32 of a device section written into `scratch`; 0 when it is empty or
// the buffer cannot grow.
template <typename SizeFn, typename WriteFn>
uint32_t section_crc(Scratch& scratch, SizeFn size_fn, WriteFn write_fn) {
  const uint32_t size = size_fn();
  if (size == 0 || !scratch.fit(size)) return 0;
  write_fn(scratch.data);
  return crc32_compute(scratch.data, size);
}

// Of the cop0 registers only 12, 13 and 14 (status, cause and exception PC) count; a difference in
// another one doesn't show here.
uint32_t cpu_crc(const CPUState* cpu) {
  uint32_t c = kCrcStart;
  for (uint32_t r : cpu->gpr) c = feed32(c, r);
  c = feed32(c, cpu->pc);
  c = feed32(c, cpu->hi);
  c = feed32(c, cpu->lo);
  c = feed32(c, cpu->cop0[12]);
  c = feed32(c, cpu->cop0[13]);
  c = feed32(c, cpu->cop0[14]);
  for (uint32_t r : cpu->gte_data) c = feed32(c, r);
  for (uint32_t r : cpu->gte_ctrl) c = feed32(c, r);
  return ~c;
}

uint32_t clk_crc() {
  uint32_t c = kCrcStart;
  c = feed64(c, psx_cycle_count);
  c = feed32(c, i_stat);
  c = feed32(c, i_mask);
  c = feed32(c, interrupts_get_cycles_since_vblank());
  for (uint32_t w : g_psx_icache_tv) c = feed32(c, w);
  return ~c;
}

// Counts and targets go in as 16 bits and the rest as 32, which makes 48 bytes for the three
// timers.
uint32_t timers_crc() {
  uint16_t counts[3], targets[3];
  uint32_t modes[3], states[3], fracs[3];
  timers_get_snapshot(counts, modes, targets, states, fracs);
  uint32_t c = kCrcStart;
  for (uint16_t v : counts) c = feed16(c, v);
  for (uint32_t v : modes) c = feed32(c, v);
  for (uint16_t v : targets) c = feed16(c, v);
  for (uint32_t v : states) c = feed32(c, v);
  for (uint32_t v : fracs) c = feed32(c, v);
  return ~c;
}

uint32_t ram_crc() {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t bytes = memory_get_ram_bytes();
  if (!ram || bytes == 0) return 0;
  // The first 16 bytes come from the low RAM view when there is one, and the rest from the main
  // buffer. For 2 MiB that is 16 bytes plus 2097136.
  const uint8_t* low = memory_low_ram_view();
  if (!low) low = ram;
  // The clamp keeps bytes - head from wrapping when RAM is smaller than 16 bytes.
  const uint32_t head = bytes < 16 ? bytes : 16;
  uint32_t c = crc32_update(kCrcStart, low, head);
  c = crc32_update(c, ram + head, bytes - head);
  return ~c;
}

uint32_t dirty_crc() {
  uint32_t c = kCrcStart;
  const uint32_t n = dirty_ram_get_bitmap_word_count();
  for (uint32_t i = 0; i < n; ++i) c = feed32(c, dirty_ram_get_bitmap_word(i));
  return ~c;
}

bool spu_regs_only() {
  static int s_latched = -1;
  // -1 means not read yet. Only the exact value "1" switches the mode on, so "10" or "yes" leave
  // it off; the answer then holds for the whole run, and the notice prints once.
  if (s_latched < 0) {
    const char* v = psx::env_get("PSX_RB_SPU_DIG_REGS_ONLY");
    s_latched = (v && v[0] == '1' && v[1] == '\0') ? 1 : 0;
    if (s_latched)
      std::fprintf(stderr,
                   "kestralon: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM "
                   "in spu/aux)\n");
  }
  return s_latched == 1;
}

// Writes the serial port's section into `scratch`; its size, or 0.
uint32_t write_sio(Scratch& scratch, uint32_t ends[5]) {
  const uint32_t size = sio_snapshot_bytes();
  if (size == 0 || !scratch.fit(size)) return 0;
  sio_snapshot_write(scratch.data);
  sio_snapshot_section_ends(ends);
  return size;
}

}  // namespace

void netplay_core_digest_parts(const CPUState* cpu, NetplayDigestParts* parts) {
  if (!parts) return;
  *parts = NetplayDigestParts{};
  if (!cpu) return;
  parts->cpu = cpu_crc(cpu);
  parts->clk = clk_crc();
  parts->timers = timers_crc();
  parts->ram = ram_crc();
  parts->dirty = dirty_crc();
  // The core digest hashes the five part results instead of reading the machine a second time, so
  // any differing part value also reaches it.
  uint32_t c = kCrcStart;
  for (uint32_t w : {parts->cpu, parts->clk, parts->timers, parts->ram, parts->dirty}) c = feed32(c, w);
  // The profile word is added only when a mod supplies one. Without it the core covers five words,
  // which is not the same as feeding a sixth word of 0.
  if (psx_mod_netplay_has_state_digest()) {
    parts->profile = psx_mod_netplay_state_digest();
    c = feed32(c, parts->profile);
  }
  parts->core = ~c;
}

uint32_t netplay_core_digest(const CPUState* cpu) {
  if (!cpu) return 0;
  NetplayDigestParts parts;
  netplay_core_digest_parts(cpu, &parts);
  return parts.core;
}

uint32_t netplay_master_digest(const CPUState* cpu) {
  if (!cpu) return 0;
  // The CD-ROM is kept out of the core digest and joins here, so equal cores with different
  // masters point to the drive.
  const uint32_t words[2] = {netplay_core_digest(cpu), netplay_cdrom_digest()};
  return words_crc(words, 2);
}

uint32_t netplay_av_digest() {
  uint32_t c = kCrcStart;
  const uint32_t size = gpu_snapshot_bytes();
  // When the GPU section is empty or can't be written, VRAM alone is hashed; with neither, the
  // result is 0.
  if (size != 0 && s_gpu.fit(size) && gpu_snapshot_write(s_gpu.data)) {
    // The masking must come before the CRC, or the presentation helpers would count as machine
    // state.
    gpu_snapshot_mask_present_helpers(s_gpu.data, size);
    c = crc32_update(c, s_gpu.data, size);
  }
  if (const uint16_t* vram = gpu_get_vram()) c = crc32_update(c, vram, gpu_get_vram_bytes());
  return ~c;
}

uint32_t netplay_spu_regs_digest() {
  return section_crc(s_device, spu_snapshot_bytes, spu_snapshot_write);
}

uint32_t netplay_spu_digest() {
  const uint32_t regs = netplay_spu_regs_digest();
  // The register digest goes in as one word, ahead of the sound RAM. In registers-only mode the
  // result is still a CRC of that word, not the register digest itself.
  uint32_t c = feed32(kCrcStart, regs);
  const uint8_t* ram = spu_get_ram_ptr();
  const uint32_t bytes = spu_get_ram_bytes();
  // Both sides of a comparison need the same registers-only setting, since leaving out the RAM
  // changes the digest.
  if (!spu_regs_only() && ram && bytes) c = crc32_update(c, ram, bytes);
  return ~c;
}

uint32_t netplay_mdec_digest() { return section_crc(s_device, mdec_snapshot_bytes, mdec_snapshot_write); }

uint32_t netplay_aux_digest() {
  const uint32_t words[2] = {netplay_spu_digest(), netplay_mdec_digest()};
  return words_crc(words, 2);
}

uint32_t netplay_spad_digest() {
  const uint8_t* spad = memory_get_scratchpad_ptr();
  return spad ? crc32_compute(spad, 1024) : 0;
}

uint32_t netplay_dma_digest() { return section_crc(s_device, dma_snapshot_bytes, dma_snapshot_write); }

uint32_t netplay_cdrom_digest() { return section_crc(s_cdrom, cdrom_snapshot_bytes, cdrom_snapshot_write); }

uint32_t netplay_sio_digest() {
  uint32_t ends[5] = {};
  const uint32_t size = write_sio(s_sio, ends);
  if (size == 0) return 0;
  // Drops the fifth section when the section ends account for the whole snapshot. With ends 10,
  // 20, 30, 40, 64 and size 64 only the first 40 bytes are hashed; if the ends don't add up, the
  // whole snapshot is.
  if (ends[4] == size && ends[3] <= size) return crc32_compute(s_sio.data, ends[3]);
  return crc32_compute(s_sio.data, size);
}

// Covers all five sections, so parts[4] can differ between two states whose netplay_sio_digest
// agrees. Parts stay 0 when the section ends are inconsistent.
void netplay_sio_digest_parts(uint32_t parts[5]) {
  if (!parts) return;
  for (int i = 0; i < 5; ++i) parts[i] = 0;
  uint32_t ends[5] = {};
  const uint32_t size = write_sio(s_sio_parts, ends);
  if (size == 0 || ends[4] != size) return;
  // The ends must not decrease, because the lengths below are unsigned differences and would wrap
  // to huge values.
  if (!(ends[0] <= ends[1] && ends[1] <= ends[2] && ends[2] <= ends[3] && ends[3] <= size)) return;
  uint32_t begin = 0;
  for (int i = 0; i < 5; ++i) {
    // With ends starting 8, 20, part 0 covers bytes 0 to 7 and part 1 the 12 bytes from 8 to 19.
    parts[i] = crc32_compute(s_sio_parts.data + begin, ends[i] - begin);
    begin = ends[i];
  }
}

uint32_t netplay_baseline_ext_digest() {
  // A device that yields 0 still takes its place in the list, so the other words keep their
  // positions.
  const uint32_t words[5] = {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(),
                             netplay_dma_digest(), netplay_sio_digest()};
  return words_crc(words, 5);
}

// Splits the CPU digest into register groups to show which one differs.
void log_cpu_digest_split(const CPUState* cpu, const char* name) {
  if (!cpu) return;
  // strcmp and the %s formats below need a real string.
  if (!name) name = "";
  const uint32_t gpr = crc32_compute(cpu->gpr, sizeof cpu->gpr);
  const uint32_t hl[2] = {cpu->hi, cpu->lo};
  const uint32_t cop0[3] = {cpu->cop0[12], cpu->cop0[13], cpu->cop0[14]};
  uint32_t gte = crc32_update(kCrcStart, cpu->gte_data, sizeof cpu->gte_data);
  gte = ~crc32_update(gte, cpu->gte_ctrl, sizeof cpu->gte_ctrl);
  std::printf("kestralon: rb cpu-split %s raw_pc=%08x sticky=%08x gpr=%08x hi_lo=%08x cop0=%08x gte=%08x\n",
              name, cpu->pc, psx_netplay_rb_sticky_bb_pc(), gpr, words_crc(hl, 2), words_crc(cop0, 3), gte);
  // Only these three names add the full register dump and the interrupt context; other names get
  // the one-line split.
  if (std::strcmp(name, "fin") == 0 || std::strcmp(name, "abort") == 0 || std::strcmp(name, "post") == 0) {
    std::printf("kestralon: rb gpr-dump %s", name);
    for (int i = 0; i < 32; ++i) std::printf(" r%02d=%08x", i, cpu->gpr[i]);
    std::printf("\n");
    interrupts_log_last_vblank_irqctx(name);
  }
  std::fflush(stdout);
}
