// The SPU's mixer: renders every 44.1 kHz frame due at the current guest
// cycle (voices, CD audio, capture buffers, noise, reverb, main volume) into
// the output ring the host audio pump drains, and keeps the CD audio ring the
// drive pushes XA and CD-DA frames into.
#include <algorithm>
#include <cstring>

#include "cdrom/spu.h"
#include "cdrom/spu_internal.h"
#include "cdrom/spu_shadow.h"
#include "core/psx_cycles.h"

namespace spu {

uint64_t s_clock = 0;
int s_clock_valid = 0;
int s_catching_up = 0;
uint32_t capture_pos = 0;
uint64_t render_frames = 0;
uint64_t nonzero_frames = 0;
uint32_t last_peak = 0;
uint32_t peak = 0;

const uint8_t kSilentEndBlock[16] = {0x00, 0x01};

namespace {

constexpr int kBatchFrames = 2048;
constexpr uint32_t kOutFrames = 16384;

// ADPCM prediction filters (f0, f1) in 1/64 units; header bytes of 0x50 and
// above predict nothing.
constexpr int32_t kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// The work block and the voice sums of the batch being rendered.
int16_t s_block[2 * kBatchFrames];
int16_t s_voice_sums[2 * kBatchFrames];

// Output ring: oldest frame at s_out_head.
int16_t s_out[2 * kOutFrames];
uint32_t s_out_head = 0;
uint32_t s_out_count = 0;
uint64_t s_out_drops = 0;

// CD audio ring.
int16_t cd_ring[2 * kSpuCdRingFrames];
uint32_t cd_read_pos = 0;
uint32_t cd_write_pos = 0;
uint32_t cd_frame_count = 0;
uint64_t cd_push_frames = 0;
uint64_t cd_overflow_frames = 0;
uint64_t cd_underflow_frames = 0;

SpuPcmOverlayFn pcm_overlay = nullptr;
int (*s_output_suppressed)() = nullptr;

// One 16-bit store into a capture buffer, after the interrupt check.
inline void capture_store(uint32_t address, int16_t value) {
  spu_irq_check(address, 2);
  spu_ram[address] = static_cast<uint8_t>(value);
  spu_ram[address + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

// Fetches and decodes voice v's next block into buf[0..27].
void decode_block(int v, SpuVoice& voice) {
  const bool hardware = v < kHardwareVoices;
  if (voice.flags & 1u) {
    // The block just played ended: jump to the repeat address, and without
    // the repeat flag the voice falls silent.
    voice.addr = voice.repeat_addr & kRamMask;
    if (!(voice.flags & 2u)) {
      voice.env_phase = kRelease;
      voice.env_level = 0;
      voice.env_counter = 0;
      if (voice.active) spu_event_record(3, static_cast<uint32_t>(v), voice.repeat_addr);
    } else if (voice.active) {
      spu_event_record(4, static_cast<uint32_t>(v), voice.repeat_addr);
    }
  }
  const uint32_t block_addr = voice.addr;
  const uint32_t next = (block_addr + 16u) & kRamMask;
  uint8_t block[16];
  if (voice.bank == 0) {
    spu_irq_check(block_addr, 16);
    for (uint32_t k = 0; k < 16; ++k) block[k] = spu_ram[(block_addr + k) & kRamMask];
  } else {
    uint32_t size = 0;
    const uint8_t* data = voice.bank <= 31 ? sample_bank_data(voice.bank, &size) : nullptr;
    if (data && size >= 16 && block_addr <= size - 16)
      std::memcpy(block, data + block_addr, 16);
    else
      std::memcpy(block, kSilentEndBlock, 16);
  }

  int shift = block[0] & 0xF;
  if (shift > 12) shift = 12;
  int32_t f0 = 0, f1 = 0;
  if (block[0] < 0x50) {
    f0 = kFilters[block[0] >> 4][0];
    f1 = kFilters[block[0] >> 4][1];
  }
  const uint8_t flags = block[1];
  voice.buf[28] = voice.buf[25];
  voice.buf[29] = voice.buf[26];
  voice.buf[30] = voice.buf[27];
  int32_t h1 = voice.hist1, h2 = voice.hist2;
  for (int k = 0; k < 28; ++k) {
    const uint32_t nibble = (block[2 + (k >> 1)] >> ((k & 1) * 4)) & 0xFu;
    int32_t sample = static_cast<int16_t>(static_cast<uint16_t>(nibble << 12)) >> shift;
    sample += (h1 * f0 + h2 * f1 + 32) >> 6;
    sample = clamp16(sample);
    h2 = h1;
    h1 = sample;
    voice.buf[k] = static_cast<int16_t>(sample);
  }
  voice.hist1 = static_cast<int16_t>(h1);
  voice.hist2 = static_cast<int16_t>(h2);
  if (flags & 4u) {
    voice.repeat_addr = block_addr;
    if (hardware) spu_regs[8 * v + kVoiceRepeat] = static_cast<uint16_t>(block_addr >> 3);
  }
  voice.flags = flags;
  voice.addr = next;
  if ((flags & 1u) && hardware) endx_latch |= 1u << v;
}

// The Gaussian interpolation at the voice's position: s(0) is the current
// sample, s(-1..-3) the ones before it (from the previous block's last three
// when the position is near the start of this one).
inline int16_t interpolate(const SpuVoice& voice) {
  const int i = static_cast<int>((voice.counter >> 4) & 0xFFu);
  const int p = voice.pos;
  const int32_t s3 = voice.buf[p >= 3 ? p - 3 : 28 + p];
  const int32_t s2 = voice.buf[p >= 2 ? p - 2 : 29 + p];
  const int32_t s1 = voice.buf[p >= 1 ? p - 1 : 30 + p];
  const int32_t s0 = voice.buf[p];
  const int16_t* g = spu_gauss_table;
  return static_cast<int16_t>((s3 * g[255 - i] + s2 * g[511 - i] + s1 * g[256 + i] + s0 * g[i]) >> 15);
}

// One batch of n frames (n <= kBatchFrames).
void render_batch(int n, bool suppressed) {
  const uint32_t cnt = spucnt();
  spu_regs[kRegSpustat] = static_cast<uint16_t>(cnt & 0x3Fu);
  const int nvoices = private_enabled ? kAllVoices : kHardwareVoices;
  const bool enabled = (cnt & 0x8000u) != 0;
  const bool taps = spu_shadow_enabled();
  bool idle = false;
  if (taps) {
    spu_shadow_tap_begin_batch(n);
  } else if (enabled) {
    idle = true;
    for (int v = 0; v < nvoices && idle; ++v) {
      const SpuVoice& voice = voices[v];
      if (voice.active) idle = false;
      if (v < kHardwareVoices && (spu_regs[8 * v + kVoicePitch] != 0 || voice.pos >= 28)) idle = false;
    }
  }
  const uint32_t pmon = spu_regs[kRegPmonLo] | (uint32_t{spu_regs[kRegPmonHi]} << 16);
  const uint32_t non = spu_regs[kRegNonLo] | (uint32_t{spu_regs[kRegNonHi]} << 16);
  const uint32_t eon = spu_regs[kRegEonLo] | (uint32_t{spu_regs[kRegEonHi]} << 16);
  const int16_t cd_vol_l = static_cast<int16_t>(spu_regs[kRegCdVolL]);
  const int16_t cd_vol_r = static_cast<int16_t>(spu_regs[kRegCdVolR]);
  uint32_t batch_peak = 0;

  for (int f = 0; f < n; ++f) {
    int16_t* out = &s_block[2 * f];
    if (!enabled) {
      // The capture buffers still run (with zeros); nothing else moves.
      for (uint32_t base = 0; base < 0x1000u; base += 0x400u) {
        spu_ram[base + capture_pos] = 0;
        spu_ram[base + capture_pos + 1] = 0;
      }
      capture_pos = (capture_pos + 2) & 0x3FFu;
      out[0] = out[1] = 0;
      continue;
    }

    // 1-2: the main volumes as they were, then every sweep steps.
    const int32_t main_l = effective_volume(spu_regs[kRegMainVolL], sweep_main_env[0]);
    const int32_t main_r = effective_volume(spu_regs[kRegMainVolR], sweep_main_env[1]);
    sweep_env_step(sweep_main_env[0], spu_regs[kRegMainVolL]);
    sweep_env_step(sweep_main_env[1], spu_regs[kRegMainVolR]);
    for (int v = 0; v < nvoices; ++v) {
      const uint16_t* r = voice_regs(v);
      if (r[kVoiceVolL] & 0x8000u) sweep_env_step(sweep_voice_env[2 * v], r[kVoiceVolL]);
      if (r[kVoiceVolR] & 0x8000u) sweep_env_step(sweep_voice_env[2 * v + 1], r[kVoiceVolR]);
    }

    // 3: the voices.
    int32_t dry_l = 0, dry_r = 0, rev_in_l = 0, rev_in_r = 0;
    int32_t cap_v1 = 0, cap_v3 = 0;
    if (!idle) {
      int32_t prev_out = 0;
      for (int v = 0; v < nvoices; ++v) {
        SpuVoice& voice = voices[v];
        const uint16_t* r = voice_regs(v);
        const bool hardware = v < kHardwareVoices;
        if (!voice.active && (!hardware || (r[kVoicePitch] == 0 && voice.pos < 28))) {
          prev_out = 0;
          continue;
        }
        if (voice.pos >= 28) {
          decode_block(v, voice);
          voice.pos -= 28;
        }
        int32_t output = 0;
        if (voice.active) {
          const bool noise = hardware ? ((non >> v) & 1u) != 0 : (private_modes[v - kHardwareVoices] & 1u) != 0;
          const int32_t sample = noise ? static_cast<int16_t>(noise_lfsr) : interpolate(voice);
          output = clamp16((voice.env_level * sample) >> 15);
          if (taps) {
            SpuShadowTap tap{};
            tap.s_m1 = voice.buf[voice.pos > 0 ? voice.pos - 1 : 0];
            tap.s_0 = voice.buf[voice.pos];
            tap.s_p1 = voice.buf[std::min(voice.pos + 1, 27)];
            tap.s_p2 = voice.buf[std::min(voice.pos + 2, 27)];
            tap.frac = static_cast<float>(voice.counter) / 4096.0f;
            tap.env = static_cast<uint16_t>(voice.env_level);
            tap.vol_l = static_cast<int16_t>(effective_volume(r[kVoiceVolL], sweep_voice_env[2 * v]) >> 1);
            tap.vol_r = static_cast<int16_t>(effective_volume(r[kVoiceVolR], sweep_voice_env[2 * v + 1]) >> 1);
            tap.live = 1;
            spu_shadow_tap_voice(static_cast<uint32_t>(v), tap);
          }
          adsr_run(v, voice);
        }
        if (voice.env_phase == kRelease && voice.env_level == 0) voice.active = 0;

        uint32_t step = r[kVoicePitch];
        if (hardware && v >= 1 && ((pmon >> v) & 1u)) {
          const int32_t factor = static_cast<int16_t>(prev_out) + 0x8000;
          step = static_cast<uint32_t>((factor * static_cast<int16_t>(r[kVoicePitch])) >> 15) & 0xFFFFu;
        }
        if (step > 0x4000u) step = 0x4000u;
        voice.counter += step;
        voice.pos += static_cast<int32_t>(voice.counter >> 12);
        voice.counter &= 0xFFFu;
        prev_out = output;
        if (v == 1) cap_v1 = output;
        if (v == 3) cap_v3 = output;

        if (output != 0) {
          const int32_t vol_l = effective_volume(r[kVoiceVolL], sweep_voice_env[2 * v]);
          const int32_t vol_r = effective_volume(r[kVoiceVolR], sweep_voice_env[2 * v + 1]);
          const int32_t l = (vol_l * output) >> 15;
          const int32_t rr = (vol_r * output) >> 15;
          dry_l += l;
          dry_r += rr;
          const bool reverb = hardware ? ((eon >> v) & 1u) != 0 : (private_modes[v - kHardwareVoices] & 2u) != 0;
          if (reverb) {
            rev_in_l += l;
            rev_in_r += rr;
          }
        }
      }
    }
    // 4: the voice sums for the trace.
    s_voice_sums[2 * f] = clamp16(dry_l);
    s_voice_sums[2 * f + 1] = clamp16(dry_r);

    // 5: CD audio, one frame per output frame while the ring holds any.
    int16_t cd_l = 0, cd_r = 0;
    if (cd_frame_count == 0) {
      if ((cnt & 1u) && cd_push_frames > 0) ++cd_underflow_frames;
    } else {
      cd_l = cd_ring[2 * cd_read_pos];
      cd_r = cd_ring[2 * cd_read_pos + 1];
      cd_read_pos = cd_read_pos + 1 == kSpuCdRingFrames ? 0 : cd_read_pos + 1;
      --cd_frame_count;
    }
    if (cnt & 1u) {
      const int32_t l = (cd_l * cd_vol_l) >> 15;
      const int32_t r = (cd_r * cd_vol_r) >> 15;
      dry_l += l;
      dry_r += r;
      if (cnt & 4u) {
        rev_in_l += l;
        rev_in_r += r;
      }
    }

    // 6: the capture buffers.
    capture_store(0x0000u + capture_pos, cd_l);
    capture_store(0x0400u + capture_pos, cd_r);
    capture_store(0x0800u + capture_pos, static_cast<int16_t>(cap_v1));
    capture_store(0x0C00u + capture_pos, static_cast<int16_t>(cap_v3));
    capture_pos = (capture_pos + 2) & 0x3FFu;

    // 7.
    noise_clock(cnt);

    // 8: the reverb runs at half rate; odd frames average the two inputs and
    // blend the new output with the previous one.
    int32_t rev_l, rev_r;
    if (rev_phase == 0) {
      rev_in_hold_l = rev_in_l;
      rev_in_hold_r = rev_in_r;
      rev_phase = 1;
      rev_l = rev_out_l;
      rev_r = rev_out_r;
    } else {
      const int32_t prev_l = rev_out_l, prev_r = rev_out_r;
      reverb_step(clamp16_64((int64_t{rev_in_hold_l} + rev_in_l) >> 1),
                  clamp16_64((int64_t{rev_in_hold_r} + rev_in_r) >> 1), (cnt & 0x80u) != 0);
      rev_phase = 0;
      rev_l = (prev_l + rev_out_l) >> 1;
      rev_r = (prev_r + rev_out_r) >> 1;
    }

    // 9: the mix at the main volume.
    int32_t mix_l = (int32_t{clamp16(dry_l + rev_l)} * main_l) >> 15;
    int32_t mix_r = (int32_t{clamp16(dry_r + rev_r)} * main_r) >> 15;
    if (mix_l == 0x8000) mix_l = 0x7FFF;
    if (mix_r == 0x8000) mix_r = 0x7FFF;
    out[0] = static_cast<int16_t>(mix_l);
    out[1] = static_cast<int16_t>(mix_r);
    if (taps) spu_shadow_tap_end_frame(static_cast<int16_t>(main_l >> 1), static_cast<int16_t>(main_r >> 1), 1);

    // 10.
    const uint32_t al = static_cast<uint32_t>(mix_l < 0 ? -mix_l : mix_l);
    const uint32_t ar = static_cast<uint32_t>(mix_r < 0 ? -mix_r : mix_r);
    const uint32_t frame_peak = std::max(al, ar);
    if (frame_peak > 0) ++nonzero_frames;
    batch_peak = std::max(batch_peak, frame_peak);
  }

  render_frames += static_cast<uint64_t>(n);
  last_peak = batch_peak;
  peak = std::max(peak, last_peak);
  spu_shadow_process(s_block, n);
  if (pcm_overlay) pcm_overlay(s_block, n);
  audio_trace_pcm(0, s_block, n);
  if (!suppressed) {
    for (int f = 0; f < n; ++f) {
      uint32_t slot;
      if (s_out_count == kOutFrames) {
        slot = s_out_head;
        s_out_head = (s_out_head + 1) % kOutFrames;
        ++s_out_drops;
      } else {
        slot = (s_out_head + s_out_count) % kOutFrames;
        ++s_out_count;
      }
      s_out[2 * slot] = s_block[2 * f];
      s_out[2 * slot + 1] = s_block[2 * f + 1];
    }
  }
  if (enabled) audio_trace_pcm(3, s_voice_sums, n);
}

}  // namespace

void mixer_reset() {
  capture_pos = 0;
  render_frames = 0;
  nonzero_frames = 0;
  last_peak = 0;
  peak = 0;
  spu_cd_audio_reset();
  s_clock = psx_get_cycle_count();
  s_clock_valid = 1;
  s_catching_up = 0;
  s_out_head = 0;
  s_out_count = 0;
}

}  // namespace spu

using namespace spu;

void spu_catch_up() {
  const uint64_t now = psx_get_cycle_count();
  if (!s_clock_valid) {
    s_clock = now;
    s_clock_valid = 1;
  }
  if (now < s_clock) {
    s_clock = now;
    return;
  }
  if (now - s_clock < kCyclesPerFrame || s_catching_up) return;
  uint64_t frames = (now - s_clock) / kCyclesPerFrame;
  s_clock += frames * kCyclesPerFrame;
  s_catching_up = 1;
  const bool suppressed = s_output_suppressed && s_output_suppressed() != 0;
  while (frames > 0) {
    const int n = static_cast<int>(std::min<uint64_t>(frames, kBatchFrames));
    render_batch(n, suppressed);
    frames -= static_cast<uint64_t>(n);
  }
  s_catching_up = 0;
}

uint32_t spu_output_available() { return s_out_count; }

uint32_t spu_output_pop(int16_t* buffer, uint32_t n) {
  if (!buffer || n == 0) return 0;
  const uint32_t count = std::min(n, s_out_count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t slot = (s_out_head + i) % kOutFrames;
    buffer[2 * i] = s_out[2 * slot];
    buffer[2 * i + 1] = s_out[2 * slot + 1];
  }
  s_out_head = (s_out_head + count) % kOutFrames;
  s_out_count -= count;
  return count;
}

void spu_output_drop(uint32_t n) {
  const uint32_t count = std::min(n, s_out_count);
  s_out_head = (s_out_head + count) % kOutFrames;
  s_out_count -= count;
}

void spu_output_flush() {
  s_out_head = 0;
  s_out_count = 0;
}

uint64_t spu_output_overflow_drops() { return s_out_drops; }

void spu_set_pcm_overlay(SpuPcmOverlayFn overlay) { pcm_overlay = overlay; }
void spu_set_output_gate(int (*gate)()) { s_output_suppressed = gate; }

void spu_cd_audio_push(const int16_t* frames, int count) {
  spu_catch_up();
  if (!frames || count <= 0) return;
  uint32_t n = static_cast<uint32_t>(count);
  if (n > kSpuCdRingFrames) {
    const uint32_t skip = n - kSpuCdRingFrames;
    cd_overflow_frames += skip;
    frames += 2 * static_cast<size_t>(skip);
    n = kSpuCdRingFrames;
  }
  if (cd_frame_count + n > kSpuCdRingFrames) {
    const uint32_t excess = cd_frame_count + n - kSpuCdRingFrames;
    cd_read_pos = (cd_read_pos + excess) % kSpuCdRingFrames;
    cd_frame_count -= excess;
    cd_overflow_frames += excess;
  }
  const uint32_t first = std::min(n, kSpuCdRingFrames - cd_write_pos);
  std::memcpy(&cd_ring[2 * cd_write_pos], frames, 4u * first);
  if (n > first) std::memcpy(&cd_ring[0], frames + 2 * static_cast<size_t>(first), 4u * (n - first));
  cd_write_pos = (cd_write_pos + n) % kSpuCdRingFrames;
  cd_frame_count += n;
  cd_push_frames += n;
  audio_trace_pcm(1, frames, static_cast<int>(n));
  audio_trace_event(7, static_cast<int32_t>(static_cast<uint32_t>(psx_get_cycle_count())), cd_frame_count);
}

void spu_cd_audio_reset() {
  std::memset(cd_ring, 0, sizeof cd_ring);
  cd_read_pos = 0;
  cd_write_pos = 0;
  cd_frame_count = 0;
  cd_push_frames = 0;
  cd_overflow_frames = 0;
  cd_underflow_frames = 0;
}

void spu_cd_ring_stats(SpuCdRingStats* out) {
  if (!out) return;
  out->frames = cd_frame_count;
  out->pushed = cd_push_frames;
  out->overflow = cd_overflow_frames;
  out->underflow = cd_underflow_frames;
}
