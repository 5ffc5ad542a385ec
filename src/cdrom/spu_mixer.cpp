// The SPU's mixer: renders every 44.1 kHz frame due at the current guest
// cycle (voices, CD audio, capture buffers, noise, reverb, main volume) into
// the output ring the host audio pump drains, and keeps the CD audio ring the
// drive pushes XA and CD-DA frames into.
#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "base/env_switch.h"
#include "cdrom/spu.h"
#include "cdrom/spu_envelope.h"
#include "cdrom/spu_internal.h"
#include "cdrom/spu_shadow.h"
#include "core/psx_cycles.h"

namespace spu {

bool s_frame_order = false;
uint64_t s_clock = 0;
int s_clock_valid = 0;
int s_catching_up = 0;
uint32_t capture_pos = 0;
uint64_t render_frames = 0;
uint64_t nonzero_frames = 0;
uint32_t last_peak = 0;
uint32_t peak = 0;

const uint8_t kSilentEndBlock[16] = {0x00, 0x01};

int16_t cd_ring[2 * kSpuCdRingFrames];
uint32_t cd_read_pos = 0;
uint32_t cd_write_pos = 0;
uint32_t cd_frame_count = 0;
uint64_t cd_push_frames = 0;
uint64_t cd_overflow_frames = 0;
uint64_t cd_underflow_frames = 0;

namespace {

constexpr int kBatchFrames = 2048;
constexpr uint32_t kOutFrames = 16384;

// ADPCM prediction filters (f0, f1) in 1/64 units; header bytes of 0x50 and
// above predict nothing.
constexpr int32_t kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// The work block and the voice sums of the batch being rendered.
int16_t s_block[2 * kBatchFrames];
int16_t s_voice_sums[2 * kBatchFrames];

// Output ring: interleaved left, right frames, the oldest at s_out_head.
using SpuOutputRing = int16_t[2 * kOutFrames];
SpuOutputRing s_out;
uint32_t s_out_head = 0;
uint32_t s_out_count = 0;
uint64_t s_out_drops = 0;

SpuPcmOverlayFn pcm_overlay = nullptr;
int (*s_output_suppressed)() = nullptr;

// One 16-bit store into a capture buffer, after the interrupt check.
inline void capture_store(uint32_t address, int16_t value) {
  spu_irq_check(address, 2);
  spu_ram[address] = static_cast<uint8_t>(value);
  spu_ram[address + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

// What block fetches report: SPU events (end blocks) and sound-RAM
// interrupt hits. Rendering frame by frame they are recorded and checked at
// once; rendering voice by voice they are kept with their frame and replayed
// frame by frame, in the order the console would have made them.
struct FetchSink {
  bool deferred;
  int frame;
};

struct DeferredFetch {
  int32_t frame;
  uint8_t kind;  // an SPU event kind, or 0: an interrupt check of a block
  uint8_t voice;
  uint32_t value;
};
// A batch fetches at most 294 blocks a voice (4 samples a frame), each with
// at most an event and an interrupt hit.
constexpr int kMaxDeferred = kAllVoices * 294 * 2;
DeferredFetch s_deferred[kMaxDeferred];
int s_deferred_count = 0;

inline void fetch_event(const FetchSink& sink, uint32_t kind, int v, uint32_t value) {
  if (!sink.deferred)
    spu_event_record(kind, static_cast<uint32_t>(v), value);
  else if (s_deferred_count < kMaxDeferred)
    s_deferred[s_deferred_count++] = {sink.frame, static_cast<uint8_t>(kind), static_cast<uint8_t>(v), value};
}

inline void fetch_irq(const FetchSink& sink, int v, uint32_t address) {
  if (!sink.deferred)
    spu_irq_check(address, 16);
  else if ((spu_regs[kRegSpucnt] & 0x8040u) == 0x8040u && spu_irq_hits(address, 16) &&
           s_deferred_count < kMaxDeferred)
    s_deferred[s_deferred_count++] = {sink.frame, 0, static_cast<uint8_t>(v), address};
}

// Fetches and decodes voice v's next block into cur[0..27], after keeping
// the last three samples of the block before in hist[0..2] (in the voice's
// own buffer: cur = buf, hist = buf + 28).
[[gnu::always_inline]] inline void decode_block(int v, SpuVoice& voice, const FetchSink& sink, int16_t* cur,
                                                int16_t* hist) {
  const bool hardware = v < kHardwareVoices;
  if (voice.flags & 1u) {
    // The block just played ended: jump to the repeat address, and without
    // the repeat flag the voice falls silent.
    voice.addr = voice.repeat_addr & kRamMask;
    if (!(voice.flags & 2u)) {
      voice.env_phase = kRelease;
      voice.env_level = 0;
      voice.env_counter = 0;
      if (voice.active) fetch_event(sink, 3, v, voice.repeat_addr);
    } else if (voice.active) {
      fetch_event(sink, 4, v, voice.repeat_addr);
    }
  }
  const uint32_t block_addr = voice.addr;
  const uint32_t next = (block_addr + 16u) & kRamMask;
  uint8_t block[16];
  if (voice.bank == 0) {
    fetch_irq(sink, v, block_addr);
    if (block_addr <= kRamBytes - 16)
      std::memcpy(block, spu_ram + block_addr, 16);
    else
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
  hist[0] = cur[25];
  hist[1] = cur[26];
  hist[2] = cur[27];
  int32_t h1 = voice.hist1, h2 = voice.hist2;
  // One nibble: scaled by the shift, plus the prediction from the two newest
  // samples. Rarely out of range: a predicted branch keeps the clamp off the
  // sample-to-sample dependency chain.
  auto decode = [&](uint32_t nibble) {
    int32_t sample = static_cast<int16_t>(static_cast<uint16_t>(nibble << 12)) >> shift;
    sample += (h1 * f0 + h2 * f1 + 32) >> 6;
    if (__builtin_expect(sample != static_cast<int16_t>(sample), 0)) sample = clamp16(sample);
    h2 = h1;
    h1 = sample;
    return static_cast<int16_t>(sample);
  };
  for (int b = 0; b < 14; ++b) {
    const uint32_t byte = block[2 + b];
    cur[2 * b] = decode(byte & 0xFu);
    cur[2 * b + 1] = decode(byte >> 4);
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
// The table regrouped so that the four weights of one fraction are side by
// side: g[255 - i], g[511 - i], g[256 + i], g[i].
struct GaussWeights {
  int16_t w[256][4];
  GaussWeights() {
    for (int i = 0; i < 256; ++i) {
      w[i][0] = spu_gauss_table[255 - i];
      w[i][1] = spu_gauss_table[511 - i];
      w[i][2] = spu_gauss_table[256 + i];
      w[i][3] = spu_gauss_table[i];
    }
  }
};
const GaussWeights kGauss;

// Where s(-3), s(-2), s(-1) of position p are in buf.
struct HistoryIndex {
  uint8_t at[3][32];
  HistoryIndex() {
    for (int p = 0; p < 32; ++p)
      for (int k = 1; k <= 3; ++k) at[3 - k][p] = static_cast<uint8_t>(p >= k ? p - k : 31 + p - k);
  }
};
const HistoryIndex kHistory;

inline int16_t interpolate(const SpuVoice& voice) {
  const int16_t* w = kGauss.w[(voice.counter >> 4) & 0xFFu];
  const int p = voice.pos & 31;
  const int32_t s3 = voice.buf[kHistory.at[0][p]];
  const int32_t s2 = voice.buf[kHistory.at[1][p]];
  const int32_t s1 = voice.buf[kHistory.at[2][p]];
  const int32_t s0 = voice.buf[p];
  return static_cast<int16_t>((s3 * w[0] + s2 * w[1] + s1 * w[2] + s0 * w[3]) >> 15);
}

// Per-frame values of the batch being rendered: what the frames' voices
// produce (and what they hear of the noise), gathered before each frame is
// finished.
int32_t s_main_l[kBatchFrames];
int32_t s_main_r[kBatchFrames];
int16_t s_noise[kBatchFrames];
int32_t s_dry_l[kBatchFrames];
int32_t s_dry_r[kBatchFrames];
int32_t s_rev_in_l[kBatchFrames];
int32_t s_rev_in_r[kBatchFrames];
int16_t s_cap_v1[kBatchFrames];
int16_t s_cap_v3[kBatchFrames];
// Two voices' outputs over the batch: the previous one's (for pitch
// modulation) and this one's.
int32_t s_voice_out[2][kBatchFrames];

// What does not change for a voice during a batch.
struct VoiceSetup {
  int v;
  const uint16_t* regs;
  uint16_t vol_reg_l, vol_reg_r, pitch;
  bool sweep_l, sweep_r;
  int32_t fixed_l, fixed_r;
  bool noise, reverb, modulated;
  int16_t* capture;
};

template <bool kHardware>
VoiceSetup voice_setup(int v, uint32_t pmon, uint32_t non, uint32_t eon) {
  VoiceSetup su;
  su.v = v;
  su.regs = voice_regs(v);
  su.vol_reg_l = su.regs[kVoiceVolL];
  su.vol_reg_r = su.regs[kVoiceVolR];
  su.pitch = su.regs[kVoicePitch];
  su.sweep_l = (su.vol_reg_l & 0x8000u) != 0;
  su.sweep_r = (su.vol_reg_r & 0x8000u) != 0;
  // A fixed volume's level does not change in the batch.
  su.fixed_l = effective_volume(su.vol_reg_l, sweep_voice_env[2 * v]);
  su.fixed_r = effective_volume(su.vol_reg_r, sweep_voice_env[2 * v + 1]);
  su.noise = kHardware ? ((non >> v) & 1u) != 0 : (private_modes[v - kHardwareVoices] & 1u) != 0;
  su.reverb = kHardware ? ((eon >> v) & 1u) != 0 : (private_modes[v - kHardwareVoices] & 2u) != 0;
  su.modulated = kHardware && v >= 1 && ((pmon >> v) & 1u);
  su.capture = !kHardware ? nullptr : (v == 1 ? s_cap_v1 : (v == 3 ? s_cap_v3 : nullptr));
  return su;
}

// One voice in frame f: its sweeps, then (unless the batch is idle) its
// sample into the frame's sums. `prev_out` is the previous voice's output in
// this frame; returns this voice's.
template <bool kHardware, bool kTaps>
[[gnu::always_inline]] inline int32_t voice_frame(const VoiceSetup& su, const AdsrPlan& adsr, SpuVoice& voice, int f,
                                                  int32_t prev_out, bool idle, const FetchSink& sink) {
  const int v = su.v;
  SpuSweepEnv& env_l = sweep_voice_env[2 * v];
  SpuSweepEnv& env_r = sweep_voice_env[2 * v + 1];
  if (su.sweep_l) sweep_env_step(env_l, su.vol_reg_l);
  if (su.sweep_r) sweep_env_step(env_r, su.vol_reg_r);
  if (idle) return 0;
  if (!voice.active && (!kHardware || (su.pitch == 0 && voice.pos < 28))) return 0;
  if (voice.pos >= 28) {
    decode_block(v, voice, sink, voice.buf, voice.buf + 28);
    voice.pos -= 28;
  }
  int32_t output = 0;
  if (voice.active) {
    const int32_t sample = su.noise ? s_noise[f] : interpolate(voice);
    output = clamp16((voice.env_level * sample) >> 15);
    if (kTaps) {
      // Filled in place: a record built aside and copied whole would wait
      // on its own narrow stores.
      if (SpuShadowTap* tap = spu_shadow_tap_slot(f, static_cast<uint32_t>(v))) {
        tap->s_m1 = voice.buf[voice.pos > 0 ? voice.pos - 1 : 0];
        tap->s_0 = voice.buf[voice.pos];
        tap->s_p1 = voice.buf[std::min(voice.pos + 1, 27)];
        tap->s_p2 = voice.buf[std::min(voice.pos + 2, 27)];
        tap->frac = static_cast<float>(voice.counter) / 4096.0f;
        tap->env = static_cast<uint16_t>(voice.env_level);
        tap->vol_l = static_cast<int16_t>((su.sweep_l ? env_l.level : su.fixed_l) >> 1);
        tap->vol_r = static_cast<int16_t>((su.sweep_r ? env_r.level : su.fixed_r) >> 1);
        tap->live = 1;
      }
    }
    adsr_step(voice, adsr);
  }
  if (voice.env_phase == kRelease && voice.env_level == 0) voice.active = 0;

  uint32_t step = su.pitch;
  if (su.modulated) {
    const int32_t factor = static_cast<int16_t>(prev_out) + 0x8000;
    step = static_cast<uint32_t>((factor * static_cast<int16_t>(su.pitch)) >> 15) & 0xFFFFu;
  }
  if (step > 0x4000u) step = 0x4000u;
  voice.counter += step;
  voice.pos += static_cast<int32_t>(voice.counter >> 12);
  voice.counter &= 0xFFFu;
  if (su.capture) su.capture[f] = static_cast<int16_t>(output);

  if (output != 0) {
    const int32_t l = ((su.sweep_l ? env_l.level : su.fixed_l) * output) >> 15;
    const int32_t r = ((su.sweep_r ? env_r.level : su.fixed_r) * output) >> 15;
    s_dry_l[f] += l;
    s_dry_r[f] += r;
    if (su.reverb) {
      s_rev_in_l[f] += l;
      s_rev_in_r[f] += r;
    }
  }
  return output;
}

// voice_frame over a whole batch for the mix alone (no taps), the voice's
// samples kept in one line (the three history samples, then the block's 28)
// so that the four the interpolation reads are side by side and weighed in
// one multiply-add. `kPlain`: no sweep, noise or pitch modulation, so the
// volumes and the pitch step stay as they are for the batch. Gives exactly
// voice_frame's results (the frame-by-frame order still runs voice_frame).
template <bool kHardware, bool kPlain>
void render_voice_line(const VoiceSetup& su, const AdsrPlan& adsr, SpuVoice& voice, int n, const int32_t* out_prev,
                       int32_t* out_cur) {
  const int v = su.v;
  SpuSweepEnv& env_l = sweep_voice_env[2 * v];
  SpuSweepEnv& env_r = sweep_voice_env[2 * v + 1];
  // line[k]: s(-3+k) of position 0; the block's samples from line[3]. Four
  // spare entries keep every read of four in bounds.
  alignas(16) int16_t line[36] = {};
  std::memcpy(line, voice.buf + 28, 3 * sizeof(int16_t));
  std::memcpy(line + 3, voice.buf, 28 * sizeof(int16_t));
  // What changes every frame lives in locals (registers) over the batch and
  // goes back to the voice around a block fetch and at the end.
  struct Envelope {
    int16_t env_level;
    uint32_t env_counter;
    uint8_t env_phase;
  } env{voice.env_level, voice.env_counter, voice.env_phase};
  int32_t active = voice.active;
  int32_t pos = voice.pos;
  uint32_t counter = voice.counter;
  const uint32_t plain_step = su.pitch > 0x4000u ? 0x4000u : su.pitch;
  const int32_t plain_l = su.fixed_l, plain_r = su.fixed_r;
  const int16_t* const weights = &kGauss.w[0][0];
  // Envelope steps ahead that only add quiet_inc to its counter (none known
  // yet: the first step runs in full).
  int32_t quiet = 0;
  uint32_t quiet_inc = 0;
  FetchSink sink{true, 0};
  for (int f = 0; f < n; ++f) {
    if (!kPlain) {
      if (su.sweep_l) sweep_env_step(env_l, su.vol_reg_l);
      if (su.sweep_r) sweep_env_step(env_r, su.vol_reg_r);
    }
    if (!active && (!kHardware || (su.pitch == 0 && pos < 28))) {
      out_cur[f] = 0;
      continue;
    }
    if (pos >= 28) {
      sink.frame = f;
      voice.active = active;
      voice.env_level = env.env_level;
      voice.env_counter = env.env_counter;
      voice.env_phase = env.env_phase;
      decode_block(v, voice, sink, line + 3, line);
      env = {voice.env_level, voice.env_counter, voice.env_phase};
      quiet = 0;  // an end block may have released the voice
      pos -= 28;
    }
    int32_t output = 0;
    if (active) {
      int32_t sample = 0;
      if (env.env_level == 0) {
        // Silent at this level whatever the sample: (0 x sample) >> 15.
      } else if (!kPlain && su.noise) {
        sample = s_noise[f];
      } else {
        // (s3 w0 + s2 w1) and (s1 w2 + s0 w3) in two lanes, then their sum;
        // no product or pair sum leaves 32 bits (the weights stay below
        // 0x6000), so this is the scalar sum exactly.
        const __m128i smp = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + (pos & 31)));
        const __m128i wts = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + 4 * ((counter >> 4) & 0xFFu)));
        __m128i m = _mm_madd_epi16(smp, wts);
        m = _mm_add_epi32(m, _mm_shuffle_epi32(m, 1));
        sample = static_cast<int16_t>(_mm_cvtsi128_si32(m) >> 15);
      }
      output = clamp16((env.env_level * sample) >> 15);
      if (quiet > 0) {
        --quiet;
        env.env_counter += quiet_inc;
      } else {
        adsr_step(env, adsr);
        quiet = adsr_quiet_steps(env, adsr, &quiet_inc);
      }
    }
    if (env.env_phase == kRelease && env.env_level == 0) active = 0;

    uint32_t step = plain_step;
    if (!kPlain) {
      step = su.pitch;
      if (su.modulated) {
        const int32_t factor = static_cast<int16_t>(out_prev[f]) + 0x8000;
        step = static_cast<uint32_t>((factor * static_cast<int16_t>(su.pitch)) >> 15) & 0xFFFFu;
      }
      if (step > 0x4000u) step = 0x4000u;
    }
    counter += step;
    pos += static_cast<int32_t>(counter >> 12);
    counter &= 0xFFFu;
    if (su.capture) su.capture[f] = static_cast<int16_t>(output);

    if (output != 0) {
      const int32_t vl = kPlain ? plain_l : (su.sweep_l ? env_l.level : su.fixed_l);
      const int32_t vr = kPlain ? plain_r : (su.sweep_r ? env_r.level : su.fixed_r);
      const int32_t l = (vl * output) >> 15;
      const int32_t r = (vr * output) >> 15;
      s_dry_l[f] += l;
      s_dry_r[f] += r;
      if (su.reverb) {
        s_rev_in_l[f] += l;
        s_rev_in_r[f] += r;
      }
    }
    out_cur[f] = output;
  }
  voice.active = active;
  voice.pos = pos;
  voice.counter = counter;
  voice.env_level = env.env_level;
  voice.env_counter = env.env_counter;
  voice.env_phase = env.env_phase;
  std::memcpy(voice.buf + 28, line, 3 * sizeof(int16_t));
  std::memcpy(voice.buf, line + 3, 28 * sizeof(int16_t));
}

// Voice v over the whole batch, on a private copy of the voice so that its
// fields can live in registers.
template <bool kHardware, bool kTaps>
void render_voice(int v, int n, bool idle, uint32_t pmon, uint32_t non, uint32_t eon, const int32_t* out_prev,
                  int32_t* out_cur) {
  const VoiceSetup su = voice_setup<kHardware>(v, pmon, non, eon);
  const AdsrPlan adsr = adsr_plan(su.regs);
  SpuVoice voice = voices[v];
  FetchSink sink{true, 0};
  if (idle) {
    for (int f = 0; f < n; ++f) voice_frame<kHardware, kTaps>(su, adsr, voice, f, 0, true, sink);
    return;
  }
  if (!kTaps) {
    // A voice that neither plays nor fetches, without a sweep, does nothing
    // in any frame of the batch but answer 0.
    if (!voice.active && (!kHardware || (su.pitch == 0 && voice.pos < 28)) && !su.sweep_l && !su.sweep_r) {
      // Only the next voice reads this output, and only when its pitch is
      // modulated by it.
      if (v + 1 < kHardwareVoices && ((pmon >> (v + 1)) & 1u))
        std::memset(out_cur, 0, sizeof(int32_t) * static_cast<size_t>(n));
      return;
    }
    if (!su.sweep_l && !su.sweep_r && !su.noise && !su.modulated)
      render_voice_line<kHardware, true>(su, adsr, voice, n, out_prev, out_cur);
    else
      render_voice_line<kHardware, false>(su, adsr, voice, n, out_prev, out_cur);
    voices[v] = voice;
    return;
  }
  for (int f = 0; f < n; ++f) {
    sink.frame = f;
    out_cur[f] = voice_frame<kHardware, kTaps>(su, adsr, voice, f, out_prev[f], false, sink);
  }
  voices[v] = voice;
}

// Whether a voice could fetch a block this batch from sound RAM that the
// batch itself writes (the capture buffers, and the reverb work area while
// the reverb may write): such a voice must hear those writes frame by frame.
// Walks each voice's block chain as far as it could get in the batch: at its
// own pitch step (the same every frame) for a hardware voice without pitch
// modulation, at the highest step for the others.
bool fetches_reach_written_ram(int n, int nvoices, uint32_t cnt, uint32_t pmon) {
  const uint32_t reverb_base = (cnt & 0x80u) ? uint32_t{spu_regs[kRegRevBase]} * 8u : kRamBytes;
  const auto written = [&](uint32_t a) { return a < 0x1000u || a + 16u > reverb_base; };
  for (int v = 0; v < nvoices; ++v) {
    const SpuVoice& voice = voices[v];
    if (voice.bank != 0) continue;
    if (v >= kHardwareVoices && !voice.active) continue;
    if (v < kHardwareVoices && !voice.active && spu_regs[8 * v + kVoicePitch] == 0 && voice.pos < 28) continue;
    int64_t advance = int64_t{4} * n;
    if (v < kHardwareVoices && !(v >= 1 && ((pmon >> v) & 1u))) {
      const uint32_t step = std::min<uint32_t>(spu_regs[8 * v + kVoicePitch], 0x4000u);
      advance = (int64_t{voice.counter} + int64_t{n} * step) >> 12;
    }
    const int fetches = static_cast<int>((voice.pos + advance) / 28 + 1);
    uint32_t addr = voice.addr, repeat = voice.repeat_addr;
    uint8_t flags = voice.flags;
    for (int i = 0; i < fetches; ++i) {
      if (flags & 1u) addr = repeat & kRamMask;
      if (written(addr)) return true;
      flags = spu_ram[(addr + 1) & kRamMask];
      if (flags & 4u) repeat = addr;
      addr = (addr + 16u) & kRamMask;
    }
  }
  return false;
}

// Everything of frame f after its voices: CD audio, the capture buffers, the
// reverb and the mix; returns the frame's peak.
uint32_t finish_frame(int f, uint32_t cnt, bool taps) {
  int32_t dry_l = s_dry_l[f], dry_r = s_dry_r[f];
  int32_t rev_in_l = s_rev_in_l[f], rev_in_r = s_rev_in_r[f];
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
    const int32_t l = (cd_l * static_cast<int16_t>(spu_regs[kRegCdVolL])) >> 15;
    const int32_t r = (cd_r * static_cast<int16_t>(spu_regs[kRegCdVolR])) >> 15;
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
  capture_store(0x0800u + capture_pos, s_cap_v1[f]);
  capture_store(0x0C00u + capture_pos, s_cap_v3[f]);
  capture_pos = (capture_pos + 2) & 0x3FFu;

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
  int32_t mix_l = (int32_t{clamp16(dry_l + rev_l)} * s_main_l[f]) >> 15;
  int32_t mix_r = (int32_t{clamp16(dry_r + rev_r)} * s_main_r[f]) >> 15;
  if (mix_l == 0x8000) mix_l = 0x7FFF;
  if (mix_r == 0x8000) mix_r = 0x7FFF;
  s_block[2 * f] = static_cast<int16_t>(mix_l);
  s_block[2 * f + 1] = static_cast<int16_t>(mix_r);
  if (taps)
    spu_shadow_tap_end_frame(f, static_cast<int16_t>(s_main_l[f] >> 1), static_cast<int16_t>(s_main_r[f] >> 1), 1);

  // 10.
  const uint32_t al = static_cast<uint32_t>(mix_l < 0 ? -mix_l : mix_l);
  const uint32_t ar = static_cast<uint32_t>(mix_r < 0 ? -mix_r : mix_r);
  const uint32_t frame_peak = std::max(al, ar);
  if (frame_peak > 0) ++nonzero_frames;
  return frame_peak;
}

// The deferred fetch reports sorted by frame (stably: voice order within a
// frame), and where each frame's run starts.
DeferredFetch s_deferred_sorted[kMaxDeferred];
int s_deferred_start[kBatchFrames + 1];

void sort_deferred(int n) {
  std::fill(s_deferred_start, s_deferred_start + n + 1, 0);
  for (int i = 0; i < s_deferred_count; ++i) ++s_deferred_start[s_deferred[i].frame + 1];
  for (int f = 0; f < n; ++f) s_deferred_start[f + 1] += s_deferred_start[f];
  int fill[kBatchFrames];
  std::copy(s_deferred_start, s_deferred_start + n, fill);
  for (int i = 0; i < s_deferred_count; ++i) s_deferred_sorted[fill[s_deferred[i].frame]++] = s_deferred[i];
}

void replay_deferred(int f) {
  for (int i = s_deferred_start[f]; i < s_deferred_start[f + 1]; ++i) {
    const DeferredFetch& d = s_deferred_sorted[i];
    if (d.kind == 0)
      spu_irq_check(d.value, 16);
    else
      spu_event_record(d.kind, d.voice, d.value);
  }
}

void finish_batch(int n, bool suppressed, bool enabled, uint32_t batch_peak);

// One batch of n frames (n <= kBatchFrames). Voices are normally rendered one
// after another over the whole batch, and then the frames are finished in
// order; when a voice could read sound RAM the batch writes, the batch is
// rendered frame by frame instead. Both orders give the same result.
void render_batch(int n, bool suppressed) {
  const uint32_t cnt = spucnt();
  spu_regs[kRegSpustat] = static_cast<uint16_t>(cnt & 0x3Fu);
  const int nvoices = private_enabled ? kAllVoices : kHardwareVoices;
  const bool enabled = (cnt & 0x8000u) != 0;
  const bool taps = spu_shadow_enabled();
  bool idle = false;
  if (source_key_timing) {
    // The reference model renders every frame itself (no voice taps: the
    // enhanced mix stays silent and unproven there).
    if (taps) spu_shadow_tap_begin_batch(n);
    const uint32_t batch_peak = source_render_batch(n, s_block, s_voice_sums);
    finish_batch(n, suppressed, enabled, batch_peak);
    return;
  }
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
  uint32_t batch_peak = 0;

  if (!enabled) {
    // The capture buffers still run (with zeros); nothing else moves.
    for (int f = 0; f < n; ++f) {
      for (uint32_t base = 0; base < 0x1000u; base += 0x400u) {
        spu_ram[base + capture_pos] = 0;
        spu_ram[base + capture_pos + 1] = 0;
      }
      capture_pos = (capture_pos + 2) & 0x3FFu;
    }
    std::memset(s_block, 0, 4u * static_cast<size_t>(n));
  } else {
    // 1-2 (main): the main volumes each frame uses, taken before they sweep;
    // 7 ahead of time: the noise each frame's voices hear, then its clock.
    // Neither depends on anything else of the frame.
    for (int f = 0; f < n; ++f) {
      s_main_l[f] = effective_volume(spu_regs[kRegMainVolL], sweep_main_env[0]);
      s_main_r[f] = effective_volume(spu_regs[kRegMainVolR], sweep_main_env[1]);
      sweep_env_step(sweep_main_env[0], spu_regs[kRegMainVolL]);
      sweep_env_step(sweep_main_env[1], spu_regs[kRegMainVolR]);
      s_noise[f] = static_cast<int16_t>(noise_lfsr);
      noise_clock(cnt);
    }
    const size_t bytes = 4u * static_cast<size_t>(n);
    std::memset(s_dry_l, 0, bytes);
    std::memset(s_dry_r, 0, bytes);
    std::memset(s_rev_in_l, 0, bytes);
    std::memset(s_rev_in_r, 0, bytes);
    std::memset(s_cap_v1, 0, 2u * static_cast<size_t>(n));
    std::memset(s_cap_v3, 0, 2u * static_cast<size_t>(n));
    const uint32_t pmon = spu_regs[kRegPmonLo] | (uint32_t{spu_regs[kRegPmonHi]} << 16);
    const uint32_t non = spu_regs[kRegNonLo] | (uint32_t{spu_regs[kRegNonHi]} << 16);
    const uint32_t eon = spu_regs[kRegEonLo] | (uint32_t{spu_regs[kRegEonHi]} << 16);

    if (!idle && (s_frame_order || fetches_reach_written_ram(n, nvoices, cnt, pmon))) {
      // 2-3 and the rest, frame by frame.
      VoiceSetup setups[kAllVoices];
      AdsrPlan plans[kAllVoices];
      // A voice that neither plays nor fetches, without a sweep, answers 0
      // in every frame of the batch and changes nothing (no register write
      // comes inside a batch to start it), so a frame walks only the others:
      // in order, each knowing whether the voice before it is one of them (a
      // silent voice hands 0 on to the next one's pitch modulation).
      uint8_t live[kAllVoices];
      bool prev_live[kAllVoices];
      int nlive = 0;
      for (int v = 0; v < nvoices; ++v) {
        setups[v] = v < kHardwareVoices ? voice_setup<true>(v, pmon, non, eon) : voice_setup<false>(v, pmon, non, eon);
        plans[v] = adsr_plan(setups[v].regs);
        const SpuVoice& voice = voices[v];
        const bool silent = !taps && !voice.active &&
                            (v >= kHardwareVoices || (setups[v].pitch == 0 && voice.pos < 28)) &&
                            !setups[v].sweep_l && !setups[v].sweep_r;
        if (silent) continue;
        prev_live[nlive] = nlive > 0 && live[nlive - 1] == v - 1;
        live[nlive++] = static_cast<uint8_t>(v);
      }
      const FetchSink sink{false, 0};
      for (int f = 0; f < n; ++f) {
        int32_t prev = 0;
        for (int i = 0; i < nlive; ++i) {
          const int v = live[i];
          if (!prev_live[i]) prev = 0;
          SpuVoice& voice = voices[v];
          if (v < kHardwareVoices)
            prev = taps ? voice_frame<true, true>(setups[v], plans[v], voice, f, prev, false, sink)
                        : voice_frame<true, false>(setups[v], plans[v], voice, f, prev, false, sink);
          else
            prev = taps ? voice_frame<false, true>(setups[v], plans[v], voice, f, prev, false, sink)
                        : voice_frame<false, false>(setups[v], plans[v], voice, f, prev, false, sink);
        }
        batch_peak = std::max(batch_peak, finish_frame(f, cnt, taps));
      }
    } else {
      // 2-3: every voice over the batch; then each frame's fetch reports in
      // their order, and the rest of the frame.
      s_deferred_count = 0;
      std::memset(s_voice_out[1], 0, bytes);
      for (int v = 0; v < nvoices; ++v) {
        const int32_t* prev = s_voice_out[(v + 1) & 1];
        int32_t* cur = s_voice_out[v & 1];
        if (v < kHardwareVoices)
          (taps ? render_voice<true, true> : render_voice<true, false>)(v, n, idle, pmon, non, eon, prev, cur);
        else
          (taps ? render_voice<false, true> : render_voice<false, false>)(v, n, idle, pmon, non, eon, prev, cur);
      }
      sort_deferred(n);
      for (int f = 0; f < n; ++f) {
        replay_deferred(f);
        batch_peak = std::max(batch_peak, finish_frame(f, cnt, taps));
      }
    }
  }

  finish_batch(n, suppressed, enabled, batch_peak);
}

// The batch end: statistics, the enhanced mix, the overlay, the trace taps
// and the output ring.
void finish_batch(int n, bool suppressed, bool enabled, uint32_t batch_peak) {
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

void mix_private_voices_frame(int32_t* dry_l, int32_t* dry_r, int32_t* rev_l, int32_t* rev_r) {
  if (!private_enabled) return;
  // Frame 0 of the batch buffers, which the reference model does not use.
  s_dry_l[0] = s_dry_r[0] = s_rev_in_l[0] = s_rev_in_r[0] = 0;
  s_noise[0] = static_cast<int16_t>(noise_lfsr);
  const FetchSink sink{false, 0};
  for (int v = kHardwareVoices; v < kAllVoices; ++v) {
    const VoiceSetup su = voice_setup<false>(v, 0, 0, 0);
    voice_frame<false, false>(su, adsr_plan(su.regs), voices[v], 0, 0, false, sink);
  }
  *dry_l += s_dry_l[0];
  *dry_r += s_dry_r[0];
  *rev_l += s_rev_in_l[0];
  *rev_r += s_rev_in_r[0];
}

void mixer_reset() {
  // A diagnostic switch: every batch frame by frame (slower, the same sound).
  s_frame_order = psx::env_set("PSX_SPU_FRAME_ORDER");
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

