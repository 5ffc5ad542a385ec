#pragma once
// The local split-screen viewport of netplay matches, as the game
// configuration sets it up at start-up.

#include <cstdint>

// 0 none, 1 vertical split.
extern int g_netplay_local_viewport;
// 0 unset, 1 16:9, 2 21:9, 3 adaptive, 4 fixed.
extern int g_netplay_local_viewport_aspect;
// The viewport is drawn by projection rather than native-wide surfaces.
extern int g_netplay_local_viewport_projection;

void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int count);
