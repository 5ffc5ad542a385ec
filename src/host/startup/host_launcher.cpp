// The launcher hand-off of program entry (see host_launcher.h).
#include "host/startup/host_launcher.h"

#include "host/session/host_session.h"
#include "host/wiring/core_links.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "assets/text_xlate.h"
#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "config/game_toml_upsert.h"
#include "config/user_settings.h"
#include "core/crash_trace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"
#include "disc/bios_store.h"
#include "disc/bios_validation.h"
#include "disc/disc_launch.h"
#include "disc/disc_roster.h"
#include "host/startup/console_lines.h"
#include "host/session/fast_forward.h"
#include "host/session/host_session.h"
#include "host/session/host_shutdown.h"
#include "host/startup/host_paths.h"
#include "host/present/host_pace.h"
#include "host/present/present_cadence.h"
#include "host/overlay/overlay_worker.h"
#include "host/wiring/core_links.h"
#include "host/startup/start_refusals.h"
#include "host/startup/startup_settings.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "input/host_seats.h"
#include "input/pad_sampling.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "launcher/codegen_setup.h"
#include "launcher/host/launcher_files.h"
#include "launcher/launcher_glue.h"
#include "launcher/player_settings_glue.h"
#include "launcher/start_refusal.h"
#include "menu/host_menu.h"
#include "menu/host_osd.h"
#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_launcher.h"
#include "mods/runtime/mod_runtime.h"
#include "net/game/psx_netplay_config.h"
#include "net/game/netplay_ice_hub.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_bios.h"
#include "net/lobby/psx_lobby_client.h"
#include "sdl/psx_sdl.h"
#include "state/replay_cli.h"
#include "mods/runtime/mod_session.h"

namespace fs = std::filesystem;
using KestralonV4::UserSettings;

namespace {

constexpr const char* kOpenBiosImage = kShippedOpenBiosImage;

using host_console::err_line;
using host_console::out_line;

template <size_t N>
void put(char (&out)[N], const std::string& text) {
  std::snprintf(out, N, "%s", text.c_str());
}

std::string game_name() { return g_startup_game.title_name.empty() ? std::string("PSX") : g_startup_game.title_name; }

fs::path settings_path(const char* argv0) { return user_dir_from_argv(argv0) / "settings.toml"; }

// The title locks its pads to digital mode.
bool pads_forced_digital() { return g_controller_mode_locked && g_startup_game.pad_mode[0] == 2; }

fs::path card_default(const char* argv0, int slot) {
  fs::path folder = g_startup_player.writable_state_dir;
  if (folder.empty()) folder = user_dir_from_argv(argv0);
  return folder / (slot == 0 ? "card1.mcd" : "card2.mcd");
}

}  // namespace

// ---- The overlay worker ----------------------------------------------------------------------

int host_join_overlay_worker() {
  std::exception_ptr failure = host_overlay_worker_join();
  if (!failure) return -1;
  std::string what = "unknown error";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  err_line("kestralon: overlay cache init failed: %s\n", what.c_str());
  const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::overlay_cache);
  return refuse_start(spec.code, spec.title, start_refusal_text_overlay_cache(what), s_player_message_seq);
}

// ---- Conversions ---------------------------------------------------------------------------------

int launcher_window_scale(int width) {
  const int s = width / 320;
  return s < 1 ? 1 : s > 4 ? 4 : s;
}

int launcher_deadzone_percent(uint32_t deadzone) {
  return static_cast<int>((static_cast<uint64_t>(deadzone) * 100 + 16383) / 32767);
}

uint32_t host_deadzone_from_percent(int percent) {
  if (percent < 0) percent = 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(percent) * 32767 / 100);
}

int launcher_vsync_code(int vsync) {
  if (vsync == 0) return 2;
  if (vsync == -1) return 3;
  if (vsync == 2) return 4;
  return 1;
}

bool host_vsync_from_code(int code, int* vsync) {
  static const int kMap[5] = {0, 1, 0, -1, 2};
  if (code < 1 || code > 4) return false;
  *vsync = kMap[code];
  return true;
}

uint32_t host_pad_hotkey_from_launcher(int32_t value, int k) {
  // A negative code is no button at all, however large it reads unsigned.
  if (value == 0 || (value > 0 && host_valid_pad_hotkey(static_cast<uint32_t>(value))))
    return static_cast<uint32_t>(value);
  return k < 3 ? host_title_hotkey_default(k) : 0;
}

int launcher_aspect_code(int num, int den) {
  if (num == 21 && den == 9) return 2;
  if (num == 16 && den == 9) return 1;
  return 0;
}

std::string host_relaunch_disc(const char* returned, const std::string& shown) {
  return returned && returned[0] ? std::string(returned) : shown;
}

int32_t host_seat_gamepad_from_launcher(int32_t gamepad_number) {
  return gamepad_number >= 2 ? gamepad_number - 2 : -1;
}

void launcher_settings_fill(ZelvarLauncherCSettings* out, const std::string& bios_path, const char* argv0) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  const StartupPlayerValues& p = g_startup_player;
  out->output_method = 2;
  out->window_scale = launcher_window_scale(g_video_win_w);
  out->window_size = g_video_win_w;
  out->fullscreen = g_fullscreen;
  out->enable_audio = 1;
  out->audio_freq = 44100;
  out->volume = host_volume_get();
  out->display_aspect = launcher_aspect_code(g_video_aspect_num, g_video_aspect_den);
  out->vsync = launcher_vsync_code(g_video_vsync);
  const int top = g_launcher_vulkan_available ? 2 : 1;
  out->renderer = (g_video_renderer < 0 || g_video_renderer > top) ? 1 : g_video_renderer;
  out->render_thread = g_render_thread ? 1 : 0;
  out->present_thread = g_present_thread ? 1 : 0;
  out->frame_generation = g_frame_generation ? 1 : 0;
  out->frame_interpolation = g_frame_interpolation ? 1 : 0;
  out->interpolation_fps = g_frame_interpolation_fps;
  for (int i = 0; i < 2; ++i) {
    const std::string& device = p.device[static_cast<size_t>(i)];
    out->input_source[i] = KestralonV4::launcher_source_from_device(device, true, true);
    if (out->input_source[i] == 2 && device != "auto" && device != "gamepad" && device != "controller")
      put(out->gamepad_guid[i], device.substr(0, 39));
    out->pad_mode[i] = p.pad_mode[static_cast<size_t>(i)];
    out->deadzone[i] = launcher_deadzone_percent(p.deadzone[static_cast<size_t>(i)]);
  }
  const uint32_t pads[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                            g_hotkey_pad_fast_forward_toggle};
  for (int k = 0; k < 4; ++k)
    out->shortcut_pads[k] = static_cast<int32_t>(host_pad_hotkey_from_launcher(static_cast<int32_t>(pads[k]), k));
  out->fast_forward_speed = static_cast<int32_t>(std::lround(g_fast_forward_preference * 10.0));
  out->shortcut_mode = g_fast_forward_toggle_mode ? 1 : 0;
  for (int slot = 0; slot < 2; ++slot) {
    const fs::path& card = slot == 0 ? p.card1 : p.card2;
    put(out->memcard_path[slot], (card.empty() ? card_default(argv0, slot) : card).string().substr(0, 511));
    out->memcard_enabled[slot] = (slot == 0 ? p.enable1 : p.enable2) ? 1 : -1;
  }
  out->multitap = g_startup_game.multitap ? 1 : 0;
  out->multitap_analog = g_lnch_multitap_analog ? 1 : 0;
  put(out->bios_path, bios_path.substr(0, 511));
  put(out->player_name, p.player_name);
  out->disc_number = p.selected_disc;
  out->record_replay = g_launcher_record_replay ? 1 : 0;
  out->skip_launcher = p.skip_launcher ? 1 : 0;
  out->rewind_depth = 100;
  out->rewind_interval = 15;
  out->rewind_enabled = 1;
}

void launcher_settings_convert_back(const ZelvarLauncherCSettings& in, UserSettings& s, const char* argv0) {
  StartupPlayerValues& p = g_startup_player;
  // Presentation, window and shortcuts from the launcher.
  g_video_renderer = in.renderer;
  g_render_thread = in.render_thread ? 1 : 0;
  g_present_thread = in.present_thread ? 1 : 0;
  g_frame_generation = in.frame_generation ? 1 : 0;
  int vsync = 0;
  if (host_vsync_from_code(in.vsync, &vsync)) g_video_vsync = vsync;
  g_fullscreen = in.fullscreen == 0 ? 0 : (g_fullscreen != 0 ? g_fullscreen : 1);
  g_frame_interpolation = in.frame_interpolation ? 1 : 0;
  g_frame_interpolation_fps = in.interpolation_fps;
  g_video_aspect_num = in.display_aspect == 1 ? 16 : in.display_aspect == 2 ? 21 : 4;
  g_video_aspect_den = in.display_aspect == 1 || in.display_aspect == 2 ? 9 : 3;
  uint32_t* pads[4] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                       &g_hotkey_pad_fast_forward_toggle};
  for (int k = 0; k < 4; ++k) *pads[k] = host_pad_hotkey_from_launcher(in.shortcut_pads[k], k);
  g_fast_forward_preference = psx_fast_forward_preference(in.fast_forward_speed / 10.0);
  g_fast_forward_toggle_mode = in.shortcut_mode ? 1 : 0;
  host_volume_set(in.volume);
  // Cards and controllers.
  for (int slot = 0; slot < 2; ++slot) {
    if (in.memcard_path[slot][0]) (slot == 0 ? p.card1 : p.card2) = anchor_card_path(argv0, in.memcard_path[slot]);
  }
  p.enable1 = in.memcard_enabled[0] > 0;
  p.enable2 = in.memcard_enabled[1] > 0;
  for (int i = 0; i < 2; ++i) {
    const size_t u = static_cast<size_t>(i);
    const std::string current = p.device[u];
    std::string device;
    switch (in.input_source[i]) {
      case 1: device = "keyboard"; break;
      case 3: device = "mouse"; break;
      case 4: device = "guncon"; break;
      case 2:
        device = in.gamepad_guid[i][0] ? std::string(in.gamepad_guid[i])
                 : (current == "gamepad" || current == "auto" || current == "controller") ? current
                                                                                           : "gamepad";
        break;
      default: device = KestralonV4::launcher_device_from_source(0, current, true, true); break;
    }
    p.device[u] = device;
    p.gamepad_number[u] = in.input_source[i] == 2 && in.gamepad_slot[i] > 0 ? in.gamepad_slot[i] : 0;
    if (g_mod_controller_mode_override[i] >= 0)
      p.pad_mode[u] = g_mod_controller_mode_override[i];
    else if (!g_controller_mode_locked)
      p.pad_mode[u] = in.pad_mode[i];
    p.deadzone[u] = host_deadzone_from_percent(in.deadzone[i]);
    s.has_port_device[u] = s.has_port_mode[u] = s.has_port_deadzone[u] = true;
    s.port_device[u] = p.device[u];
    s.port_mode[u] = p.pad_mode[u];
    s.port_deadzone[u] = p.deadzone[u];
  }
  g_lnch_multitap_analog = in.multitap_analog ? 1 : 0;
  sio_set_multitap_analog(in.multitap_analog ? 1 : 0);
  // The window width and the settings file.
  if (in.window_size > 0) g_video_win_w = in.window_size;
  s.has_window_width = true;
  s.window_width = g_video_win_w;
  s.has_volume = true;
  s.volume = host_volume_get();
  s.has_renderer = true;
  s.renderer = g_video_renderer;
  s.has_vsync = true;
  s.vsync = g_video_vsync;
  s.has_fullscreen = true;
  s.fullscreen = g_fullscreen;
  s.has_render_thread = s.has_present_thread = s.has_frame_generation = true;
  s.render_thread = g_render_thread != 0;
  s.present_thread = g_present_thread != 0;
  s.frame_generation = g_frame_generation != 0;
  s.has_frame_interpolation = s.has_frame_interpolation_fps = true;
  s.frame_interpolation = g_frame_interpolation != 0;
  s.frame_interpolation_fps = g_frame_interpolation_fps;
  s.has_aspect_ratio = true;
  s.aspect_num = g_video_aspect_num;
  s.aspect_den = g_video_aspect_den;
  s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
  s.rewind_pad = g_hotkey_pad_rewind;
  s.save_state_menu_pad = g_hotkey_pad_save_state_menu;
  s.fast_forward_pad = g_hotkey_pad_fast_forward;
  s.fast_forward_toggle_pad = g_hotkey_pad_fast_forward_toggle;
  s.has_fast_forward_speed = s.has_fast_forward_mode = true;
  s.fast_forward_speed = g_fast_forward_preference;
  s.fast_forward_toggle = g_fast_forward_toggle_mode != 0;
  s.has_skip_launcher = true;
  s.skip_launcher = in.skip_launcher != 0;
  s.has_multitap_analog = true;
  s.multitap_analog = in.multitap_analog != 0;
  s.has_enable1 = s.has_enable2 = true;
  s.enable1 = p.enable1;
  s.enable2 = p.enable2;
  if (!p.card1.empty()) s.has_card1 = true, s.card1 = p.card1;
  if (!p.card2.empty()) s.has_card2 = true, s.card2 = p.card2;
  if (in.player_name[0]) s.has_player_name = true, s.player_name = in.player_name;
  player_settings_merge(s);
  KestralonV4::save_user_settings(settings_path(argv0), s);
}

void launcher_settings_commit(const ZelvarLauncherCSettings& in, StartChoices& c, UserSettings& s,
                              const char* argv0) {
  StartupPlayerValues& p = g_startup_player;
  // 1: the stored player settings, then what the launcher set of them.
  player_settings_merge(s);
  bool keep_intro = g_startup_game.bios_hle_keep_intro;
  apply_extra_player_settings(s, keep_intro, p.audio_buffer_ms);
  host_anchor_player_paths(argv0);
  g_startup_game.bios_hle_keep_intro = keep_intro;
  // 2: this session starts without the automatic FMV skip and turbo loads.
  g_auto_skip_fmv = 0;
  g_turbo_loads_enabled = 0;
  // 3: the BIOS.
  if (in.bios_path[0]) {
    c.bios_path = in.bios_path;
    c.bios_given = true;
    write_cached_path(argv0, "bios.cfg", c.bios_path);
    store_shared_retail_bios(c.bios_path);
  } else {
    c.bios_path = kOpenBiosImage;
    c.bios_given = false;
    const fs::path cfg = user_dir_from_argv(argv0) / "bios.cfg";
    psx::atomic_write_file(cfg, std::string(), nullptr);
  }
  // 6: the multitap analog choice is kept in the game configuration named
  // with --game (pads forced digital by a locked digital mode keep theirs).
  if (c.game_config_path && !pads_forced_digital())
    KestralonV4::upsert_game_toml_controller_bool(*c.game_config_path, "multitap_analog", in.multitap_analog != 0);
  // 2, 5, 7: everything else the launcher edits, converted back, and the
  // settings file.
  launcher_settings_convert_back(in, s, argv0);
}

// ---- --netplay-query -----------------------------------------------------------------------------

std::string ae_np_json_escaped(const std::string& text) {
  // A control character becomes a space: the answer is one JSON line.
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch < 0x20 ? ' ' : static_cast<char>(ch);
  }
  return out + "\"";
}

namespace {

// The room's BIOS offer: the player's path resolved, the bios.cfg path and a
// retail image near the program (looked up once; the program's folders do
// not change under a running program). Installed before main, as the
// netplay query's answer needs it as much as the launcher.
void lobby_bios_facts(const char* path, AeNpBiosHostFacts* out) {
  static std::string s_near_for, s_near;
  const char* argv0 = g_lnch_argv0.c_str();
  if (path) out->resolved_path = resolve_bios_path(path, argv0).string();
  out->remembered = read_cached_path(argv0, "bios.cfg").string();
  if (s_near_for != g_lnch_argv0 || s_near_for.empty()) {
    s_near_for = g_lnch_argv0;
    s_near = discover_retail_bios_near(argv0).string();
  }
  out->near_program = s_near;
  out->shared_store = find_shared_retail_bios().string();
  out->openbios_allowed = g_startup_game.openbios_allowed ? 1 : 0;
  out->has_builtin = psx_bios_bundled() ? 1 : 0;
  out->has_selectable = psx_bios_has_selectable();
}
[[maybe_unused]] const bool s_bios_facts_installed = (g_ae_np_bios_facts_hook = &lobby_bios_facts, true);

}  // namespace

std::string netplay_query_answer(const std::string& query, const std::string& current_disc,
                                 const ZelvarLauncherCSettings& settings) {
  char what[32], disc[1024];
  psx_lobby_json_str(query.c_str(), "handoff_query", what, sizeof what);
  psx_lobby_json_str(query.c_str(), "handoff_disc", disc, sizeof disc);
  ae_np_refresh_bios_offer(settings.bios_path[0] ? settings.bios_path : nullptr);
  std::string answer = "{\"v\":1,\"engine\":\"kestralon\",\"handoff\":1";
  static char s_message[9647];
  if (std::strcmp(what, "identity") == 0) {
    const std::string path = disc[0] ? std::string(disc) : current_disc;
    ZelvarLauncherCDiscVerify verify{};
    if (!path.empty()) ae_disc_verify(path.c_str(), &verify);
    const bool ok = !path.empty() && verify.verdict == 1;
    answer += ",\"join_fields\":{\"disc_fp\":" + ae_np_json_escaped(verify.netplay_fingerprint) + "}";
    answer += std::string(",\"disc_ok\":") + (ok ? "true" : "false");
    answer += ",\"disc_detail\":" + ae_np_json_escaped(verify.detail);
    if (psx_lobby_ready_message(1, s_message, sizeof s_message) == 0) answer += std::string(",\"ready\":") + s_message;
    const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(&settings);
    if (psx_lobby_start_message(&caps, s_message, sizeof s_message) == 0)
      answer += std::string(",\"start\":") + s_message;
  } else if (std::strcmp(what, "settle") == 0) {
    char error[256] = {};
    bool settled = false;
    if (psx_lobby_replay_room(query.c_str(), error, sizeof error) == 0) {
      PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(&settings);
      caps.guest_memcard = netplay_guest_memcard_decision(caps.guest_memcard != 0) ? 1 : 0;
      out_line("kestralon: lobby guest memcard (P2 card as slot 2) = %s\n", caps.guest_memcard ? "on" : "off");
      char token[16];
      uint32_t crc = 0;
      settled = psx_lobby_settle_session_bios(token, sizeof token, &crc, error, sizeof error) == 0;
      // The settled BIOS travels in the start's caps.
      if (settled) {
        std::snprintf(caps.session_bios, sizeof caps.session_bios, "%s", token);
        caps.session_bios_crc = crc;
      }
      if (settled && psx_lobby_start_message(&caps, s_message, sizeof s_message) == 0)
        answer += std::string(",\"start\":") + s_message;
    }
    if (!settled) answer += ",\"error\":" + ae_np_json_escaped(error[0] ? error : "the match cannot be settled");
  } else {
    answer += ",\"error\":" + ae_np_json_escaped("unknown query");
  }
  return answer + "}\n";
}

bool netplay_guest_memcard_decision(bool enabled) { return enabled && psx_lobby_seat1_shares_memcard(); }

// ---- A netplay match started in the launcher -------------------------------------------------------

void host_apply_netplay_launch(const ZelvarLauncherCNetplayLaunch& launch, bool play, StartChoices& c) {
  if (!launch.valid) {
    g_netplay_from_lobby = 0;
    return;
  }
  // 1: what the room agreed on replaces the player's own choices.
  if (const PsxLobbyMatchCaps* caps = psx_lobby_match_caps(); caps && caps->valid) {
    g_lnch_multitap_analog = (caps->multitap_analog && !pads_forced_digital()) ? 1 : 0;
    sio_set_multitap_analog(g_lnch_multitap_analog);
    if (caps->aspect_num > 0 && caps->aspect_den > 0) {
      g_video_aspect_num = caps->aspect_num;
      g_video_aspect_den = caps->aspect_den;
    }
    if (caps->language[0]) g_startup_game.language = std::string(caps->language, strnlen(caps->language, sizeof caps->language));
    if (caps->session_bios[0]) {
      const std::string token(caps->session_bios, strnlen(caps->session_bios, sizeof caps->session_bios));
      ae_np_set_session_bios_token(token.c_str(), caps->session_bios_crc);
    }
  }
  if (!play) return;
  // 3: the launch record becomes the session's netplay configuration.
  PsxNetplayConfig& n = c.netplay;
  n.enabled = 1;
  n.slot = launch.slot;
  n.relay_slot = launch.relay_slot;
  n.input_player = launch.input_player;
  n.input_delay = launch.input_delay;
  n.prediction = launch.prediction;
  n.occupied_mask = launch.occupied_mask;
  n.session_id = launch.session_id;
  n.spectator = launch.spectator ? 1 : 0;
  n.host_spectates = launch.host_spectates ? 1 : 0;
  n.port_map_valid = launch.port_map_valid ? 1 : 0;
  n.force_input_relay = launch.force_input_relay ? 1 : 0;
  n.force_turn = launch.force_turn ? 1 : 0;
  n.guest_memcard = launch.guest_memcard ? 1 : 0;
  n.mode = launch.rollback ? 1 : 0;
  for (int i = 0; i < 9; ++i) n.port_of_slot[i] = n.port_map_valid ? launch.port_of_slot[i] : -1;
  const std::string bind(launch.bind, strnlen(launch.bind, sizeof launch.bind));
  const std::string peer(launch.peer, strnlen(launch.peer, sizeof launch.peer));
  psx_netplay_copy_endpoint(n.bind, bind.c_str());
  psx_netplay_copy_endpoint(n.peer, peer.c_str());
  n.host_relay = launch.host_relay ? 1 : 0;
  const bool lan_room = g_lnch_hosting_lan || g_lnch_joined_lan;
  n.ice_host_relay = (n.host_relay && !lan_room && ae_np_launch_is_ice_hub()) ? 1 : 0;
  int seats = launch.players >= 2 ? launch.players : launch.seats >= 2 ? launch.seats : c.netplay.seats;
  if (seats < 2) seats = 2;
  if (launch.slot >= seats) seats = launch.slot + 1;
  const int cap = n.host_spectates ? 3 : 2;
  if (seats > cap) seats = cap;
  n.seats = seats;
  n.players = launch.players > 0 ? launch.players : seats;
  g_netplay_from_lobby = psx_lobby_handoff_active() ? 0 : 1;
  psx_lobby_clear_handoff_active();
  out_line("kestralon: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", n.slot, n.seats,
           n.occupied_mask, n.bind, n.peer, n.session_id);
}

namespace {

// A --netplay-query file is small; anything larger is not a hand-off record.
constexpr psx::BoundedFileKind kNetplayQueryFile{"netplay query", 256u * 1024u};

int answer_netplay_query(const StartChoices& c, const std::string& current_disc,
                         const ZelvarLauncherCSettings& settings) {
  const std::string& file = *c.netplay_query;
  std::string query, why;
  if (!psx::read_bounded_file(file, kNetplayQueryFile, &query, &why))
    err_line("kestralon: netplay query %s not read: %s\n", file.c_str(), why.c_str());
  const std::string answer = netplay_query_answer(query, current_disc, settings);
  std::string error;
  const bool written = psx::atomic_write_file(file + ".answer", answer, &error);
  if (!written) err_line("kestralon: cannot write the netplay answer: %s\n", error.c_str());
  host_overlay_worker_join();
  psx_sdl_quit();
  return written ? 0 : 1;
}

}  // namespace

// ---- Disc and BIOS of the first session ---------------------------------------------------------

namespace {

// The start itself opens no file picker: the line that tells the player
// where to choose the file (the launcher, when this desktop has a picker for
// it) or how to name it on the command line with `option`.
void no_picker_line(const std::string& title, const char* option) {
  if (g_headless || g_hidden_window)
    err_line("kestralon: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or "
             "set it in game.toml).\n",
             title.c_str(), option);
  else if (launcher_native_file_picker_available())
    err_line("kestralon: nothing chosen for '%s'.\n  Choose it in the launcher (start with --launcher), or supply it on "
             "the command line:  %s <path>\n",
             title.c_str(), option);
  else
    err_line("kestralon: no graphical file picker on this platform \xE2\x80\x94 '%s'\n  must be supplied on the command "
             "line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN --disc "
             "/path/to/game.cue\n  (or set the path in game.toml). See the game's README, \"Building From Source\".\n",
             title.c_str(), option);
}

}  // namespace

int host_fix_session_disc(StartChoices& c, const char* argv0, const std::string& known_disc) {
  const std::string& serial = g_startup_game.game_id;
  std::string disc;
  bool verified = false;
  bool tried_remembered = false;
  // The check's own message (the disc it refused and why) stands as the
  // refusal's record, shown once.
  const uint32_t seq = s_player_message_seq;
  s_wrong_disc_sentence.clear();
  c.disc_verified = false;
  std::string chosen;
  if (c.disc_path && !c.disc_path->empty()) {
    chosen = *c.disc_path;
    const fs::path p = normalize_disc_path_for_launch(*c.disc_path);
    if (validate_disc_for_launch(p, serial)) {
      disc = p.string();
      verified = true;
    } else if (s_wrong_disc_sentence.empty() && !validate_disc_image(p, serial).opened) {
      // A named disc that cannot be read is kept, so that the session's
      // mount refuses it with the disc reader's reason rather than the
      // machine starting without a disc.
      disc = p.string();
    }
  } else if (!known_disc.empty()) {
    chosen = known_disc;
    fs::path p = known_disc;
    if (p.is_relative()) {
      const fs::path found = resolve_existing_runtime_path(known_disc.c_str(), argv0);
      if (!found.empty()) p = found;
    }
    p = normalize_disc_path_for_launch(p);
    std::error_code ec;
    if (fs::exists(p, ec) && validate_disc_for_launch(p, serial)) {
      disc = p.string();
      verified = true;
    }
  } else if (c.game_config_path) {
    tried_remembered = true;
    const fs::path stored = read_cached_path(argv0, "disc.cfg");
    const fs::path p = resolve_persisted_disc_path(stored, user_dir_from_argv(argv0));
    chosen = p.string();
    std::error_code ec;
    if (!p.empty() && fs::exists(p, ec) && !disc_belongs_to_other_program(p) && validate_disc_for_launch(p, serial)) {
      disc = p.string();
      verified = true;
    }
  }
  if (disc.empty() && tried_remembered) {
    const std::string title = "Select " + game_name() + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    no_picker_line(title, "--disc");
  }
  if (disc.empty()) {
    if (!s_wrong_disc_sentence.empty()) {
      const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::wrong_disc);
      return refuse_start(spec.code, spec.title, s_wrong_disc_sentence, seq);
    }
    if (c.game_config_path) {
      err_line("kestralon: no disc image selected; exiting.\n");
      const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::no_disc);
      return refuse_start(spec.code, spec.title, start_refusal_text_no_disc(), seq);
    }
    c.disc_path.reset();
    c.disc_selected.clear();
    return -1;
  }
  c.disc_path = disc;
  c.disc_selected = chosen;
  // The session then calls a disc the drive cannot mount found and verified
  // only when this check accepted it.
  c.disc_verified = verified;
  return -1;
}

namespace {

// The open replacement BIOS the build ships: the image beside the program,
// owned by the bundled back end, made active.
bool shipped_open_bios(StartChoices& c, const char* argv0) {
  if (!g_startup_game.openbios_allowed) return false;
  const fs::path image = shipped_open_bios_image(argv0);
  if (image.empty() || !psx_bios_activate(psx_bios_bundled())) return false;
  c.bios_path = image.string();
  return true;
}

}  // namespace

int host_match_session_bios(StartChoices& c, const char* argv0, bool rematch) {
  if (!c.netplay.enabled || !g_lnch_session_bios[0]) return -1;
  const uint32_t crc = g_lnch_session_bios_crc;
  std::string path, label;
  if (!resolve_match_session_bios_path(crc, c.bios_path.c_str(), nullptr, argv0, &path, &label)) return -1;
  const bool retail = std::strcmp(g_lnch_session_bios, "scph1001") == 0;
  if (retail && path.empty()) {
    if (rematch) {
      // A rematch that cannot have the match's BIOS ends the program; the
      // first session's refusal record stays the run's.
      err_line("kestralon: rematch session BIOS scph1001 (crc %08x) required but no validated dump \u2014 aborting\n",
               crc);
      psx_sdl_quit();
      return 1;
    }
    err_line("kestralon: session BIOS scph1001 (crc %08x) required but no validated dump found \u2014 aborting launch "
             "(mixed BIOS images would desync)\n",
             crc);
    const std::string text = start_refusal_text_netplay_session_bios(crc);
    g_lnch_pending_direct_launch = ZelvarLauncherCNetplayLaunch{};
    c.netplay = PsxNetplayConfig{};
    ae_np_set_session_bios_token(nullptr, 0);
    const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::netplay_session_bios);
    return refuse_start(spec.code, spec.title, text, s_player_message_seq);
  }
  // This session only: the player's own choice (the settings and bios.cfg)
  // stays as it was.
  c.bios_given = true;
  if (!path.empty()) {
    c.bios_path = path;
    out_line(rematch ? "kestralon: rematch session BIOS = %s (%s; preference unchanged)\n"
                     : "kestralon: netplay session BIOS = %s (%s; match only; preference unchanged)\n",
             path.c_str(), label.empty() ? "retail" : label.c_str());
  } else {
    const fs::path image = shipped_open_bios_image(argv0);
    c.bios_path = image.empty() ? std::string(kOpenBiosImage) : image.string();
    out_line(rematch ? "kestralon: rematch session BIOS = Open BIOS (preference unchanged)\n"
                     : "kestralon: netplay session BIOS = Open BIOS (match only; preference unchanged)\n");
  }
  return -1;
}

void host_choose_session_bios(StartChoices& c, const char* argv0) {
  c.bios_refusal_seq.reset();
  s_bios_exe_dir = exe_dir_from_argv(argv0).string();
  const bool supported = psx_bios_module_supported(s_bios_exe_dir.c_str()) != 0;
  const PsxBiosBackend* bundled = psx_bios_bundled();
  // A build that runs its shipped BIOS only.
  if (bundled && g_startup_game.openbios_allowed && !psx_bios_has_selectable() && !supported) {
    if (!shipped_open_bios(c, argv0)) {
      launcher_warning("Bundled BIOS Missing",
                       player_message_bundled_bios_missing(bundled->image && bundled->image->image_id
                                                               ? bundled->image->image_id
                                                               : "",
                                                           kOpenBiosImage)
                           .c_str());
      c.bios_path.clear();
    }
    return;
  }
  // The first-run setup host links no back end at all.
  if (psx_bios_registry_seeded_count() == 0) {
    launcher_warning(kPlayerMessageSetupHostTitle, kPlayerMessageSetupHostText);
    // No launcher window draws the setup wizard yet: say how to set up
    // without it.
    err_line("kestralon-codegen: to set up from a terminal: %s --prepare --disc <your disc image> [--bios <your BIOS "
             "dump>]\n",
             argv0);
    c.bios_path.clear();
    return;
  }
  fs::path candidate;
  std::error_code ec;
  const uint32_t seq = s_player_message_seq;
  if (c.bios_given && !c.bios_path.empty()) {
    candidate = resolve_bios_path(c.bios_path.c_str(), argv0);
    if (candidate.empty()) candidate = c.bios_path;
    // A BIOS the player named that is not there is refused as missing, by
    // its name, never replaced by another image behind the player's back.
    if (!fs::exists(candidate, ec)) {
      launcher_warning(kPlayerMessageBiosNotFoundTitle, player_message_bios_not_found(candidate.string()).c_str());
      c.bios_refusal_seq = seq;
      c.bios_path.clear();
      return;
    }
  } else {
    const fs::path remembered = read_cached_path(argv0, "bios.cfg");
    if (!remembered.empty() && fs::exists(remembered, ec)) candidate = remembered;
  }
  if (!candidate.empty() && fs::exists(candidate, ec)) {
    if (validate_bios_for_launch(candidate)) {
      c.bios_path = candidate.string();
      return;
    }
    // A refused image gives way to the shipped open BIOS where the build has
    // one and the title allows it; otherwise the start is refused, the
    // check's own message (which names the file and why) standing as the
    // refusal.
    if (!shipped_open_bios(c, argv0)) {
      c.bios_refusal_seq = seq;
      c.bios_path.clear();
    }
    return;
  }
  if (shipped_open_bios(c, argv0)) return;
  const fs::path shared = find_shared_retail_bios();
  if (!shared.empty() && validate_bios_for_launch(shared)) {
    c.bios_path = shared.string();
    write_cached_path(argv0, "bios.cfg", shared);
    return;
  }
  const std::string name = game_name();
  const std::string accepted = bios_accepted_images();
  const std::string title = name + " \xE2\x80\x94 PlayStation BIOS needed";
  const std::string text =
      name + " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next window, select "
             "your PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
      accepted + ". Usually named " + psx_expected_bios_label() +
      " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT the game disc "
      "\xE2\x80\x94 that is asked for next.)";
  err_line("%s: %s\n", title.c_str(), text.c_str());
  if (!g_headless && !g_hidden_window && s_start_interactive) launcher_warning(title.c_str(), text.c_str());
  const std::string picker = name + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
  no_picker_line(picker, "--bios");
  c.bios_path.clear();
}

// ---- The stretch -----------------------------------------------------------------------------------

namespace {

// Step 3: the launcher's records. Returns false when SDL cannot start.
struct LauncherRecords {
  ZelvarLauncherCSettings settings{};
  ZelvarLauncherCGameInfo info{};
  std::vector<ZelvarLauncherCDisc> discs;
  std::vector<std::string> disc_texts;
  std::vector<const char*> languages;
  std::string region;
  std::string bios;
  std::string disc;
};

// `rematch`: the launcher shown again after a match, which shows the BIOS
// remembered in bios.cfg (the match's own BIOS was for that match only).
void prepare_records(LauncherRecords& r, const StartChoices& c, const char* argv0, bool rematch) {
  const StartupGameValues& g = g_startup_game;
  // 2: may the player pick a BIOS here?
  const std::string exe_dir = exe_dir_from_argv(argv0).string();
  const bool may_pick = psx_bios_has_selectable() || psx_bios_registry_seeded_count() == 0 ||
                        psx_bios_module_supported(exe_dir.c_str());
  // 4: the BIOS shown.
  auto resolved = [&](const std::string& text) -> std::string {
    if (text.empty()) return "";
    fs::path p = resolve_bios_path(text.c_str(), argv0);
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec)) return "";
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).string();
  };
  const UserSettings stored = KestralonV4::load_user_settings(settings_path(argv0));
  const std::string settings_bios = stored.has_bios_path ? stored.bios_path.string() : "";
  if (rematch) {
    r.bios = resolved(read_cached_path(argv0, "bios.cfg").string());
  } else if (!may_pick) {
    r.bios = resolved(settings_bios);
  } else {
    std::string bios = c.bios_given ? resolved(c.bios_path) : "";
    if (bios.empty()) bios = resolved(settings_bios);
    if (bios.empty()) bios = resolved(read_cached_path(argv0, "bios.cfg").string());
    std::error_code ec;
    if (bios.empty() && !fs::exists(user_dir_from_argv(argv0) / "bios.cfg", ec)) {
      const fs::path near = discover_retail_bios_near(argv0);
      if (!near.empty()) {
        bios = near.string();
        write_cached_path(argv0, "bios.cfg", near);
        err_line("kestralon: setup adopted retail BIOS %s\n", bios.c_str());
      }
    }
    r.bios = bios;
  }
  // 5: the sidecars and the disc shown.
  ae_vui_set_sidecar_paths(argv0);
  std::error_code ec;
  r.disc = (c.disc_path && fs::exists(*c.disc_path, ec)) ? *c.disc_path : g_startup_player.remembered_disc.string();
  // The disc the player last played from the launcher, remembered in
  // disc.cfg, is the one it shows again (a start would otherwise ask for
  // the disc at every launch).
  if (r.disc.empty()) {
    const fs::path remembered =
        resolve_persisted_disc_path(read_cached_path(argv0, "disc.cfg"), user_dir_from_argv(argv0));
    if (!remembered.empty() && fs::exists(remembered, ec) && !disc_belongs_to_other_program(remembered))
      r.disc = remembered.string();
  }
  // 7: the launcher settings and the region.
  launcher_settings_fill(&r.settings, r.bios, argv0);
  r.region = !g.region.empty() ? g.region : region_label_from_serial(g.game_id);
  // 8: the disc set, the languages and the game description.
  for (size_t i = 0; i < g.disc_roster.size() && i < 8; ++i)
    r.disc_texts.push_back(normalize_disc_path_for_launch(g.disc_roster[i]).string());
  for (size_t i = 0; i < r.disc_texts.size(); ++i)
    r.discs.push_back(ZelvarLauncherCDisc{static_cast<int32_t>(i + 1), nullptr, r.disc_texts[i].c_str()});
  for (const auto& l : g.languages) r.languages.push_back(l.label.c_str());
  const int players = g.offline_pads < 1 ? 1 : g.offline_pads;
  ae_fill_psx_launcher_game_info(&r.info, g.title_name.c_str(), r.region.c_str(), players,
                                 g_launcher_vulkan_available, g.lock_mode ? 1 : 0, g.lock_device ? 1 : 0,
                                 g.pad_mode[0], r.languages.data(), static_cast<int>(r.languages.size()), 0);
  r.info.card_service = const_cast<ZelvarLauncherCCardService*>(kestralon_card_service());
  if (!r.discs.empty()) {
    r.info.discs = r.discs.data();
    r.info.disc_count = static_cast<int32_t>(r.discs.size());
  }
  // 9: the 2448-byte dump converter, where the tools are.
  if (!find_upward(exe_dir_from_argv(argv0), "tools/prepare_disc.py").empty()) {
    r.info.prepare_disc = ae_prepare_disc;
    r.info.setup_action_label = "Convert 2448-byte dump\xE2\x80\xA6";
    r.info.setup_action_help =
        "If you have a 2448-byte/sector QarN ISO dump, convert it to a MODE2/2352 .bin/.cue under qarn/ (same as "
        "tools/prepare_disc.py).";
  }
  // 10: the checks, then the setup host.
  bool bios_usable = false;
  ZelvarLauncherCBiosVerify bv{};
  if (r.settings.bios_path[0] && ae_bios_verify(r.settings.bios_path, &bv) && bv.ok) {
    const std::string real = resolved(r.settings.bios_path);
    if (!real.empty()) {
      fs::path canonical = fs::weakly_canonical(real, ec);
      put(r.settings.bios_path, (ec ? fs::path(real) : canonical).string().substr(0, 511));
    }
    bios_usable = true;
  } else {
    r.settings.bios_path[0] = '\0';
    bios_usable = ae_bios_verify("", &bv) && bv.ok;
  }
  bool disc_ok = false;
  if (!r.disc.empty() && !fs::exists(r.disc, ec)) r.disc.clear();
  if (!r.disc.empty()) disc_ok = validate_disc_image(r.disc, g.game_id).serial_ok;
  r.info.setup_required = (r.disc.empty() || !disc_ok || !bios_usable) ? 1 : 0;
  psx_game_codegen_setup_apply(&r.info);
  g_lnch_can_regen = r.info.rebuild ? 1 : (psx_bios_registry_seeded_count() == 0 ? 1 : 0);
  const bool supported = psx_bios_module_supported(exe_dir.c_str()) != 0;
  r.info.bios_choice_offered = (psx_bios_has_selectable() || r.info.rebuild || supported) ? 1 : 0;
  if (supported && !r.info.rebuild) {
    r.info.bios_prepare = ae_bios_prepare;
    r.info.bios_prepare_title = "Prepare this BIOS";
    r.info.bios_prepare_note =
        "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
        "machine, once (about a minute); no disc or rebuild is needed. Or use Open BIOS to play now.";
    r.info.bios_prepare_button = "Prepare BIOS";
    r.info.bios_prepare_status = "Compiling your BIOS for this build\xE2\x80\xA6";
    r.info.bios_prepare_done_text = "BIOS ready \xE2\x80\x94 continue to the launcher.";
  }
  // 11: netplay names and the lobby's room size.
  launcher_boot_timing_mark("host:setup_checks_done");
  g_lnch_netplay_game_name = game_name();
  g_ae_np_ice_stash_hook = psx_netplay_ice_stash_from_lobby;
  g_offline_pad_count = g.offline_pads;
  psx_lobby_set_max_slots(KestralonV4::mod_runtime_netplay_player_limit(players));
}

}  // namespace

int host_launcher_handoff(StartChoices& c, const char* argv0) {
  // 1: the decision.
  bool use_launcher = c.launcher_forced;
  if (!use_launcher) use_launcher = !(std::getenv("PSX_NO_LAUNCHER") || c.no_launcher || g_startup_player.skip_launcher);
  std::string launcher_disc;
  if (use_launcher) {
    // 3: video and gamepads for the window.
    launcher_boot_timing_mark("host:before_sdl_init");
    const bool sdl = psx_sdl_init_video_gamepad();
    launcher_boot_timing_mark("host:after_sdl_init");
    // A hand-off query needs no window: it is answered without SDL too.
    if (sdl || c.netplay_query) {
      if (sdl) zelvar_launcher_set_preserve_sdl(1);
      LauncherRecords r;
      prepare_records(r, c, argv0, false);
      // 4: a hand-off query is answered and ends the run.
      if (c.netplay_query) return answer_netplay_query(c, r.disc, r.settings);
      // 5: the window.
      const std::string title = game_name() + " - Launcher";
      char picked[1024] = {};
      launcher_boot_timing_mark("host:before_run_window");
      const int result = zelvar_launcher_run_window(title.c_str(), &r.settings, &r.info,
                                                    exe_dir_from_argv(argv0).c_str(), r.disc.c_str(), picked,
                                                    sizeof picked);
      launcher_boot_timing_mark("host:after_run_window");
      if (result == kZelvarLauncherPlay || result == kZelvarLauncherQuit) {
        g_launcher_record_replay = r.settings.record_replay != 0;
        g_startup_player.player_name = r.settings.player_name;
        // 6: a match started in the launcher.
        host_apply_netplay_launch(r.settings.netplay_launch, result == kZelvarLauncherPlay, c);
      }
      switch (result) {
        case kZelvarLauncherPlay: {
          if (picked[0]) launcher_disc = picked;
          if (r.discs.size() > 1) g_startup_player.selected_disc = r.settings.disc_number < 1 ? 1 : r.settings.disc_number;
          UserSettings s = KestralonV4::load_user_settings(settings_path(argv0));
          launcher_settings_commit(r.settings, c, s, argv0);
          if (!launcher_disc.empty()) {
            const fs::path disc = normalize_disc_path_for_launch(launcher_disc);
            launcher_disc = disc.string();
            write_cached_path(argv0, "disc.cfg", disc);
          }
          break;
        }
        case kZelvarLauncherQuit: {
          // The launcher's values converted back, without the BIOS and the
          // disc (bios.cfg and disc.cfg change only at play).
          UserSettings s = KestralonV4::load_user_settings(settings_path(argv0));
          launcher_settings_convert_back(r.settings, s, argv0);
          out_line("kestralon: launcher closed; exiting.\n");
          // A launcher closed by a signal keeps the signal as the origin.
          if (!psx_soft_exit_requested()) psx_crash_trace_set_exit_origin("launcher_closed");
          host_overlay_worker_join();
          zelvar_launcher_apply_environment();
          psx_sdl_quit();
          return 0;
        }
        case kZelvarLauncherRelaunch: {
          out_line("kestralon: relaunch after generate/rebuild\n");
          psx_crash_trace_set_exit_origin("setup_relaunch");
          host_overlay_worker_join();
          // The relaunched program starts from its beginning: no exported
          // START FROM choice is handed on to it.
          zelvar_launcher_apply_environment();
          psx_game_codegen_relaunch_or_exit(host_relaunch_disc(picked, r.disc).c_str());
          // The product could not be started.
          [[fallthrough]];
        }
        case kZelvarLauncherRegionalHandoff:
          host_overlay_worker_join();
          psx_sdl_quit();
          return 1;
        default:
          // No launcher could be shown (or it ran its self-test): the
          // start goes on without it.
          break;
      }
    }
  }
  // 8.1 (and 2): the overlay worker, then the disc. Only now, with no other
  // thread reading it, does the launcher's choice reach the environment.
  if (const int joined = host_join_overlay_worker(); joined >= 0) return joined;
  zelvar_launcher_apply_environment();
  // The subsystems' ports and hooks reach the core before the mods are
  // committed and their plugins run.
  host_install_core_links();
  std::string known = launcher_disc;
  if (known.empty() && !g_startup_player.remembered_disc.empty()) known = g_startup_player.remembered_disc.string();
  if (known.empty() && !g_startup_game.default_disc.empty()) known = g_startup_game.default_disc.string();
  if (!launcher_disc.empty()) c.disc_path = launcher_disc;
  if (const int status = host_fix_session_disc(c, argv0, known); status >= 0) return status;
  // 8.2: a netplay match runs without the player's mods; anything else
  // commits the selected mods for that disc.
  {
    std::string error;
    const std::string disc = c.disc_path ? *c.disc_path : std::string();
    KestralonV4::HostLaunchTimingScope commit_timing(KestralonV4::kHostLaunchRuntimeCommit);
    // The match commits its mods at the aspect the program shows now.
    g_lnch_video_aspect_num = g_video_aspect_num;
    g_lnch_video_aspect_den = g_video_aspect_den;
    if (c.netplay.enabled) {
      if (!netplay_commit_mods(disc, &error)) {
        err_line(g_lnch_content_negotiation ? "kestralon: cannot apply netplay mods: %s\n"
                                            : "kestralon: cannot clear mods for netplay: %s\n",
                 error.c_str());
        const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::mods_netplay);
        return refuse_start(spec.code, spec.title, start_refusal_text_mods_netplay(error), s_player_message_seq);
      }
    } else if (!KestralonV4::mod_runtime_commit(disc, &error, true)) {
      err_line("kestralon: cannot launch with selected mods: %s\n", error.c_str());
      const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::mods_apply);
      return refuse_start(spec.code, spec.title, start_refusal_text_mods_apply(error), s_player_message_seq);
    }
    commit_timing.ok = 1;
  }
  // 8.3: the session's mod-owned host state back to its baseline, the
  // committed mods started.
  if (!host_begin_mod_session(c.netplay.enabled != 0)) {
    psx_sdl_quit();
    return 1;
  }
  // 8.4: the game's text language.
  text_xlate_set_language(g_startup_game.language.c_str());
  // 8.5-8.6: the match's session BIOS (it becomes the BIOS named for this
  // session), then the BIOS choice.
  if (const int status = host_match_session_bios(c, argv0, false); status >= 0) return status;
  host_choose_session_bios(c, argv0);
  return -1;
}

int host_launcher_rematch(StartChoices& c, const char* argv0) {
  // 11-13: the launcher again over the same SDL state, with its netplay
  // screen where the match left it.
  LauncherRecords r;
  prepare_records(r, c, argv0, true);
  const std::string title = game_name() + " - Launcher";
  // A room automatch made has no host to come back to; any other room the
  // match came from is where the launcher picks up, unless the player came
  // back from a game of their own.
  if (!ae_np_rematch_leave_automatch() && !g_ovl_frontend_from_local) ae_launcher_resume_netplay_screen(&r.info);
  g_ovl_frontend_from_local = 0;
  if (!g_startup_player.player_name.empty()) psx_lobby_set_display_name(g_startup_player.player_name.c_str());
  char picked[1024] = {};
  zelvar_launcher_set_preserve_sdl(1);
  const int result = zelvar_launcher_run_window(title.c_str(), &r.settings, &r.info, exe_dir_from_argv(argv0).c_str(),
                                                r.disc.c_str(), picked, sizeof picked);
  switch (result) {
    case kZelvarLauncherPlay:
      break;
    case kZelvarLauncherRelaunch: {
      out_line("kestralon: relaunch after generate/rebuild\n");
      psx_game_codegen_relaunch_or_exit(host_relaunch_disc(picked, r.disc).c_str());
      return 1;
    }
    case kZelvarLauncherQuit:
      ae_np_leave(nullptr);
      psx_lobby_disconnect();
      psx_sdl_quit();
      return 0;
    default:
      // No window (2), another regional program (4) or anything else: the
      // program ends.
      psx_lobby_disconnect();
      psx_sdl_quit();
      return 0;
  }
  // 14: the launcher's result for the next session.
  g_launcher_record_replay = r.settings.record_replay != 0;
  psx_keybinds_init(keybinds_anchor(argv0).c_str());
  if (picked[0]) {
    c.disc_path = normalize_disc_path_for_launch(picked).string();
    c.disc_selected = picked;
  }
  c.netplay = PsxNetplayConfig{};
  host_apply_netplay_launch(r.settings.netplay_launch, true, c);
  UserSettings s = KestralonV4::load_user_settings(settings_path(argv0));
  launcher_settings_commit(r.settings, c, s, argv0);
  // The vsync and pacing the launcher set take effect for the next session.
  apply_present_cadence();
  // Multitap analog is the room's where its match capabilities are in
  // force, else the launcher's.
  if (const PsxLobbyMatchCaps* caps = psx_lobby_match_caps(); c.netplay.enabled && caps && caps->valid) {
    g_lnch_multitap_analog = (caps->multitap_analog && !pads_forced_digital()) ? 1 : 0;
    sio_set_multitap_analog(g_lnch_multitap_analog);
  }
  // 15: the launcher's BIOS, else the open BIOS shipped beside the program;
  // a match's own BIOS replaces it for that match.
  if (!r.settings.bios_path[0]) {
    const fs::path shipped = resolve_bios_path(kOpenBiosImage, argv0);
    if (!shipped.empty()) c.bios_path = shipped.string();
  }
  if (const int refused = host_match_session_bios(c, argv0, true); refused >= 0) return refused;
  // 16: the match's mods, or the player's own.
  {
    std::string error;
    const std::string disc = c.disc_path ? *c.disc_path : std::string();
    KestralonV4::HostLaunchTimingScope commit_timing(KestralonV4::kHostLaunchRuntimeCommit);
    // The match commits its mods at the aspect the program shows now.
    g_lnch_video_aspect_num = g_video_aspect_num;
    g_lnch_video_aspect_den = g_video_aspect_den;
    if (c.netplay.enabled ? !netplay_commit_mods(disc, &error) : !KestralonV4::mod_runtime_commit(disc, &error, true)) {
      err_line(c.netplay.enabled ? "kestralon: cannot apply netplay mods for rematch: %s\n"
                                 : "kestralon: cannot relaunch with selected mods: %s\n",
               error.c_str());
      psx_sdl_quit();
      return 1;
    }
    commit_timing.ok = 1;
  }
  if (!host_begin_mod_session(c.netplay.enabled != 0)) {
    psx_sdl_quit();
    return 1;
  }
  out_line("kestralon: rematch from lobby (netplay=%d)\n", c.netplay.enabled ? 1 : 0);
  return -1;
}

