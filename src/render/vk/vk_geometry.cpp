// Untextured geometry: flat and gouraud triangles, flat and shaded lines
// and flat rectangles, collected as triangles in one host-visible vertex
// buffer and drawn in batches into the VRAM image (and the current wide
// surface). A batch is drawn when its key changes, when other work must come
// first, when the buffer is full, or when someone needs the picture.
#include <algorithm>
#include <cmath>

#include "render/vk/vk_internal.h"

namespace vkr {

// The pending batch is the s_vcount vertices from s_vbase on. Those before s_vbase belong to
// recorded draws the GPU may not have run yet, so they must not be overwritten before a
// synchronisation.
int s_vbase = 0, s_vcount = 0;
// In s_geo_semi, -1 means opaque and 0 or more is the semi-transparency mode; the initial -2
// equals neither.
int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
Rect5 s_geo_bbox{};
int s_geo_mirror_suppress = 0;

namespace {

// Six floats and twelve 32-bit integers, 24 + 48 = 72 bytes, which kGeoVertexBytes must match.
struct GeoVertex {
  float x, y, r, g, b, a;
  // The triangle a Gouraud vertex belongs to, whole: its integer vertices,
  // mode 1 (the software raster's colours) or 0, and its 15-bit colours.
  int32_t tri[4];
  int32_t tri2[4];
  int32_t cols[4];
};
static_assert(sizeof(GeoVertex) == kGeoVertexBytes, "geometry vertex");

// The whole triangle as the software raster sees it, or nothing (mode 0).
struct SwTriangle {
  int32_t tri[4] = {};
  int32_t tri2[4] = {};
  int32_t cols[4] = {};
};

// halfw is half the target's width in unscaled pixels: 512 for VRAM, s_wide_w / 2 for a wide
// surface.
struct GeoPush {
  float bias, xoff, halfw;
};

struct Colour3 {
  float r, g, b;
};

// Red sits in the low five bits and bit 15 is ignored: 0x7C1F gives r = 1, g = 0, b = 1.
Colour3 colour15(uint16_t c) {
  return {static_cast<float>(c & 31) / 31.0f, static_cast<float>((c >> 5) & 31) / 31.0f,
          static_cast<float>((c >> 10) & 31) / 31.0f};
}

// Flushes what must be drawn first and settles the batch key.
void start_draw() {
  flush_cpu_upload();
  flush_tex_batch();
  // With semi-transparency off the mode collapses to -1, so a change of s_semi_mode alone does not
  // split an opaque batch.
  const int mode = s_semi_en ? s_semi_mode : -1;
  if (s_vcount > 0 && (mode != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check))
    flush_geometry();
  if (s_vcount == 0) {
    s_geo_semi = mode;
    s_geo_mask = s_mask_set;
    s_geo_check = s_mask_check;
  }
}

// Rounds outwards so that fractional precise positions stay covered: x = 10.25 widens the box to
// 10..11.
void widen_bbox(float x, float y) {
  const int x1 = static_cast<int>(std::floor(x)), y1 = static_cast<int>(std::floor(y));
  const int x2 = static_cast<int>(std::ceil(x)), y2 = static_cast<int>(std::ceil(y));
  rect_grow(&s_geo_bbox, x1, y1, x2, y2);
}

GeoVertex* slot(int i) { return static_cast<GeoVertex*>(s_vmap) + i; }

void append_triangle(const float* xs, const float* ys, const Colour3* cs, const SwTriangle& sw = SwTriangle{}) {
  if (!geo_reserve(3)) return;
  const float a = static_cast<float>(s_geo_mask);
  // Taken only after geo_reserve, which may draw the batch and move s_vbase. The key survives such
  // a flush, so s_geo_mask still holds for this triangle.
  GeoVertex* v = slot(s_vbase + s_vcount);
  for (int i = 0; i < 3; ++i) {
    v[i] = {xs[i], ys[i], cs[i].r, cs[i].g, cs[i].b, a, {}, {}, {}};
    std::copy(sw.tri, sw.tri + 4, v[i].tri);
    std::copy(sw.tri2, sw.tri2 + 4, v[i].tri2);
    std::copy(sw.cols, sw.cols + 4, v[i].cols);
    widen_bbox(xs[i], ys[i]);
  }
  s_vcount += 3;
  // Queued pixels are the GPU's already: a read before the batch is drawn
  // must read back (the read-back draws the batch first).
  s_gpu_dirty = 1;
}

void triangle(int x0, int y0, int x1, int y1, int x2, int y2, const Colour3* cs, const uint16_t* c16 = nullptr) {
  start_draw();
  float xs[3] = {static_cast<float>(x0), static_cast<float>(x1), static_cast<float>(x2)};
  float ys[3] = {static_cast<float>(y0), static_cast<float>(y1), static_cast<float>(y2)};
  SwTriangle sw;
  // Precise positions replace the integer ones and leave sw at mode 0, because the software walk
  // is defined on integer vertices only.
  if (s_pc_valid) {
    std::copy(s_pc_x, s_pc_x + 3, xs);
    std::copy(s_pc_y, s_pc_y + 3, ys);
  } else if (c16) {
    // At integer positions the shading follows the software raster's walk.
    sw = {{x0, y0, x1, y1}, {x2, y2, 1, 0}, {c16[0], c16[1], c16[2], 0}};
  }
  append_triangle(xs, ys, cs, sw);
  // Both belong to one triangle. They are cleared even when unused or when the append failed, so
  // that a later triangle cannot pick them up.
  s_pc_valid = 0;
  s_pq_valid = 0;
}

// The pipeline and stencil reference of the geometry batch's key.
VkPipeline geo_pipeline(int blend, int mask, int check, uint32_t* reference) {
  // With the check on, the mask bit selects the stencil variant (2 or 1) and the reference is 0;
  // with it off, the variant is 0 and the bit itself is the reference.
  if (check) {
    *reference = 0;
    return get_pipeline(0, blend, mask ? 2 : 1, 0);
  }
  *reference = static_cast<uint32_t>(mask);
  return get_pipeline(0, blend, 0, 0);
}

void line_quad(int x0, int y0, int x1, int y1, Colour3 c0, Colour3 c1) {
  const float dx = static_cast<float>(x1 - x0), dy = static_cast<float>(y1 - y0);
  const float len2 = dx * dx + dy * dy;
  float h = 0.5f, e = 0.5f;
  // (h, e) is the line's normal, half a pixel long: from (0,0) to (10,0) it is (0, 0.5), giving a
  // quad from y = -0.5 to 0.5. Integer endpoints make len2 either 0 or at least 1, so the test
  // only keeps equal endpoints from dividing by zero.
  if (len2 > 0.0001f) {
    const float len = std::sqrt(len2);
    h = -dy * 0.5f / len;
    e = dx * 0.5f / len;
  }
  // Room for both triangles at once, so neither append below can flush between the halves or drop
  // just one.
  if (!geo_reserve(6)) return;
  const float fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
  const float fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
  const float ax[3] = {fx0 + h, fx1 + h, fx1 - h}, ay[3] = {fy0 + e, fy1 + e, fy1 - e};
  const Colour3 ac[3] = {c0, c1, c1};
  append_triangle(ax, ay, ac);
  const float bx[3] = {fx0 + h, fx1 - h, fx0 - h}, by[3] = {fy0 + e, fy1 - e, fy0 - e};
  const Colour3 bc[3] = {c0, c1, c0};
  append_triangle(bx, by, bc);
}

}  // namespace

bool geo_reserve(int n) {
  if (!s_ready || !s_vmap) return false;
  // With s_vbase 65000, s_vcount 534 and n 3 the end would be 65537, past 65536. The flush moves
  // s_vbase to 65534, three still do not fit, and only then is the costly synchronisation made.
  if (s_vbase + s_vcount + n > kGeoVertices) {
    flush_geometry();
    if (s_vbase + n > kGeoVertices) vk_gpu_sync_internal();
  }
  return s_vbase + s_vcount + n <= kGeoVertices;
}

void flush_geometry() {
  if (s_vcount == 0 || !s_ready) return;
  ++s_perf_cur.geo;
  const int first = s_vbase, n = s_vcount;
  // The batch is used up before recording starts, so without a command buffer or pipeline its
  // vertices are dropped, not retried.
  s_vbase += n;
  s_vcount = 0;
  const int blend = s_geo_semi < 0 ? 0 : s_geo_semi + 1;
  VkCommandBuffer cb = get_work_cb();
  uint32_t reference = 0;
  const VkPipeline pipe = geo_pipeline(blend, s_geo_mask, s_geo_check, &reference);
  if (cb && pipe) {
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    const VkRect2D area = draw_area_rect();
    begin_geo_pass(cb, &area);
    set_vp_scissor(cb);
    const VkDeviceSize zero = 0;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
    GeoPush pc{geo_bias(), 0.0f, 512.0f};
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof pc, &pc);
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &zero);
    p_vkCmdDraw(cb, static_cast<uint32_t>(n), 1, static_cast<uint32_t>(first), 0);
    p_vkCmdEndRenderPass(cb);
    if (s_wide_cur >= 0 && !s_geo_mirror_suppress) {
      wide_pass_begin(cb);
      p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
      p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
      // With view_shift 0, s_wide_offset 53 and s_wide_cur_base 320 this is -267, which carries x
      // = 320 to 53 when added. The vertices themselves are shared with the VRAM pass.
      pc.xoff = static_cast<float>(view_shift + s_wide_offset - s_wide_cur_base);
      pc.halfw = static_cast<float>(s_wide_w) / 2.0f;
      p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof pc, &pc);
      p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &zero);
      p_vkCmdDraw(cb, static_cast<uint32_t>(n), 1, static_cast<uint32_t>(first), 0);
      p_vkCmdEndRenderPass(cb);
    }
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
  }
  // Ends the suppression with the batch it was set for.
  s_geo_mirror_suppress = 0;
  if (s_geo_bbox.valid) {
    // Only the part inside the drawing area is reported: a box of 300..340 with s_da_x2 at 319
    // ends at 319.
    pack_add(std::max(s_geo_bbox.x1, s_da_x1), std::max(s_geo_bbox.y1, s_da_y1), std::min(s_geo_bbox.x2, s_da_x2),
             std::min(s_geo_bbox.y2, s_da_y2));
    s_geo_bbox.valid = 0;
  }
  s_gpu_dirty = 1;
}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  const Colour3 col = colour15(c);
  const Colour3 cs[3] = {col, col, col};
  triangle(x0, y0, x1, y1, x2, y2, cs);
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
  const Colour3 cs[3] = {colour15(c0), colour15(c1), colour15(c2)};
  // The raw colours go along with the floats so that the shading can follow the software raster.
  const uint16_t c16[3] = {c0, c1, c2};
  triangle(x0, y0, x1, y1, x2, y2, cs, c16);
}

void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  // Must precede line_quad, which takes the mask from the batch key without settling it.
  start_draw();
  const Colour3 col = colour15(c);
  line_quad(x0, y0, x1, y1, col, col);
}

void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  start_draw();
  line_quad(x0, y0, x1, y1, colour15(c0), colour15(c1));
}

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  // A rectangle over the whole 4:3 view of the current wide surface fills
  // the wide margins too (the backdrop colour).
  bool full = false;
  if (s_wide_cur >= 0) {
    // The width of the 4:3 view without margins: 426 - 2 * 53 = 320, so a rectangle from the base
    // with w = 320 counts as full.
    const int W = s_wide_w - 2 * s_wide_offset;
    full = x - s_wide_cur_base <= 0 && W > 0 && (x + w) - s_wide_cur_base >= W;
    if (full) {
      // Empties the earlier batch first; otherwise the suppression set below would keep its
      // triangles off the wide surface as well.
      flush_tex_batch();
      flush_geometry();
    }
  }
  start_draw();
  if (full) s_geo_mirror_suppress = 1;
  const Colour3 col = colour15(c);
  const Colour3 cs[3] = {col, col, col};
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const float fx2 = static_cast<float>(x + w), fy2 = static_cast<float>(y + h);
  const float ax[3] = {fx, fx2, fx2}, ay[3] = {fy, fy, fy2};
  append_triangle(ax, ay, cs);
  const float bx[3] = {fx, fx2, fx}, by[3] = {fy, fy2, fy2};
  append_triangle(bx, by, cs);
  if (!full) return;
  // Draws the rectangle into VRAM alone; the wide surface gets its own, wider copy below.
  flush_geometry();
  if (s_wide_cur < 0 || !s_ready || !geo_reserve(6)) return;
  const float W = static_cast<float>(s_wide_w);
  const float a = static_cast<float>(s_geo_mask);
  GeoVertex* v = slot(s_vbase + s_vcount);
  // x is already in surface coordinates, from edge to edge, which is why xoff is 0 below; y stays
  // as given.
  const float vx[6] = {0.0f, W, W, 0.0f, W, 0.0f}, vy[6] = {fy, fy, fy2, fy, fy2, fy2};
  for (int i = 0; i < 6; ++i) v[i] = {vx[i], vy[i], col.r, col.g, col.b, a, {}, {}, {}};
  const int first = s_vbase + s_vcount;
  // These six bypass the batch, so s_vbase steps over them at once and the next batch cannot
  // overwrite them.
  s_vbase += s_vcount + 6;
  s_vcount = 0;
  VkCommandBuffer cb = get_work_cb();
  const int mode = s_semi_en ? s_semi_mode : -1;
  uint32_t reference = 0;
  const VkPipeline pipe = geo_pipeline(mode < 0 ? 0 : mode + 1, s_mask_set, s_mask_check, &reference);
  if (!cb || !pipe) return;
  wide_pass_begin(cb);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
  p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
  const GeoPush pc{geo_bias(), 0.0f, W / 2.0f};
  p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof pc, &pc);
  const VkDeviceSize zero = 0;
  p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &zero);
  p_vkCmdDraw(cb, 6, 1, static_cast<uint32_t>(first), 0);
  p_vkCmdEndRenderPass(cb);
  s_work_pending = 1;
}

}  // namespace vkr
