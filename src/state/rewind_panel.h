#pragma once
// The rewind browser's panel as the presenters and the on-screen display see
// it: its slide position and its picture.

#include <cstdint>

// The panel's slide position, 0 (hidden) to 1 (fully shown).
float psx_rewind_slide();
// Whether the panel needs a present (it is shown, open or animating); the
// slide position into `slide` when given.
int psx_rewind_needs_present(float* slide);
// 1 and the panel's 0xAARRGGBB picture (rows packed) while it is at least
// partly shown, else 0 with null and zero sizes. Any output may be null.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
