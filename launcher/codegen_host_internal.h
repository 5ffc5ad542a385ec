#pragma once
// The setup host's process-wide state and the operations its units share
// (and its tests call). Everything here runs on one thread at a time: the
// main thread at start-up or the launcher's one preparation job.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/kestralon_codegen_host.h"
#include "launcher/progress_text.h"

inline constexpr int kCodegenMaxDiscs = 8;

struct CodegenHostState {
  const KestralonCodegenConfig* config = nullptr;
  char project_root[1024] = {};
  char cli_path[1100] = {};
  char game_toml[1100] = {};
  char python[512] = {};
  char cmake[512] = {};
  char build_dir[1100] = {};
  char product_exe[1100] = {};
  char toolchain_bin[1400] = {};
  char generator_bin[1400] = {};  // the toolchain bin the generator reported
  char display_name[128] = {};
  char build_target[256] = {};
  char exe_basename[256] = {};
  bool ready = false;
  // The toolchain checks clear it; nothing fills it.
  char repair_note[256] = {};

  // Generator runs.
  long last_exit = -1;
  bool refused_given_disc = false;
  char refused_disc[1024] = {};
  float headless_mark = 0.0f;
  // While a generator run prints nothing, the progress callback hears the
  // last step again this often, with the time spent in it and an estimate
  // of what is left.
  int heartbeat_ms = 5000;
  // When the headless preparation began (its estimate), 0 before; the
  // estimate its lines have told, and the last line printed.
  double prepare_started_s = 0.0;
  ProgressEstimate prepare_estimate = {};
  std::string prepare_last_line;

  // The BIOS choice: the wizard BIOS and whether a choice (maybe of none)
  // was stated.
  char wizard_bios[1100] = {};
  bool explicit_choice = false;

  // The disc roster of game.toml.
  char roster_paths[kCodegenMaxDiscs][1024] = {};
  int roster_count = 0;
  ZelvarLauncherCDisc roster[kCodegenMaxDiscs] = {};

  // The wizard's disc set.
  char wizard_discs[kCodegenMaxDiscs][1024] = {};
  int wizard_disc_count = 0;

  char loop_note[1024] = {};
  ZelvarLauncherCDiscVerifyFn inner_disc_verify = nullptr;
};

extern CodegenHostState g_codegen;

// ---- Configuration fields with their defaults ---------------------------------------------

const char* cfg_display_name(const KestralonCodegenConfig* c);
const char* cfg_root_env(const KestralonCodegenConfig* c);
const char* cfg_build_env(const KestralonCodegenConfig* c);
const char* cfg_force_env(const KestralonCodegenConfig* c);
const char* cfg_cli_script(const KestralonCodegenConfig* c);
const char* cfg_root_marker(const KestralonCodegenConfig* c);
const char* cfg_game_config(const KestralonCodegenConfig* c);
const char* cfg_game_dispatch(const KestralonCodegenConfig* c);
bool cfg_complete(const KestralonCodegenConfig* c);  // a build target and an executable name
// Makes `c` current and copies its display name, target and executable name.
void codegen_take_config(const KestralonCodegenConfig* c);

// ---- Paths ------------------------------------------------------------------------------

// "a/b": a "/" only when `a` is non-empty and does not end in "/" or "\".
std::string path_join(const std::string& a, const std::string& b);
// Copies `text` into `out` when it fits (size - 1 characters); false otherwise
// (out emptied).
bool copy_fits(char* out, size_t size, const std::string& text);
bool dirname_copy(const char* path, char* out, size_t size);
bool path_is_file(const std::string& path);
bool path_is_dir(const std::string& path);
// The first line of a regular file, trailing blanks, CR and LF removed; false
// when there is none (or it is empty).
bool read_line_file(const std::string& path, char* out, size_t size);
bool mkdir_p(const std::string& path);
bool absolutize_existing_file(char* out, size_t size, const char* path);
bool host_paths_same_file(const std::string& a, const std::string& b);
std::string host_self_exe_path();
std::string resolve_host_exe_dir();
bool find_on_path(const char* name, char* out, size_t size);
// Runs `argv` with its output discarded; true on exit status 0.
bool run_quiet(const std::vector<std::string>& argv, const std::vector<std::string>* extra_env = nullptr);
bool cmake_path_runs(const std::string& path);
// A name is set when present and non-empty; a flag is set when set and not
// starting with "0".
bool env_nonempty(const char* name);
bool env_flag(const char* name);

// ---- Discovery --------------------------------------------------------------------------

bool looks_like_project_root(const std::string& folder);
bool walk_up_for_project_root(const std::string& start);
bool try_duskfen_src_current(const std::string& start);
bool discover_project_root();
bool resolve_build_paths();
bool find_python();
bool resolve_toolchain_bin_under(const std::string& folder, char* out, size_t size);
bool resolve_toolchain_bin();
std::vector<std::string> collect_toolchain_cache_bases();
bool toolchain_scratch_file(char* out, size_t size, const char* name);
bool host_system_toolchain_ready();
// The installed toolchain version against the minimum (numeric components).
bool toolchain_version_acceptable(const char* installed, const char* minimum);
// The "version" of a toolchain manifest text, at most 63 characters.
bool toolchain_manifest_version(const char* text, char* out, size_t size);
// The portable toolchain of the found bin folder passes every test.
bool portable_toolchain_ready();
// The product executable name: one path component owned by nobody else.
bool product_name_acceptable(const std::string& name);
bool product_exe_trusted(const std::string& path);

// ---- Generator runs ---------------------------------------------------------------------

// The string value of `key` in a JSON line; non-zero when a byte was produced.
int json_get_string(const char* line, const char* key, char* out, size_t size);
// The number after "pct": in a line, -1 when absent.
float json_get_pct(const char* line);
// Removes an incomplete UTF-8 sequence at the end of `text`.
void trim_incomplete_utf8(char* text);

// What one run has read so far.
struct CliRunLines {
  char last_line[480] = {};
  char failure[480] = {};
  bool refused = false;
};
// Handles one output line of a generator run (trailing CR/LF already gone).
void handle_cli_line(const char* line, CliRunLines* run, ZelvarLauncherCProgressFn progress, void* user);
// The error text of a run that exited with `status` (1 after a signal).
void cli_failure_text(long status, bool signalled, const CliRunLines& run, const char* label, char* error,
                      size_t error_size);
int run_cli_posix(const std::vector<std::string>& argv, ZelvarLauncherCProgressFn progress, void* user,
                  char* error, size_t error_size, const char* label);
bool host_preflight_project_root(char* error, size_t error_size);
int host_rebuild_game_ex(const char* disc, bool pgo, bool diagnostic, char* out, size_t out_size, char* error,
                         size_t error_size, ZelvarLauncherCProgressFn progress, void* user);
// The generate after its preflight (headless preparation runs it directly).
int host_generate_body(const char* disc, char* out, size_t out_size, char* error, size_t error_size,
                       ZelvarLauncherCProgressFn progress, void* user);
void host_write_generate_stamp();
// Where one run's fractions lie in the whole preparation, and which of its
// steps the run is (`step` of `count`; 0: not a numbered step).
struct ProgressMapping {
  float offset;
  float scale;
  int step = 0;
  int count = 0;
  const char* name = nullptr;
};
// Prints "progress F TEXT" for the headless preparation; a numbered step's
// line also says which step it is, the time so far and what is left.
void host_prepare_progress(void* mapping, float fraction, const char* text);

// ---- BIOS and discs ---------------------------------------------------------------------

bool retail_bios_file_ok_c(const char* path);
std::string shared_bios_dir();
bool shared_bios_find(char* out, size_t size);
void shared_bios_store();
bool resolve_bios_arg(char* out, size_t size);
bool generated_bios_backend_linkable(const std::string& folder, const char* stem);
int load_game_toml_disc_roster();
// The roster reader on a text (one line at a time, as from the file).
int parse_game_toml_disc_roster(const std::string& text);

// ---- Attach and persistence -------------------------------------------------------------

const char* host_loop_breaker_note();
void host_clear_generate_stamp();
void write_sidecar_near_exe(const char* exe, const char* name, const char* text);
// The same in a folder: a non-empty text is written (atomically) with a line
// feed, a null or empty text removes the file.
void write_sidecar_in_folder(const std::string& folder, const char* name, const char* text);
void sync_project_settings_to_product(const char* product);
void sync_project_disc_cfg_to_product(const char* product);
void persist_relaunch_sidecars(const char* product, const char* disc);
// Writes the disc set of the wizard as disc.cfg (the part of
// host_persist_setup_discs after the BIOS).
void host_write_disc_set(const char* const* discs, int32_t count);
// Whether a retail BIOS is chosen (the wizard's, or one a bios.cfg names).
bool codegen_retail_bios_chosen();

// ---- Self-check -------------------------------------------------------------------------

bool resolve_diagnostic_exe_path(char* out, size_t size);
bool diagnostic_mode_requested(int argc, char** argv);
bool overlay_cache_configured();
// Prints the report (or an error line) and returns the exit status.
int host_selfcheck_report(const KestralonCodegenConfig* config, int argc, char** argv);
void host_selfcheck_or_return(const KestralonCodegenConfig* config, int argc, char** argv);

// Forgets everything (tests).
void codegen_host_reset_for_tests();
