#pragma once
// The pitch of a recorded tone from its own samples. A device that plays in
// real time inserts silence (or cuts a period short) whenever the program
// falls behind for a moment; an estimate over the whole recording (sox's
// "Rough frequency") moves with every such gap. Here each period of the tone
// is measured between two rising zero crossings (interpolated to a fraction
// of a sample) inside loud stretches only, and the periods that disagree
// with the median by more than 2 % (those spanning a gap or a jump) are
// dropped: what is left is the tone as the emulated machine made it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tone_pitch {

struct Pitch {
  double hz = -1.0;      // -1: too few periods to tell
  size_t periods = 0;    // periods that agreed with the median
  size_t dropped = 0;    // periods that spanned a gap or a jump
  int peak = 0;          // largest absolute sample of the mono mix
};

// Interleaved signed 16-bit stereo frames, mixed to mono. Crossings are taken
// only where the signal swung at least `threshold` away from zero in the
// half-period before, so silence and noise yield none.
inline Pitch measure(const std::vector<int16_t>& stereo, double rate = 44100.0, int threshold = 1000) {
  Pitch p;
  const size_t frames = stereo.size() / 2;
  std::vector<double> crossings;
  bool armed = false;  // a loud negative half-wave was seen since the last crossing
  int prev = 0;
  for (size_t i = 0; i < frames; ++i) {
    const int v = (static_cast<int>(stereo[2 * i]) + static_cast<int>(stereo[2 * i + 1])) / 2;
    p.peak = std::max(p.peak, std::abs(v));
    if (v <= -threshold) armed = true;
    if (i > 0 && prev < 0 && v >= 0) {
      if (armed) crossings.push_back(static_cast<double>(i - 1) + static_cast<double>(-prev) / (v - prev));
      else crossings.push_back(-1.0);  // a crossing that breaks the chain
      armed = false;
    }
    prev = v;
  }
  std::vector<double> periods;
  for (size_t k = 1; k < crossings.size(); ++k)
    if (crossings[k - 1] >= 0 && crossings[k] >= 0) periods.push_back(crossings[k] - crossings[k - 1]);
  if (periods.size() < 16) return p;
  std::vector<double> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  double sum = 0.0;
  for (double d : periods) {
    if (std::fabs(d - median) <= 0.02 * median) {
      sum += d;
      ++p.periods;
    } else {
      ++p.dropped;
    }
  }
  if (p.periods >= 16) p.hz = rate * static_cast<double>(p.periods) / sum;
  return p;
}

// Reads a raw file of signed 16-bit stereo frames; empty when unreadable.
inline std::vector<int16_t> read_raw_stereo(const std::string& path) {
  std::vector<int16_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  int16_t buf[8192];
  size_t n = 0;
  while ((n = std::fread(buf, sizeof(int16_t), 8192, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  out.resize(out.size() & ~static_cast<size_t>(1));
  return out;
}

inline std::string describe(const Pitch& p) {
  char text[160];
  std::snprintf(text, sizeof text, "%.3f Hz over %zu periods (%zu dropped), peak %d", p.hz, p.periods, p.dropped,
                p.peak);
  return text;
}

}  // namespace tone_pitch
