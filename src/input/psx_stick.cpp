/*
 * Maps a signed 16-bit stick position to two guest bytes by scaling the whole vector at once; the
 * single-axis form runs the same code with y at 0.
 */
#include "input/psx_stick.h"

#include <algorithm>
#include <cmath>

namespace {

uint8_t to_byte(double v) {
  long r = std::lround(v);
  r = std::clamp(r, -32768L, 32767L);
  return static_cast<uint8_t>((r + 32768) >> 8);
}

}  // namespace

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti, uint8_t* out_x, uint8_t* out_y) {
  const double fx = static_cast<int16_t>(x);
  const double fy = static_cast<int16_t>(y);
  const double r = std::sqrt(fx * fx + fy * fy);
  const int d = std::clamp(deadzone, 0, 32767);
  uint8_t bx = 0x80, by = 0x80;
  // A deadzone of 32767 would make the divisor below zero, and a radius of 0 would divide the
  // scale by zero; both leave 0x80.
  if (deadzone < 32767 && r > d && r != 0.0) {
    const double t = std::clamp((std::min(r, 32767.0) - d) / (32767.0 - d), 0.0, 1.0);
    const double a = std::clamp(anti, 0, 32767);
    const double scale = ((32767.0 - a) * t + a) / r;
    bx = to_byte(fx * scale);
    by = to_byte(fy * scale);
  }
  if (out_x) *out_x = bx;
  if (out_y) *out_y = by;
}

uint8_t psx_stick_axis_to_byte(int v, int deadzone, int anti) {
  uint8_t b = 0x80;
  psx_stick_to_dualshock(v, 0, deadzone, anti, &b, nullptr);
  return b;
}
