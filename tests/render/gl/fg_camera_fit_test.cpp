// The camera fit between two captured primitive lists: rigid motions found
// and refused, pairing by nearest candidate, and the classification of
// camera, object and neighbour vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/gl/fg_camera_fit.h"

namespace {

struct Scene {
  FgPrimList list{};
  ~Scene() { fg_prims_free(&list); }
};

// n primitives of one view with three sourced vertices each (ids 1..3n)
// spread in front of the camera, each vertex at depth 100..300.
std::vector<float> points(int n) {
  std::vector<float> p;
  uint32_t s = 12345;
  const auto rnd = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<float>((s >> 8) & 0xFFFF) / 65535.0f;
  };
  for (int i = 0; i < 3 * n; ++i) {
    p.push_back(rnd() * 200.0f - 100.0f);
    p.push_back(rnd() * 150.0f - 75.0f);
    p.push_back(100.0f + rnd() * 200.0f);
  }
  return p;
}

// sourced: -1 every vertex has a source; 0 none; 1 vertex 0 of each only.
void build(Scene* sc, const std::vector<float>& pos, int n, uint32_t view = 7, int sourced = -1) {
  for (int i = 0; i < n; ++i) {
    FgPrim p{};
    p.index = i;
    p.view = view;
    p.rect[2] = 320;
    p.rect[3] = 240;
    for (int v = 0; v < 3; ++v) {
      const int k = 3 * i + v;
      p.src[v] = (sourced < 0 || (sourced == 1 && v == 0)) ? static_cast<uint32_t>(k + 1) : 0u;
      for (int c = 0; c < 3; ++c) p.pos[3 * v + c] = pos[3 * k + c];
      p.proj[v] = 256.0f;
    }
    ASSERT_EQ(fg_prims_add(&sc->list, &p), 1);
  }
}

// b = R(angle about y) a + t
std::vector<float> moved(const std::vector<float>& a, double angle, double tx, double ty, double tz) {
  std::vector<float> b(a.size());
  const double c = std::cos(angle), s = std::sin(angle);
  for (size_t i = 0; i < a.size(); i += 3) {
    b[i] = static_cast<float>(c * a[i] + s * a[i + 2] + tx);
    b[i + 1] = static_cast<float>(a[i + 1] + ty);
    b[i + 2] = static_cast<float>(-s * a[i] + c * a[i + 2] + tz);
  }
  return b;
}

struct Fit {
  FgFit fit{};
  std::vector<FgPlace> places;
  int run(const Scene& a, const Scene& b, const FgFitParams* params = nullptr) {
    FgFitParams p;
    fg_cam_defaults(&p);
    places.assign(3 * b.list.count + 3, FgPlace{});
    return fg_cam_fit(&a.list, &b.list, params ? params : &p, &fit, places.data());
  }
};

TEST(FgCameraFit, RigidMotionIsFoundAndEveryVertexFollowsTheCamera) {
  const std::vector<float> a = points(60);
  Scene A, B;
  build(&A, a, 60);
  build(&B, moved(a, 0.1, 3.0, -2.0, 5.0), 60);
  Fit f;
  ASSERT_EQ(f.run(A, B), 1) << (f.fit.reason ? f.fit.reason : "");
  EXPECT_EQ(f.fit.views, 1u);
  EXPECT_EQ(f.fit.view[0].pairs, 180u);
  EXPECT_EQ(f.fit.view[0].inliers, 180u);
  EXPECT_NEAR(f.fit.view[0].rot[0], std::cos(0.05), 1e-6);
  EXPECT_NEAR(f.fit.view[0].rot[2], std::sin(0.05), 1e-6);
  EXPECT_NEAR(f.fit.view[0].shift[0], 3.0, 1e-3);
  EXPECT_NEAR(f.fit.view[0].shift[2], 5.0, 1e-3);
  EXPECT_EQ(f.fit.n_camera, 180u);
  EXPECT_EQ(f.fit.view[0].rect[2], 320.0f);
  // A pure shift: the identity rotation.
  Scene C;
  build(&C, moved(a, 0.0, 1.0, 2.0, 3.0), 60);
  ASSERT_EQ(f.run(A, C), 1);
  EXPECT_NEAR(f.fit.view[0].rot[0], 1.0, 1e-9);
  EXPECT_NEAR(f.fit.view[0].shift[1], 2.0, 1e-4);
}

TEST(FgCameraFit, RefusalsNameTheirReason) {
  const std::vector<float> a = points(30);
  struct Case {
    const char* what;
    int prims, sourced;
    double angle, shift;
    const char* reason;
  } cases[] = {
      {"23 pairs in a 24-primitive view", 24, 1, 0.05, 1.0, "few pairs"},
      {"a 0.36 rad turn", 30, -1, 0.36, 1.0, "camera turned too far"},
      {"a shift of more than half the median depth", 30, -1, 0.0, 150.0, "camera moved too far"},
  };
  for (const Case& c : cases) {
    Scene A, B;
    build(&A, a, c.prims, 7, c.sourced);
    build(&B, moved(a, c.angle, c.shift, 0.0, 0.0), c.prims, 7, c.sourced);
    if (std::string(c.reason) == "few pairs") {
      // One b-point's source is not in A: 23 pairs.
      B.list.items[0].src[0] = 999;
    }
    Fit f;
    EXPECT_EQ(f.run(A, B), 0) << c.what;
    ASSERT_NE(f.fit.reason, nullptr) << c.what;
    EXPECT_STREQ(f.fit.reason, c.reason) << c.what;
    EXPECT_EQ(f.fit.n_camera + f.fit.n_object + f.fit.n_neighbour, 0u) << c.what;
  }
  // 23 pairs in a view of 23 primitives: the view is left alone, its
  // vertices unchanged, and the fit stands.
  Scene A, B, E, S;
  build(&A, a, 23, 7, 1);
  build(&S, moved(a, 0.05, 1.0, 0.0, 0.0), 23, 7, 1);
  Fit f;
  EXPECT_EQ(f.run(A, S), 1);
  EXPECT_EQ(f.fit.view[0].ok, 0);
  EXPECT_STREQ(f.fit.view[0].reason, "few pairs");
  EXPECT_EQ(f.fit.n_camera, 0u);
  build(&E, a, 4, 7, 0);
  EXPECT_EQ(f.run(A, E), 0);
  EXPECT_STREQ(f.fit.reason, "no projections");
  for (uint32_t view = 1; view <= 5; ++view) build(&B, a, 1, view);
  EXPECT_EQ(f.run(A, B), 0);
  EXPECT_STREQ(f.fit.reason, "too many views");
}

TEST(FgCameraFit, PairsOnlyAClearlyNearestCandidate) {
  const std::vector<float> a = points(30);
  for (float second : {1.9f, 2.0f}) {
    Scene A, B;
    build(&A, a, 30);
    build(&B, a, 30);
    // Source 1 appears twice in A: at 1.0 and at `second` from its b-point.
    B.list.items[0].pos[0] = 10.0f;
    A.list.items[0].pos[0] = 11.0f;
    A.list.items[0].pos[1] = B.list.items[0].pos[1];
    A.list.items[0].pos[2] = B.list.items[0].pos[2];
    FgPrim extra = A.list.items[0];
    extra.src[1] = extra.src[2] = 0;
    extra.pos[0] = 10.0f + second;
    ASSERT_EQ(fg_prims_add(&A.list, &extra), 1);
    Fit f;
    ASSERT_EQ(f.run(A, B), 1);
    EXPECT_EQ(f.fit.view[0].pairs, second < 2.0f ? 89u : 90u) << second;
  }
}

TEST(FgCameraFit, ObjectsNeighboursAndPartialViews) {
  const std::vector<float> a = points(40);
  Scene A, B;
  build(&A, a, 40);
  std::vector<float> b = moved(a, 0.05, 1.0, 0.0, 0.0);
  // Primitive 3's vertex 0 moves by itself by 10 (less than a quarter of
  // its depth): an object vertex. Primitive 5's vertex 1 jumps far: it
  // stays a camera vertex.
  b[9 * 3 + 1] += 10.0f;
  b[9 * 5 + 3 + 1] += 500.0f;
  build(&B, b, 40);
  // Primitive 7 loses its sources but for one vertex: the others are placed
  // from their neighbours.
  B.list.items[7].src[1] = B.list.items[7].src[2] = 0;
  Fit f;
  ASSERT_EQ(f.run(A, B), 1) << (f.fit.reason ? f.fit.reason : "");
  EXPECT_EQ(f.places[9].state, 2);
  EXPECT_FLOAT_EQ(f.places[9].prev[1], a[9 * 3 + 1]);
  EXPECT_EQ(f.places[9 + 1].state, 1);  // matched camera vertices of that primitive stay
  EXPECT_EQ(f.places[15 + 1].state, 1);
  EXPECT_EQ(f.places[21].state, 1);
  EXPECT_EQ(f.places[22].state, 3);
  EXPECT_EQ(f.places[23].state, 3);
  EXPECT_EQ(f.fit.n_object, 1u);
  EXPECT_EQ(f.fit.n_neighbour, 2u);
  // A second view of 30 primitives that turned too far: the fit fails
  // with its reason, or keeps the first view with keep_partial.
  const std::vector<float> a2 = points(70);
  Scene A2, B2;
  build(&A2, a, 40);
  build(&B2, moved(a, 0.05, 1.0, 0.0, 0.0), 40);
  std::vector<float> far(a2.begin() + 3 * 3 * 40, a2.end());
  Scene extraA, extraB;
  build(&extraA, far, 30, 8);
  build(&extraB, moved(far, 0.5, 0.0, 0.0, 0.0), 30, 8);
  for (uint32_t i = 0; i < 30; ++i) {
    for (int v = 0; v < 3; ++v) extraA.list.items[i].src[v] += 1000, extraB.list.items[i].src[v] += 1000;
    fg_prims_add(&A2.list, &extraA.list.items[i]);
    fg_prims_add(&B2.list, &extraB.list.items[i]);
  }
  EXPECT_EQ(f.run(A2, B2), 0);
  EXPECT_STREQ(f.fit.reason, "camera turned too far");
  FgFitParams p;
  fg_cam_defaults(&p);
  p.keep_partial = 1;
  ASSERT_EQ(f.run(A2, B2, &p), 1);
  EXPECT_EQ(f.fit.n_camera, 120u);
  EXPECT_EQ(f.places[3 * 45].view, -1);
}

}  // namespace
