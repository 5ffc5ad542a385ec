#pragma once
// The SPU's per-sample state machines, inline because the mixer runs them
// for every voice at 44.1 kHz: the ADSR envelope, the volume sweeps and the
// noise generator.
//
// Envelopes and sweeps share the console's rule for a 7-bit rate R (bits 6-2
// a shift, bits 1-0 step bits): each sample a counter grows by an increment
// and, when it reaches bit 15, restarts at 0 while the level takes one step.
// Slow rates grow the counter slowly; fast rates take bigger steps.
// Exponential decreases scale the step by the level; exponential increases
// slow down once the level has passed 0x5FFF.

#include <cstdint>

#include "cdrom/spu_internal.h"

namespace spu {

// The counter increment of rate r. `slow_high`: an exponential increase past
// 0x5FFF. `never`: a rate that never steps (its increment may stay 0).
inline uint32_t env_inc(uint32_t r, bool slow_high, bool never) {
  uint32_t inc = 0x8000u;
  if (r >= 48) {
    const uint32_t down = (r >> 2) - 11;
    inc = down >= 16 ? 0u : (0x8000u >> down);
  }
  if (slow_high) {
    if (r >= 44)
      inc >>= 2;
    else if (r >= 40)
      inc >>= 1;
  }
  if (inc == 0 && !never) inc = 1;
  return inc;
}

// The step of rate r from its base (7 - step bits to increase, -(8 - step
// bits) to decrease).
inline int32_t env_step(uint32_t r, int32_t base, bool slow_high, bool exp_decrease, int32_t level) {
  int32_t step = r < 44 ? base * (1 << (11 - (r >> 2))) : base;
  if (exp_decrease) step = (step * level) >> 15;
  if (slow_high) {
    if (r < 40)
      step >>= 2;
    else if (r < 44)
      step >>= 1;
  }
  return step;
}

// Adds the increment; true when the counter overflowed into bit 15.
inline bool env_tick(uint32_t& counter, uint32_t inc) {
  counter += inc;
  if (!(counter & 0x8000u)) return false;
  counter = 0;
  return true;
}

// What a voice's ADSR registers say for each phase (attack, decay, sustain,
// release), worked out once: the rate, the step base, the counter increment
// (and the slowed one of an exponential increase past 0x5FFF), and the mode.
//
// The ADSR word is (high register << 16) | low register: attack exponential
// bit 15, attack rate bits 14-8, decay shift bits 7-4, sustain level bits
// 3-0, sustain exponential bit 31, sustain decrease bit 30, sustain rate bits
// 28-22, release exponential bit 21, release shift bits 20-16.
struct AdsrPlan {
  uint32_t r[4];
  int32_t base[4];
  uint32_t inc[4];
  uint32_t inc_high[4];
  bool exp_up[4];
  bool exp_down[4];
  bool sustain_decrease;
  int32_t sustain_level;  // decay ends below (level + 1) x 0x800
};

inline AdsrPlan adsr_plan(const uint16_t* regs) {
  const uint32_t adsr = (uint32_t{regs[kVoiceAdsrHi]} << 16) | regs[kVoiceAdsrLo];
  AdsrPlan p{};
  const uint32_t attack = (adsr >> 8) & 0x7Fu;
  const uint32_t decay = ((adsr >> 4) & 0xFu) * 4;
  const uint32_t sustain = (adsr >> 22) & 0x7Fu;
  const uint32_t release = ((adsr >> 16) & 0x1Fu) * 4;
  const bool sustain_exp = (adsr & 0x80000000u) != 0;
  p.sustain_decrease = (adsr & 0x40000000u) != 0;
  p.sustain_level = static_cast<int32_t>(((adsr & 0xFu) + 1) * 0x800u);
  p.r[kAttack] = attack;
  p.base[kAttack] = 7 - static_cast<int32_t>(attack & 3);
  p.exp_up[kAttack] = (adsr & 0x8000u) != 0;
  p.r[kDecay] = decay;
  p.base[kDecay] = -8;
  p.exp_down[kDecay] = true;
  p.r[kSustain] = sustain;
  p.base[kSustain] = p.sustain_decrease ? -(8 - static_cast<int32_t>(sustain & 3)) : 7 - static_cast<int32_t>(sustain & 3);
  p.exp_up[kSustain] = sustain_exp && !p.sustain_decrease;
  p.exp_down[kSustain] = sustain_exp && p.sustain_decrease;
  p.r[kRelease] = release;
  p.base[kRelease] = -8;
  p.exp_down[kRelease] = (adsr & 0x200000u) != 0;
  // Attack and sustain at 0x7F and release at shift 31 never step.
  const bool never[4] = {attack == 0x7F, false, sustain == 0x7F, release >= 0x7C};
  for (int i = 0; i < 4; ++i) {
    p.inc[i] = env_inc(p.r[i], false, never[i]);
    p.inc_high[i] = env_inc(p.r[i], true, never[i]);
  }
  return p;
}

// One sample of a voice's ADSR envelope: on the voice, or on anything with
// its three envelope fields (the mixer keeps them in locals over a batch).
template <typename Voice>
[[gnu::always_inline]] inline void adsr_step(Voice& voice, const AdsrPlan& p) {
  uint32_t phase = voice.env_phase;
  if (phase > kRelease) return;
  // Attack at full level moves on, and decay takes its step in this sample.
  if (phase == kAttack && voice.env_level == 0x7FFF) voice.env_phase = phase = kDecay;
  const bool high = p.exp_up[phase] && (voice.env_level & 0x7FFF) >= 0x6000;
  if (env_tick(voice.env_counter, high ? p.inc_high[phase] : p.inc[phase])) {
    const int32_t old = voice.env_level;
    const int32_t step = env_step(p.r[phase], p.base[phase], high, p.exp_down[phase], old);
    if (phase == kAttack) {
      // An overflow past the top is caught at full level.
      const int16_t next = static_cast<int16_t>(old + step);
      voice.env_level = (old >= 0 && next < 0) ? int16_t{0x7FFF} : next;
    } else if (phase == kSustain) {
      const int16_t next = static_cast<int16_t>(old + step);
      voice.env_level = next < 0 ? (p.sustain_decrease ? int16_t{0} : int16_t{0x7FFF}) : next;
    } else {
      const int32_t next = old + step;
      voice.env_level = static_cast<int16_t>(next < 0 ? 0 : next);
    }
  }
  if (phase == kDecay && voice.env_level < p.sustain_level) voice.env_phase = kSustain;
}

// After an adsr_step: how many of the following steps are known to do
// nothing but add `*inc` to the envelope counter (no tick, so the level and
// the phase stay, and with them the increment), before one that must run in
// full again. 0 when the next step may change more than the counter; a
// phase that never steps answers a number past any batch with an increment
// of 0.
template <typename Voice>
[[gnu::always_inline]] inline int32_t adsr_quiet_steps(const Voice& voice, const AdsrPlan& p, uint32_t* inc) {
  constexpr int32_t kForever = 1 << 30;
  const uint32_t phase = voice.env_phase;
  *inc = 0;
  if (phase > kRelease) return kForever;
  // Attack at full level moves on at the next step.
  if (phase == kAttack && voice.env_level == 0x7FFF) return 0;
  // A counter from outside the usual range (a snapshot) runs step by step.
  if (voice.env_counter >= 0x8000u) return 0;
  const bool high = p.exp_up[phase] && (voice.env_level & 0x7FFF) >= 0x6000;
  const uint32_t step = high ? p.inc_high[phase] : p.inc[phase];
  if (step == 0) return kForever;
  // Steps k = 1, 2, ... stay below bit 15 while counter + k x step < 0x8000.
  const uint32_t room = 0x8000u - voice.env_counter;
  if (step >= room) return 0;
  *inc = step;
  return static_cast<int32_t>((room - 1) / step);
}

inline void adsr_run(int v, SpuVoice& voice) { adsr_step(voice, adsr_plan(voice_regs(v))); }

// One sample of a volume sweep; a register with bit 15 clear is a fixed
// volume (its level was set when it was written). Bit 14 exponential, bit 13
// decrease, bit 12 negative phase (the level sweeps below 0), bits 6-0 rate.
inline void sweep_env_step(SpuSweepEnv& env, uint16_t reg) {
  if (!(reg & 0x8000u)) return;
  const bool exp = (reg & 0x4000u) != 0;
  const bool decrease = (reg & 0x2000u) != 0;
  const bool negative = (reg & 0x1000u) != 0;
  const uint32_t r = reg & 0x7Fu;
  int32_t m = 0;
  if (!negative)
    m = env.level > 0 ? env.level : 0;
  else if (env.level <= 0)
    m = env.level == -0x8000 ? 0x7FFF : -env.level;
  const bool high = exp && !decrease && m > 0x5FFF;
  if (!env_tick(env.counter, env_inc(r, high, r == 0x7F))) return;
  const int32_t base = decrease ? -(8 - static_cast<int32_t>(r & 3)) : 7 - static_cast<int32_t>(r & 3);
  int32_t next = m + env_step(r, base, high, exp && decrease, m);
  next = next < 0 ? 0 : (next > 0x7FFF ? 0x7FFF : next);
  env.level = static_cast<int16_t>(negative ? -next : next);
}

// One sample of the noise generator: a 3-bit counter clocked by SPUCNT's
// noise shift (bits 13-10) and step (bits 9-8) shifts the register once it
// passes 7.
inline void noise_clock(uint32_t cnt) {
  const uint32_t shift = (cnt >> 10) & 0xFu;
  const uint32_t step = shift == 15 ? 4u : ((cnt >> 8) & 3u) + 4u;
  const uint32_t inc = 1u << shift;
  const uint32_t fraction = (noise_timer & (0u - inc) & 0x3FFFu) + inc;
  const uint32_t count = ((noise_timer >> 14) & 7u) + step * (fraction >> 14);
  noise_timer = (fraction & 0x3FFFu) | ((count << 14) & 0x1C000u);
  if (count > 7) {
    const uint32_t bit = ~((noise_lfsr >> 15) ^ (noise_lfsr >> 12) ^ (noise_lfsr >> 11) ^ (noise_lfsr >> 10)) & 1u;
    noise_lfsr = static_cast<uint16_t>((noise_lfsr << 1) | bit);
  }
}

}  // namespace spu
