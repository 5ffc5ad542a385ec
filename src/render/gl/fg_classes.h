// Reprojection classes: for depth reprojection, every captured triangle of
// the newer (and, when it takes part, the older) real frame is sorted into
// what may move with the camera and what may not, as a list of triangles in
// class-buffer texels (twice the displayed resolution) carrying a class, an
// inverse depth and a view index. No OpenGL here: the caller rasterises the
// list. Render thread only.
#pragma once

#include <cstdint>

#include "render/gl/fg_capture.h"
#include "render/gl/fg_placement.h"

namespace glr {

enum RpClass {
  kRpKeep = 0,      // copied from the source picture
  kRpWarp = 1,      // static world, moved by its view's camera motion
  kRpObject = 2,    // moves by itself: the replay draws it
  kRpMoving2D = 3,  // a small 2D element that moved: the replay draws it
  kRpFar = 4,       // large moving geometry, warped as if infinitely far
};

// One newer vertex's kind, looked up by source id from the older frame.
struct RpVmEntry {
  uint32_t id;
  uint8_t state;
  int8_t view;
};

// The class-pass vertex list: five floats per vertex (x, y in class-buffer
// texels, inverse depth, class, view), three vertices a triangle in drawing
// order. s_rp_vn counts vertices, s_rp_vcap floats.
extern float* s_rp_v;
extern uint32_t s_rp_vn, s_rp_vcap;
// The moving-2D flag of each newer primitive, valid for s_rp_needle_n
// primitives (the newer list of the last class pass).
extern uint8_t* s_rp_needle;
extern uint32_t s_rp_needle_n, s_rp_needle_cap;
// The newer vertices' kinds by source id, and the depth-ratio scratch.
extern RpVmEntry* s_rp_vm;
extern uint32_t s_rp_vmcap;
extern float* s_rp_pzr;
extern uint32_t s_rp_pzr_cap;
// The newer list's last depth scale.
extern float s_rp_pzs_last;

struct RpClassInput {
  const FgFrameList* newer;
  const FgFrameList* older;  // may be null
  const FgFit* fit;          // the fit of older -> newer
  const FgPlace* places;     // three per newer primitive
  const int* estimate;       // four flags: the view has a projection estimate
  float x_off;               // texel offset of the displayed area (native pixels)
};

// Whether newer primitive k moves by itself rather than with the camera.
int rp_is_car(const FgFrameList* list, uint32_t k, const FgFit* fit, const FgPlace* places);
// The median ratio of source depth to precise depth (1 with 15 samples or fewer).
float rp_pz_scale(const FgFrameList* list);
// A class-0 rectangle (two triangles) after vertex *n of the list, which
// moves on by six; 0 when the list cannot grow.
int rp_push_quad(uint32_t* n, float x0, float y0, float x1, float y1);
// Sort orders: floats ascending; vertex-map entries by source id.
int rp_float_cmp(const void* a, const void* b);
int rp_vm_cmp(const void* a, const void* b);
// Starts the vertex list with the newer frame's classes and both frames'
// masks; 0 refuses the reprojection (the work arrays could not grow).
int rp_classes_newer(const RpClassInput* in);
// Rebuilds the vertex list with the older frame's classes (its own class
// buffer); 0 drops the older frame.
int rp_classes_older(const RpClassInput* in);
// Frees every work array and zeroes its capacity.
void rp_classes_free();

}  // namespace glr
