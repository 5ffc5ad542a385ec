#pragma once
// The mod-facing OpenXR services: each hands its request to the VR facade
// under the renderer's own conditions (no render pass open, no VR frame
// being rendered for the switches, a stereo picture available for a frame).
// This build has no VR back end, so the facade refuses the session parts.

#include <cstdint>

#include "widescreen/vr_facade.h"

int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter();
int psx_mod_openxr_quad(double distance_m, double width_m, double height_m);
int psx_mod_openxr_surface(const PsxOpenxrSurface* surface);
// distance 0 turns native-surface mode off; otherwise distance 0.25..20 m,
// width (0, 10] m and units 1..65536 per metre.
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter);
int psx_mod_openxr_native_surface_enabled();
int psx_mod_openxr_begin(uint32_t width, uint32_t height, double units_per_meter);
int psx_mod_openxr_view(int eye);
int psx_mod_openxr_input(PsxOpenxrInput* input);
int psx_mod_openxr_hands(PsxOpenxrHands* hands);
// Ends the VR frame; the frame is submitted only as the rule below says.
int psx_mod_openxr_end(int submit);

// The published stereo set as the renderer has it: 1 with its two stamps
// when one is valid. Installed by the program (without it there is none).
// copy_eye fills a swapchain image with one eye of that set (null: none).
struct VrModViewSetLink {
  int (*front_stamps)(uint64_t* first, uint64_t* second);
  PsxOpenxrCopyFn copy_eye;
};
void vr_mod_view_set_link_install(const VrModViewSetLink* link);
// The submit rule of the frame's end: asked for, a published stereo set,
// no render pass open, and a new set published since the frame began (its
// first stamp differs from the one noted at psx_mod_openxr_begin).
int psx_mod_openxr_submit_wanted(int asked);

// Where native-surface mode is kept: the renderer's buffer swap reads it.
// Installed by the program; without it the settings stay here.
struct VrModNativeSurfaceLink {
  void (*store)(int enabled, double distance_m, double width_m, double units_per_meter);
  int (*enabled)();
};
void vr_mod_native_surface_link_install(const VrModNativeSurfaceLink* link);

// The renderer's hand-over: each service first parks the render thread
// under its own name so that its request lands between recorded drawing.
// Installed by the program; without it the services run as they are.
void vr_mod_handover_install(void (*handover)(const char* reason));
