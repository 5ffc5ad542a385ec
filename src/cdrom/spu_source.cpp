// The SPU's reference timing model: the 24 hardware voices, their envelopes
// and the reverb as a reference console core computes them, sample for
// sample, for input routes recorded against that core. It is in force when
// the GPU/DMA reference model is selected (PSX_GPU_DMA_MODEL) and never
// changes during a run; the mixer's frame timing, CD ring, capture buffers
// and output ring stay the default model's.
//
// What differs from the default model: key on and key off take effect at
// the end of the next rendered frame, and a keyed-on voice waits four frames
// before its envelope and pitch start; each voice decodes four samples at a
// time into a ring its pitch counter reads from; envelopes and sweeps follow
// the reference rule (the counter is kept on every call); and the reverb
// runs at 22.05 kHz behind a half-band resampler.
#include <algorithm>
#include <cstring>

#include "base/env_switch.h"
#include "cdrom/spu.h"
#include "cdrom/spu_envelope.h"
#include "cdrom/spu_internal.h"
#include "cdrom/spu_shadow.h"

namespace spu {

uint32_t source_key_on_pending = 0;
uint32_t source_key_off_pending = 0;
uint8_t source_play_delay[kHardwareVoices] = {};
SpuSourceDecode source_decode[kHardwareVoices] = {};
int32_t source_prev_out = 0;
int16_t src_rvb_in[128] = {};
int16_t src_rvb_out[64] = {};
uint8_t src_rvb_pos = 0;
const int16_t src_rvb_halfband[20] = {-1,   2,    -10,  35,  -103, 266, -616, 1332, -2960, 10246,
                                      10246, -2960, 1332, -616, 266,  -103, 35,  -10,  2,    -1};

namespace {

// ADPCM prediction filters (f0, f1) for filters 0..4; 5..15 predict nothing.
constexpr int32_t kFilters[16][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// The reference envelope rule on one level and counter: `base` is the step
// before scaling (positive to rise), `decrease` chooses the exponential decay
// and the clamps (`negative_phase`: a falling sweep below zero). True when
// the level stepped.
inline bool reference_rule(int16_t& level, uint32_t& counter, uint32_t shift, uint32_t bits, int32_t base, bool exp,
                           bool decrease, bool negative_phase) {
  int32_t step = base;
  const bool high = exp && !decrease && level > 0x5FFF;
  uint32_t c;
  if (shift < 11) {
    step *= 1 << (11 - shift);
    c = 0x8000u;
    if (high) {
      if (shift == 10) {
        step >>= 1;
        c = 0x4000u;
      } else {
        step >>= 2;
      }
    }
  } else {
    const uint32_t down = shift - 11;
    c = down >= 16 ? 0u : (0x8000u >> down);
    if (high) c >>= 2;
  }
  if (exp && decrease) step = static_cast<int32_t>((static_cast<int64_t>(step) * level) >> 15);
  if (c == 0 && ((shift * 4) | bits) != 0x7F) c = 1;
  counter += c;
  if (!(counter & 0x8000u)) return false;
  counter = 0;
  int32_t next = level + step;
  if (!decrease)
    next = std::clamp(next, -0x8000, 0x7FFF);
  else if (!negative_phase)
    next = std::clamp(next, 0, 0x7FFF);
  else
    next = std::clamp(next, -0x8000, 0);
  level = static_cast<int16_t>(next);
  return true;
}

inline uint8_t source_byte(const SpuVoice& voice, uint32_t a) {
  if (voice.bank == 0) return spu_ram[a & kRamMask];
  uint32_t size = 0;
  const uint8_t* data = voice.bank <= 31 ? sample_bank_data(voice.bank, &size) : nullptr;
  if (data && a < size) return data[a];
  return (a & 0xFu) == 1 ? 1 : 0;  // the silent end block
}

// A sound-RAM access of the decoder at b: the interrupt when b is the
// interrupt address (or inside its unit).
inline void irq_test(uint32_t b, uint32_t cnt) {
  if ((cnt & 0x8040u) != 0x8040u) return;
  const uint32_t irq = uint32_t{spu_regs[kRegIrqAddr]} * 8u;
  if ((b & kRamMask) == irq || (b & 0x7FFF0u) == irq) spu_irq_check_enabled(irq, 2);
}

inline void capture_store(uint32_t address, int16_t value) {
  spu_irq_check(address, 2);
  spu_ram[address] = static_cast<uint8_t>(value);
  spu_ram[address + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

// Four samples from the next halfword of voice v's block.
void decode(int v, SpuVoice& voice, SpuSourceDecode& d, bool noise, uint32_t cnt) {
  const bool ram = voice.bank == 0;
  uint32_t a = voice.addr & kRamMask;
  if ((a & 0xFu) == 0 && (voice.flags & 1u)) {
    // The block just played ended.
    a = voice.repeat_addr & kRamMask;
    endx_latch |= 1u << v;
    if (!(voice.flags & 2u)) {
      if (!noise) {
        voice.env_phase = kRelease;
        voice.env_level = 0;
      }
      spu_event_record(3, static_cast<uint32_t>(v), voice.repeat_addr);
    } else {
      spu_event_record(4, static_cast<uint32_t>(v), voice.repeat_addr);
    }
  }
  if ((a & 0xFu) == 0) {
    if (ram) irq_test(a, cnt);
    const uint8_t header = source_byte(voice, a);
    const uint8_t flags = source_byte(voice, a + 1);
    d.shift = header & 0xFu;
    d.filter = header >> 4;
    voice.flags = flags;
    if ((flags & 4u) && !d.repeat_written && ram) {
      voice.repeat_addr = a;
      spu_regs[8 * v + kVoiceRepeat] = static_cast<uint16_t>(a >> 3);
    }
    a += 2;
  }
  if (ram) irq_test(a, cnt);
  const uint32_t half = source_byte(voice, a) | (uint32_t{source_byte(voice, a + 1)} << 8);
  const int32_t f0 = kFilters[d.filter][0], f1 = kFilters[d.filter][1];
  int32_t h1 = voice.hist1, h2 = voice.hist2;
  for (int i = 0; i < 4; ++i) {
    const int32_t n = static_cast<int32_t>(((half >> (4 * i)) & 0xFu) ^ 8u) - 8;
    const int32_t x = d.shift <= 12 ? n * (1 << (12 - d.shift)) : (n < 0 ? -128 : 0);
    const int32_t sample = std::clamp(x + ((h1 * f0) >> 6) + ((h2 * f1) >> 6), -0x8000, 0x7FFF);
    h2 = h1;
    h1 = sample;
    d.ring[d.write_pos] = static_cast<int16_t>(sample);
    d.write_pos = static_cast<uint8_t>((d.write_pos + 1) & 31);
  }
  voice.hist1 = static_cast<int16_t>(h1);
  voice.hist2 = static_cast<int16_t>(h2);
  d.count = static_cast<uint8_t>(d.count + 4);
  voice.addr = (a + 2) & kRamMask;
}

void sweep_slow(SpuSweepEnv& env, uint16_t reg) {
  const uint32_t shift = (reg >> 2) & 0x1Fu, bits = reg & 3u;
  const bool decrease = (reg & 0x2000u) != 0, negative = (reg & 0x1000u) != 0, exp = (reg & 0x4000u) != 0;
  const int32_t base = decrease != negative ? -(8 - static_cast<int32_t>(bits)) : 7 - static_cast<int32_t>(bits);
  reference_rule(env.level, env.counter, shift, bits, base, exp, decrease, negative);
}

// A fixed volume is set every frame; only a sweeping one takes the rule.
inline void sweep_step(SpuSweepEnv& env, uint16_t reg) {
  if (!(reg & 0x8000u))
    env.level = static_cast<int16_t>(static_cast<uint16_t>(reg << 1));
  else
    sweep_slow(env, reg);
}

inline void adsr_step(int v, SpuVoice& voice) {
  const uint16_t lo = spu_regs[8 * v + kVoiceAdsrLo], hi = spu_regs[8 * v + kVoiceAdsrHi];
  switch (voice.env_phase) {
    case kAttack: {
      const uint32_t bits = (lo >> 8) & 3u;
      if (reference_rule(voice.env_level, voice.env_counter, (lo >> 10) & 0x1Fu, bits, 7 - static_cast<int32_t>(bits),
                         (lo & 0x8000u) != 0, false, false) &&
          voice.env_level >= 0x7FFF)
        voice.env_phase = kDecay;
      break;
    }
    case kDecay:
      if (reference_rule(voice.env_level, voice.env_counter, (lo >> 4) & 0xFu, 0, -8, true, true, false) &&
          voice.env_level < static_cast<int32_t>(((lo & 0xFu) + 1) * 0x800u))
        voice.env_phase = kSustain;
      break;
    case kSustain: {
      const uint32_t bits = (hi >> 6) & 3u;
      const bool decrease = (hi & 0x4000u) != 0;
      reference_rule(voice.env_level, voice.env_counter, (hi >> 8) & 0x1Fu, bits,
                     decrease ? -(8 - static_cast<int32_t>(bits)) : 7 - static_cast<int32_t>(bits),
                     (hi & 0x8000u) != 0, decrease, false);
      break;
    }
    case kRelease:
      if ((hi & 0x1Fu) == 31) break;  // never falls
      reference_rule(voice.env_level, voice.env_counter, hi & 0x1Fu, 0, -8, (hi & 0x20u) != 0, true, false);
      break;
    default: break;
  }
}

struct FrameSums {
  int32_t dry_l, dry_r, rev_l, rev_r;
  int16_t cap_v1, cap_v3;
};

// Hardware voice v in one frame.
inline void voice_step(int v, uint32_t cnt, uint32_t pmon, uint32_t non, uint32_t eon, FrameSums& sums) {
  SpuVoice& voice = voices[v];
  SpuSourceDecode& d = source_decode[v];
  const uint16_t* regs = &spu_regs[8 * v];
  const bool noise = ((non >> v) & 1u) != 0;
  if (d.count < 11)
    decode(v, voice, d, noise, cnt);
  else if (voice.bank == 0)
    irq_test((voice.addr - 2) & kRamMask, cnt);

  int32_t sample;
  if (noise) {
    sample = static_cast<int16_t>(noise_lfsr);
  } else {
    const uint32_t i = (voice.counter >> 4) & 0xFFu;
    const int32_t s3 = d.ring[d.read_pos], s2 = d.ring[(d.read_pos + 1) & 31];
    const int32_t s1 = d.ring[(d.read_pos + 2) & 31], s0 = d.ring[(d.read_pos + 3) & 31];
    sample = (s3 * spu_gauss_table[255 - i] + s2 * spu_gauss_table[511 - i] + s1 * spu_gauss_table[256 + i] +
              s0 * spu_gauss_table[i]) >>
             15;
  }
  const int32_t out = (sample * voice.env_level) >> 15;

  if (source_play_delay[v] == 0) {
    adsr_step(v, voice);
    int32_t step = regs[kVoicePitch];
    if (v != 0 && ((pmon >> v) & 1u)) step += (static_cast<int16_t>(regs[kVoicePitch]) * source_prev_out) >> 15;
    if (step > 0x3FFF) step = 0x3FFF;
    const int32_t t = static_cast<int32_t>(voice.counter) + step;
    d.count = static_cast<uint8_t>(d.count - (t >> 12));
    d.read_pos = static_cast<uint8_t>((d.read_pos + (t >> 12)) & 31);
    voice.counter = static_cast<uint32_t>(t & 0xFFF);
  } else {
    --source_play_delay[v];
  }
  source_prev_out = out;
  voice.pos = d.read_pos;

  if (v == 1) capture_store(0x0800u + capture_pos, static_cast<int16_t>(out));
  if (v == 3) capture_store(0x0C00u + capture_pos, static_cast<int16_t>(out));
  if (out != 0) {
    const int32_t l = (effective_volume(regs[kVoiceVolL], sweep_voice_env[2 * v]) * out) >> 15;
    const int32_t r = (effective_volume(regs[kVoiceVolR], sweep_voice_env[2 * v + 1]) * out) >> 15;
    sums.dry_l += l;
    sums.dry_r += r;
    if ((eon >> v) & 1u) {
      sums.rev_l += l;
      sums.rev_r += r;
    }
  }
}

// ---- Reverb at 22.05 kHz behind the resampler ----

inline int32_t reg_s(uint32_t index) { return static_cast<int16_t>(spu_regs[index]); }

struct ReverbArea {
  uint32_t base_units;  // mBASE x 4 (16-bit units)
  bool write_enable;

  uint32_t address(uint32_t o) const {
    uint32_t x = (rev_cur >> 1) + (o & 0x3FFFFu);
    if (x & (1u << 18)) x += base_units;
    return (x * 2u) & 0x7FFFEu;
  }
  int32_t read(uint32_t o) const {
    const uint32_t a = address(o);
    spu_irq_check(a, 2);
    return static_cast<int16_t>(static_cast<uint16_t>(spu_ram[a] | (spu_ram[a + 1] << 8)));
  }
  void write(uint32_t o, int32_t value) const {
    if (!write_enable) return;
    const uint32_t a = address(o);
    spu_irq_check(a, 2);
    const uint16_t v = static_cast<uint16_t>(value);
    spu_ram[a] = static_cast<uint8_t>(v);
    spu_ram[a + 1] = static_cast<uint8_t>(v >> 8);
  }
};

inline uint32_t units(uint32_t index) { return uint32_t{spu_regs[index]} * 4u; }
inline uint32_t apf_units(uint32_t m, uint32_t d) {
  return uint32_t{static_cast<uint16_t>(spu_regs[m] - spu_regs[d])} * 4u;
}
inline int32_t negated(int32_t v) { return v == -0x8000 ? 0x7FFF : -v; }

struct ChannelRegs {
  uint32_t m_same, m_diff, d_same, d_diff, comb[4], m_apf1, m_apf2, d_apf1, d_apf2, v_in;
};
const ChannelRegs kLeft = {kRegMLSame, kRegMLDiff, kRegDLSame, kRegDRDiff,
                           {kRegMLComb1, kRegMLComb2, kRegMLComb3, kRegMLComb4},
                           kRegMLApf1, kRegMLApf2, kRegDApf1, kRegDApf2, kRegVLIn};
const ChannelRegs kRight = {kRegMRSame, kRegMRDiff, kRegDRSame, kRegDLDiff,
                            {kRegMRComb1, kRegMRComb2, kRegMRComb3, kRegMRComb4},
                            kRegMRApf1, kRegMRApf2, kRegDApf1, kRegDApf2, kRegVRIn};

int16_t reverb_channel(const ReverbArea& w, const ChannelRegs& c, int ch, uint32_t p) {
  // 1: the decimating half-band filter over the 44.1 kHz input.
  int32_t acc = 0x4000 * src_rvb_in[ch * 64 + ((p - 19) & 63)];
  for (int k = 0; k < 20; ++k) acc += src_rvb_halfband[k] * src_rvb_in[ch * 64 + ((p - 38 + 2 * k) & 63)];
  const int32_t in = clamp16(acc >> 15);
  // 2-3.
  const int32_t vin = (in * reg_s(c.v_in)) >> 14;
  const int32_t wall = reg_s(kRegVWall);
  const int32_t same_in = clamp16((((w.read(units(c.d_same)) * wall) >> 14) + vin) >> 1);
  const int32_t diff_in = clamp16((((w.read(units(c.d_diff)) * wall) >> 14) + vin) >> 1);
  // 4-5: the two reflections through the IIR.
  const int32_t iir = reg_s(kRegVIir);
  const auto reflect = [&](uint32_t m, int32_t input) {
    const int32_t q = w.read(units(m) - 1);
    int32_t value;
    if (iir == -0x8000) {
      if (q == -0x8000) {
        value = (input * iir) >> 15;
        if (value == 0x8000) value = 0x7FFF;
      } else {
        value = clamp16(((((-q) * 65536) >> 14) + ((input * iir) >> 14)) >> 1);
      }
    } else {
      value = clamp16((((q * (0x8000 - iir)) >> 14) + ((input * iir) >> 14)) >> 1);
    }
    w.write(units(m), value);
  };
  reflect(c.m_same, same_in);
  reflect(c.m_diff, diff_in);
  // 6-9: the combs and the two all-pass stages.
  const int32_t vapf1 = reg_s(kRegVApf1), vapf2 = reg_s(kRegVApf2);
  int32_t comb = 0;
  for (int k = 0; k < 4; ++k) comb += (w.read(units(c.comb[k])) * reg_s(kRegVComb1 + k)) >> 14;
  const int32_t apf1 = w.read(apf_units(c.m_apf1, c.d_apf1));
  comb += (apf1 * negated(vapf1)) >> 14;
  const int32_t a = clamp16(comb >> 1);
  const int32_t apf2 = w.read(apf_units(c.m_apf2, c.d_apf2));
  const int32_t b = clamp16(apf1 + ((((apf2 * negated(vapf2)) >> 14) + ((a * vapf1) >> 14)) >> 1));
  w.write(units(c.m_apf1), a);
  w.write(units(c.m_apf2), b);
  return clamp16(w.read(apf_units(c.m_apf2, c.d_apf2)) + ((b * vapf2) >> 15));
}

// One frame of the reverb: its input at 44.1 kHz, its output for this frame.
void reverb_frame(int32_t in_l, int32_t in_r, uint32_t cnt, int32_t* out_l, int32_t* out_r) {
  const uint32_t p = src_rvb_pos;
  src_rvb_in[p] = clamp16(in_l);
  src_rvb_in[64 + p] = clamp16(in_r);
  int32_t l, r;
  if (!(p & 1u)) {
    const uint32_t at = ((p >> 1) - 10) & 31;
    l = src_rvb_out[at];
    r = src_rvb_out[32 + at];
  } else {
    const ReverbArea w{uint32_t{spu_regs[kRegRevBase]} * 4u, (cnt & 0x80u) != 0};
    src_rvb_out[p >> 1] = reverb_channel(w, kLeft, 0, p);
    src_rvb_out[32 + (p >> 1)] = reverb_channel(w, kRight, 1, p);
    rev_cur = (rev_cur + 2) & 0x7FFFEu;
    if (rev_cur == 0) rev_cur = uint32_t{spu_regs[kRegRevBase]} * 8u;
    int32_t acc_l = 0, acc_r = 0;
    for (int k = 0; k < 20; ++k) {
      const uint32_t at = ((p >> 1) - 19 + k) & 31;
      acc_l += src_rvb_halfband[k] * src_rvb_out[at];
      acc_r += src_rvb_halfband[k] * src_rvb_out[32 + at];
    }
    l = clamp16(acc_l >> 14);
    r = clamp16(acc_r >> 14);
  }
  src_rvb_pos = static_cast<uint8_t>((p + 1) & 63);
  *out_l = (l * reg_s(kRegRevOutVolL)) >> 15;
  *out_r = (r * reg_s(kRegRevOutVolR)) >> 15;
}

}  // namespace

void source_model_init() {
  const char* keyoff = psx::env_get("PSX_SPU_KEYOFF_MODEL");
  source_keyoff_1119 = keyoff && std::strcmp(keyoff, "refcore-1.11.9") == 0;
  const char* model = psx::env_get("PSX_GPU_DMA_MODEL");
  source_key_timing = model && (std::strcmp(model, "refcore-2.2.2-bounded-linked-list") == 0 ||
                                std::strcmp(model, "refcore-2.2.2-bounded-quad") == 0);
  source_key_on_pending = 0;
  source_key_off_pending = 0;
  std::memset(source_play_delay, 0, sizeof source_play_delay);
  std::memset(source_decode, 0, sizeof source_decode);
  source_prev_out = 0;
  std::memset(src_rvb_in, 0, sizeof src_rvb_in);
  std::memset(src_rvb_out, 0, sizeof src_rvb_out);
  src_rvb_pos = 0;
}

void source_key_on(uint32_t mask) {
  mask &= (1u << kHardwareVoices) - 1;
  if (!mask) return;
  key_on(mask);
  for (int v = 0; v < kHardwareVoices; ++v) {
    if (!(mask & (1u << v))) continue;
    SpuSourceDecode& d = source_decode[v];
    d.read_pos = 0;
    d.write_pos = 0;
    d.count = 0;
    d.repeat_written = 0;
    source_play_delay[v] = 4;
  }
}

void source_key_off(uint32_t mask) {
  mask &= (1u << kHardwareVoices) - 1;
  if (!mask) return;
  for (int v = 0; v < kHardwareVoices; ++v) {
    if (!(mask & (1u << v))) continue;
    SpuVoice& voice = voices[v];
    if (voice.env_phase == kRelease) continue;
    if (!source_keyoff_1119 && source_play_delay[v] >= 3) continue;
    voice.env_phase = kRelease;
    voice.env_counter = 0;
    spu_event_record(2, static_cast<uint32_t>(v), voice.addr);
  }
}

void source_sweep_step(SpuSweepEnv& env, uint16_t reg) { sweep_step(env, reg); }

void source_adsr_run(int v, SpuVoice& voice) { adsr_step(v, voice); }

uint32_t source_render_batch(int n, int16_t* block, int16_t* sums_out) {
  const uint32_t cnt = spucnt();
  const uint32_t pmon = spu_regs[kRegPmonLo] | (uint32_t{spu_regs[kRegPmonHi]} << 16);
  const uint32_t non = spu_regs[kRegNonLo] | (uint32_t{spu_regs[kRegNonHi]} << 16);
  const uint32_t eon = spu_regs[kRegEonLo] | (uint32_t{spu_regs[kRegEonHi]} << 16);
  uint32_t batch_peak = 0;
  for (int f = 0; f < n; ++f) {
    // 1: the main volumes as they stand, then every sweep steps.
    const int32_t main_l = effective_volume(spu_regs[kRegMainVolL], sweep_main_env[0]);
    const int32_t main_r = effective_volume(spu_regs[kRegMainVolR], sweep_main_env[1]);
    sweep_step(sweep_main_env[0], spu_regs[kRegMainVolL]);
    sweep_step(sweep_main_env[1], spu_regs[kRegMainVolR]);
    for (int v = 0; v < kHardwareVoices; ++v) {
      sweep_step(sweep_voice_env[2 * v], spu_regs[8 * v + kVoiceVolL]);
      sweep_step(sweep_voice_env[2 * v + 1], spu_regs[8 * v + kVoiceVolR]);
    }
    // 2: every hardware voice, playing or not. (The private voices' sweeps
    // step with their voices below.)
    FrameSums sums{};
    for (int v = 0; v < kHardwareVoices; ++v) voice_step(v, cnt, pmon, non, eon, sums);
    // Then the private voices, by the default model (which runs them only
    // while the SPU is enabled).
    if (cnt & 0x8000u) mix_private_voices_frame(&sums.dry_l, &sums.dry_r, &sums.rev_l, &sums.rev_r);
    // 3: muted, the voices reach nothing.
    if (!(cnt & 0x4000u)) sums.dry_l = sums.dry_r = sums.rev_l = sums.rev_r = 0;
    sums_out[2 * f] = clamp16(sums.dry_l);
    sums_out[2 * f + 1] = clamp16(sums.dry_r);
    // 4: CD audio, its capture buffers and the noise.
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
      const int32_t l = (cd_l * static_cast<int16_t>(spu_regs[kRegCdVolL])) >> 15;
      const int32_t r = (cd_r * static_cast<int16_t>(spu_regs[kRegCdVolR])) >> 15;
      sums.dry_l += l;
      sums.dry_r += r;
      if (cnt & 4u) {
        sums.rev_l += l;
        sums.rev_r += r;
      }
    }
    capture_store(0x0000u + capture_pos, cd_l);
    capture_store(0x0400u + capture_pos, cd_r);
    capture_pos = (capture_pos + 2) & 0x3FFu;
    noise_clock(cnt);
    // 5: the reverb, then the mix.
    int32_t rev_l, rev_r;
    reverb_frame(sums.rev_l, sums.rev_r, cnt, &rev_l, &rev_r);
    int32_t mix_l = (int32_t{clamp16(sums.dry_l + rev_l)} * main_l) >> 15;
    int32_t mix_r = (int32_t{clamp16(sums.dry_r + rev_r)} * main_r) >> 15;
    if (mix_l == 0x8000) mix_l = 0x7FFF;
    if (mix_r == 0x8000) mix_r = 0x7FFF;
    block[2 * f] = static_cast<int16_t>(mix_l);
    block[2 * f + 1] = static_cast<int16_t>(mix_r);
    // 6-7: the keys written before this frame, and a disabled SPU's voices.
    const uint32_t off = source_key_off_pending, on = source_key_on_pending;
    source_key_off_pending = source_key_on_pending = 0;
    source_key_off(off);
    source_key_on(on);
    if (!(cnt & 0x8000u)) {
      for (int v = 0; v < kHardwareVoices; ++v) {
        voices[v].env_phase = kRelease;
        voices[v].env_level = 0;
      }
    }
    const uint32_t al = static_cast<uint32_t>(mix_l < 0 ? -mix_l : mix_l);
    const uint32_t ar = static_cast<uint32_t>(mix_r < 0 ? -mix_r : mix_r);
    const uint32_t frame_peak = std::max(al, ar);
    if (frame_peak > 0) ++nonzero_frames;
    batch_peak = std::max(batch_peak, frame_peak);
  }
  return batch_peak;
}

}  // namespace spu
