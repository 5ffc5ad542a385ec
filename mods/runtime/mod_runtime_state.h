#pragma once
// The runtime mod session: the one process-wide record through which the
// run-time knows which mods are installed and selected and which content
// plan is committed for the boot about to run. Private to mods/runtime.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/psx_abi.h"
#include "core/psx_links.h"
#include "mods/packages/mod_packages.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_plugins.h"

struct ZelvarLauncherCModResource;

// Save and restore the hook context (the core keeps it around guest
// exception handlers; the multi-view renderer around re-run drawing).
void mod_runtime_function_entry_context_save(PsxModEntryContext* ctx);
void mod_runtime_function_entry_context_restore(const PsxModEntryContext* ctx);

namespace KestralonV4 {

// A run of Mode 2 sectors (2,336 stored bytes each) a plugin appends after
// the stock disc; `data` points into a verified resource of the committed plan
// or into one of the session's replaced-file buffers.
struct ModDiscExtent {
  uint32_t start = 0;
  uint32_t count = 0;
  const uint8_t* data = nullptr;
};
// A replaced byte range of the disc's user data (LBA * 2048 + byte).
struct ModReplacedRange {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};
// An audio track of the appended audio view: 2,352-byte frames of a verified
// resource, or (data null) a stock audio track starting at `source_lba`.
struct ModCddaTrack {
  uint32_t start = 0;
  uint32_t count = 0;
  uint32_t source_lba = 0;
  const uint8_t* data = nullptr;
};

struct RuntimeMods {
  std::vector<ModDiscExtent> extents;
  std::vector<ModReplacedRange> replaced_ranges;
  std::vector<std::vector<uint8_t>> replaced_file_buffers;
  std::vector<ModCddaTrack> cdda_tracks;
  uint32_t extent_base = 0;
  bool activating = false;
  // The disc-swap request provider a plan plugin installed, and its owner.
  int (*disc_request_provider)(int*) = nullptr;
  const ModResolution::Plugin* disc_request_owner = nullptr;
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
  // Cleared when an activation fails: the plan stays committed but inactive.
  bool plan_enabled = true;
  // The hook context of a running plugin callback.
  const ModResolution::Plugin* hook_plugin = nullptr;
  CPUState* hook_cpu = nullptr;
  bool hook_finish = false;
};

RuntimeMods& state();

// ---- The hook context and the active hook tables (mod_hooks.cpp) ----

// The saved hook context (the core keeps it across guest exception handlers
// through its mod link, so it is the core's record).
using ModHookContext = PsxModEntryContext;

struct ActiveFunctionEntryHook {
  uint32_t address = 0;  // physical
  ModEntryFn entry = nullptr;
  ModFilterFn filter = nullptr;
  const ModResolution::Plugin* plugin = nullptr;
};
struct ActiveInstructionHook {
  uint32_t address = 0;  // physical
  uint32_t word = 0;
  ModInstructionFn instruction = nullptr;
  const ModResolution::Plugin* plugin = nullptr;
  ModMemoryFn memory = nullptr;
};
std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks();
std::vector<ActiveFunctionEntryHook>& active_guest_functions();
std::vector<ActiveInstructionHook>& active_instruction_hooks();
std::vector<ActiveFunctionEntryHook>& game_netplay_entry_hooks();
void update_function_entry_count();

// A plugin's function override as registered (only activation arms it).
struct FunctionOverridePlugin {
  std::string key;
  std::string plugin_id;
  uint32_t address = 0;
  int (*callback)(CPUState*) = nullptr;
  uint32_t guard[4] = {};
  uint32_t guard_count = 0;
  int32_t cycles = -1;
  bool armed = false;
};
std::vector<FunctionOverridePlugin>& function_override_plugins();

// Whether the committed plan is usable for this session (false after a
// failed activation).
bool plan_active(const RuntimeMods& s);
// The session was committed as a netplay own-features view.
bool own_view(const RuntimeMods& s);
// Whether a plan plugin has the host-output netplay role.
bool plugin_host_output(const ModResolution::Plugin* plugin);

// Runs plugin code with the hook context set to `plugin` (cpu may be null):
// the context is restored on every path; an exception from plugin code is
// reported once per plugin and counts as a declined call (false).
template <typename Call>
bool run_plugin_call(const ModResolution::Plugin* plugin, CPUState* cpu, Call&& call);
void report_plugin_fault(const ModResolution::Plugin* plugin, const char* what);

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
const RODIdeNetplayProfile* requested_netplay_profile();
int requested_netplay_players();

// ---- Neighbours of the commit (their own units) -------------------------------------------------------

// Media preparation before a launch: measures the disc when asked.
bool prepare_resources(const std::filesystem::path& source_disc, std::string* error, bool measure);
// The SHA-256 of a disc image's content (lower-case hex).
bool measured_disc_digest(const std::filesystem::path& path, std::string& digest, std::string* error);
// The HD-texture pack check of a plan's texture plugin.
bool texture_install_check(const ModPackage& package, const std::string& feature, std::string* error, bool force);
// The launcher's view of a feature's resources (the bodies of the mod
// provider's resource slots): the index-th visible, active resource of the
// feature with its path, state and, for texture packs, the install check's
// status (cached per game id and path). Setting a texture pack's path checks
// the pack (unless its replacements are off) and stores the installed folder.
int feature_resource_get(const std::string& package, const std::string& feature, int index,
                         ZelvarLauncherCModResource* out);
bool feature_resource_set_path(const std::string& package, const std::string& feature, const std::string& resource,
                               const std::string& path, std::string* error);
// Installs a resolved plan as the committed one (persist: the selections
// are saved; netplay_checks: resources must be verified and the plan must
// match the session plan fingerprint). False with the reason.
bool install_plan(RuntimeMods& s, ModResolution plan, bool persist, bool netplay_checks, std::string* error);
// Whether a netplay plan matches the match's session plan fingerprint.
bool mod_runtime_verify_session_plan_fp(const ModResolution& plan, std::string* error);
// The stock disc ranges the plan's overlays replace, and its derived disc.
bool verify_overlay_stock_ranges(const ModResolution& plan, std::string* error);
// The file that holds a disc's sectors: the first FILE of a cue sheet (read
// bounded, inside the sheet's folder), else the disc itself. Empty with the
// reason when the sheet cannot be used.
std::filesystem::path raw_image_path(const std::filesystem::path& disc, std::string* error);
// The derived disc is decoded by a child process that may write no more
// than the declared output size (it is stopped at the first byte past it)
// and is stopped when it runs longer than the time limit (five minutes).
bool build_derived_disc(const ModResolution& plan, std::filesystem::path& output, std::string* error);
// For tests: the decoder's time limit (0 restores the default).
void set_derived_disc_time_limit_for_tests(std::chrono::milliseconds limit);
// Writes one main-executable write of the plan into guest memory.
void apply_main_write(const ModResolution::Write& w);
// The current plugin's resource: its path, or its verified bytes (1 found).
int mod_runtime_current_resource_path(const char* name, char* out, std::size_t out_size);
int mod_runtime_current_resource_bytes(const char* name, const uint8_t** data, std::size_t* size);
// Drop what plugins hooked, replaced or overrode.
void clear_function_entry_hooks();
void psx_mod_clear_function_replacements();
void reset_live_option_overrides();
void clear_disc_request_provider();

}  // namespace KestralonV4

// ---- Template definitions ----
namespace KestralonV4 {

template <typename Call>
bool run_plugin_call(const ModResolution::Plugin* plugin, CPUState* cpu, Call&& call) {
  RuntimeMods& s = state();
  ModHookContext saved;
  mod_runtime_function_entry_context_save(&saved);
  s.hook_plugin = plugin;
  s.hook_cpu = cpu;
  s.hook_finish = false;
  bool ok = true;
  try {
    call();
  } catch (const std::exception& e) {
    report_plugin_fault(plugin, e.what());
    ok = false;
  } catch (...) {
    report_plugin_fault(plugin, "unknown exception");
    ok = false;
  }
  mod_runtime_function_entry_context_restore(&saved);
  return ok;
}

}  // namespace KestralonV4
