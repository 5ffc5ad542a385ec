#pragma once
// The player's settings.toml: its record, reader, writer and the one-run
// overrides of the command line (--set SECTION.KEY=VALUE). The file overrides
// game.toml; the command line overrides the file but never reaches the disk.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/player_settings.h"

namespace KestralonV4 {

// Every optional value has a presence flag `has_<name>` placed before it; a
// value counts only when its flag is set.
struct UserSettings {
  std::map<std::string, std::string> extra_settings;  // "section.key" -> value text
  int32_t settings_format = 0;                        // 0: absent
  bool legacy_boot_keys_dropped = false;
  bool has_volume = false;
  int32_t volume = 100;
  bool parse_failed = false;  // the file exists but is not valid TOML
  std::string parse_error;    // why, when parse_failed (path, reason and line)
  // When parse_failed: the lines (1-based) left out so that the rest of the
  // file could be read, and the text that was read (the file with those lines
  // commented out). Both are empty when nothing could be kept; every value is
  // then absent.
  std::vector<uint32_t> dropped_lines;
  std::string kept_text;
  bool has_renderer = false;
  int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
  bool has_window_width = false;
  int32_t window_width = 1280;
  bool has_fov_scale = false;
  double fov_scale = 1.0;
  bool has_auto_skip_fmv = false;
  bool auto_skip_fmv = false;
  bool has_turbo_loads = false;
  bool turbo_loads = false;
  bool has_fast_boot = false;
  bool fast_boot = false;
  bool has_bios_hle = false;
  bool bios_hle = false;
  bool has_fullscreen = false;
  int32_t fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
  bool has_low_latency_input = false;
  bool low_latency_input = true;
  bool has_render_thread = false;
  bool render_thread = false;
  bool has_present_thread = false;
  bool present_thread = false;
  bool has_frame_generation = false;
  bool frame_generation = false;
  bool has_vsync = false;
  int32_t vsync = 1;  // 0 immediate, 1 on, -1 adaptive, 2 vrr
  bool has_frame_interpolation = false;
  bool frame_interpolation = false;
  bool has_frame_interpolation_fps = false;
  int32_t frame_interpolation_fps = 0;
  bool has_skip_launcher = false;
  bool skip_launcher = false;
  bool has_player_name = false;
  std::string player_name;
  bool has_lobby_url = false;
  std::string lobby_url;
  bool has_aspect_ratio = false;
  int32_t aspect_num = 4;
  int32_t aspect_den = 3;
  bool has_adaptive_view = false;
  bool adaptive_view = false;
  bool has_rewind_pad = false;
  uint32_t rewind_pad = 1272;
  bool has_save_state_menu_pad = false;
  uint32_t save_state_menu_pad = 2040;
  bool has_fast_forward_pad = false;
  uint32_t fast_forward_pad = 1528;
  bool has_fast_forward_speed = false;
  double fast_forward_speed = 4.0;
  bool has_fast_forward_mode = false;
  bool fast_forward_toggle = false;
  bool has_fast_forward_toggle_pad = false;
  uint32_t fast_forward_toggle_pad = 0;
  bool has_bios_path = false;
  std::filesystem::path bios_path;
  bool has_disc_path = false;
  std::filesystem::path disc_path;
  bool has_disc_selected = false;
  int32_t disc_selected = 1;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_card1 = false;
  std::filesystem::path card1;
  bool has_card2 = false;
  std::filesystem::path card2;
  bool has_enable1 = false;
  bool enable1 = true;
  bool has_enable2 = false;
  bool enable2 = true;
  std::array<bool, 5> has_port_device{};
  std::array<std::string, 5> port_device{"keyboard", "none", "none", "none", "none"};
  std::array<bool, 5> has_port_mode{};
  std::array<int32_t, 5> port_mode{1, 1, 1, 1, 1};  // 1 analog, 2 digital, 3 negcon
  std::array<bool, 5> has_port_deadzone{};
  std::array<uint32_t, 5> port_deadzone{3277, 3277, 3277, 3277, 3277};
  bool has_deadzone = false;
  uint32_t deadzone = 3277;
  bool has_multitap = false;
  bool multitap = true;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool has_jogcon_force_feedback = false;
  bool jogcon_force_feedback = false;
  bool has_mouse_sensitivity = false;
  double mouse_sensitivity = 1.0;
  bool has_mouse_capture = false;
  bool mouse_capture = true;
  bool has_language = false;
  std::string language = "en";
  bool has_tindle_mode = false;
  std::string tindle_mode = "stock";
  bool has_extra_early = false;
  int32_t extra_early = 0;
  bool has_extra_late = false;
  int32_t extra_late = 0;

  bool operator==(const UserSettings&) const = default;
};

// Reads `path` (with this run's overrides when they belong to it). Never fails:
// a missing file gives the initial record, and a key of the wrong type or
// value is skipped. A file that is not valid TOML sets `parse_failed`; the
// lines the parser stops at are then left out one by one (a broken table
// header with the keys under it) until the rest reads, and the values of the
// rest are read (`dropped_lines`, `kept_text`). When that does not succeed
// within a few lines (or the file is larger than 64 KiB), every value is
// absent. Nothing is written.
UserSettings load_user_settings(const std::filesystem::path& path);

// Writes the record as the whole text of `path`, atomically: the file holds
// either its old text or the new one. Keys overridden for this run keep the
// value the file on disk had. Returns false, with the reason in `error_text`
// when given, when the file could not be written or a text value cannot be
// stored (a control character or invalid UTF-8); the file is then unchanged.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings,
                        std::string* error_text = nullptr);

// Accepts one "SECTION.KEY=VALUE" text for this run; false with the message in
// `error_text` (when given) for a text without "=", a name that is not one
// section and one key, or a key settings.toml does not know. The value is read
// as TOML, or taken as a plain string when it is not valid TOML. A later
// override of the same key replaces the earlier one.
bool add_user_settings_run_override(const std::string& text, std::string* error_text = nullptr);
// The settings file the overrides belong to.
void set_user_settings_run_override_path(const std::filesystem::path& path);
// The install folder; memory-card paths inside its tree are saved relative.
void set_user_settings_install_root(const std::filesystem::path& path);
// Forgets every override and the override path.
void clear_user_settings_run_overrides();
// Whether section and key name a settings.toml key (settings_format excluded).
bool user_settings_known_key(const std::string& section, const std::string& key);

}  // namespace KestralonV4
