// Camera fit between two captured frames: per view, one rigid motion
// (rotation and shift) carrying frame A's view-space points onto frame B's,
// found by deterministic sampling with Horn's closed-form absolute
// orientation and refined on the inliers; then B's vertices are classified
// as camera, object, neighbour or unchanged for placement.
#pragma once

#include <cstdint>

#include "render/gl/fg_pacing.h"

struct FgFitParams {
  int iterations;
  float inlier_px;
  float min_inlier_share;
  unsigned min_pairs;
  float max_turn;
  float max_shift;
  float object_tol;
  unsigned keep_partial;
  unsigned small_view_freeze;
};

struct FgViewFit {
  uint32_t id;
  unsigned items, pairs, inliers;
  int ok;
  float rect[4];
  double rot[4];    // unit quaternion w, x, y, z with w >= 0
  double shift[3];
  const char* reason;
};

struct FgFit {
  int ok;
  unsigned small_view_freeze;
  const char* reason;
  unsigned views, prims;
  unsigned n_camera, n_object, n_neighbour, n_unchanged;
  unsigned clamped, guessed;
  FgViewFit view[4];
};

// One vertex of B: state 0 unchanged, 1 camera, 2 object (prev is its
// position in A), 3 neighbour.
struct FgPlace {
  uint8_t state;
  int8_t view;
  uint8_t matched;
  float prev[3];
};

void fg_cam_defaults(FgFitParams* params);
// places holds 3 x B's count records. 1 when the result is ok.
int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgFitParams* params, FgFit* out, FgPlace* places);

// Rotation matrix (row-major) of a unit quaternion w, x, y, z.
void q_to_m(const double q[4], double m[9]);
// Horn's absolute orientation of n >= 3 point pairs (a[i] -> b[i], xyz
// triples): the quaternion (w >= 0) and shift with b = R a + T. 0 when the
// eigenvector is degenerate.
int fg_horn(const double* a, const double* b, int n, double q[4], double t[3]);
