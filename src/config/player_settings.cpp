/*
 * Decides whether a text may serve as the value of an extra player setting. player_setting_valid
 * applies the checks shared by all rows first, the length and then settings_text_ok, and only
 * afterwards switches on the row's type. The type cases can therefore rely on short, well-formed
 * text with no NUL inside it. No state is kept between calls.
 */
#include "config/player_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/psx_ir.h"

namespace KestralonV4 {

std::string player_setting_id(const PlayerSettingSpec& spec) {
  return std::string(spec.section) + "." + spec.key;
}

bool settings_text_ok(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Multi-byte sequence: shortest form, no surrogates, at most U+10FFFF.
    int len = 0;
    uint32_t cp = 0;
    // C0 and C1 could only start an overlong form, so leaving them out here means two-byte
    // sequences need no check after decoding.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 gives the surrogate 0xD800;
    // F4 90 80 80 gives 0x110000, past the last code point.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

bool player_setting_valid(const PlayerSettingSpec& spec, std::string_view text) {
  if (text.size() >= 256) return false;
  // Line breaks and every other control character would break the file line
  // the value is written on (or, unescaped, the whole file).
  if (!settings_text_ok(text)) return false;
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  switch (spec.type) {
    case kPlayerSettingBoolean:
      return s == "true" || s == "false";
    case kPlayerSettingText:
      return true;
    case kPlayerSettingChoice: {
      // One whole choice: a text holding a comma ("on,fine") would otherwise
      // match a run of neighbouring choices.
      if (s.empty() || s.find(',') != std::string::npos) return false;
      // The added commas force a whole match: "fxaa" is found in ",off,fxaa,fxaa_hq,", while "fx"
      // is not.
      const std::string haystack = "," + std::string(spec.choices) + ",";
      return haystack.find("," + s + ",") != std::string::npos;
    }
    case kPlayerSettingInteger:
    case kPlayerSettingNumber: {
      if (s.empty()) return false;
      errno = 0;
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      if (end == s.c_str() || *end != '\0' || errno == ERANGE) return false;
      if (!std::isfinite(v) || v < spec.min || v > spec.max) return false;
      if (spec.type == kPlayerSettingInteger && v != std::floor(v)) return false;
      if ((std::strcmp(spec.key, "match_display_max_lines") == 0 ||
           std::strcmp(spec.key, "supersample_disable_at_lines") == 0) &&
          v != 0 && v < 240)
        return false;
      return true;
    }
    case kPlayerSettingResolution: {
      int32_t code = 0;
      return psx_ir_parse(s.c_str(), &code) && code != -2;
    }
    default:
      return false;
  }
}

}  // namespace KestralonV4
