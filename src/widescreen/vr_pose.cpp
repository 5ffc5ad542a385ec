/*
 * Derives one pose's view of another from quaternions and positions, and tests boxes and rays
 * against such views. vr_pose_to_view and vr_pose_to_transform share one path: vr::matrix turns
 * both quaternions into matrices, then flip_product_t and flip_rotate_t take the difference and
 * change to the engine's axes. The inverse, box and ray functions stand apart and work on plain
 * arrays. Arguments are checked first and results are built in locals, so a refused call leaves
 * the caller's output as it was.
 */
#include "widescreen/vr_pose.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// The diagonal of S, which negates Y and Z. S is its own inverse, so S * R * S is the same
// rotation expressed in the flipped axes.
constexpr double kSign[3] = {1.0, -1.0, -1.0};

bool finite_all(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Halves away from zero.
int32_t round_away(double v) { return static_cast<int32_t>(std::round(v)); }

// out = S * A^T * B * S.
void flip_product_t(const double a[9], const double b[9], double out[9]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      // Indexing a by k * 3 + i walks down its column, which gives the transpose without building
      // it. For a rotation the transpose is the inverse.
      for (int k = 0; k < 3; ++k) s += a[k * 3 + i] * b[k * 3 + j];
      out[i * 3 + j] = kSign[i] * kSign[j] * s;
    }
}

// out = S * A^T * d * scale.
void flip_rotate_t(const double a[9], const double d[3], double scale, double out[3]) {
  for (int i = 0; i < 3; ++i) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) s += a[k * 3 + i] * d[k];
    out[i] = kSign[i] * s * scale;
  }
}

bool scale_ok(double u) { return std::isfinite(u) && u >= 1.0 && u <= 65536.0; }

}  // namespace

namespace vr {

bool matrix(const double q[4], double out[9]) {
  if (!q || !out || !finite_all(q, 4)) return false;
  const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // Written as a negated range so that a NaN or an overflowed sum fails too. It also rules out a
  // zero quaternion before the division below.
  if (!(n >= 0.5 && n <= 1.5)) return false;
  const double inv = 1.0 / std::sqrt(n);
  const double x = q[0] * inv, y = q[1] * inv, z = q[2] * inv, w = q[3] * inv;
  const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                       2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  std::memcpy(out, m, sizeof(m));
  return true;
}

}  // namespace vr

int vr_pose_to_view(const double qa[4], const double pa[3], const double qb[4], const double pb[3],
                    const double fov[4], int width, double upm, int height, PsxVrView* out) {
  if (!qa || !pa || !qb || !pb || !fov || !out) return 0;
  double ra[9], rb[9];
  if (!vr::matrix(qa, ra) || !vr::matrix(qb, rb)) return 0;
  if (!scale_ok(upm) || width < 1 || width > 1024 || height < 1 || height > 512) return 0;
  if (!finite_all(pa, 3) || !finite_all(pb, 3)) return 0;
  // 1.56 stays just short of a right angle (about 1.5708), where the tangent runs off to infinity.
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(fov[i]) || !(std::fabs(fov[i]) < 1.56)) return 0;
  const double l = std::tan(fov[0]), r = std::tan(fov[1]), u = std::tan(fov[2]), d = std::tan(fov[3]);
  // These differences are the picture's width and height at unit distance and the divisors for the
  // focal lengths, so swapped or nearly equal angles are refused.
  if (!(r - l > 0.05) || !(u - d > 0.05)) return 0;

  PsxVrView v{};
  flip_product_t(ra, rb, v.rotation);
  // Twelve fraction bits: 1.0 becomes 4096.
  for (int i = 0; i < 9; ++i) v.rotation_q12[i] = round_away(v.rotation[i] * 4096.0);
  const double delta[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
  flip_rotate_t(ra, delta, upm, v.translation_f);
  for (int i = 0; i < 3; ++i) {
    // Tested before rounding, because converting an out-of-range double to int32_t is undefined.
    if (!(std::fabs(v.translation_f[i]) <= 65536.0)) return 0;
    v.translation[i] = round_away(v.translation_f[i]);
  }
  // The centre is measured from the middle of the picture. With width 320 and tangents l = -1.25,
  // r = 0.75, fx is 160 and the x centre is 200 - 160 = 40; a symmetric view gives 0.
  const double fx = width / (r - l), fy = height / (u - d);
  const double proj[4] = {fx, fy, -l * fx - width / 2.0, u * fy - height / 2.0};
  for (int i = 0; i < 4; ++i) {
    // 32767 * 65536 still fits in an int32_t, so the Q16 conversion cannot overflow.
    if (!std::isfinite(proj[i]) || !(std::fabs(proj[i]) <= 32767.0)) return 0;
    v.projection_q16[i] = round_away(proj[i] * 65536.0);
  }
  v.size = sizeof(PsxVrView);
  v.translation_valid = 1;
  v.spare = 0;
  v.projection_valid = 1;
  *out = v;
  return 1;
}

int vr_pose_to_transform(const double qa[4], const double pa[3], const double qb[4], const double pb[3],
                         double rotation[9], double translation[3], double upm) {
  if (!qa || !pa || !qb || !pb || !rotation || !translation) return 0;
  double ra[9], rb[9];
  if (!vr::matrix(qa, ra) || !vr::matrix(qb, rb)) return 0;
  if (!scale_ok(upm) || !finite_all(pa, 3) || !finite_all(pb, 3)) return 0;
  // The roles of A and B are swapped here and in both helpers, so the result is the exact inverse
  // of the transform vr_pose_to_view computes, apart from rounding.
  const double delta[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
  double t[3], m[9];
  flip_rotate_t(rb, delta, upm, t);
  for (double c : t)
    if (!(std::fabs(c) <= 65536.0)) return 0;
  flip_product_t(rb, ra, m);
  std::memcpy(rotation, m, sizeof(m));
  std::memcpy(translation, t, sizeof(t));
  return 1;
}

int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]) {
  if (!m || !limits || !out || !finite_all(m, 9)) return 0;
  const double det_min = limits[0], det_max = limits[1], entry_max = limits[2];
  // An infinite det_max or entry_max passes and means no upper limit, while a NaN is refused.
  if (!std::isfinite(det_min) || det_min < 0.0 || !(det_max > 0.0) || !(entry_max > 0.0)) return 0;
  const double det =
      m[0] * (m[4] * m[8] - m[5] * m[7]) + m[1] * (m[5] * m[6] - m[3] * m[8]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
  const double mag = std::fabs(det);
  if (!std::isfinite(mag) || mag < det_min || mag > det_max) return 0;
  // The cofactors are already transposed, so dividing each by the determinant gives the inverse in
  // place order.
  const double adj[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  double inv[9];
  for (int i = 0; i < 9; ++i) {
    inv[i] = adj[i] / det;
    // With det_min at 0 a singular matrix gets this far; its divisions by zero give infinities or
    // NaNs, which are refused here.
    if (!std::isfinite(inv[i]) || !(std::fabs(inv[i]) <= entry_max)) return 0;
  }
  std::memcpy(out, inv, sizeof(inv));
  return 1;
}

int psx_vr_box_visible(const int16_t box[6], const double r1[9], const double t1[3], const double r2[9],
                       const double t2[3], int width, double fx, double fy, double cx, double cy, int height) {
  if (!box || !r1 || !t1 || !r2 || !t2) return -1;
  if (width <= 0 || height <= 0) return -1;
  if (!finite_all(r1, 9) || !finite_all(t1, 3) || !finite_all(r2, 9) || !finite_all(t2, 3)) return -1;
  const double cam[4] = {fx, fy, cx, cy};
  if (!finite_all(cam, 4) || !(fx > 0.0) || !(fy > 0.0)) return -1;
  for (int a = 0; a < 3; ++a)
    if (box[3 + a] < box[a]) return -1;
  // One bit per limit: front, left, right, top, bottom. A bit is set once any corner is inside
  // that limit, so the box is rejected when all eight corners lie outside the same one. A box near
  // a corner of the view may therefore count as visible without touching it.
  unsigned bits = 0;
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose minimum or maximum per axis, giving the eight corners.
    const double c[3] = {static_cast<double>(box[(i & 1) ? 3 : 0]), static_cast<double>(box[(i & 2) ? 4 : 1]),
                         static_cast<double>(box[(i & 4) ? 5 : 2])};
    double v[3], p[3];
    for (int r = 0; r < 3; ++r) v[r] = r1[r * 3] * c[0] + r1[r * 3 + 1] * c[1] + r1[r * 3 + 2] * c[2] + t1[r];
    for (int r = 0; r < 3; ++r) p[r] = r2[r * 3] * v[0] + r2[r * 3 + 1] * v[1] + r2[r * 3 + 2] * v[2] + t2[r];
    const double X = p[0], Y = p[1], Z = p[2];
    if (!finite_all(p, 3) || std::fabs(X) >= 32760.0 || std::fabs(Y) >= 32760.0 || std::fabs(Z) >= 65530.0)
      return -1;
    if (Z >= -1.0) bits |= 1;
    // The screen test cx + fx * X / Z >= -2 multiplied through by Z, so corners at or behind the
    // eye need no division. With fx = cx = 160 and Z = 100, X = -100 gives 200 and passes; X =
    // -102 gives -120 and fails.
    if ((cx + 2.0) * Z + fx * X >= -2.0) bits |= 2;
    if ((width - cx + 2.0) * Z - fx * X >= -2.0) bits |= 4;
    if ((cy + 2.0) * Z + fy * Y >= -2.0) bits |= 8;
    if ((height - cy + 2.0) * Z - fy * Y >= -2.0) bits |= 16;
  }
  return bits == 31 ? 1 : 0;
}

int psx_vr_ray_box(const double origin[3], const double dir[3], const int16_t box[6], double* distance,
                   double near_limit, double far_limit) {
  if (!origin || !dir || !box || !distance) return 0;
  if (!finite_all(origin, 3) || !finite_all(dir, 3) || !std::isfinite(near_limit) || !std::isfinite(far_limit))
    return 0;
  if (near_limit > far_limit) return 0;
  for (int a = 0; a < 3; ++a) {
    const double lo = box[a], hi = box[3 + a];
    if (hi < lo) return 0;
    // A ray parallel to this pair of faces never crosses them, so it can hit just when its origin
    // already lies between them.
    if (std::fabs(dir[a]) < 1e-9) {
      if (origin[a] < lo || origin[a] > hi) return 0;
      continue;
    }
    double t0 = (lo - origin[a]) / dir[a], t1 = (hi - origin[a]) / dir[a];
    // A negative direction meets the high face first.
    if (t0 > t1) std::swap(t0, t1);
    // The interval shrinks to the part inside every axis checked so far. The result is in
    // multiples of dir's length, and is the given near limit when the ray is already inside the
    // box there.
    if (t0 > near_limit) near_limit = t0;
    if (t1 < far_limit) far_limit = t1;
    if (near_limit > far_limit) return 0;
  }
  *distance = near_limit;
  return 1;
}
