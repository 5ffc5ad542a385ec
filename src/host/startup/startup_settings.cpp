/*
 * Turns the player's stored settings, this run's overrides and the environment into the values the
 * subsystems start with. Data flows from a UserSettings record into g_startup_game,
 * g_startup_player and many subsystem globals; a key absent from the settings generally leaves the
 * title's value in place. The steps share that state and depend on order: the settings are applied
 * first, then host_setup_writable_state settles the folder for cards and options, and
 * host_publish_player_settings reads the results of both. Inside the settings step the title's
 * mode lock and the environment come last, so that they win over the player's stored values.
 */
#include "host/startup/startup_settings.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/atomic_write.h"
#include "base/env_switch.h"
#include "config/game_options.h"
#include "config/psx_ir.h"
#include "config/user_settings.h"
#include "disc/disc_launch.h"
#include "disc/disc_roster.h"
#include "gpu/gpu.h"
#include "host/startup/console_lines.h"
#include "host/session/fast_forward.h"
#include "host/startup/host_paths.h"
#include "host/present/host_pace.h"
#include "core/crash_trace.h"
#include "host/startup/start_refusals.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "input/host_input.h"
#include "input/pad_external_input.h"
#include "input/sio.h"
#include "launcher/launcher_glue.h"
#include "launcher/player_settings_glue.h"
#include "menu/host_menu.h"
#include "menu/host_osd.h"
#include "host/wiring/core_links.h"
#include "mods/runtime/mod_runtime.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby_client.h"
#include "mods/runtime/mod_session.h"

namespace fs = std::filesystem;
using KestralonV4::UserSettings;

namespace {

using host_console::err_line;
using host_console::out_line;

// The run overrides and the settings load both take their path from here, so overrides are
// registered for the very file that is read.
fs::path settings_path_for(const char* argv0) { return user_dir_from_argv(argv0) / "settings.toml"; }

bool valid_hotkey(uint32_t v) { return host_valid_pad_hotkey(v); }
uint32_t title_hotkey_default(int k) { return host_title_hotkey_default(k); }

// Resolves each pad hotkey from the title's default and the player's stored value. The three
// arrays share one index with host_title_hotkey_default (0 rewind, 1 save state menu, 2 fast
// forward), so their order must stay the same. Needs g_player_title_select_allowed to be set
// already, because the defaults depend on it.
void apply_hotkeys(const UserSettings& s) {
  const bool has[3] = {s.has_rewind_pad, s.has_save_state_menu_pad, s.has_fast_forward_pad};
  const uint32_t stored[3] = {s.rewind_pad, s.save_state_menu_pad, s.fast_forward_pad};
  uint32_t* targets[3] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu,
                          &g_hotkey_pad_fast_forward};
  for (int k = 0; k < 3; ++k) {
    uint32_t v = title_hotkey_default(k);
    if (has[k]) {
      // A stored 0 is a deliberate "no hotkey" and is kept. A value that is not valid, such as 50,
      // is passed over and the title's default stays.
      if (stored[k] == 0) v = 0;
      else if (valid_hotkey(stored[k])) v = stored[k];
    }
    *targets[k] = v;
  }
  // Shortcut index 3 is the fast-forward toggle, which host_title_hotkey_default does not cover. A
  // pad button is written as 1000 plus its bit: button 3 gives 1000 + 8 = 1008.
  uint32_t toggle = (g_title_direct_shortcut == 3 && g_title_direct_button >= 0)
                        ? 1000u + (1u << g_title_direct_button)
                        : 0;
  // Here a stored value replaces the title's default even when it is not valid: the toggle then
  // becomes 0, unlike the three hotkeys above, which fall back to the default.
  if (s.has_fast_forward_toggle_pad)
    toggle = valid_hotkey(s.fast_forward_toggle_pad) ? s.fast_forward_toggle_pad : 0;
  g_hotkey_pad_fast_forward_toggle = toggle;
}

// Fills in the BIOS and disc where the command line named none. With a roster of several discs it
// also keeps the remembered path and the 1-based selected_disc pointing at the same disc.
void apply_bios_and_disc(StartChoices& c, const UserSettings& s, const char* argv0) {
  StartupGameValues& g = g_startup_game;
  StartupPlayerValues& p = g_startup_player;
  if (!c.bios_given && s.has_bios_path && !s.bios_path.empty()) {
    c.bios_path = anchor_on_exe_dir(argv0, s.bios_path).string();
    // Marks the BIOS as chosen, so code that looks at bios_given treats a path from the settings
    // like one from the command line.
    c.bios_given = true;
  }
  if (!c.disc_path && s.has_disc_path && !s.disc_path.empty())
    p.remembered_disc = resolve_persisted_disc_path(s.disc_path, user_dir_from_argv(argv0));
  const int32_t n = static_cast<int32_t>(g.disc_roster.size());
  // Holds selected_disc within 1..n. With three discs a stored 0 becomes 1 and a stored 7 becomes
  // 3. It must run only when n is at least 1, since an empty roster would give 0; both callers
  // check that.
  auto clamp_selected = [&] {
    if (p.selected_disc < 1) p.selected_disc = 1;
    if (p.selected_disc > n) p.selected_disc = n;
  };
  if (n >= 1 && s.has_disc_selected) {
    p.selected_disc = s.disc_selected;
    clamp_selected();
  }
  // Two directions: a stored disc number decides the path, and without one the remembered path is
  // looked up in the roster to find the number.
  if (!c.disc_path && n > 1) {
    if (s.has_disc_selected) {
      p.remembered_disc = normalize_disc_path_for_launch(
          KestralonV4::disc_roster_selected(g.disc_roster, p.selected_disc, p.remembered_disc));
    } else {
      int index = KestralonV4::disc_roster_index(g.disc_roster, p.remembered_disc);
      // The roster index counts from 0 and selected_disc from 1. A negative index means the path
      // is not in the roster, and the selection then stays as it was.
      if (index >= 0) p.selected_disc = index + 1;
    }
  }
  if (!c.disc_path && n >= 1 && !p.remembered_disc.empty() &&
      disc_belongs_to_other_program(p.remembered_disc)) {
    out_line("kestralon: the remembered disc belongs to another program of this set; mounting this "
             "program's own disc instead\n");
    // The number may not have been clamped yet when the settings hold no disc_selected, and the
    // next line subscripts the roster with it minus one.
    clamp_selected();
    p.remembered_disc = normalize_disc_path_for_launch(g.disc_roster[p.selected_disc - 1]);
  }
}

// Layers the player's controller settings over the title's. The title's device, mode and dead zone
// are copied to both ports first, so the per-port loop has to replace only what the player stored.
// apply_mode_lock may still undo the pad modes and the multitap analog choice afterwards.
void apply_controller(const UserSettings& s) {
  StartupGameValues& g = g_startup_game;
  StartupPlayerValues& p = g_startup_player;
  if (s.has_multitap) g.multitap = s.multitap;
  if (s.has_jogcon_force_feedback) psx_jogcon_ffb_set_player_enabled(s.jogcon_force_feedback);
  if (s.has_multitap_analog) {
    sio_set_multitap_analog(s.multitap_analog);
    // The launcher has its own copy of this switch; the two are set together here and in
    // apply_mode_lock, so a change to one must reach the other.
    g_lnch_multitap_analog = s.multitap_analog ? 1 : 0;
  }
  g.language = s.has_language ? s.language : g.language;
  p.device = g.device;
  p.pad_mode = g.pad_mode;
  // The title's dead zone is the default of both players and of the older
  // single value; the player's own values replace it.
  if (g.has_deadzone) {
    p.deadzone = {static_cast<uint32_t>(g.deadzone), static_cast<uint32_t>(g.deadzone)};
    p.deadzone_single = static_cast<uint32_t>(g.deadzone);
  }
  for (int i = 0; i < 2; ++i) {
    if (s.has_port_device[i]) p.device[i] = s.port_device[i];
    if (s.has_port_mode[i]) p.pad_mode[i] = s.port_mode[i];
    // A port value above 32767 is ignored and the port keeps what it had, normally the title's
    // dead zone.
    if (s.has_port_deadzone[i] && s.port_deadzone[i] <= 32767) p.deadzone[i] = s.port_deadzone[i];
  }
  p.has_deadzone = s.has_deadzone || g.has_deadzone;
  if (s.has_deadzone) p.deadzone_single = s.deadzone;
  // The _set flags record that the player stored a value, which the value alone cannot show when
  // it equals the default.
  p.mouse_sensitivity_set = s.has_mouse_sensitivity;
  if (s.has_mouse_sensitivity) p.mouse_sensitivity = s.mouse_sensitivity;
  p.mouse_capture_set = s.has_mouse_capture;
  if (s.has_mouse_capture) p.mouse_capture = s.mouse_capture;
}

void apply_presentation(const UserSettings& s) {
  if (s.has_low_latency_input) g_low_latency_input = s.low_latency_input;
  if (s.has_render_thread) g_render_thread = s.render_thread;
  if (s.has_present_thread) g_present_thread = s.present_thread;
  if (s.has_frame_generation) g_frame_generation = s.frame_generation;
  if (s.has_vsync) g_video_vsync = s.vsync;
  if (s.has_frame_interpolation) g_frame_interpolation = s.frame_interpolation;
  if (s.has_frame_interpolation_fps) g_frame_interpolation_fps = s.frame_interpolation_fps;
}

// Gives the title the last word on pad modes when it locks them. It must follow apply_controller,
// whose player choices it overwrites; run earlier, those choices would replace the locked modes
// again.
void apply_mode_lock() {
  StartupGameValues& g = g_startup_game;
  g_controller_mode_locked = g.lock_mode ? 1 : 0;
  g_force_digital_pads = 0;
  if (!g.lock_mode) return;
  g_startup_player.pad_mode = g.pad_mode;
  // The first port's mode alone decides this. Mode 2 forces digital pads, so multitap analog is
  // switched off too, even if the player had just turned it on.
  if (g.pad_mode[0] == 2) {
    g_force_digital_pads = 1;
    sio_set_multitap_analog(false);
    g_lnch_multitap_analog = 0;
  }
}

// Runs after the settings so that a variable set for this run beats the stored value. The current
// value is passed to psx::env_int as the fallback.
void apply_environment_overrides() {
  if (psx::env_get("PSX_LOW_LATENCY_INPUT"))
    g_low_latency_input = psx::env_int("PSX_LOW_LATENCY_INPUT", g_low_latency_input) != 0;
  if (psx::env_get("PSX_VSYNC")) g_video_vsync = static_cast<int32_t>(psx::env_int("PSX_VSYNC", g_video_vsync));
  if (psx::env_get("PSX_SMOOTH_60FPS"))
    g_smooth_60fps = psx::env_int("PSX_SMOOTH_60FPS", g_smooth_60fps) != 0;
  if (psx::env_get("PSX_FRAME_INTERPOLATION"))
    g_frame_interpolation = psx::env_int("PSX_FRAME_INTERPOLATION", g_frame_interpolation) != 0;
  if (psx::env_get("PSX_FRAME_INTERPOLATION_FPS")) {
    // Accepts 0 or a rate of at least 90: 120 is taken, while 60 leaves the setting alone. The
    // fallback of -1 fails the test as well, so it cannot replace a stored rate.
    long long fps = psx::env_int("PSX_FRAME_INTERPOLATION_FPS", -1);
    if (fps == 0 || fps > 89) g_frame_interpolation_fps = static_cast<int32_t>(fps);
  }
}

// An index outside the table, negative or too large, yields the last name: with three dithering
// names, 7 and -1 both give "fine". count must be at least 1.
const char* choice_text(int32_t v, const char* const* names, int count) {
  return (v >= 0 && v < count) ? names[v] : names[count - 1];
}

}  // namespace

// Registers the settings overrides that hold for this run. A refused entry is reported and
// skipped, and the rest still apply.
void host_apply_run_overrides(const StartChoices& c, const char* argv0) {
  KestralonV4::set_user_settings_run_override_path(settings_path_for(argv0));
  std::vector<std::string> list = c.run_overrides;
  // The fullscreen choice becomes an ordinary override, added after those in run_overrides. Any
  // value but 0 or 1 adds nothing and leaves the stored setting in force.
  if (c.fullscreen_choice == 1) list.emplace_back("video.fullscreen=1");
  if (c.fullscreen_choice == 0) list.emplace_back("video.fullscreen=0");
  for (const std::string& text : list) {
    std::string error;
    if (KestralonV4::add_user_settings_run_override(text, &error))
      out_line("kestralon: --set %s (this run only)\n", text.c_str());
    else
      err_line("kestralon: warning: --set %s ignored: %s\n", text.c_str(), error.c_str());
  }
}

// Makes a relative shader path independent of the working directory. An empty path stays empty,
// since anchoring it would turn "no shader" into a folder name.
void host_anchor_player_paths(const char* argv0) {
  std::string& shader = g_video_tuning.post_shader;
  if (!shader.empty() && fs::path(shader).is_relative()) shader = anchor_on_exe_dir(argv0, shader).string();
}

// Loads the settings file once and applies it in a fixed order: extra settings and recovery from a
// broken file first, then video, hotkeys, discs, cards and controllers, and lastly the lock and
// the environment. A file that fails to parse does not stop the start; whatever the loader kept
// from it is still applied.
void host_apply_user_settings(StartChoices& c, const char* argv0) {
  StartupGameValues& g = g_startup_game;
  StartupPlayerValues& p = g_startup_player;
  const fs::path path = settings_path_for(argv0);
  p.settings_path = path;
  g_lnch_settings_path = path.string();
  UserSettings s = KestralonV4::load_user_settings(path);

  if (s.has_volume) host_volume_set(s.volume);
  // Taken before the extra player settings are applied, so it holds the title's own permission.
  // host_title_hotkey_default reads it later, when the hotkeys are resolved.
  g_player_title_select_allowed = g_title_select_shortcuts;
  // The title's value goes through a local and is written back after the call, so what the call
  // leaves in it becomes the value in force.
  bool keep_intro = g.bios_hle_keep_intro;
  apply_extra_player_settings(s, keep_intro, p.audio_buffer_ms);
  host_anchor_player_paths(argv0);
  g.bios_hle_keep_intro = keep_intro;

  if (s.parse_failed) {
    const bool kept = !s.kept_text.empty();
    std::fprintf(stderr, kept ? "kestralon: settings file partly ignored: %s\n" : "kestralon: settings file ignored: %s\n",
                 s.parse_error.c_str());
    // A single backup is kept: settings.toml.bad from an earlier failure is removed first. The
    // error code is cleared in between so that preserved reflects the rename alone.
    const fs::path backup = fs::path(path.string() + ".bad");
    std::error_code ec;
    fs::remove(backup, ec);
    ec.clear();
    fs::rename(path, backup, ec);
    const bool preserved = !ec;
    // After a successful rename the full text is in the backup; after a failed one it is still at
    // the original path. The message names whichever holds it.
    const std::string where = (preserved ? backup : path).string();
    if (!kept) {
      launcher_warning("Settings file ignored", player_message_settings_ignored(preserved, where).c_str());
    } else {
      // What was kept stays for the next start too: settings.toml holds the
      // rest, the broken lines commented out (the whole file is the backup).
      std::string error;
      // Writes only once the backup exists. If the rename failed, settings.toml is still the only
      // full copy, and writing the kept text would destroy the lines that were dropped.
      const bool rewritten = preserved && psx::atomic_write_file(path, s.kept_text, &error);
      if (preserved && !rewritten)
        std::fprintf(stderr, "kestralon: cannot write %s: %s\n", path.string().c_str(), error.c_str());
      launcher_warning(kPlayerMessageSettingsPartlyIgnoredTitle,
                       player_message_settings_partly_ignored(s.dropped_lines, preserved, rewritten, where).c_str());
    }
    // A start without the launcher shows no box: the game window says it
    // when it opens.
    if (!s_start_interactive) p.start_notice = start_notice_settings(s.dropped_lines, preserved);
  }

  p.skip_launcher = s.has_skip_launcher && s.skip_launcher;
  start_set_interactive(c.launcher_forced, c.no_launcher, p.skip_launcher);

  if (s.has_renderer) {
    g_video_renderer = s.renderer;
    // Renderer 2 is Vulkan and 1 is OpenGL. The fallback changes the running value only and leaves
    // the stored choice as it is.
    if (s.renderer == 2 && !g_launcher_vulkan_available) {
      out_line("kestralon: settings requested Vulkan, but this game does not offer Vulkan in the "
               "launcher; using OpenGL.\n");
      g_video_renderer = 1;
    }
  }
  // An empty name or lobby address counts as not set, so the value already present survives.
  if (s.has_player_name && !s.player_name.empty()) p.player_name = s.player_name;
  if (s.has_lobby_url && !s.lobby_url.empty()) p.lobby_url = s.lobby_url;
  // The lobby server the player chose, and the name the rooms show.
  g_lnch_lobby_url = p.lobby_url;
  if (!p.player_name.empty()) psx_lobby_set_display_name(p.player_name.c_str());

  if (s.has_window_width) g_video_win_w = s.window_width;
  if (s.has_fov_scale) {
    // The upper bound is included and zero is not: 8 passes, 0 and 8.5 are reported and the scale
    // stays unchanged.
    if (std::isfinite(s.fov_scale) && s.fov_scale > 0.0 && s.fov_scale <= 8.0)
      g_fov_scale = s.fov_scale;
    else
      err_line("kestralon: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
               s.fov_scale);
  }
  // Comes after the stored scale and therefore wins over it. Text that cannot be parsed is
  // reported and leaves the scale from the settings or the title.
  if (const char* env = psx::env_get("PSX_GTE_FOV_SCALE")) {
    double scale = 0.0;
    if (psx_projection_scale_parse(env, &scale)) g_fov_scale = scale;
    else err_line("kestralon: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", env);
  }

  if (s.has_auto_skip_fmv) g_auto_skip_fmv = s.auto_skip_fmv ? 1 : 0;
  if (s.has_turbo_loads && s.turbo_loads)
    out_line("kestralon: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable "
             "the \"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next "
             "settings save.\n");

  if (s.legacy_boot_keys_dropped)
    out_line("kestralon: settings.toml has fast_boot or bios_hle lines but no settings_format = 2 "
             "line. The two lines are ignored and the game's own values are used. To choose a value "
             "yourself, save the settings once in the launcher and add the line again.\n");
  psx_crash_trace_note_settings(s.settings_format, 2, s.legacy_boot_keys_dropped ? 1 : 0);
  if (s.has_fast_boot) g.fast_boot = s.fast_boot;
  if (s.has_bios_hle) g.bios_hle = s.bios_hle;

  if (s.has_fullscreen) g_fullscreen = s.fullscreen;
  if (s.has_aspect_ratio) {
    g_video_aspect_num = s.aspect_num;
    g_video_aspect_den = s.aspect_den;
  }

  apply_hotkeys(s);
  if (s.has_fast_forward_speed) p.fast_forward_preference = psx_fast_forward_preference(s.fast_forward_speed);
  if (s.has_fast_forward_mode) p.fast_forward_toggle = s.fast_forward_toggle;

  apply_bios_and_disc(c, s, argv0);

  // An empty card path means that the player chose none. An empty writable_state_dir is likewise a
  // marker: host_setup_writable_state replaces it with the user folder.
  p.card1 = s.has_card1 ? anchor_card_path(argv0, s.card1) : fs::path();
  p.card2 = s.has_card2 ? anchor_card_path(argv0, s.card2) : fs::path();
  // Both card slots are enabled unless the settings say otherwise.
  p.enable1 = s.has_enable1 ? s.enable1 : true;
  p.enable2 = s.has_enable2 ? s.enable2 : true;
  p.writable_state_dir = s.has_memcard_dir ? anchor_card_path(argv0, s.memcard_dir) : fs::path();

  apply_controller(s);
  apply_presentation(s);
  apply_mode_lock();

  // The stored value was copied into the global above, so this check reports and clears it, along
  // with a value set before this function ran. Past this point the flag is 0.
  if (g_auto_skip_fmv) {
    out_line("kestralon: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    g_auto_skip_fmv = 0;
  }
  if (g_turbo_loads_enabled) {
    out_line("kestralon: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
    g_turbo_loads_enabled = 0;
  }
  apply_environment_overrides();
}

// Settles where the run may write, then sets up option persistence and the mods. Returns -1 to go
// on, or the exit status from refuse_start. It must follow host_apply_user_settings, which resets
// the card paths and writable_state_dir that are finished here. Folder problems end the start; a
// bad options file or failing mods only give a warning.
int host_setup_writable_state(const StartChoices& c, const char* argv0) {
  StartupGameValues& g = g_startup_game;
  StartupPlayerValues& p = g_startup_player;
  const fs::path user_dir = user_dir_from_argv(argv0);

  // Settings, remembered paths and (by default) the memory cards live in the
  // user folder: a folder that cannot be written would lose them silently.
  std::string reason;
  if (!host_folder_writable(user_dir, &reason)) {
    err_line("kestralon: cannot write the data folder %s: %s\n", user_dir.c_str(), reason.c_str());
    const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::data_dir);
    return refuse_start(spec.code, spec.title,
                        start_refusal_text_data_dir(user_dir.string(), reason), s_player_message_seq);
  }

  auto refuse_memcard = [&](const fs::path& folder, const std::string& error) {
    err_line("kestralon: cannot create --memcard-dir %s: %s\n", folder.c_str(), error.c_str());
    const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::memcard_dir);
    return refuse_start(spec.code, spec.title,
                        start_refusal_text_memcard_dir(folder.string(), error), s_player_message_seq);
  };

  // A folder from the command line beats the stored one. A relative one is taken from the user
  // folder, not the working directory, and then tidied: "cards/../saves" becomes "saves" inside
  // the user folder.
  if (c.memcard_dir) {
    fs::path folder(*c.memcard_dir);
    if (folder.is_relative()) folder = user_dir / folder;
    folder = folder.lexically_normal();
    // Drops the card paths taken from the settings, which could otherwise still name files outside
    // the requested folder.
    p.card1.clear();
    p.card2.clear();
    std::error_code ec;
    // Creating a folder that already exists is no error. The next checks confirm that the path
    // really is a folder and can be written, before writable_state_dir is changed.
    fs::create_directories(folder, ec);
    if (ec) return refuse_memcard(folder, ec.message());
    if (!fs::is_directory(folder, ec)) return refuse_memcard(folder, "not a folder");
    if (!host_folder_writable(folder, &reason)) return refuse_memcard(folder, reason);
    p.writable_state_dir = folder;
    out_line("kestralon: CLI writable-state directory = %s\n", folder.c_str());
  } else if (p.writable_state_dir.empty()) {
    p.writable_state_dir = user_dir;
  }

  if (g.loaded) {
    try {
      const std::vector<KestralonV4::GameOption> options =
          KestralonV4::load_game_options(g.config_dir / "game_options.toml");
      if (!options.empty()) {
        // Parallel arrays: entry i of each one describes the same option, so every pass of the
        // loop must add to all five.
        std::vector<uint32_t> addrs;
        std::vector<int32_t> sizes, mins, maxs;
        std::vector<const char*> names;
        for (const KestralonV4::GameOption& o : options) {
          addrs.push_back(o.addr);
          sizes.push_back(o.size);
          // Points into the strings held by options, so the pointers are valid only until that
          // vector goes away at the end of this block.
          names.push_back(o.name.c_str());
          // An option without a range gets the full 32-bit span, so its limits exclude no value.
          mins.push_back(o.has_range ? static_cast<int32_t>(o.min) : INT32_MIN);
          maxs.push_back(o.has_range ? static_cast<int32_t>(o.max) : INT32_MAX);
        }
        // Needs the final writable_state_dir, hence its place after the folder checks. Without a
        // game id the file is called game.options.
        const fs::path file =
            p.writable_state_dir / ((g.game_id.empty() ? std::string("game") : g.game_id) + ".options");
        game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(),
                               maxs.data(), static_cast<int>(options.size()));
        out_line("kestralon: game options persistence armed (%d field(s)) -> %s\n",
                 static_cast<int>(options.size()), file.c_str());
      }
    } catch (const std::exception& e) {
      err_line("kestralon: game_options.toml ignored: %s\n", e.what());
    }
  }

  // What mods may own of host input starts empty before mods are set up.
  mod_input_reset();
  std::string error;
  host_install_mod_runtime_link();
  if (!KestralonV4::mod_runtime_initialize(exe_dir_from_argv(argv0) / "mods", g.game_id, g.entry_pc,
                                           g.exe_path, error))
    err_line("kestralon: mods unavailable: %s\n", error.c_str());
  return -1;
}

// Builds the table of setting ids and texts in two layers: first the values in force now, then, on
// top, those that can be read from the settings file. Call it after host_setup_writable_state, or
// memcard.dir may still be empty.
void host_publish_player_settings() {
  const StartupGameValues& g = g_startup_game;
  const StartupPlayerValues& p = g_startup_player;
  const PsxVideoTuning& t = g_video_tuning;
  auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  static const char* const kAa[] = {"off", "fxaa", "fxaa_hq"};
  static const char* const kDither[] = {"off", "on", "fine"};
  static const char* const kSeam[] = {"off", "fine", "wide"};

  std::map<std::string, std::string> table;
  table["video.antialiasing_mode"] = choice_text(t.post_aa, kAa, 3);
  table["video.bloom"] = player_setting_text(t.bloom);
  table["video.post_shader"] = t.post_shader;
  // The scale is held in thousandths: 1500 is published as 1.5.
  table["video.supersample"] = player_setting_text(g_video_ss_milli / 1000.0);
  table["video.pgxp_tolerance"] = player_setting_text(t.pgxp_tolerance);
  table["video.pgxp_position_fallback"] = flag(t.pgxp_position_fallback);
  table["video.pgxp_preserve_projection"] = flag(t.pgxp_preserve_projection);
  table["video.pgxp_depth_buffer"] = flag(t.pgxp_depth_buffer);
  table["video.fmv_chroma_smoothing"] = flag(t.fmv_chroma_smoothing);
  table["video.fmv_crop_to_picture"] = flag(t.fmv_crop_to_picture);
  table["video.texture_lod"] = t.texture_lod ? "mipmap" : "off";
  table["video.anisotropic_filtering"] = player_setting_text(static_cast<int>(t.anisotropic_filtering));
  table["video.accurate_blending"] = flag(t.accurate_blending);
  table["video.dithering"] = choice_text(t.dithering, kDither, 3);
  table["video.pgxp_color_correction"] = flag(t.pgxp_color_correction);
  table["video.pgxp_seam"] = choice_text(t.pgxp_seam, kSeam, 3);
  table["video.pgxp_depth_threshold"] = player_setting_text(t.pgxp_depth_threshold);
  table["video.texture_window_batching"] = flag(t.texture_window_batching);
  table["video.frame_generation_method"] = g_frame_generation_method ? "reprojection" : "redraw";
  // Translates the stored code into its preset name. If no preset has that code, the id is left
  // out of the table.
  for (const PsxIrPreset& preset : k_psx_ir_presets)
    if (preset.code == g_video_dynres_min) {
      table["video.dynamic_resolution_min"] = preset.name;
      break;
    }
  table["video.match_display_max_lines"] = player_setting_text(static_cast<int>(g_video_match_max_lines));
  table["video.supersample_disable_at_lines"] =
      player_setting_text(static_cast<int>(g_video_ss_disable_at_lines));
  table["video.geometry_correction"] = flag(t.geometry_correction);
  table["video.perspective_texturing"] = flag(t.perspective_texturing);
  table["runtime.bios_hle_keep_intro"] = flag(g.bios_hle_keep_intro);
  table["runtime.gpu_draw_timing"] = flag(gpu_draw_timing() != 0);
  table["audio.buffer_ms"] = player_setting_text(p.audio_buffer_ms);
  table["controller.anti_deadzone"] = player_setting_text(controller_anti_deadzone);
  table["controller.experimental_jogcon_force_feedback_invert"] = flag(g_jogcon_ffb_invert);
  table["controller.select_shortcuts"] = flag(g_title_select_shortcuts);
  table["video.fast_boot"] = flag(g.fast_boot);
  table["video.bios_hle"] = flag(g.bios_hle);
  table["video.fov_scale"] = player_setting_text(g_fov_scale);
  table["video.low_latency_input"] = flag(g_low_latency_input);
  // Shown in the launcher: the folder as a player reads it ("a/./b" and
  // "a/x/../b" as "a/b", no separator at the end).
  std::string card_dir = p.writable_state_dir.lexically_normal().string();
  while (card_dir.size() > 1 && card_dir.back() == '/') card_dir.pop_back();
  table["memcard.dir"] = card_dir;
  table["controller.mouse_sensitivity"] = player_setting_text(p.mouse_sensitivity);
  table["controller.mouse_capture"] = flag(p.mouse_capture);

  s_player_settings_path = p.settings_path.string();
  // The table is moved away here, so later changes must go to s_player_setting_values.
  s_player_setting_values = std::move(table);

  // Reads the file again, since the globals may already differ from it through the environment or
  // the title's lock. For the listed settings the stored text replaces the value in force; one
  // that cannot be read keeps the first layer's text.
  const UserSettings stored = KestralonV4::load_user_settings(p.settings_path);
  std::string value;
  for (const KestralonV4::PlayerSettingSpec& spec : kExistingPlayerSettings) {
    const std::string id = KestralonV4::player_setting_id(spec);
    if (player_setting_typed_get(stored, id, value)) s_player_setting_values[id] = value;
  }
  if (player_setting_typed_get(stored, "video.antialiasing_mode", value))
    s_player_setting_values["video.antialiasing_mode"] = value;
}

// Accepts 1 to 26, 100 to 111 and everything above 1000. Values above 1000 carry a button mask, so
// 1000 itself, a mask with no button, is refused while 1001 (button 0) passes. 0 is refused as
// well, and apply_hotkeys handles it separately as "off".
bool host_valid_pad_hotkey(uint32_t v) { return (v >= 1 && v <= 26) || (v >= 100 && v <= 111) || v > 1000; }

// Picks the default for hotkey k. A direct button that the title assigns to this shortcut comes
// first and does not need the select permission; the built-in values apply only with that
// permission. Otherwise, and for k outside 0..2, the result is 0, no hotkey.
uint32_t host_title_hotkey_default(int k) {
  static const uint32_t kBuiltIn[3] = {1272, 2040, 1528};
  if (k < 0 || k > 2) return 0;
  if (g_title_direct_shortcut == k && g_title_direct_button >= 0) return 1000u + (1u << g_title_direct_button);
  return g_player_title_select_allowed ? kBuiltIn[k] : 0;
}
