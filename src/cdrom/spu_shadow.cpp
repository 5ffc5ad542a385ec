// The enhanced stereo mix: the hardware voices mixed again in floating point
// from the taps the mixer records (the four decoded samples around each
// voice's position, its fraction, envelope and volumes), with Catmull-Rom
// interpolation instead of the console's Gaussian filter. It replaces the
// console's mix only while the verifier (audio_shadow.cpp) holds it proven;
// it carries no reverb and no CD audio, so CD or XA audio turns it off at
// once.
#include "cdrom/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/env_switch.h"
#include "cdrom/audio_shadow.h"
#include "cdrom/cdrom_host.h"
#include "cdrom/spu.h"
#include "cdrom/spu_internal.h"

namespace spu_shadow_taps {
SpuShadowTap buffer[48][kSpuShadowTapFrames];
int32_t count[48];
bool on = false;
uint64_t live_mask = 0;
}  // namespace spu_shadow_taps

namespace {

int s_enabled = -1;  // -1: not decided yet
int s_cfg = 0;
// Per frame of the batch: the main volumes >> 1 and the enable bit.
int16_t s_tap_main_l[kSpuShadowTapFrames];
int16_t s_tap_main_r[kSpuShadowTapFrames];
uint32_t s_tap_enabled[kSpuShadowTapFrames];
uint32_t s_shadow_tap_frame = 0;
bool& s_shadow_tap_on = spu_shadow_taps::on;
float shadow_l[kSpuShadowTapFrames];
float shadow_r[kSpuShadowTapFrames];
bool s_cd_bypass = false;
uint64_t s_cd_consumed = 0;
SpuShadowInfo s_info = {};
ShadowVerifier s_verifier;

constexpr const char* kBypassReason = "CD/XA input uses the complete canonical mix";

inline float catmull_rom(float sm1, float s0, float s1, float s2, float t) {
  return s0 + t * (0.5f * (s1 - sm1) + t * ((sm1 - 2.5f * s0 + 2.0f * s1 - 0.5f * s2) +
                                            t * (1.5f * s0 - 0.5f * sm1 - 1.5f * s1 + 0.5f * s2)));
}

void bypass_for_cd() {
  if (!s_cd_bypass) {
    shadow_verifier_init(&s_verifier);
    s_info.proven = 0;
    s_info.correlation = 0;
    s_info.level_ratio = 0;
    s_info.gain = 1.0f;
    std::snprintf(s_info.reason, sizeof s_info.reason, "%s", kBypassReason);
    std::fprintf(stderr, "[spu_shadow] CD/XA input: canonical mix immediately\n");
  }
  s_cd_bypass = true;
}

}  // namespace

void spu_shadow_set_enabled(int enabled) {
  s_cfg = enabled ? 1 : 0;
  s_enabled = -1;
}

bool spu_shadow_enabled() {
  if (s_enabled < 0) {
    const char* v = psx::env_get("PSX_AUDIO_SHADOW");
    if (v)
      s_enabled = (*v && std::strchr("1OTYoty", *v)) ? 1 : 0;
    else
      s_enabled = s_cfg;
  }
  return s_enabled != 0;
}

void spu_shadow_reset() {
  s_cd_bypass = false;
  s_cd_consumed = 0;
  shadow_verifier_init(&s_verifier);
  s_info = SpuShadowInfo{};
  s_info.enabled = spu_shadow_enabled() ? 1 : 0;
  s_info.gain = 1.0f;
  s_shadow_tap_frame = 0;
  s_shadow_tap_on = false;
  spu_shadow_taps::live_mask = 0;
  std::memset(spu_shadow_taps::count, 0, sizeof spu_shadow_taps::count);
}

void spu_shadow_tap_begin_batch(int frames) {
  const int n = frames < 0 ? 0 : (frames > kSpuShadowTapFrames ? kSpuShadowTapFrames : frames);
  std::memset(s_tap_enabled, 0, sizeof(uint32_t) * static_cast<size_t>(n));
  std::memset(spu_shadow_taps::count, 0, sizeof spu_shadow_taps::count);
  s_shadow_tap_frame = 0;
  s_shadow_tap_on = true;
  spu_shadow_taps::live_mask = 0;
}

void spu_shadow_tap_end_frame(int frame, int16_t main_left, int16_t main_right, uint32_t enabled) {
  if (!s_shadow_tap_on || frame < 0 || frame >= kSpuShadowTapFrames) return;
  s_tap_main_l[frame] = main_left;
  s_tap_main_r[frame] = main_right;
  s_tap_enabled[frame] = enabled;
  s_shadow_tap_frame = static_cast<uint32_t>(frame) + 1;
}

const SpuShadowTapFrame* spu_shadow_tap_buffer() {
  static SpuShadowTapFrame s_shadow_tap[kSpuShadowTapFrames];
  for (uint32_t f = 0; f < s_shadow_tap_frame; ++f) {
    SpuShadowTapFrame& out = s_shadow_tap[f];
    for (int v = 0; v < 48; ++v)
      out.voices[v] = static_cast<int32_t>(f) < spu_shadow_taps::count[v] ? spu_shadow_taps::buffer[v][f] : SpuShadowTap{};
    out.main_l = s_tap_main_l[f];
    out.main_r = s_tap_main_r[f];
    out.enabled = s_tap_enabled[f];
  }
  return s_shadow_tap;
}
uint32_t spu_shadow_tap_count() { return s_shadow_tap_frame; }

void spu_shadow_process(int16_t* block, int n) {
  if (!spu_shadow_enabled() || !block || n <= 0) return;
  // CD or XA audio: the enhanced mix lacks it, so the console's mix stays.
  const uint64_t buffered = spu::cd_frame_count;
  const uint64_t consumed = spu::cd_push_frames - buffered;
  if (buffered > 0 || consumed != s_cd_consumed) {
    s_cd_consumed = consumed;
    if (spu::spucnt() & 1u) {
      bypass_for_cd();
      return;
    }
  }
  s_cd_bypass = false;
  const int frames = static_cast<int>(s_shadow_tap_frame) < n ? static_cast<int>(s_shadow_tap_frame) : n;
  if (frames <= 0) return;

  // Voice by voice (in voice order within each frame, as the sums of one
  // frame go), then each frame at its main volume and the verifier's gain.
  std::memset(shadow_l, 0, sizeof(float) * static_cast<size_t>(frames));
  std::memset(shadow_r, 0, sizeof(float) * static_cast<size_t>(frames));
  for (uint64_t m = spu_shadow_taps::live_mask; m; m &= m - 1) {
    const int v = __builtin_ctzll(m);
    const SpuShadowTap* taps = spu_shadow_taps::buffer[v];
    const int last = spu_shadow_taps::count[v] < frames ? spu_shadow_taps::count[v] : frames;
    // Records of skipped frames are all zero and add nothing; frames of a
    // disabled SPU are silenced below.
    for (int i = 0; i < last; ++i) {
      const SpuShadowTap& t = taps[i];
      const float x = catmull_rom(t.s_m1, t.s_0, t.s_p1, t.s_p2, t.frac) * (t.env / 32768.0f);
      shadow_l[i] += x * t.vol_l / 16384.0f;
      shadow_r[i] += x * t.vol_r / 16384.0f;
    }
  }
  const float gain = s_verifier.gain;
  for (int i = 0; i < frames; ++i) {
    if (!s_tap_enabled[i]) {
      shadow_l[i] = shadow_r[i] = 0;
      continue;
    }
    shadow_l[i] = shadow_l[i] * (s_tap_main_l[i] / 16384.0f) * gain / 32768.0f;
    shadow_r[i] = shadow_r[i] * (s_tap_main_r[i] / 16384.0f) * gain / 32768.0f;
  }

  const bool was_proven = s_verifier.proven != 0;
  for (int i = 0; i < frames; ++i)
    shadow_verifier_judge(&s_verifier, block[2 * i] / 32768.0f, block[2 * i + 1] / 32768.0f, shadow_l[i], shadow_r[i]);
  s_info.enabled = 1;
  s_info.reverts = s_verifier.reverts;
  s_info.proven = s_verifier.proven;
  s_info.correlation = s_verifier.last_correlation;
  s_info.level_ratio = s_verifier.last_ratio;
  s_info.gain = s_verifier.gain;
  if (was_proven && !s_verifier.proven && s_verifier.reason[0]) {
    std::memcpy(s_info.reason, s_verifier.reason, sizeof s_info.reason);
    std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", s_verifier.reason);
    s_verifier.reason[0] = '\0';
  }
  if (!s_verifier.proven) return;
  for (int i = 0; i < frames; ++i) {
    const float sl = shadow_l[i] * 32768.0f, sr = shadow_r[i] * 32768.0f;
    block[2 * i] = static_cast<int16_t>(sl < -32768.0f ? -32768.0f : (sl > 32767.0f ? 32767.0f : sl));
    block[2 * i + 1] = static_cast<int16_t>(sr < -32768.0f ? -32768.0f : (sr > 32767.0f ? 32767.0f : sr));
  }
}

void spu_shadow_get_info(SpuShadowInfo* out) {
  if (out) *out = s_info;
}
