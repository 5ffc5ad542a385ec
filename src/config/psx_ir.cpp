/*
 * Turns an internal-resolution text into its integer code: the preset table is tried first, then
 * plain decimal digits. The table's names are kept in lower case because the matcher folds just
 * the incoming text.
 */
#include "config/psx_ir.h"

const PsxIrPreset k_psx_ir_presets[kPsxIrPresetCount] = {
    {"1x", "1x (Native)", -101}, {"2x", "2x", -102},   {"3x", "3x", -103},
    {"4x", "4x", -104},          {"5x", "5x", -105},   {"6x", "6x", -106},
    {"7x", "7x", -107},          {"8x", "8x", -108},   {"9x", "9x", -109},
    {"10x", "10x", -110},        {"11x", "11x", -111}, {"12x", "12x", -112},
    {"13x", "13x", -113},        {"14x", "14x", -114}, {"15x", "15x", -115},
    {"16x", "16x", -116},        {"17x", "17x", -117}, {"18x", "18x", -118},
    {"19x", "19x", -119},        {"20x", "20x", -120}, {"21x", "21x", -121},
    {"22x", "22x", -122},        {"23x", "23x", -123}, {"24x", "24x", -124},
    {"25x", "25x", -125},        {"26x", "26x", -126}, {"27x", "27x", -127},
    {"28x", "28x", -128},        {"29x", "29x", -129}, {"30x", "30x", -130},
    {"31x", "31x", -131},        {"32x", "32x", -132}, {"native", "Native", 1},
    {"720p", "720p", 720},       {"1080p", "1080p", 1080},
    {"1440p", "1440p", 1440},    {"4k", "4K", 2160},   {"5k", "5K", 2880},
    {"8k", "8K", 4320},          {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

namespace {

// "4K" matches "4k"; "4" fails where its terminator meets the k, and "4kx" fails at the final
// check.
bool equals_folded(const char* text, const char* name) {
  for (; *name; ++text, ++name) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *name) return false;  // also stops at the text's terminator
  }
  return *text == '\0';
}

}  // namespace

bool psx_ir_parse(const char* text, int32_t* out) {
  if (!text || !*text) return false;
  for (const PsxIrPreset& preset : k_psx_ir_presets) {
    if (equals_folded(text, preset.name)) {
      if (out) *out = preset.code;
      return true;
    }
  }
  int32_t lines = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    lines = lines * 10 + (*p - '0');
    // Testing inside the loop keeps the value at 8640 or less before the next multiplication, so a
    // long run of digits cannot overflow.
    if (lines > 8640) return false;
  }
  // Refuses a text with no leading digit, trailing characters as in "720x", and 0 or 1; 1 is the
  // native code, reached by name.
  if (p == text || *p != '\0' || lines < 2) return false;
  if (out) *out = lines;
  return true;
}
