#pragma once
// The enhanced mix's verifier: it follows the loudness envelopes of the
// console's own mix and of the enhanced mix frame by frame, and every 65,536
// frames (about 1.5 s) compares them: their level ratio and their best
// correlation over a few lags. Good blocks prove the enhanced mix; three bad
// blocks while proven revert it, and each revert doubles the good blocks the
// next proof needs (up to 16). A steady level mismatch met early is taken as
// a gain to correct rather than a fault.

#include <cstdint>

inline constexpr uint32_t kShadowPoints = 1024;

struct ShadowVerifier {
  float level_canon_l;
  float level_canon_r;
  float level_shadow_l;
  float level_shadow_r;
  float canon[kShadowPoints][2];
  float shadow[kShadowPoints][2];
  uint32_t point_index;
  uint32_t decim;
  uint32_t bad_count;
  float gain;
  uint8_t calibrated;
  float ratios[3];
  uint32_t ratio_count;
  uint8_t proven;
  uint32_t required_good;
  uint32_t good_count;
  uint64_t reverts;
  char reason[160];
  float last_correlation;
  float last_ratio;
  uint8_t low_correlation;
};

void shadow_verifier_init(ShadowVerifier* v);
// One frame of both mixes (samples in -1..1): 0 nothing decided, 1 a good
// block, 2 a bad block.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);
