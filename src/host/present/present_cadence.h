#pragma once
// Present cadence and display refresh: at what rate the host frame is paced
// and who holds the clock (the wall-clock pacer, the driver's vsync or the
// OpenGL frame interpolator). The guest's video standard sets the period; a
// panel within 2 % of the guest rate takes it over; the swap interval handed
// to the back ends follows from the vsync choice and the panel. Also the
// game-mode decision of start-up.

#include <cstdint>

// Frame periods in milliseconds: the guest's (NTSC 1000 / 59.94, PAL 20) and
// the one the pacer uses (the guest's, or the panel's when close to it).
inline constexpr double kNtscFramePeriodMs = 16.683350016683352;
inline constexpr double kPalFramePeriodMs = 20.0;
extern double g_guest_frame_period_ms;
extern double g_frame_period_ms;
// The panel's refresh rate (0 unknown) and the highest rate offered at its
// current resolution.
extern double g_host_refresh_hz;
extern double g_host_refresh_max_hz;
// The display last applied (-2 never) and the SDL tick of the last probe.
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
// A presenter found vsynced swaps blocking and turned driver vsync off for
// the rest of the run.
extern int g_present_vsync_disabled;
// Netplay forces swaps without vsync.
extern int g_netplay_vsync_forced_off;
// The last video-timing generation followed.
extern uint32_t g_video_timing_generation_seen;

// Follows an NTSC/PAL switch of the guest (first step of every host frame).
void sync_guest_cadence_to_video_standard();
// Probes the panel under the window (at most once a second unless forced)
// and applies its rate to the pacing period and the swap interval.
void refresh_host_display_cadence(int apply_always, int force_probe);
// 1 when driver vsync cannot be trusted (WSL); decided once per process.
int host_driver_vsync_unreliable();
// The decision itself: PSX_TRUST_DRIVER_VSYNC's value (null unset), whether
// WSL_INTEROP or WSL_DISTRO_NAME exists, and the text of /proc/version (null
// when it cannot be read).
int host_driver_vsync_decide(const char* trust, bool wsl_env, const char* proc_version);
// The swap interval in force: 1 vsynced, -1 adaptive, 0 immediate.
int present_effective_swap_interval();
// Pushes the swap interval to every back end.
void apply_present_cadence();
// Whether the host frame must call the pacer.
int present_should_wall_pace();
// Whether driver vsync rather than the pacer sets the cadence.
int psx_present_vsync_owns_cadence();
// The one-line cadence report on standard output.
void log_present_cadence();
// The timing fragment of the debug server (bounded by `size`).
void psx_display_timing_json(char* buffer, int size);

// Game mode: fullscreen without the launcher when the program runs in a
// console-like session (gamescope, Steam's gamepad interface) or is asked to.

// The environment and command line the decision reads.
struct GameModeProbe {
  const char* psx_game_mode;              // PSX_GAME_MODE
  const char* xdg_current_desktop;        // XDG_CURRENT_DESKTOP
  const char* gamescope_wayland_display;  // GAMESCOPE_WAYLAND_DISPLAY
  const char* steam_gamepad_ui;           // SteamGamepadUI
  int choice;                             // 1 --game-mode, 0 --no-game-mode, -1 neither
};

// 1 for game mode; `*reason` (when given) receives a short reason text.
int psx_game_mode_detect(const GameModeProbe* probe, const char** reason);
