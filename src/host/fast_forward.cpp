/*
 * Turns a raw preference into a bounded multiplier: 2.36 becomes 2.4.
 */
#include "host/fast_forward.h"

#include <cmath>

double psx_fast_forward_preference(double value) {
  if (!std::isfinite(value)) return 4.0;
  if (value < 1.0) return 1.0;
  if (value > 5.0) return 5.0;
  return std::floor(value * 10.0 + 0.5) / 10.0;
}
