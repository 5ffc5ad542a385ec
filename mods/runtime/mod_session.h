#pragma once
// What the mod runtime gives and takes at session start.

#include <cstdint>

// The disc speed a mod asked for: divisor (-1 none) and instant sectors per
// frame (0 none).
extern int32_t g_mod_disc_speed_divisor;
extern int32_t g_mod_disc_instant_rate;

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
