#pragma once
// The host video settings as start-up leaves them: the title's defaults from
// game.toml (the baselines that the session falls back to), overwritten by the
// player's settings.toml and this run's overrides, before any window exists.
// The session turns them into the picture.

#include <cstdint>
#include <string>

// The title's resolution: internal-resolution code, dynamic resolution, its
// floor, supersampling in thousandths.
struct PsxTitleResolution {
  int32_t internal_res;
  int32_t dynres;
  int32_t dynres_min;
  int32_t ss_milli;
};

// The title's look: screen colour model, scanlines, scanline strength in
// percent, output smoothing, texture filter, FMV filter, enhanced audio,
// dithering.
struct PsxTitleLook {
  int32_t screen;
  int32_t scanlines;
  int32_t scanline_strength_pct;
  int32_t output_smoothing;
  int32_t texfilter;
  int32_t fmv_filter;
  int32_t spu_hq;
  int32_t dithering;
};

// The title's post-processing: antialiasing mode (0 off, 1 FXAA, 2 high-quality
// FXAA), bloom strength, post shader (null when none).
struct PsxTitlePostLook {
  int32_t aa_mode;
  float bloom;
  const char* post_shader;
};

// The look the built-in enhancements' requests are laid over: the title's
// post-processing with the player's own settings (settings.toml and this
// run's --set) in place of it (g_video_tuning's post-processing values).
PsxTitlePostLook host_player_post_look();

extern PsxTitleResolution g_title_resolution;
extern int32_t g_title_scale;
extern PsxTitleLook g_title_look;
extern PsxTitlePostLook g_title_post_look;
extern std::string g_title_post_shader;

// The start-up values of the host video settings (title, then player).
extern int32_t g_video_internal_res;
extern int32_t g_video_dynres;
extern int32_t g_video_dynres_min;
extern int32_t g_video_ss_milli;
extern int32_t g_video_ref_lines;            // reference line count, 240 when not positive
extern int32_t g_video_match_max_lines;      // cap for display matching, 0 none
extern int32_t g_video_ss_disable_at_lines;  // drop supersampling from this height, 0 never
extern int32_t g_video_win_w;
extern int32_t g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int32_t g_video_vsync;     // 1 on, 0 immediate, -1 adaptive, 2 variable refresh
extern int32_t g_video_aspect_num;
extern int32_t g_video_aspect_den;
extern int32_t g_frame_generation;
extern int32_t g_frame_generation_method;  // 0 redraw, 1 reprojection
extern int32_t g_render_thread;
extern int32_t g_present_thread;
extern int32_t g_frame_interpolation;
extern int32_t g_frame_interpolation_fps;
extern int32_t g_low_latency_input;
extern int32_t g_smooth_60fps;
extern double g_fov_scale;  // field-of-view scale, > 0 and <= 8

// Renderer details the player may tune.
struct PsxVideoTuning {
  int32_t post_aa;  // 0 off, 1 FXAA, 2 high-quality FXAA
  float bloom;
  std::string post_shader;
  int32_t texture_filter;
  int32_t fmv_filter;
  int32_t fmv_crop_to_picture;
  int32_t depth24_trailing_margin;
  int32_t depth24_trailing_margin_set;  // named in the configuration
  int32_t geometry_correction;
  int32_t geometry_correction_set;  // chosen by the player
  int32_t perspective_texturing;
  int32_t perspective_texturing_set;
  int32_t pgxp_cpu_mode;
  double pgxp_tolerance;
  int32_t pgxp_tolerance_set;
  int32_t pgxp_position_fallback;
  int32_t pgxp_preserve_projection;
  int32_t pgxp_mod_only;
  int32_t pgxp_depth_buffer;
  int32_t pgxp_color_correction;
  int32_t pgxp_seam;  // 0 off, 1 fine, 2 wide
  double pgxp_depth_threshold;
  int32_t fmv_chroma_smoothing;
  int32_t texture_lod;  // 0 off, 1 mipmap
  int32_t anisotropic_filtering;
  int32_t accurate_blending;
  int32_t dithering;  // 0 off, 1 on, 2 fine
  int32_t scanlines;
  double scanline_strength;
  int32_t screen;  // screen colour model
  int32_t texture_window_batching;
};
extern PsxVideoTuning g_video_tuning;

// Launcher offers of the title.
extern int32_t g_launcher_vulkan_available;
// The title offers wider aspects than 4:3 (its configuration has a
// [widescreen] table that does not switch the offer off); 1 without a
// configuration.
extern int32_t g_launcher_widescreen_offered;
extern int32_t g_launcher_offer_render_pipeline;
extern int32_t g_launcher_offer_frame_interpolation;
extern int32_t g_launcher_quick_controls;

// Parses a projection scale: a decimal number followed only by white space,
// finite, > 0 and <= 8.
bool psx_projection_scale_parse(const char* text, double* out);

// Frame interpolation's blend setting and source selector.
extern int32_t g_frame_interpolation_blend;
extern int32_t g_frame_interpolation_source;

// ---- The session's picture (settled at every session start) ----
// Internal scale in force (read back from the back end), asked for, and
// whether the scale setting applies to the running renderer configuration.
extern int32_t g_video_scale;
extern int32_t g_video_requested_scale;
extern int32_t g_video_scale_applies;
// A plugin chose the supersampling.
extern int32_t g_video_mod_supersample_chosen;
// The look: screen colour model, texture and FMV filters, scanlines with
// their strength (0..1), output smoothing, dithering, post effects.
extern int32_t g_video_screen;
extern int32_t g_video_texfilter;
extern int32_t g_video_fmv_filter;
extern int32_t g_video_scanlines;
extern double g_video_scanline_strength;
extern int32_t g_video_aa;
extern int32_t g_video_dithering;
extern int32_t g_video_post_aa;
extern float g_video_bloom;
extern std::string g_video_post_shader;
// Environment overrides: internal resolution and dynamic floor (0 none),
// dynamic resolution and antialiasing mode (-1 none).
extern int32_t g_video_internal_res_env;
extern int32_t g_video_dynres_env;
extern int32_t g_video_dynres_min_env;
extern int32_t g_video_post_aa_env;
// Render and present threads: frames in flight (default 2), present slots
// (default 3), and the settings' choices kept before any override.
extern int32_t g_render_thread_frames;
extern int32_t g_present_thread_slots;
extern int32_t g_render_thread_pref;
extern int32_t g_present_thread_pref;
extern int32_t g_frame_generation_pref;
// The bezel artwork (empty none).
extern std::string g_bezel_path;

// The internal-resolution code in force: the environment override when
// non-zero, else a plugin request when non-zero, else the setting; -2 (auto)
// is returned as -1.
int32_t effective_internal_resolution();
// Derives g_video_scale from the internal-resolution code in force for a
// display of `display_lines` pixel lines.
void apply_internal_resolution(int32_t display_lines);
// The rule itself for a code (-2 read as -1), the display lines, the primary
// display's pixel height (for the supersampling cut-off) and the back end's
// highest scale (32 OpenGL, else 4); 0 when nothing changes (code 0 without
// plugin supersampling, or a plugin-supersampled multiple beyond that scale).
int32_t psx_internal_scale_for(int32_t code, int32_t display_lines, int32_t primary_lines,
                               int32_t renderer_max);
