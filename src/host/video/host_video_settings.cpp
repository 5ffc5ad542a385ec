/*
 * Keeps the host's video settings in force as plain globals with their start values, and turns
 * text into a checked projection scale. The menu record is filled straight from these globals and
 * the plugins' aspect setters write straight into them, so a change is seen at the next read.
 */
#include "host/video/host_video_settings.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

PsxTitleResolution g_title_resolution = {1, 0, 720, 1000};
int32_t g_title_scale = 1;
PsxTitleLook g_title_look = {0, 0, 50, 0, 0, 0, 0, 1};
PsxTitlePostLook g_title_post_look = {0, 0.0f, nullptr};
std::string g_title_post_shader;

int32_t g_video_internal_res = 1;
int32_t g_video_dynres = 0;
int32_t g_video_dynres_min = 720;
int32_t g_video_ss_milli = 1000;
int32_t g_video_ref_lines = 240;
int32_t g_video_match_max_lines = 0;
int32_t g_video_ss_disable_at_lines = 0;
int32_t g_video_window_width = 0;
int32_t g_video_renderer = 1;
int32_t g_video_vsync = 1;
int32_t g_video_aspect_num = 4;
int32_t g_video_aspect_den = 3;
int32_t g_frame_generation = 0;
int32_t g_frame_generation_method = 0;
int32_t g_render_thread = 0;
int32_t g_present_thread = 0;
int32_t g_frame_interpolation = 0;
int32_t g_frame_interpolation_fps = 0;
int32_t g_low_latency_input = 1;
int32_t g_smooth_60fps = 0;
double g_projection_scale = 1.0;

// The lambda runs once at start-up; t{} zeroes the record first, so a field not named here starts
// at 0.
PsxVideoTuning g_video_tuning = [] {
  PsxVideoTuning t{};
  t.depth24_trailing_margin = 8;
  t.pgxp_tolerance = 0.5;
  t.pgxp_position_fallback = 1;
  t.pgxp_depth_threshold = 4096.0;
  t.anisotropic_filtering = 1;
  t.accurate_blending = 1;
  t.dithering = 1;
  t.scanline_strength = 0.5;
  return t;
}();

int32_t g_launcher_vulkan_available = 0;
int32_t g_launcher_offer_render_pipeline = 1;
int32_t g_launcher_offer_frame_interpolation = 1;
int32_t g_launcher_quick_controls = 0;

// Accepts one number above 0 and up to 8, with blanks after it: "1.5 " gives 1.5, while "1.5x",
// "0" and "nan" are refused. The output is written only on success and may be null.
bool psx_projection_scale_parse(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtod sets errno only on failure, so a stale ERANGE would refuse a good number.
  errno = 0;
  double v = std::strtod(text, &end);
  if (end == text || errno == ERANGE) return false;
  while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end) return false;
  if (!std::isfinite(v) || v <= 0.0 || v > 8.0) return false;
  if (out) *out = v;
  return true;
}
