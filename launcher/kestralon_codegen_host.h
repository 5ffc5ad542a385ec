#pragma once
// The first-run setup host. A fresh install holds this program, the game's
// project folder (game.toml and the external generator) and no product yet:
// the setup host finds the project, the generator, a Python interpreter and a
// native toolchain, runs the generator's generate and rebuild commands from
// the player's disc and BIOS, keeps the BIOS in the shared per-user folder,
// remembers the choices in sidecar files and hands over to the built
// product. Once the product is built, starting this program only forwards to
// it.
//
// Free functions over one process-wide state with fixed-size buffers and
// integer success flags; a composed path that does not fit its buffer counts
// as absent. Child processes are always started from argument vectors, never
// through a shell.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/zelvar_launcher_c.h"

// The setup configuration of one game: 14 texts; a null or empty field takes
// its default.
struct KestralonCodegenConfig {
  const char* display_name;       // "Game"
  const char* project_root_env;   // "KESTRALON_PROJECT_ROOT"
  const char* build_dir_env;      // "KESTRALON_BUILD_DIR"
  const char* force_setup_env;    // "KESTRALON_FORCE_SETUP"
  const char* cli_script;         // "kestralon/kestralon_cli.py", relative to the root
  const char* root_marker;        // "game.toml"
  const char* game_config;        // "game.toml"
  const char* game_dispatch;      // "generated/SLUS_099.98_dispatch.c"
  const char* build_dir_name;     // "build"
  const char* build_target;       // required
  const char* exe_basename;       // required
  const char* help_build;         // help text when the build folder is known
  const char* help_alt;           // not read by the setup host
  const char* help_no_build;      // help text when the build folder cannot be formed
};

// ---- Expected BIOS ----------------------------------------------------------------------

inline constexpr uint32_t kCodegenBiosSize = 524288;
inline constexpr uint32_t kCodegenBiosCrc = 0x37157331u;
inline constexpr const char kCodegenBiosStem[] = "SCPH1001";
inline constexpr const char kCodegenBiosId[] = "SCPH-1001";

// ---- Entry points ----------------------------------------------------------------------

// Attaches the setup host to the launcher's game description: finds the
// project, decides whether setup is required and installs its callbacks and
// texts. Always returns 0.
int kestralon_codegen_host_apply(ZelvarLauncherCGameInfo* info, const KestralonCodegenConfig* config);
// Whether the game's generated sources are incomplete (false without a build
// target and executable name, or without a project root).
bool kestralon_codegen_host_sources_missing(const KestralonCodegenConfig* config);
// The start-up stage: answers --setup-selfcheck, --collect-diagnostics and
// --prepare (each ends the process), or replaces the process with the built
// product; returns when start-up should go on in this process.
void kestralon_codegen_host_forward_if_built(const KestralonCodegenConfig* config, int argc, char** argv);
// After the launcher ended with its relaunch result: replaces the process
// with the freshly built product. Never returns.
[[noreturn]] void kestralon_codegen_host_relaunch_or_exit(const KestralonCodegenConfig* config, const char* disc);

// ---- Launcher callbacks (installed by the attach) ------------------------------------------

int host_toolchain_is_ready();
int host_ensure_toolchain_with_progress(int32_t mode, const char* archive, char* error, size_t error_size,
                                        ZelvarLauncherCProgressFn progress, void* user);
int host_toolchain_update_available(char* current, size_t current_size, char* latest, size_t latest_size);
const char* host_toolchain_repair_note();
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* error, size_t error_size,
                          ZelvarLauncherCProgressFn progress, void* user);
int host_rebuild_game(const char* disc, char* out, size_t out_size, char* error, size_t error_size,
                      ZelvarLauncherCProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* error, size_t error_size,
                      ZelvarLauncherCProgressFn progress, void* user);
int host_persist_setup(void* user, const char* disc, const char* bios);
int host_persist_setup_discs(void* user, const char* const* discs, int32_t count, const char* bios);
int host_disc_verify(const char* disc, ZelvarLauncherCDiscVerify* verdict);

// Ends a running generator or probe child (its whole process group) so that
// a launcher closing during a job does not leave it behind; the run that
// started it then returns its failure. Safe from any thread.
void kestralon_codegen_host_cancel_running();
