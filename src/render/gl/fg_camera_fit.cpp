/*
 * Estimates, for each view, the rigid motion between two primitive lists, then labels every vertex
 * of the second list by how it follows that motion. Control enters at fg_cam_fit, which finds the
 * views and runs fit_view on each; that pairs points by source id, samples triples through
 * horn_pairs and fg_horn, and refits on the inliers. The classification then reads the pairs, the
 * gather map and the pair index that fit_view has just filled, so it must run before the next view
 * is fitted. Failures travel as a reason string in the view's record and, for views large enough,
 * in the whole result.
 */
#include "render/gl/fg_camera_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A vertex with a nonzero source id. The same id can occur at several positions, so id and
// position together identify a point; h is only carried along.
struct SrcPoint {
  uint32_t id;
  float x, y, z, h;
  uint32_t order;  // gathering order: equal points keep the first one's h
};

struct Pair {
  double a[3], b[3], h;
  double r2;  // the squared inlier radius: one pixel at the point's depth
  SrcPoint bp;  // the b-point, for the classification's look-up
  bool inlier;
};

// The id is the leading key, which lets fit_view binary-search the sorted list by id alone and
// walk all positions of one id as a run.
bool src_cmp(const SrcPoint& l, const SrcPoint& r) {
  if (l.id != r.id) return l.id < r.id;
  if (l.x != r.x) return l.x < r.x;
  if (l.y != r.y) return l.y < r.y;
  return l.z < r.z;
}
bool same_point(const SrcPoint& l, const SrcPoint& r) { return l.id == r.id && l.x == r.x && l.y == r.y && l.z == r.z; }

// The view's source points of a list, sorted, equal points kept once;
// gmap (when given) maps each gathered vertex, in gathering order, to its
// point's index.
void gather(const FgPrimList* l, uint32_t view, std::vector<SrcPoint>* out, std::vector<uint32_t>* gmap = nullptr) {
  out->clear();
  out->reserve(3 * static_cast<size_t>(l->count));
  for (uint32_t i = 0; i < l->count; ++i) {
    const FgPrim& p = l->items[i];
    if (p.view != view) continue;
    for (int v = 0; v < 3; ++v)
      if (p.src[v])
        out->push_back({p.src[v], p.pos[3 * v], p.pos[3 * v + 1], p.pos[3 * v + 2], p.proj[v],
                        static_cast<uint32_t>(out->size())});
  }
  // A stable order without the merge sort's scratch: ties go by gathering order.
  std::sort(out->begin(), out->end(), [](const SrcPoint& l, const SrcPoint& r) {
    return src_cmp(l, r) || (!src_cmp(r, l) && l.order < r.order);
  });
  if (gmap) {
    gmap->resize(out->size());
    // Has to run before the duplicates are erased, while each gathered vertex still has an entry.
    // Example: if gathered vertices 0 and 2 are equal and sort before vertex 1, the sorted orders
    // are 0, 2, 1 and gmap becomes {0, 1, 0}.
    uint32_t u = 0;
    for (size_t k = 0; k < out->size(); ++k) {
      if (k > 0 && !same_point((*out)[k - 1], (*out)[k])) ++u;
      (*gmap)[(*out)[k].order] = u;
    }
  }
  out->erase(std::unique(out->begin(), out->end(), same_point), out->end());
}

struct Motion {
  double q[4], r[9], t[3];
};

// Depth divided by h converts pixels to view units: at depth 500 with h 1000, one pixel gives a
// radius of 0.5 and a stored square of 0.25. The floors of 1 keep the radius from collapsing near
// the eye and the division away from zero.
double inlier_r2(const Pair& p, double inlier_px) {
  const double r = inlier_px * std::max(std::fabs(p.b[2]), 1.0) / std::max(p.h, 1.0);
  return r * r;
}

// Moves the A point by the motion and compares squared distances, so no root is needed. The
// comparison is strict, and a NaN error counts as an outlier.
bool is_inlier(const Pair& p, const Motion& m) {
  double e2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double e = m.r[3 * i] * p.a[0] + m.r[3 * i + 1] * p.a[1] + m.r[3 * i + 2] * p.a[2] + m.t[i] - p.b[i];
    e2 += e * e;
  }
  return e2 < p.r2;
}

// Solves for the motion of the n pairs named by idx. On failure m is left as it was, because
// fg_horn writes its results only once it can succeed.
bool horn_pairs(const std::vector<Pair>& pairs, const unsigned* idx, int n, Motion* m) {
  // The sampling's three pairs stay on the stack.
  double a3[9], b3[9];
  // The refinement's copies reuse one buffer per thread (no page faults
  // on every fit).
  thread_local std::vector<double> av, bv;
  double* a = a3;
  double* b = b3;
  if (n > 3) {
    av.resize(3 * static_cast<size_t>(n));
    bv.resize(3 * static_cast<size_t>(n));
    a = av.data();
    b = bv.data();
  }
  for (int i = 0; i < n; ++i) {
    const Pair& p = pairs[idx[i]];
    std::memcpy(&a[3 * i], p.a, sizeof p.a);
    std::memcpy(&b[3 * i], p.b, sizeof p.b);
  }
  if (!fg_horn(a, b, n, m->q, m->t)) return false;
  q_to_m(m->q, m->r);
  return true;
}

// Approximates the median with one histogram pass instead of a sort, to within a 64th of the depth
// range. Depths 10, 20 and 74 span 64 and fall in bins 0, 9 and 63; the running count reaches half
// at bin 9, and its centre gives 19.5.
double median_depth(const std::vector<SrcPoint>& pts) {
  if (pts.empty()) return 0.0;
  float lo = pts[0].z, hi = pts[0].z;
  for (const SrcPoint& p : pts) {
    lo = std::min(lo, p.z);
    hi = std::max(hi, p.z);
  }
  // Equal depths would make the span zero and the bin index a division by zero.
  if (lo == hi) return lo;
  unsigned bins[64] = {};
  const double span = static_cast<double>(hi) - lo;
  // The factor just under 64 puts the largest depth in bin 63 rather than past the end of the
  // array.
  for (const SrcPoint& p : pts) ++bins[static_cast<int>((p.z - lo) / span * 63.999)];
  unsigned run = 0;
  int i = 0;
  for (; i < 64; ++i) {
    run += bins[i];
    if (2 * run >= pts.size()) break;
  }
  return lo + (i + 0.5) * span / 64.0;
}

// Fits one view; fills the view's record and the pairs (in b-point order).
void fit_view(const FgPrimList* A, const FgPrimList* B, const FgFitParams* prm, FgViewFit* vf,
              std::vector<Pair>* pairs, std::vector<SrcPoint>* bpts, std::vector<uint32_t>* gmap,
              std::vector<int32_t>* pair_of_b) {
  thread_local std::vector<SrcPoint> apts;
  gather(A, vf->id, &apts);
  gather(B, vf->id, bpts, gmap);
  pair_of_b->assign(bpts->size(), -1);
  vf->items = static_cast<unsigned>(bpts->size());
  const auto fail = [vf](const char* why) {
    vf->ok = 0;
    vf->reason = why;
  };
  pairs->clear();
  pairs->reserve(bpts->size());
  for (size_t bi = 0; bi < bpts->size(); ++bi) {
    const SrcPoint& bp = (*bpts)[bi];
    // Searching by id alone is valid because gather sorts by id first.
    auto it = std::lower_bound(apts.begin(), apts.end(), bp,
                               [](const SrcPoint& l, const SrcPoint& r) { return l.id < r.id; });
    float d1 = INFINITY, d2 = INFINITY;
    const SrcPoint* best = nullptr;
    for (; it != apts.end() && it->id == bp.id; ++it) {
      const float dx = it->x - bp.x, dy = it->y - bp.y, dz = it->z - bp.z;
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (d < d1) {
        d2 = d1;
        d1 = d;
        best = &*it;
      } else if (d < d2) {
        d2 = d;
      }
    }
    // Ambiguous matches are dropped: the nearest candidate must be the only one or at most half as
    // far as the second. Distances 2 and 5 pass, 3 and 5 do not. Nothing reserves a candidate, so
    // two B points may pair with the same A point.
    if (!best || !(std::isinf(d2) || d1 <= 0.5f * d2)) continue;
    Pair p{};
    p.a[0] = best->x, p.a[1] = best->y, p.a[2] = best->z;
    p.b[0] = bp.x, p.b[1] = bp.y, p.b[2] = bp.z;
    p.h = bp.h;
    p.r2 = inlier_r2(p, prm->inlier_px);
    p.bp = bp;
    (*pair_of_b)[bi] = static_cast<int32_t>(pairs->size());
    pairs->push_back(p);
  }
  vf->pairs = static_cast<unsigned>(pairs->size());
  if (vf->pairs < prm->min_pairs) return fail("few pairs");
  if (prm->iterations < 1) return fail("no consistent camera");
  const unsigned n = vf->pairs;
  // The seed depends only on the pair count, so the same input draws the same triples and gives
  // the same fit.
  uint32_t s = n ^ 0x9E3779B9u;
  Motion best{};
  unsigned best_count = 0;
  for (int trial = 0; trial < prm->iterations; ++trial) {
    unsigned idx[3];
    for (unsigned& k : idx) {
      s = s * 1664525u + 1013904223u;
      // The low bits of such a generator repeat with short periods, so they are shifted out before
      // the modulo.
      k = (s >> 8) % n;
    }
    // A repeated index leaves fewer than three distinct pairs; the draw still uses up one trial.
    if (idx[0] == idx[1] || idx[0] == idx[2] || idx[1] == idx[2]) continue;
    // Only a trial that beats the best so far changes anything: once it
    // can no longer, its count is not needed (the outcome is the same).
    if (best_count >= n) continue;
    Motion m;
    if (!horn_pairs(*pairs, idx, 3, &m)) continue;
    unsigned count = 0;
    // With 100 pairs and a best of 80, counting stops at the 20th miss, since the rest could at
    // most tie. Ties keep the earlier trial.
    for (unsigned i = 0; i < n && count + (n - i) > best_count; ++i) count += is_inlier((*pairs)[i], m) ? 1 : 0;
    if (count > best_count) {
      best_count = count;
      best = m;
    }
  }
  if (best_count < 3) return fail("no consistent camera");
  thread_local std::vector<unsigned> in;
  // The first refit replaces a motion based on three pairs by one based on all its inliers; the
  // second pass selects inliers again under that better motion. If a refit cannot be made, the
  // previous motion stays.
  for (int pass = 0; pass < 2; ++pass) {
    in.clear();
    for (unsigned i = 0; i < n; ++i)
      if (is_inlier((*pairs)[i], best)) in.push_back(i);
    Motion m;
    if (in.size() > 2 && horn_pairs(*pairs, in.data(), static_cast<int>(in.size()), &m)) best = m;
  }
  unsigned inliers = 0;
  // Flags are set after the last refit, so they agree with the rotation and shift stored below.
  for (Pair& p : *pairs) {
    p.inlier = is_inlier(p, best);
    inliers += p.inlier ? 1 : 0;
  }
  vf->inliers = inliers;
  std::memcpy(vf->rot, best.q, sizeof vf->rot);
  std::memcpy(vf->shift, best.t, sizeof vf->shift);
  const double median = median_depth(*bpts);
  const double shift = std::sqrt(best.t[0] * best.t[0] + best.t[1] * best.t[1] + best.t[2] * best.t[2]);
  // Both limits must hold. With 40 pairs, a share of 0.5 asks for 20 inliers, but a min_pairs of
  // 24 still rejects 22.
  if (static_cast<float>(vf->pairs) * prm->min_inlier_share > static_cast<float>(inliers) ||
      inliers < prm->min_pairs)
    return fail("few inliers");
  // The turn angle is twice the arc cosine of w, in radians. Rounding can leave w slightly above
  // 1, where acos would return NaN, hence the clamp.
  if (2.0 * std::acos(std::min(1.0, std::fabs(best.q[0]))) > prm->max_turn) return fail("camera turned too far");
  // The shift limit scales with the scene: at a median depth of 200 and a max_shift of 0.5, up to
  // 100 units pass.
  if (median > 0.0 && shift > median * prm->max_shift) return fail("camera moved too far");
  vf->ok = 1;
  vf->reason = nullptr;
}

void clear_places(FgPlace* places, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) places[i] = FgPlace{0, -1, 0, {0, 0, 0}};
}

}  // namespace

// Does not normalise, so q must already have unit length; otherwise the matrix also scales.
void q_to_m(const double q[4], double m[9]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  m[0] = 1 - 2 * (y * y + z * z);
  m[1] = 2 * (x * y - w * z);
  m[2] = 2 * (x * z + w * y);
  m[3] = 2 * (x * y + w * z);
  m[4] = 1 - 2 * (x * x + z * z);
  m[5] = 2 * (y * z - w * x);
  m[6] = 2 * (x * z - w * y);
  m[7] = 2 * (y * z + w * x);
  m[8] = 1 - 2 * (x * x + y * y);
}

// Removes both centroids, solves for the rotation as the main eigenvector of a symmetric 4x4
// matrix, then derives the shift. q and t are untouched when it returns 0.
int fg_horn(const double* a, const double* b, int n, double q[4], double t[3]) {
  if (n < 3) return 0;
  double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      ca[k] += a[3 * i + k];
      cb[k] += b[3 * i + k];
    }
  for (int k = 0; k < 3; ++k) {
    ca[k] /= n;
    cb[k] /= n;
  }
  double S[3][3] = {};
  // Rows follow a and columns follow b; swapping them would yield the inverse rotation.
  for (int i = 0; i < n; ++i)
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < 3; ++r) S[p][r] += (a[3 * i + p] - ca[p]) * (b[3 * i + r] - cb[r]);
  const double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2], Syx = S[1][0], Syy = S[1][1], Syz = S[1][2],
               Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
  double N[4][4] = {{Sxx + Syy + Szz, Syz - Szy, Szx - Sxz, Sxy - Syx},
                    {Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz},
                    {Szx - Sxz, Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy},
                    {Sxy - Syx, Szx + Sxz, Syz + Szy, -Sxx - Syy + Szz}};
  double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  // Jacobi iteration: each rotation zeroes one off-diagonal element but disturbs others, so sweeps
  // repeat until their squared sum is negligible, 50 at most.
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0;
    for (const auto& pq : kPairs) off += N[pq[0]][pq[1]] * N[pq[0]][pq[1]];
    if (off < 1e-30) break;
    for (const auto& pq : kPairs) {
      const int p = pq[0], r = pq[1];
      if (std::fabs(N[p][r]) < 1e-300) continue;
      const double theta = (N[r][r] - N[p][p]) / (2.0 * N[p][r]);
      // Takes the smaller root, which keeps the rotation within 45 degrees. For diagonal 2, 2 and
      // off-diagonal 1, theta is 0 and tt is 1, giving eigenvalues 1 and 3.
      const double tt = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
      const double c = 1.0 / std::sqrt(tt * tt + 1.0), s = tt * c;
      for (int k = 0; k < 4; ++k) {
        const double kp = N[k][p], kq = N[k][r];
        N[k][p] = c * kp - s * kq;
        N[k][r] = s * kp + c * kq;
      }
      for (int k = 0; k < 4; ++k) {
        const double pk = N[p][k], qk = N[r][k];
        N[p][k] = c * pk - s * qk;
        N[r][k] = s * pk + c * qk;
      }
      // V gathers the rotations, so its column i stays the eigenvector for N[i][i].
      for (int k = 0; k < 4; ++k) {
        const double kp = V[k][p], kq = V[k][r];
        V[k][p] = c * kp - s * kq;
        V[k][r] = s * kp + c * kq;
      }
    }
  }
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (N[i][i] > N[best][best]) best = i;
  double v[4] = {V[0][best], V[1][best], V[2][best], V[3][best]};
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
  // Written as a negation so that a NaN length is rejected too.
  if (!(len > 0.0)) return 0;
  // q and -q are the same rotation; the sign is chosen to keep w non-negative.
  const double sign = v[0] < 0 ? -1.0 : 1.0;
  for (int i = 0; i < 4; ++i) q[i] = sign * v[i] / len;
  double R[9];
  q_to_m(q, R);
  for (int i = 0; i < 3; ++i) t[i] = cb[i] - (R[3 * i] * ca[0] + R[3 * i + 1] * ca[1] + R[3 * i + 2] * ca[2]);
  return 1;
}

// The values are positional, so they must follow the field order of FgFitParams. The turn limit of
// 0.35 radians is about 20 degrees.
void fg_cam_defaults(FgFitParams* p) {
  *p = FgFitParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0};
}

int fg_cam_fit(const FgPrimList* A, const FgPrimList* B, const FgFitParams* prm, FgFit* out, FgPlace* places) {
  *out = FgFit{};
  out->small_view_freeze = prm->small_view_freeze;
  out->prims = B->count;
  const uint32_t nv = 3 * B->count;
  // Done before any early return, so a failed fit leaves every vertex unchanged.
  clear_places(places, nv);
  // Views with sources, in order of first appearance, and their primitives.
  uint32_t ids[4];
  unsigned view_prims[4] = {};
  unsigned views = 0;
  for (uint32_t i = 0; i < B->count; ++i) {
    const FgPrim& p = B->items[i];
    if (!p.src[0] && !p.src[1] && !p.src[2]) continue;
    unsigned j = 0;
    while (j < views && ids[j] != p.view) ++j;
    if (j == views) {
      // The result holds four view records; a fifth view rejects the whole fit.
      if (views == 4) {
        out->reason = "too many views";
        return 0;
      }
      ids[views++] = p.view;
    }
    ++view_prims[j];
  }
  if (views == 0) {
    out->reason = "no projections";
    return 0;
  }
  out->views = views;
  int failed = 0;
  try {
    // Working arrays are kept per thread between fits: the driver fits once
    // per plan on the render thread, and fresh large arrays would fault in
    // their pages every time.
    thread_local std::vector<Pair> pairs;
    thread_local std::vector<SrcPoint> bpts;
    thread_local std::vector<uint32_t> gmap;
    thread_local std::vector<int32_t> pair_of_b;
    for (unsigned j = 0; j < views; ++j) {
      FgViewFit& vf = out->view[j];
      vf.id = ids[j];
      for (uint32_t i = 0; i < B->count; ++i)
        if (B->items[i].view == ids[j]) {
          std::memcpy(vf.rect, B->items[i].rect, sizeof vf.rect);
          break;
        }
      fit_view(A, B, prm, &vf, &pairs, &bpts, &gmap, &pair_of_b);
      if (!vf.ok) {
        // A failed view with fewer than min_pairs sourced primitives does not fail the fit; its
        // vertices just stay unchanged. The first larger failure supplies the overall reason.
        if (view_prims[j] >= prm->min_pairs && !failed) {
          failed = 1;
          out->reason = vf.reason;
        }
        continue;
      }
      // B's sourced vertices of this view, in gathering order: g indexes gmap.
      uint32_t g = 0;
      // The loops and both skip tests must match those in gather exactly, or g would point at
      // another vertex's entry.
      for (uint32_t i = 0; i < B->count; ++i) {
        const FgPrim& p = B->items[i];
        if (p.view != ids[j]) continue;
        for (int v = 0; v < 3; ++v) {
          if (!p.src[v]) continue;
          FgPlace& pl = places[3 * i + v];
          // Every sourced vertex starts as camera, even without a pair; matched records the
          // difference for the neighbour step below.
          pl.state = 1;
          pl.view = static_cast<int8_t>(j);
          const int32_t pi = pair_of_b[gmap[g++]];
          if (pi < 0) continue;
          const Pair& pr = pairs[static_cast<size_t>(pi)];
          pl.matched = 1;
          if (pr.inlier) continue;
          const double dx = pr.a[0] - p.pos[3 * v], dy = pr.a[1] - p.pos[3 * v + 1], dz = pr.a[2] - p.pos[3 * v + 2];
          // An outlier counts as an object only if its old position is near: at depth 100 with a
          // tolerance of 0.25, within 26 units. Farther ones remain camera with matched set.
          if (std::sqrt(dx * dx + dy * dy + dz * dz) < std::fabs(p.pos[3 * v + 2]) * prm->object_tol + 1.0) {
            pl.state = 2;
            pl.prev[0] = static_cast<float>(pr.a[0]);
            pl.prev[1] = static_cast<float>(pr.a[1]);
            pl.prev[2] = static_cast<float>(pr.a[2]);
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    failed = 1;
    out->reason = "out of memory";
    for (unsigned j = 0; j < views; ++j)
      if (!out->view[j].ok && !out->view[j].reason) out->view[j].reason = "out of memory";
  }
  out->ok = !failed;
  if (failed) {
    unsigned fitted = 0;
    for (unsigned j = 0; j < views; ++j) fitted += out->view[j].ok ? 1 : 0;
    // With keep_partial, one fitted view is enough for success; ok is then 1 while reason still
    // tells what failed.
    if (prm->keep_partial && fitted > 0) {
      for (uint32_t k = 0; k < nv; ++k)
        if (places[k].view >= 0 && !out->view[places[k].view].ok) places[k] = FgPlace{0, -1, 0, {0, 0, 0}};
      out->ok = 1;
    } else {
      clear_places(places, nv);
      return 0;
    }
  }
  for (uint32_t i = 0; i < B->count; ++i) {
    FgPlace* pl = &places[3 * i];
    const FgPrim& p = B->items[i];
    // Beside an object vertex, an unmatched camera vertex is only a guess and becomes a neighbour.
    // States 2, 1 unmatched, 1 matched turn into 2, 3, 1.
    if (pl[0].state == 2 || pl[1].state == 2 || pl[2].state == 2)
      for (int v = 0; v < 3; ++v)
        if (pl[v].state == 1 && !pl[v].matched) pl[v].state = 3;
    const int placed = (pl[0].state != 0) + (pl[1].state != 0) + (pl[2].state != 0);
    if (placed == 1 || placed == 2) {
      // A primitive belongs to one view, so whichever placed vertex is found gives the same index.
      const int8_t view = pl[2].view >= 0 ? pl[2].view : (pl[1].view >= 0 ? pl[1].view : pl[0].view);
      for (int v = 0; v < 3; ++v)
        if (pl[v].state == 0 && !p.src[v]) {
          pl[v].state = 3;
          pl[v].view = view;
        }
    }
  }
  // Counted after the neighbour changes, so the four totals add up to three per primitive.
  for (uint32_t k = 0; k < nv; ++k) {
    switch (places[k].state) {
      case 1: ++out->n_camera; break;
      case 2: ++out->n_object; break;
      case 3: ++out->n_neighbour; break;
      default: ++out->n_unchanged; break;
    }
  }
  return 1;
}
