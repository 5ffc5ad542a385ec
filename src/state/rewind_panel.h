#pragma once
// The rewind browser's panel as the presenters and the on-screen display see
// it: its slide position and its picture.

#include <cstdint>

#include "state/psx_rewind.h"

inline constexpr int kRewindPanelWidth = 640;
inline constexpr int kRewindPanelHeight = 176;

// 1 and the panel's 0xAARRGGBB picture (640 x 176, rows packed) while its
// slide is above 0.01, else 0 with null and zero sizes. Any output may be
// null. The picture is redrawn only when something changed.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
