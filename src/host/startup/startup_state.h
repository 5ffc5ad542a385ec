#pragma once
// What start-up keeps of the game configuration and the player's settings for
// the launcher and the session: the title's identity and defaults, and the
// player's choices that outlive the settings record.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "disc/disc_roster.h"

struct StartupGameValues {
  bool loaded = false;  // a game configuration was loaded
  std::filesystem::path config_path;
  std::filesystem::path config_dir;
  std::string title_name;
  std::string game_id;
  std::string region;
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  int offline_pads = 1;  // 1..2
  bool multitap = true;
  // This program's discs (the roster's program subset, after a resume's
  // relocation); the whole set is g_disc_metadata_roster.
  std::vector<std::filesystem::path> disc_roster;
  std::vector<int32_t> program_discs;
  std::filesystem::path default_disc;
  uint16_t debug_port = 4370;
  std::string window_title = "Marrowhelm";
  std::filesystem::path memcard_dir;  // the title's default card folder
  bool fast_loading_optout = false;
  std::string language = "en";
  std::vector<KestralonV4::RuntimeConfig::LanguageOption> languages;
  std::vector<KestralonV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
  int32_t warm_route_frame_budget = 0;
  bool openbios_allowed = true;  // s_openbios_allowed
  // The BIOS boot mode in force (the player's settings over the title's) and
  // the title's own, which a match settles on.
  bool fast_boot = false;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool title_fast_boot = false;
  bool title_bios_hle = true;
  std::filesystem::path exe_path;  // the game's PS-X EXE beside the build (may not exist)
  uint32_t entry_pc = 0;
  uint32_t text_start = 0;  // the game code's load address
  std::string disc_speed;   // [runtime] disc_speed ("" when absent)
  int32_t instant_max_per_frame = 0;
  bool offer_skip_fmv = true;
  int32_t fmv_skip_total_table = 0;
  int32_t fmv_skip_movie_id = 0;
  int32_t fmv_skip_end_total = 3;
  bool fmv_skip_no_xa = false;
  int32_t fmv_skip_no_xa_hold = 4;
  // Controller defaults of the title.
  std::array<int32_t, 2> pad_mode{1, 1};
  std::array<std::string, 2> device{"keyboard", "none"};
  bool lock_mode = false;
  bool lock_device = false;
  bool has_deadzone = false;
  int32_t deadzone = 0;
  bool multitap_analog = true;
  // The overlay worker's inputs; it starts only when `overlay_cache` is set.
  bool overlay_cache = false;
  std::vector<uint32_t> overlay_native_block;
  uint32_t overlay_config_hash = 0;
  std::string overlay_backend;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  bool overlay_has_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  std::vector<std::string> overlay_autocompile_argv;
  bool overlay_has_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  std::vector<std::string> overlay_autocompile_argv_tcc;
  std::filesystem::path project_root;  // of the game configuration
};

struct StartupPlayerValues {
  std::string player_name;
  std::string lobby_url;
  std::filesystem::path remembered_disc;
  int32_t selected_disc = 1;  // 1-based set disc
  std::filesystem::path card1;
  std::filesystem::path card2;
  bool enable1 = true;
  bool enable2 = true;
  std::array<std::string, 2> device{"keyboard", "none"};
  std::array<int32_t, 2> pad_mode{1, 1};
  std::array<uint32_t, 2> deadzone{3277, 3277};
  // The gamepad the launcher chose for each seat: its number (host gamepad
  // index + 1), 0 for any gamepad and for every other source.
  std::array<int32_t, 2> gamepad_number{0, 0};
  bool has_deadzone = false;
  uint32_t deadzone_single = 3277;
  bool mouse_sensitivity_set = false;
  double mouse_sensitivity = 1.0;
  bool mouse_capture_set = false;
  bool mouse_capture = true;
  bool fast_forward_toggle = false;
  double fast_forward_preference = 4.0;
  bool skip_launcher = false;
  int audio_buffer_ms = 180;
  std::filesystem::path settings_path;
  std::filesystem::path writable_state_dir;  // memory cards and game options
  // What the game window says once when it first opens (a broken settings
  // file at a start that showed no box); empty when nothing.
  std::string start_notice;
};

extern StartupGameValues g_startup_game;
extern StartupPlayerValues g_startup_player;
// The game name the file pickers show ("Kestralon" until a title names itself).
extern std::string s_picker_game_name;
// Enhanced SPU and the turbo audio sink.
extern int g_audio_spu_hq;
extern int g_turbo_audio_sink_enabled;
// The game configuration's choice, which every session start restores.
extern int g_turbo_audio_sink_config_enabled;
