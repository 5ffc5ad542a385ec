// The SPU's register file, key on and key off, the ADSR envelope, the volume
// sweeps, the noise generator, the sound RAM interrupt and spu_init.
#include "cdrom/spu.h"

#include <cstring>

#include "cdrom/spu_internal.h"
#include "cdrom/spu_shadow.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"

namespace spu {

uint16_t spu_regs[256];
uint8_t spu_ram[kRamBytes];
SpuVoice voices[kAllVoices];
SpuSweepEnv sweep_main_env[2];
SpuSweepEnv sweep_voice_env[2 * kAllVoices];
uint32_t kon_latch = 0;
uint32_t koff_latch = 0;
uint32_t endx_latch = 0;
uint32_t key_on_count = 0;
uint8_t irq_flag = 0;
uint32_t transfer_addr = 0;
uint32_t noise_timer = 0;
uint16_t noise_lfsr = 0;
uint64_t s_sample_event_cycle = 0;
uint64_t s_sample_cycle_carry = 0;
uint16_t private_regs[kHardwareVoices][8];
uint8_t private_modes[kHardwareVoices];
int32_t private_enabled = 0;
bool source_key_timing = false;
bool source_keyoff_1119 = false;

namespace {

// The step an envelope takes when its counter overflows, and what the
// counter grows by each sample.
struct EnvRate {
  int32_t step;
  uint32_t inc;
};

// The console's rule for a 7-bit rate R (bits 6-2 shift, bits 1-0 step
// bits). `base` is the step at the slowest scale (positive to increase);
// `slow_high` is set when an exponential increase has passed 0x5FFF, where
// the envelope slows down; `exp_decrease` scales the step by the level.
// `never` marks the rates that never step.
EnvRate env_rate(uint32_t r, int32_t base, bool slow_high, bool exp_decrease, int32_t level,
                 bool never) {
  const uint32_t shift = r >> 2;
  EnvRate out{base, 0x8000u};
  if (r < 44) {
    out.step = base * (1 << (11 - shift));
  } else if (r >= 48) {
    const uint32_t down = shift - 11;
    out.inc = down >= 16 ? 0u : (0x8000u >> down);
  }
  if (exp_decrease) out.step = (out.step * level) >> 15;
  if (slow_high) {
    if (r < 40) {
      out.step >>= 2;
    } else if (r < 44) {
      out.step >>= 1;
      out.inc >>= 1;
    } else {
      out.inc >>= 2;
    }
  }
  if (out.inc == 0 && !never) out.inc = 1;
  return out;
}

// Adds the counter increment; true when the counter overflowed into bit 15
// (the counter restarts at 0 and the level takes its step).
inline bool env_tick(uint32_t& counter, uint32_t inc) {
  counter += inc;
  if (!(counter & 0x8000u)) return false;
  counter = 0;
  return true;
}

void decay_step(SpuVoice& voice, uint32_t adsr) {
  const uint32_t r = ((adsr >> 4) & 0xFu) * 4;
  const EnvRate rate = env_rate(r, -8, false, true, voice.env_level, false);
  if (env_tick(voice.env_counter, rate.inc)) {
    const int32_t next = voice.env_level + rate.step;
    voice.env_level = static_cast<int16_t>(next < 0 ? 0 : next);
  }
  if (voice.env_level < static_cast<int32_t>(((adsr & 0xFu) + 1) * 0x800u)) voice.env_phase = kSustain;
}

// Voice v's register word when v is a hardware voice (private voices never
// appear in the guest's registers).
inline void set_hw_reg(int v, uint32_t offset, uint16_t value) {
  if (v < kHardwareVoices) spu_regs[8 * v + offset] = value;
}

void volume_write(SpuSweepEnv& env, uint16_t value) {
  if (!(value & 0x8000u)) env.level = static_cast<int16_t>(static_cast<uint16_t>(value << 1));
  env.counter = 0;
}

uint16_t volume_read(uint16_t reg, const SpuSweepEnv& env) {
  return (reg & 0x8000u) ? static_cast<uint16_t>(env.level) : reg;
}

}  // namespace

void key_on(uint32_t mask) {
  for (int v = 0; v < kHardwareVoices; ++v) {
    if (!(mask & (1u << v))) continue;
    SpuVoice& voice = voices[v];
    // The bank binding is consumed; everything the last note left behind
    // (history, flags, envelope) starts afresh. pos 28 fetches the first
    // block at the next rendered frame.
    const uint32_t bank = voice.next_bank;
    voice = SpuVoice{};
    voice.bank = bank;
    voice.active = 1;
    voice.pos = 28;
    voice.env_phase = kAttack;
    voice.repeat_addr = (uint32_t{spu_regs[8 * v + kVoiceRepeat]} * 8u) & 0x7FFF0u;
    voice.addr = (uint32_t{spu_regs[8 * v + kVoiceStart]} * 8u) & 0x7FFF0u;
    endx_latch &= ~(1u << v);
    ++key_on_count;
    spu_event_record(1, static_cast<uint32_t>(v), voice.addr);
  }
}

void key_off(uint32_t mask) {
  for (int v = 0; v < kHardwareVoices; ++v) {
    if (!(mask & (1u << v))) continue;
    SpuVoice& voice = voices[v];
    if (!voice.active) continue;
    voice.env_phase = kRelease;
    voice.env_counter = 0;
    spu_event_record(2, static_cast<uint32_t>(v), voice.addr);
  }
}

void adsr_run(int v, SpuVoice& voice) {
  const uint16_t* regs = voice_regs(v);
  const uint32_t adsr = (uint32_t{regs[kVoiceAdsrHi]} << 16) | regs[kVoiceAdsrLo];
  switch (voice.env_phase) {
    case kAttack: {
      if (voice.env_level == 0x7FFF) {
        voice.env_phase = kDecay;
        decay_step(voice, adsr);
        break;
      }
      const uint32_t r = (adsr >> 8) & 0x7Fu;
      const bool exp = (adsr & 0x8000u) != 0;
      const bool high = exp && (voice.env_level & 0x7FFF) >= 0x6000;
      const EnvRate rate = env_rate(r, 7 - static_cast<int32_t>(r & 3), high, false, 0, r == 0x7F);
      if (env_tick(voice.env_counter, rate.inc)) {
        const int16_t old = voice.env_level;
        const int16_t next = static_cast<int16_t>(old + rate.step);
        voice.env_level = (old >= 0 && next < 0) ? int16_t{0x7FFF} : next;
      }
      break;
    }
    case kDecay:
      decay_step(voice, adsr);
      break;
    case kSustain: {
      const uint32_t r = (adsr >> 22) & 0x7Fu;
      const bool exp = (adsr & 0x80000000u) != 0;
      const bool decrease = (adsr & 0x40000000u) != 0;
      const int32_t base = decrease ? -(8 - static_cast<int32_t>(r & 3)) : 7 - static_cast<int32_t>(r & 3);
      const bool high = exp && !decrease && (voice.env_level & 0x7FFF) >= 0x6000;
      const EnvRate rate = env_rate(r, base, high, exp && decrease, voice.env_level, r == 0x7F);
      if (env_tick(voice.env_counter, rate.inc)) {
        const int16_t next = static_cast<int16_t>(voice.env_level + rate.step);
        voice.env_level = next < 0 ? (decrease ? int16_t{0} : int16_t{0x7FFF}) : next;
      }
      break;
    }
    case kRelease: {
      const uint32_t r = ((adsr >> 16) & 0x1Fu) * 4;
      const bool exp = (adsr & 0x200000u) != 0;
      const EnvRate rate = env_rate(r, -8, false, exp, voice.env_level, r >= 0x7C);
      if (env_tick(voice.env_counter, rate.inc)) {
        const int32_t next = voice.env_level + rate.step;
        voice.env_level = static_cast<int16_t>(next < 0 ? 0 : next);
      }
      break;
    }
    default:
      break;
  }
}

void sweep_env_step(SpuSweepEnv& env, uint16_t reg) {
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
  const int32_t base = decrease ? -(8 - static_cast<int32_t>(r & 3)) : 7 - static_cast<int32_t>(r & 3);
  const bool high = exp && !decrease && m > 0x5FFF;
  const EnvRate rate = env_rate(r, base, high, exp && decrease, m, r == 0x7F);
  if (!env_tick(env.counter, rate.inc)) return;
  int32_t next = m + rate.step;
  next = next < 0 ? 0 : (next > 0x7FFF ? 0x7FFF : next);
  env.level = static_cast<int16_t>(negative ? -next : next);
}

void noise_clock(uint32_t cnt) {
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

void spu_irq_check(uint32_t address, uint32_t length) {
  if ((spucnt() & 0x8040u) != 0x8040u) return;
  const uint32_t a = address & kRamMask;
  const uint32_t irq_unit = spu_regs[kRegIrqAddr];
  const uint32_t first = a >> 3;
  const uint32_t last = (a + length - 1) >> 3;
  for (uint32_t u = first; u <= last; ++u) {
    if ((u & 0xFFFFu) != irq_unit) continue;
    if (irq_flag) return;
    irq_flag = 1;
    const uint32_t byte_address = (u & 0xFFFFu) * 8u;
    psx_irq_raise(9, byte_address);
    spu_event_record(5, 0xFF, byte_address);
    return;
  }
}

}  // namespace spu

using namespace spu;

uint32_t spu_read(uint32_t address) {
  spu_catch_up();
  if (address < kBase || address > 0x1F801FFFu) return 0;
  if (address >= 0x1F801E60u) return 0;
  if (address >= 0x1F801E00u) {
    const uint32_t v = (address - 0x1F801E00u) >> 2;
    const uint32_t side = (address >> 1) & 1u;
    return static_cast<uint16_t>(effective_volume(spu_regs[8 * v + side], sweep_voice_env[2 * v + side]));
  }
  const uint32_t i = (address - kBase) >> 1;
  if (i < 8u * kHardwareVoices) {
    const uint32_t v = i >> 3;
    switch (i & 7u) {
      case kVoiceVolL:
      case kVoiceVolR:
        return volume_read(spu_regs[i], sweep_voice_env[2 * v + (i & 1u)]);
      case kVoiceEnvLevel:
        return static_cast<uint16_t>(voices[v].env_level);
      default:
        return spu_regs[i];
    }
  }
  switch (i) {
    case kRegMainVolL:
    case kRegMainVolR:
      return volume_read(spu_regs[i], sweep_main_env[i - kRegMainVolL]);
    case kRegEndxLo:
      return endx_latch & 0xFFFFu;
    case kRegEndxHi:
      return (endx_latch >> 16) & 0xFFu;
    case kRegSpustat: {
      const uint32_t mirror = spu_regs[kRegSpustat];
      return (mirror & 0x3Fu) | (uint32_t{irq_flag} << 6) | (((mirror >> 5) & 1u) << 7) |
             (((capture_pos >> 9) & 1u) << 11);
    }
    case kRegCurMainVolL:
    case kRegCurMainVolR: {
      const uint32_t side = i - kRegCurMainVolL;
      return static_cast<uint16_t>(effective_volume(spu_regs[kRegMainVolL + side], sweep_main_env[side]));
    }
    default:
      return spu_regs[i];
  }
}

void spu_write(uint32_t address, uint32_t value) {
  spu_catch_up();
  if (address < kBase || address > 0x1F801DFFu) return;
  const uint16_t v16 = static_cast<uint16_t>(value);
  audio_trace_event(1, static_cast<int32_t>(address), v16);
  const uint32_t i = (address - kBase) >> 1;
  spu_regs[i] = v16;
  if (i < 8u * kHardwareVoices) {
    const uint32_t v = i >> 3;
    switch (i & 7u) {
      case kVoiceVolL:
      case kVoiceVolR:
        volume_write(sweep_voice_env[2 * v + (i & 1u)], v16);
        break;
      case kVoiceRepeat:
        voices[v].repeat_addr = (uint32_t{v16} * 8u) & 0x7FFF0u;
        break;
      default:
        break;
    }
    return;
  }
  switch (i) {
    case kRegMainVolL:
    case kRegMainVolR:
      volume_write(sweep_main_env[i - kRegMainVolL], v16);
      break;
    case kRegKonLo:
      kon_latch = (kon_latch & 0xFFFF0000u) | v16;
      key_on(v16);
      break;
    case kRegKonHi:
      kon_latch = (kon_latch & 0xFFFFu) | (uint32_t{v16} << 16);
      key_on(uint32_t{v16} << 16);
      break;
    case kRegKoffLo:
      koff_latch = (koff_latch & 0xFFFF0000u) | v16;
      key_off(v16);
      break;
    case kRegKoffHi:
      koff_latch = (koff_latch & 0xFFFFu) | (uint32_t{v16} << 16);
      key_off(uint32_t{v16} << 16);
      break;
    case kRegRevBase:
      rev_cur = uint32_t{v16} * 8u;
      break;
    case kRegIrqAddr:
      spu_irq_check(transfer_addr, 2);
      break;
    case kRegTransferAddr:
      transfer_addr = (uint32_t{v16} * 8u) & 0x7FFF8u;
      spu_irq_check(transfer_addr, 2);
      break;
    case kRegTransferFifo:
      spu_irq_check(transfer_addr, 2);
      if (transfer_addr + 1 <= kRamMask) {
        spu_ram[transfer_addr] = static_cast<uint8_t>(v16);
        spu_ram[transfer_addr + 1] = static_cast<uint8_t>(v16 >> 8);
      }
      transfer_addr = (transfer_addr + 2) & kRamMask;
      break;
    case kRegSpucnt:
      if (!(v16 & 0x40u))
        irq_flag = 0;
      else
        spu_irq_check(transfer_addr, 2);
      break;
    default:
      break;
  }
}

uint32_t spu_ctrl_read() { return spu_regs[kRegSpucnt]; }

void spu_init() {
  s_sample_event_cycle = 0;
  s_sample_cycle_carry = 0;
  sample_banks_reset();
  source_model_init();
  std::memset(spu_ram, 0, sizeof spu_ram);
  std::memset(spu_regs, 0, sizeof spu_regs);
  for (SpuVoice& v : voices) v = SpuVoice{};
  std::memset(private_regs, 0, sizeof private_regs);
  std::memset(private_modes, 0, sizeof private_modes);
  private_enabled = 0;
  spu_event_reset();
  noise_timer = 0;
  noise_lfsr = 0;
  reverb_reset();
  for (SpuSweepEnv& e : sweep_main_env) e = SpuSweepEnv{};
  for (SpuSweepEnv& e : sweep_voice_env) e = SpuSweepEnv{};
  transfer_addr = 0;
  key_on_count = 0;
  kon_latch = 0;
  koff_latch = 0;
  endx_latch = 0;
  irq_flag = 0;
  spu_shadow_reset();
  mixer_reset();
}
