// Seam: rewind is not built yet, so its panel is never shown.
#include "state/rewind_panel.h"

float psx_rewind_slide() { return 0.0f; }

int psx_rewind_needs_present(float* slide) {
  if (slide) *slide = 0.0f;
  return 0;
}

int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
