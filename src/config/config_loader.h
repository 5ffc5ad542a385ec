#pragma once
// The game configuration: `game.toml` beside the executable (or the file named
// with --game) read once at start-up into one GameConfig value. The reader
// throws on any problem; the exception's what() is the whole message, and the
// program entry refuses the start with it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestralonV4 {

// One [[recompiler.patch]] entry: the instruction word `expected` at `address`
// is replaced by `replacement` when code is generated.
struct RecompilerPatch {
  std::string id;
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t replacement = 0;
  std::string note;
};

// One [[draw_distance.clamp]] site: the ALU instruction at `address` reads
// general register `reg`, whose value is clamped to `max`.
struct DrawDistanceClampSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  int32_t reg = 0;
  int32_t max = 0;
};

// One [[mod_immediate.sites]] entry: a mod may replace the 16-bit immediate of
// the instruction at `address` by one of `values`, in numbered `group`.
struct ModImmediateSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t group = 0;
  std::vector<uint16_t> values;
};

// The widescreen sites a game's code generation depends on (read from the
// [widescreen] tables; here only their records and defaults). Addresses are
// kept as written, segment bits included.
struct WidescreenMaskedRejectSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reject_mask = 0;
};
struct WidescreenPackedXSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};
struct WidescreenCullKeepSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t result = 0;  // 0 or 1
};
struct WidescreenCullScaleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t operand = 0;  // 0 rs, 1 rt
  uint32_t half_extent = 0;
};
struct WidescreenAngleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};
struct WidescreenSignedBoundSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};
// One AND-fold cull site: `kind` ANDs (3 or 4 vertices) and the branch that
// tests their result.
struct WidescreenSxyCullSite {
  uint32_t kind = 0;
  std::vector<uint32_t> fold_addresses;
  std::vector<uint32_t> fold_expected;
  std::vector<uint32_t> vertex_regs;
  uint32_t consumer_address = 0;
  uint32_t consumer_expected = 0;
};
struct WidescreenAspectConeSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t cosine_threshold = 0;
  uint32_t object_reg = 0;
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  bool queue_guard = true;
};

// The game's run-time choices: [runtime], [localization], [tindle_timing],
// [timing], [video], [launcher], [audio] and [controller]. `has_` flags tell
// whether game.toml gave the value at all.
struct RuntimeConfig {
  struct LanguageOption {
    std::string code;
    std::string label;
  };
  struct WarmCdRoute {
    uint32_t arm_lba = 0;
    std::vector<uint32_t> lbas;  // 1..64 sectors
    uint32_t instant_max_per_frame = 32;
  };
  struct GuestCycleScaleGatePred {
    uint32_t addr = 0;
    uint32_t size = 4;
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t value = 0;
  };

  bool has_debug_port = false;
  uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  bool has_window_title = false;
  std::string window_title;
  bool has_controller = false;
  std::string controller;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_disc_speed = false;
  std::string disc_speed;
  bool has_instant_max_per_frame = false;
  int32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  bool fast_boot = false;
  bool openbios = true;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool hide_hidden_mod_features = false;
  bool hle_scheduler = true;
  bool overlay_cache = false;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  bool turbo_loads = false;
  bool has_turbo_loads = false;
  bool fast_loading_optout = false;
  bool offer_turbo_loads = false;
  bool has_offer_turbo_loads = false;
  bool turbo_audio_sink = false;
  bool idle_skip = false;
  bool idle_skip_store_counters = false;
  std::vector<uint32_t> idle_skip_store_counter_sites;
  // The overlay compile commands. The text is kept as written (for messages);
  // the argument vector is what is run, directly and without a shell. Both are
  // kept only when game.toml lies beside the executable.
  bool has_overlay_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  bool has_overlay_region_floor = false;
  uint32_t overlay_region_floor = 0;
  std::vector<uint32_t> overlay_native_block;
  bool has_tindle_timing = false;
  std::string tindle_timing_mode = "stock";
  int32_t tindle_timing_extra_early = 0;
  int32_t tindle_timing_extra_late = 0;
  int32_t supersampling = 1;
  // [video] fov_scale as the file holds it, judged by the run-time's
  // projection scale (which owns the rule): whether the key is there,
  // whether it holds a number, and that number.
  bool has_fov_scale = false;
  bool fov_scale_is_number = false;
  double fov_scale = 1.0;
  int32_t depth24_trailing_margin = 8;
  bool has_depth24_trailing_margin = false;
  bool fmv_crop_to_picture = false;
  int32_t internal_resolution = 0;  // 0: not given
  bool dynamic_resolution = false;
  int32_t dynamic_resolution_min = 720;
  int32_t resolution_reference_lines = 240;
  int32_t match_display_max_lines = 0;
  int32_t supersample_disable_at_lines = 0;
  int32_t window_width = 0;
  bool antialiasing = true;
  int32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
  float bloom = 0.0f;
  std::filesystem::path post_shader;
  int32_t supersample_milli = 1000;
  int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
  int32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  int32_t renderer = 1;           // 0 software, 1 opengl, 2 vulkan
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  double pgxp_tolerance = 0.5;
  bool has_pgxp_tolerance = false;
  bool pgxp_position_fallback = true;
  bool has_pgxp_position_fallback = false;
  bool pgxp_preserve_projection = false;
  bool pgxp_depth_buffer = false;
  bool fmv_chroma_smoothing = false;
  int32_t texture_lod = 0;  // 0 off, 1 mipmap
  int32_t anisotropic_filtering = 1;
  bool accurate_blending = true;
  int32_t dithering = 1;  // 0 off, 1 on, 2 fine
  bool pgxp_color_correction = false;
  int32_t pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
  double pgxp_depth_threshold = 4096.0;
  bool pgxp_mod_only = false;
  bool offer_vulkan = false;
  bool offer_render_pipeline = true;
  bool quick_controls = false;
  bool texture_window_batching = false;
  bool render_thread = false;
  bool frame_generation = false;
  int32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection
  int32_t guest_cycle_scale = 1;
  bool guest_cycle_scale_gated = false;
  bool guest_cycle_scale_batch = false;
  std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;
  bool present_thread = false;
  bool low_latency_input = true;
  int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive, 2 vrr
  bool frame_interpolation = false;
  int32_t frame_interpolation_fps = 0;
  bool offer_frame_interpolation = true;
  int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
  bool scanlines = false;
  double scanline_strength = 0.5;
  bool auto_skip_fmv = false;
  bool offer_skip_fmv = true;
  int32_t fmv_skip_total_table = 0;
  int32_t fmv_skip_movie_id = 0;
  int32_t fmv_skip_end_total = 0;
  bool fmv_skip_no_xa = false;
  int32_t fmv_skip_no_xa_hold = 4;
  int32_t aspect_ratio_w = 4;
  int32_t aspect_ratio_h = 3;
  int32_t audio_buffer_ms = 180;
  bool spu_hq = false;
  bool has_pad_modes = false;
  int32_t p1_mode = 1;  // pad-mode codes: 1 analog, 2 digital, 3 negcon
  int32_t p2_mode = 1;
  bool has_p1_device = false;
  bool has_p2_device = false;
  std::string p1_device;
  std::string p2_device;
  bool lock_mode = false;
  bool lock_device = false;
  bool has_deadzone = false;
  int32_t deadzone = 0;
  bool has_multitap_port = false;
  int32_t multitap_port = 1;
  std::string direct_shortcut;
  std::string direct_shortcut_button;
  bool select_shortcuts = true;
  bool experimental_jogcon_force_feedback = false;
  bool experimental_jogcon_force_feedback_invert = false;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool has_multitap = false;
  bool multitap = true;
  bool legacy_pad_config = false;
  bool has_anti_deadzone = false;
  int32_t anti_deadzone = 0;

  // Argument vectors of the two compile commands (program first), split from
  // the texts above by word rules without any shell expansion. Empty when the
  // matching `has_` flag is false.
  std::vector<std::string> overlay_autocompile_argv;
  std::vector<std::string> overlay_autocompile_argv_tcc;
};

// The parsed game.toml.
struct GameConfig {
  std::filesystem::path config_path;   // absolute, as used in messages
  std::filesystem::path project_root;  // every relative path resolves against it
  std::string name;
  std::string id;
  std::string region;
  int32_t players = 1;
  std::filesystem::path exe_path;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  uint32_t stack_base = 0;
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  std::vector<int32_t> program_discs;
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  std::string disc_sha1;
  std::vector<std::string> required_disc_sha256;
  std::vector<std::string> required_disc_fps;
  bool netplay_require_cue = false;
  int32_t netplay_required_tracks = 0;
  bool netplay_has_required_leadout_lba = false;
  uint32_t netplay_required_leadout_lba = 0;
  std::string netplay_required_disc_fp;
  std::vector<std::string> netplay_required_disc_fps;
  std::string local_viewport;
  std::string local_viewport_aspect;
  std::string local_viewport_renderer;
  std::vector<uint32_t> local_viewport_width_sites;
  uint32_t local_viewport_state_addr = 0;
  std::vector<uint32_t> local_viewport_state_values;
  bool content_negotiation = false;
  std::filesystem::path seeds_path;
  std::filesystem::path bios_thunks_path;
  std::filesystem::path bios_config_path;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string discovery = "whole-image";
  std::string out_stem;
  std::vector<RecompilerPatch> patches;
  RuntimeConfig runtime;
  std::vector<uint32_t> data_shard_funcs;
  std::vector<uint32_t> mod_function_entry_funcs;
  std::vector<uint32_t> mod_instruction_sites;
  std::vector<uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<uint32_t> load_charge_batch_funcs;
  uint32_t vsync_query_func = 0;
  uint32_t vsync_query_counter_addr = 0;
  uint32_t vsync_query_gpustat_ptr_addr = 0;
  uint32_t vsync_query_timer1_ptr_addr = 0;
  uint32_t vsync_query_timer1_cache_addr = 0;
  std::vector<uint32_t> event_horizon_sites;
  std::vector<uint32_t> event_horizon_extra_sites;
  bool event_horizon_any = false;
  bool offer_vulkan = false;
  std::vector<DrawDistanceClampSite> draw_distance_clamps;
  std::vector<ModImmediateSite> mod_immediate_sites;

  // The [widescreen] family (src/config/config_widescreen.cpp), with its
  // defaults: the top-level keys first.
  std::vector<uint32_t> ws_sprite_tag_funcs;
  uint32_t ws_sprite_anchor_addr = 0;
  bool ws_hud_sprt_squash = false;
  bool ws_auto_ui_squash = false;
  bool ws_auto_ui_in_place = false;
  bool ws_auto_ui_proportional = false;
  bool ws_full_2d = false;
  bool ws_gte_game_mode = false;
  bool ws_precise_nclip = false;
  uint32_t ws_gameplay_state_addr = 0;
  std::vector<uint32_t> ws_gameplay_state_values;
  bool ws_native_wide = true;
  bool ws_nw_hud_corners = false;
  uint32_t ws_nw_left_hud_packet_lo = 0;
  uint32_t ws_nw_left_hud_packet_hi = 0;
  bool ws_nw_backdrop = false;
  bool ws_clear_reveal = false;
  bool ws_nw_flat_backdrop = false;
  bool ws_nw_phase_backdrop = false;
  bool ws_nw_textured_edges = false;
  uint32_t ws_nw_textured_edge_scale = 0;  // 0, or a percentage 100..400
  bool ws_nw_full_mirror = false;
  bool ws_offer = true;
  bool ws_offer_ultrawide = false;
  // The document has a [widescreen] table: the title says how its picture
  // widens (without one, a wider aspect changes nothing of it).
  bool ws_table = false;
  bool ws_adaptive_view = false;
  // [widescreen.cull] and its arrays of sites.
  std::vector<uint32_t> ws_cull_bias_sites;
  std::vector<uint32_t> ws_cull_bias_lower_sites;
  std::vector<uint32_t> ws_cull_range_sites;
  std::vector<uint32_t> ws_cull_a1_sites;
  std::vector<uint32_t> ws_cull_screen_x_sites;
  std::vector<uint32_t> ws_cull_slti_sites;
  std::vector<uint32_t> ws_cull_slti_lower_sites;
  std::vector<uint32_t> ws_cull_bltz_sites;
  std::vector<uint32_t> ws_cull_negsub_sites;
  std::vector<uint32_t> ws_cull_vxrange_sites;
  std::vector<uint32_t> ws_cull_depth_sites;
  std::vector<uint32_t> ws_cull_plane_nx_sites;
  std::vector<uint32_t> ws_cull_xclip_load_sites;
  std::vector<uint32_t> ws_cull_nclip_keep_sites;
  std::vector<uint32_t> ws_cull_nclip_exact_sites;
  std::vector<uint32_t> ws_cull_branch_keep_sites;
  std::vector<uint32_t> ws_cull_bgez_sites;
  std::vector<uint32_t> ws_cull_clip_edge_x_load_sites;
  uint32_t ws_cull_clip_edge_width = 0;  // 0: no width given
  uint32_t ws_cull_guard_pixels = 0;
  uint32_t ws_cull_activation_guard_pixels = 0;
  std::vector<uint32_t> ws_cull_screen_w_imms{0x140, 0x141};
  std::vector<uint32_t> ws_cull_screen_h_imms{0xE0, 0xF1};
  bool ws_cull_auto_screen_x = false;
  bool ws_cull_auto_backdrop = false;
  std::vector<WidescreenMaskedRejectSite> ws_cull_masked_reject;
  std::vector<WidescreenPackedXSite> ws_cull_packed_x;
  std::vector<WidescreenCullKeepSite> ws_cull_keep;
  std::vector<WidescreenSxyCullSite> ws_cull_sxy;
  std::vector<WidescreenCullScaleSite> ws_cull_scale;
  std::vector<WidescreenAngleSite> ws_cull_angle;
  std::vector<WidescreenSignedBoundSite> ws_signed_x_bounds;
  std::vector<WidescreenAspectConeSite> ws_aspect_cone_sites;
  uint32_t ws_aspect_cone_forward_addr = 0;
  uint32_t ws_aspect_cone_forward_offsets[3] = {0, 2, 4};  // X, Z, Y
  uint32_t ws_aspect_cone_object_type_offset = 0;
  uint32_t ws_aspect_cone_object_reg = 0;
  uint32_t ws_aspect_cone_x_reg = 0;
  uint32_t ws_aspect_cone_z_reg = 0;
  uint32_t ws_aspect_cone_y_reg = 0;
  uint32_t ws_aspect_cone_hysteresis_pixels = 0;
  uint32_t ws_aspect_cone_queue_reserve = 0;
  uint32_t ws_aspect_cone_queue_count_addrs[3] = {0, 0, 0};
  uint32_t ws_aspect_cone_queue_capacities[3] = {0, 0, 0};
  uint32_t ws_aspect_cone_queue_type_masks[3] = {0, 0, 0};
  // [widescreen.bg2d]: the streamer's code sites (kept only), the layer
  // structures of this title and the init function.
  uint32_t ws_bg2d_count_site = 0;
  uint32_t ws_bg2d_startcol_site = 0;
  uint32_t ws_bg2d_startx_site = 0;
  uint32_t ws_bg2d_stream_left_site = 0;
  uint32_t ws_bg2d_stream_right_site = 0;
  uint32_t ws_bg2d_bufbase_site = 0;
  uint32_t ws_bg2d_cap_site = 0;
  uint32_t ws_bg2d_layer_base = 0x800971F8;
  uint32_t ws_bg2d_ring_base = 0x800A21B8;
  uint32_t ws_bg2d_map_size_addr = 0x800CD338;
  uint32_t ws_bg2d_layer_stride_addr = 0x8008EC10;
  uint32_t ws_bg2d_ring_cols = 64;  // a power of two
  uint32_t ws_bg2d_layer_count = 3;
  uint32_t ws_bg2d_layer_struct_stride = 84;
  uint32_t ws_bg2d_init_func = 0;
  uint32_t ws_bg2d_packet_cap = 1000;
  // [widescreen.backdrop] and [widescreen.dome].
  std::vector<uint32_t> ws_backdrop_x_sites;
  std::vector<uint32_t> ws_backdrop_unsquash_funcs;
  std::vector<uint32_t> ws_dome_call_sites;
};

// Reads `path` (made absolute first) into a GameConfig, or throws an exception
// derived from std::exception whose what() is the message. The overlay compile
// commands of [runtime] are kept only when the file lies in the executable's
// folder; the second form names that trusted folder explicitly.
GameConfig load_game_config(const std::filesystem::path& path);
GameConfig load_game_config(const std::filesystem::path& path,
                            const std::filesystem::path& trusted_command_dir);

// The folder against which the relative paths of the configuration file
// `config_file` resolve: its own folder when it holds licenses/kestralon-LICENSE,
// else the nearest of its folder and up to 7 ancestors holding .gitignore, .git
// or CMakeLists.txt, else its own folder.
std::filesystem::path find_project_root(const std::filesystem::path& config_file);

// `name` without a final ".bin" or ".exe" (any letter case).
std::string derive_out_stem(const std::string& name);

// `p` made relative to `folder` when it lies inside it, or relative with a
// leading ".." when it lies inside `base` and `base` is the parent of `folder`;
// `p` unchanged otherwise (relative inputs and every path error included).
std::filesystem::path relative_to_folder(const std::filesystem::path& p,
                                         const std::filesystem::path& folder,
                                         const std::filesystem::path& base);

// Hexadecimal text with strtoul rules (blanks, sign and 0x prefix accepted,
// trailing text ignored). Throws std::runtime_error "config field '<field>':
// expected hex string, got '<text>' (stoul)" when no digit converts or the value
// exceeds 64 bits. Callers keep the low 32 bits.
unsigned long parse_hex(const std::string& text, const std::string& field);

// "W:H" with 1..99 on both sides, no narrower than 4:3 and no wider than 32:9.
// On false both outputs are unchanged.
bool parse_aspect_ratio(const std::string& text, int32_t& width, int32_t& height);

// Pad-mode codes: 1 analog, 2 digital, 3 negcon.
// game.toml texts: "analog" 1, "digital" 2, "hybrid" throws, anything else the
// fallback (letter case ignored).
int32_t pad_mode_from_string(const std::string& text, int32_t fallback);
// settings.toml texts: "negcon" 3, "hybrid" and "analog" 1, "digital" 2, else
// the fallback (letter case ignored). Never fails.
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback);
// "digital" for 2, "negcon" for 3, "analog" otherwise.
std::string pad_mode_to_string(int32_t mode);

// Whether the MIPS I ALU instruction `insn` reads general register `reg`
// (immediate ALU forms through rs, shifts by constant through rt, register
// forms through either).
bool draw_distance_clamp_reads(uint32_t insn, int reg);

// The first problem of a mod-immediate site as a short text, or "" when valid.
std::string mod_immediate_site_error(const ModImmediateSite& site);

}  // namespace KestralonV4
