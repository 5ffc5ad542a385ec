/*
 * Computes screen positions for in-between frames by adding an offset to each captured vertex
 * instead of projecting it afresh. fg_cam_place fills the offsets in stages: camera and object
 * vertices first, then neighbours from those results, then a weld by position, and px and py take
 * the sums only in the last loop because every earlier stage looks vertices up by captured
 * position. The two affine functions express the same camera motion as a matrix and a translation,
 * one starting from each frame. fg_hud_lerp blends 2D primitives between two lists, and
 * fg_hud_match runs it to find which ones moved.
 */
#include "render/gl/fg_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Turn by alpha times the fitted angle about the fitted axis.
void partial_rotation(const double q[4], double alpha, double out[9]) {
  // The absolute value picks the shorter of the two turns that q and -q describe, and the cap at 1
  // keeps acos in its domain when rounding pushes q[0] past it. h is half the turn angle.
  const double k = std::min(1.0, std::fabs(q[0]));
  const double h = std::acos(k), s = std::sqrt(std::max(0.0, 1.0 - k * k));
  double qa[4] = {1, 0, 0, 0};
  // With almost no turn the axis is undefined and dividing by s would blow up, so qa stays the
  // identity.
  if (s > 1e-9) {
    // sigma negates the axis when q[0] was negative, to match the absolute value taken above. A 60
    // degree turn has h = 30 degrees, so alpha 0.5 gives phi = 15 degrees and qa describes a 30
    // degree turn.
    const double sigma = q[0] < 0 ? -1.0 : 1.0, phi = h * alpha, sp = std::sin(phi);
    qa[0] = std::cos(phi);
    for (int i = 1; i < 4; ++i) qa[i] = sigma * q[i] / s * sp;
  }
  q_to_m(qa, out);
}

void mul_t(const double a[9], const double b[9], double out[9]) {  // a x b^T
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = a[3 * r] * b[3 * c] + a[3 * r + 1] * b[3 * c + 1] + a[3 * r + 2] * b[3 * c + 2];
}

// Elements start at zero, which the offset and flag arrays rely on. A failed allocation gives null
// rather than an exception, so callers must test the result.
template <class T>
std::unique_ptr<T[]> alloc(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// One hash slot: the sum of the offsets filed under a quantised position and their count n, from
// which a mean is taken later.
struct Entry {
  int32_t x, y;
  float sx, sy;
  int32_t n;
  int32_t used;
};

// Hash table with linear probing that never grows. The caller must pass make an upper bound on the
// distinct keys; the table is then at most half full, so a probe in find is sure to end at the key
// or at an unused slot.
struct Table {
  std::unique_ptr<Entry[]> e;
  uint32_t mask = 0;
  bool make(size_t entries) {
    // The size must be a power of two for mask to work: 100 entries double 64 up to 256, giving
    // mask 255.
    size_t size = 64;
    while (size < 2 * entries) size *= 2;
    e = alloc<Entry>(size);
    mask = static_cast<uint32_t>(size - 1);
    return e != nullptr;
  }
  Entry* find(int32_t x, int32_t y, bool insert) {
    uint32_t s = (static_cast<uint32_t>(y) * 19349663u ^ static_cast<uint32_t>(x) * 73856093u) & mask;
    for (;; s = (s + 1) & mask) {
      Entry& en = e[s];
      if (!en.used) {
        if (!insert) return nullptr;
        en = Entry{x, y, 0, 0, 0, 1};
        return &en;
      }
      if (en.x == x && en.y == y) return &en;
    }
  }
};

// Rounds to sixteenths of a pixel, so 10.0 and 10.03 (160.48) both become 160 and count as one
// position.
int32_t key16(float v) { return static_cast<int32_t>(lrintf(16.0f * v)); }

}  // namespace

// Maps a position p of the newer frame to M p + t, with M = Ra R^T and t = alpha T - M T: undo the
// whole motion, then apply the partial one. This is the formula fg_cam_place uses for state 1, so
// the two must change together. At alpha 1 it is the identity up to rounding. On a 0 return M and
// t are not written.
int fg_view_affine(const FgFit* fit, int view, float M[9], float t[3], double alpha) {
  if (!fit || view < 0 || view >= static_cast<int>(fit->views)) return 0;
  const FgViewFit& v = fit->view[view];
  double R[9], Ra[9], m[9];
  q_to_m(v.rot, R);
  partial_rotation(v.rot, alpha, Ra);
  mul_t(Ra, R, m);
  for (int i = 0; i < 9; ++i) M[i] = static_cast<float>(m[i]);
  for (int i = 0; i < 3; ++i)
    t[i] = static_cast<float>(alpha * v.shift[i] -
                              (m[3 * i] * v.shift[0] + m[3 * i + 1] * v.shift[1] + m[3 * i + 2] * v.shift[2]));
  return 1;
}

// Starts from the older frame, so there is nothing to undo: the partial turn and alpha times the
// shift suffice, and alpha 0 is the identity.
int fg_view_affine_older(const FgFit* fit, int view, float M[9], float t[3], double alpha) {
  if (!fit || view < 0 || view >= static_cast<int>(fit->views)) return 0;
  const FgViewFit& v = fit->view[view];
  double Ra[9];
  partial_rotation(v.rot, alpha, Ra);
  for (int i = 0; i < 9; ++i) M[i] = static_cast<float>(Ra[i]);
  for (int i = 0; i < 3; ++i) t[i] = static_cast<float>(alpha * v.shift[i]);
  return 1;
}

// places, px and py need three entries per primitive, and fit must not be null since it is read
// unchecked. px and py receive the captured positions first, so each early return leaves a
// complete, unmoved frame.
void fg_cam_place(const FgPrimList* list, FgFit* fit, const FgPlace* places, float* px, float* py,
                  FgMargins* margins, double alpha) {
  if (margins) std::memset(margins, 0, sizeof *margins);
  const uint32_t nv = 3 * list->count;
  for (uint32_t i = 0; i < list->count; ++i)
    for (int v = 0; v < 3; ++v) {
      px[3 * i + v] = list->items[i].sx[v];
      py[3 * i + v] = list->items[i].sy[v];
    }
  // At alpha 1 the captured positions are already the answer. This return leaves fit->clamped and
  // fit->guessed as they were, as does a failed allocation below.
  if (!fit->ok || alpha >= 1.0) return;
  if (alpha < 0.0) alpha = 0.0;
  const unsigned views = std::min(fit->views, 4u);
  double R[4][9], Ra[4][9], T[4][3];
  for (unsigned v = 0; v < views; ++v) {
    q_to_m(fit->view[v].rot, R[v]);
    partial_rotation(fit->view[v].rot, alpha, Ra[v]);
    for (int k = 0; k < 3; ++k) T[v][k] = fit->view[v].shift[k];
  }
  auto dx = alloc<float>(nv), dy = alloc<float>(nv);
  if (!dx || !dy) return;
  unsigned clamped = 0, guessed = 0, n_neighbour = 0;
  for (uint32_t i = 0; i < list->count; ++i) {
    const FgPrim& p = list->items[i];
    for (int v = 0; v < 3; ++v) {
      const FgPlace& pl = places[3 * i + v];
      if (pl.state == 3) ++n_neighbour;
      // State 1 follows its view's camera motion and state 2 its own path from prev. State 3 waits
      // for the neighbour stages, which need these offsets finished.
      if (pl.state != 1 && pl.state != 2) continue;
      const double b[3] = {p.pos[3 * v], p.pos[3 * v + 1], p.pos[3 * v + 2]};
      const double h = p.proj[v];
      double q[3];
      if (pl.state == 2) {
        // For example, prev 100 and current 140 at alpha 0.25 give 110.
        for (int k = 0; k < 3; ++k) q[k] = pl.prev[k] + (b[k] - pl.prev[k]) * alpha;
      } else {
        if (pl.view < 0 || pl.view >= static_cast<int>(views)) continue;
        const double* r = R[pl.view];
        const double* ra = Ra[pl.view];
        const double* t = T[pl.view];
        const double d[3] = {b[0] - t[0], b[1] - t[1], b[2] - t[2]};
        double back[3];
        // The transpose inverts the rotation, so back is the vertex where it stood in the older
        // frame; the next loop carries it forward by the partial motion.
        for (int k = 0; k < 3; ++k) back[k] = r[k] * d[0] + r[3 + k] * d[1] + r[6 + k] * d[2];  // R^T d
        for (int k = 0; k < 3; ++k)
          q[k] = ra[3 * k] * back[0] + ra[3 * k + 1] * back[1] + ra[3 * k + 2] * back[2] + alpha * t[k];
      }
      // Written as a negation so that a NaN depth is rejected too; the offset then stays zero.
      if (!(b[2] >= 1.0)) continue;
      double depth = q[2];
      // Keeps the divisor positive and limits magnification when the moved point comes near or
      // behind the eye. With b[2] = 200 the floor is 50, so a moved depth of 30 is raised to 50
      // and counted as clamped.
      const double floor_z = std::max(16.0, 0.25 * b[2]);
      if (floor_z > depth) {
        ++clamped;
        depth = floor_z;
      }
      // The difference of two projections cancels any constant screen offset and keeps the
      // captured position as the base. With h = 320, x 100 at depth 200 projects to 160 and at
      // depth 160 to 200, so dx is 40.
      dx[3 * i + v] = static_cast<float>(q[0] * h / depth - b[0] * h / b[2]);
      dy[3 * i + v] = static_cast<float>(q[1] * h / depth - b[1] * h / b[2]);
    }
  }
  // If this allocation fails, edge snapping is skipped and all neighbours go to the averaging
  // stage.
  auto snapped = n_neighbour ? alloc<uint8_t>(nv) : nullptr;
  if (n_neighbour && snapped) {
    // T-junctions: a neighbour vertex on an edge of moved geometry moves with it.
    float lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
    for (uint32_t k = 0; k < nv; ++k) {
      lx = std::min(lx, px[k]), hx = std::max(hx, px[k]);
      ly = std::min(ly, py[k]), hy = std::max(hy, py[k]);
    }
    // The grid has cells of 16 pixels, and the limits -64 and 128 cap it at 193 cells a side
    // however far off screen geometry reaches. Vertices outside it are not snapped.
    const int cx0 = std::max(-64, static_cast<int>(std::floor(lx / 16.0f)));
    const int cy0 = std::max(-64, static_cast<int>(std::floor(ly / 16.0f)));
    const int cx1 = std::min(128, static_cast<int>(std::floor(hx / 16.0f)));
    const int cy1 = std::min(128, static_cast<int>(std::floor(hy / 16.0f)));
    const int gw = cx1 - cx0 + 1, gh = cy1 - cy0 + 1;
    if (gw > 0 && gh > 0) {
      auto heads = alloc<int32_t>(static_cast<size_t>(gw) * gh);
      auto next = alloc<int32_t>(nv);
      auto best = alloc<float>(nv);
      if (heads && next && best) {
        std::fill(heads.get(), heads.get() + static_cast<size_t>(gw) * gh, -1);
        for (uint32_t k = 0; k < nv; ++k) {
          // A neighbour counts as on an edge only when closer than 0.75 pixels; afterwards best
          // holds the closest edge's distance, and a tie keeps the earlier edge.
          best[k] = 0.75f;
          next[k] = -1;
          if (places[k].state != 3) continue;
          const int cx = static_cast<int>(std::floor(px[k] / 16.0f)) - cx0;
          const int cy = static_cast<int>(std::floor(py[k] / 16.0f)) - cy0;
          if (cx < 0 || cy < 0 || cx >= gw || cy >= gh) continue;
          // Each cell is a linked list threaded through next: the new vertex points at the old
          // head and replaces it, and -1 ends the list.
          next[k] = heads[static_cast<size_t>(cy) * gw + cx];
          heads[static_cast<size_t>(cy) * gw + cx] = static_cast<int32_t>(k);
        }
        for (uint32_t i = 0; i < list->count; ++i)
          for (int j = 0; j < 3; ++j) {
            const uint32_t a = 3 * i + j, c = 3 * i + (j + 1) % 3;
            // Both ends must have been placed directly. Snapped neighbours never serve as ends, so
            // the result does not cascade from one neighbour to another.
            const auto moved = [&](uint32_t k) { return places[k].state == 1 || places[k].state == 2; };
            if (!moved(a) || !moved(c)) continue;
            const float ex = px[c] - px[a], ey = py[c] - py[a], e2 = ex * ex + ey * ey;
            // Edges under one pixel long are skipped, which also keeps e2 from being zero in the
            // division below.
            if (e2 < 1.0f) continue;
            const int bx0 = std::max(0, static_cast<int>(std::floor(std::min(px[a], px[c]) / 16.0f)) - cx0);
            const int by0 = std::max(0, static_cast<int>(std::floor(std::min(py[a], py[c]) / 16.0f)) - cy0);
            const int bx1 = std::min(gw - 1, static_cast<int>(std::floor(std::max(px[a], px[c]) / 16.0f)) - cx0);
            const int by1 = std::min(gh - 1, static_cast<int>(std::floor(std::max(py[a], py[c]) / 16.0f)) - cy0);
            // An edge wholly outside the grid gives an inverted range. The cap of 4096 cells, such
            // as 64 by 64 or 1024 pixels square, bounds the search for one edge.
            if (bx1 < bx0 || by1 < by0 || static_cast<int64_t>(bx1 - bx0 + 1) * (by1 - by0 + 1) > 4096) continue;
            for (int cy = by0; cy <= by1; ++cy)
              for (int cx = bx0; cx <= bx1; ++cx)
                for (int32_t k = heads[static_cast<size_t>(cy) * gw + cx]; k >= 0; k = next[k]) {
                  // t is the vertex's projection along the edge, 0 at a and 1 at c. The ends
                  // themselves are excluded, and so is NaN.
                  const float t = ((px[k] - px[a]) * ex + (py[k] - py[a]) * ey) / e2;
                  if (!(t > 0.0f && t < 1.0f)) continue;
                  const float ox = px[a] + t * ex - px[k], oy = py[a] + t * ey - py[k];
                  const float d = std::sqrt(ox * ox + oy * oy);
                  if (d >= best[k]) continue;
                  best[k] = d;
                  snapped[k] = 1;
                  // Only the offset is interpolated, so the vertex keeps its small distance from
                  // the edge: at t = 0.25 between offsets 4 and 8 it gets 5.
                  dx[k] = dx[a] + t * (dx[c] - dx[a]);
                  dy[k] = dy[a] + t * (dy[c] - dy[a]);
                }
          }
      }
    }
  }
  if (n_neighbour) {
    // Neighbour vertices not on an edge take the mean of their primitives' placed vertices.
    Table tab;
    // Only state 3 vertices insert keys, so their count bounds the distinct positions.
    if (tab.make(n_neighbour)) {
      for (uint32_t i = 0; i < list->count; ++i) {
        double mx = 0, my = 0;
        int n = 0;
        for (int v = 0; v < 3; ++v) {
          const uint32_t k = 3 * i + v;
          // The NaN test keeps one failed placement from spoiling the mean its neighbours receive.
          if ((places[k].state == 1 || places[k].state == 2) && !std::isnan(dx[k])) {
            mx += dx[k], my += dy[k];
            ++n;
          }
        }
        if (!n) continue;
        mx /= n, my /= n;
        // The largest squared distance from the mean. Two offsets of 0 and 4 have mean 2 and
        // spread 4; above 1, meaning over a pixel of disagreement, the neighbour counts as
        // guessed.
        double spread = 0;
        for (int v = 0; v < 3; ++v) {
          const uint32_t k = 3 * i + v;
          if ((places[k].state == 1 || places[k].state == 2) && !std::isnan(dx[k]))
            spread = std::max(spread, (dx[k] - mx) * (dx[k] - mx) + (dy[k] - my) * (dy[k] - my));
        }
        for (int v = 0; v < 3; ++v) {
          const uint32_t k = 3 * i + v;
          if (places[k].state != 3 || (snapped && snapped[k])) continue;
          if (spread > 1.0) ++guessed;
          // The key is the position alone, so neighbours at the same spot in several triangles
          // pool their means and later receive the same offset.
          Entry* en = tab.find(key16(px[k]), key16(py[k]), true);
          en->sx += static_cast<float>(mx);
          en->sy += static_cast<float>(my);
          ++en->n;
        }
      }
      for (uint32_t k = 0; k < nv; ++k) {
        if (places[k].state != 3 || (snapped && snapped[k])) continue;
        const Entry* en = tab.find(key16(px[k]), key16(py[k]), false);
        // No entry means no triangle at this position had a placed vertex, and the offset stays
        // zero.
        if (en && en->n) {
          dx[k] = en->sx / en->n;
          dy[k] = en->sy / en->n;
        }
      }
    }
  }
  {
    // Coincident vertices of one view move as one.
    Table tab;
    // This runs after the neighbour stages so that their offsets are welded too.
    if (tab.make(3 * static_cast<size_t>(list->count))) {
      // Mixing the view into the top byte keeps equal positions in different views apart. The
      // unsigned shift is defined for a negative view as well.
      const auto key_x = [&](uint32_t k) {
        return key16(px[k]) ^ static_cast<int32_t>(static_cast<uint32_t>(places[k].view) << 24);
      };
      for (uint32_t k = 0; k < nv; ++k) {
        if (!places[k].state) continue;
        Entry* en = tab.find(key_x(k), key16(py[k]), true);
        en->sx += dx[k];
        en->sy += dy[k];
        ++en->n;
      }
      // A second pass is needed because a mean is final only once all sums are in: offsets 2 and 4
      // at one position both become 3. The lookup cannot miss, since the first pass inserted the
      // same keys.
      for (uint32_t k = 0; k < nv; ++k) {
        if (!places[k].state) continue;
        const Entry* en = tab.find(key_x(k), key16(py[k]), false);
        dx[k] = en->sx / en->n;
        dy[k] = en->sy / en->n;
      }
    }
  }
  fit->clamped = clamped;
  fit->guessed = guessed;
  // Views under 15 percent of the largest view's area do not move. If the largest is 320 by 240,
  // or 76800, the limit is 11520, so a 100 by 100 view is frozen.
  if (fit->small_view_freeze) {
    float largest = 0;
    for (unsigned v = 0; v < views; ++v) {
      const float* r = fit->view[v].rect;
      largest = std::max(largest, (r[2] - r[0]) * (r[3] - r[1]));
    }
    for (uint32_t k = 0; k < nv; ++k) {
      const int v = places[k].view;
      if (v < 0 || v >= static_cast<int>(views)) continue;
      const float* r = fit->view[v].rect;
      if ((r[2] - r[0]) * (r[3] - r[1]) < 0.15f * largest) dx[k] = dy[k] = 0;
    }
  }
  for (uint32_t k = 0; k < nv; ++k) {
    // The captured position is kept because the margin tests ask where the vertex was before it
    // moved.
    const float x = px[k], y = py[k];
    px[k] += dx[k];
    py[k] += dy[k];
    if (!margins) continue;
    const int v = places[k].view;
    if (v < 0 || v >= 4 || !places[k].state || std::isnan(dx[k])) continue;
    const float* r = fit->view[v].rect;
    FgViewMargins& m = margins->view[v];
    // Only vertices that reached the edge, within a pixel, can open a gap there. With r[0] = 0, x
    // = 0.5 and dx = 3 the left margin becomes 3.5; outward motion gives a negative value, which
    // the zero start discards.
    if (x <= r[0] + 1) m.left = std::max(m.left, x + dx[k] - r[0]);
    if (y <= r[1] + 1) m.top = std::max(m.top, y + dy[k] - r[1]);
    if (x >= r[2] - 1) m.right = std::max(m.right, r[2] - (x + dx[k]));
    if (y >= r[3] - 1) m.bottom = std::max(m.bottom, r[3] - (y + dy[k]));
  }
}

// Moves from list towards other as alpha grows: 100 in list and 108 in other at 0.25 give 102.
// Only matched primitives that moved are written, so the caller must fill px and py beforehand. An
// alpha of 0, 1 or NaN changes nothing.
void fg_hud_lerp(const FgPrimList* list, const FgPrimList* other, float* px, float* py, double alpha, float tol) {
  if (!list || !other || !(alpha > 0.0 && alpha < 1.0)) return;
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < list->count; ++i) {
    const FgPrim& p = list->items[i];
    if (p.src[0] || p.src[1] || p.src[2]) continue;
    const FgPrim* match = nullptr;
    int candidates = 0;
    // Pairs primitives in draw order: the search starts after the last match and looks at no more
    // than eight 2D candidates. A failed search leaves cursor in place, so one unmatched primitive
    // does not cost the following ones their partners.
    for (uint32_t j = cursor; j < other->count && candidates < 8; ++j) {
      const FgPrim& o = other->items[j];
      if (o.src[0] || o.src[1] || o.src[2]) continue;
      ++candidates;
      if (o.key == p.key && o.view == p.view) {
        match = &o;
        cursor = j + 1;
        break;
      }
    }
    if (!match) continue;
    float d[6];
    bool within = true, moved = false;
    for (int v = 0; v < 3; ++v) {
      d[2 * v] = match->sx[v] - p.sx[v];
      d[2 * v + 1] = match->sy[v] - p.sy[v];
    }
    for (float e : d) {
      // One coordinate past tol, or NaN, rejects the whole primitive, so a triangle is never moved
      // in part.
      within = within && std::fabs(e) <= tol;
      moved = moved || e != 0.0f;
    }
    if (!within || !moved) continue;
    for (int v = 0; v < 3; ++v) {
      px[3 * i + v] = static_cast<float>(p.sx[v] + alpha * d[2 * v]);
      py[3 * i + v] = static_cast<float>(p.sy[v] + alpha * d[2 * v + 1]);
    }
  }
}

// Sets a flag for each small primitive that fg_hud_lerp would move. flags needs list->count bytes
// and is cleared first, so a missing other list or a failed allocation reads as nothing moved.
void fg_hud_match(const FgPrimList* list, const FgPrimList* other, uint8_t* flags, float tol) {
  if (!list || !flags) return;
  std::memset(flags, 0, list->count);
  if (!other) return;
  const uint32_t nv = 3 * list->count;
  auto px = alloc<float>(nv), py = alloc<float>(nv);
  if (!px || !py) return;
  for (uint32_t i = 0; i < list->count; ++i)
    for (int v = 0; v < 3; ++v) {
      px[3 * i + v] = list->items[i].sx[v];
      py[3 * i + v] = list->items[i].sy[v];
    }
  // The midpoint differs from the captured position wherever a match moved, so comparing the two
  // below reveals the matches without repeating the search.
  fg_hud_lerp(list, other, px.get(), py.get(), 0.5, tol);
  for (uint32_t i = 0; i < list->count; ++i) {
    const FgPrim& p = list->items[i];
    const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    if (w > 48.0f || h > 48.0f) continue;
    for (int v = 0; v < 3; ++v)
      if (px[3 * i + v] != p.sx[v] || py[3 * i + v] != p.sy[v]) flags[i] = 1;
  }
}
