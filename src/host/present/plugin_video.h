#pragma once
// The presentation options a plugin may change while it activates or runs:
// the guest's vertical-blank pacing, the widescreen HUD size, the texture
// filter, scanlines and the software path's 60 FPS smoothing. The rate
// setter returns 1 when accepted and 0 (with a message) when refused; the
// others say below.
#include <cstdint>

// 0 (uncapped) or 60..1000 frames per second: the guest's pacing becomes
// the plugin's; above 60 (and uncapped) vertical sync is forced off.
int psx_mod_set_native_vblank_rate(uint32_t fps);
// 0 HUD items keep their size, 1 they scale with the widened picture; 1
// when accepted, 0 for any other value.
int psx_mod_set_widescreen_hud_size(uint32_t mode);
// 0 nearest, 1 bilinear, 2 the renderer's smoothest: forced for the session
// (the look's own filter then stays out of it); 1 when accepted, 0 for any
// other value (ignored).
int psx_mod_set_texture_filter(uint32_t mode);
// Scanlines on or off and their stored strength (0..1).
int psx_video_get_scanlines(double* strength);
// The software path's 60 FPS smoothing on or off; returns the switch.
int psx_smooth_60fps_set(int on);
