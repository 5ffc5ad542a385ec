/*
 * Places pictures by filling one window dimension, deriving the other from the aspect and halving
 * the leftover to centre them; divisions truncate, so an odd spare pixel falls at the right or
 * top. No state is kept between calls, and gl_host_picture_viewport refines a rectangle that was
 * fitted beforehand.
 */
#include "render/gl/gl_present_fit.h"

#include <algorithm>
#include <numeric>

GlViewport gl_fit_4_3(int W, int H) {
  int w = W, h = 3 * W / 4;
  if (H < h) {
    h = H;
    w = 4 * H / 3;
  }
  return {(W - w) / 2, (H - h) / 2, w, h};
}

GlViewport gl_fit_aspect(int W, int H, int num, int den) {
  if (num <= 0 || den <= 0) return gl_fit_4_3(W, H);
  const int h = static_cast<int>(static_cast<int64_t>(W) * den / num);
  if (H < h) {
    const int w = static_cast<int>(static_cast<int64_t>(num) * H / den);
    return {(W - w) / 2, 0, w, H};
  }
  return {0, (H - h) / 2, W, h};
}

int gl_overlay_scale(int H) { return H < 480 ? 1 : std::min(H / 480, 8); }

void gl_rewind_strip(int image_h, int H, float slide, int* drawn_h, int* top) {
  int height = image_h;
  // 3840 is 8 x 480, so scaling never yields a strip under 8 pixels; smaller products keep the
  // image's own height.
  if (static_cast<int64_t>(image_h) * H >= 3840) height = static_cast<int>(static_cast<int64_t>(image_h) * H / 480);
  if (drawn_h) *drawn_h = height;
  // Slide 0 puts the top at H, just below the window; slide 1 shows the whole strip.
  if (top) *top = H - static_cast<int>(slide * static_cast<float>(height) + 0.5f);
}

GlViewport gl_host_picture_viewport(GlViewport vp, int w, int h, int v, float* u_right) {
  if (h >= 1 && h <= 191) {
    const int64_t scaled = static_cast<int64_t>(h) * vp.h;
    // For example, 120 lines in a 960-pixel viewport become 480 pixels, raised by 240; tiny
    // results stay at 1.
    const int nh = scaled > 239 ? static_cast<int>(scaled / 240) : 1;
    vp.y += (vp.h - nh) / 2;
    vp.h = nh;
  }
  float right = 1.0f;
  if (v > 0 && v < w) {
    vp.w = std::max(1, static_cast<int>(static_cast<int64_t>(vp.w) * v / w));
    right = static_cast<float>(v) / static_cast<float>(w);
  }
  if (u_right) *u_right = right;
  return vp;
}

GlViewport gl_window_copy_viewport(int W, int H, int wi, int hi) {
  // Cross-multiplying compares the aspects exactly, without rounding.
  if (wi <= 0 || hi <= 0 || static_cast<int64_t>(wi) * H == static_cast<int64_t>(hi) * W) return {0, 0, W, H};
  if (static_cast<int64_t>(wi) * H < static_cast<int64_t>(hi) * W) {
    const int w = std::max(1, static_cast<int>(static_cast<int64_t>(wi) * H / hi));
    return {(W - w) / 2, 0, w, H};
  }
  const int h = std::max(1, static_cast<int>(static_cast<int64_t>(hi) * W / wi));
  return {0, (H - h) / 2, W, h};
}

int gl_fit_wide_aspect_limit(int cols, int L, int* num, int* den) {
  if (cols <= 0 || !num || !den) return 0;
  int need = cols;
  const int64_t n = *num, d = *den;
  // The added columns are rounded per side, then doubled, keeping both margins equal: 320 columns
  // at 16:9 gain 2 x 53, giving 426.
  if (n > 0 && d > 0 && 3 * n > 4 * d) need = cols + static_cast<int>(2 * (((3 * n - 4 * d) * cols + 4 * d) / (8 * d)));
  if (need <= L) return 0;
  if (cols >= L - 1) {
    *num = 4;
    *den = 3;
  } else {
    // Aiming at L - 1 leaves one column for that rounding, which can add one.
    const int a = 4 * (L - 1), b = 3 * cols;
    const int g = std::gcd(a, b);
    *num = a / g;
    *den = b / g;
  }
  return 1;
}

int gl_largest_usable_scale(int L, uint64_t B) {
  const uint64_t mib = 1024 * 1024;
  // A 2048 MiB budget admits 22 (1936 MiB) but not 23 (2116 MiB).
  auto budget_ok = [&](int n) { return B >= static_cast<uint64_t>(n) * n * 4 * mib; };
  int found = 1;
  if (L <= 0) {
    if (B == 0) return 32;
    for (int n = 32; n >= 2; --n)
      if (budget_ok(n)) return n;
    return 1;
  }
  for (int n = 32; n >= 2; --n)
    if (L >= 1024 * n && (B == 0 || budget_ok(n))) {
      found = n;
      break;
    }
  if (L / 512 > found) found = std::min(L / 512, 32);
  return found;
}
