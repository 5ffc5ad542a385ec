#pragma once
// The enhanced stereo mix ("SPU float-shadow", the player's spu_hq setting)
// as the mixer reaches it: whether it is on, the per-voice taps the mixer
// records for it, and the block hand-over. The enable decision is
// PSX_AUDIO_SHADOW when set (first character 1, O, T, Y, o, t or y: on;
// anything else off), else the setting (spu_shadow_set_enabled, spu.h).

#include <cstdint>

// One voice's tap in one frame: the four decoded samples around the play
// position, the fraction, the envelope and the effective volumes >> 1.
struct SpuShadowTap {
  int16_t s_m1;
  int16_t s_0;
  int16_t s_p1;
  int16_t s_p2;
  float frac;
  uint16_t env;
  int16_t vol_l;
  int16_t vol_r;
  uint8_t live;
};

// One frame's taps: every voice, then the main volumes >> 1 and the SPU's
// enable bit.
struct SpuShadowTapFrame {
  SpuShadowTap voices[48];
  int16_t main_l;
  int16_t main_r;
  uint32_t enabled;
};
inline constexpr int kSpuShadowTapFrames = 2048;

bool spu_shadow_enabled();
// Back to the unproven state (spu_init).
void spu_shadow_reset();
// The taps of one batch of n frames (at most 2048): begun at the batch
// setup, one record per playing voice and frame of the batch, and each
// frame's main volumes (>> 1) and enable bit once the frame is mixed. The
// mixer renders voice by voice, so the voice records of a frame arrive before
// its end, but not in frame order.
void spu_shadow_tap_begin_batch(int frames);
inline void spu_shadow_tap_voice(int frame, uint32_t voice, const SpuShadowTap& tap);
void spu_shadow_tap_end_frame(int frame, int16_t main_left, int16_t main_right, uint32_t enabled);
// The batch's taps as frame records, frames 0 to spu_shadow_tap_count() - 1
// (gathered from the voice-by-voice store at the call; valid until the next
// batch).
const SpuShadowTapFrame* spu_shadow_tap_buffer();
uint32_t spu_shadow_tap_count();
// Offered every rendered block; replaces it with the enhanced mix while the
// verifier holds it proven.
void spu_shadow_process(int16_t* block, int frames);

// The taps are kept voice by voice (the mixer renders a voice over the whole
// batch, so each voice's records are written one after another): the write
// is one store in place.
namespace spu_shadow_taps {
extern SpuShadowTap buffer[48][kSpuShadowTapFrames];
// Frames written per voice in this batch (its records form a prefix).
extern int32_t count[48];
extern bool on;
// Voices with at least one tap in the batch (bit v).
extern uint64_t live_mask;
}  // namespace spu_shadow_taps

// Where voice `voice`'s record of frame `frame` goes (null when taps are off
// or out of range); the caller fills it in place, `live` last.
inline SpuShadowTap* spu_shadow_tap_slot(int frame, uint32_t voice) {
  using namespace spu_shadow_taps;
  if (!on || static_cast<uint32_t>(frame) >= static_cast<uint32_t>(kSpuShadowTapFrames) || voice >= 48)
    return nullptr;
  SpuShadowTap* taps = buffer[voice];
  // Frames the voice skipped stay silent (an all-zero record adds nothing).
  for (int32_t f = count[voice]; f < frame; ++f) taps[f] = SpuShadowTap{};
  if (frame >= count[voice]) count[voice] = frame + 1;
  live_mask |= uint64_t{1} << voice;
  return &taps[frame];
}

inline void spu_shadow_tap_voice(int frame, uint32_t voice, const SpuShadowTap& tap) {
  if (SpuShadowTap* slot = spu_shadow_tap_slot(frame, voice)) *slot = tap;
}
