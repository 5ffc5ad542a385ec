/*
 * Gives the host video settings their built-in values and works out the picture's internal scale
 * from them. effective_internal_resolution picks the code in force, psx_internal_scale_for turns
 * that code, the display height and the supersampling into a whole multiple, and
 * apply_internal_resolution stores the result in g_video_scale unless it is 0. The settings are
 * plain globals without a lock, so the inputs have to be written before the scale is derived.
 */
#include "video/host_video_settings.h"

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
int32_t g_video_win_w = 0;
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
double g_fov_scale = 1.0;

// The empty braces zero the fields not named below, so a field added to the struct starts at 0
// unless it gets a line here.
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
int32_t g_launcher_widescreen_offered = 1;
int32_t g_launcher_offer_render_pipeline = 1;
int32_t g_launcher_offer_frame_interpolation = 1;
int32_t g_launcher_quick_controls = 0;

bool psx_projection_scale_parse(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtod reports an out-of-range number through errno but does not clear an old value, hence the
  // reset.
  errno = 0;
  double v = std::strtod(text, &end);
  if (end == text || errno == ERANGE) return false;
  while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end) return false;
  // strtod also accepts "nan" and "inf"; a NaN would get past both comparisons, so the finite test
  // has to stay.
  if (!std::isfinite(v) || v <= 0.0 || v > 8.0) return false;
  if (out) *out = v;
  return true;
}

int32_t g_frame_interpolation_blend = 0;
int32_t g_frame_interpolation_source = 0;

int32_t g_video_scale = 1;
int32_t g_video_requested_scale = 1;
int32_t g_video_scale_applies = 0;
int32_t g_video_mod_supersample_chosen = 0;
int32_t g_video_screen = 0;
int32_t g_video_texfilter = 0;
int32_t g_video_fmv_filter = 0;
int32_t g_video_scanlines = 0;
double g_video_scanline_strength = 0.5;
int32_t g_video_aa = 0;
int32_t g_video_dithering = 1;
int32_t g_video_post_aa = 0;
float g_video_bloom = 0.0f;
std::string g_video_post_shader;
int32_t g_video_internal_res_env = 0;
int32_t g_video_dynres_env = -1;
int32_t g_video_dynres_min_env = 0;
int32_t g_video_post_aa_env = -1;
int32_t g_render_thread_frames = 2;
int32_t g_present_thread_slots = 3;
int32_t g_render_thread_pref = 0;
int32_t g_present_thread_pref = 0;
int32_t g_frame_generation_pref = 0;
std::string g_bezel_path;

#include "video/window_modes.h"
#include "mods/runtime/host_enhancements.h"

namespace {

// Expects a >= 0 and b > 0; 1080 over 240 gives 5.
int32_t ceil_div(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

}  // namespace

int32_t effective_internal_resolution() {
  int32_t code = g_video_internal_res;
  if (g_video_internal_res_env != 0) {
    code = g_video_internal_res_env;
  } else if (const int32_t mod = psx_mod_internal_resolution_request(); mod != 0) {
    code = mod;
  }
  return code == -2 ? -1 : code;
}

int32_t psx_internal_scale_for(int32_t code, int32_t display_lines, int32_t primary_lines,
                               int32_t renderer_max) {
  if (code == -2) code = -1;
  const bool plugin_ss = g_video_mod_supersample_chosen != 0;
  if (code == 0 && !plugin_ss) return 0;
  int32_t s = g_video_ss_milli < 1000 ? 1000 : (g_video_ss_milli > 4000 ? 4000 : g_video_ss_milli);
  if (g_video_ss_disable_at_lines > 0 && primary_lines >= g_video_ss_disable_at_lines) s = 1000;
  const int32_t m = renderer_max;
  const bool multiple = code <= -101 && code >= -132;
  if (plugin_ss && (multiple || code == 1 || code == 0)) {
    // Code -102 means 2x, so with s = 1500 the scale is 3. Code 0 multiplies the title's scale
    // instead, and code 1 takes s alone, which gives 2.
    int32_t k = multiple ? -(code + 100) : (code == 0 ? (g_title_scale > 1 ? g_title_scale : 1) : 0);
    int32_t scale = code == 1 ? ceil_div(s, 1000) : ceil_div(static_cast<int64_t>(k) * s, 1000);
    // A supersampled multiple the renderer cannot reach leaves the scale as
    // it is.
    if (scale > m) return 0;
    return scale < 1 ? 1 : scale;
  }
  const int32_t r = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  if (multiple) {
    const int32_t k = -(code + 100);
    return k < m ? k : m;
  }
  if (code == 1 || code == 0) return 1;
  int64_t target = 0;
  if (code == -1) {
    target = ceil_div(static_cast<int64_t>(display_lines) * s, 1000);
  } else if (code > 1) {
    // Multiplied in 64 bits and capped before narrowing. Code 720 with s = 1500 gives a target of
    // 1080 lines, hence scale 5 at 240 reference lines.
    const int64_t per_mille = static_cast<int64_t>(code) * s;
    target = per_mille > 34560000 ? 34560 : per_mille / 1000;
  }
  int32_t scale = 1;
  if (target > r) {
    scale = ceil_div(target, r);
    if (scale > m) scale = m;
    if (scale < 1) scale = 1;
  }
  if (code == -1 && g_video_match_max_lines > 0) {
    const int32_t cap = g_video_match_max_lines;
    // A cap of 720 over 240 reference lines limits the scale to 3, so a 2160-line display gets 3
    // and not 9. A cap no higher than the reference forces 1x.
    if (cap > r && cap != 1) {
      const int32_t limit = ceil_div(cap, r);
      if (scale > limit) scale = limit;
    } else {
      scale = 1;
    }
  }
  return scale;
}

void apply_internal_resolution(int32_t display_lines) {
  const int32_t scale =
      psx_internal_scale_for(effective_internal_resolution(), display_lines,
                             psx_sdl_display_pixel_height(nullptr), g_video_renderer == 1 ? 32 : 4);
  // 0 means "no change", so the previous scale stays in force.
  if (scale > 0) g_video_scale = scale;
}

PsxTitlePostLook host_player_post_look() {
  const PsxVideoTuning& t = g_video_tuning;
  // The shader pointer points into g_video_tuning.post_shader and is good only until that string
  // changes.
  return {t.post_aa, t.bloom, t.post_shader.empty() ? nullptr : t.post_shader.c_str()};
}
