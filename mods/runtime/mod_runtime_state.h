#pragma once
// The runtime mod session: the one process-wide record through which the
// run-time knows which mods are installed and selected and which content
// plan is committed for the boot about to run. Private to mods/runtime.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/psx_abi.h"
#include "mods/packages/mod_packages.h"

namespace KestralonV4 {

// A data extent a plugin appends after the stock disc.
struct ModDiscExtent {
  uint32_t lba = 0;
  std::vector<uint8_t> sectors;
};
// A replaced byte range of a disc file (user-data offset).
struct ModReplacedRange {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};
// An audio track appended after the disc.
struct ModCddaTrack {
  uint32_t lba = 0;
  uint32_t sectors = 0;
};

struct RuntimeMods {
  std::vector<ModDiscExtent> extents;
  std::vector<ModReplacedRange> replaced_ranges;
  std::vector<std::vector<uint8_t>> replaced_file_buffers;
  std::vector<ModCddaTrack> cdda_tracks;
  uint32_t extent_base = 0;
  bool activating = false;
  ModPackageManager manager;
  ModResolution committed;
  ModResolution preview;
  // The committed plan's disc writes and overlays by sector (LBA to plan
  // indices).
  std::map<uint32_t, std::vector<uint64_t>> raw_write_index;
  std::map<uint32_t, std::vector<uint64_t>> user_write_index;
  std::map<uint32_t, std::vector<uint64_t>> raw_overlay_index;
  std::map<uint32_t, std::vector<uint64_t>> user_overlay_index;
  std::string game_id;
  std::string last_error;
  std::string exe_sha256;
  std::string measured_disc_sha256;
  std::filesystem::path measured_disc_path;
  std::string effective_disc;
  uint32_t main_entry = 0;  // physical
  bool verify_only = false;
  bool initialized = false;
  bool plan_installed = false;
  bool main_writes_applied = false;
  bool disc_patches_enabled = false;
  bool disc_overlay_disabled = false;
  bool own_view_plan = false;
  bool launcher_netplay_context = false;
  // The hook context of a running plugin callback.
  const ModResolution::Plugin* hook_plugin = nullptr;
  CPUState* hook_cpu = nullptr;
  bool hook_finish = false;
};

RuntimeMods& state();

// Drops what plugins appended to or replaced on the disc (extents, replaced
// file ranges with their buffers, audio tracks).
void clear_disc_extensions(RuntimeMods& session);

// The progress callable of a launcher preparation: (fraction, message),
// false to cancel.
using ModProgress = std::function<bool(float, const std::string&)>;
// The calling thread's progress callable (null when none).
const ModProgress* mod_runtime_thread_progress();

// Whether the disc is one the build accepts (through the host link).
bool mod_runtime_required_disc_matches(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_required_disc_sha256_listed();
int mod_runtime_game_started();

// The offline package store kept aside while a netplay match runs with the
// host's selections.
std::optional<ModPackageManager>& offline_manager_before_netplay();
// The selectors the title netplay profile module asks.
const char* requested_netplay_profile();
int requested_netplay_players();

// ---- Neighbours of the commit (their own units) -------------------------------------------------------

// Media preparation before a launch: measures the disc when asked.
bool prepare_resources(const std::filesystem::path& source_disc, std::string* error, bool measure);
// The SHA-256 of a disc image's content (lower-case hex).
bool measured_disc_digest(const std::filesystem::path& path, std::string& digest, std::string* error);
// The HD-texture pack check of a plan's texture plugin.
bool texture_install_check(const ModPackage& package, const std::string& feature, std::string* error, bool force);
// Whether a netplay plan matches the match's session plan fingerprint.
bool mod_runtime_verify_session_plan_fp(const ModResolution& plan, std::string* error);
// The stock disc ranges the plan's overlays replace, and its derived disc.
bool verify_overlay_stock_ranges(const ModResolution& plan, std::string* error);
bool build_derived_disc(const ModResolution& plan, std::filesystem::path& output, std::string* error);
// Drop what plugins hooked, replaced or overrode.
void clear_function_entry_hooks();
void psx_mod_clear_function_replacements();
void reset_live_option_overrides();
void clear_disc_request_provider();

}  // namespace KestralonV4
