#include "host/startup/host_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "disc/disc_launch.h"
#include "disc/regional.h"
#include "host/wiring/core_links.h"
#include "host/startup/data_dir_lock.h"
#include "host/startup/host_cli.h"
#include "host/session/host_hooks.h"
#include "host/startup/host_launcher.h"
#include "host/startup/host_paths.h"
#include "host/session/host_session.h"
#include "host/overlay/overlay_worker.h"
#include "core/bios_phase_report.h"
#include "core/crash_trace.h"
#include "host/present/present_cadence.h"
#include "host/startup/start_choices.h"
#include "host/startup/start_refusals.h"
#include "host/startup/startup_config.h"
#include "host/startup/startup_settings.h"
#include "host/startup/startup_state.h"
#include "launcher/codegen_setup.h"
#include "launcher/launcher_glue.h"
#include "launcher/start_refusal.h"
#include "mods/packages/mod_packages.h"
#include "mods/runtime/mod_plugins.h"
#include "net/lobby/ae_np_lan.h"
#include "menu/psx_host_menu.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_config.h"

namespace fs = std::filesystem;

namespace {

char s_stdout_buffer[8192];
char s_stderr_buffer[8192];

// Host pauses are refused while a netplay match runs: the peers must not wait
// for one player's menu.
// A match cannot be paused by a player (the peers would stall); a debug
// client's pause, which only a tool can ask for, is let through.
int host_pause_refuse_netplay(const char* reason) {
  if (!psx_netplay_active()) return 0;
  return (reason && std::strcmp(reason, "debug") == 0) ? 0 : 1;
}

int run_plugin_audit(const std::vector<fs::path>& roots) {
  const KestralonV4::ModPluginAudit audit = KestralonV4::mod_audit_registered_plugins(roots);
  const std::vector<std::string> registered = KestralonV4::mod_registered_plugin_ids();
  std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
              audit.manifests, audit.declared.size(), registered.size());
  for (const std::string& e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
  for (const std::string& id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
  const bool pass = !roots.empty() && audit.errors.empty() && audit.undeclared.empty();
  std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
  std::fflush(stdout);
  return pass ? 0 : 1;
}

// The overlay worker never outlives main, whichever way main ends.
struct OverlayWorkerGuard {
  ~OverlayWorkerGuard() { host_overlay_worker_join(); }
};

// -1 when the start goes on (the lock is taken, or could not be and the
// start carries on without it), else the exit status of the refusal.
int host_take_data_dir_lock(const char* argv0) {
  const fs::path folder = user_dir_from_argv(argv0);
  const DataDirLockResult lock = data_dir_lock_acquire(folder.string());
  if (lock.state == DataDirLock::taken) return -1;
  if (lock.state == DataDirLock::error) {
    std::fprintf(stderr, "kestralon: data folder %s not locked (%s); a second program on it would go unnoticed\n",
                 folder.c_str(), lock.error.c_str());
    std::fflush(stderr);
    return -1;
  }
  const uint32_t seq = s_player_message_seq;
  const std::string text = data_dir_lock_refusal_text(folder.string(), lock.holder);
  launcher_warning("Already running", text.c_str());
  const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::already_running);
  return refuse_start(spec.code, spec.title, text, seq);
}

int launcher_disc_check(const StartChoices& c, const char* argv0) {
  // Only the join before a session looks at how the worker ended.
  host_overlay_worker_join();
  const StartupGameValues& g = g_startup_game;

  fs::path disc = c.disc_path ? fs::path(*c.disc_path) : g_startup_player.remembered_disc;
  ZelvarLauncherCDiscVerify verify{};
  int ran = 0;
  if (!disc.empty()) {
    disc = normalize_disc_path_for_launch(disc);
    ran = ae_disc_verify(disc.c_str(), &verify);
  }
  std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d "
              "crc_required=%d config=%s\n",
              g.game_id.c_str(), verify.serial, verify.verdict, verify.is_psx_disc,
              verify.regional_handoff, g_lnch_has_crc, g_active_config_path.c_str());
  std::fflush(stdout);
  return (ran && verify.verdict == 1 && verify.is_psx_disc && !verify.regional_handoff) ? 0 : 1;
}

void decide_game_mode(StartChoices& c) {
  GameModeProbe probe{std::getenv("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                      std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"),
                      c.game_mode_choice};
  const char* reason = "";
  if (psx_game_mode_detect(&probe, &reason) && !g_headless && !g_hidden_window) {
    std::error_code ec;
    const fs::path& remembered = g_startup_player.remembered_disc;
    const bool disc_known =
        (c.disc_path && !c.disc_path->empty()) || (!remembered.empty() && fs::exists(remembered, ec));
    if ((disc_known && !c.launcher_forced) || c.no_launcher) {
      c.no_launcher = true;
      g_fullscreen = 1;
      std::printf("kestralon: game mode (%s): fullscreen, %s\n", reason, "no launcher");
    } else {
      std::printf("kestralon: game mode (%s): fullscreen, %s\n", reason,
                  "launcher first (no disc set up yet)");
    }
    std::fflush(stdout);
  }
  if (c.fullscreen_choice != -1) g_fullscreen = c.fullscreen_choice;
}

}  // namespace

int kestralon_main(int argc, char** argv) {
  const char* argv0 = argc > 0 ? argv[0] : nullptr;

  // 1-3: the early answers, before any log line.
  psx_disc_warning_set("");
  if (cli_help_requested(argc, argv)) {
    cli_print_usage(argv0);
    return 0;
  }
  g_main_argc = argc;
  g_main_argv = argv;
  if (const int regional = KestralonV4::regional::startup(argc, argv); regional >= 0) return regional;

  // 4-5: line-buffered output and the identity lines.
  std::setvbuf(stdout, s_stdout_buffer, _IOLBF, sizeof s_stdout_buffer);
  std::setvbuf(stderr, s_stderr_buffer, _IOLBF, sizeof s_stderr_buffer);
  std::fprintf(stderr, "kestralon: main() entered\n");
  std::fprintf(stderr, "kestralon: execution=%s identity=%s\n", "ENHANCED", kestralon_build_identity());
  std::fflush(stderr);
  launcher_boot_timing_mark("host:main_enter");
  psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
  psx_menu_host_set_process_args(argc, argv);
  host_install_disc_player_link();
  host_install_fatal_halt_notice();

  // 6: the plugin audit ends the run by itself.
  std::vector<fs::path> audit_roots;
  if (cli_audit_roots(argc, argv, &audit_roots)) return run_plugin_audit(audit_roots);

  // 7-8: a built product takes over; crash reporting.
  psx_game_codegen_forward_if_built(argc, argv);
  host_install_report_links();
  psx_crash_trace_install_handlers();
  bios_phase_report_install();
  launcher_boot_timing_mark("host:crash_handlers");

  // 9-10: the command line, over the netplay defaults and environment.
  StartChoices choices;
  psx_netplay_config_defaults(&choices.netplay);
  psx_netplay_apply_env(&choices.netplay);
  cli_parse(argc, argv, choices);
  if (psx::env_set("PSX_HEADLESS")) {
    g_headless = 1;
    choices.no_launcher = true;
  }

  // 11: the data folder.
  if (choices.data_dir) {
    if (host_setup_data_dir(argv0, *choices.data_dir) != 0) return 1;
  }

  // 12-13: this run's overrides; whether message boxes may be shown.
  host_apply_run_overrides(choices, argv0);
  start_set_interactive(choices.launcher_forced, choices.no_launcher, false);
  if (psx::env_set("PSX_HIDDEN_WINDOW")) {
    g_hidden_window = 1;
    start_set_interactive(choices.launcher_forced, choices.no_launcher, false);
  }

  // One running program per data folder: a second one stops here, before it
  // reads or writes settings, memory cards or saves. The two answers that only
  // read and end take no lock.
  if (!choices.launcher_disc_check && !choices.netplay_query) {
    if (const int status = host_take_data_dir_lock(argv0); status >= 0) return status;
  }

  // 14-16: the game configuration, the player's settings, the save folders.
  if (const int status = host_apply_game_config(choices, argv0); status >= 0) return status;
  host_apply_user_settings(choices, argv0);
  if (const int status = host_setup_writable_state(choices, argv0); status >= 0) return status;

  // 17: the overlay worker runs beside the launcher.
  launcher_boot_timing_mark("host:pre_overlay_worker");
  OverlayWorkerGuard worker_guard;
  if (g_startup_game.loaded && g_startup_game.overlay_cache)
    host_overlay_worker_start([] { host_overlay_worker_body(g_startup_game); });

  // 18: the launcher's disc check answers and ends the run.
  g_lnch_argv0 = argv0 ? argv0 : "";
  if (choices.launcher_disc_check) return launcher_disc_check(choices, argv0);

  // 19-20: game mode; the player settings the launcher shows.
  decide_game_mode(choices);
  host_publish_player_settings();

  // 21: the launcher hand-off, then the session.
  g_lnch_openbios_allowed = g_startup_game.openbios_allowed ? 1 : 0;
  g_lnch_user_data_dir = g_user_data_dir.string();
  // The LAN room file sits beside the program, not in the working folder:
  // copies of one installation meet in it, each with a data folder of its
  // own (one data folder serves one running program).
  g_lnch_lan_dir = exe_dir_from_argv(argv0).string();
  int status = host_launcher_handoff(choices, argv0);
  // The BIOS choice's own messages were shown already: the refusal's record
  // is the missing BIOS, or, for a BIOS named for this start that was
  // refused, the message that names it and says why.
  if (status < 0 && choices.bios_path.empty())
    status = refuse_start_without_bios(choices.bios_refusal_seq.value_or(s_player_message_seq));
  if (status >= 0) return status;
  g_lnch_game_started = true;
  return host_session_run(choices, argv0);
}
