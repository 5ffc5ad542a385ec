// The mod session start, right after the session's mods were committed: take
// back every mod override, restore what mods may own, begin the mod resource
// sessions, activate the plugins (which set their overrides again), then
// apply what they chose.
#include "host/session/mod_session_start.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_cycles_scale.h"
#include "debug/debug_server.h"
#include "debug/starvation_ring.h"
#include "exec/exec_mod_requests.h"
#include "exec/pgxp.h"
#include "exec/exec_sites.h"
#include "gpu/gpu_render.h"
#include "host/audio/audio_output.h"
#include "host/present/host_pace.h"
#include "host/present/present_cadence.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "host/present/widescreen_projection.h"
#include "input/local_mouse_sdl.h"
#include "input/memcard.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "mods/runtime/func_override.h"
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_session.h"
#include "mods/runtime/mod_texture_banks.h"
#include "render/pass/render_transaction.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_mod.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

ModOwnedBaseline g_mod_owned_baseline;

int32_t* mod_owned_baseline_vsync() {
  return g_mod_owned_baseline.saved ? &g_mod_owned_baseline.video_vsync : nullptr;
}

namespace {

std::string s_content_scope;

void say_error(const char* format, const char* text = nullptr) {
  std::fprintf(stderr, format, text);
  std::fflush(stderr);
}

// Step 2: every mod override taken back.
void take_back_overrides() {
  // Mode overrides, sources, transforms, presentation policies, direct
  // shortcuts, rumble, player 1's claimed buttons, keyboard session players.
  mod_input_reset();
  psx_rewind_set_title_blocked(0);
  savestate_set_title_blocked(0);
  g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
  mod_session_requests_reset();
  g_turbo_loads_enabled = 0;
  g_turbo_load_wall_multiplier = 0;
  g_turbo_load_release_frames = 6;
  psx_mod_internal_resolution_reset();
  memcard_set_extension_codec(nullptr, nullptr);
  debug_server_request(0);
  psx_local_mouse_clear();
}

// Step 3: the host values mods may own, saved once before the first
// session's plugins run and restored at every later session.
void baseline() {
  ModOwnedBaseline& b = g_mod_owned_baseline;
  if (!b.saved) {
    b.saved = 1;
    b.video_vsync = g_video_vsync;
    b.frame_interpolation = g_frame_interpolation;
    b.frame_interpolation_fps = g_frame_interpolation_fps;
    b.auto_skip_fmv = g_auto_skip_fmv;
    b.guest_frame_period_ms = g_guest_frame_period_ms;
    b.frame_period_ms = g_frame_period_ms;
  } else {
    g_video_vsync = b.video_vsync;
    g_frame_interpolation = b.frame_interpolation;
    g_frame_interpolation_fps = b.frame_interpolation_fps;
    g_auto_skip_fmv = b.auto_skip_fmv;
    // A mod that set the guest's native vertical-blank rate changed the
    // frame periods; nothing else does between sessions.
    if (g_mod_native_vblank_rate) {
      g_guest_frame_period_ms = b.guest_frame_period_ms;
      g_frame_period_ms = b.frame_period_ms;
    }
  }
  g_mod_native_vblank_rate = 0;
  g_mod_texfilter = -1;
  gr_set_texture_filter(g_video_texfilter);
}

// Step 5: widescreen and render settings mods may have changed.
void widescreen_and_render_resets() {
  g_ws_adaptive_view = 0;
  g_ws_adaptive_max_num = 16;
  g_ws_adaptive_max_den = 9;
  gpu_ws_set_auto_ui_proportional(gpu_ws_auto_ui_proportional_configured());
  psx_mod_set_world_scene_predicate(nullptr);
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_mod_set_retained_scene_predicate(nullptr);
  psx_mod_set_native_wide_projection_correction(0);
  gpu_ws_set_adaptive_backdrop_preload(0);
  psx_mod_set_draw_distance_clamp(0);
  psx_mod_immediate_reset();
  psx_guest_cycle_scale_gate_open(0);
  g_bezel_path.clear();
  g_frame_interpolation_blend = 0;
  g_frame_interpolation_source = 0;
  psx_pgxp_session_reset();
  psx_host_enh_reset();
  psx_projection_reset_session();
  render_pass_reset_session();
}

// A variable that is set (even to an empty text) is read as a decimal
// number; text that is not a number counts as 0.
bool env_number(const char* name, long* out) {
  const char* v = std::getenv(name);
  if (!v) return false;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  *out = end == v ? 0 : n;
  return true;
}

// Step 6: the environment's overrides, read again at every session.
void environment_overrides() {
  long v = 0;
  if (env_number("PSX_LOW_LATENCY_INPUT", &v)) g_low_latency_input = v != 0 ? 1 : 0;
  if (env_number("PSX_VSYNC", &v)) g_video_vsync = static_cast<int32_t>(v);
  if (env_number("PSX_SMOOTH_60FPS", &v)) g_smooth_60fps = v != 0 ? 1 : 0;
  if (env_number("PSX_FRAME_INTERPOLATION", &v)) g_frame_interpolation = v != 0 ? 1 : 0;
  if (env_number("PSX_FRAME_INTERPOLATION_FPS", &v) && (v == 0 || v >= 90))
    g_frame_interpolation_fps = static_cast<int32_t>(v);
}

// Step 14: a title profile's display aspect for the match.
void netplay_aspect(bool netplay) {
  if (netplay) {
    static const unsigned kAspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};
    const RODIdeNetplayProfile* profile = psx_mod_netplay_profile();
    const int choice = psx_mod_netplay_aspect();
    if (profile && profile->aspects != 0 && choice >= 0 && choice <= 2) psx_mod_set_fixed_display_aspect(kAspects[choice][0], kAspects[choice][1]);
  }
  apply_netplay_local_viewport_aspect(netplay);
}

// Step 16: load acceleration a plugin asked for.
void load_acceleration() {
  if (g_mod_load_wall_multiplier < 0) return;
  if (g_startup_game.fast_loading_optout) {
    std::printf("kestralon: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)\n");
  } else {
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
    g_turbo_load_release_frames = g_mod_load_release_frames < 0 ? 0 : g_mod_load_release_frames;
    if (g_mod_load_wall_multiplier > 1) g_turbo_audio_sink_enabled = 1;
    if (g_mod_load_wall_multiplier == 0)
      std::printf("kestralon: mod selected uncapped load acceleration (%d release frames)\n",
                  g_turbo_load_release_frames);
    else
      std::printf("kestralon: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_wall_multiplier,
                  g_turbo_load_release_frames);
  }
  std::fflush(stdout);
}

}  // namespace

void (*g_mod_session_test_plugins)() = nullptr;

const std::string& mod_session_content_scope() { return s_content_scope; }

bool begin_mod_session(bool netplay, int& audio_sync_target, std::array<int32_t, 2>& pad_modes) {
  mod_runtime_set_progress_hook(starvation_watchdog_heartbeat);
  psx_audio_sync_set_enabled(0);
  take_back_overrides();
  const bool later_session = g_mod_owned_baseline.saved != 0;
  baseline();
  if (later_session) {
    psx_ram_reset_size_request();
    psx_mod_set_texture_bank_resolver(nullptr);
    psx_mod_set_texture_bank_batching(0);
  }
  widescreen_and_render_resets();
  environment_overrides();

  if (!mod_texture_banks_begin_session(0) || !psx_mod_memory_begin_session(0)) {
    say_error("kestralon: cannot reset enhancement resources at session start\n");
    return false;
  }
  gpu_ws_set_local_view_only(netplay && mod_runtime_netplay_view_active() ? 1 : 0);
  psx_mod_immediate_begin_session(netplay ? 1 : 0);

  if (g_mod_session_test_plugins) g_mod_session_test_plugins();
  mod_runtime_activate_plugins();
  if (const char* error = KestralonV4::mod_runtime_activation_error()) {
    say_error("kestralon: %s\n", error);
    return false;
  }
  audio_sync_target = psx_audio_sync_target(audio_sync_target);
  // The bezel artwork a plugin chose is the one the window set-up loads;
  // only the OpenGL presenter draws a bezel, so the artwork selects it.
  if (!g_mod_bezel_artwork.empty()) {
    g_bezel_path = g_mod_bezel_artwork;
    g_video_renderer = 1;
  }
  func_override_install();
  if (!psx_mod_immediate_session_valid()) {
    say_error("kestralon: immediate-selector enhancements are offline-only\n");
    return false;
  }
  std::string scope, why;
  if (!KestralonV4::mod_runtime_savestate_scope(scope, &why) || !savestate_set_content_scope(scope.c_str())) {
    s_content_scope = "invalid";
    savestate_set_content_scope("invalid");
    say_error("kestralon: cannot establish save-state scope: %s\n", why.c_str());
    return false;
  }
  s_content_scope = scope;
  if (netplay && memcard_extension_codec_active()) {
    say_error("kestralon: selected mod uses extended memory cards, which are unsupported in netplay\n");
    return false;
  }
  netplay_aspect(netplay);
  for (int port = 0; port < 2; ++port)
    if (g_mod_controller_mode_override[port] >= 0)
      pad_modes[static_cast<size_t>(port)] = g_mod_controller_mode_override[port];
  load_acceleration();
  return true;
}
