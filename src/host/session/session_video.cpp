/*
 * Settles a session's resolution, look, geometry, rewind and thread settings from title defaults,
 * plugin requests and environment variables, and hands them to the renderers. The small parsers
 * turn text into numbers and leave their output alone on failure, so a rejected variable costs a
 * message on stderr and the earlier value stands. The apply function then works from top to bottom
 * through shared globals and the tuning record, and later steps read what earlier ones stored.
 * That makes the order matter: the scale is resolved, clamped to the back end's ceiling and only
 * then set, and the aspect is corrected before the renderers receive it.
 */
#include "host/session/session_video.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/psx_ir.h"
#include "exec/gte.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "video/video_applied.h"
#include "video/window_modes.h"
#include "host/present/video_output.h"
#include "mods/runtime/host_enhancements.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "widescreen/ws_host.h"

int32_t g_rewind_enabled = 0;
int32_t g_rewind_depth = 50;
int32_t g_rewind_interval = 15;
// These three mirror the tuning record as it stands after the geometry arming, environment values
// included; step 14 writes them together.
int32_t g_session_geometry_correction = 0;
int32_t g_session_perspective_texturing = 0;
int32_t g_session_pgxp_cpu_mode = 0;

namespace {

// Null means unset. A variable that is set but empty still returns a pointer, so the integer
// settings read it as 0 and the flags as off. The text belongs to the process environment and must
// not be freed.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v;
}

// "flag": on when set, non-empty and not beginning with '0'.
bool env_flag(const char* v) { return v && *v && v[0] != '0'; }

// Integers are read with base-10 conversion and take whatever number it
// gives (0 for text).
int32_t env_int(const char* v) { return static_cast<int32_t>(std::strtol(v, nullptr, 10)); }

const char* backend_name(int kind) {
  return kind == 1 ? "opengl" : (kind == 2 ? "vulkan" : "software");
}

}  // namespace

// Gives null for a code outside the preset table, so a caller has to provide its own text, as the
// "?" in step 1 does.
const char* psx_ir_label(int32_t code) {
  for (const PsxIrPreset& p : k_psx_ir_presets)
    if (p.code == code) return p.label;
  return nullptr;
}

// Works in whole thousandths to avoid floating-point rounding: "1.5x" gives 1500 and "2" gives
// 2000. The text must start with a digit and be used up to its end. The output is written only on
// success and may be null.
bool psx_supersample_parse(const char* text, int32_t* milli) {
  if (!text || !*text) return false;
  const char* p = text;
  if (!(*p >= '0' && *p <= '9')) return false;
  int64_t whole = 0;
  while (*p >= '0' && *p <= '9') {
    whole = whole * 10 + (*p - '0');
    // Leaving early keeps a long digit run from overflowing; the real limits are tested once the
    // fraction is known.
    if (whole > 100) return false;
    ++p;
  }
  int32_t frac = 0;
  if (*p == '.') {
    ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      // Digits after the third are consumed but not counted, so "1.2345" yields a fraction of 234.
      if (digits < 3) frac = frac * 10 + (*p - '0');
      ++digits;
      ++p;
    }
    // Pads a short fraction to thousandths: for "1.5" one digit was read, and 5 becomes 50, then
    // 500. After three or more digits the loop does not run.
    for (int d = digits; d < 3; ++d) frac *= 10;
  }
  if (*p == 'x' || *p == 'X') ++p;
  if (*p != '\0') return false;
  const int64_t value = whole * 1000 + frac;
  // Both limits are included: "1" and "4.0" pass, while "0.5" comes to 500 and is refused.
  if (value < 1000 || value > 4000) return false;
  if (milli) *milli = static_cast<int32_t>(value);
  return true;
}

bool psx_aa_mode_parse(const char* text, int32_t* mode) {
  if (!text) return false;
  // -1 marks that no name matched. The comparison is exact, so "FXAA" is refused.
  int32_t m = -1;
  if (std::strcmp(text, "off") == 0) m = 0;
  if (std::strcmp(text, "fxaa") == 0) m = 1;
  if (std::strcmp(text, "fxaa_hq") == 0) m = 2;
  if (m < 0) return false;
  if (mode) *mode = m;
  return true;
}

// Netplay changes three things here: the scale given to the back end, the geometry request and the
// check of the widescreen aspect. The rest runs the same way in both cases.
void session_video_settings_apply(bool netplay) {
  // 1. The plugins' resolution request.
  PSXHostEnhRequests req{};
  psx_host_enh_requests(&req);
  int32_t scale = g_title_scale;
  if (req.resolution_requested) {
    // A request with resolution 0 falls back to the title's own resolution and dynamic setting. A
    // code of -2 switches dynamic resolution on, any other code switches it off, and the explicit
    // dynamic request further down can still reverse either.
    if (req.resolution != 0) {
      g_video_internal_res = req.resolution;
      g_video_dynres = req.resolution == -2 ? 1 : 0;
    } else {
      g_video_internal_res = g_title_resolution.internal_res;
      g_video_dynres = g_title_resolution.dynres;
    }
    // A minimum of 0 stands for no request and takes the title's value.
    g_video_dynres_min = req.resolution_minimum != 0 ? req.resolution_minimum
                                                        : g_title_resolution.dynres_min;
    if (req.supersample >= 1) {
      g_video_ss_milli = req.supersample;
      g_video_mod_supersample_chosen = 1;
    } else {
      g_video_ss_milli = g_title_resolution.ss_milli;
      g_video_mod_supersample_chosen = 0;
    }
    // Here 2 forces dynamic resolution on, 0 keeps what was chosen above, and other values force
    // it off. With resolution -2 and a dynamic request of 1 it ends up off.
    if (req.dynamic_resolution == 2) g_video_dynres = 1;
    else if (req.dynamic_resolution != 0) g_video_dynres = 0;
    if (req.resolution != 0) {
      const char* label = psx_ir_label(req.resolution);
      std::printf("kestralon: host enhancements: Internal Resolution %s\n", label ? label : "?");
    }
  } else {
    // Without a plugin request the title's resolution is not consulted, apart from its dynamic
    // minimum; supersampling is 1000 thousandths, which is 1x.
    g_video_internal_res = 1;
    g_video_dynres = 0;
    g_video_dynres_min = g_title_resolution.dynres_min;
    g_video_ss_milli = 1000;
    g_video_mod_supersample_chosen = 0;
  }
  g_video_scale = scale;

  // 2. Environment overrides of the resolution.
  if (const char* v = env("PSX_INTERNAL_RESOLUTION")) {
    // The parsed code goes into a variable of its own, so the value chosen in step 1 is kept
    // beside it. The supersample override below replaces its setting directly.
    int32_t code = 0;
    if (psx_ir_parse(v, &code))
      g_video_internal_res_env = code;
    else
      std::fprintf(stderr, "kestralon: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, "
                  "4k, 5k, 8k, display, or lines)\n", v);
  }
  if (const char* v = env("PSX_SUPERSAMPLE")) {
    int32_t milli = 0;
    if (psx_supersample_parse(v, &milli))
      g_video_ss_milli = milli;
    else
      std::fprintf(stderr, "kestralon: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
  }
  if (const char* v = env("PSX_AA_MODE")) {
    // Kept apart until step 9, where a value of 0 or more takes precedence over the title's and
    // the plugins' choice.
    int32_t mode = 0;
    if (psx_aa_mode_parse(v, &mode))
      g_video_post_aa_env = mode;
    else
      std::fprintf(stderr, "kestralon: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
  }

  // 3. Supersample line.
  if (g_video_ss_disable_at_lines == 0 && g_video_ss_milli != 1000)
    std::printf("kestralon: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);

  // 4. Apply the resolution to the primary display.
  int32_t lines = psx_sdl_display_pixel_height(nullptr);
  // A limit of 0 or less means no limit. With a limit of 1440, a display of 2160 lines is treated
  // as 1440.
  if (g_video_match_max_lines > 0 && lines > g_video_match_max_lines) lines = g_video_match_max_lines;
  apply_internal_resolution(lines);
  // The steps below hand this to the back end as a multiplier, so it must be at least 1.
  if (g_video_scale < 1) g_video_scale = 1;

  // 5. Dynamic resolution overrides.
  if (const char* v = env("PSX_DYNRES")) g_video_dynres_env = env_flag(v) ? 1 : 0;
  if (const char* v = env("PSX_DYNRES_MIN")) {
    int32_t code = 0;
    if (psx_ir_parse(v, &code))
      g_video_dynres_min_env = code;
    else
      std::fprintf(stderr, "kestralon: PSX_DYNRES_MIN=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                  "8k, display, or lines)\n", v);
  }

  // 6. The back end's ceiling.
  const int backend = gr_backend();
  // Back end 1 takes up to 32x and the others up to 4x, so a scale of 8 stays 8 on OpenGL and
  // becomes 4 on Vulkan. The clamp comes before step 7, which copies the result as the configured
  // scale.
  const int ceiling = backend == 1 ? 32 : 4;
  if (g_video_scale > ceiling) {
    std::printf("kestralon: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, ceiling,
                backend_name(backend));
    g_video_scale = ceiling;
  }

  // 7. The scale in force.
  const int32_t configured = g_video_scale;
  // Only this combination lets a netplay session draw at the configured scale. With 4x configured,
  // the back end is given 4 in the dual case, 1 in other netplay and 4 offline.
  const bool dual = netplay && s_netplay_gl_present && gl_renderer_cpu_auth_dual();
  if (dual) {
    gr_set_scale(configured);
    if (configured >= 2)
      std::printf("kestralon: netplay GL present supersampling %dx (SW authority stays 1x)\n", configured);
  } else if (netplay) {
    gr_set_scale(1);
    if (configured >= 2)
      std::printf("kestralon: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                  configured);
  } else {
    gr_set_scale(configured);
  }
  // The wish and the scale in force are stored separately. In netplay without the dual mode, a
  // configured 4x leaves 4 as the requested scale and 0 as the applies flag, while the scale
  // itself is read back from the back end.
  g_video_requested_scale = configured;
  g_video_scale_applies = netplay ? (dual ? 1 : 0) : 1;
  g_video_scale = gr_scale();

  // 8. The look.
  psx_host_enh_requests(&req);
  // A copy, so the requests below do not alter the title's look. In these fields -1 means that the
  // plugin leaves the setting alone, whereas 0 is a real choice.
  PsxTitleLook look = g_title_look;
  if (req.crt_requested) {
    if (req.crt_screen != -1) look.screen = req.crt_screen;
    // Turning scanlines off leaves the title's strength in place; turning them on takes the
    // requested strength with it.
    if (req.crt_scanlines == 0) {
      look.scanlines = 0;
    } else if (req.crt_scanlines != -1) {
      look.scanlines = 1;
      look.scanline_strength_pct = req.crt_strength;
    }
  }
  if (req.image_requested) {
    if (req.image_smoothing != -1) look.output_smoothing = req.image_smoothing != 0 ? 1 : 0;
    if (req.image_texture_filter != -1) look.texfilter = req.image_texture_filter;
    if (req.image_fmv_filter != -1) look.fmv_filter = req.image_fmv_filter;
    if (req.image_dithering != -1) look.dithering = req.image_dithering;
  }
  g_video_screen = look.screen;
  g_video_texfilter = look.texfilter;
  g_video_scanlines = look.scanlines != 0 ? 1 : 0;
  g_video_fmv_filter = look.fmv_filter;
  // Percent becomes a fraction, 35 giving 0.35, the same scale on which PSX_SCANLINE_STRENGTH is
  // read in step 16.
  g_video_scanline_strength = look.scanline_strength_pct / 100.0;
  g_video_aa = look.output_smoothing != 0 ? 1 : 0;
  g_video_dithering = look.dithering;
  if (const char* v = env("PSX_DITHERING")) g_video_dithering = env_int(v);
  // An audio request always turns this on; the title's value counts only without one.
  g_audio_spu_hq = req.audio_requested ? 1 : look.spu_hq;

  // 9. Post effects.
  PsxTitlePostLook post = host_player_post_look();
  // Building a std::string from a null pointer is undefined, so null becomes an empty string
  // first.
  std::string shader = post.post_shader ? post.post_shader : "";
  if (req.post_requested) {
    if (req.post_antialiasing != -1) post.aa_mode = req.post_antialiasing;
    // The strength is read only when bloom is asked for: 0 turns bloom off and -1 keeps the
    // player's amount.
    if (req.post_bloom == 0) post.bloom = 0.0f;
    else if (req.post_bloom != -1) post.bloom = static_cast<float>(req.post_bloom_strength / 100.0);
    if (req.post_shader == 0) shader.clear();
    else if (req.post_shader != -1) shader = req.post_shader_path;
  }
  g_video_post_aa = g_video_post_aa_env >= 0 ? g_video_post_aa_env : post.aa_mode;
  g_video_bloom = post.bloom;
  g_video_post_shader = shader;

  // 10. Rewind.
  if (req.rewind_requested) {
    g_rewind_enabled = 1;
    g_rewind_depth = req.rewind_depth;
    g_rewind_interval = req.rewind_interval;
  } else {
    // Repeats the initial values of the globals, so that depth and interval from an earlier call
    // do not linger once no plugin asks for rewind.
    g_rewind_enabled = 0;
    g_rewind_depth = 50;
    g_rewind_interval = 15;
  }

  // 11. Enhancement summary.
  if (req.crt_requested || req.image_requested || req.audio_requested || req.rewind_requested)
    std::printf("kestralon: host enhancements:%s%s%s%s\n", req.crt_requested ? " CRT Filter" : "",
                req.image_requested ? " Image Filtering" : "", req.audio_requested ? " Enhanced Audio" : "",
                req.rewind_requested ? " Rewind" : "");

  // 12. The plugins' option changes during play reach the video state.
  psx_host_enh_set_live_applier(host_look_apply_live);
  psx_host_enh_set_resolution_applier(host_resolution_apply_live);

  // 13. Texture filter.
  if (const char* v = env("PSX_TEXTURE_FILTER")) g_video_texfilter = env_int(v);
  // A mod's filter of 0 or more outranks the title, the plugins' image request and the
  // environment. It is passed on without being stored, so g_video_texfilter keeps the lower-ranked
  // choice.
  gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);

  // The field-of-view scale of the projection distance (H' = H / scale).
  if (g_fov_scale != 1.0 && std::isfinite(g_fov_scale) && g_fov_scale > 0.0)
    gte_set_fov_scale(1000, std::max(1, static_cast<int>(std::lround(g_fov_scale * 1000.0))));
  else
    gte_set_fov_scale(1, 1);

  // 14. Precise geometry.
  PsxVideoTuning& t = g_video_tuning;
  // The tuning is held by reference, so the assignments below change the shared record itself, and
  // a later call starts from the values this one leaves.
  PGXPSessionSettings request{};
  request.geometry_correction = t.geometry_correction;
  request.perspective_texturing = t.perspective_texturing;
  request.cpu_mode = t.pgxp_cpu_mode;
  request.tolerance = static_cast<float>(t.pgxp_tolerance);
  request.position_fallback = t.pgxp_position_fallback;
  request.tolerance_set = t.pgxp_tolerance_set;
  // The tuning always holds the fallback in force (its default is the
  // arming's own default, on), so it counts as set.
  request.position_fallback_set = 1;
  request.preserve_projection = t.pgxp_preserve_projection;
  request.mods_only = t.pgxp_mod_only;
  request.netplay = netplay ? 1 : 0;
  request.player_set_geometry = t.geometry_correction_set;
  request.player_set_perspective = t.perspective_texturing_set;
  PGXPSessionReport report{};
  const PGXPSessionArm pgxp = psx_pgxp_session_arm(&request, &report);
  // Results of the arming replace what was requested, and environment values of 0 or more replace
  // those in turn. Swapping the two would overwrite the environment's values. The session copies
  // are taken last, from the final state.
  t.geometry_correction = pgxp.geometry_correction;
  t.perspective_texturing = pgxp.perspective_texturing;
  t.pgxp_cpu_mode = pgxp.cpu_mode;
  // An environment value the arming read becomes the session's own setting.
  if (report.env_geometry >= 0) t.geometry_correction = report.env_geometry;
  if (report.env_perspective >= 0) t.perspective_texturing = report.env_perspective;
  if (report.env_cpu_mode >= 0) t.pgxp_cpu_mode = report.env_cpu_mode;
  g_session_geometry_correction = t.geometry_correction;
  g_session_perspective_texturing = t.perspective_texturing;
  g_session_pgxp_cpu_mode = t.pgxp_cpu_mode;

  // 15. Renderer tuning switches.
  if (const char* v = env("PSX_PGXP_DEPTH")) {
    t.pgxp_depth_buffer = env_flag(v) ? 1 : 0;
    gl_renderer_set_pgxp_depth(t.pgxp_depth_buffer);
  }
  // Colour correction and seam are only stored here; the unconditional calls further down pass
  // them to the renderer, whether or not a variable was set.
  if (const char* v = env("PSX_PGXP_COLOR")) t.pgxp_color_correction = env_flag(v) ? 1 : 0;
  if (const char* v = env("PSX_PGXP_SEAM")) t.pgxp_seam = env_int(v);
  if (const char* v = env("PSX_FMV_CHROMA")) {
    t.fmv_chroma_smoothing = env_flag(v) ? 1 : 0;
    gl_renderer_set_fmv_chroma_smoothing(t.fmv_chroma_smoothing);
  }
  if (const char* v = env("PSX_FMV_CROP")) {
    t.fmv_crop_to_picture = env_flag(v) ? 1 : 0;
    gpu_set_depth24_crop_to_picture(t.fmv_crop_to_picture);
  }
  if (const char* v = env("PSX_GPU_DRAW_TIMING")) gpu_set_draw_timing(env_flag(v) ? 1 : 0);
  if (const char* v = env("PSX_TEXTURE_LOD")) t.texture_lod = env_int(v);
  if (const char* v = env("PSX_ANISO")) {
    t.anisotropic_filtering = env_int(v);
    gl_renderer_set_texture_lod(t.texture_lod, t.anisotropic_filtering);
  }
  if (const char* v = env("PSX_ACCURATE_BLENDING")) {
    t.accurate_blending = env_flag(v) ? 1 : 0;
    gl_renderer_set_accurate_blending(t.accurate_blending);
  }
  gl_renderer_set_dithering(g_video_dithering);
  gl_renderer_set_pgxp_color_perspective(t.pgxp_color_correction);
  gl_renderer_set_pgxp_seam(t.pgxp_seam);
  if (const char* v = env("PSX_PGXP_DEPTH_THRESHOLD")) {
    // An end pointer still at the start means that no number was read. strtod also accepts "inf"
    // and "nan", which the finite test turns away, and the old threshold then stays.
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    if (end != v && std::isfinite(d)) t.pgxp_depth_threshold = d;
  }
  gl_renderer_set_pgxp_depth_threshold(t.pgxp_depth_threshold);
  if (const char* v = env("PSX_GL_TEXWIN_BATCH")) gl_renderer_set_texture_window_batching(env_flag(v) ? 1 : 0);

  // 16. Threads and frame generation.
  g_render_thread_pref = g_render_thread;
  // The preferences are copied before the environment is read, so a variable changes the value in
  // force while the configured choice remains available.
  g_present_thread_pref = g_present_thread;
  g_frame_generation_pref = g_frame_generation;
  if (const char* v = env("PSX_RENDER_THREAD")) g_render_thread = env_flag(v) ? 1 : 0;
  if (const char* v = env("PSX_PRESENT_THREAD")) g_present_thread = env_flag(v) ? 1 : 0;
  if (const char* v = env("PSX_PRESENT_THREAD_SLOTS")) {
    const int32_t n = env_int(v);
    // A count below 1, which includes text that reads as 0, becomes 3.
    g_present_thread_slots = n < 1 ? 3 : n;
  }
  if (const char* v = env("PSX_FRAME_GEN")) g_frame_generation = env_flag(v) ? 1 : 0;
  // An empty value is skipped silently, while an unknown name is reported; in both cases the
  // method keeps its earlier value.
  if (const char* v = env("PSX_FRAME_GEN_METHOD"); v && *v) {
    if (std::strcmp(v, "reprojection") == 0)
      g_frame_generation_method = 1;
    else if (std::strcmp(v, "redraw") == 0)
      g_frame_generation_method = 0;
    else
      std::fprintf(stderr, "kestralon: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
  }
  if (const char* v = env("PSX_RENDER_THREAD_FRAMES")) {
    const int32_t n = env_int(v);
    // Values below 1, text among them, become 2 frames.
    g_render_thread_frames = n < 1 ? 2 : n;
  }
  if (const char* v = env("PSX_SCANLINES")) g_video_scanlines = env_flag(v) ? 1 : 0;
  if (const char* v = env("PSX_SCANLINE_STRENGTH")) {
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    // A NaN fails both comparisons, so no separate finite test is needed; "1.5" is ignored and the
    // strength from step 8 stays.
    if (end != v && d >= 0.0 && d <= 1.0) g_video_scanline_strength = d;
  }
  // Placed after the two overrides so that the renderer receives the final pair.
  gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);

  // 17. Geometry line.
  if (t.geometry_correction || t.perspective_texturing)
    std::printf("kestralon: geometry correction %s, perspective texturing %s%s%s%s\n",
                t.geometry_correction ? "on" : "off", t.perspective_texturing ? "on" : "off",
                pgxp.culling ? ", precise culling" : "", report.mod_request ? " (PGXP mod)" : "",
                (t.geometry_correction && configured < 2)
                    ? " (needs an internal resolution of 2x or more to be visible)"
                    : "");

  // 18. Aspect and widescreen. A title whose configuration does not say how
  // its picture widens keeps it 4:3, and says so, rather than claim a
  // widescreen picture it does not draw.
  if (!g_launcher_widescreen_offered && !netplay && g_video_aspect_num * 3 != g_video_aspect_den * 4) {
    std::printf("kestralon: widescreen %d:%d is not available for this game (its configuration has no [widescreen] "
                "table); the picture stays 4:3\n",
                g_video_aspect_num, g_video_aspect_den);
    // Rewritten before the calls below, so both renderers and the widescreen test see 4:3. Netplay
    // sessions do not come through this branch.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
  }
  gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  // Cross-multiplying compares the ratios without division: 16:9 gives 48 against 36 and is wide,
  // while 8:6 gives 24 against 24 and counts as 4:3.
  if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
    // Starts cleared, since the widening is announced for game entry and not for this point.
    g_ws_engaged = 0;
    std::printf("kestralon: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
  }

  // 19. Screen colour model.
  gpu_set_screen_kind(static_cast<uint32_t>(g_video_screen));

  // 20. The internal-resolution forecast.
  host_video_resolution_forecast();

  // 21. Supersampling line.
  if (configured >= 2 || (configured == 1 && g_video_texfilter))
    std::printf("kestralon: supersampling %dx (antialiasing %s, texture filter %s)\n", configured,
                g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");

  // 22. Screen colour line.
  if (g_video_screen != 0)
    std::printf("kestralon: screen-colour model %s\n",
                g_video_screen == 1 ? "crt" : (g_video_screen == 2 ? "composite" : "trinitron"));
  // Redirected output is usually buffered in blocks; flushing puts these lines out before the
  // session goes on.
  std::fflush(stdout);
  std::fflush(stderr);
}
