#pragma once
// Internal-resolution texts ("2x", "1080p", "4k", "native", "display", "auto" or
// a number of lines) and the integer codes they stand for:
//   -(100 + N)  N times the native resolution (N = 1..32)
//   1           native
//   2..8640     that many output lines
//   -1          match the display
//   -2          automatic choice

#include <cstdint>

struct PsxIrPreset {
  const char* name;   // lower case, as matched
  const char* label;  // for menus
  int32_t code;
};

inline constexpr int kPsxIrPresetCount = 41;
extern const PsxIrPreset k_psx_ir_presets[kPsxIrPresetCount];

// True and *out set when `text` is a preset name (ASCII letter case ignored) or
// decimal digits only with a value of 2..8640; false with *out unchanged for
// anything else (null and empty included).
bool psx_ir_parse(const char* text, int32_t* out);
