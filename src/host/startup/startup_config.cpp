/*
 * Chooses the game configuration file, parses it and spreads its values over the process-wide
 * settings that later start-up steps read. host_apply_game_config drives this, calling one apply
 * function per subject in a fixed order, since some steps read what an earlier one stored. For
 * several settings an environment variable beats the file, and the title's values are defaults
 * that the player's settings may replace. It returns -1 when the start goes on and an exit status
 * when it must end. host_netplay_mix_guest_cycle_scale folds the cycle scale set here into a
 * netplay identity.
 */
#include "host/startup/startup_config.h"

#include "host/session/session_callbacks.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/text_xlate.h"
#include "base/env_switch.h"
#include "config/config_loader.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_cycles_scale.h"
#include "disc/disc_fingerprint.h"
#include "disc/disc_roster.h"
#include "disc/regional.h"
#include "disc/tas_relocation.h"
#include "exec/exec_sites.h"
#include "core/dirty_ram.h"
#include "host/startup/console_lines.h"
#include "host/startup/host_paths.h"
#include "core/psx_idle_skip.h"
#include "core/traps.h"
#include "core/load_accel.h"
#include "host/startup/start_refusals.h"
#include "host/startup/startup_state.h"
#include "host/startup/startup_widescreen.h"
#include "video/host_video_settings.h"
#include "input/host_input.h"
#include "input/psx_jogcon_ffb_sdl.h"
#include "input/sio.h"
#include "launcher/launcher_glue.h"
#include "menu/host_menu.h"
#include "mods/runtime/mod_runtime.h"
#include "render/gl/gl_renderer.h"
#include "widescreen/local_viewport.h"
#include "sdl/psx_sdl.h"
#include "state/source_stateio.h"
#include "mods/runtime/mod_session.h"

namespace fs = std::filesystem;
using KestralonV4::GameConfig;
using KestralonV4::RuntimeConfig;

// The shortcut names a title may give its one-button shortcut, by index.
struct apply_title_direct_shortcut {
  // The position of a name is its shortcut index, and the targets array in
  // apply_controller_defaults must list its masks in the same order. A fifth name also needs the
  // loop bound there raised.
  static constexpr const char* kNames[4] = {"rewind", "save_state_menu", "fast_forward",
                                            "fast_forward_toggle"};
};

namespace {

using host_console::err_line;
using host_console::out_line;

// The environment value when the variable exists (empty included), else null.
const char* env_present(const char* name) { return psx::env_get(name); }

// "0x..." (any base) as unsigned; false when the text holds no number.
bool parse_any_base(const char* text, unsigned long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // Base 0 lets the prefix decide: "0x10" gives 16, "010" gives 8 and "10" gives 10.
  unsigned long v = std::strtoul(text, &end, 0);
  // Only text without a leading number fails. What follows the number is not examined, so "64k"
  // gives 64, and *out is left untouched on failure.
  if (end == text) return false;
  *out = v;
  return true;
}

// The configuration file to load: empty when the run goes without one;
// `*exit_status` is set when the choice itself ends the run.
fs::path choose_config_file(const StartChoices& c, const char* argv0, int* exit_status) {
  // A file named with --game beats every other source. A relative name is first searched for; if
  // the search finds nothing, the name is still returned as given, so the run does not quietly
  // fall back to another configuration.
  if (c.game_config_path) {
    fs::path given(*c.game_config_path);
    if (given.is_relative()) {
      fs::path found = resolve_existing_runtime_path(c.game_config_path->c_str(), argv0);
      if (!found.empty()) return found;
    }
    return given;
  }
  // With regional profiles present, only the game.toml in the folder of regional::self is
  // accepted. Its absence ends the run with status 1 instead of falling through to the searches
  // below, which could pick a file of another program.
  if (!KestralonV4::regional::profiles.empty()) {
    fs::path regional = KestralonV4::regional::self.parent_path() / "game.toml";
    std::error_code ec;
    if (!fs::is_regular_file(regional, ec)) {
      err_line("Missing regional backend game.toml\n");
      *exit_status = 1;
      return {};
    }
    return regional;
  }
  if (argv0 && *argv0) {
    const fs::path exe = exe_file_from_argv(argv0);
    std::string stem = exe.filename().string();
    // The length test keeps a file called just ".exe" from becoming an empty stem. For
    // "mygame.exe" the stem is "mygame" and the file looked for is "mygame.game.toml" in the
    // executable's folder.
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".exe") == 0) stem.resize(stem.size() - 4);
    fs::path own = exe_dir_from_argv(argv0) / (stem + ".game.toml");
    std::error_code ec;
    if (!stem.empty() && fs::is_regular_file(own, ec)) return own;
  }
  // The last resort. An empty result is not an error: the caller then goes on without a
  // configuration.
  return resolve_existing_runtime_path("game.toml", argv0);
}

// The tool-assisted resume relocation of the whole roster; false when it
// must be refused. The disc given with --disc must be roster disc 1's copy.
bool accept_tas_relocation(const StartChoices& c, const fs::path& config_path) {
  const char* relocation = env_present("PSX_TAS_RESUME_DISC_RELOCATION");
  const char* state = env_present("PSX_TAS_RESUME_STATE");
  const char* compatible = env_present("PSX_TAS_RESUME_COMPATIBLE_BUILD");
  // All of these must hold together: a relocation, a resume state, the compatible-build variable
  // set to exactly "1", and a disc. One missing item refuses the relocation.
  if (!relocation || !*relocation || !state || !*state || !compatible ||
      std::strcmp(compatible, "1") != 0 || !c.disc_path || c.disc_path->empty())
    return false;
  // Each buffer holds 64 hexadecimal digits and the terminator. The two digests tie the relocation
  // to this configuration file and this route, so failing to compute either one refuses it.
  char config_sha[65], route_sha[65];
  if (!source_stateio_file_sha256(config_path.c_str(), config_sha)) return false;
  if (!source_stateio_route_sha256(route_sha)) return false;
  std::vector<fs::path> relocated;
  auto digest = [](const fs::path& disc) { return route_disc_digest(disc); };
  // The new paths are collected in a separate vector, so a refusal leaves the global roster as the
  // configuration set it.
  if (!psx_tas_disc_relocation::load(relocation, config_sha, route_sha, g_disc_metadata_roster,
                                     *c.disc_path, digest, &relocated))
    return false;
  g_disc_metadata_roster = relocated;
  return true;
}

void apply_identity(const GameConfig& cfg) {
  StartupGameValues& g = g_startup_game;
  g.title_name = cfg.name;
  g.game_id = cfg.id;
  g.region = cfg.region;
  // Clamped to one or two: 0 gives 1, and 4 gives 2. The multitap setting is stored separately and
  // does not change this number.
  g.offline_pads = cfg.players < 1 ? 1 : cfg.players > 2 ? 2 : cfg.players;
  g.has_disc_crc = cfg.has_disc_crc;
  g.disc_crc = cfg.disc_crc;
  g.multitap = cfg.runtime.multitap;
  // The launcher's disc check judges a disc against the same serial and CRC
  // as the start it hands over to.
  g_lnch_expected_serial = g.game_id;
  g_lnch_expected_crc = g.disc_crc;
  g_lnch_has_crc = g.has_disc_crc ? 1 : 0;
}

// The original-disc check's lists ([game] required_disc_sha256 and
// required_disc_fps: accepted content digests and layouts) and the netplay
// requirement ([netplay]; its required_disc_fps are per roster disc).
void apply_netplay_expectations(const GameConfig& cfg) {
  // These two functions return references to stored lists, and the assignment replaces the whole
  // list. A configuration that names no digests therefore clears what was there before.
  KestralonV4::required_disc_sha256() = cfg.required_disc_sha256;
  KestralonV4::required_disc_fps() = cfg.required_disc_fps;
  g_netplay_disc_expect.require_cue = cfg.netplay_require_cue;
  g_netplay_disc_expect.required_tracks = cfg.netplay_required_tracks;
  // The lead-out address is copied whether or not it was configured; this flag says if it is to be
  // compared.
  g_netplay_disc_expect.check_leadout = cfg.netplay_has_required_leadout_lba;
  g_netplay_disc_expect.required_leadout_lba = cfg.netplay_required_leadout_lba;
  g_netplay_disc_expect.required_disc_fp = cfg.netplay_required_disc_fp;
}

void apply_local_viewport(const GameConfig& cfg) {
  const bool split = cfg.local_viewport == "vertical_split";
  g_netplay_local_viewport = split ? 1 : 0;
  const std::string& aspect = cfg.local_viewport_aspect;
  // Any other text, an empty one included, gives 0.
  g_netplay_local_viewport_aspect = aspect == "16:9" ? 1 : aspect == "21:9" ? 2
                                    : aspect == "adaptive" ? 3 : aspect == "fixed" ? 4 : 0;
  gpu_ws_set_local_viewport_width_sites(cfg.local_viewport_width_sites.data(),
                                        static_cast<int>(cfg.local_viewport_width_sites.size()));
  // Native wide rendering follows the vertical split, but the projection renderer switches it off
  // again. So vertical_split with "projection" ends with native wide 0 and projection 1, and
  // without a split native wide is 0 in either case.
  bool native_wide = split;
  g_netplay_local_viewport_projection = 0;
  if (cfg.local_viewport_renderer == "projection") {
    g_netplay_local_viewport_projection = 1;
    native_wide = false;
  }
  gpu_ws_set_local_viewport_native_wide(native_wide ? 1 : 0);
  gpu_ws_set_local_viewport_state_gate(cfg.local_viewport_state_addr,
                                       cfg.local_viewport_state_values.data(),
                                       static_cast<int>(cfg.local_viewport_state_values.size()));
}

void apply_content_negotiation(const GameConfig& cfg) {
  bool negotiate = cfg.content_negotiation;
  if (!negotiate) {
    // The mod profile is asked only when the configuration did not already request negotiation; it
    // can switch negotiation on but not off. The mod runtime and the launcher then receive the
    // same answer.
    negotiate = psx_mod_netplay_profile_requires_content(psx_mod_netplay_profile()) != 0;
  }
  KestralonV4::mod_runtime_set_netplay_content_negotiation(negotiate);
  g_lnch_content_negotiation = negotiate ? 1 : 0;
}

// The disc roster of the set, before any disc is examined.
void apply_disc_set(const GameConfig& cfg) {
  // Runs before accept_tas_relocation, which reads this roster and may replace it; storing the
  // configured list afterwards would undo the relocation.
  g_disc_metadata_roster = cfg.discs;
  g_disc_serials = cfg.disc_serials;
  g_program_discs = cfg.program_discs;
  g_disc_netplay_fps = cfg.netplay_required_disc_fps;
  g_startup_game.program_discs = cfg.program_discs;
}

// This program's own discs, from the roster as it finally stands.
void apply_program_roster() {
  StartupGameValues& g = g_startup_game;
  // Taken from the global roster and not from the configuration, so that relocated paths reach the
  // program's own list.
  g.disc_roster = KestralonV4::disc_roster_program_subset(g_disc_metadata_roster, g_program_discs);
  if (!g_program_discs.empty())
    out_line("kestralon: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)\n",
             g_disc_metadata_roster.size(), g.disc_roster.size(), static_cast<int>(g_program_discs.front()));
}

void apply_runtime_defaults(const RuntimeConfig& rt) {
  // These keys change nothing any more and only lead to the notice. With both present it names
  // "turbo_loads / offer_turbo_loads"; with one, the separator and second name stay empty.
  if (rt.has_turbo_loads || rt.has_offer_turbo_loads) {
    const char* a = rt.has_turbo_loads ? "turbo_loads" : "offer_turbo_loads";
    const char* sep = (rt.has_turbo_loads && rt.has_offer_turbo_loads) ? " / " : "";
    const char* b = (rt.has_turbo_loads && rt.has_offer_turbo_loads) ? "offer_turbo_loads" : "";
    out_line("kestralon: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is "
             "off unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key "
             "from game.toml.\n",
             a, sep, b);
  }
  // The configuration can only switch this on. When the key is false, both flags keep the values
  // they had.
  if (rt.turbo_audio_sink) {
    g_turbo_audio_sink_enabled = 1;
    g_turbo_audio_sink_config_enabled = 1;
    out_line("kestralon: turbo_audio_sink enabled (opt-in)\n");
  }
  StartupGameValues& g = g_startup_game;
  // 4370 is the port used when the configuration names none. The title and card folder below are
  // copied only when present, so their earlier values stand otherwise.
  g.debug_port = rt.has_debug_port ? rt.debug_port : 4370;
  if (rt.has_window_title) g.window_title = rt.window_title;
  if (rt.has_memcard_dir) g.memcard_dir = rt.memcard_dir;
  g.fast_loading_optout = rt.fast_loading_optout;
}

void apply_translation(const GameConfig& cfg) {
  const RuntimeConfig& rt = cfg.runtime;
  // Translation data is looked up relative to the configuration file's folder, not the working
  // directory.
  text_xlate_init(cfg.config_path.parent_path().c_str(), rt.language.c_str());
  g_startup_game.language = rt.language;
  g_startup_game.languages = rt.languages;
  g_startup_game.warm_cd_routes = rt.warm_cd_routes;
  g_startup_game.warm_route_frame_budget = rt.has_instant_max_per_frame ? rt.instant_max_per_frame : 0;
}

void apply_idle_skip(const RuntimeConfig& rt) {
  const char* env = env_present("PSX_IDLE_SKIP");
  // An existing variable decides alone, and only a leading '1' means on: "1" enables, while "0",
  // "yes" and an empty value disable even if the configuration says true. PSX_IDLE_SKIP_EXT below
  // follows the same rule.
  g_idle_skip_enabled = env ? (env[0] == '1') : rt.idle_skip;
  psx_idle_skip_set_host_writer(psx_host_write_word);
  psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                  &g_guest_last_store_val);
  const char* env_ext = env_present("PSX_IDLE_SKIP_EXT");
  g_idle_skip_ext = env_ext ? (env_ext[0] == '1') : rt.idle_skip_store_counters;
  psx_idle_skip_set_store_counter_sites(rt.idle_skip_store_counter_sites.data(),
                                        static_cast<int>(rt.idle_skip_store_counter_sites.size()));
  // Called after the choice above and before the state is printed. A result of 0 or more is
  // reported as the build's selection, and that wording takes precedence over the environment
  // note.
  const bool build_family = psx_build_idle_wait_configure() >= 0;
  out_line("kestralon: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
           build_family ? " (build-selected wait family)" : env ? " (environment override)" : "");
  // Store-counter loops are reported only while idle skipping itself is on. An empty site list is
  // spelled out in the line, because the option then has no effect.
  if (g_idle_skip_enabled && g_idle_skip_ext) {
    const std::size_t n = rt.idle_skip_store_counter_sites.size();
    out_line("kestralon: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
             env_ext ? " (environment override)" : "", n,
             n == 0 ? " -- none listed, so nothing is skipped" : "");
  }
}

void apply_event_horizon(const GameConfig& cfg) {
  psx_precise_slice_init_from_env();
  // The two lists go to separate registration calls, so the configuration's distinction between
  // ordinary and extra sites is kept.
  for (uint32_t site : cfg.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
  for (uint32_t site : cfg.event_horizon_extra_sites)
    psx_vsync_query_hle_add_extra_event_horizon_site(site);
}

void apply_video_defaults(const GameConfig& cfg) {
  const RuntimeConfig& rt = cfg.runtime;
  PsxVideoTuning& t = g_video_tuning;
  // Only 0 is replaced by 1. Negative values pass through, because -2 is still needed below.
  g_video_internal_res = rt.internal_resolution != 0 ? rt.internal_resolution : 1;
  g_video_ss_milli = rt.supersample_milli;
  g_video_ref_lines = rt.resolution_reference_lines > 0 ? rt.resolution_reference_lines : 240;
  g_video_match_max_lines = rt.match_display_max_lines;
  g_video_ss_disable_at_lines = rt.supersample_disable_at_lines;
  // Dynamic resolution is on through its own key or through an internal resolution of -2; either
  // is enough.
  g_video_dynres = (rt.dynamic_resolution || rt.internal_resolution == -2) ? 1 : 0;
  g_video_dynres_min = rt.dynamic_resolution_min;
  // A width that is missing or not positive leaves the window's earlier default in place.
  if (rt.window_width > 0) g_video_win_w = rt.window_width;
  t.post_aa = rt.antialiasing_mode;
  t.bloom = rt.bloom;
  t.post_shader = rt.post_shader.string();
  t.texture_filter = rt.texture_filtering;
  t.fmv_filter = rt.fmv_filter;
  t.fmv_crop_to_picture = rt.fmv_crop_to_picture;
  t.depth24_trailing_margin = rt.depth24_trailing_margin;
  t.depth24_trailing_margin_set = rt.has_depth24_trailing_margin ? 1 : 0;
  t.geometry_correction = rt.geometry_correction;
  t.perspective_texturing = rt.perspective_texturing;
  t.pgxp_cpu_mode = rt.pgxp_cpu_mode;
  t.pgxp_tolerance = rt.pgxp_tolerance;
  // A tolerance the configuration names is the one the session arms with
  // (the player's setting, applied after this, marks its own).
  t.pgxp_tolerance_set = rt.has_pgxp_tolerance ? 1 : 0;
  t.pgxp_position_fallback = rt.pgxp_position_fallback;
  t.pgxp_preserve_projection = rt.pgxp_preserve_projection;
  t.pgxp_mod_only = rt.pgxp_mod_only;
  t.pgxp_depth_buffer = rt.pgxp_depth_buffer;
  t.pgxp_color_correction = rt.pgxp_color_correction;
  t.pgxp_seam = rt.pgxp_seam;
  t.pgxp_depth_threshold = rt.pgxp_depth_threshold;
  t.fmv_chroma_smoothing = rt.fmv_chroma_smoothing;
  t.texture_lod = rt.texture_lod;
  t.anisotropic_filtering = rt.anisotropic_filtering;
  t.accurate_blending = rt.accurate_blending;
  t.dithering = rt.dithering;
  t.scanlines = rt.scanlines;
  t.scanline_strength = rt.scanline_strength;
  t.screen = rt.crt_filter;
  g_video_renderer = rt.renderer;
  g_video_aspect_num = rt.aspect_ratio_w;
  g_video_aspect_den = rt.aspect_ratio_h;

  // Keeps the title's own resolution values, read back from the globals assigned above. It must
  // stay after those assignments and before the player's settings change them.
  g_title_resolution = {g_video_internal_res, g_video_dynres, g_video_dynres_min, g_video_ss_milli};
  g_title_scale = rt.supersampling > 0 ? rt.supersampling : 1;
  // (From the file load_game_config has just parsed, not read and parsed again.)
  g_fov_scale = psx_projection_scale_from_key(rt.has_fov_scale, rt.fov_scale_is_number, rt.fov_scale);

  g_low_latency_input = rt.low_latency_input;
  t.texture_window_batching = rt.texture_window_batching;
  // The renderer gets the same value that was just stored in the tuning, so the two agree from the
  // start.
  gl_renderer_set_texture_window_batching(rt.texture_window_batching);
  g_render_thread = rt.render_thread;
  g_launcher_offer_render_pipeline = rt.offer_render_pipeline;
  g_launcher_offer_frame_interpolation = rt.offer_frame_interpolation;
  g_launcher_quick_controls = rt.quick_controls;
  g_frame_generation = rt.frame_generation;
  g_frame_generation_method = rt.frame_generation_method;
  g_present_thread = rt.present_thread;
  g_video_vsync = rt.vsync;
  g_frame_interpolation = rt.frame_interpolation;
  g_frame_interpolation_fps = rt.frame_interpolation_fps;
  StartupGameValues& g = g_startup_game;
  g.offer_skip_fmv = rt.offer_skip_fmv;
  g.fmv_skip_total_table = rt.fmv_skip_total_table;
  g.fmv_skip_movie_id = rt.fmv_skip_movie_id;
  // A configured 0 counts as not set and becomes 3.
  g.fmv_skip_end_total = rt.fmv_skip_end_total != 0 ? rt.fmv_skip_end_total : 3;
  g.fmv_skip_no_xa = rt.fmv_skip_no_xa;
  g.fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;
}

void apply_cycle_scale(const RuntimeConfig& rt) {
  psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated ? 1 : 0);
  const char* batch = env_present("PSX_GCS_BATCH");
  // Same rule as the idle-skip variables: if PSX_GCS_BATCH exists, only a leading '1' turns the
  // batch profile on.
  g_psx_gcs_batch = batch ? (batch[0] == '1') : rt.guest_cycle_scale_batch;
  // Old predicates are cleared before this configuration's are added, since adding only extends
  // the list.
  psx_guest_cycle_scale_ram_gate_clear();
  psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
  for (const RuntimeConfig::GuestCycleScaleGatePred& gate : rt.guest_cycle_scale_gate)
    psx_guest_cycle_scale_ram_gate_add(gate.addr, gate.size, gate.mask, gate.value);
  psx_guest_cycle_scale_set(static_cast<uint32_t>(rt.guest_cycle_scale));
  if (const char* env = env_present("PSX_GUEST_CYCLE_SCALE")) {
    char* end = nullptr;
    // The variable replaces the configured scale only when the whole text is a positive decimal
    // number. "2" is taken; "2x", "0", "-1" and an empty value leave the configuration's scale in
    // force.
    long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v > 0) psx_guest_cycle_scale_set(static_cast<uint32_t>(v));
  }
  // Read back instead of using the configured number, so that the line below reports the scale
  // after the environment had its say. A scale of 1 prints nothing.
  const uint32_t scale = psx_guest_cycle_scale_config();
  if (scale != 1)
    err_line("[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
             "VBlank/timers/CD/SPU/DMA unchanged)\n",
             scale, rt.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
             rt.guest_cycle_scale_gated ? ", mod gate" : "", scale);
}

void apply_code_sites(const GameConfig& cfg) {
  std::vector<PsxDrawDistanceClampSite> clamps;
  for (const auto& s : cfg.draw_distance_clamps) clamps.push_back({s.address, s.expected, s.reg, s.max});
  psx_draw_distance_set_clamp_sites(clamps.data(), static_cast<int>(clamps.size()));
  std::vector<PsxModImmediateSite> immediates;
  // The element must be taken by reference: values.data() points into the configuration's own
  // vector, and with a copy the pointer would dangle after each pass.
  for (const auto& s : cfg.mod_immediate_sites)
    immediates.push_back({s.address, s.expected, s.group, s.values.data(),
                          static_cast<uint32_t>(s.values.size())});
  psx_mod_immediate_set_sites(immediates.data(), static_cast<int>(immediates.size()));
}

void apply_launcher_and_audio(const GameConfig& cfg) {
  const RuntimeConfig& rt = cfg.runtime;
  // Vulkan may be offered from either place in the configuration. Widescreen, on the next line,
  // needs both a table and the offer.
  g_launcher_vulkan_available = (rt.offer_vulkan || cfg.offer_vulkan) ? 1 : 0;
  g_launcher_widescreen_offered = (cfg.ws_table && cfg.ws_offer) ? 1 : 0;
  g_audio_spu_hq = rt.spu_hq;
  // The title's audio buffer; the player's settings may replace it.
  g_startup_player.audio_buffer_ms = rt.audio_buffer_ms;
  // The scanline strength becomes a whole percentage, and adding 0.5 rounds it. A strength of 0.29
  // can come out just under 29 after the multiplication, which plain truncation would turn into
  // 28.
  g_title_look = {rt.crt_filter,
                  rt.scanlines,
                  static_cast<int32_t>(rt.scanline_strength * 100.0 + 0.5),
                  0,
                  rt.texture_filtering,
                  rt.fmv_filter,
                  rt.spu_hq,
                  rt.dithering};
  // Has to be set before the next statement, which keeps a pointer to this string's characters.
  // Assigning to the string again later would invalidate that pointer; an empty name is passed as
  // null.
  g_title_post_shader = rt.post_shader.string();
  g_title_post_look = {rt.antialiasing_mode, rt.bloom,
                       g_title_post_shader.empty() ? nullptr : g_title_post_shader.c_str()};
  g_auto_skip_fmv = rt.auto_skip_fmv ? 1 : 0;
}

void apply_controller_defaults(const RuntimeConfig& rt) {
  g_jogcon_ffb_title_default = rt.experimental_jogcon_force_feedback;
  // The title's default holds until the player's setting says otherwise.
  g_jogcon_ffb = rt.experimental_jogcon_force_feedback != 0;
  g_jogcon_ffb_invert = rt.experimental_jogcon_force_feedback_invert;
  if (rt.experimental_jogcon_force_feedback)
    out_line("kestralon: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; "
             "the player setting overrides)\n");

  if (!rt.select_shortcuts) {
    // Without Select shortcuts these three masks are zero, but a direct shortcut configured below
    // may still fill one of them.
    g_title_select_shortcuts = 0;
    g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = g_hotkey_pad_fast_forward = 0;
  } else {
    g_title_select_shortcuts = 1;
    g_hotkey_pad_rewind = 1272;
    g_hotkey_pad_save_state_menu = 2040;
    g_hotkey_pad_fast_forward = 1528;
  }

  // Reset first, so that a missing or unrecognised direct shortcut leaves both at -1, meaning
  // none.
  g_title_direct_button = -1;
  g_title_direct_shortcut = -1;
  if (!rt.direct_shortcut.empty()) {
    int shortcut = -1;
    // An unknown name leaves the index at -1. The comparison is exact, so a different letter case
    // does not match.
    for (int k = 0; k < 4; ++k)
      if (rt.direct_shortcut == apply_title_direct_shortcut::kNames[k]) shortcut = k;
    const int button = psx_sdl_gamepad_button_from_string(rt.direct_shortcut_button.c_str());
    // Shortcut and button must both be recognised; a half-valid pair changes no mask and only
    // produces the notice below.
    if (shortcut >= 0 && button >= 0 && button < kPsxSdlGamepadButtonCount) {
      g_title_direct_button = button;
      g_title_direct_shortcut = shortcut;
      // The mask is 1000 plus the button's bit: button 3 gives 1000 + 8 = 1008. It replaces the
      // value that the chosen shortcut received above, while the other shortcuts keep theirs.
      const uint32_t mask = 1000u + (1u << button);
      // Same order as kNames, since the shortcut index found there selects the mask to write.
      uint32_t* targets[4] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu,
                              &g_hotkey_pad_fast_forward, &g_hotkey_pad_fast_forward_toggle};
      *targets[shortcut] = mask;
    } else {
      out_line("kestralon: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
               rt.direct_shortcut.c_str(), rt.direct_shortcut_button.c_str());
    }
  }

  StartupGameValues& g = g_startup_game;
  g.pad_mode = {rt.p1_mode, rt.p2_mode};
  // Without configured devices the first player gets the keyboard and the second gets nothing.
  g.device = {rt.has_p1_device ? rt.p1_device : "keyboard", rt.has_p2_device ? rt.p2_device : "none"};
  g.lock_mode = rt.lock_mode;
  g.lock_device = rt.lock_device;
  g.has_deadzone = rt.has_deadzone;
  g.deadzone = rt.deadzone;
  if (rt.has_anti_deadzone) controller_anti_deadzone = rt.anti_deadzone;
  // Sent in every case: true only when the configuration names port 2, and false for a missing key
  // or any other port.
  sio_set_multitap_port(rt.has_multitap_port && rt.multitap_port == 2);
  // Analog multitap is on unless the configuration says otherwise. The same value goes to the pad
  // code and to the launcher, so both describe the pads alike.
  g.multitap_analog = rt.has_multitap_analog ? rt.multitap_analog : true;
  sio_set_multitap_analog(g.multitap_analog);
  g_lnch_multitap_analog = g.multitap_analog ? 1 : 0;
  sio_set_legacy_cfg(rt.legacy_pad_config);
}

void apply_presentation_env() {
  // This can only switch the presentation path off; without the variable the current value stays.
  if (psx::env_set("PSX_GL_FORCE_CPU_PRESENT")) g_gl_fbo_present = 0;
}

void apply_install_root_and_bios(const GameConfig& cfg) {
  const RuntimeConfig& rt = cfg.runtime;
  KestralonV4::set_user_settings_install_root(cfg.project_root);
  KestralonV4::mod_runtime_set_hide_hidden_features(rt.hide_hidden_mod_features);
  StartupGameValues& g = g_startup_game;
  g.openbios_allowed = rt.openbios;
  g.fast_boot = rt.fast_boot;
  g.bios_hle = rt.bios_hle;
  g.bios_hle_keep_intro = rt.bios_hle_keep_intro;
  // A second copy of the title's choice, so that it remains known if the working fast_boot and
  // bios_hle values are changed afterwards.
  g.title_fast_boot = rt.fast_boot;
  g.title_bios_hle = rt.bios_hle;
  // An empty path stays empty and does not turn into the project folder; an absolute one is used
  // as it is. Only a relative path is joined to the project root.
  g.exe_path = cfg.exe_path.empty() || cfg.exe_path.is_absolute() ? cfg.exe_path : cfg.project_root / cfg.exe_path;
  g.entry_pc = cfg.entry_pc;
  g.text_start = cfg.load_address;
  g.disc_speed = rt.has_disc_speed ? rt.disc_speed : std::string();
  g.instant_max_per_frame = rt.has_instant_max_per_frame ? rt.instant_max_per_frame : 0;
  psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);
}

void apply_overlay_floor(const GameConfig& cfg) {
  // The mask drops the top three address bits, leaving a physical address. Loading at 0x80010000
  // with a size of 0x90000 ends at 0x800A0000, which gives 0x000A0000.
  const uint32_t end = (cfg.load_address + cfg.text_size) & 0x1FFFFFFFu;
  // An end at or below 0x10000, as from a configuration without a text range, does not move the
  // floor.
  if (end > 0x10000u) g_overlay_region_floor = end;
  const uint32_t lo = cfg.load_address & 0x1FFFFFFFu;
  // Compared with the floor computed from the game text, before the overrides below. A load
  // address of 0x80010000 gives exactly 0x10000, which is not greater, so the earlier lower bound
  // stays.
  if (lo > 0x10000u && lo < g_overlay_region_floor) g_text_image_lo = lo;
  const RuntimeConfig& rt = cfg.runtime;
  // The test requires an address of at least 0x10000 once the top bits are dropped: 0x8000 is
  // ignored, while 0x80098000 passes and is stored as 0x00098000.
  if (rt.has_overlay_region_floor && (rt.overlay_region_floor & 0x1FFF0000u))
    g_overlay_region_floor = rt.overlay_region_floor & 0x1FFFFFFFu;
  unsigned long env = 0;
  // Applied last, so a usable variable beats both the computed floor and the configured one.
  // Empty, non-numeric or too small values leave the floor alone.
  if (const char* v = env_present("PSX_OVERLAY_REGION_FLOOR"); v && *v && parse_any_base(v, &env) &&
                                                               (env & 0x1FFF0000u))
    g_overlay_region_floor = static_cast<uint32_t>(env) & 0x1FFFFFFFu;
  out_line("kestralon: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
           g_overlay_region_floor, g_text_image_lo);
}

void keep_overlay_inputs(const GameConfig& cfg) {
  const RuntimeConfig& rt = cfg.runtime;
  StartupGameValues& g = g_startup_game;
  g.overlay_cache = rt.overlay_cache;
  // With the cache off, the fields below keep their earlier values, so overlay_cache has to be
  // checked before they are used.
  if (!rt.overlay_cache) return;
  g.overlay_native_block = rt.overlay_native_block;
  // Computed from the whole configuration, which is only available while it is being applied; the
  // result is kept for the later overlay steps.
  g.overlay_config_hash = KestralonV4::overlay_codegen_config_hash(cfg);
  g.overlay_backend = rt.overlay_backend;
  g.overlay_capture_history = rt.overlay_capture_history;
  g.overlay_capture_persist_dir = rt.overlay_capture_persist_dir;
  g.overlay_has_autocompile_cmd = rt.has_overlay_autocompile_cmd;
  g.overlay_autocompile_cmd = rt.overlay_autocompile_cmd;
  g.overlay_autocompile_argv = rt.overlay_autocompile_argv;
  g.overlay_has_autocompile_cmd_tcc = rt.has_overlay_autocompile_cmd_tcc;
  g.overlay_autocompile_cmd_tcc = rt.overlay_autocompile_cmd_tcc;
  g.overlay_autocompile_argv_tcc = rt.overlay_autocompile_argv_tcc;
  g.project_root = cfg.project_root;
}

}  // namespace

int host_apply_game_config(StartChoices& c, const char* argv0) {
  // A disc from the command line wins. The regional choice is filled in before anything else
  // because the relocation check needs disc_path.
  if (!c.disc_path) {
    const std::string& regional_disc = KestralonV4::regional::selected_disc;
    if (!regional_disc.empty()) c.disc_path = regional_disc;
  }

  // -1 stands for no decision. choose_config_file writes a status only when the run must end,
  // which tells that case apart from an empty path that simply means no configuration.
  int exit_status = -1;
  const fs::path path = choose_config_file(c, argv0, &exit_status);
  if (exit_status >= 0) return exit_status;
  // The start goes on with built-in defaults: g_startup_game.loaded is not set here, but the
  // timing mark is still made as on the full path.
  if (path.empty()) {
    launcher_boot_timing_mark("host:game_config_done");
    return -1;
  }

  // Set before parsing, so the path of the chosen file is already known if loading fails.
  g_active_config_path = path.string();
  GameConfig cfg;
  // The configuration is complete before the first global is touched by an apply step; a parse
  // error therefore cannot leave half of the settings applied.
  try {
    cfg = KestralonV4::load_game_config(path);
  } catch (const std::exception& e) {
    err_line("kestralon: failed to load --game %s: %s\n", path.c_str(), e.what());
    const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::config_unreadable);
    return refuse_start_unattended(spec.code, spec.title,
                                   start_refusal_text_config_unreadable(path.string(), e.what()));
  }

  StartupGameValues& g = g_startup_game;
  g.loaded = true;
  g.config_path = cfg.config_path;
  g.config_dir = cfg.config_path.parent_path();

  apply_identity(cfg);
  apply_netplay_expectations(cfg);
  apply_local_viewport(cfg);
  apply_content_negotiation(cfg);
  apply_disc_set(cfg);
  // The mere presence of the variable demands a valid relocation. Even an empty value is rejected
  // and ends the run with status 2, instead of starting with the unrelocated discs.
  if (env_present("PSX_TAS_RESUME_DISC_RELOCATION") && !accept_tas_relocation(c, cfg.config_path)) {
    err_line("tas-stateio: disc resource relocation rejected\n");
    return 2;
  }
  // Must follow the relocation, and the default disc on the next line must follow this: it is the
  // first entry of the program's own roster, or an empty path.
  apply_program_roster();
  g.default_disc = g.disc_roster.empty() ? fs::path() : g.disc_roster.front();
  apply_runtime_defaults(cfg.runtime);
  apply_translation(cfg);
  apply_idle_skip(cfg.runtime);
  apply_event_horizon(cfg);
  apply_video_defaults(cfg);
  apply_cycle_scale(cfg.runtime);
  apply_widescreen_head(cfg);
  apply_code_sites(cfg);
  apply_widescreen_tail(cfg);
  apply_launcher_and_audio(cfg);
  apply_controller_defaults(cfg.runtime);
  apply_presentation_env();
  apply_install_root_and_bios(cfg);
  apply_overlay_floor(cfg);
  keep_overlay_inputs(cfg);

  out_line("kestralon: loaded game config %s (%s, %s)\n", path.c_str(), cfg.name.c_str(),
           cfg.id.c_str());
  launcher_boot_timing_mark("host:game_config_done");
  // A configuration without a name leaves the picker's existing text alone.
  if (!cfg.name.empty()) s_picker_game_name = cfg.name;
  return -1;
}

void host_netplay_mix_guest_cycle_scale(char* content_id, std::size_t size) {
  // Reads the scale in force, so the configuration must have been applied first. At scale 1 the
  // identity is left unchanged; otherwise the buffer needs 65 bytes for 64 digits and the
  // terminator.
  const uint32_t scale = psx_guest_cycle_scale_config();
  if (scale == 1 || !content_id || size < 65) return;
  // The tag: the scale in the low bits and a marker in the high byte that
  // tells a batch profile apart; peers of another scale or profile present
  // another identity.
  const uint32_t marker = g_psx_gcs_batch ? 0xB5u : 0xA5u;
  // Scale 2 without the batch profile gives the tag A5000002, and with it B5000002.
  const uint32_t tag = (marker << 24) | (scale & 0x00FFFFFFu);
  std::string id = content_id;
  bool hex = id.size() == 64;
  for (char c : id) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
  // An identity that is not exactly 64 hexadecimal digits is replaced by this fixed one, so the
  // loop below always has digits to work on. Its last eight digits are zero, so they end up as the
  // tag itself.
  if (!hex) id = "6b65737472616c6f6e2d6763732d706c616365686f6c6465722d696400000000";
  static const char kDigits[] = "0123456789abcdef";
  // Only the last eight digits change, each combined by exclusive or with one digit of the tag,
  // highest first. With the tag A5000002, an ending of 0000000f becomes a500000d. A second call
  // with the same tag would undo the mix, so it must be applied once per identity.
  for (int i = 0; i < 8; ++i) {
    // Lower case first, because the conversion on the next line counts letters from 'a'.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(id[56 + i])));
    const uint32_t d = static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    const uint32_t t = (tag >> (28 - 4 * i)) & 0xFu;
    id[56 + i] = kDigits[d ^ t];
  }
  std::snprintf(content_id, size, "%s", id.c_str());
  std::printf("kestralon: netplay requires guest_cycle_scale %u, batch profile %d on every peer\n", scale,
              g_psx_gcs_batch ? 1 : 0);
  std::fflush(stdout);
}
