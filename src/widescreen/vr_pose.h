#pragma once
// Head-mounted-display poses turned into the geometry engine's fixed-point
// camera parameters, and boxes and rays tested against a view. Pure maths,
// no state. Quaternions are x, y, z, w; positions in metres; matrices are
// nine doubles, row-major. The engine's Y and Z axes point the other way
// from the headset's.

#include <cstdint>

// One eye's view in the engine's units.
struct PsxVrView {
  uint32_t size;  // 176
  int32_t rotation_q12[9];
  int32_t translation[3];
  uint32_t translation_valid;
  uint32_t spare;
  int32_t projection_q16[4];  // focal x, focal y, centre x, centre y
  uint32_t projection_valid;
  double rotation[9];
  double translation_f[3];
};
static_assert(sizeof(PsxVrView) == 176, "PsxVrView is a 176-byte record");

namespace vr {
// Rotation matrix of a quaternion whose squared norm lies in [0.5, 1.5]
// (normalised first); false leaves `out` untouched.
bool matrix(const double q[4], double out[9]);
}  // namespace vr

// Pose B seen from pose A, for a picture of `width` x `height` pixels with
// the field of view's four angles (left, right, up, down; radians).
int vr_pose_to_view(const double qa[4], const double pa[3], const double qb[4], const double pb[3],
                    const double fov_lrud[4], int width, double units_per_meter, int height, PsxVrView* out);
// Pose A seen from pose B, as a rotation and a translation in engine units.
int vr_pose_to_transform(const double qa[4], const double pa[3], const double qb[4], const double pb[3],
                         double rotation[9], double translation[3], double units_per_meter);
// limits: minimum and maximum determinant magnitude, maximum entry of the
// inverse.
int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]);
// 1 visible, 0 not, -1 undecided. box: min x, y, z, max x, y, z.
int psx_vr_box_visible(const int16_t box[6], const double r1[9], const double t1[3], const double r2[9],
                       const double t2[3], int width, double focal_x, double focal_y, double centre_x,
                       double centre_y, int height);
// 1 and the entry distance when the ray meets the box within [near, far].
int psx_vr_ray_box(const double origin[3], const double dir[3], const int16_t box[6], double* distance,
                   double near_limit, double far_limit);
