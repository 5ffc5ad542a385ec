// Mod sample banks and private voices: up to 31 host-side banks of SPU ADPCM
// blocks outside the guest's sound RAM, a binding that makes a hardware
// voice's next key-on play from a bank, and 24 private voices (24..47) that
// only mods control. Private voices mix like hardware voices but have no
// guest registers, never set ENDX and never raise the SPU interrupt.
#include <cstdlib>
#include <cstring>

#include "cdrom/audio_trace.h"
#include "cdrom/spu.h"
#include "cdrom/spu_internal.h"

namespace {

// Keeps heap copies of the banks and starts, stops and adjusts the private voices that play from
// them. A bank must be registered before a binding or a private play can name it, and its bytes
// then stay fixed until sample_banks_reset frees them all. Private slot n shares the voices array
// with the hardware voices at entry 24 + n, while its registers sit in private_regs[n].
constexpr uint32_t kMaxBankBytes = 0x80000;

struct SampleBank {
  uint8_t* data;
  uint32_t size;
};
SampleBank sample_banks[32] = {};
// Goes from -1 to 1 at the first reset and up by 1 at later ones, so a changed value tells that
// registered banks are gone.
int32_t sample_bank_epoch = -1;

bool registered(uint32_t bank) { return bank >= 1 && bank <= 31 && sample_banks[bank].data; }

// A fixed volume (bit 15 clear) sets the level at once to twice its value, 0x3FFF giving 0x7FFE.
// With bit 15 set the sweep carries on from the level already there.
void set_sweep_from_register(int v, int side, uint16_t value) {
  spu::SpuSweepEnv& env = spu::sweep_voice_env[2 * v + side];
  if (!(value & 0x8000u)) env.level = static_cast<int16_t>(static_cast<uint16_t>(value << 1));
  env.counter = 0;
}

}  // namespace

namespace spu {

const uint8_t* sample_bank_data(uint32_t bank, uint32_t* size) {
  if (!registered(bank)) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = sample_banks[bank].size;
  return sample_banks[bank].data;
}

// Pointers handed out by sample_bank_data are invalid after this.
void sample_banks_reset() {
  for (SampleBank& b : sample_banks) {
    std::free(b.data);
    b = SampleBank{};
  }
  sample_bank_epoch = sample_bank_epoch == -1 ? 1 : sample_bank_epoch + 1;
}

}  // namespace spu

int spu_register_sample_bank(uint32_t bank, const uint8_t* data, uint32_t length) {
  if (bank < 1 || bank > 31 || !data || length < 1 || length > kMaxBankBytes || length % 16 != 0) return 0;
  SampleBank& b = sample_banks[bank];
  // A filled bank is not replaced: the same bytes again succeed without a new copy, different ones
  // fail.
  if (b.data) return b.size == length && std::memcmp(b.data, data, length) == 0 ? 1 : 0;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
  if (!copy) return 0;
  std::memcpy(copy, data, length);
  b.data = copy;
  b.size = length;
  return 1;
}

int32_t spu_sample_bank_epoch() { return sample_bank_epoch; }

int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank) {
  // Bank 0 is accepted without registration and removes a binding.
  if (voice > 23 || bank > 31 || (bank != 0 && !registered(bank))) return 0;
  spu::voices[voice].next_bank = bank;
  return 1;
}

int spu_private_voice_play(uint32_t slot, uint32_t bank, const SpuPrivateVoiceRegs* registers, uint32_t mode) {
  using namespace spu;
  if (!registered(bank) || slot > 23 || !registers || mode > 3) return 0;
  private_enabled = 1;
  uint16_t* regs = private_regs[slot];
  std::memcpy(regs, registers, 16);
  private_modes[slot] = static_cast<uint8_t>(mode);
  const int v = static_cast<int>(slot) + kHardwareVoices;
  SpuVoice& voice = voices[v];
  voice = SpuVoice{};
  voice.bank = bank;
  voice.active = 1;
  // Address registers count 8-byte units, and the mask rounds down to a 16-byte block: 0x0203
  // gives 0x1018, then 0x1010.
  voice.addr = (uint32_t{regs[kVoiceStart]} * 8u) & 0x7FFF0u;
  voice.repeat_addr = (uint32_t{regs[kVoiceRepeat]} * 8u) & 0x7FFF0u;
  // A block holds 28 samples, so this position lies past the last one.
  voice.pos = 28;
  voice.env_phase = kAttack;
  set_sweep_from_register(v, 0, regs[kVoiceVolL]);
  set_sweep_from_register(v, 1, regs[kVoiceVolR]);
  ++key_on_count;
  spu_event_record(1, static_cast<uint32_t>(v), voice.addr);
  return 1;
}

void spu_private_voice_stop(uint32_t mask) {
  using namespace spu;
  for (int i = 0; i < kHardwareVoices; ++i) {
    if (!(mask & (1u << i))) continue;
    SpuVoice& voice = voices[kHardwareVoices + i];
    if (!voice.active) continue;
    // The voice stays active here and fades through its release phase.
    voice.env_phase = kRelease;
    voice.env_counter = 0;
    spu_event_record(2, static_cast<uint32_t>(kHardwareVoices + i), voice.addr);
  }
}

int spu_private_voice_volume(uint32_t slot, uint16_t left, uint16_t right) {
  using namespace spu;
  if (slot > 23) return 0;
  private_regs[slot][kVoiceVolL] = left;
  private_regs[slot][kVoiceVolR] = right;
  const int v = static_cast<int>(slot) + kHardwareVoices;
  set_sweep_from_register(v, 0, left);
  set_sweep_from_register(v, 1, right);
  return 1;
}

uint32_t spu_private_voice_active() {
  uint32_t mask = 0;
  for (int i = 0; i < spu::kHardwareVoices; ++i)
    if (spu::voices[spu::kHardwareVoices + i].active) mask |= 1u << i;
  return mask;
}
