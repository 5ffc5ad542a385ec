#pragma once
// Building MDEC input for the decoder tests: the end code, the standard
// transform matrix and halfword streams packed into words.
#include <cmath>
#include <cstdint>
#include <vector>

namespace mdec_stream {

inline constexpr uint16_t kEnd = 0xFE00;

// The standard transform matrix: row k, column x = 32768 s(k) cos((2x+1)k pi/16).
inline std::vector<uint16_t> standard_scale() {
  std::vector<uint16_t> m(64);
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < 8; ++x) {
      const double s = k == 0 ? std::sqrt(0.5) : 1.0;
      m[k * 8 + x] = static_cast<uint16_t>(
          static_cast<int16_t>(std::lround(32768 * s * std::cos((2 * x + 1) * k * M_PI / 16))));
    }
  return m;
}

// Words of a halfword stream, low half first, padded with an end code.
inline std::vector<uint32_t> words_of(std::vector<uint16_t> h) {
  if (h.size() % 2) h.push_back(kEnd);
  std::vector<uint32_t> w;
  for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | static_cast<uint32_t>(h[i + 1]) << 16);
  return w;
}

}  // namespace mdec_stream
