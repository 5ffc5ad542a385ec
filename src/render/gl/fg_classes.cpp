/*
 * Turns the captured triangles and rectangles of a real frame into one flat vertex list, deciding
 * for each whether it follows the camera, moves by itself or keeps its pixels. The newer pass
 * matches 2D elements, measures the depth scale, walks the records in drawing order and then
 * appends masks. The older pass looks its vertices up in a sorted table of the newer frame's
 * vertices. Both passes start by emptying the same list, so the caller must have used the newer
 * result before asking for the older one. Work arrays are kept between calls and grow on demand; a
 * failed growth makes the pass return 0.
 */
#include "render/gl/fg_classes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace glr {

float* s_rp_v = nullptr;
uint32_t s_rp_vn = 0, s_rp_vcap = 0;
uint8_t* s_rp_needle = nullptr;
uint32_t s_rp_needle_n = 0, s_rp_needle_cap = 0;
RpVmEntry* s_rp_vm = nullptr;
uint32_t s_rp_vmcap = 0;
float* s_rp_pzr = nullptr;
uint32_t s_rp_pzr_cap = 0;
float s_rp_pzs_last = 1.0f;

namespace {

// A view below this share of the largest view's area counts as small: beside a 320 x 240 view
// (76800) the limit is 11520, so a 160 x 60 view (9600) is small.
constexpr float kSmallShare = 0.15f;

// Makes room for `need` elements by doubling from the present capacity, or from `first` when the
// array is empty. On failure the old block and capacity stay as they were, so the array remains
// usable and can still be freed. Pointers into the array do not survive a successful growth.
template <class T>
bool grow(T** p, uint32_t* cap, uint64_t need, uint32_t first) {
  if (need <= *cap) return true;
  uint64_t c = *cap ? *cap : first;
  while (c < need) c *= 2;
  // The capacity is stored in 32 bits; a larger count would be cut off by the cast below.
  if (c > UINT32_MAX) return false;
  auto* g = static_cast<T*>(std::realloc(*p, static_cast<size_t>(c) * sizeof(T)));
  if (!g) return false;
  *p = g;
  *cap = static_cast<uint32_t>(c);
  return true;
}

// Vertex *n of the list (which moves on by one).
bool push_vertex_at(uint32_t* n, float x, float y, float inv_z, int cls, int view) {
  // The capacity counts floats while *n counts vertices, hence the factor of five; the sum is done
  // in 64 bits so that it cannot wrap.
  if (!grow(&s_rp_v, &s_rp_vcap, (uint64_t{*n} + 1) * 5, 327680u)) return false;
  float* v = s_rp_v + uint64_t{*n} * 5;
  v[0] = x;
  v[1] = y;
  v[2] = inv_z;
  v[3] = static_cast<float>(cls);
  v[4] = static_cast<float>(view);
  ++*n;
  return true;
}

bool push_vertex(float x, float y, float inv_z, int cls, int view) {
  return push_vertex_at(&s_rp_vn, x, y, inv_z, cls, view);
}

// The triangle of primitive p in texels; inverse depth per vertex.
bool push_tri(const FgPrim& p, float x_off, const float inv_z[3], int cls, int view) {
  // Primitive positions are native pixels relative to the displayed area. Doubling after adding
  // the offset gives class-buffer texels: x 10 with offset 4 lands at 28.
  for (int k = 0; k < 3; ++k)
    if (!push_vertex((x_off + p.sx[k]) * 2.0f, p.sy[k] * 2.0f, inv_z[k], cls, view)) return false;
  return true;
}

bool push_flat(const FgPrim& p, float x_off, float inv_z, int cls, int view) {
  const float z[3] = {inv_z, inv_z, inv_z};
  return push_tri(p, x_off, z, cls, view);
}

void extent(const FgPrim& p, float* w, float* h) {
  *w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
  *h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
}

float rect_area(const float r[4]) { return (r[2] - r[0]) * (r[3] - r[1]); }

// The fit's views as the rules see them.
struct Views {
  // Only the first four views are considered, matching the four estimate flags. With a null fit
  // `largest` stays 0 and every query answers false or -1, so nothing is warped.
  const FgFit* fit;
  const int* estimate;
  float largest = 0.0f;
  Views(const FgFit* f, const int* e) : fit(f), estimate(e) {
    for (unsigned j = 0; f && j < f->views && j < 4; ++j) largest = std::max(largest, rect_area(f->view[j].rect));
  }
  bool fitted(int v) const { return fit && v >= 0 && v < static_cast<int>(fit->views) && v < 4; }
  bool ok(int v) const { return fitted(v) && fit->view[v].ok; }
  bool est(int v) const { return fitted(v) && estimate && estimate[v] == 1; }
  bool small(int v) const { return fitted(v) && rect_area(fit->view[v].rect) < kSmallShare * largest; }
  // The fitted view whose id is the primitive's view identity, or -1.
  int by_id(uint32_t id) const {
    for (unsigned j = 0; fit && j < fit->views && j < 4; ++j)
      if (fit->view[j].id == id) return static_cast<int>(j);
    return -1;
  }
};

// The record at index i of a list: its type and payload.
int record_at(const FgFrameList* l, uint32_t i, const uint8_t** payload) {
  uint32_t head;
  // Copied rather than read through a cast pointer, because the record bytes carry no alignment
  // promise to the compiler. The low 16 bits are the type; the payload follows the 8-byte header.
  std::memcpy(&head, l->bytes + l->offsets[i], 4);
  *payload = l->bytes + l->offsets[i] + 8;
  return static_cast<int>(head & 0xFFFFu);
}

int32_t iword(const uint8_t* p, int i) {
  int32_t v;
  std::memcpy(&v, p + 4 * i, 4);
  return v;
}

bool is_rect(int type) { return type >= 13 && type <= 15; }
bool is_tri(int type) { return (type >= 9 && type <= 12) || type == 28; }

// A rectangle record of a list as a mask quad (when it fits max_w x max_h).
bool rect_mask(const FgFrameList* l, const uint8_t* p, float x_off, float max_w, float max_h) {
  const float w = static_cast<float>(iword(p, 2)), h = static_cast<float>(iword(p, 3));
  // Too large is not a failure: the rectangle is skipped and true is returned, since false would
  // abort the whole pass.
  if (w > max_w || h > max_h) return true;
  // Rectangle records hold absolute VRAM positions, unlike the primitives, so the displayed area's
  // origin is taken off first.
  const float x0 = (static_cast<float>(iword(p, 0) - l->rect[0]) + x_off) * 2.0f;
  const float y0 = static_cast<float>(iword(p, 1) - l->rect[1]) * 2.0f;
  return rp_push_quad(&s_rp_vn, x0, y0, x0 + 2.0f * w, y0 + 2.0f * h) != 0;
}

// The masks one list adds over the classes: small rectangles, triangles of
// small views and small source-less triangles (not the newer frame's
// moving 2D elements, which the replay draws).
bool masks(const FgFrameList* l, float x_off, float largest, const uint8_t* needle,
           uint32_t needle_n) {
  for (uint32_t i = 0; i < l->count; ++i) {
    const uint8_t* p;
    const int type = record_at(l, i, &p);
    if (is_rect(type)) {
      if (!rect_mask(l, p, x_off, 160.0f, 120.0f)) return false;
      continue;
    }
    // Records without a primitive have -1 in the map, and the map may be shorter than the record
    // list.
    if (!is_tri(type) || !l->map || i >= l->map_cap || l->map[i] < 0) continue;
    const uint32_t k = static_cast<uint32_t>(l->map[i]);
    const FgPrim& q = l->prims.items[k];
    // Skipped so that a keep mask does not cover the moving-2D class already pushed for this
    // triangle.
    if (needle && k < needle_n && needle[k]) continue;
    const float vw = q.rect[2] - q.rect[0], vh = q.rect[3] - q.rect[1];
    bool mask = vw > 0.0f && vh > 0.0f && vw * vh < kSmallShare * largest;
    if (!mask && !q.src[0] && !q.src[1] && !q.src[2]) {
      float w, h;
      extent(q, &w, &h);
      mask = w <= 160.0f && h <= 120.0f;
    }
    if (mask && !push_flat(q, x_off, 0.0f, kRpKeep, 0)) return false;
  }
  return true;
}

bool list_usable(const FgFrameList* l) { return l && l->valid && l->bytes && l->offsets; }

}  // namespace

// Needs all three vertices in state 2 with a usable view motion; otherwise the answer is 0. One
// vertex that strays from the camera's prediction is then enough to call the whole triangle
// moving.
int rp_is_car(const FgFrameList* list, uint32_t k, const FgFit* fit, const FgPlace* places) {
  if (!list || !places || k >= list->prims.count) return 0;
  const FgPrim& p = list->prims.items[k];
  bool moved = false;
  for (int v = 0; v < 3; ++v) {
    const FgPlace& pl = places[3 * k + v];
    float M[9], t[3];
    if (pl.state != 2 || pl.view < 0 || !fg_view_affine(fit, pl.view, M, t, 0.0)) return 0;
    // Where the camera alone would have put it in the older frame.
    const float* q = p.pos + 3 * v;
    float d2 = 0.0f;
    for (int r = 0; r < 3; ++r) {
      const float pred = M[3 * r] * q[0] + M[3 * r + 1] * q[1] + M[3 * r + 2] * q[2] + t[r];
      d2 += (pred - pl.prev[r]) * (pred - pl.prev[r]);
    }
    // The tolerance grows with distance: at a depth of 99 a vertex may be off by 4 units before it
    // counts as moved.
    if (std::sqrt(d2) > 0.04f * (1.0f + std::fabs(q[2]))) moved = true;
  }
  return moved ? 1 : 0;
}

int rp_float_cmp(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares instead of subtracting, because the difference of two unsigned ids does not fit an int.
// The same order must serve both the sort and the binary search.
int rp_vm_cmp(const void* a, const void* b) {
  const uint32_t x = static_cast<const RpVmEntry*>(a)->id, y = static_cast<const RpVmEntry*>(b)->id;
  return x < y ? -1 : (x > y ? 1 : 0);
}

float rp_pz_scale(const FgFrameList* list) {
  if (!list) return 1.0f;
  uint32_t n = 0;
  for (uint32_t i = 0; i < list->prims.count; ++i) {
    const FgPrim& p = list->prims.items[i];
    for (int v = 0; v < 3; ++v) {
      const float sz = p.pos[3 * v + 2], dz = p.depth[v];
      // Leaves out vertices without a source and depths below 1, which would give meaningless or
      // huge ratios.
      if (!p.src[v] || sz < 1.0f || dz < 1.0f) continue;
      if (!grow(&s_rp_pzr, &s_rp_pzr_cap, uint64_t{n} + 1, 1024u)) return 1.0f;
      s_rp_pzr[n++] = sz / dz;
    }
  }
  if (n <= 15) return 1.0f;
  std::qsort(s_rp_pzr, n, sizeof(float), rp_float_cmp);
  // The median shrugs off a few bad pairs. An even count takes the upper middle value: with 16
  // samples, index 8.
  return s_rp_pzr[n / 2];
}

int rp_push_quad(uint32_t* n, float x0, float y0, float x1, float y1) {
  const float tri[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (const auto& c : tri)
    if (!push_vertex_at(n, c[0], c[1], 0.0f, kRpKeep, 0)) return 0;
  return 1;
}

int rp_classes_newer(const RpClassInput* in) {
  const FgFrameList* l = in->newer;
  s_rp_vn = 0;
  s_rp_needle_n = 0;
  if (!list_usable(l) || !l->map) return 0;
  const uint32_t n = l->prims.count;
  // Asks for at least one element, so that the array exists even when the frame has no primitives.
  if (!grow(&s_rp_needle, &s_rp_needle_cap, n ? n : 1, 1024u)) return 0;
  fg_hud_match(&l->prims, list_usable(in->older) ? &in->older->prims : nullptr, s_rp_needle, 24.0f);
  s_rp_needle_n = n;
  // Brings precise depths to the scale of source depths, so both kinds of triangle share one
  // inverse-depth scale: with a scale of 2, a precise depth of 200 becomes 1/400.
  const float pz = rp_pz_scale(l);
  s_rp_pzs_last = pz;
  const Views views(in->fit, in->estimate);

  for (uint32_t i = 0; i < l->count; ++i) {
    const uint8_t* rec;
    const int type = record_at(l, i, &rec);
    if (is_rect(type)) {
      if (!rect_mask(l, rec, in->x_off, 1e30f, 1e30f)) return 0;
      continue;
    }
    if (!is_tri(type) || i >= l->map_cap || l->map[i] < 0) continue;
    const uint32_t k = static_cast<uint32_t>(l->map[i]);
    const FgPrim& p = l->prims.items[k];
    const FgPlace* pl = in->places ? in->places + 3 * k : nullptr;
    const bool car = rp_is_car(l, k, in->fit, in->places) != 0;

    // `shared` is -2 before the first usable vertex, then the common view, and -1 for good once
    // two differ: views 1, 1, 2 give 1, 1, -1.
    int usable = 0, shared = -2, first_usable = -1, first_view = -1;
    for (int v = 0; v < 3; ++v) {
      const int view = pl ? pl[v].view : -1;
      if (first_view < 0 && view >= 0) first_view = view;
      const int st = pl ? pl[v].state : 0;
      // A state 2 vertex counts only if the triangle as a whole follows the camera. The depth
      // limit keeps the later division at 1 or below.
      if (!((st == 1 || (st == 2 && !car)) && p.pos[3 * v + 2] >= 1.0f)) continue;
      ++usable;
      if (first_usable < 0) first_usable = view;
      shared = shared == -2 ? view : (shared == view ? shared : -1);
    }
    const bool any_src = p.src[0] || p.src[1] || p.src[2];
    bool done = false;
    // Warping needs one view motion for the whole triangle, so all three vertices must be usable
    // and agree on a view that is fitted and has an estimate.
    if (usable == 3 && shared >= 0 && shared <= 3 && views.est(shared) && views.ok(shared)) {
      if (views.small(shared)) {
        // Small views keep their pixels (or are drawn as moving 2D).
      } else {
        float z[3];
        for (int v = 0; v < 3; ++v) z[v] = 1.0f / p.pos[3 * v + 2];
        if (!push_tri(p, in->x_off, z, kRpWarp, shared)) return 0;
        done = true;
      }
    } else if (any_src) {
      float w, h;
      extent(p, &w, &h);
      if (usable > 0 && shared >= 0 && shared <= 3 && views.small(shared)) {
        // As above: a small view is never warped.
      } else if (w <= 96.0f && h <= 64.0f) {
        if (!push_flat(p, in->x_off, 0.0f, kRpObject, 0)) return 0;
        done = true;
      } else {
        // Prefers the view the usable vertices share, then the first usable one, then any view
        // found. Without a fitted, estimated view the triangle becomes an object instead of far
        // geometry.
        const int view = usable > 0 ? (shared >= 0 ? shared : first_usable) : first_view;
        const bool far = view >= 0 && views.ok(view) && views.est(view);
        if (!push_flat(p, in->x_off, far ? 1e-6f : 0.0f, far ? kRpFar : kRpObject, far ? view : 0)) return 0;
        done = true;
      }
    } else {
      // No source vertices, but precise depths can still place the triangle; its view is then
      // found through the drawing-area hash.
      const int j = views.by_id(p.view);
      if (p.depth[0] >= 1.0f && p.depth[1] >= 1.0f && p.depth[2] >= 1.0f && j >= 0 && views.ok(j) &&
          views.est(j) && !views.small(j)) {
        float z[3];
        for (int v = 0; v < 3; ++v) z[v] = 1.0f / (pz * p.depth[v]);
        if (!push_tri(p, in->x_off, z, kRpWarp, j)) return 0;
        done = true;
      }
    }
    // Whatever no rule claimed, small views included, ends here: moving 2D if the match flagged
    // it, otherwise kept.
    if (!done && !push_flat(p, in->x_off, 0.0f, s_rp_needle[k] ? kRpMoving2D : kRpKeep, 0)) return 0;
  }

  // Masks come last because the list is in drawing order and they must lie over the classes.
  if (!masks(l, in->x_off, views.largest, s_rp_needle, s_rp_needle_n)) return 0;
  if (list_usable(in->older) && in->older->map) {
    // Shifts the older list by the difference in wide offsets so both frames line up: x_off 10
    // with offsets 6 (older) and 4 (newer) gives 12.
    const float off = in->x_off + static_cast<float>(in->older->wide_off - l->wide_off);
    if (!masks(in->older, off, views.largest, nullptr, 0)) return 0;
  }
  return 1;
}

int rp_classes_older(const RpClassInput* in) {
  const FgFrameList* l = in->older;
  const FgFrameList* nl = in->newer;
  s_rp_vn = 0;
  // The newer list is needed even here, for its vertex kinds and its wide offset.
  if (!list_usable(l) || !l->map || !nl) return 0;
  // The newer vertices' kinds by source id.
  uint32_t nvm = 0;
  for (uint32_t k = 0; k < nl->prims.count && in->places; ++k)
    for (int v = 0; v < 3; ++v) {
      const uint32_t id = nl->prims.items[k].src[v];
      if (!id) continue;
      if (!grow(&s_rp_vm, &s_rp_vmcap, uint64_t{nvm} + 1, 4096u)) return 0;
      s_rp_vm[nvm++] = {id, in->places[3 * k + v].state, in->places[3 * k + v].view};
    }
  std::qsort(s_rp_vm, nvm, sizeof(RpVmEntry), rp_vm_cmp);
  const float pz2 = rp_pz_scale(l);
  const Views views(in->fit, in->estimate);
  const float x_off = in->x_off + static_cast<float>(l->wide_off - nl->wide_off);

  for (uint32_t i = 0; i < l->count; ++i) {
    const uint8_t* rec;
    const int type = record_at(l, i, &rec);
    if (is_rect(type)) {
      if (!rect_mask(l, rec, x_off, 1e30f, 1e30f)) return 0;
      continue;
    }
    if (!is_tri(type) || i >= l->map_cap || l->map[i] < 0) continue;
    const FgPrim& p = l->prims.items[l->map[i]];
    const int own = views.by_id(p.view);
    const bool any_src = p.src[0] || p.src[1] || p.src[2];
    // Unlike the newer pass, this does not ask for a projection estimate.
    if (!any_src && p.depth[0] >= 1.0f && p.depth[1] >= 1.0f && p.depth[2] >= 1.0f && own >= 0 && views.ok(own) &&
        !views.small(own)) {
      float z[3];
      for (int v = 0; v < 3; ++v) z[v] = 1.0f / (pz2 * p.depth[v]);
      if (!push_tri(p, x_off, z, kRpWarp, own)) return 0;
      continue;
    }
    int cls = -1, cls_view = 0, vview[3] = {-1, -1, -1};
    // Stops at the first vertex that settles the class, so vertex order matters: a missing source
    // on vertex 0 keeps the triangle even if vertex 1 moved by itself.
    for (int v = 0; v < 3 && cls < 0; ++v) {
      const uint32_t id = p.src[v];
      if (!id || p.pos[3 * v + 2] < 1.0f) {
        cls = kRpKeep;
        break;
      }
      const RpVmEntry key{id, 0, 0};
      const auto* e = static_cast<const RpVmEntry*>(std::bsearch(&key, s_rp_vm, nvm, sizeof(RpVmEntry), rp_vm_cmp));
      if (e) {
        // The newer frame saw this vertex move by itself. A small triangle is left to the replay;
        // a large one is warped as far geometry if its own view is known.
        if (e->state == 2) {
          float w, h;
          extent(p, &w, &h);
          if (w <= 96.0f && h <= 64.0f) {
            cls = kRpObject;
          } else if (own >= 0) {
            cls = kRpFar;
            cls_view = own;
          } else {
            cls = kRpObject;
          }
          break;
        }
        vview[v] = e->view;
        if (e->view < 0) cls = kRpKeep;
      } else {
        // The vertex is gone from the newer frame, so the triangle's own view stands in for it.
        vview[v] = own;
        if (own < 0) cls = kRpKeep;
      }
    }
    bool ok;
    // No vertex settled a class, so each has a view; they must still agree on one that is fitted
    // and not small.
    if (cls < 0) {
      const int v = vview[0];
      if (v == vview[1] && v == vview[2] && v >= 0 && v <= 3 && views.ok(v) && !views.small(v)) {
        float z[3];
        for (int q = 0; q < 3; ++q) z[q] = 1.0f / p.pos[3 * q + 2];
        ok = push_tri(p, x_off, z, kRpWarp, v);
      } else {
        ok = push_flat(p, x_off, 0.0f, kRpKeep, 0);
      }
    } else {
      ok = push_flat(p, x_off, cls == kRpFar ? 1e-6f : 0.0f, cls, cls_view);
    }
    if (!ok) return 0;
  }
  return 1;
}

// Pointers and capacities are cleared together, so a later pass simply allocates again.
void rp_classes_free() {
  std::free(s_rp_v);
  std::free(s_rp_needle);
  std::free(s_rp_vm);
  std::free(s_rp_pzr);
  s_rp_v = nullptr;
  s_rp_needle = nullptr;
  s_rp_vm = nullptr;
  s_rp_pzr = nullptr;
  s_rp_vn = s_rp_vcap = 0;
  s_rp_needle_n = s_rp_needle_cap = 0;
  s_rp_vmcap = s_rp_pzr_cap = 0;
}

}  // namespace glr
