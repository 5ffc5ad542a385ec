#pragma once
// The integer rules by which the OpenGL presentation places pictures and
// overlays in the window. No graphics calls: tests exercise them alone.

#include <cstdint>

// A rectangle of window pixels with GL's origin at the bottom left.
struct GlViewport {
  int x, y, w, h;
};

// The largest 4:3 rectangle centred in a W x H window.
GlViewport gl_fit_4_3(int W, int H);
// The largest num:den rectangle centred in the window (the display aspect,
// or a picture's own width : height).
GlViewport gl_fit_aspect(int W, int H, int num, int den);

// The overlays' scale for a window H pixels high (1 below 480, else
// H div 480 up to 8) and their margin (8 x scale).
int gl_overlay_scale(int H);
inline int gl_overlay_margin(int H) { return 8 * gl_overlay_scale(H); }
// The rewind strip of an image h pixels high in a W x H window with slide s:
// its drawn height and its top row (from the top).
void gl_rewind_strip(int image_h, int H, float slide, int* drawn_h, int* top);

// A host picture of w x h (visible width v, 0 = all) in the fitted viewport:
// pictures of 1..191 lines keep their height relative to 240 lines, centred;
// a partial width narrows the viewport from its left edge. *u_right receives
// the right edge of the texture rectangle (before the half-texel inset).
GlViewport gl_host_picture_viewport(GlViewport fit, int w, int h, int v, float* u_right);

// A copy of the window (wi x hi) shown again in a W x H window, centred at
// its own aspect.
GlViewport gl_window_copy_viewport(int W, int H, int wi, int hi);

// Lowers num:den so that a picture `cols` VRAM columns wide, widened to that
// aspect, fits a texture limit of L columns; 1 when it was lowered.
int gl_fit_wide_aspect_limit(int cols, int L, int* num, int* den);

// The largest internal scale a texture limit (0 none) and a memory budget in
// bytes (0 none) allow, as the scale report shows it.
int gl_largest_usable_scale(int max_dim, uint64_t budget);
