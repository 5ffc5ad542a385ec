#pragma once
// The player's video settings as the in-game menu and the debug server see
// and change them while the game runs: the record, which differences apply
// at once and which need a restart, and the live application.

#include <cstdint>

struct PsxHostVideoSettings {
  int32_t fullscreen;        // 0 windowed, 1 desktop fullscreen, 2 exclusive
  int32_t frame_generation;  // 0 or 1
  int32_t renderer;          // 0 software, 1 OpenGL, 2 Vulkan
  int32_t internal_resolution;  // internal-resolution code; -2 while dynamic
  int32_t scale;             // internal scale multiplier
  int32_t render_thread;     // 0 or 1
  int32_t present_thread;    // 0 or 1
  int32_t supersampling;     // per mille, 1000 = off
  int32_t vsync;             // 1 on, 0 immediate, -1 adaptive, 2 variable refresh
};

// The settings in force (null ignored).
void psx_video_current(PsxHostVideoSettings* out);
// Live bits: 0x1 fullscreen, 0x40 frame generation, 0x80 internal resolution
// or supersampling, 0x100 vsync (0 when either is null).
int32_t psx_host_video_live_changes(const PsxHostVideoSettings* current, const PsxHostVideoSettings* wanted);
// Restart bits: 0x1 renderer, 0x2 scale, 0x4 threads (0 when either is null).
int32_t psx_host_video_restart_bits(const PsxHostVideoSettings* current, const PsxHostVideoSettings* wanted);
int32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* wanted,
                                            int resolution_is_live);
// Applies what can change at once; the restart bits still pending.
int32_t psx_video_apply_live(const PsxHostVideoSettings* wanted);
// The internal resolution and supersampling the renderer applied (under its
// mutex) and the live-change flags; each output may be null.
void psx_video_resolution_applied(int32_t* internal_resolution, int32_t* supersampling, int32_t* live_capable,
                                  int32_t* live_failed);
