// Vertex placement between two captured frames: every vertex of the fit's
// second list moved to where it would be a fraction alpha of the way from
// the first frame (camera vertices by the partial camera motion, object
// vertices along their own path, neighbours snapped to T-junctions or
// averaged, coincident vertices welded); the per-view affine maps depth
// reprojection applies on the GPU; and the matching of 2D primitives.
#pragma once

#include <cstdint>

#include "render/gl/fg_camera_fit.h"

// How far moved geometry drew back from each edge of a view's rectangle.
struct FgViewMargins {
  float left, top, right, bottom;
};
struct FgMargins {
  FgViewMargins view[4];
};
// The margins the primitive replay's placement reports.
extern FgMargins s_fg_margin;

void fg_cam_place(const FgPrimList* list, FgFit* fit, const FgPlace* places, float* px, float* py,
                  FgMargins* margins, double alpha);
int fg_view_affine(const FgFit* fit, int view, float M[9], float t[3], double alpha);
int fg_view_affine_older(const FgFit* fit, int view, float M[9], float t[3], double alpha);
void fg_hud_lerp(const FgPrimList* list, const FgPrimList* other, float* px, float* py, double alpha, float tol);
void fg_hud_match(const FgPrimList* list, const FgPrimList* other, uint8_t* flags, float tol);
