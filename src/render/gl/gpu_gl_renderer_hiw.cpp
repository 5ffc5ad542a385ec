// High-resolution windows: when the full VRAM surface cannot be had at the
// requested scale, VRAM stays at 1x and only the displayed columns are kept
// at the output scale, in up to four tiles (bands of whole VRAM columns, all
// 512 rows, aligned to 64 columns when made here). Batches drawn into the 1x
// surface are queued and replayed into the tiles they touch; uploads, copies
// and fills reach the tiles directly; the present reads the displayed area
// from its tile.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "sdl/psx_sdl.h"

namespace glr {

// The first s_hiw_n entries of s_hiw_t are the live tiles, packed without gaps; the rest are
// zeroed. s_hiw_grows counts the tiles made so far.
int s_hiw = 0, s_hiw_n = 0, s_hiw_grows = 0, s_hiw_last_x0 = 0, s_hiw_last_x1 = 0;
// Each latch lets its refusal message be printed once. hiw_forget leaves them set, so the message
// does not come back after it.
int s_hiw_refused_logged = 0, s_hiw_scratch_refused_logged = 0;
GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
HiresWindow s_hiw_t[4];
int s_hq_n = 0;
uint64_t s_hq_flushes = 0;
int s_hq_depth_cur = 0;
int s_hq_bloom_cur = 0;

namespace {

// The queue is two growing arrays: the entries, and one float pool holding the vertices of all of
// them. An entry stores an offset into the pool, not a pointer, because growing the pool may move
// it. Emptying the queue only resets the counts; the memory is kept for the next batches.
HiwEntry* s_hq = nullptr;
int s_hq_cap = 0;
float* s_hq_v = nullptr;
int64_t s_hq_vn = 0, s_hq_vcap = 0;

// The raster programs' placement uniforms (0 "u_shift", 1 "u_xoff", 2
// "u_xhalf"), set in all three: the flat one and both textured builds.
void raster_uniform_impl(int which, float v) {
  // Indices 3 and 4 are the backdrop stretch, factor and centre. Their neutral values are 1.0 and
  // 0.0, and whoever sets them puts those back after drawing.
  static const char* const kNames[5] = {"u_shift", "u_xoff", "u_xhalf", "u_xscale", "u_xcenter"};
  static GLuint programs[3] = {0, 0, 0};
  static GLint locations[3][5];
  const GLuint now[3] = {s_geo_prog, s_tex_prog, s_tex_nearest_prog};
  for (int p = 0; p < 3; ++p) {
    if (!now[p]) continue;
    // Locations are looked up again only when a program's name has changed since the last call.
    // Uniform values belong to one program object, which is why the value is written into each of
    // the three.
    if (programs[p] != now[p]) {
      programs[p] = now[p];
      for (int k = 0; k < 5; ++k) locations[p][k] = p_glGetUniformLocation(now[p], kNames[k]);
    }
    if (locations[p][which] < 0) continue;
    // The last program written to stays in use when this returns, so a caller must select its own
    // program before it draws.
    p_glUseProgram(now[p]);
    p_glUniform1f(locations[p][which], v);
  }
}

// Bytes of video memory for a tile: 512 rows times 8 bytes a pixel (4 of RGBA8 colour, 4 of depth
// and stencil) make the 4096, and the scale counts in both directions. 640 columns at 4x cost 4096
// * 16 * 640 = 41943040 bytes, or 40 MiB.
uint64_t tile_cost(int cols, int S) {
  const uint64_t s = static_cast<uint64_t>(std::max(S, 1));
  return 4096ull * s * s * static_cast<uint64_t>(cols);
}

// Names that are still 0 are skipped, so a half-built tile can be passed in too. The slot is
// zeroed but the array is not closed up; hiw_alloc_tile does that.
void delete_tile(HiresWindow* t) {
  if (t->fbo) p_glDeleteFramebuffers(1, &t->fbo);
  if (t->rb) p_glDeleteRenderbuffers(1, &t->rb);
  if (t->tex) glDeleteTextures(1, &t->tex);
  *t = HiresWindow{0, 0, 0, 0, 0};
}

// The overlap of an entry's drawing area with a tile (VRAM columns and
// rows, end exclusive); false when empty.
bool entry_overlap(const HiwEntry& e, const HiresWindow& t, int* c0, int* c1, int* r0, int* r1) {
  *c0 = std::max(e.area[0], t.x0);
  *c1 = std::min(t.x1, e.area[2] + 1);
  *r0 = std::max(e.area[1], 0);
  *r1 = std::min(e.area[3] + 1, 512);
  // The area's corners are inclusive and the tile's end is exclusive, hence the + 1 above. An area
  // of columns 0 to 319 against a tile [256,640) gives c0 = 256 and c1 = 320, which is 64 columns.
  return *c1 > *c0 && *r1 > *r0;
}

// One entry drawn into the target bound now (tile or native-wide surface).
void draw_entry(const HiwEntry& e, int* last_kind) {
  // The pointer is formed at draw time, when the pool can no longer move under it.
  const float* v = s_hq_v + e.voff;
  if (e.kind == 1) {
    // last_kind is the kind drawn just before on this target. 0 means unknown and makes the first
    // entry bind its vertex array.
    if (*last_kind != 1) p_glBindVertexArray(s_tex_vao);
    use_tex_program(e.features);
    bind_textured_resources(e.tex0, e.tex1, e.tex_hd);
    p_glUniform1i(s_uMaskset, e.mask_set);
    p_glUniform1i(s_tex_uFeatures, e.features);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    // The whole store is replaced for each entry, so the driver need not wait for an earlier draw
    // that still reads the old contents. bind_batch_texture is given this buffer and so follows
    // the upload.
    p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(e.vcount) * kTexFloats * 4, v, GL_STREAM_DRAW);
    p_glUniform1i(s_tex_uWalk, bind_batch_texture(s_tex_batch_tex, s_tex_vbo) ? 1 : 0);
    depth_apply_ex(e.depth, 1);
    tex_draw_passes_ex(e.vcount, e.semi, e.mask_set, e.mask_check, e.bloom, 0);
    if (e.depth) depth_restore_ex(e.depth, 1, e.vcount);
  } else {
    if (*last_kind != 2) {
      p_glUseProgram(s_geo_prog);
      p_glBindVertexArray(s_geo_vao);
    } else {
      // The program is selected even after another flat entry, because raster_uniform may have run
      // in between and left a textured program in use.
      p_glUseProgram(s_geo_prog);
    }
    // A negative semi means an opaque batch; other values pick the blend mode.
    if (e.semi < 0)
      cap_disable(GL_BLEND);
    else
      apply_psx_blend(e.semi);
    mask_stencil_ex(e.mask_set, e.mask_check);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(e.vcount) * kGeoFloats * 4, v, GL_STREAM_DRAW);
    // Triangles follow the software walk for their colours; lines never.
    p_glUniform1i(s_geo_uWalk, !e.lines && bind_batch_texture(s_geo_batch_tex, s_geo_vbo) ? 1 : 0);
    depth_apply_ex(e.depth, 0);
    // With depth 2 the entry draws none of its vertices and clears the depth buffer instead.
    // glClear obeys both the depth mask and the scissor, so the mask is opened first and the clear
    // stays inside the entry's rectangle.
    if (e.depth == 2) {
      glDepthMask(GL_TRUE);
      glClearDepth(1.0);
      glClear(GL_DEPTH_BUFFER_BIT);
    } else {
      const GLenum mode = e.lines ? GL_LINES : GL_TRIANGLES;
      if (e.lines) glLineWidth(static_cast<float>(s_hr_scale));
      glDrawArrays(mode, 0, e.vcount);
      // Up to two further passes over the same vertices. An opaque batch with bloom 0 gets only
      // the first, one with positive bloom only the second, and one with negative bloom both; a
      // blended batch gets only the second.
      if (s_bcls_on && !s_fg_drawing) {
        bcls_begin(0, e.semi == 1 || e.semi == 3);
        if (e.semi < 0 && e.bloom <= 0) {
          p_glUniform1i(s_geo_uBcls, 2);
          glStencilFunc(GL_ALWAYS, 0, 2);
          glDrawArrays(mode, 0, e.vcount);
        }
        if (!(e.semi < 0 && e.bloom == 0)) {
          p_glUniform1i(s_geo_uBcls, 1);
          glStencilFunc(GL_ALWAYS, 2, 2);
          glDrawArrays(mode, 0, e.vcount);
        }
        bcls_end_geo(e.semi, e.mask_set, e.mask_check);
      }
    }
    if (e.depth) depth_restore_ex(e.depth, 0, e.vcount);
  }
  *last_kind = e.kind;
}

}  // namespace

void raster_uniform(int which, float v) { raster_uniform_impl(which, v); }

// Appends a batch with a copy of its vertices and the drawing state of this moment, since the
// replay comes after that state may have changed. The caller still has to fill in the blend mode,
// the mask bit and any textures. The returned pointer holds only until the next enqueue, which may
// move the array, or until the queue is emptied. Null means no vertices or no memory, and the
// entries queued before are intact.
HiwEntry* hiw_enqueue(int kind, const float* vertices, int count, int words_per_vertex) {
  if (count <= 0) return nullptr;
  if (s_hq_n >= s_hq_cap) {
    const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
    auto* grown = static_cast<HiwEntry*>(std::realloc(s_hq, static_cast<size_t>(cap) * sizeof(HiwEntry)));
    // A failed realloc leaves the old block valid, so s_hq is replaced only after success.
    if (!grown) return nullptr;
    s_hq = grown;
    s_hq_cap = cap;
  }
  const int64_t words = static_cast<int64_t>(count) * words_per_vertex;
  if (s_hq_vn + words > s_hq_vcap) {
    // Capacity doubles until the batch fits: from 65536, a need of 150000 floats goes through
    // 131072 to 262144.
    int64_t cap = s_hq_vcap ? s_hq_vcap : 65536;
    while (cap < s_hq_vn + words) cap *= 2;
    auto* grown = static_cast<float*>(std::realloc(s_hq_v, static_cast<size_t>(cap) * sizeof(float)));
    if (!grown) return nullptr;
    s_hq_v = grown;
    s_hq_vcap = cap;
  }
  std::memcpy(s_hq_v + s_hq_vn, vertices, static_cast<size_t>(words) * sizeof(float));
  HiwEntry* e = &s_hq[s_hq_n++];
  *e = HiwEntry{};
  e->kind = static_cast<int8_t>(kind);
  e->voff = s_hq_vn;
  e->vcount = count;
  e->mask_check = static_cast<uint8_t>(s_mask_check ? 1 : 0);
  e->depth = static_cast<uint8_t>(s_hq_depth_cur);
  e->bloom = static_cast<int8_t>(s_hq_bloom_cur);
  // The drawing area is kept with inclusive corners, as entry_overlap expects.
  e->area[0] = s_area_x1;
  e->area[1] = s_area_y1;
  e->area[2] = s_area_x2;
  e->area[3] = s_area_y2;
  s_hq_vn += words;
  return e;
}

namespace {
void grow_wide_stale(const HiwEntry& e);
}  // namespace

// Turns a queued entry into one for a native-wide surface. A nonzero wide_fbo is what makes the
// tile replay skip it and the tail draw it. The vertices must already be in the pool, because the
// stale rectangle is measured from them at the end.
void hiw_wide_set(HiwEntry* e, int gate) {
  e->wide_fbo = static_cast<GLuint>(g_wide_cur);
  e->wide_xoff = wide_draw_xoff();
  e->gate = static_cast<int8_t>(gate);
  wide_bd_scale(gate, &e->wide_scale, &e->wide_center);
  // The scissor is the one of the moment the batch was drawn: the queue may
  // replay it after the drawing area or the view changed.
  int top = std::max(s_area_y1, 0), bottom = std::min(s_area_y2 + 1, 512);
  if (s_pass_active) {
    top = std::max(top, s_pass_y);
    bottom = std::min(bottom, s_pass_y + s_pass_h);
  }
  // sc holds x, y, width and height in unscaled units; the replay multiplies them by the output
  // scale. With windows on the full width is open, otherwise the view's padding is cut off: a
  // width of 640 with 32 on both sides gives x = 32 and width 576.
  if (s_hiw) {
    e->sc[0] = 0;
    e->sc[2] = g_wide_w;
  } else {
    e->sc[0] = s_view_pad_left;
    e->sc[2] = std::max(g_wide_w - s_view_pad_left - s_view_pad_right, 0);
  }
  e->sc[1] = top;
  // An area that ends above its top becomes an empty rectangle, since glScissor rejects a negative
  // size.
  e->sc[3] = std::max(bottom - top, 0);
  grow_wide_stale(*e);
}

namespace {

// x mapped through a backdrop stretch (factor f, centre c; a negative
// factor scales only beyond c +- half / |f|).
float stretched_x(float x, float f, float c, float half) {
  // With f = 1.5 and c = 160, x = 0 goes to -80. With f = -2, c = 160 and half = 160 the untouched
  // middle is 80 to 240: x = 100 stays, while x = 40 goes to 80 - 40 * 2 = 0. Only negative
  // factors reach the division, so it cannot divide by zero.
  if (f >= 0.0f) return (x - c) * f + c;
  const float s = -f, h = half / s;
  if (x < c - h) return (c - h) + (x - (c - h)) * s;
  if (x > c + h) return (c + h) + (x - (c + h)) * s;
  return x;
}

// Without the mask check a batch drawn into a wide surface leaves the
// stencil there behind its alpha: the surface's stale rectangle grows over
// the batch (its columns as drawn, 2 more on the left and top, 3 on the
// right and bottom).
void grow_wide_stale(const HiwEntry& e) {
  // With the mask check on, or without vertices, the rectangle stays as it is.
  if (e.mask_check || e.vcount <= 0) return;
  int slot = -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_fbo[i] == e.wide_fbo) slot = i;
  // Only the four surfaces in s_wide_fbo have a stale rectangle; another target has nothing to
  // update.
  if (slot < 0) return;
  // Both vertex layouts begin with x and y, so only the stride differs.
  const int stride = e.kind == 1 ? kTexFloats : kGeoFloats;
  const float* v = s_hq_v + e.voff;
  float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
  for (int k = 1; k < e.vcount; ++k) {
    x0 = std::min(x0, v[k * stride]);
    x1 = std::max(x1, v[k * stride]);
    y0 = std::min(y0, v[k * stride + 1]);
    y1 = std::max(y1, v[k * stride + 1]);
  }
  // The stretch never reverses the order of two columns, so mapping the two extremes is enough to
  // bound all the vertices between them.
  if (e.wide_scale != 1.0f) {
    const float half = static_cast<float>(g_wide_w) / 2.0f;
    const float a = stretched_x(x0, e.wide_scale, e.wide_center, half);
    const float b = stretched_x(x1, e.wide_scale, e.wide_center, half);
    x0 = std::min(a, b);
    x1 = std::max(a, b);
  }
  // Vertices from x = 10.4 to 20.2 with an offset of 53 give 10 + 53 - 2 = 61 and 21 + 53 + 3 =
  // 77, clamped to the surface.
  const int cx0 = std::max(static_cast<int>(std::floor(x0)) + e.wide_xoff - 2, 0);
  const int cx1 = std::min(static_cast<int>(std::ceil(x1)) + e.wide_xoff + 3, g_wide_w);
  const int cy0 = std::max(static_cast<int>(std::floor(y0)) - 2, 0);
  const int cy1 = std::min(static_cast<int>(std::ceil(y1)) + 3, 512);
  if (cx0 >= cx1 || cy0 >= cy1) return;
  // A rectangle whose start is not below its end counts as empty and is overwritten. Merging with
  // it would pull its meaningless corners into the result.
  if (s_wst_x0[slot] >= s_wst_x1[slot] || s_wst_y0[slot] >= s_wst_y1[slot]) {
    s_wst_x0[slot] = cx0, s_wst_x1[slot] = cx1, s_wst_y0[slot] = cy0, s_wst_y1[slot] = cy1;
  } else {
    s_wst_x0[slot] = std::min(s_wst_x0[slot], cx0), s_wst_x1[slot] = std::max(s_wst_x1[slot], cx1);
    s_wst_y0[slot] = std::min(s_wst_y0[slot], cy0), s_wst_y1[slot] = std::max(s_wst_y1[slot], cy1);
  }
}

}  // namespace

// Draws the newest entry at once and takes it off the queue, if it is meant for a wide surface; a
// tile entry stays queued. g_wide_cur is switched to the entry's own target for the duration,
// because the current one may have changed since it was queued.
void hiw_draw_wide_last() {
  if (s_hq_n <= 0) return;
  HiwEntry& e = s_hq[s_hq_n - 1];
  if (!e.wide_fbo) return;
  const GLuint keep = static_cast<GLuint>(g_wide_cur);
  g_wide_cur = static_cast<int>(e.wide_fbo);
  s_bd_gate = e.gate;
  gl_perf_mirror_begin();
  wide_target_begin(e.wide_xoff);
  const bool stretched = e.wide_scale != 1.0f;
  if (stretched) {
    raster_uniform(3, e.wide_scale);
    raster_uniform(4, e.wide_center);
  }
  // The ablation experiment 2 leaves the second drawing out.
  int last_kind = 0;
  if (s_ws_ablate != 2) draw_entry(e, &last_kind);
  if (stretched) {
    raster_uniform(3, 1.0f);
    raster_uniform(4, 0.0f);
  }
  wide_target_end();
  gl_perf_mirror_end();
  g_wide_cur = static_cast<int>(keep);
  // Giving the floats back by rewinding to voff is right only for the last entry, whose vertices
  // are the end of the pool.
  s_hq_vn = e.voff;
  --s_hq_n;
}

// Queues a batch for the current wide surface, or returns null when there is none. For kind 1 the
// textures and features are still at their defaults, and the caller must set them before the entry
// is drawn.
HiwEntry* hiw_wide_entry(int kind, const float* vertices, int count, int semi, int mask_set, int gate) {
  if (!g_wide_cur) return nullptr;
  HiwEntry* e = hiw_enqueue(kind, vertices, count, kind == 1 ? kTexFloats : kGeoFloats);
  if (!e) return nullptr;
  e->semi = static_cast<int8_t>(semi);
  e->mask_set = static_cast<uint8_t>(mask_set ? 1 : 0);
  hiw_wide_set(e, gate);
  return e;
}

// Returns 1 only when the batch was queued for the wide surface. A batch queued for the tiles also
// returns 0, so 0 does not mean that nothing was queued.
int hiw_enqueue_geo(const float* vertices, int count, int semi, int mask_set, int wide, int gate) {
  // A native-wide entry, or an entry for the tiles the drawing area
  // touches.
  const bool for_wide = wide && g_wide_cur && s_ws_ablate == 0;
  if (!for_wide) {
    // An empty drawing area, or having no tiles, leaves nothing to replay into.
    if (s_area_y2 < s_area_y1 || s_hiw_n <= 0) return 0;
    bool touches = false;
    // The tile's end is exclusive: for a tile [0,320) an area starting at column 320 misses, and
    // one starting at 319 touches.
    for (int i = 0; i < s_hiw_n; ++i)
      if (!(s_area_x2 < s_hiw_t[i].x0 || s_area_x1 >= s_hiw_t[i].x1)) touches = true;
    if (!touches) return 0;
  }
  HiwEntry* e = hiw_enqueue(2, vertices, count, kGeoFloats);
  if (!e) {
    // Without memory the queue is drawn now.
    hiw_flush_pending();
    return 0;
  }
  e->semi = static_cast<int8_t>(semi);
  e->mask_set = static_cast<uint8_t>(mask_set ? 1 : 0);
  if (!for_wide) return 0;
  hiw_wide_set(e, gate);
  return 1;
}

// Replays the queue once per tile, in the order of drawing, so blended batches build up as they
// did at 1x. An entry that spans two tiles is drawn in both, each time cut to that tile's columns.
// The queue must stay whole until the last tile is done; hiw_flush_tail empties it.
void hiw_flush_queue() {
  const int S = s_out_scale;
  int last_kind = 0;
  for (int ti = 0; ti < s_hiw_n; ++ti) {
    const HiresWindow& t = s_hiw_t[ti];
    bool bound = false;
    for (int i = 0; i < s_hq_n; ++i) {
      const HiwEntry& e = s_hq[i];
      if (e.wide_fbo) continue;
      int c0, c1, r0, r1;
      if (!entry_overlap(e, t, &c0, &c1, &r0, &r1)) continue;
      // The target is bound at the first entry that reaches the tile, so an untouched tile costs
      // no state changes.
      if (!bound) {
        bound = true;
        p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glViewport(0, 0, (t.x1 - t.x0) * S, 512 * S);
        glEnable(GL_SCISSOR_TEST);
        raster_uniform(0, s_shift_hi);
        // The offset and half width place VRAM columns inside the tile. For [320,640) they are
        // -320 and 160, which puts column 480 in the middle.
        raster_uniform(1, static_cast<float>(-t.x0));
        raster_uniform(2, static_cast<float>(t.x1 - t.x0) / 2.0f);
        p_glActiveTexture(GL_TEXTURE0);
        last_kind = 0;
      }
      glScissor((c0 - t.x0) * S, r0 * S, (c1 - c0) * S, (r1 - r0) * S);
      draw_entry(e, &last_kind);
    }
  }
  // Needed even without wide entries, because it also restores the uniforms and resets the queue.
  hiw_flush_tail();
}

void hiw_flush_tail() {
  // The second drawings into native-wide targets, in order, grouped by
  // target.
  const int S = s_out_scale;
  GLuint bound = 0;
  int last_kind = 0;
  bool drawn = false;
  for (int i = 0; i < s_hq_n; ++i) {
    const HiwEntry& e = s_hq[i];
    if (!e.wide_fbo) continue;
    // Entries are not sorted: only neighbours with the same target share a binding, and a target
    // that comes back later is bound again.
    if (e.wide_fbo != bound) {
      bound = e.wide_fbo;
      p_glBindFramebuffer(GL_FRAMEBUFFER, bound);
      glViewport(0, 0, g_wide_w * S, 512 * S);
      glEnable(GL_SCISSOR_TEST);
      raster_uniform(0, s_shift_hi);
      raster_uniform(2, static_cast<float>(g_wide_w) / 2.0f);
      p_glActiveTexture(GL_TEXTURE0);
      last_kind = 0;
    }
    if (!drawn) gl_perf_mirror_begin();
    drawn = true;
    glScissor(e.sc[0] * S, e.sc[1] * S, e.sc[2] * S, e.sc[3] * S);
    // Offset and stretch belong to the entry, not the target, so they are set for each one.
    raster_uniform(1, static_cast<float>(e.wide_xoff));
    raster_uniform(3, e.wide_scale);
    raster_uniform(4, e.wide_center);
    draw_entry(e, &last_kind);
  }
  if (drawn) {
    raster_uniform(3, 1.0f);
    raster_uniform(4, 0.0f);
    gl_perf_mirror_end();
  }
  // Back to the placement of the whole VRAM surface: no offset and a half width of 512, for 1024
  // columns. Later direct draws rely on it.
  raster_uniform(0, s_shift_hr);
  raster_uniform(1, 0.0f);
  raster_uniform(2, 512.0f);
  hr_end();
  if (!s_hiw) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  s_hq_n = 0;
  s_hq_vn = 0;
}

// To be called before anything that reads or changes the targets outside the queue. s_hq_flushes
// counts only the flushes that had no tiles to draw.
void hiw_flush_pending() {
  if (s_hq_n <= 0) return;
  if (s_hiw && s_hiw_n > 0) {
    hiw_flush_queue();
  } else {
    ++s_hq_flushes;
    hiw_flush_tail();
  }
}

// Makes a tile for [x0,x1) in place of the tiles whose bits are set in replace_mask. It returns
// null with the existing tiles untouched when there is no slot, size, budget or memory for it.
// Success repacks the array, so pointers to tiles obtained earlier no longer hold.
HiresWindow* hiw_alloc_tile(int x0, int x1, int replace_mask) {
  const int S = std::max(s_out_scale, 1);
  // The cost of what would be kept.
  uint64_t total = tile_cost(x1 - x0, S);
  int kept = 0;
  for (int i = 0; i < s_hiw_n; ++i) {
    if (replace_mask & (1 << i)) continue;
    total += tile_cost(s_hiw_t[i].x1 - s_hiw_t[i].x0, S);
    ++kept;
  }
  // There are four slots, and the new tile needs one.
  if (kept > 3) return nullptr;
  const int w = (x1 - x0) * S, h = 512 * S;
  // A size limit or budget of 0 means unknown, and that check is left out.
  if (s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim)) return nullptr;
  if (s_vram_budget != 0 && s_vram_budget < total) return nullptr;
  // Older errors are cleared so that the glGetError below speaks only for this allocation.
  drain_gl_errors();
  HiresWindow t{x0, x1, 0, 0, 0};
  glGenTextures(1, &t.tex);
  glBindTexture(GL_TEXTURE_2D, t.tex);
  texture_nearest_clamp();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glGenRenderbuffers(1, &t.rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  if (glGetError() != GL_NO_ERROR || !make_fbo(&t.fbo, t.tex, t.rb)) {
    delete_tile(&t);
    if (!s_hiw_refused_logged) {
      std::printf("kestralon: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", w,
                  h);
      std::fflush(stdout);
      s_hiw_refused_logged = 1;
    }
    return nullptr;
  }
  // Seeded from the 1x surface, then from the tiles it replaces or meets,
  // so content already drawn at the high scale survives a merge.
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
  p_glBlitFramebuffer(x0 * s_hr_scale, 0, x1 * s_hr_scale, 512 * s_hr_scale, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiresWindow& o = s_hiw_t[i];
    // Old and new tiles share one scale, so this copies pixel for pixel. At 4x, a tile [256,576)
    // going into [0,640) moves its pixels 0 to 1280 to 1024 to 2304.
    const int a = std::max(o.x0, x0), b = std::min(o.x1, x1);
    if (b <= a) continue;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
    p_glBlitFramebuffer((a - o.x0) * S, 0, (b - o.x0) * S, h, (a - x0) * S, 0, (b - x0) * S, h, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  HiresWindow keep[4];
  int n = 0;
  // Replaced tiles are deleted only now, after their pixels were copied.
  for (int i = 0; i < s_hiw_n; ++i) {
    if (replace_mask & (1 << i))
      delete_tile(&s_hiw_t[i]);
    else
      keep[n++] = s_hiw_t[i];
  }
  for (int i = 0; i < 4; ++i) s_hiw_t[i] = i < n ? keep[i] : HiresWindow{0, 0, 0, 0, 0};
  s_hiw_t[n] = t;
  s_hiw_n = n + 1;
  ++s_hiw_grows;
  // The blits carried colour only, so the new tile's stencil still has to be built.
  rebuild_target_stencil_tiled(t.fbo, w, h, 0, 0, w, h);
  const unsigned long long mib = tile_cost(x1 - x0, S) >> 20;
  std::printf("kestralon: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1,
              s_out_scale, w, h, mib, s_hiw_n, s_hiw_n == 1 ? "" : "s");
  std::fflush(stdout);
  return &s_hiw_t[s_hiw_n - 1];
}

// Returns a tile that covers the whole request, made or merged if need be, or null when the
// display must stay at 1x.
HiresWindow* hiw_ensure(int x0, int x1) {
  x0 = std::clamp(x0, 0, 1024);
  x1 = std::clamp(x1, 0, 1024);
  if (x1 <= x0) return nullptr;
  // Must come before a tile is made: the 1x surface that seeds it already holds the queued
  // batches, and a later replay would draw them, blending included, a second time.
  hiw_flush_pending();
  for (int i = 0; i < s_hiw_n; ++i)
    if (s_hiw_t[i].x0 <= x0 && s_hiw_t[i].x1 >= x1) return &s_hiw_t[i];
  // Rounds outward to 64 columns: a request for [70,390) becomes [64,448).
  const int d = x0 & ~63, e = std::min((x1 + 63) & ~63, 1024);
  HiresWindow* t = nullptr;
  if (s_hiw_n == 0) {
    t = hiw_alloc_tile(d, e, 0);
  } else {
    // One tile over everything; one over the request and what it meets;
    // a separate tile.
    int lo = d, hi = e, all = 0, meet = 0, meet_lo = d, meet_hi = e;
    for (int i = 0; i < s_hiw_n; ++i) {
      lo = std::min(lo, s_hiw_t[i].x0);
      hi = std::max(hi, s_hiw_t[i].x1);
      all |= 1 << i;
      if (s_hiw_t[i].x0 < e && s_hiw_t[i].x1 > d) {
        meet |= 1 << i;
        meet_lo = std::min(meet_lo, s_hiw_t[i].x0);
        meet_hi = std::max(meet_hi, s_hiw_t[i].x1);
      }
    }
    // With tiles [0,320) and [640,960) and a request for [256,576), the attempts are [0,960) for
    // both, then [0,576) replacing the first, then [256,576) beside them. If every tile meets the
    // request, the second attempt would equal the first and is skipped.
    t = hiw_alloc_tile(lo, hi, all);
    if (!t && meet && meet != all) t = hiw_alloc_tile(meet_lo, meet_hi, meet);
    if (!t) t = hiw_alloc_tile(d, e, 0);
  }
  // The latch is shared with hiw_alloc_tile, so only one of the two messages appears.
  if (!t && !s_hiw_refused_logged) {
    std::printf("kestralon: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                "%llu MiB budget); that display presents at 1x\n",
                d, e, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
                static_cast<unsigned long long>(s_vram_budget >> 20));
    std::fflush(stdout);
    s_hiw_refused_logged = 1;
  }
  return t;
}

// Sets up a blit into a tile but draws nothing. The scissor test is on without a rectangle, so the
// caller must set one, in the tile's own pixels, before drawing.
void hiw_blit_begin(const HiresWindow* t, GLuint source, int divisor, int off_x, int off_y, int mask_set) {
  const int S = s_out_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
  glViewport(0, 0, (t->x1 - t->x0) * S, 512 * S);
  glEnable(GL_SCISSOR_TEST);
  cap_disable(GL_BLEND);
  p_glUseProgram(s_blit_hi_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  p_glUniform1i(s_uBhSrc, 0);
  p_glUniform1i(s_uBhMaskset, mask_set);
  p_glUniform1i(s_uBhSrcDiv, divisor);
  p_glUniform2i(s_uBhSrcOff, off_x, off_y);
  p_glUniform1f(s_uBhShift, s_shift_hi);
  p_glUniform1f(s_uBhXoff, static_cast<float>(-t->x0));
  p_glUniform1f(s_uBhXhalf, static_cast<float>(t->x1 - t->x0) / 2.0f);
  p_glBindVertexArray(s_blit_vao);
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
  // Batches queued before the fill must land first, or the replay would paint them over it.
  hiw_flush_pending();
  const int S = s_out_scale;
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiresWindow& t = s_hiw_t[i];
    const int a = std::max(x, t.x0), e = std::min(x + w, t.x1);
    if (e <= a) continue;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, (t.x1 - t.x0) * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    glScissor((a - t.x0) * S, y * S, (e - a) * S, h * S);
    // glClear obeys the colour and stencil write masks, so both are opened whatever the last draw
    // left. Alpha and stencil are cleared together to keep them in agreement.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
}

// Caps a capture at the size the picture has in the window, as more pixels would not be seen. It
// gives back w and h unchanged when windows are off or a size is unusable.
void hiw_capture_size(int w, int h, int force_4_3, int* out_w, int* out_h) {
  *out_w = w;
  *out_h = h;
  if (!s_hiw || !s_win) return;
  int W = 0, H = 0;
  window_size_px(&W, &H);
  if (W <= 0 || H <= 0) return;
  const int num = force_4_3 ? 4 : s_aspect_num, den = force_4_3 ? 3 : s_aspect_den;
  if (num <= 0 || den <= 0) return;
  int fw = W, fh = H;
  // Fits the aspect inside the window. 1920x1080 at 4:3 is limited by its height, since 1080 <
  // 1440, and gives 1440x1080.
  if (static_cast<int64_t>(H) < static_cast<int64_t>(W) * den / num)
    fw = static_cast<int>(static_cast<int64_t>(H) * num / den);
  else
    fh = static_cast<int>(static_cast<int64_t>(W) * den / num);
  if (fw <= 0 || fh <= 0) return;
  // The sizes are compared by area: a 2560x1920 capture shrinks to 1440x1080, while 1280x960 stays
  // as it is.
  if (static_cast<int64_t>(fw) * fh < static_cast<int64_t>(w) * h) {
    *out_w = fw;
    *out_h = fh;
  }
}

// Starts the scratch surface at 64x64, colour only. On failure names and sizes all go back to 0,
// so a nonzero name means a usable surface.
void hiw_make_scratch() {
  glGenTextures(1, &s_hiw_scratch_tex);
  glBindTexture(GL_TEXTURE_2D, s_hiw_scratch_tex);
  texture_nearest_clamp();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  s_hiw_scratch_w = s_hiw_scratch_h = 64;
  if (!make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) {
    if (s_hiw_scratch_fbo) p_glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
    glDeleteTextures(1, &s_hiw_scratch_tex);
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
  }
}

// Drops the GL names without deleting them, for when their context is gone; with a live context
// this would leak them. Queued batches are discarded, but their memory is kept.
void hiw_forget() {
  for (HiresWindow& t : s_hiw_t) t = HiresWindow{0, 0, 0, 0, 0};
  s_hiw_n = 0;
  s_hq_n = 0;
  s_hq_vn = 0;
  s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
  s_hiw_scratch_w = s_hiw_scratch_h = 0;
}

}  // namespace glr
