#pragma once
// Split-screen local viewports: when a game draws a vertical split (left
// half for one player, right half for the other) in a netplay match, each
// machine shows only its own player's half, widened to fill the display.
// The split evidence (the frames since each half's drawing area was set)
// is kept by the GPU; the layout is computed afresh from it at every query.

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

// 1 while both halves were drawn within the last 8 frames and the state
// gate passes.
int gpu_last_frame_vertical_split_screen();
// The same, with the two ages (each written when not null).
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);
// The local viewport is on, native-wide split allowed, and the game splits.
int ws_local_native_split();
// The layout of the local half: its VRAM x, its width (half the display),
// the widened width and the side extension; 1 when it applies.
int ws_local_viewport_layout(int* base_x, int* local_w, int* widened_w, int* extension);
// 1 and the local base x when the drawing area overlaps the local half.
int ws_local_viewport_draw_target(int* out_x);
// 1 when the primitive is the black divider between the halves (the caller
// draws it into the unwidened target).
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint16_t colour, int semi);
// The projection renderer's widened viewport width for a loaded width.
int32_t psx_ws_local_viewport_width(int32_t loaded);
// Publishes the widened local width for readers on other threads (the
// GPU calls it at every vertical blank) and reads the published value.
void ws_local_viewport_publish();
int gpu_ws_netplay_local_viewport_width_published();
