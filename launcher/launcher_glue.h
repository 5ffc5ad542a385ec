#pragma once
// The launcher's flat interface as program entry uses it, and the glue values
// entry publishes for the launcher's checks.

#include <cstddef>
#include <cstdint>
#include <string>

// The result of the host's disc check (the check clears it first).
struct ZelvarLauncherCDiscVerify {
  char serial[16];
  char region[8];
  int32_t is_psx_disc;
  int32_t verdict;  // 0 no result, 1 ok, 2 warning, 3 refused
  int32_t netplay_tracks;
  int32_t netplay_disc_ok;
  char netplay_fingerprint[65];
  char detail[160];
  int32_t regional_handoff;
  int32_t serial_judgement;  // 0 not judged, 1 accepted, 2 not accepted
  char expected_serials[96];
};

// Launcher results of zelvar_launcher_run_window.
enum ZelvarLauncherResult : int {
  kZelvarLauncherPlay = 0,
  kZelvarLauncherQuit = 1,
  kZelvarLauncherPlatformFailure = 2,
  kZelvarLauncherRelaunch = 3,
  kZelvarLauncherRegionalHandoff = 4,
};

// Expected disc identity and the program path, published for the launcher's
// disc checks.
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern int g_lnch_has_crc;
extern std::string g_lnch_argv0;
extern std::string g_lnch_settings_path;
extern int g_lnch_multitap_analog;

// Prints "[boot-timing] ..." on standard error for each start-up stage when
// PSX_LAUNCHER_BOOT_TIMING (else LNG_BOOT_TIMING) is on.
void launcher_boot_timing_mark(const char* stage);

// Replaces the process by the built product when there is one (and then does
// not return); otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char** argv);

// Checks a disc for the launcher. Non-zero when a path and a record were given
// (the record is then filled), 0 otherwise.
int ae_disc_verify(const char* path, ZelvarLauncherCDiscVerify* out);

// Runs the launcher window; returns a ZelvarLauncherResult and may leave a path
// in `out_path`.
int zelvar_launcher_run_window(const char* window_title, const char* program_dir,
                               const char* disc_path, char* out_path, std::size_t out_size);
// When set, the launcher leaves SDL initialised when it closes.
void zelvar_launcher_set_preserve_sdl(int preserve);
