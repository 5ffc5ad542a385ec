// Reprojection classes on frames captured the way the render thread
// captures them: an older frame shown from buffer A, a newer one from B.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "render/gl/fg_classes.h"
#include "render/gl/gl_internal.h"

using namespace glr;

namespace {

// Checks which class a triangle gets when a frame is reprojected, on small hand-made scenes. A
// test describes triangles as Tri, capture() feeds both frames through the real capture code,
// Scene adds a hand-written camera fit and vertex places, and the class pass writes its vertices
// to the global s_rp_v, where tri_out reads them. The capture lists are globals too: a new
// capture() reuses the lists an earlier Frames points to. A Scene frees the class output when it
// goes, so results are read while it lives.
struct Tri {
  int x[3], y[3];
  uint32_t src;     // first source id (0: none); the others follow
  int z;            // source depth of each vertex
  float depth;      // precise depth of each vertex (0: none)
  int colour;
};

void feed(int type, const std::vector<uint32_t>& w) {
  fg_capture_record(type, 0, w.data(), static_cast<uint32_t>(w.size() * 4));
}

// Source and depth records go before the triangle, as each serves only the next one drawn.
void draw(const Tri& t, int dy) {
  if (t.src) {
    std::vector<uint32_t> s = {t.src, t.src + 1, t.src + 2};
    for (int k = 0; k < 3; ++k) {
      s.push_back(static_cast<uint32_t>(t.x[k]));
      // dy belongs here, as a source attaches only within 1.5 pixels of the drawn vertex. The
      // view-space position below leaves it out, so the same Tri has the same position in both
      // frames.
      s.push_back(static_cast<uint32_t>(t.y[k] + dy));
    }
    for (int k = 0; k < 3; ++k) {
      s.push_back(static_cast<uint32_t>(t.x[k]));
      s.push_back(static_cast<uint32_t>(t.y[k]));
      s.push_back(static_cast<uint32_t>(t.z));
    }
    for (int k = 0; k < 3; ++k) s.push_back(256);
    feed(kFgSourceRecord, s);
  }
  if (t.depth > 0.0f) {
    std::vector<uint32_t> d(4, 1);
    for (int k = 0; k < 3; ++k) std::memcpy(&d[1 + k], &t.depth, 4);
    feed(39, d);
  }
  feed(9, {static_cast<uint32_t>(t.x[0]), static_cast<uint32_t>(t.y[0] + dy), static_cast<uint32_t>(t.x[1]),
           static_cast<uint32_t>(t.y[1] + dy), static_cast<uint32_t>(t.x[2]), static_cast<uint32_t>(t.y[2] + dy),
           static_cast<uint32_t>(t.colour)});
}

// The capture picks its list by the drawing area, so the area is set before the fill; moving to
// the other buffer finishes the list of the one left.
void start_buffer(int dy) {
  s_area_x1 = 0;
  s_area_y1 = dy;
  s_area_x2 = 319;
  s_area_y2 = dy + 239;
  feed(7, {0, static_cast<uint32_t>(dy), 320, 240, 0});
}

struct Frames {
  const FgFrameList* older;
  const FgFrameList* newer;
};

// The older frame's triangles into buffer A, the newer's into B.
Frames capture(const std::vector<Tri>& older, const std::vector<Tri>& newer,
               const std::function<void(int)>& extra = nullptr) {
  // This state outlives a test, so each capture starts with known list roles and only its own two
  // buffers.
  s_fg_cur = 2;
  s_fg_newer = 1;
  s_fg_older = 0;
  s_fg_nbuf = 0;
  fg_invalidate();
  const int32_t a[4] = {0, 0, 320, 240}, b[4] = {0, 240, 320, 240};
  fg_buffers_note(a);
  fg_buffers_note(b);
  start_buffer(0);
  for (const Tri& t : older) draw(t, 0);
  if (extra) extra(0);
  start_buffer(240);
  for (const Tri& t : newer) draw(t, 240);
  if (extra) extra(240);
  // Going back to buffer A closes B's list; only then is it the newer one and A's the older.
  start_buffer(0);
  return {&s_fg_l[s_fg_older], &s_fg_l[s_fg_newer]};
}

// One fitted view over the whole screen with no camera motion.
struct Scene {
  FgFit fit{};
  std::vector<FgPlace> places;
  // One flag per view, telling whether its projection has an estimate; without it the view's
  // triangle is not warped.
  int estimate[4] = {1, 1, 1, 1};
  explicit Scene(const FgFrameList* newer) {
    fit.ok = 1;
    fit.views = 1;
    fit.view[0].ok = 1;
    fit.view[0].id = newer->prims.count ? newer->prims.items[0].view : 0;
    const float r[4] = {0, 0, 319, 239};
    std::memcpy(fit.view[0].rect, r, sizeof r);
    // The rotation is a quaternion led by the cosine of half the angle: 1 is no turn, and the
    // shift stays 0.
    fit.view[0].rot[0] = 1.0;
    places.assign(3 * newer->prims.count + 3, FgPlace{});
  }
  ~Scene() { rp_classes_free(); }
  // Every vertex of newer primitive k: a state, a view and its older position.
  void place(const FgFrameList* l, uint32_t k, int state, int view, float dz = 0.0f) {
    for (int v = 0; v < 3; ++v) {
      FgPlace& p = places[3 * k + v];
      p.state = static_cast<uint8_t>(state);
      p.view = static_cast<int8_t>(view);
      // The newer position serves as the older one, so with dz 0 the vertex is just where a still
      // camera puts it.
      for (int c = 0; c < 3; ++c) p.prev[c] = l->prims.items[k].pos[3 * v + c];
      p.prev[2] += dz;
    }
  }
  // Holds pointers into the Scene, so a later place() or a change to estimate reaches the next
  // class pass through the same input.
  RpClassInput input(const Frames& f) { return {f.newer, f.older, &fit, places.data(), estimate, 0.0f}; }
};

// The class, inverse depth and view of the class-pass triangle t.
struct Out {
  int cls, view;
  float inv_z;
};
Out tri_out(uint32_t t) {
  // Five floats a vertex (x, y, inverse depth, class, view), so triangle 1 starts at float 15.
  // Only its first vertex is read.
  const float* v = s_rp_v + 15 * t;
  return {static_cast<int>(v[3]), static_cast<int>(v[4]), v[2]};
}

// Both triangles are off by the same 100 at depth 500; only the extent differs. 50 by 40 pixels
// stays an object, 200 by 100 becomes far, with an inverse depth of 1e-6 in place of 1/500.
TEST(FgClasses, ObjectsByExtentAndFarWhenLarge) {
  const Tri small = {{10, 60, 10}, {10, 10, 50}, 100, 500, 0, 1};
  const Tri large = {{10, 210, 10}, {10, 10, 110}, 200, 500, 0, 2};
  const Frames f = capture({small, large}, {small, large});
  ASSERT_TRUE(f.newer->valid);
  ASSERT_EQ(f.newer->prims.count, 2u);
  Scene s(f.newer);
  // The newer vertices lie 100 deeper than the camera alone explains.
  s.place(f.newer, 0, 2, 0, 100.0f);
  s.place(f.newer, 1, 2, 0, 100.0f);
  EXPECT_EQ(rp_is_car(f.newer, 0, &s.fit, s.places.data()), 1);
  RpClassInput in = s.input(f);
  ASSERT_EQ(rp_classes_newer(&in), 1);
  ASSERT_GE(s_rp_vn, 6u);
  EXPECT_EQ(tri_out(0).cls, kRpObject);
  const Out far = tri_out(1);
  EXPECT_EQ(far.cls, kRpFar);
  EXPECT_EQ(far.view, 0);
  EXPECT_FLOAT_EQ(far.inv_z, 1e-6f);
  // Vertices in texels: twice the displayed position.
  EXPECT_FLOAT_EQ(s_rp_v[5 * 2 + 1], 100.0f);
}

// The state says object, but 12.03 at depth 400 is little enough for the camera to explain, so the
// class is warp with the source depth, 1/400.
TEST(FgClasses, ObjectVerticesTheCameraExplainsAreWarped) {
  const Tri t = {{10, 210, 10}, {10, 10, 110}, 100, 400, 0, 1};
  const Frames f = capture({t}, {t});
  Scene s(f.newer);
  // Off by 3% of (1 + depth): within the camera's prediction.
  s.place(f.newer, 0, 2, 0, 0.03f * 401.0f);
  EXPECT_EQ(rp_is_car(f.newer, 0, &s.fit, s.places.data()), 0);
  RpClassInput in = s.input(f);
  ASSERT_EQ(rp_classes_newer(&in), 1);
  const Out o = tri_out(0);
  EXPECT_EQ(o.cls, kRpWarp);
  EXPECT_FLOAT_EQ(o.inv_z, 1.0f / 400.0f);
  // Without a projection estimate for the view, the same triangle is not warped.
  s.estimate[0] = 0;
  ASSERT_EQ(rp_classes_newer(&in), 1);
  EXPECT_NE(tri_out(0).cls, kRpWarp);
}

TEST(FgClasses, SmallViewsAreNeverWarped) {
  const Tri t = {{10, 210, 10}, {10, 10, 110}, 100, 400, 0, 1};
  const Frames f = capture({t}, {t});
  Scene s(f.newer);
  s.fit.views = 2;
  // The copy differs in its rectangle alone, 40 by 30 against 319 by 239, so the view's size
  // decides between keep and warp.
  s.fit.view[1] = s.fit.view[0];
  const float tiny[4] = {0, 0, 40, 30};  // below 15% of the largest view
  std::memcpy(s.fit.view[1].rect, tiny, sizeof tiny);
  s.place(f.newer, 0, 1, 1);
  RpClassInput in = s.input(f);
  ASSERT_EQ(rp_classes_newer(&in), 1);
  EXPECT_EQ(tri_out(0).cls, kRpKeep);
  s.place(f.newer, 0, 1, 0);
  ASSERT_EQ(rp_classes_newer(&in), 1);
  EXPECT_EQ(tri_out(0).cls, kRpWarp);
}

TEST(FgClasses, SourcelessGeometryWarpsByPreciseDepthAndSmallPiecesAreMasked) {
  const Tri big = {{0, 300, 0}, {0, 0, 200}, 0, 0, 50.0f, 1};
  const Tri piece = {{100, 140, 100}, {100, 100, 140}, 0, 0, 50.0f, 2};
  const Frames f = capture({big, piece}, {big, piece});
  Scene s(f.newer);
  RpClassInput in = s.input(f);
  ASSERT_EQ(rp_classes_newer(&in), 1);
  EXPECT_FLOAT_EQ(s_rp_pzs_last, 1.0f) << "no sources: no depth samples";
  Out o = tri_out(0);
  EXPECT_EQ(o.cls, kRpWarp);
  EXPECT_FLOAT_EQ(o.inv_z, 1.0f / 50.0f);
  EXPECT_EQ(tri_out(1).cls, kRpWarp);
  // The small piece is covered again by a keep mask drawn after it.
  const uint32_t n = s_rp_vn / 3;
  bool masked = false;
  for (uint32_t t = 2; t < n; ++t)
    masked |= tri_out(t).cls == kRpKeep && s_rp_v[15 * t] == 200.0f && s_rp_v[15 * t + 1] == 200.0f;
  EXPECT_TRUE(masked);
}

// Four triangles give 12 ratios of 200/100 = 2 and two give 6 of 200/50 = 4: the median is 2, the
// mean would be 2.67. With five triangles most ratios are still 2, so a result of 1 can only be
// the fallback.
TEST(FgClasses, DepthScaleIsTheMedianOfMoreThanFifteenSamples) {
  std::vector<Tri> tris;
  // Six triangles of three vertices: 18 samples of source depth / precise depth.
  for (int i = 0; i < 6; ++i)
    tris.push_back({{10 * i, 10 * i + 5, 10 * i}, {0, 0, 5}, static_cast<uint32_t>(10 + 3 * i), 200,
                    i < 4 ? 100.0f : 50.0f, i});
  const Frames f = capture(tris, tris);
  EXPECT_FLOAT_EQ(rp_pz_scale(f.newer), 2.0f);
  tris.resize(5);  // 15 samples: too few
  const Frames g = capture(tris, tris);
  EXPECT_FLOAT_EQ(rp_pz_scale(g.newer), 1.0f);
  rp_classes_free();
}

TEST(FgClasses, AMoving2DSpriteIsDrawnAndItsOlderPlaceMasked) {
  const Tri bg = {{0, 300, 0}, {0, 0, 200}, 0, 0, 50.0f, 1};
  const Tri sprite_old = {{40, 60, 40}, {40, 40, 60}, 0, 0, 0, 7};
  Tri sprite_new = sprite_old;
  // Colour and area, and so the key, stay the same while the sprite moves from x 40 to 50. In
  // texels, 80 is its older place, which gets a mask, and 100 its newer, which must not.
  for (int& x : sprite_new.x) x += 10;
  const Frames f = capture({bg, sprite_old}, {bg, sprite_new});
  Scene s(f.newer);
  RpClassInput in = s.input(f);
  ASSERT_EQ(rp_classes_newer(&in), 1);
  EXPECT_EQ(s_rp_needle_n, 2u);
  EXPECT_EQ(s_rp_needle[1], 1);
  EXPECT_EQ(tri_out(1).cls, kRpMoving2D);
  bool newer_masked = false, older_masked = false;
  for (uint32_t t = 2; t < s_rp_vn / 3; ++t) {
    if (tri_out(t).cls != kRpKeep) continue;
    newer_masked |= s_rp_v[15 * t] == 100.0f;
    older_masked |= s_rp_v[15 * t] == 80.0f;
  }
  EXPECT_FALSE(newer_masked);
  EXPECT_TRUE(older_masked);
}

TEST(FgClasses, OlderTrianglesFollowTheNewerVerticesOrTheirOwnView) {
  const Tri shared = {{10, 210, 10}, {10, 10, 110}, 100, 400, 0, 1};
  const Tri gone = {{10, 210, 10}, {120, 120, 220}, 500, 400, 0, 2};
  const Tri mover = {{200, 300, 200}, {10, 10, 200}, 800, 400, 0, 3};
  const Frames f = capture({shared, gone, mover}, {shared, mover});
  Scene s(f.newer);
  s.place(f.newer, 0, 1, 0);
  // Places are indexed by the newer list, where mover is primitive 1; in the older output it is
  // triangle 2, as gone comes between.
  s.place(f.newer, 1, 2, 0, 100.0f);
  RpClassInput in = s.input(f);
  ASSERT_EQ(rp_classes_older(&in), 1);
  ASSERT_EQ(s_rp_vn, 9u);
  EXPECT_EQ(tri_out(0).cls, kRpWarp);
  const Out g = tri_out(1);
  EXPECT_EQ(g.cls, kRpWarp) << "absent from the newer frame: its own view";
  EXPECT_FLOAT_EQ(g.inv_z, 1.0f / 400.0f);
  EXPECT_EQ(tri_out(2).cls, kRpFar) << "a large object";
  // Without the older frame there is nothing to classify.
  in.older = nullptr;
  EXPECT_EQ(rp_classes_older(&in), 0);
}

TEST(FgClasses, AQuadIsTwoKeepTrianglesAfterTheGivenVertex) {
  uint32_t n = 0;
  ASSERT_EQ(rp_push_quad(&n, 2.0f, 4.0f, 10.0f, 20.0f), 1);
  ASSERT_EQ(rp_push_quad(&n, 0.0f, 0.0f, 1.0f, 1.0f), 1);
  EXPECT_EQ(n, 12u);
  EXPECT_GE(s_rp_vcap, 327680u) << "the list starts at 65536 vertices";
  // The two triangles share the diagonal from (10, 4) to (2, 20). The second quad is appended at n
  // = 6 and leaves these six vertices as they are.
  const float want[6][2] = {{2, 4}, {10, 4}, {2, 20}, {10, 4}, {10, 20}, {2, 20}};
  for (int k = 0; k < 6; ++k) {
    const float* v = s_rp_v + 5 * k;
    EXPECT_EQ(v[0], want[k][0]);
    EXPECT_EQ(v[1], want[k][1]);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_EQ(v[3], static_cast<float>(kRpKeep));
    EXPECT_EQ(v[4], 0.0f);
  }
  rp_classes_free();
  EXPECT_EQ(s_rp_vcap, 0u);
  // The sort orders: floats ascending, map entries by unsigned source id.
  const float a = 1.0f, b = 2.0f;
  EXPECT_LT(rp_float_cmp(&a, &b), 0);
  EXPECT_EQ(rp_float_cmp(&a, &a), 0);
  // 0x80000000 would be negative in a signed compare and sort first.
  const RpVmEntry lo{5u, 1, 0}, hi{0x80000000u, 1, 0};
  EXPECT_LT(rp_vm_cmp(&lo, &hi), 0);
  EXPECT_GT(rp_vm_cmp(&hi, &lo), 0);
}

}  // namespace
