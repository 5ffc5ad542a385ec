// The enhanced mix's verifier (see audio_shadow.h).
#include "cdrom/audio_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Each call feeds absolute samples into four running envelopes. Every 64th call stores one point
// of each, and the 1,024th point closes a block. A closed block is reduced to a level ratio and a
// correlation, which go first to calibration and, if it declines, to judgement. All state lives in
// the caller's ShadowVerifier, so shadow_verifier_init must run before the first frame.
constexpr float kSmoothing = 0.0075f;
constexpr uint32_t kDecimation = 64;
constexpr double kQuiet = 0.002;
constexpr double kFlat = 1e-10;
constexpr double kNoVariance = 1e-12;
// Counted in points, so 56 is 56 * 64 = 3,584 frames, about 81 ms at 44.1 kHz.
constexpr uint32_t kMaxLag = 56;
constexpr uint32_t kBadToRevert = 3;
constexpr uint32_t kMaxRequiredGood = 16;

double mean_of(const float (*points)[2], uint32_t channel) {
  double sum = 0;
  for (uint32_t i = 0; i < kShadowPoints; ++i) sum += points[i][channel];
  return sum / kShadowPoints;
}

// Pearson correlation of canonical points from..1023 against enhanced points
// shifted back by `lag`; false when either side does not vary.
bool correlation(const ShadowVerifier& v, uint32_t channel, uint32_t lag, double* out) {
  // Starting at kMaxLag keeps first + i - lag from going below zero and makes each lag judge the
  // same 968 canonical points.
  const uint32_t first = kMaxLag, n = kShadowPoints - kMaxLag;
  double mx = 0, my = 0;
  for (uint32_t i = 0; i < n; ++i) {
    mx += v.canon[first + i][channel];
    my += v.shadow[first + i - lag][channel];
  }
  mx /= n;
  my /= n;
  double sxy = 0, sxx = 0, syy = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double x = v.canon[first + i][channel] - mx;
    const double y = v.shadow[first + i - lag][channel] - my;
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  // Tested before the division, which would otherwise be 0 / 0 for a constant side; *out is left
  // unwritten.
  if (sxx / n <= kNoVariance || syy / n <= kNoVariance) return false;
  *out = sxy / std::sqrt(sxx * syy);
  return true;
}

// Proven, a good block takes back one bad one, so bad, good, bad, bad counts 1, 0, 1, 2 and does
// not revert. Unproven, one bad block clears good_count, so the good blocks must follow each
// other.
int judgement(ShadowVerifier& v, double ratio, double corr) {
  const bool in_range = ratio >= 0.55 && ratio <= 1.6;
  if (in_range && corr >= 0.5) {
    if (v.proven) {
      if (v.bad_count > 0) --v.bad_count;
    } else if (++v.good_count >= v.required_good) {
      v.proven = 1;
      v.bad_count = 0;
    }
    v.low_correlation = 0;
    return 1;
  }
  if (v.proven) {
    if (++v.bad_count >= kBadToRevert) {
      std::snprintf(v.reason, sizeof v.reason,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", corr,
                    ratio);
      // Successive reverts raise the requirement from 1 to 2, 4, 8 and 16, where it stays.
      v.required_good = v.required_good * 2 > kMaxRequiredGood ? kMaxRequiredGood : v.required_good * 2;
      ++v.reverts;
      v.proven = 0;
      v.good_count = 0;
      v.bad_count = 0;
    }
  } else {
    v.good_count = 0;
  }
  v.low_correlation = in_range && corr < 0.5 ? 1 : 0;
  return 2;
}

// The early gain correction: a level ratio steadily off by the same amount.
// True when it took the block (nothing is judged then).
bool calibration(ShadowVerifier& v, double ratio) {
  // Ratios within 15 % need no gain, and those outside 0.2..5 are left to judgement. After six
  // ratios have been taken, the rest are judged as well.
  if ((ratio >= 0.85 && ratio <= 1.15) || ratio < 0.2 || ratio > 5 || v.ratio_count > 5) return false;
  v.ratios[v.ratio_count % 3] = static_cast<float>(ratio);
  ++v.ratio_count;
  if (v.ratio_count >= 3) {
    // Ratios 0.50, 0.52 and 0.48 have mean 0.5 and lie within 0.05 of it, so a gain of 1 becomes 1
    // / 0.5 = 2.
    const double mean = (static_cast<double>(v.ratios[0]) + v.ratios[1] + v.ratios[2]) / 3;
    bool steady = true;
    for (float r : v.ratios) steady = steady && std::fabs(r - mean) <= 0.1 * mean;
    if (steady) {
      double gain = v.gain / mean;
      gain = gain < 0.25 ? 0.25 : (gain > 4 ? 4 : gain);
      v.gain = static_cast<float>(gain);
      v.calibrated = 1;
      v.bad_count = 0;
    }
  }
  return true;
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  // These two cannot start at zero: gain is updated by dividing it and required_good by doubling
  // it.
  v->gain = 1.0f;
  v->required_good = 1;
}

int shadow_verifier_judge(ShadowVerifier* vp, float canon_l, float canon_r, float shadow_l, float shadow_r) {
  if (!vp) return 0;
  ShadowVerifier& v = *vp;
  v.level_canon_l += (std::fabs(canon_l) - v.level_canon_l) * kSmoothing;
  v.level_canon_r += (std::fabs(canon_r) - v.level_canon_r) * kSmoothing;
  v.level_shadow_l += (std::fabs(shadow_l) - v.level_shadow_l) * kSmoothing;
  v.level_shadow_r += (std::fabs(shadow_r) - v.level_shadow_r) * kSmoothing;
  v.decim = (v.decim + 1) % kDecimation;
  if (v.decim != 0) return 0;
  v.canon[v.point_index][0] = v.level_canon_l;
  v.canon[v.point_index][1] = v.level_canon_r;
  v.shadow[v.point_index][0] = v.level_shadow_l;
  v.shadow[v.point_index][1] = v.level_shadow_r;
  if (++v.point_index < kShadowPoints) return 0;
  // Reset ahead of the returns below, so a block that decides nothing is still followed by a fresh
  // one. The envelopes carry on.
  v.point_index = 0;

  const double cl = mean_of(v.canon, 0), cr = mean_of(v.canon, 1);
  const double mc = (cl + cr) / 2;
  const double me = (mean_of(v.shadow, 0) + mean_of(v.shadow, 1)) / 2;
  // This also keeps the division below away from a zero mean; the counts and the last results stay
  // as they were.
  if (mc < kQuiet) return 0;  // too quiet to tell
  const double ratio = me / mc;

  double spread = 0;
  for (uint32_t i = 0; i < kShadowPoints; ++i) {
    spread += (v.canon[i][0] - cl) * (v.canon[i][0] - cl);
    spread += (v.canon[i][1] - cr) * (v.canon[i][1] - cr);
  }
  double corr;
  bool calibrate;
  if (spread / kShadowPoints <= kFlat) {
    // A steady canonical level has no shape to follow: only its level counts.
    corr = 1;
    calibrate = !v.calibrated;
  } else {
    bool any = false;
    corr = 0;
    // The canonical point is matched with an earlier enhanced one, so the search covers an
    // enhanced mix that runs ahead by 0 to 56 points.
    for (uint32_t lag = 0; lag <= kMaxLag; lag += 2) {
      double sum = 0;
      int counted = 0;
      for (uint32_t ch = 0; ch < 2; ++ch) {
        double r;
        if (correlation(v, ch, lag, &r)) {
          sum += r;
          ++counted;
        }
      }
      // A channel that does not vary is left out of the average: 0.9 on one side alone gives 0.9,
      // not 0.45.
      if (!counted) continue;
      const double value = sum / counted;
      if (!any || value > corr) corr = value;
      any = true;
    }
    if (!any) corr = 0;
    // Stricter than the 0.5 judgement asks for, so a gain is learned only from a block whose shape
    // clearly matches.
    calibrate = !v.calibrated && corr >= 0.7;
  }
  v.last_correlation = static_cast<float>(corr);
  v.last_ratio = static_cast<float>(ratio);
  if (calibrate && calibration(v, ratio)) return 0;
  return judgement(v, ratio, corr);
}
