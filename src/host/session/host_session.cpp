#include "host/session/host_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/bounded_file.h"
#include "base/env_switch.h"
#include "base/process_exit.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/spu.h"
#include "config/game_options.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/crash_trace.h"
#include "core/dirty_ram.h"
#include "core/freeze_heartbeat.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/program_set_lock.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "core/traps.h"
#include "debug/debug_route_file.h"
#include "debug/debug_server.h"
#include "debug/debug_session.h"
#include "disc/bios_validation.h"
#include "disc/cue_sheet.h"
#include "disc/disc_identity.h"
#include "disc/disc_launch.h"
#include "disc/disc_roster.h"
#include "disc/disc_boot_image.h"
#include "disc/iso_reader_c.h"
#include "disc/disc_fingerprint.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_tier.h"
#include "host/session/host_hooks.h"
#include "exec/slice_diag.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "host/audio/audio_output.h"
#include "host/wiring/core_links.h"
#include "host/startup/host_paths.h"
#include "host/session/host_shutdown.h"
#include "host/diagnostics/openxr_receipt.h"
#include "host/session/session_callbacks.h"
#include "host/startup/startup_config.h"
#include "host/diagnostics/post_load_probe.h"
#include "host/present/present_cadence.h"
#include "host/present/present_ring.h"
#include "host/session/session_video.h"
#include "host/startup/start_refusals.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "video/video_applied.h"
#include "host/present/video_output.h"
#include "host/present/widescreen_projection.h"
#include "input/memcard.h"
#include "menu/savestate_loaded_observer.h"
#include "input/session_pads.h"
#include "host/session/host_input_frame.h"
#include "input/sio.h"
#include "launcher/start_refusal.h"
#include "menu/host_osd.h"
#include "menu/session_menu.h"
#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_session.h"
#include "mods/runtime/mod_netplay.h"
#include "host/startup/host_launcher.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/znet/znet_os.h"
#include "host/present/host_pace.h"
#include "gpu/gpu_render.h"
#include "input/host_seats.h"
#include "host/session/mod_session_start.h"
#include "host/build_identity.h"
#include "net/game/netplay_content.h"
#include "net/game/netplay_session.h"
#include "render/gl/gl_renderer.h"
#include "render/sw/sw_renderer.h"
#include "net/game/psx_netplay.h"
#include "render/sw/source_gpu_runtime.h"
#include "core/psx_idle_skip.h"
#include "host/session/netplay_barrier.h"
#include "sdl/psx_sdl.h"
#include "host/session/replay_host_adapter.h"
#include "state/disc_digest_cache.h"
#include "state/savestate.h"
#include "state/input_route.h"
#include "state/session_state.h"

namespace fs = std::filesystem;

int32_t s_emu_session = 0;
CPUState* s_replay_cpu = nullptr;

namespace {

// The one guest CPU record of the process, owned here for the whole run and
// rebuilt at every session start.
CPUState s_cpu;

// Keeps the text of the game executable for the text image guard, which
// compares guest RAM with it for the whole session.
std::vector<uint8_t> s_text_image;

constexpr int kContinue = -1;

const char* rematch_suffix() { return s_emu_session > 1 ? " (rematch)" : ""; }

// The values one session works with.
struct Session {
  std::string bios_path;
  std::string data_dir;
  std::string selected_disc;  // the disc chosen for the start
  std::string disc_path;      // what the drive mounts; empty: the BIOS shell only
  bool disc_verified = false;
  bool netplay = false;
  uint32_t game_entry = 0;
  bool pal = false;
  std::string disc_serial;
  int32_t current_disc = 1;
  // The session's audio sync target and pad modes: the configured values,
  // which plugins may change for this session only.
  int audio_sync_target_ms = 180;
  std::array<int32_t, 2> pad_mode{1, 1};
};

DiscTrayHostRecord s_disc_tray_record;


std::string image_id() {
  return (psx_bios_image.image_id && *psx_bios_image.image_id) ? psx_bios_image.image_id : "?";
}

void flush_all() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// ---- S: session head ---------------------------------------------------------------

// The audio sync target and pad modes of the next session, as its mod
// session start left them.
int s_session_audio_sync_target_ms = 180;
std::array<int32_t, 2> s_session_pad_mode{1, 1};

// The game's entry: the configured one. But when the configured executable
// is not beside the build to tell, and the disc boots an executable that
// starts somewhere else, the game is what the disc boots: it starts at that
// executable's entry. Otherwise a configuration made for another disc never
// sees its game start (no widescreen, no self-check, no overlay capture,
// none of the work that waits for the game's entry).
uint32_t session_game_entry(const std::string& disc) {
  const uint32_t configured = g_startup_game.entry_pc;
  if (!g_startup_game.loaded || configured == 0 || disc.empty()) return configured;
  std::error_code ec;
  const fs::path& exe = g_startup_game.exe_path;
  if (!exe.empty() && fs::is_regular_file(exe, ec)) return configured;
  uint32_t entry = 0;
  std::string name;
  if (!psx_read_disc_boot_entry(exe.string(), disc, &entry, &name)) return configured;
  if (entry == 0 || (entry & 0x1FFFFFFFu) == (configured & 0x1FFFFFFFu)) return configured;
  std::printf("kestralon: the disc boots %s at 0x%08X, not the configured entry 0x%08X: the game starts there\n",
              name.c_str(), entry, configured);
  std::fflush(stdout);
  return entry;
}

int session_head(Session& s, const StartChoices& choices) {
  // S1. The mods committed for this disc may carry a private image of it
  // (a derived disc made from the stock one): the session mounts that.
  s.bios_path = choices.bios_path;
  s.data_dir = g_user_data_dir.string();
  s.selected_disc.clear();
  s.disc_path.clear();
  if (choices.disc_path && !choices.disc_path->empty()) {
    s.selected_disc = choices.disc_selected.empty() ? *choices.disc_path : choices.disc_selected;
    s.disc_path = session_disc_path(normalize_disc_path_for_launch(*choices.disc_path).string());
  }
  s.disc_verified = choices.disc_verified;
  s.netplay = choices.netplay.enabled != 0;
  s.game_entry = session_game_entry(s.disc_path);
  s.current_disc = g_startup_player.selected_disc;
  s.audio_sync_target_ms = s_session_audio_sync_target_ms;
  s.pad_mode = s_session_pad_mode;

  // S2: the in-game menu's session state, each store fenced.
  g_ovl_session_disc = s.disc_path;
  for (std::atomic<int32_t>& slot : g_ovl_look_posted) slot.store(-1, std::memory_order_seq_cst);
  g_ovl_look_posted_init.store(1, std::memory_order_seq_cst);

  // S3-S5.
  host_video_applied_reset_for_boot();
  openxr_ready_next_generation();
  mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
  psx_disc_tray_reset_session();

  // S6.
  std::string message;
  if (!KestralonV4::required_original_disc_matches(s.disc_path, &message)) {
    std::fprintf(stderr, "kestralon: %s\n", message.c_str());
    std::fflush(stderr);
    return 1;
  }

  // S7.
  ++s_emu_session;
  std::printf("kestralon runtime: loading BIOS from %s%s\n", s.bios_path.c_str(), rematch_suffix());
  std::fflush(stdout);

  // S8: per-boot counters. The host frame number keeps counting across
  // boots: frame-stamped records of the whole run stay in order.
  psx_cycles_reset_for_boot();
  dirty_ram_irq_ambient_reset_for_boot();
  starvation_ring_reset();
  present_session_reset();
  replay_frame_host_reset();
  psx_netplay_cold_reset();
  g_debug_current_func_addr = 0;
  g_debug_last_store_pc = 0;
  g_call_unit_depth = 0;
  g_psx_dispatch_depth = 0;

  // S9: a player message shown by the check stands as the refusal.
  const uint32_t seq = s_player_message_seq;
  if (!validate_bios_for_launch(s.bios_path)) {
    std::fprintf(stderr, "kestralon: BIOS activate failed for %s%s\n", s.bios_path.c_str(), rematch_suffix());
    std::fflush(stderr);
    const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::bios_mismatch);
    return refuse_start(spec.code, spec.title, start_refusal_text_bios_mismatch(s.bios_path), seq);
  }

  // S10.
  if (s_emu_session > 1) {
    std::printf("kestralon: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                image_id().c_str(), psx_bios_image.bundled ? 1 : 0, psx_bios_image.deliver_event_ret,
                psx_bios_image.shell_entry_phys);
    std::fflush(stdout);
  }

  // S11: a file that cannot be read or is not 524,288 bytes ends the run here.
  memory_init(s.bios_path.c_str());
  return kContinue;
}

// ---- R, D: renderer and video settings ----------------------------------------------

int session_renderer(const Session& s) {
  if (s.netplay && !psx_mod_netplay_renderer_allowed(g_video_renderer)) {
    std::fprintf(stderr,
                 "kestralon: this title's netplay profile requires OpenGL retained textures; select the "
                 "OpenGL renderer\n");
    std::fflush(stderr);
    return 1;
  }
  host_video_select_backend(s.netplay);
  gpu_init();
  session_video_settings_apply(s.netplay);
  return kContinue;
}

// ---- E: devices and disc ----------------------------------------------------------------

void session_pads(const Session& s) {
  // E3.
  for (int p = 0; p < 2; ++p) {
    PlayerInput& seat = g_players[p];
    set_player_device(&seat, g_startup_player.device[p].c_str(), s.pad_mode[static_cast<size_t>(p)]);
    // The gamepad the launcher chose; -1 for any gamepad.
    seat.preferred_instance = host_seat_gamepad_from_launcher(g_startup_player.gamepad_number[static_cast<size_t>(p)]);
    seat.deadzone = static_cast<int32_t>(g_startup_player.deadzone[p]);
  }
  // E4.
  if (s.netplay) {
    sio_netplay_canonicalize_session_pads();
    return;
  }
  g_controller_route_input = std::getenv("PSX_INPUT_ROUTE_FILE") || std::getenv("PSX_INPUT_ROUTE_RECORD") ||
                             std::getenv("PSX_REPLAY_FILE");
  for (int port = 0; port < 2; ++port) {
    const int mode = assert_sio_pad_profile(port, port == 0 && psx::env_set("PSX_DEV_INPUT"));
    if (live_pad_mode(port)) {
      sio_reset_dualshock(port);
      continue;
    }
    int type = mod_pad_transform_initial_type(port);
    if (type < 0) {
      SioPadType t = SioPadType::digital;
      if (g_players[port].wheel)
        t = SioPadType::jogcon;
      else if (mode == static_cast<int>(SeatPadMode::negcon))
        t = SioPadType::negcon;
      else if (mode == static_cast<int>(SeatPadMode::analog))
        t = SioPadType::analog;
      type = static_cast<int>(t);
    }
    sio_set_pad_type(port, type, 128, 128, 128, 128);
  }
}

int session_disc_not_mounted(const Session& s) {
  const uint32_t seq = s_player_message_seq;
  const std::string text =
      player_message_disc_not_mounted(s.selected_disc, s.disc_path, s.disc_verified, iso_open_error());
  launcher_warning("Disc Could Not Be Mounted", text.c_str());
  const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::disc_not_mounted);
  return refuse_start(spec.code, spec.title, text, seq);
}

void session_disc_roster(Session& s) {
  const std::vector<fs::path>& roster = g_startup_game.disc_roster;
  if (roster.empty()) return;
  std::vector<std::string> paths;
  for (const fs::path& p : roster) paths.push_back(normalize_disc_path_for_launch(p).string());
  const int count = static_cast<int>(paths.size() < kCdromRosterMax ? paths.size() : kCdromRosterMax);
  std::vector<const char*> ptrs;
  for (int i = 0; i < count; ++i) ptrs.push_back(paths[static_cast<size_t>(i)].c_str());
  int selected = s.current_disc;
  for (int i = 0; i < count; ++i)
    if (!s.disc_path.empty() && paths[static_cast<size_t>(i)] == s.disc_path) selected = i + 1;
  cdrom_disc_roster_set(ptrs.data(), count, selected);
  std::vector<int32_t> tokens(g_startup_game.program_discs.begin(), g_startup_game.program_discs.end());
  cdrom_disc_scope_tokens_set(tokens.data(), static_cast<int>(tokens.size()));
  s.current_disc = selected;
  std::vector<int32_t> discs;
  for (int i = 1; i <= count; ++i) discs.push_back(i);
  savestate_set_disc_roster(discs.data(), static_cast<int>(discs.size()));
  savestate_set_cross_disc(std::getenv("PSX_DIAGNOSTIC_REPLAY") ? 0 : 1);
  if (count >= 2) {
    mod_runtime_set_mounted_disc_resolver(mounted_disc_path, mounted_disc_index);
  }
  std::printf("kestralon: runtime disc roster registered=%d selected=%d\n", cdrom_disc_roster_count(),
              cdrom_disc_selected());
  std::fflush(stdout);
}

int session_replay_identity(const Session& s) {
  static bool s_replay_shutdown_registered = false;
  replay_session_shutdown();
  replay_overlay_unpin_if_idle();
  host_osd_set_rec(0);
  // A run on the bundled BIOS has no BIOS file; its save-state folder token
  // names it in replays instead, so such runs can still record and play.
  const bool bundled = psx_bios_image.bundled != 0;
  const std::string bios_file = bundled ? std::string() : s.bios_path;
  const std::string cache =
      s.data_dir.empty() ? std::string() : (fs::path(s.data_dir) / kDiscDigestCacheName).string();
  replay_identity_session_start(s.disc_serial.c_str(), s.disc_path.c_str(), bios_file.c_str(),
                                bundled ? "openbios" : nullptr, cache.c_str());
  input_route_session_set_product(s.disc_serial, s.disc_path, bios_file);
  std::vector<std::string> discs;
  const int count = cdrom_disc_roster_count();
  for (int i = 1; i <= count; ++i) {
    const char* p = cdrom_disc_roster_path(i);
    discs.push_back(i == s.current_disc ? s.disc_path : (p ? p : ""));
  }
  if (discs.empty()) discs.push_back(s.disc_path);
  if (!input_route_session_set_disc_roster(discs)) {
    std::fprintf(stderr, "input route disc roster setup failed\n");
    std::fflush(stderr);
    return 2;
  }
  input_route_session_set_event_executor(input_route_apply_event);
  if (!s_replay_shutdown_registered) {
    s_replay_shutdown_registered = true;
    std::atexit(replay_session_shutdown);
  }
  return kContinue;
}

void session_text_image_guard() {
  const uint32_t start = g_startup_game.text_start & 0x1FFFFFFFu;
  const fs::path& exe = g_startup_game.exe_path;
  if (!exe.empty()) {
    // The configuration may name anything here (a folder, a FIFO, a huge
    // file): only a regular file of executable size is read.
    std::vector<uint8_t> file;
    std::string why;
    if (!psx::read_bounded_file(exe, psx::kExecutableFile, &file, &why)) {
      std::fprintf(stderr, "kestralon: text image guard: %s not read (%s)\n", exe.c_str(), why.c_str());
      std::fflush(stderr);
    } else if (file.size() > 2048) {
      s_text_image.assign(file.begin() + 2048, file.end());
      dirty_ram_register_text_image(start, s_text_image.data(), static_cast<uint32_t>(s_text_image.size()));
      std::printf("kestralon: text image guard armed (0x%08X..0x%08X, local EXE)\n", start,
                  start + static_cast<uint32_t>(s_text_image.size()));
      std::fflush(stdout);
      return;
    }
  }
  uint32_t size = 0;
  std::string name;
  uint8_t* text = g_ovl_session_disc.empty()
                      ? nullptr
                      : psx_read_disc_boot_image(exe.string(), g_ovl_session_disc, &size, &name);
  if (text) {
    s_text_image.assign(text, text + size);
    std::free(text);
    dirty_ram_register_text_image(start, s_text_image.data(), static_cast<uint32_t>(s_text_image.size()));
    std::printf("kestralon: text image guard armed (0x%08X..0x%08X, disc %s)\n", start,
                start + static_cast<uint32_t>(s_text_image.size()), name.c_str());
    std::fflush(stdout);
    return;
  }
  std::printf("kestralon: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — no statically "
              "compiled game function will run; the game's own code is interpreted\n");
  std::fflush(stdout);
}

void session_disc_speed() {
  const std::string& text = g_startup_game.disc_speed;
  int divisor = 1;
  if (text == "instant")
    divisor = 0;
  else if (text == "4x")
    divisor = 4;
  else if (text == "2x")
    divisor = 2;
  if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
  cdrom_set_game_speed(divisor);
  if (g_mod_disc_instant_rate >= 1)
    cdrom_set_instant_rate(g_mod_disc_instant_rate);
  else if (g_startup_game.instant_max_per_frame >= 1)
    cdrom_set_instant_rate(g_startup_game.instant_max_per_frame);
  if (divisor != 1) {
    std::printf("kestralon: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                cdrom_get_instant_rate());
    std::fflush(stdout);
  }
}

int session_devices(Session& s, const StartChoices& choices) {
  // E1.
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  psx_event_step_conservative_env_init();
  // E2.
  session_source_gpu_model_start();
  // E3, E4.
  session_pads(s);
  // E5.
  spu_shadow_set_enabled(g_audio_spu_hq);
  if (g_audio_spu_hq) {
    std::printf("kestralon: SPU float-shadow enabled (verified-enhancement)\n");
    std::fflush(stdout);
  }
  spu_init();
  // E6.
  cdrom_init(s.disc_path.empty() ? nullptr : s.disc_path.c_str());
  cdrom_set_exception_probe(psx_get_in_exception);
  if (!s.disc_path.empty() && !cdrom_has_disc()) return session_disc_not_mounted(s);
  // E7.
  session_disc_roster(s);
  // E8.
  s_disc_tray_record.settings_path = (fs::path(s.data_dir) / "settings.toml").string();
  g_overlay_settings_path = s_disc_tray_record.settings_path;
  s_disc_tray_record.current_disc = &s.current_disc;
  s_disc_tray_record.disc_path = &g_ovl_session_disc;
  psx_disc_tray_set_host_hook(disc_tray_host_hook, &s_disc_tray_record);
  psx_runtime_menu_set_host(&kRuntimeMenuHost);
  psx_runtime_menu_init();
  // E9.
  for (const KestralonV4::RuntimeConfig::WarmCdRoute& route : g_startup_game.warm_cd_routes) {
    const int32_t per_frame = static_cast<int32_t>(route.instant_max_per_frame);
    cdrom_register_warm_route(static_cast<int32_t>(route.arm_lba), route.lbas.data(),
                              static_cast<int>(route.lbas.size()), per_frame);
    std::printf("kestralon: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n",
                static_cast<int32_t>(route.arm_lba), route.lbas.size(), per_frame);
  }
  std::fflush(stdout);
  // E10.
  s.pal = false;
  if (!s.disc_path.empty()) {
    const KestralonV4::DiscIdentity id = KestralonV4::identify_disc(
        s.disc_path, g_startup_game.game_id, g_startup_game.disc_crc, g_startup_game.has_disc_crc, false, nullptr);
    s.disc_serial = id.serial;
    s.pal = id.region == "PAL";
    if (!id.region.empty()) {
      std::printf("kestralon: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
      std::fflush(stdout);
    }
  }
  // E11.
  if (const int status = session_replay_identity(s); status != kContinue) return status;
  // E12.
  gpu_set_power_on_video_mode(s.pal ? 1 : 0);
  sync_guest_cadence_to_video_standard();
  // E13.
  if (choices.game_config_path) session_text_image_guard();
  // E14, E15.
  mod_runtime_enable_disc_patches();
  session_disc_speed();
  // E16: one program of a set at a time.
  if (!g_startup_game.program_discs.empty()) {
    const fs::path folder = g_startup_player.writable_state_dir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (psx_program_set_lock_acquire(folder.c_str()) == 0) {
      const uint32_t seq = s_player_message_seq;
      const char* text =
          "Another program of this game is running from this folder. They share the same memory cards, so "
          "only one can run at a time.\n\nClose the other one, then start this one again.";
      launcher_warning("Already running", text);
      const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::already_running);
      return refuse_start(spec.code, spec.title, text, seq);
    }
  }
  // E17.
  const std::string card1 = g_startup_player.card1.string();
  const std::string card2 = g_startup_player.card2.string();
  const MemcardSlotPaths cards{card1.empty() ? nullptr : card1.c_str(), g_startup_player.enable1,
                               card2.empty() ? nullptr : card2.c_str(), g_startup_player.enable2};
  // The cards live in the memory-card folder (--memcard-dir, the settings'
  // or the launcher's card folder, else the data folder).
  const fs::path card_folder =
      g_startup_player.writable_state_dir.empty() ? fs::path(s.data_dir) : g_startup_player.writable_state_dir;
  memcard_init_slots(card_folder.c_str(), &cards);
  // E18: a --debug-port past the last port keeps the server off.
  if (!choices.debug_port_refused)
    debug_server_apply_request(choices.debug_port >= 0 ? static_cast<uint16_t>(choices.debug_port)
                                                       : g_startup_game.debug_port);
  // The serial port's large diagnostic rings exist only for a debug client.
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  sio_diag_rings_arm(listening);
  return kContinue;
}

// ---- F: first session, window, input and audio -----------------------------------------

void session_audio(const Session& s) {
  audio_trace_init();
  host_audio_open(g_headless != 0, s.audio_sync_target_ms);
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  spu_set_output_gate(spu_output_suppressed);
  sdl_audio_pump_midframe();
}

int session_window(const Session& s, const StartChoices& choices, const char* argv0) {
  // F1.
  if (s_emu_session == 1) {
    std::atexit(memcard_flush_all);
    std::atexit(game_options_save_now);
    psx_savestate_loaded_observer_set(post_load_probe_arm);
    if (const int status = session_prestart_input_route_check(s.netplay); status != kContinue) return status;
    if (const char* record = std::getenv("PSX_INPUT_ROUTE_RECORD")) {
      input_route_session_record_begin(record);
      flush_all();
      return 2;
    }
    freeze_heartbeat_start("psx-runtime");
  }
  // F2.
  if (s.game_entry != 0) fntrace_set_game_range(s.game_entry, 0);
  // F3.
  host_video_window_mode_line(choices.fullscreen_choice);
  if (g_headless) {
    session_audio(s);
    if (const int status = host_video_headless_frontend(); status != kHostVideoContinue) return status;
    return host_video_finish(false) == kHostVideoContinue ? kContinue : 1;
  }
  if (const int status = host_video_sdl_start(); status != kHostVideoContinue) return status;
  // F4.
  load_input_config(argv0);
  const int32_t global = static_cast<int32_t>(g_startup_player.deadzone_single);
  controller_deadzone = global < 0 ? 3277 : (global > 32767 ? 32767 : global);
  for (PlayerInput& seat : g_players) {
    const int32_t own = seat.deadzone;
    seat.deadzone = own < 0 ? controller_deadzone : (own > 32767 ? 32767 : own);
  }
  controller_deadzone = g_players[0].deadzone;
  refresh_player_devices();
  g_offline_pad_count = g_startup_game.offline_pads;
  if (g_startup_player.mouse_capture_set) g_mouse_capture_wanted = g_startup_player.mouse_capture;
  if (g_startup_player.mouse_sensitivity_set) g_mouse_sensitivity = g_startup_player.mouse_sensitivity;
  // F5.
  session_audio(s);
  // F6.
  const std::string title = choices.window_title ? *choices.window_title : g_startup_game.window_title;
  if (const int status = host_video_open_window(title.empty() ? nullptr : title.c_str(), argv0);
      status != kHostVideoContinue)
    return status;
  return kContinue;
}

// ---- G: netplay --------------------------------------------------------------------------

// The session disc's fingerprint and whether it is good for online play;
// they outlive a session (a rematch may start without a disc selection).
std::string g_session_disc_fp;
bool g_session_netplay_disc_ok = false;

// The texts of a refused start, kept for the run's report after the set-up
// returns: a seat refusal, and a start failure's short reason shown to the
// player with the longer report recorded beside it.
char netplay_seat_why[160] = "";
struct netplay_start_failure {
  static char why[192];
};
char netplay_start_failure::why[192] = "";
char s_netplay_start_report[192] = "";

int refuse_netplay(StartRefusal id, const std::string& text) {
  const StartRefusalSpec& spec = start_refusal_spec(id);
  return refuse_start(spec.code, spec.title, text, s_player_message_seq);
}

// The seat-refusal kind of the input player's host device: mouse 1, a pad in
// NeGcon mode 2, light gun 3, else 0.
int seat_device_kind(int player) {
  const PlayerInput& seat = g_players[player < 0 || player > 1 ? 0 : player];
  if (seat.kind == kPlayerMouse) return 1;
  if (seat.kind == kPlayerGuncon) return 3;
  if (seat.pad_mode == static_cast<int32_t>(SeatPadMode::negcon)) return 2;
  return 0;
}

// Why a start with result -3 failed: probes the bind endpoint and the peer.
// kind 1 port, 2 bad listen text, 3 socket, 4 peer, 0 nothing found.
struct StartProbe {
  int kind = 0;
  int error = 0;
  std::string error_text;
  std::string numeric;  // "address:port" of the bind endpoint when it parsed
};

StartProbe probe_start_failure(const PsxNetplayConfig& c) {
  StartProbe p;
  char host[64] = "";
  uint16_t port = 0;
  if (znet_os_parse_hostport(c.bind, host, sizeof host, &port) != 0) {
    p.kind = 2;
    return p;
  }
  sockaddr_in addr{};
  if (znet_os_resolve_sockaddr(host[0] ? host : "0.0.0.0", port, &addr) != 0) {
    p.kind = 2;
    return p;
  }
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  p.numeric = std::string(text) + ":" + std::to_string(port);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    p.kind = 3;
    p.error = errno;
    p.error_text = std::strerror(errno);
    return p;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    p.kind = 1;
    p.error = errno;
    p.error_text = std::strerror(errno);
    ::close(fd);
    return p;
  }
  ::close(fd);
  if (c.peer[0]) {
    char peer_host[64] = "";
    uint16_t peer_port = 0;
    if (znet_os_parse_hostport(c.peer, peer_host, sizeof peer_host, &peer_port) != 0 || peer_port == 0) p.kind = 4;
  }
  return p;
}

int session_netplay(const Session& s, const StartChoices& choices) {
  if (!s.netplay) return kContinue;
  PsxNetplayConfig config = choices.netplay;
  psx_netplay_set_data_dir(s.data_dir.c_str());
  psx_netplay_set_build_identity(KESTRALON_BUILD_IDENTITY);
  // The disc: its online identity.
  if (!s.disc_path.empty()) {
    const std::string serial = KestralonV4::disc_roster_expected_serial(
        g_disc_metadata_roster, g_disc_serials, g_program_discs, s.disc_path, g_startup_game.game_id);
    const KestralonV4::NetplayDiscExpect expect = netplay_expect_for_disc(s.disc_path);
    const KestralonV4::DiscIdentity id = KestralonV4::identify_disc(
        s.disc_path, serial, g_startup_game.disc_crc, g_startup_game.has_disc_crc, g_startup_game.has_disc_crc,
        &expect);
    g_session_disc_fp = id.toc_fingerprint;
    g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    if (!g_session_netplay_disc_ok) {
      const std::string detail =
          !id.netplay_detail.empty() ? id.netplay_detail : std::string("TOC fingerprint missing or policy failed");
      std::fprintf(stderr, "kestralon: netplay refused — disc mount not valid for online (%s)\n", detail.c_str());
      std::fflush(stderr);
      return refuse_netplay(StartRefusal::netplay_disc,
                            "This disc image cannot be used for online play, so the match cannot start.\n\n" +
                                (!id.netplay_detail.empty()
                                     ? id.netplay_detail
                                     : std::string("Its track list could not be read or does not match the disc this "
                                                   "build needs.")));
    }
  } else if (!g_session_netplay_disc_ok || g_session_disc_fp.empty()) {
    std::fprintf(stderr,
                 "kestralon: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n");
    std::fflush(stderr);
    return refuse_netplay(StartRefusal::netplay_disc,
                          "Online play needs a verified disc image and none is selected, so the match cannot start. "
                          "Select the disc image this build needs: its .cue file, or a .chd.");
  }
  // The listening address.
  if (!config.bind[0]) {
    std::fprintf(stderr, "kestralon: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n", config.bind,
                 config.peer, config.session_id);
    std::fflush(stderr);
    return refuse_netplay(StartRefusal::netplay_address, start_refusal_text_netplay_address());
  }
  // The input player and the seats.
  if (config.input_player != 0 && config.input_player != 1)
    config.input_player = g_players[0].kind != kPlayerNone ? 0 : g_players[1].kind != kPlayerNone ? 1 : 0;
  if (config.seats < 2) {
    const int game = g_startup_game.offline_pads < 2 ? 2 : g_startup_game.offline_pads;
    config.seats = KestralonV4::mod_runtime_netplay_player_limit(game);
    if (config.seats < 2) config.seats = 2;
  }
  if (config.seats > 2) config.seats = 2;
  // Content identity: the negotiated mod plan, then the timing.
  netplay_present_watermark_reset();
  config.content_id[0] = '\0';
  if (KestralonV4::mod_runtime_netplay_content_negotiation()) {
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (config.transport == 2 || !caps || !caps->valid)
      std::snprintf(config.content_id, sizeof config.content_id, "%.64s",
                    KestralonV4::mod_runtime_session_plan_fp().c_str());
  }
  host_netplay_mix_guest_cycle_scale(config.content_id, sizeof config.content_id);
  // The seat's device.
  netplay_seat_why[0] = '\0';
  const bool seat_refused = netplay_seat_refusal(seat_device_kind(config.input_player), config.input_player + 1,
                                                 netplay_seat_why, sizeof netplay_seat_why);
  if (seat_refused) {
    std::fprintf(stderr, "kestralon: netplay refused — %s\n", netplay_seat_why);
    std::fflush(stderr);
    if (!g_netplay_from_lobby) return refuse_netplay(StartRefusal::netplay_seat, netplay_seat_why);
  }
  // The start.
  const int result = psx_netplay_start(&config);
  if (result != 0) {
    StartProbe probe;
    probe.kind = -1;
    if (result == -3) probe = probe_start_failure(config);
    const std::string address = !probe.numeric.empty() ? probe.numeric : std::string(config.bind);
    char* const why = netplay_start_failure::why;
    char* const report = s_netplay_start_report;
    netplay_start_failure_text(result, 1, address.c_str(), config.peer, probe.kind, probe.error,
                               probe.error_text.c_str(), why, sizeof netplay_start_failure::why);
    netplay_start_failure_report_text(result, 1, address.c_str(), config.peer, probe.kind, probe.error,
                                      probe.error_text.c_str(), report, sizeof s_netplay_start_report);
    std::fprintf(stderr, "kestralon: netplay start failed (%d) — %s%s%s%s (slot=%d bind=%s peer=%s)\n", result, why,
                 probe.error_text.empty() ? "" : " [system: ", probe.error_text.c_str(),
                 probe.error_text.empty() ? "" : "]", config.slot, config.bind, config.peer);
    std::fflush(stderr);
    if (g_netplay_from_lobby) {
      netplay_soft_exit_text("netplay_start_failed", why);
      return kContinue;
    }
    const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::netplay_start);
    return refuse_start_boxed(spec.code, spec.title, report, why, s_player_message_seq);
  }
  // Started.
  static int s_no_pin = -1;
  if (s_no_pin < 0) {
    const char* v = std::getenv("PSX_NETPLAY_NO_OVERLAY_PIN");
    s_no_pin = (v && v[0] == '1') ? 1 : 0;
  }
  if (!s_no_pin && !s_netplay_overlay_pinned) s_netplay_overlay_pinned = overlay_loader_tier_hold(1) != 0;
  // The local view now that the match knows this player's seat.
  apply_netplay_local_viewport_aspect(true);
  std::fprintf(stderr,
               "kestralon: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
               "session=%u\n",
               psx_netplay_transport_name(), config.slot, config.input_player, config.input_delay,
               config.force_turn ? 1 : 0, config.bind,
               std::strcmp(psx_netplay_transport_name(), "ice") == 0 ? "(ice)" : config.peer, config.session_id);
  std::fflush(stderr);
  if (seat_refused) netplay_soft_exit_text("netplay_seat_not_pad", netplay_seat_why);
  return kContinue;
}

// ---- H: guest CPU and BIOS boot mode -------------------------------------------------------

int session_cpu_and_boot_mode(const Session& s, const char* argv0) {
  // H1.
  session_cpu_build(&s_cpu);
  s_replay_cpu = &s_cpu;

  // H2.
  NetplayBootMode boot{g_startup_game.bios_hle ? 1u : 0u, g_startup_game.bios_hle_keep_intro ? 1u : 0u,
                       g_startup_game.fast_boot ? 1u : 0u};
  const NetplayBootMode title{g_startup_game.title_bios_hle ? 1u : 0u, g_startup_game.bios_hle_keep_intro ? 1u : 0u,
                              g_startup_game.title_fast_boot ? 1u : 0u};
  if (s.netplay && netplay_boot_mode_settle(&title, &boot)) {
    const char* text = "Netplay: this match uses the game's own BIOS setting.";
    std::printf("kestralon: %s\n", text);
    std::fflush(stdout);
    host_osd_push(text, 8000);
  }
  bool hle = boot.bios_hle != 0;
  bool keep_intro = boot.keep_intro != 0;
  const bool fast_boot = boot.fast_boot != 0;
  // H3: on when set to something not beginning with '0'.
  if (std::getenv("PSX_BIOS_HLE")) hle = psx::env_set("PSX_BIOS_HLE");
  if (std::getenv("PSX_BIOS_HLE_KEEP_INTRO")) keep_intro = psx::env_set("PSX_BIOS_HLE_KEEP_INTRO");

  // H4.
  const std::string id = image_id();
  const PsxBiosHlePlan plan =
      psx_bios_hle_plan(hle, keep_intro, fast_boot, psx_bios_image.deliver_event_ret != 0,
                        psx_bios_image.shell_entry_phys != 0, s.game_entry != 0);
  if (plan.hle_unavailable)
    std::printf("kestralon: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay "
                "LLE\n",
                id.c_str());
  if (plan.boot_skip_unavailable)
    std::printf("kestralon: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                id.c_str());
  psx_bios_hle_configure(plan.hle, plan.boot_skip);
  std::printf("kestralon: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
              psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id.c_str());
  std::fflush(stdout);

  // H5.
  uint32_t rows = 0, capacity = 0;
  if (!psx_kernel_bless_table_fits(&rows, &capacity)) {
    std::fprintf(stderr,
                 "kestralon: FATAL: kernel-bless table of %s has %u rows; the runtime holds %u "
                 "(PSX_KBLESS_MAX_ENTRIES, PS1B-306)\n",
                 id.c_str(), rows, capacity);
    std::fflush(stderr);
    const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::build_defect);
    return refuse_start(spec.code, spec.title, start_refusal_text_build_defect(rows, capacity),
                        s_player_message_seq);
  }

  // H6.
  if (std::getenv("PSX_INPUT_ROUTE_FILE") || input_route_session_recording()) {
    if (!input_route_session_verify_identity(psx_bios_hle_enabled() != 0, psx_bios_hle_boot_skip_enabled() != 0)) {
      flush_all();
      return 2;
    }
  }

  // H7.
  session_cpu_power_on(&s_cpu);
  load_host_keymap(argv0);
  return kContinue;
}

// ---- I: savestates, rewind, bindings ----------------------------------------------------------

void session_savestates(const Session& s) {
  const uint32_t checksum = memory_get_bios_checksum();
  // Nothing of a previous boot's requests or folders carries over.
  savestate_reset();
  savestate_set_content_scope(mod_session_content_scope().c_str());
  if (s.game_entry != 0) {
    // I1.
    const char* token = psx_bios_image.bundled ? "openbios" : "scph1001";
    // The shipped BIOS's header checksum (the word sum states are keyed by),
    // which tells its older state files from those of other BIOS images.
    const PsxBiosBackend* shipped = psx_bios_bundled();
    const uint32_t shipped_wordsum = psx_bios_image.bundled ? checksum
                                     : (shipped && shipped->image) ? shipped->image->image_wordsum
                                                                   : 0;
    const std::vector<int32_t>& programs = g_startup_game.program_discs;
    const int roster = cdrom_disc_roster_count();
    int32_t scope = 0;
    if (!programs.empty()) {
      const int i = s.current_disc;
      scope = (i >= 1 && i <= static_cast<int>(programs.size())) ? programs[static_cast<size_t>(i - 1)] : programs[0];
    } else if (roster >= 2) {
      scope = s.current_disc;
    }
    savestate_set_disc_scope(scope);
    if (!programs.empty()) {
      savestate_set_disc_roster(programs.data(), static_cast<int>(programs.size()));
    } else if (roster >= 2) {
      std::vector<int32_t> discs;
      for (int i = 1; i <= roster; ++i) discs.push_back(i);
      savestate_set_disc_roster(discs.data(), static_cast<int>(discs.size()));
    }
    savestate_configure(s.data_dir.c_str(), checksum, s.game_entry, token, shipped_wordsum);
    // I2.
    psx_rewind_set_enabled(g_rewind_enabled && !input_route_session_recording());
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(checksum, s.game_entry);
    // I3.
    session_stage_load_slot(s.netplay);
  }
  // I4.
  psx_netplay_bind_guest_saves();
  psx_cpu_state_attach(&s_cpu);
  debug_server_set_cpu(&s_cpu);
  psx_netplay_bind_cpu(&s_cpu);
  psx_selfcheck_init(&s_cpu, checksum, s.game_entry);
  psx_start_refusal_reset();
}

// ---- End of the run ----------------------------------------------------------------------------

// Every way out of a running session that is not the guest's own end (the
// window's close button, a quit from a menu or over the debug port, the
// exit-after switches, a soft-exit signal taken at the next frame, a netplay
// soft exit) ends in psx_exit(). Before the program's destructors run, the
// session ends as a completed run does: the run-time services, the
// renderer with its render, present and movie threads, the window and SDL
// (and with it the audio device's thread). psx_exit runs it before any of
// exit's handlers: the graphics driver registers some of its own on first
// use, during play, and those run before an atexit handler armed earlier
// (its shader compiler and worker queues would be gone when the renderer's
// shutdown draws). The atexit handler, armed once the window and graphics
// are up, stays for an exit() from elsewhere.
bool s_session_live = false;
std::thread::id s_session_thread;

// The end of a session that ends the run (steps 6 to 8 of its end).
void end_session() {
  s_session_live = false;
  replay_session_shutdown();
  replay_overlay_unpin_if_idle();
  replay_digest_thread_stop();
  shutdown_runtime();
  host_video_teardown();
  psx_sdl_quit();
}

void exit_teardown() {
  if (s_session_live && std::this_thread::get_id() == s_session_thread) end_session();
}

void arm_exit_teardown() {
  static const bool s_armed = (std::atexit(exit_teardown), psx_exit_set_teardown(exit_teardown), true);
  (void)s_armed;
  s_session_thread = std::this_thread::get_id();
  s_session_live = true;
}

int finish_run() {
  write_exit_trace(&s_cpu);
  if (psx::env_set("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
  std::printf("kestralon runtime: execution completed, PC=0x%08X\n", s_cpu.pc);
  std::printf("kestralon runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
              "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
              static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
              static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
              g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
              g_slice_exit_want);
  std::fflush(stdout);
  end_session();
  return psx_exit_status(0);
}

// One session from its head to the guest's end; kContinue when a return to
// the lobby starts another one.
int run_one_session(const StartChoices& choices, const char* argv0) {
  Session s;
  if (const int status = session_head(s, choices); status != kContinue) return status;
  if (const int status = session_renderer(s); status != kContinue) return status;
  if (const int status = session_devices(s, choices); status != kContinue) return status;
  if (const int status = session_window(s, choices, argv0); status != kContinue) return status;
  arm_exit_teardown();
  if (const int status = session_netplay(s, choices); status != kContinue) return status;
  if (const int status = session_cpu_and_boot_mode(s, argv0); status != kContinue) return status;
  session_savestates(s);

  // J1.
  std::printf("kestralon runtime: executing from PC=0x%08X\n", s_cpu.pc);
  std::printf("kestralon: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
              psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  std::fflush(stdout);
  // J2.
  host_arm_diagnostic_traces();
  // J3: the guest is entered only once the peers are there and tick 0 is
  // admitted (every player then runs the same first frame as the match's).
  if (psx_netplay_active()) {
    psx_sdl_pump_events();
    psx_sdl_flush_quit_events();
    std::printf("kestralon: netplay waiting for peer START + tick-0 admit\u2026\n");
    std::fflush(stdout);
    netplay_barrier_admit(-1);
    if (psx_return_to_lobby_requested() && g_netplay_from_lobby) return kContinue;
    g_netplay_vsync_forced_off = 1;
    apply_present_cadence();
    if (g_idle_skip_enabled) {
      g_idle_skip_enabled = 0;
      std::printf("kestralon: netplay \u2014 idle_skip forced off\n");
    }
    g_auto_skip_fmv = 0;
    std::printf("kestralon: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    std::fflush(stdout);
  }
  if (psx_return_to_lobby_requested() && g_netplay_from_lobby) return kContinue;
  if (s_emu_session > 1) {
    char stall[64] = "";
    unsigned sim = 0;
    int lead = 0;
    psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
    std::fprintf(stderr, "kestralon: rematch enter-guest sim=%u stall=%s lead=%d device_svc=%d call_unit=%d cyc=%llu\n",
                 psx_netplay_sim_tick(), stall[0] ? stall : "-", lead, psx_in_device_service ? 1 : 0,
                 overlay_loader_call_unit_depth(), static_cast<unsigned long long>(psx_get_cycle_count()));
    std::fflush(stderr);
  }
  // J4.
  const bool lobby_pending = psx_return_to_lobby_requested() && g_netplay_from_lobby;
  if (!lobby_pending) psx_scheduler_run(&s_cpu);
  if (psx_return_to_lobby_requested() && g_netplay_from_lobby) return kContinue;
  return finish_run();
}

}  // namespace

bool host_begin_mod_session(bool netplay) {
  s_session_audio_sync_target_ms = g_startup_player.audio_buffer_ms;
  s_session_pad_mode = g_startup_player.pad_mode;
  return begin_mod_session(netplay, s_session_audio_sync_target_ms, s_session_pad_mode);
}

void session_cpu_build(CPUState* cpu) { psx_cpu_state_reset(cpu); }

void session_cpu_power_on(CPUState* cpu) { psx_cpu_state_power_on(cpu); }

bool session_source_gpu_model_start() {
  static bool s_started = false;
  const char* model = std::getenv("PSX_GPU_DMA_MODEL");
  if (!model || std::strcmp(model, "refcore-2.2.2-bounded-quad") != 0) return false;
  const char* field = std::getenv("PSX_INPUT_ROUTE_FIELD_MODEL");
  if (!field || std::strcmp(field, "refcore-2.2.2-ntsc-raster") != 0)
    psx_fatal_halt("source GPU model requires the source NTSC raster selector");
  if (s_started) return false;
  s_started = true;
  source_gpu_runtime_init();
  return true;
}

int session_prestart_input_route_check(bool netplay) {
  // A route file played by the debug server (file-driven test runs), never
  // beside the session's own route.
  if (const char* debug_route = std::getenv("PSX_DEBUG_INPUT_ROUTE_FILE")) {
    if (netplay || std::getenv("PSX_INPUT_ROUTE_FILE") || !debug_server_preload_input_route(debug_route)) {
      std::fprintf(stderr, "kestralon: prestart debug input route rejected\n");
      std::fflush(stderr);
      return 2;
    }
  }
  const char* route = std::getenv("PSX_INPUT_ROUTE_FILE");
  if (!route) return kContinue;
  if (!*route || netplay || !input_route_session_admit(route)) {
    std::fprintf(stderr, "kestralon: prestart input route rejected\n");
    std::fflush(stderr);
    return 2;
  }
  return kContinue;
}

void session_stage_load_slot(bool netplay) {
  const char* value = std::getenv("PSX_LOAD_SLOT");
  if (!value || !*value) return;
  // A whole decimal number (leading zeros and all); anything past 11 is out
  // of range however long it is.
  int slot = 0;
  for (const char* p = value; *p && slot >= 0; ++p) {
    if (*p < '0' || *p > '9') slot = -1;
    else slot = slot * 10 + (*p - '0') > 11 ? 12 : slot * 10 + (*p - '0');
  }
  if (slot < 0 || slot > 11) {
    openxr_ready_record_load_request(-1, "state_load_request_invalid");
    std::fprintf(stderr, "kestralon: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", value, 11);
  } else if (netplay) {
    openxr_ready_record_load_request(slot, "state_load_unavailable_netplay");
    std::fprintf(stderr, "kestralon: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n",
                 slot);
  } else if (savestate_request_load(slot)) {
    openxr_ready_record_load_request(slot, nullptr);
    std::printf("kestralon: PSX_LOAD_SLOT=%d staged\n", slot);
  } else {
    openxr_ready_record_load_request(slot, "state_load_request_refused");
    std::fprintf(stderr, "kestralon: PSX_LOAD_SLOT=%d could not be staged\n", slot);
  }
  flush_all();
}

void host_rematch_teardown() {
  replay_session_shutdown();
  replay_overlay_unpin_if_idle();
  replay_digest_thread_join();
  if (g_netplay_vsync_forced_off) {
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
  }
  netplay_match_end();
  psx_rewind_shutdown();
  memcard_flush_all();
  host_audio_close();
  close_player(&g_players[0]);
  close_player(&g_players[1]);
  // The in-game menu lets go of the window's input before the window goes.
  psx_host_set_input_sink(nullptr, nullptr);
  psx_host_set_ui_capture(0);
  host_video_teardown();
  s_session_live = false;
  // The match's picture locks end with it.
  host_video_applied_reset_for_boot();
  gl_renderer_set_cpu_auth_dual(0);
  sw_set_faithful_authority(0);
  // The room forgets the match: not ready, no pending launch or queued
  // signals, the session BIOS cleared, a LAN room no longer started. The
  // room is told again once the mod runtime has left the match, so that
  // nothing the match still sent on its way stands.
  const auto room_forgets_the_match = [] {
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(0);
  };
  if (!g_ovl_launch_to_start) room_forgets_the_match();
  psx_clear_return_to_lobby();
  mod_runtime_end_netplay();
  if (!g_ovl_launch_to_start) {
    ae_np_set_session_bios_token(nullptr, 0);
    room_forgets_the_match();
    ae_np_match_ended();
  }
  g_ovl_launch_to_start = 0;
  psx_lobby_set_last_error(g_netplay_exit_reason_text);
  g_netplay_exit_reason_text = nullptr;
}

int host_session_run(StartChoices& choices, const char* argv0) {
  // A message shown while the BIOS was chosen stands as the refusal's record.
  const uint32_t bios_choice_seq = s_player_message_seq;
  if (choices.bios_path.empty()) return refuse_start_without_bios(bios_choice_seq);
  s_bios_exe_dir = exe_dir_from_argv(argv0).string();
  // A renderer named with --renderer replaces the one of the configuration,
  // the settings and the launcher for this run (the settings file keeps its
  // own).
  if (choices.renderer_choice >= 0) g_video_renderer = choices.renderer_choice;
  for (;;) {
    const int status = run_one_session(choices, argv0);
    if (status != kContinue) return status;
    // A return to the lobby: the previous session is torn down, the launcher
    // shows the room again, and its result starts the next session.
    host_rematch_teardown();
    if (const int quit = host_launcher_rematch(choices, argv0); quit >= 0) return quit;
  }
}
