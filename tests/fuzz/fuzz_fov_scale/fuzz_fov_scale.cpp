// The game configuration's [video] fov_scale from outside: whatever the text
// holds, reading it never crashes or hangs, and the scale it gives is always
// usable (finite, above 0 and at most 8), 1.0 for every refused text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exec/exec_sites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const double v = psx_projection_scale_from_text(text, &error);
  if (!std::isfinite(v) || v <= 0.0 || v > 8.0) std::abort();
  if (!error.empty() && v != 1.0) std::abort();
  return 0;
}
