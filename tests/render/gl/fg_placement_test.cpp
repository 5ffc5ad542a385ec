// Vertex placement between frames: the partial camera motion, the depth
// floor, T-junction snapping, neighbour averages, welding, small views, the
// affine maps and the 2D primitive matching.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/gl/fg_placement.h"

namespace {

struct List {
  FgPrimList l{};
  ~List() { fg_prims_free(&l); }
  // A primitive of three vertices at view-space (x, y, z) projected with h.
  FgPrim& add(const float xyz[9], float h = 256.0f, uint32_t view = 1, uint32_t src = 1) {
    FgPrim p{};
    p.index = static_cast<int32_t>(l.count);
    p.view = view;
    for (int v = 0; v < 3; ++v) {
      p.src[v] = src ? src + v : 0;
      for (int c = 0; c < 3; ++c) p.pos[3 * v + c] = xyz[3 * v + c];
      p.proj[v] = h;
      p.sx[v] = xyz[3 * v] * h / xyz[3 * v + 2];
      p.sy[v] = xyz[3 * v + 1] * h / xyz[3 * v + 2];
    }
    fg_prims_add(&l, &p);
    return l.items[l.count - 1];
  }
};

FgFit shift_fit(double tx, double ty, double tz, float w = 320, float h = 240) {
  FgFit f{};
  f.ok = 1;
  f.views = 1;
  f.view[0].ok = 1;
  f.view[0].rot[0] = 1.0;
  f.view[0].shift[0] = tx, f.view[0].shift[1] = ty, f.view[0].shift[2] = tz;
  f.view[0].rect[0] = -w, f.view[0].rect[1] = -h, f.view[0].rect[2] = w, f.view[0].rect[3] = h;
  return f;
}

std::vector<FgPlace> all(uint32_t n, uint8_t state) { return std::vector<FgPlace>(n, FgPlace{state, 0, 1, {0, 0, 0}}); }

TEST(FgPlacement, HalfwayShiftClampAndNoMove) {
  List L;
  const float tri[9] = {10, 20, 100, -30, 5, 200, 0, -40, 50};
  L.add(tri);
  FgFit fit = shift_fit(8, -6, 0);
  std::vector<FgPlace> pl = all(3, 1);
  float px[3], py[3];
  fg_cam_place(&L.l, &fit, pl.data(), px, py, nullptr, 0.5);
  for (int v = 0; v < 3; ++v) {
    const float z = tri[3 * v + 2];
    EXPECT_NEAR(px[v] - L.l.items[0].sx[v], -8.0 / 2 * 256 / z, 1e-3) << v;
    EXPECT_NEAR(py[v] - L.l.items[0].sy[v], 6.0 / 2 * 256 / z, 1e-3) << v;
  }
  EXPECT_EQ(fit.clamped, 0u);
  // alpha 1, or a failed fit: every vertex stays where it is.
  fg_cam_place(&L.l, &fit, pl.data(), px, py, nullptr, 1.0);
  EXPECT_EQ(px[1], L.l.items[0].sx[1]);
  fit.ok = 0;
  fg_cam_place(&L.l, &fit, pl.data(), px, py, nullptr, 0.5);
  EXPECT_EQ(py[2], L.l.items[0].sy[2]);
  // A vertex 10 deep that would come to depth 2 is held at 16 and counted;
  // with its own depth 100 the floor is 25.
  List D;
  const float near[9] = {4, 2, 10, 50, 20, 100, 8, 0, 100};
  D.add(near);
  FgFit dfit = shift_fit(0, 0, 16);
  fg_cam_place(&D.l, &dfit, pl.data(), px, py, nullptr, 0.5);
  EXPECT_EQ(dfit.clamped, 1u);
  EXPECT_NEAR(px[0], 4.0 * 256 / 16, 1e-3);
  FgFit efit = shift_fit(0, 0, 160);
  fg_cam_place(&D.l, &efit, pl.data(), px, py, nullptr, 0.5);
  EXPECT_EQ(efit.clamped, 3u);
  EXPECT_NEAR(px[1], 50.0 * 256 / 25, 1e-3);
}

TEST(FgPlacement, NeighboursSnapToEdgesOrAverageAndCoincidentVerticesWeld) {
  // Primitive 0 (camera): an edge from (0,0) to (64,0) on screen at depth
  // 256 (h = 256: screen = view space). Primitive 1: a source-less vertex
  // near the middle of that edge, with one placed vertex of its own.
  for (float off : {0.5f, 0.8f}) {
    List L;
    const float edge[9] = {0, 0, 256, 64, 0, 256, 0, 64, 256};
    L.add(edge);
    const float other[9] = {32, off, 256, 100, 100, 256, 120, 90, 256};
    FgPrim& p = L.add(other, 256.0f, 1, 10);
    p.src[0] = 0;
    std::vector<FgPlace> pl = all(6, 1);
    pl[3] = FgPlace{3, 0, 0, {0, 0, 0}};
    // The edge's ends move differently (object vertices with their own paths).
    pl[0] = FgPlace{2, 0, 1, {-8, 0, 256}};
    pl[1] = FgPlace{2, 0, 1, {56, 8, 256}};
    FgFit fit = shift_fit(0, 0, 0);
    float px[6], py[6];
    fg_cam_place(&L.l, &fit, pl.data(), px, py, nullptr, 0.5);
    const float mid_dx = 0.5f * ((px[0] - 0) + (px[1] - 64)), mid_dy = 0.5f * ((py[0] - 0) + (py[1] - 0));
    if (off < 0.75f) {
      EXPECT_NEAR(px[3] - 32, mid_dx, 1e-4);
      EXPECT_NEAR(py[3] - off, mid_dy, 1e-4);
    } else {
      // Not on the edge: its own primitive's placed vertices (which did not
      // move) give the average.
      EXPECT_NEAR(px[3], 32, 1e-4);
      EXPECT_NEAR(py[3], off, 1e-4);
    }
  }
  // Two vertices at one position in one view end with one displacement;
  // in different views they keep their own.
  for (int8_t second_view : {0, 1}) {
    List L;
    const float a[9] = {10, 10, 100, 50, 10, 100, 10, 50, 100};
    L.add(a);
    const float b[9] = {10, 10, 100, 90, 90, 200, 10, 90, 200};
    L.add(b, 256.0f, 1, 10);
    std::vector<FgPlace> pl = all(6, 1);
    pl[3] = FgPlace{2, second_view, 1, {10, 10, 50}};  // moves along its own path
    for (int k = 3; k < 6; ++k) pl[k].view = second_view;
    FgFit fit = shift_fit(20, 0, 0);
    fit.views = 2;
    fit.view[1] = fit.view[0];
    float px[6], py[6];
    fg_cam_place(&L.l, &fit, pl.data(), px, py, nullptr, 0.5);
    if (second_view == 0)
      EXPECT_FLOAT_EQ(px[0], px[3]);
    else
      EXPECT_NE(px[0], px[3]);
  }
}

TEST(FgPlacement, SmallViewsFreezeAndMarginsOpen) {
  List L;
  const float big[9] = {-300, -200, 256, 300, -200, 256, 0, 200, 256};
  L.add(big);
  const float small[9] = {10, 10, 256, 20, 10, 256, 10, 20, 256};
  L.add(small, 256.0f, 2, 10);
  FgFit fit = shift_fit(-16, 0, 0);
  fit.views = 2;
  fit.view[1] = fit.view[0];
  fit.view[0].rect[0] = -300, fit.view[0].rect[1] = -200, fit.view[0].rect[2] = 20, fit.view[0].rect[3] = 40;
  fit.view[1].rect[0] = 0, fit.view[1].rect[1] = 0, fit.view[1].rect[2] = 100, fit.view[1].rect[3] = 100;
  fit.small_view_freeze = 1;
  std::vector<FgPlace> pl = all(6, 1);
  for (int k = 3; k < 6; ++k) pl[k].view = 1;
  float px[6], py[6];
  FgMargins m;
  fg_cam_place(&L.l, &fit, pl.data(), px, py, &m, 0.5);
  EXPECT_EQ(px[3], 10.0f);  // 100 x 100 < 0.15 x 320 x 240
  EXPECT_NEAR(px[0], -300 + 8, 1e-3);
  // The left-edge vertex drew back 8 px from the view's left edge; the
  // top edge's vertices did not move vertically.
  EXPECT_NEAR(m.view[0].left, 8.0f, 1e-3);
  EXPECT_EQ(m.view[0].top, 0.0f);
  fit.small_view_freeze = 0;
  fg_cam_place(&L.l, &fit, pl.data(), px, py, &m, 0.5);
  EXPECT_NEAR(px[3], 18.0f, 1e-3);
  EXPECT_NEAR(m.view[1].left, 0.0f, 1e-3);
}

TEST(FgPlacement, AffineMaps) {
  FgFit fit = shift_fit(3, 4, 5);
  const double a = 0.2;  // a turn of 0.4 rad about z
  fit.view[0].rot[0] = std::cos(a);
  fit.view[0].rot[3] = std::sin(a);
  float M[9], t[3];
  ASSERT_EQ(fg_view_affine(&fit, 0, M, t, 0.0), 1);
  // alpha 0: a B point goes back to R^T (p - T).
  const double p[3] = {10, 0, 50};
  const double d[3] = {p[0] - 3, p[1] - 4, p[2] - 5};
  const double c = std::cos(0.4), s = std::sin(0.4);
  const double want[3] = {c * d[0] + s * d[1], -s * d[0] + c * d[1], d[2]};
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(M[3 * i] * p[0] + M[3 * i + 1] * p[1] + M[3 * i + 2] * p[2] + t[i], want[i], 1e-4);
  ASSERT_EQ(fg_view_affine_older(&fit, 0, M, t, 0.0), 1);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(M[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-7);
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(fg_view_affine(&fit, 1, M, t, 0.5), 0);
  EXPECT_EQ(fg_view_affine(nullptr, 0, M, t, 0.5), 0);
}

TEST(FgPlacement, TwoDimensionalPrimitivesMatchWithinTolerance) {
  const auto sprite = [](List* l, float x, float y, float size, uint32_t key) {
    FgPrim p{};
    p.key = key;
    p.view = 3;
    const float xs[3] = {x, x + size, x}, ys[3] = {y, y, y + size};
    for (int v = 0; v < 3; ++v) p.sx[v] = xs[v], p.sy[v] = ys[v];
    fg_prims_add(&l->l, &p);
  };
  List A, B;
  sprite(&A, 10, 10, 16, 1);   // moves 20 px: matched
  sprite(&A, 50, 50, 16, 2);   // jumps 25 px: left alone
  sprite(&A, 90, 90, 16, 3);   // stays put: not flagged
  sprite(&A, 0, 0, 60, 4);     // 60 px wide: never flagged
  sprite(&B, 30, 10, 16, 1);
  sprite(&B, 75, 50, 16, 2);
  sprite(&B, 90, 90, 16, 3);
  sprite(&B, 10, 0, 60, 4);
  float px[12], py[12];
  for (uint32_t i = 0; i < 4; ++i)
    for (int v = 0; v < 3; ++v) px[3 * i + v] = A.l.items[i].sx[v], py[3 * i + v] = A.l.items[i].sy[v];
  fg_hud_lerp(&A.l, &B.l, px, py, 0.25, 24.0f);
  EXPECT_FLOAT_EQ(px[0], 15.0f);
  EXPECT_FLOAT_EQ(px[3], 50.0f);
  EXPECT_FLOAT_EQ(px[9], 2.5f);
  uint8_t flags[4];
  fg_hud_match(&A.l, &B.l, flags, 24.0f);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 0);
  EXPECT_EQ(flags[3], 0);
  // The ninth source-less candidate is not looked at.
  List C, D;
  sprite(&C, 10, 10, 16, 99);
  for (int i = 0; i < 8; ++i) sprite(&D, 0, 0, 16, 100 + i);
  sprite(&D, 20, 10, 16, 99);
  fg_hud_match(&C.l, &D.l, flags, 24.0f);
  EXPECT_EQ(flags[0], 0);
}

}  // namespace
