// The host side of the in-game menus: the present made while a pause loop
// holds the game, the host frame's fresh start after a pause, what the menus
// ask of the host (its pause stack, input sink, shutdown and relaunch), and
// what the save-state machinery asks of the frontend (notices, resets after
// a load, the disc a state was made on); the last two reach the menus and
// save states through their links.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "menu/savestate_loaded_observer.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "disc/disc_identity.h"
#include "disc/disc_roster.h"
#include "gpu/gpu.h"
#include "host/audio/audio_output.h"
#include "host/wiring/core_links.h"
#include "host/present/dynres.h"
#include "host/diagnostics/host_frame_diag.h"
#include "host/session/host_hooks.h"
#include "host/session/host_hooks_hud_relaunch.h"
#include "host/wiring/host_menu_hooks.h"
#include "host/present/host_pace.h"
#include "host/present/host_present.h"
#include "host/session/host_shutdown.h"
#include "host/session/replay_host_adapter.h"
#include "host/present/sw_present.h"
#include "host/present/video_output.h"
#include "input/local_mouse_sdl.h"
#include "menu/host_menus.h"
#include "menu/host_osd.h"
#include "menu/menu_fonts.h"
#include "menu/menu_host_link.h"
#include "menu/psx_savestate_menu.h"
#include "mods/runtime/mod_runtime.h"
#include "net/game/psx_netplay.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_audio.h"
#include "state/input_route.h"
#include "state/replay_identity.h"
#include "state/state_frontend_link.h"

void host_menu_glue_install();

namespace {

// The disc images this session used, by disc number.
std::map<int, std::string> s_session_images;
// The serial each of them identified as.
std::map<int, std::string> s_mount_serials;

// The software path's paused present: the held frame again, the on-screen
// display over it.
void rewind_pause_present() {
  if (!sdl_renderer) return;
  psx_sdl_render_clear_black(sdl_renderer);
  if (sdl_texture && s_sw_hold_valid) psx_sdl_render_texture(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
  host_osd_draw_sdl(sdl_renderer);
  software_present_with_telemetry(sdl_renderer);
}

void present_paused() {
  if (g_gl_active) {
    gl_renderer_set_interpolation_suspended(1);
    if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
  } else if (g_vk_active) {
    if (!vk_renderer_present_hold_last()) vk_renderer_present_blank();
  } else {
    rewind_pause_present();
  }
}

void audio_pause(int paused) {
  if (sdl_audio_device) psx_sdl_audio_set_paused(sdl_audio_device, paused);
}

void after_pause() {
  fps_telemetry_reset_base_title();
  fps_telemetry_reset_baseline();
  host_frame_skip_state_reset();
  gpu_vblank_clear_deferred_present();
  smooth_60_reset_counters();
  g_audio_cycle_resync = 1;
}

}  // namespace

void host_menu_glue_install() {
  static const HostMenuLoopLink link = {present_paused, audio_pause, after_pause, nullptr,
                                        [] { return g_gl_active ? 1 : 0; }, present_shot_pending};
  host_menu_loop_link_install(&link);
  host_install_menu_links();
}

void host_install_menu_links() {
  static const MenuHostLink menu_link = {psx_host_pause_push,
                                         psx_host_pause_pop,
                                         psx_host_pause_depth,
                                         psx_host_set_input_sink,
                                         psx_host_input_sink_dispatch,
                                         psx_host_set_ui_capture,
                                         psx_host_ui_capture_active,
                                         psx_host_overlay_set_draw_cb,
                                         psx_menu_provider,
                                         shutdown_runtime,
                                         psx_relaunch_self_with,
                                         savestate_menu_export_replay,
                                         &g_netplay_from_lobby};
  menu_host_link_install(&menu_link);
  static const StateFrontendLink frontend_link = {host_osd_push,
                                                  psx_font8x8_glyph,
                                                  [](const char* text, char* out, std::size_t size) {
                                                    return menu_font_cells(MenuFont::k8x8, text, out, size);
                                                  },
                                                  psx_frontend_on_savestate_refused,
                                                  psx_frontend_on_savestate_notify,
                                                  psx_frontend_on_savestate_loaded,
                                                  psx_frontend_savestate_mount_disc,
                                                  psx_frontend_savestate_mount_result};
  state_frontend_link_install(&frontend_link);
}

void psx_frontend_on_savestate_loaded() {
  // The committed mod plan's writes go back into the loaded memory (when it
  // can take them) and the plugins hear of the load.
  mod_runtime_on_savestate_loaded();
  host_present_advance_fmv_epoch();
  psx_local_mouse_reset();
  host_present_force_after_load();
  host_frame_skip_state_reset();
  // A loaded machine's first frames time nothing the scale decides.
  dynres_note_load_hold(2.0);
  smooth_60_reset_counters();
  fps_telemetry_reset_baseline();
  g_audio_cycle_resync = 1;
  // The GPU's 24-bit display tracking follows the loaded machine, and the
  // OpenGL back end or the Vulkan images take the loaded VRAM whole (nothing
  // without their pipelines); OpenGL draws its next present afresh.
  gpu_depth24_on_savestate_loaded();
  gl_renderer_restage_vram_after_savestate();
  gl_renderer_invalidate_present();
  vk_renderer_restage_vram_after_savestate();
  // The post-load probe (PSX_POST_LOAD_PROBE=1) is armed by the session's
  // observer.
  psx_savestate_loaded_observer_run();
}

int psx_frontend_on_rb_snap_loaded() {
  // The presenter shows the restored picture at once and the audio follows
  // the restored clock; the netplay driver's own hook has nothing to add in
  // this build.
  host_present_advance_fmv_epoch();
  g_audio_cycle_resync = 1;
  host_present_force_after_load();
  gl_renderer_restage_vram_after_savestate();
  gl_renderer_invalidate_present();
  vk_renderer_restage_vram_after_savestate();
  return 0;
}

int psx_frontend_savestate_mount_disc(int disc, char* message, int size) {
  auto say = [&](const char* text) {
    if (message && size > 0) std::snprintf(message, static_cast<size_t>(size), "%s", text);
  };
  say("");
  if (disc < 1 || disc > cdrom_disc_roster_count()) {
    say("it is not a disc of this game");
    return 0;
  }
  if (psx_netplay_active()) {
    say("the disc cannot change during netplay");
    return 0;
  }
  if (replay_session_state() != 0) {
    say("the disc cannot change while a replay records or plays");
    return 0;
  }
  std::string candidates[2];
  if (auto it = s_session_images.find(disc); it != s_session_images.end()) candidates[0] = it->second;
  if (const char* p = cdrom_disc_roster_path(disc)) candidates[1] = p;
  const std::string expected =
      static_cast<size_t>(disc) <= g_disc_serials.size() ? g_disc_serials[static_cast<size_t>(disc) - 1] : "";
  bool found_other = false;
  for (const std::string& c : candidates) {
    if (c.empty()) continue;
    const KestralonV4::DiscIdentity id = KestralonV4::identify_disc(c, expected, 0, false, false, nullptr);
    if (!id.opened) continue;
    if (!expected.empty() && !id.serial_matches) {
      found_other = true;
      continue;
    }
    if (cdrom_restore_mount_begin(c.c_str())) {
      s_session_images[disc] = c;
      s_mount_serials[disc] = id.serial;
      return 1;
    }
  }
  const char* open = expected.empty() ? "" : " (";
  const char* close = expected.empty() ? "" : ")";
  char text[200];
  if (found_other)
    std::snprintf(text, sizeof text, "the image at its path is not that disc%s%s%s", open, expected.c_str(), close);
  else
    std::snprintf(text, sizeof text, "its image%s%s%s was not found", open, expected.c_str(), close);
  say(text);
  return 0;
}

void psx_frontend_savestate_mount_result(int disc, int ok) {
  cdrom_restore_mount_end(ok);
  if (!ok) return;
  const std::string path = s_session_images.count(disc) ? s_session_images[disc] : std::string();
  replay_identity_follow_disc(s_mount_serials[disc].c_str(), path.c_str());
  std::printf("kestralon: disc %d mounted for a save state (%s)\n", disc, path.c_str());
  std::fflush(stdout);
  psx_savestate_menu_note_slots_changed();
}
