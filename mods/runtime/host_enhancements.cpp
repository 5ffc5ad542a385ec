// The host-enhancement request board, the internal-resolution request and
// the option parsers of the built-in plugins.
#include "mods/runtime/host_enhancements.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/psx_ir.h"

// Holds the display, audio and rewind settings that plugins ask for and turns their option texts
// into the numbers stored there. Request functions fill the shared s_req, which readers copy out
// whole through psx_host_enh_requests. Live changes go through two function pointers that the host
// installs, and nothing is applied while they are null. The internal-resolution request in lines
// is kept apart from s_req and has its own reset.
int g_mod_texfilter = -1;
int g_mod_native_vblank_rate = 0;

namespace {
PSXHostEnhRequests s_req{};
void (*s_applier)() = nullptr;
bool (*s_resolution_applier)() = nullptr;
uint32_t requested_lines = 0;

bool eq(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// A decimal integer filling the whole text; false otherwise.
bool whole_int(const char* text, long* out) {
  if (!text || !*text) return false;
  long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked after each digit, so v never exceeds 10000009 inside the loop and cannot overflow
    // even a 32-bit long. Signs, spaces and units have already failed the digit test.
    if (v > 1000000) return false;
  }
  *out = v;
  return true;
}

// 0 stands for no match, so a preset in the table must not use 0 as its code.
int32_t exact_preset(const char* text) {
  if (!text) return 0;
  for (const PsxIrPreset& p : k_psx_ir_presets)
    if (std::strcmp(text, p.name) == 0) return p.code;
  return 0;
}
}  // namespace

// Sets the fields to 0, which is also a real choice such as raw or off. The requested flags tell
// the two apart.
void psx_host_enh_reset() { s_req = PSXHostEnhRequests{}; }

void psx_host_enh_request_crt(int32_t screen, int32_t scanlines, int32_t strength) {
  s_req.crt_requested = 1;
  s_req.crt_screen = screen;
  s_req.crt_scanlines = scanlines;
  s_req.crt_strength = strength;
}

void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter) {
  s_req.image_requested = 1;
  s_req.image_smoothing = smoothing;
  s_req.image_texture_filter = texture_filter;
  s_req.image_fmv_filter = fmv_filter;
  // Drops an earlier dithering request, so psx_host_enh_request_image_dithering has to be called
  // after this function.
  s_req.image_dithering = -1;
}

void psx_host_enh_request_image_dithering(int32_t value) {
  s_req.image_dithering = (value >= 0 && value <= 2) ? value : -1;
}

void psx_host_enh_request_audio() { s_req.audio_requested = 1; }

void psx_host_enh_request_rewind(int32_t depth, int32_t interval) {
  s_req.rewind_requested = 1;
  s_req.rewind_depth = depth;
  s_req.rewind_interval = interval;
}

void psx_host_enh_request_resolution(int32_t value) {
  s_req.resolution_requested = 1;
  s_req.resolution = value;
}

// Sets no requested flag; a value of 0 in these fields itself means that nothing was asked for.
void psx_host_enh_request_resolution_options(int32_t minimum, int32_t supersample, int32_t dynamic) {
  s_req.resolution_minimum = minimum;
  s_req.supersample = supersample;
  s_req.dynamic_resolution = dynamic;
}

void psx_host_enh_request_post(int32_t antialiasing, int32_t bloom, int32_t bloom_strength, int32_t shader,
                               const char* path) {
  s_req.post_requested = 1;
  s_req.post_antialiasing = antialiasing;
  s_req.post_bloom = bloom;
  s_req.post_bloom_strength = bloom_strength;
  s_req.post_shader = shader;
  const char* p = path ? path : "";
  // A path longer than 4095 characters is cut, and the next line terminates it. A null path is
  // stored as empty text.
  std::strncpy(s_req.post_shader_path, p, sizeof s_req.post_shader_path - 1);
  s_req.post_shader_path[sizeof s_req.post_shader_path - 1] = '\0';
}

void psx_host_enh_requests(PSXHostEnhRequests* out) {
  if (out) *out = s_req;
}

void psx_host_enh_set_live_applier(void (*applier)()) { s_applier = applier; }
int psx_host_enh_apply_live() {
  if (!s_applier) return 0;
  s_applier();
  return 1;
}
void psx_host_enh_set_resolution_applier(bool (*applier)()) { s_resolution_applier = applier; }
// 0 covers both cases: no applier is installed, or the applier reported failure.
int psx_host_enh_apply_resolution_live() { return s_resolution_applier ? (s_resolution_applier() ? 1 : 0) : 0; }

int psx_mod_set_internal_resolution(uint32_t lines) {
  // A refused value leaves the earlier request standing: 119 returns 0 and changes nothing, while
  // 0 is accepted and withdraws the request.
  if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
  requested_lines = lines;
  return 1;
}
int32_t psx_mod_internal_resolution_request() { return static_cast<int32_t>(requested_lines); }
void psx_mod_internal_resolution_reset() { requested_lines = 0; }

int32_t psx_host_enh_parse_screen_kind(const char* t) {
  if (eq(t, "raw")) return 0;
  if (eq(t, "crt")) return 1;
  if (eq(t, "composite")) return 2;
  if (eq(t, "trinitron")) return 3;
  return -1;
}
int32_t psx_host_enh_parse_tristate(const char* t) {
  if (eq(t, "on")) return 1;
  if (eq(t, "off")) return 0;
  return -1;
}
int32_t psx_host_enh_parse_strength(const char* t) {
  long v = 0;
  // Falls back to 50 for anything but a whole number from 1 to 100, so "0", "101" and "50%" all
  // give 50.
  return whole_int(t, &v) && v >= 1 && v <= 100 ? static_cast<int32_t>(v) : 50;
}
int32_t psx_host_enh_parse_smoothing(const char* t) {
  if (eq(t, "smooth")) return 1;
  if (eq(t, "sharp")) return 0;
  return -1;
}
int32_t psx_host_enh_parse_dithering(const char* t) {
  if (eq(t, "off")) return 0;
  if (eq(t, "native")) return 1;
  if (eq(t, "fine")) return 2;
  return -1;
}
int32_t psx_host_enh_parse_texture_filter(const char* t) {
  if (eq(t, "nearest")) return 0;
  if (eq(t, "bilinear")) return 1;
  if (eq(t, "xbr")) return 3;
  return -1;
}
int32_t psx_host_enh_parse_fmv_filter(const char* t) {
  if (eq(t, "nearest")) return 0;
  if (eq(t, "bilinear")) return 1;
  if (eq(t, "sharp")) return 2;
  if (eq(t, "bicubic")) return 3;
  return -1;
}
int32_t psx_host_enh_parse_rewind_depth(const char* t) {
  long v = 0;
  if (whole_int(t, &v) && (v == 50 || v == 100 || v == 150 || v == 200)) return static_cast<int32_t>(v);
  return 50;
}
int32_t psx_host_enh_parse_rewind_interval(const char* t) {
  long v = 0;
  if (whole_int(t, &v) && (v == 1 || v == 4 || v == 8 || v == 12)) return static_cast<int32_t>(v);
  // The fallback is not in the accepted list, so the text "15" gives 15 by this path as well.
  return 15;
}
int32_t psx_host_enh_parse_internal_resolution(const char* t) {
  // The fallback differs from 0, so unknown text can be told from an explicit "default".
  if (!t) return -104;
  if (std::strcmp(t, "default") == 0) return 0;
  const int32_t v = exact_preset(t);
  return v != 0 ? v : -104;
}
int32_t psx_host_enh_parse_resolution_min(const char* t) {
  if (!t || !*t) return 0;
  // Upper case is folded for "auto" and the preset names, so "AUTO" gives 0. Preset names are
  // tried before plain line counts.
  std::string folded(t);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded == "auto") return 0;
  const int32_t preset = exact_preset(folded.c_str());
  if (preset != 0) return preset;
  long v = 0;
  if (whole_int(t, &v) && v >= 2 && v <= 8640) return static_cast<int32_t>(v);
  return 0;
}
int32_t psx_host_enh_parse_supersample(const char* t) {
  if (!t || !*t || std::strcmp(t, "default") == 0) return 0;
  // The scan admits digits and at most one dot, because strtod alone would also take signs,
  // exponents and trailing text. "1.5" passes and becomes 1500; "2x", "-2" and "." give 0.
  bool digit = false, dot = false;
  for (const char* p = t; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      digit = true;
    } else if (*p == '.' && !dot) {
      dot = true;
    } else {
      return 0;
    }
  }
  if (!digit) return 0;
  const double v = std::strtod(t, nullptr);
  if (!(v >= 1.0 && v <= 4.0)) return 0;
  // Rounds instead of truncating, so a product just below a whole number does not lose a
  // thousandth.
  return static_cast<int32_t>(std::lround(v * 1000.0));
}
int32_t psx_host_enh_parse_post_aa(const char* t) {
  if (eq(t, "off")) return 0;
  if (eq(t, "fxaa")) return 1;
  if (eq(t, "fxaa_hq")) return 2;
  return -1;
}
