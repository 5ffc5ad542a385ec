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

namespace {

int s_enabled = -1;  // -1: not decided yet
int s_cfg = 0;
SpuShadowTapFrame s_shadow_tap[kSpuShadowTapFrames];
uint32_t s_shadow_tap_frame = 0;
bool s_shadow_tap_on = false;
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
}

void spu_shadow_tap_begin_batch(int frames) {
  const int n = frames < 0 ? 0 : (frames > kSpuShadowTapFrames ? kSpuShadowTapFrames : frames);
  std::memset(static_cast<void*>(s_shadow_tap), 0, sizeof(SpuShadowTapFrame) * static_cast<size_t>(n));
  s_shadow_tap_frame = 0;
  s_shadow_tap_on = true;
}

void spu_shadow_tap_voice(int frame, uint32_t voice, const SpuShadowTap& tap) {
  if (!s_shadow_tap_on || frame < 0 || frame >= kSpuShadowTapFrames || voice >= 48) return;
  s_shadow_tap[frame].voices[voice] = tap;
}

void spu_shadow_tap_end_frame(int frame, int16_t main_left, int16_t main_right, uint32_t enabled) {
  if (!s_shadow_tap_on || frame < 0 || frame >= kSpuShadowTapFrames) return;
  SpuShadowTapFrame& f = s_shadow_tap[frame];
  f.main_l = main_left;
  f.main_r = main_right;
  f.enabled = enabled;
  s_shadow_tap_frame = static_cast<uint32_t>(frame) + 1;
}

const SpuShadowTapFrame* spu_shadow_tap_buffer() { return s_shadow_tap; }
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

  const float gain = s_verifier.gain;
  for (int i = 0; i < frames; ++i) {
    const SpuShadowTapFrame& f = s_shadow_tap[i];
    float l = 0, r = 0;
    if (f.enabled) {
      for (const SpuShadowTap& t : f.voices) {
        if (!t.live) continue;
        const float v = catmull_rom(t.s_m1, t.s_0, t.s_p1, t.s_p2, t.frac) * (t.env / 32768.0f);
        l += v * t.vol_l / 16384.0f;
        r += v * t.vol_r / 16384.0f;
      }
      l *= f.main_l / 16384.0f;
      r *= f.main_r / 16384.0f;
    }
    shadow_l[i] = l * gain / 32768.0f;
    shadow_r[i] = r * gain / 32768.0f;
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
    std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_verifier.reason);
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
