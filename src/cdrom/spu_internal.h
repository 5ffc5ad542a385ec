#pragma once
// The SPU's state and the operations its units share (registers and voices,
// mixer, reverb, sound RAM transfers). Only the SPU's own units include this.

#include <cstdint>

namespace spu {

// ---- Register file ----
inline constexpr uint32_t kBase = 0x1F801C00u;
// Word indexes into spu_regs (address = kBase + 2 * index).
enum Reg : uint32_t {
  kRegMainVolL = 0xC0,      // 0x1F801D80
  kRegMainVolR = 0xC1,
  kRegRevOutVolL = 0xC2,    // vLOUT
  kRegRevOutVolR = 0xC3,    // vROUT
  kRegKonLo = 0xC4,
  kRegKonHi = 0xC5,
  kRegKoffLo = 0xC6,
  kRegKoffHi = 0xC7,
  kRegPmonLo = 0xC8,
  kRegPmonHi = 0xC9,
  kRegNonLo = 0xCA,
  kRegNonHi = 0xCB,
  kRegEonLo = 0xCC,
  kRegEonHi = 0xCD,
  kRegEndxLo = 0xCE,
  kRegEndxHi = 0xCF,
  kRegRevBase = 0xD1,       // mBASE, 0x1F801DA2
  kRegIrqAddr = 0xD2,
  kRegTransferAddr = 0xD3,
  kRegTransferFifo = 0xD4,
  kRegSpucnt = 0xD5,        // 0x1F801DAA
  kRegTransferCtrl = 0xD6,
  kRegSpustat = 0xD7,       // 0x1F801DAE (the mode mirror)
  kRegCdVolL = 0xD8,        // 0x1F801DB0
  kRegCdVolR = 0xD9,
  kRegCurMainVolL = 0xDC,   // 0x1F801DB8
  kRegCurMainVolR = 0xDD,
  // Reverb configuration, 0x1F801DC0-0x1F801DFE.
  kRegDApf1 = 0xE0,
  kRegDApf2 = 0xE1,
  kRegVIir = 0xE2,
  kRegVComb1 = 0xE3,
  kRegVComb2 = 0xE4,
  kRegVComb3 = 0xE5,
  kRegVComb4 = 0xE6,
  kRegVWall = 0xE7,
  kRegVApf1 = 0xE8,
  kRegVApf2 = 0xE9,
  kRegMLSame = 0xEA,
  kRegMRSame = 0xEB,
  kRegMLComb1 = 0xEC,
  kRegMRComb1 = 0xED,
  kRegMLComb2 = 0xEE,
  kRegMRComb2 = 0xEF,
  kRegDLSame = 0xF0,
  kRegDRSame = 0xF1,
  kRegMLDiff = 0xF2,
  kRegMRDiff = 0xF3,
  kRegMLComb3 = 0xF4,
  kRegMRComb3 = 0xF5,
  kRegMLComb4 = 0xF6,
  kRegMRComb4 = 0xF7,
  kRegDLDiff = 0xF8,
  kRegDRDiff = 0xF9,
  kRegMLApf1 = 0xFA,
  kRegMRApf1 = 0xFB,
  kRegMLApf2 = 0xFC,
  kRegMRApf2 = 0xFD,
  kRegVLIn = 0xFE,
  kRegVRIn = 0xFF,
};
// Voice v's registers: spu_regs[8 v + offset].
enum VoiceReg : uint32_t {
  kVoiceVolL = 0,
  kVoiceVolR = 1,
  kVoicePitch = 2,
  kVoiceStart = 3,
  kVoiceAdsrLo = 4,
  kVoiceAdsrHi = 5,
  kVoiceEnvLevel = 6,
  kVoiceRepeat = 7,
};

inline constexpr uint32_t kRamBytes = 0x80000;
inline constexpr uint32_t kRamMask = 0x7FFFF;
inline constexpr int kHardwareVoices = 24;
inline constexpr int kAllVoices = 48;
inline constexpr uint32_t kCyclesPerFrame = 768;

enum EnvPhase : uint8_t { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3 };

// One voice. Key-on clears everything from `repeat_addr` on.
struct SpuVoice {
  int32_t active;
  uint32_t addr;
  uint32_t repeat_addr;
  uint32_t bank;
  uint32_t next_bank;
  // 0..27 the current block's samples; 28..30 samples 25..27 of the
  // previous block (interpolation history); 31 unused.
  int16_t buf[32];
  int32_t pos;
  uint32_t counter;
  int16_t hist1;
  int16_t hist2;
  uint8_t flags;
  int16_t env_level;
  uint32_t env_counter;
  uint8_t env_phase;
};

// One volume envelope.
struct SpuSweepEnv {
  int16_t level;
  uint32_t counter;
};

// ---- State (emulation thread only) ----
extern uint16_t spu_regs[256];
extern uint8_t spu_ram[kRamBytes];
extern SpuVoice voices[kAllVoices];
extern SpuSweepEnv sweep_main_env[2];
extern SpuSweepEnv sweep_voice_env[2 * kAllVoices];
extern uint32_t kon_latch;
extern uint32_t koff_latch;
extern uint32_t endx_latch;
extern uint32_t key_on_count;
extern uint8_t irq_flag;
extern uint32_t transfer_addr;
extern uint32_t noise_timer;
extern uint16_t noise_lfsr;
// The two sample-event words a snapshot stores and restores.
extern uint64_t s_sample_event_cycle;
extern uint64_t s_sample_cycle_carry;

// Mixer. s_frame_order: render every batch frame by frame (PSX_SPU_FRAME_ORDER).
extern bool s_frame_order;
extern uint64_t s_clock;
extern int s_clock_valid;
extern int s_catching_up;
extern uint32_t capture_pos;
extern uint64_t render_frames;
extern uint64_t nonzero_frames;
extern uint32_t last_peak;
extern uint32_t peak;

// CD audio ring: 352,800 stereo frames, read at cd_read_pos.
extern int16_t cd_ring[];
extern uint32_t cd_read_pos;
extern uint32_t cd_write_pos;
extern uint32_t cd_frame_count;
extern uint64_t cd_push_frames;
extern uint64_t cd_overflow_frames;
extern uint64_t cd_underflow_frames;

// Reverb.
extern uint32_t rev_cur;
extern uint8_t rev_phase;
extern int32_t rev_in_hold_l;
extern int32_t rev_in_hold_r;
extern int32_t rev_out_l;
extern int32_t rev_out_r;

// Private voices (voices 24..47) and sample banks.
extern uint16_t private_regs[kHardwareVoices][8];
extern uint8_t private_modes[kHardwareVoices];
extern int32_t private_enabled;

// Reference timing model switches (read by spu_init).
extern bool source_key_timing;
extern bool source_keyoff_1119;

// ---- Reference timing model state (voices 0..23) ----
// A hardware voice's decoder: a ring of decoded samples the pitch counter
// reads from, filled four samples at a time.
struct SpuSourceDecode {
  int16_t ring[32];
  uint8_t read_pos;
  uint8_t write_pos;
  uint8_t count;  // samples buffered (at most 14 in valid states)
  uint8_t shift;
  uint8_t filter;
  uint8_t repeat_written;  // the guest wrote the repeat address after the last key-on
};
extern uint32_t source_key_on_pending;
extern uint32_t source_key_off_pending;
extern uint8_t source_play_delay[kHardwareVoices];
extern SpuSourceDecode source_decode[kHardwareVoices];
extern int32_t source_prev_out;
// The reverb's resampler: 44.1 kHz input (64 left, then 64 right), 22.05 kHz
// output (32 left, then 32 right), and the position in the input ring.
extern int16_t src_rvb_in[128];
extern int16_t src_rvb_out[64];
extern uint8_t src_rvb_pos;
extern const int16_t src_rvb_halfband[20];

extern const int16_t spu_gauss_table[512];

// ---- Operations ----
inline uint32_t spucnt() { return spu_regs[kRegSpucnt]; }
inline int16_t clamp16(int32_t v) {
  return static_cast<int16_t>(v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v));
}
inline int16_t clamp16_64(int64_t v) {
  return static_cast<int16_t>(v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v));
}
// A voice or main volume as it applies now: the register x 2 (16-bit) in
// fixed mode, the sweep level in sweep mode.
inline int16_t effective_volume(uint16_t reg, const SpuSweepEnv& env) {
  return (reg & 0x8000u) ? env.level : static_cast<int16_t>(static_cast<uint16_t>(reg << 1));
}
// The registers of voice v (hardware or private).
inline const uint16_t* voice_regs(int v) {
  return v < kHardwareVoices ? &spu_regs[8 * v] : private_regs[v - kHardwareVoices];
}

void key_on(uint32_t mask);
void key_off(uint32_t mask);
// The sound RAM interrupt check over `length` bytes at `address` (only while
// SPUCNT has the SPU and its interrupt enabled).
void spu_irq_check_enabled(uint32_t address, uint32_t length);
// Whether `length` bytes at `address` touch the interrupt address.
bool spu_irq_hits(uint32_t address, uint32_t length);
inline void spu_irq_check(uint32_t address, uint32_t length) {
  if ((spu_regs[kRegSpucnt] & 0x8040u) == 0x8040u) spu_irq_check_enabled(address, length);
}
// One reverb step at 22,050 Hz with the averaged inputs.
void reverb_step(int32_t in_l, int32_t in_r, bool write_enable);
// The silent end block (shift 0, filter 0, end flag, zero data).
extern const uint8_t kSilentEndBlock[16];
// Where a voice's blocks come from when it does not read sound RAM: the
// bank's data and size (null when the bank holds nothing).
const uint8_t* sample_bank_data(uint32_t bank, uint32_t* size);
// The banks are freed and the epoch advances (every spu_init).
void sample_banks_reset();
// The reference timing model's switches and state (spu_init).
void source_model_init();
// The reference model's key on and key off (at the end of a frame).
void source_key_on(uint32_t mask);
void source_key_off(uint32_t mask);
// The reference model's volume sweep and ADSR step.
void source_sweep_step(SpuSweepEnv& env, uint16_t reg);
void source_adsr_run(int v, SpuVoice& voice);
// One batch of n frames in the reference model into `block` (and the voice
// sums into `sums`); the batch peak.
// The private voices of one frame by the default model (the reference model
// never applies to them): their sweeps and samples, added into the frame's
// dry and reverb-input sums.
void mix_private_voices_frame(int32_t* dry_l, int32_t* dry_r, int32_t* rev_l, int32_t* rev_r);
uint32_t source_render_batch(int n, int16_t* block, int16_t* sums);
// The mixer's and the CD ring's reset (spu_init).
void mixer_reset();
void reverb_reset();

}  // namespace spu
