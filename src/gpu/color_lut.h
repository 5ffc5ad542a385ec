#pragma once
// Display colour tables: every 15-bit colour mapped through a model of a
// screen (phosphor primaries, tube gamma and gain, black lift) to sRGB or
// Display P3 output.

#include <cstdint>

struct ColorLutConfig {
  int32_t model;    // 0 raw, 1 crt, 2 composite, 3 trinitron
  double strength;  // negative: the model's default
  int32_t target;   // 1 Display P3, anything else sRGB
};

// 32768 RGB entries and a pass-through flag.
struct ColorLut;

// A new table (null when memory is short); null or model 0 gives a
// pass-through table.
ColorLut* color_lut_create(const ColorLutConfig* config);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
// A null table maps as the pass-through table does.
void color_lut_map555(const ColorLut* lut, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b);
// 1 and the model for exactly "raw", "crt", "composite" or "trinitron".
int screen_kind_from_name(const char* name, int32_t* out_model);
