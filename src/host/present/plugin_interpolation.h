#pragma once
// The frame-interpolation settings a mod may choose while it activates.
// Each returns 1 when accepted, 0 (with a message) when refused.
#include <cstdint>

// 0 (the display's refresh) or 60..1000 presents per second: the OpenGL
// renderer with vertical sync off and frame interpolation on.
int psx_mod_set_frame_interpolation(uint32_t fps);
// 0 linear crossfade, 1 motion-adaptive clarity, 2 hold (render passes
// supply the in-between frames).
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
// 0 every guest vertical blank, 1 guest frame flips.
int psx_mod_set_frame_interpolation_source(uint32_t source);
