#pragma once
// What the mod runtime gives and takes at session start: the requests
// plugins make for the session (load acceleration, disc speed, automatic FMV
// skipping, bezel artwork), recorded here and applied by the session start.

#include <cstdint>
#include <string>

// Requested load acceleration: multiplier (-1 none, 0 uncapped) and frames
// to keep it after loading stops (-1 none).
extern int32_t g_mod_load_wall_multiplier;
extern int32_t g_mod_load_release_frames;
// The disc speed a mod asked for: divisor (-1 none, 0 instant) and instant
// sectors per frame (-1 none).
extern int32_t g_mod_disc_speed_divisor;
extern int32_t g_mod_disc_instant_rate;
// Automatic FMV skipping (the host's setting, which a mod may set at once).
extern int32_t g_auto_skip_fmv;
// The bezel artwork a plugin selected (empty none).
extern std::string g_mod_bezel_artwork;

// 1 accepted (recorded for the session start), 0 refused with a message on
// standard error.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_auto_skip_fmv(int32_t value);
int psx_mod_set_bezel_artwork(const char* path);
// Every request back to none (the session start).
void mod_session_requests_reset();

// The functions the mod runtime asks which disc image is mounted; both may
// be null.
using ModMountedDiscPathFn = const char* (*)();
using ModMountedDiscIndexFn = int (*)();
void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn path, ModMountedDiscIndexFn index);
// Enables the selected mods' disc patches for the session.
void mod_runtime_enable_disc_patches();
// 0 when the title's netplay profile demands retained texture banks and the
// renderer (0 software, 1 OpenGL, 2 Vulkan) is not OpenGL.
int psx_mod_netplay_renderer_allowed(int32_t renderer);
// The match is over: the mods leave their netplay state.
void mod_runtime_end_netplay();
