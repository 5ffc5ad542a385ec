// The SPU's register file, key on and key off, the sound RAM interrupt and
// spu_init. (The envelopes, sweeps and noise run per sample in the mixer:
// spu_envelope.h.)
#include "cdrom/spu.h"

#include <cstring>

#include "cdrom/spu_internal.h"
#include "cdrom/spu_shadow.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "base/zero_pages.h"

namespace spu {

// Decodes CPU accesses to the sound registers and carries out their side effects. Reads and writes
// first call spu_catch_up, so they act on state brought up to the present. A write is stored in
// spu_regs before it is dispatched, because key on and the interrupt check read their addresses
// from there. With source_key_timing set, source_write gets the write first and may end it,
// leaving keys pending instead of acting at once.
uint16_t spu_regs[256];
uint8_t spu_ram[kRamBytes];
SpuVoice voices[kAllVoices];
SpuSweepEnv sweep_main_env[2];
SpuSweepEnv sweep_voice_env[2 * kAllVoices];
uint32_t kon_latch = 0;
uint32_t koff_latch = 0;
// One bit per voice. key_on clears the bit of the voice it starts, and reads return bits 0 to 15
// and 16 to 23 as two registers.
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
// Selects the other read and write paths. spu_init reads it but does not set it, so it must have
// its value before spu_init runs for the voices to start in the right phase.
bool source_key_timing = false;
bool source_keyoff_1119 = false;

namespace {

void volume_write(SpuSweepEnv& env, uint16_t value) {
  // With bit 15 clear the value is a fixed volume, doubled as a signed number: 0x3FFF becomes
  // 0x7FFE and 0x4000 becomes -32768. With bit 15 set it describes a sweep, and the level stays so
  // that the sweep goes on from where the volume is.
  if (!(value & 0x8000u)) env.level = static_cast<int16_t>(static_cast<uint16_t>(value << 1));
  env.counter = 0;
}

uint16_t volume_read(uint16_t reg, const SpuSweepEnv& env) {
  // A fixed volume reads back as written; a sweep reads back as its present level.
  return (reg & 0x8000u) ? static_cast<uint16_t>(env.level) : reg;
}

// The reference model's register writes that differ: volumes are only
// stored (its sweeps read them every frame), the envelope level is
// writable, the repeat address sticks, and keys wait for the frame's end.
bool source_write(uint32_t i, uint16_t v16) {
  // Each voice has eight 16-bit registers, so index 26 is register 2 of voice 3. Returning true
  // ends the write; false lets spu_write handle it in the ordinary way.
  if (i < 8u * kHardwareVoices) {
    const uint32_t v = i >> 3;
    switch (i & 7u) {
      case kVoiceVolL:
      case kVoiceVolR: return true;
      case kVoiceEnvLevel: voices[v].env_level = static_cast<int16_t>(v16); return true;
      case kVoiceRepeat:
        // Registers count in units of 8 bytes, and the mask rounds down to a 16-byte sample block:
        // 0x1235 gives 0x91A8, stored as 0x91A0.
        voices[v].repeat_addr = (uint32_t{v16} * 8u) & 0x7FFF0u;
        source_decode[v].repeat_written = 1;
        return true;
      default: return false;
    }
  }
  switch (i) {
    case kRegMainVolL:
    case kRegMainVolR: return true;
    case kRegKonLo:
      kon_latch = (kon_latch & 0xFFFF0000u) | v16;
      // The half is replaced, not merged: writing 1 and then 2 before the pending keys are taken
      // leaves only voice 1 pending.
      source_key_on_pending = (source_key_on_pending & 0xFFFF0000u) | v16;
      return true;
    case kRegKonHi:
      kon_latch = (kon_latch & 0xFFFFu) | (uint32_t{v16} << 16);
      // Only 8 bits are kept here, for voices 16 to 23, while the latch above keeps all 16 as
      // written.
      source_key_on_pending = (source_key_on_pending & 0xFFFFu) | (uint32_t{v16 & 0xFFu} << 16);
      return true;
    case kRegKoffLo:
      koff_latch = (koff_latch & 0xFFFF0000u) | v16;
      source_key_off_pending = (source_key_off_pending & 0xFFFF0000u) | v16;
      return true;
    case kRegKoffHi:
      koff_latch = (koff_latch & 0xFFFFu) | (uint32_t{v16} << 16);
      source_key_off_pending = (source_key_off_pending & 0xFFFFu) | (uint32_t{v16 & 0xFFu} << 16);
      return true;
    default: return false;
  }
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
    // Start and repeat come from the stored registers, so a repeat address set by other means
    // during the last note does not carry over.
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
    // A voice that is not playing is left alone. A playing one stays active and only enters
    // release, so it can fade out.
    if (!voice.active) continue;
    voice.env_phase = kRelease;
    voice.env_counter = 0;
    spu_event_record(2, static_cast<uint32_t>(v), voice.addr);
  }
}

bool spu_irq_hits(uint32_t address, uint32_t length) {
  const uint32_t a = address & kRamMask;
  const uint32_t irq_unit = spu_regs[kRegIrqAddr];
  // Compares 8-byte units, the first and last included: 4 bytes at 0x1006 touch units 0x200 and
  // 0x201. The 16-bit mask wraps a range running past the end of sound RAM to unit 0. The length
  // must be at least 1.
  for (uint32_t u = a >> 3; u <= (a + length - 1) >> 3; ++u)
    if ((u & 0xFFFFu) == irq_unit) return true;
  return false;
}

void spu_irq_check_enabled(uint32_t address, uint32_t length) {
  const uint32_t a = address & kRamMask;
  const uint32_t irq_unit = spu_regs[kRegIrqAddr];
  const uint32_t first = a >> 3;
  const uint32_t last = (a + length - 1) >> 3;
  for (uint32_t u = first; u <= last; ++u) {
    if ((u & 0xFFFFu) != irq_unit) continue;
    // The interrupt is raised once; further hits do nothing until the flag is cleared, as a
    // control write with bit 6 off does.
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
    // Four bytes per voice, left then right: 0x1F801E06 is the right side of voice 1.
    const uint32_t v = (address - 0x1F801E00u) >> 2;
    const uint32_t side = (address >> 1) & 1u;
    if (source_key_timing) return static_cast<uint16_t>(sweep_voice_env[2 * v + side].level);
    return static_cast<uint16_t>(effective_volume(spu_regs[8 * v + side], sweep_voice_env[2 * v + side]));
  }
  const uint32_t i = (address - kBase) >> 1;
  if (i < 8u * kHardwareVoices) {
    const uint32_t v = i >> 3;
    switch (i & 7u) {
      case kVoiceVolL:
      case kVoiceVolR:
        if (source_key_timing) return spu_regs[i];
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
      // Bit 7 differs between the two paths: here it is set only for transfer mode 2, below for
      // modes 2 and 3, so a mirror of 0x30 gives 0 here and 0x80 there. Bit 11 tells which half of
      // the capture buffer is in use and flips every 0x200 bytes.
      if (source_key_timing)
        return (mirror & 0x3Fu) | (uint32_t{irq_flag} << 6) | (((mirror >> 4) & 3u) == 2 ? 0x80u : 0u) |
               ((((capture_pos - 2) >> 9) & 1u) << 11);
      return (mirror & 0x3Fu) | (uint32_t{irq_flag} << 6) | (((mirror >> 5) & 1u) << 7) |
             (((capture_pos >> 9) & 1u) << 11);
    }
    case kRegCurMainVolL:
    case kRegCurMainVolR: {
      const uint32_t side = i - kRegCurMainVolL;
      if (source_key_timing) return static_cast<uint16_t>(sweep_main_env[side].level);
      return static_cast<uint16_t>(effective_volume(spu_regs[kRegMainVolL + side], sweep_main_env[side]));
    }
    default:
      return spu_regs[i];
  }
}

void spu_write(uint32_t address, uint32_t value) {
  spu_catch_up();
  // The range ends before the current voice volumes at 0x1F801E00, which can be read but not
  // written.
  if (address < kBase || address > 0x1F801DFFu) return;
  const uint16_t v16 = static_cast<uint16_t>(value);
  audio_trace_event(1, static_cast<int32_t>(address), v16);
  const uint32_t i = (address - kBase) >> 1;
  spu_regs[i] = v16;
  if (source_key_timing && source_write(i, v16)) return;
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
      // Only the half just written is passed on. Using the whole latch would restart voices keyed
      // earlier through the other half.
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
      // The new interrupt address may already match where the transfer stands, so it is checked at
      // once and not only at the next transfer.
      spu_irq_check(transfer_addr, 2);
      break;
    case kRegTransferAddr:
      transfer_addr = (uint32_t{v16} * 8u) & 0x7FFF8u;
      spu_irq_check(transfer_addr, 2);
      break;
    case kRegTransferFifo:
      // Checked before the address moves on, so it is the two bytes being written that can hit.
      spu_irq_check(transfer_addr, 2);
      if (transfer_addr + 1 <= kRamMask) {
        spu_ram[transfer_addr] = static_cast<uint8_t>(v16);
        spu_ram[transfer_addr + 1] = static_cast<uint8_t>(v16 >> 8);
      }
      transfer_addr = (transfer_addr + 2) & kRamMask;
      break;
    case kRegSpucnt:
      // Bit 6 off clears the flag, which lets a later hit raise the interrupt again. Bit 6 on
      // checks the present transfer address straight away.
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
  psx::zero_fill_pages(spu_ram, sizeof spu_ram);
  std::memset(spu_regs, 0, sizeof spu_regs);
  for (SpuVoice& v : voices) v = SpuVoice{};
  // The reference model starts every hardware voice released.
  if (source_key_timing)
    for (int v = 0; v < kHardwareVoices; ++v) voices[v].env_phase = kRelease;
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
