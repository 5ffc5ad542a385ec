#pragma once
// The SPU's state as the debug server shows it: a summary, one voice, and
// the global registers and latches. Filling them does not catch the mixer up.

#include <cstdint>

struct SpuDebugInfo {
  uint32_t spucnt;
  uint32_t active_mask;  // voices 0..23
  int16_t main_vol_l;    // effective main volume >> 1
  int16_t main_vol_r;
  uint16_t cd_vol_l;
  uint16_t cd_vol_r;
  uint32_t key_on_count;
  uint64_t render_frames;
  uint64_t nonzero_frames;
  uint32_t last_peak;
  uint32_t peak;
  uint32_t cd_frame_count;
  uint64_t cd_push_frames;
  uint64_t cd_overflow_frames;
  uint64_t cd_underflow_frames;
};
void spu_debug_info(SpuDebugInfo* out);

// Voices 0..23; every field 0 for another number.
struct SpuVoiceState {
  int32_t active;
  uint16_t vol_l;
  uint16_t vol_r;
  uint16_t pitch;
  uint16_t start;
  uint16_t adsr_lo;
  uint16_t adsr_hi;
  uint16_t repeat;
  uint32_t addr;
  uint32_t repeat_addr;
  uint8_t flags;
  uint8_t pos;
  uint16_t counter;
  uint16_t env_level;
  uint8_t env_phase;
  int16_t eff_vol_l;  // register x 2, or the sweep level in sweep mode
  int16_t eff_vol_r;
};
void spu_get_voice_state(uint32_t voice, SpuVoiceState* out);

struct SpuGlobalState {
  uint16_t spucnt;
  uint16_t main_vol_l;
  uint16_t main_vol_r;
  uint32_t kon_latch;
  uint32_t koff_latch;
  uint32_t pmon;
  uint32_t non;
  uint32_t eon;
  uint32_t endx;
  uint32_t active_mask;
  uint16_t irq_flag;
  uint16_t reverb_enable;
  uint32_t irq_address;   // bytes
  uint32_t reverb_base;   // bytes
  uint32_t rev_cur;
  uint32_t capture_pos;
  uint16_t noise_lfsr;
  uint16_t zero;
  uint32_t sweep_mask_l;  // voices whose left volume sweeps
  uint32_t sweep_mask_r;
  uint32_t main_sweep;    // bit 0 left, bit 1 right
};
void spu_get_global_state(SpuGlobalState* out);
