#pragma once
// The player's video settings while the game runs: the record the in-game
// menu and the debug server show, which differences apply at once and which
// need a restart, the live changes themselves (display mode, vsync, internal
// resolution with supersampling and dynamic resolution, frame generation)
// written back to settings.toml, the appliers of the enhancement plugins, and
// the netplay raster lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct PsxHostVideoSettings {
  int32_t fullscreen;           // 0 windowed, 1 desktop, 2 exclusive
  int32_t frame_generation;     // 0 or 1
  int32_t renderer;             // 0 software, 1 OpenGL, 2 Vulkan
  int32_t internal_resolution;  // internal-resolution code; -2 while dynamic
  int32_t scale;                // internal scale multiplier
  int32_t render_thread;
  int32_t present_thread;
  int32_t supersampling;  // per mille, 1000 off .. 4000
  int32_t vsync;          // 1 on, 0 immediate, -1 adaptive, 2 variable refresh
};

// Live bits.
inline constexpr uint32_t kVideoLiveFullscreen = 0x1;
inline constexpr uint32_t kVideoLiveFrameGeneration = 0x40;
inline constexpr uint32_t kVideoLiveResolution = 0x80;
inline constexpr uint32_t kVideoLiveVsync = 0x100;
// Restart bits.
inline constexpr uint32_t kVideoRestartRenderer = 0x1;
inline constexpr uint32_t kVideoRestartScale = 0x2;
inline constexpr uint32_t kVideoRestartThreads = 0x4;
inline constexpr uint32_t kVideoRestartNetplayRefused = 0x8;

// The boot record (the settings as first seen) and whether it was taken.
extern PsxHostVideoSettings g_video_boot;
extern int32_t g_video_boot_valid;
// The internal resolution and supersampling the back end applied.
extern std::mutex g_video_res_applied_mutex;
extern int32_t g_video_res_applied_ir;  // guarded by the mutex
extern int32_t g_video_res_applied_ss;  // guarded by the mutex
// The renderer can change its internal scale live; the last live change
// failed (the menu then says a relaunch is needed).
extern std::atomic<bool> g_video_res_live_capable;
extern std::atomic<bool> g_video_res_live_failed;
// The settings file the menu writes back to (empty: none).
extern std::string g_overlay_settings_path;

// A new boot: nothing applied yet (resolution 0, supersampling 1000), no
// boot record.
void host_video_applied_reset_for_boot();

void psx_video_current(PsxHostVideoSettings* out);
uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* current, const PsxHostVideoSettings* wanted);
uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* current, const PsxHostVideoSettings* wanted);
uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* wanted,
                                             int resolution_is_live);
// Applies what can change live; returns the restart bits still pending
// (plus 0x8 when netplay refused a change).
uint32_t psx_video_apply_live(const PsxHostVideoSettings* wanted);
// The same with the netplay state given (a match refuses all but the window
// mode and vsync).
uint32_t video_apply_live_in(const PsxHostVideoSettings* wanted, bool netplay);
void psx_video_resolution_applied(int32_t* internal_resolution, int32_t* supersampling, int32_t* live_capable,
                                  int32_t* live_failed);
bool video_resolution_apply_live(int32_t internal_resolution, int32_t dynamic, int32_t supersampling);

// The appliers that carry the plugins' option changes during play into the
// look and the internal resolution.
void host_look_apply_live();
bool host_resolution_apply_live();

// Scanlines for the rest of the run: `on` below 0 keeps the switch, a
// strength outside 0..1 keeps the strength; the OpenGL picture follows.
void psx_video_set_scanlines(int on, double strength);

// Netplay: the deterministic software raster becomes the authority.
void psx_frontend_netplay_force_sw_gpu();
