// Textured triangles and rectangles, collected in a second vertex buffer and
// drawn in batches into the VRAM image (and the current wide surface). Every
// texel comes from the 1x raw mirror; what a primitive is about to sample is
// packed into the mirror first when the GPU drew there since the last pack.
// Semi-transparency and the mask bit take two draws per batch.
#include <algorithm>

#include "render/vk/vk_internal.h"

namespace vkr {

// Draw calls turn their corners into three-vertex records; a rectangle becomes two triangles
// sharing one clamp. gpu_textured_triangle works out the texel limits, brings the raw mirror up to
// date, closes a batch whose state differs and writes the vertices straight into mapped memory.
// s_tbase is the first vertex of the open batch and s_tcount its length. flush_tex_batch records
// that range and moves the base past it, and vk_gpu_sync_internal takes the base back to zero once
// the GPU is idle.
int s_tbase = 0, s_tcount = 0;
// State the open batch was started with; -1 in s_tb_semi means opaque, 0 and up a blend mode. The
// draws are recorded later, when the current settings may already have changed.
int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0;
int s_tb_twin[4] = {};

namespace {

struct TexVertex {
  float x, y, u, v;
  float r, g, b, one;
  float page_x, page_y, clut_x, clut_y;
  float depth, raw;
  float umin, vmin, umax, vmax;
  float q;
  // The whole triangle as the software raster walks it: integer vertices,
  // mode (0 none, 1 flat or raw texels, 2 shaded), the texel coordinates
  // before any clamp or mirror shift, and the 15-bit shading factors.
  float pad;
  // Twenty floats come before this, so it starts at byte 80; the five four-element arrays add
  // another 80 and make 160 bytes per vertex.
  int32_t tri[4];
  int32_t tri2[4];
  float uv01[4];
  float uv2[4];
  int32_t factors[4];
};
static_assert(sizeof(TexVertex) == kTexVertexBytes, "textured vertex");

struct SwTexTriangle {
  int32_t tri[4] = {};
  int32_t tri2[4] = {};
  float uv01[4] = {};
  float uv2[4] = {};
  int32_t factors[4] = {};
};

// pad0 and pad1 bring twin to offset 32, a multiple of 16. The 48 bytes fit within the 128 that
// Vulkan guarantees for push constants.
struct TexPush {
  float bias, xoff, halfw;
  int32_t pass, mask_set, filter, pad0, pad1;
  int32_t twin[4];
};
static_assert(sizeof(TexPush) == 48, "textured push constants");

// The limits (lo, hi) of one texture axis: within one 256-texel block they
// are taken to 0..255, across a block boundary the whole block.
void block_rule(int lo, int hi, int* out_lo, int* out_hi) {
  // For example 16..47 stays 16..47 and 256..287 becomes 0..31, but 240..271 crosses from block 0
  // into block 1 and gives 0..255.
  if ((lo >> 8) == (hi >> 8)) {
    *out_lo = lo & 255;
    *out_hi = hi & 255;
  } else {
    *out_lo = 0;
    *out_hi = 255;
  }
}

// One axis of a triangle's clamp rectangle and its mirror shift.
void triangle_axis(int* t, int s, bool exact, int* lo, int* hi) {
  int tmin = std::min({t[0], t[1], t[2]}), tmax = std::max({t[0], t[1], t[2]});
  // The end coordinate lies one past the last texel sampled, so the limit on that side is pulled
  // in by one: 0..64 running forwards gives 0..63. An axis with no clear direction (s is 0) or a
  // single texel value keeps its limits.
  if (!exact) {
    if (s > 0 && tmin < tmax)
      --tmax;
    else if (s < 0 && tmin < tmax)
      ++tmin;
  }
  block_rule(tmin, tmax, lo, hi);
  // The shift comes after the limits are taken, so the limits describe the unshifted coordinates
  // while the vertices carry the shifted ones.
  if (!exact && s < 0)
    for (int i = 0; i < 3; ++i) ++t[i];
}

// The direction of a texture axis across the screen: the gradient numerator
// when the axis follows x or y alone, else 0.
int axis_direction(const int* x, const int* y, const int* t, long long area) {
  // Both gradients are left undivided, since only their sign is used; long long keeps the products
  // from overflowing. With x 0,16,0, y 0,0,16 and t 0,16,0, gx is 256 and gy is 0, so the axis
  // follows x.
  const long long gx = static_cast<long long>(t[1] - t[0]) * (y[2] - y[0]) -
                       static_cast<long long>(t[2] - t[0]) * (y[1] - y[0]);
  const long long gy = static_cast<long long>(t[2] - t[0]) * (x[1] - x[0]) -
                       static_cast<long long>(t[1] - t[0]) * (x[2] - x[0]);
  long long s = 0;
  if (gy == 0)
    s = gx;
  else if (gx == 0)
    s = gy;
  // Swapping two vertices flips the sign of both the area and the numerator, so this makes the
  // answer independent of winding.
  if (area < 0) s = -s;
  return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

// Both rectangles have inclusive corners, so sharing a single pixel row or column counts as a hit.
bool intersects(const Rect5& r, int x1, int y1, int x2, int y2) {
  return r.valid && r.x1 <= x2 && x1 <= r.x2 && r.y1 <= y2 && y1 <= r.y2;
}

// Queues one triangle (positions, texel coordinates, nine colour floats).
void gpu_textured_triangle(const int* x, const int* y, int* u, int* v, const float* col, int page, int cx, int cy,
                           int raw, int mode, const int* clamp, const uint32_t* c24 = nullptr) {
  if (!s_ready) return;
  // A triangle at integer positions, without perspective or the bilinear
  // filter, is sampled as the software raster walks it.
  SwTexTriangle sw;
  // Must run before triangle_axis, which changes u and v in place; these are the untouched
  // coordinates. For other triangles, and for rectangles, which pass a clamp, the mode stays 0.
  if (!clamp && !s_pc_valid && !s_pq_valid && !s_texfilter) {
    sw = {{x[0], y[0], x[1], y[1]},
          {x[2], y[2], c24 ? 2 : 1, 0},
          {static_cast<float>(u[0]), static_cast<float>(v[0]), static_cast<float>(u[1]), static_cast<float>(v[1])},
          {static_cast<float>(u[2]), static_cast<float>(v[2]), 0.0f, 0.0f},
          {}};
    // Each 8-bit channel drops to 5 bits with red lowest: 0xFF8040 gives red 8, green 16, blue 31,
    // packed as 8 + 512 + 31744 = 32264.
    for (int i = 0; i < 3 && c24; ++i)
      sw.factors[i] = static_cast<int32_t>((c24[i] >> 3 & 31) | (c24[i] >> 11 & 31) << 5 | (c24[i] >> 19 & 31) << 10);
  }
  int lim[4];
  // A caller with its own clamp has already shifted its coordinates, so triangle_axis must not run
  // on them again.
  if (clamp) {
    std::copy(clamp, clamp + 4, lim);
  } else {
    const long long area = static_cast<long long>(x[1] - x[0]) * (y[2] - y[0]) -
                           static_cast<long long>(x[2] - x[0]) * (y[1] - y[0]);
    // Perspective triangles and those with zero area get no direction, and so neither trimmed
    // limits nor a mirror shift.
    const bool exact = s_pq_valid || area == 0;
    const int su = exact ? 0 : axis_direction(x, y, u, area);
    const int sv = exact ? 0 : axis_direction(x, y, v, area);
    triangle_axis(u, su, exact, &lim[0], &lim[2]);
    triangle_axis(v, sv, exact, &lim[1], &lim[3]);
  }
  // Page 0x85, for example, gives depth 1 and page origin (320, 0). Depth value 3 is handled as 2.
  int depth = (page >> 7) & 3;
  if (depth == 3) depth = 2;
  const int page_x = (page & 15) * 64, page_y = (page & 16) ? 256 : 0;

  // flush_cpu_upload flushes both kinds of queued drawing itself, but returns early when no upload
  // is waiting, so the geometry flush has to be called here as well.
  flush_geometry();
  flush_cpu_upload();
  // GPU pixels not yet in the raw mirror where this primitive samples.
  if (s_pack_dirty.valid) {
    // A page is 256 texels wide but takes 64, 128 or 256 VRAM words depending on depth. The
    // palette is a single row of 16 or 256 words and is tested only for the two indexed depths.
    const int span = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
    bool hit = intersects(s_pack_dirty, page_x, page_y, page_x + span - 1, page_y + 255);
    if (!hit && depth < 2)
      hit = intersects(s_pack_dirty, cx, cy, cx + (depth == 0 ? 16 : 256) - 1, cy);
    if (hit) {
      // s_pack_dirty already covers triangles that are still queued, because pack_add runs when
      // they are queued. They have to be drawn before the pack, or it would copy pixels from
      // before them.
      flush_tex_batch();
      if (s_ready && s_pack_dirty.valid) pack_flush();
    }
  }
  // Only opaque triangles with identical state share a batch. A semi-transparent triangle always
  // gets its own: the two draws each run over the whole batch, so with overlapping triangles the
  // second draw of an earlier one would land after the first draw of a later one.
  if (s_tcount > 0 &&
      !(mode == -1 && s_tb_semi == -1 && s_mask_set == s_tb_mask && s_mask_check == s_tb_check &&
        s_texfilter == s_tb_filter && s_tw_mask_x == s_tb_twin[0] && s_tw_mask_y == s_tb_twin[1] &&
        s_tw_off_x == s_tb_twin[2] && s_tw_off_y == s_tb_twin[3]))
    flush_tex_batch();
  // Flushing frees no room, since the recorded draws still read those vertices; it only moves
  // s_tbase forward. When the end of the buffer is reached, the sync waits for the GPU and sets
  // the base back to 0.
  if (s_tbase + s_tcount + 3 > kTexVertices) {
    flush_tex_batch();
    if (s_tbase + 3 > kTexVertices) vk_gpu_sync_internal();
  }
  // Without mapped memory or room for three more vertices the triangle is dropped, and nothing is
  // marked dirty.
  if (!s_tmap || s_tbase + s_tcount + 3 > kTexVertices) return;
  if (s_tcount == 0) {
    s_tb_semi = mode;
    s_tb_mask = s_mask_set;
    s_tb_check = s_mask_check;
    s_tb_twin[0] = s_tw_mask_x;
    s_tb_twin[1] = s_tw_mask_y;
    s_tb_twin[2] = s_tw_off_x;
    s_tb_twin[3] = s_tw_off_y;
    s_tb_filter = s_texfilter;
  }
  TexVertex* out = static_cast<TexVertex*>(s_tmap) + s_tbase + s_tcount;
  for (int i = 0; i < 3; ++i) {
    const float px = s_pc_valid ? s_pc_x[i] : static_cast<float>(x[i]);
    const float py = s_pc_valid ? s_pc_y[i] : static_cast<float>(y[i]);
    out[i] = {px,
              py,
              static_cast<float>(u[i]),
              static_cast<float>(v[i]),
              col[3 * i],
              col[3 * i + 1],
              col[3 * i + 2],
              1.0f,
              static_cast<float>(page_x),
              static_cast<float>(page_y),
              static_cast<float>(cx),
              static_cast<float>(cy),
              static_cast<float>(depth),
              static_cast<float>(raw),
              static_cast<float>(lim[0]),
              static_cast<float>(lim[1]),
              static_cast<float>(lim[2]),
              static_cast<float>(lim[3]),
              s_pq_valid ? s_pq[i] : 0.0f,
              0.0f,
              {sw.tri[0], sw.tri[1], sw.tri[2], sw.tri[3]},
              {sw.tri2[0], sw.tri2[1], sw.tri2[2], sw.tri2[3]},
              {sw.uv01[0], sw.uv01[1], sw.uv01[2], sw.uv01[3]},
              {sw.uv2[0], sw.uv2[1], sw.uv2[2], sw.uv2[3]},
              {sw.factors[0], sw.factors[1], sw.factors[2], sw.factors[3]}};
  }
  s_tcount += 3;
  // The corners are marked inclusively, and precise positions get one more pixel because their
  // fractions can reach beyond the integer corner. The area is then limited to the drawing area.
  const int xmax = std::max({x[0], x[1], x[2]}) + (s_pc_valid ? 1 : 0);
  const int ymax = std::max({y[0], y[1], y[2]}) + (s_pc_valid ? 1 : 0);
  pack_add(std::max(std::min({x[0], x[1], x[2]}), s_da_x1), std::max(std::min({y[0], y[1], y[2]}), s_da_y1),
           std::min(xmax, s_da_x2), std::min(ymax, s_da_y2));
  s_gpu_dirty = 1;
}

// One axis of a rectangle's clamp rectangle; the coordinates move by one
// when the rectangle is mirrored on that axis.
void rect_axis(int* t0, int* t1, int* lo, int* hi) {
  int h = std::max(*t0, *t1), l = std::min(*t0, *t1);
  if (*t1 - *t0 > 0 && l < h)
    --h;
  else if (*t1 - *t0 < 0 && l < h)
    ++l;
  block_rule(l, h, lo, hi);
  if (*t1 < *t0) {
    ++*t0;
    ++*t1;
  }
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy, int page,
                       int mode) {
  if (!s_ready) return;
  int lim[4];
  // Done once for the whole rectangle, so that both triangles have the same limits and shift and
  // meet without a seam along the diagonal.
  rect_axis(&u0, &u1, &lim[0], &lim[2]);
  rect_axis(&v0, &v1, &lim[1], &lim[3]);
  const float r = static_cast<float>(s_mod_r) / 255.0f, g = static_cast<float>(s_mod_g) / 255.0f,
              b = static_cast<float>(s_mod_b) / 255.0f;
  const float col[9] = {r, g, b, r, g, b, r, g, b};
  {
    const int xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h};
    int us[3] = {u0, u1, u0}, vs[3] = {v0, v0, v1};
    gpu_textured_triangle(xs, ys, us, vs, col, page, cx, cy, s_mod_raw, mode, lim);
  }
  // The first triangle may have flushed or synced, so readiness is checked again before the
  // second.
  if (!s_ready) return;
  const int xs[3] = {x + w, x, x + w}, ys[3] = {y, y + h, y + h};
  int us[3] = {u1, u0, u1}, vs[3] = {v0, v1, v1};
  gpu_textured_triangle(xs, ys, us, vs, col, page, cx, cy, s_mod_raw, mode, lim);
}

int semi_mode() { return s_semi_en ? s_semi_mode : -1; }

// Records the two draws of one pass (VRAM image or wide surface).
void draw_pair(VkCommandBuffer cb, TexPush pc, int first, int n) {
  struct Draw {
    int pass, blend, stencil, colour_off;
    uint32_t reference;
  };
  const int M = s_tb_mask, S = s_tb_semi;
  Draw d[2];
  // The four cases are opaque or semi-transparent, each with or without the mask check. An opaque
  // batch sets colour_off on its second draw, so colour comes from the first alone. A
  // semi-transparent one blends in the second, where S + 1 leaves 0 free for no blending: mode 1
  // asks for blend 2.
  if (S < 0 && !s_tb_check) {
    d[0] = {0, 0, 0, 0, static_cast<uint32_t>(M)};
    d[1] = {2, 0, 0, 1, 1};
  } else if (S < 0) {
    d[0] = {0, 0, M ? 2 : 1, 0, 0};
    d[1] = {2, 0, 2, 1, 0};
  } else if (!s_tb_check) {
    d[0] = {1, 0, 0, 0, static_cast<uint32_t>(M)};
    d[1] = {2, S + 1, 0, 0, 1};
  } else {
    d[0] = {1, 0, M ? 2 : 1, 0, 0};
    d[1] = {2, S + 1, 2, 0, 0};
  }
  for (const Draw& x : d) {
    const VkPipeline pipe = get_pipeline(s_tb_filter ? 3 : 1, x.blend, x.stencil, x.colour_off);
    if (!pipe) continue;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, x.reference);
    pc.pass = x.pass;
    p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);
    p_vkCmdDraw(cb, static_cast<uint32_t>(n), 1, static_cast<uint32_t>(first), 0);
  }
}

}  // namespace

void flush_tex_batch() {
  if (s_tcount == 0 || !s_ready) return;
  ++s_perf_cur.tex;
  const int first = s_tbase, n = s_tcount;
  // The range is taken before anything is recorded: base 300 with 6 vertices becomes base 306 and
  // count 0. A nested call then returns at once, and if no command buffer is available the batch
  // is dropped rather than drawn later.
  s_tbase += n;
  s_tcount = 0;
  VkCommandBuffer cb = get_work_cb();
  if (!cb) return;
  // Layout changes are recorded before the render pass begins, while the images are not in use as
  // its attachments.
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // Read at flush time and not kept with the batch, so queued triangles must be flushed before the
  // drawing area changes.
  const VkRect2D area = draw_area_rect();
  begin_geo_pass(cb, &area);
  set_vp_scissor(cb);
  const VkDeviceSize zero = 0;
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
  p_vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &zero);
  TexPush pc{draw_bias(), 0.0f, 512.0f, 0, s_tb_mask, s_tb_filter, 0, 0,
             {s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]}};
  draw_pair(cb, pc, first, n);
  p_vkCmdEndRenderPass(cb);
  // The same vertices are drawn again, with only the horizontal offset and half width replaced; a
  // surface 640 wide gives halfw 320.
  if (s_wide_cur >= 0) {
    wide_pass_begin(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &zero);
    pc.xoff = static_cast<float>(view_shift + s_wide_offset - s_wide_cur_base);
    pc.halfw = static_cast<float>(s_wide_w) / 2.0f;
    draw_pair(cb, pc, first, n);
    p_vkCmdEndRenderPass(cb);
  }
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
  s_gpu_dirty = 1;
}

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int cx, int cy, int page) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  const float r = static_cast<float>(s_mod_r) / 255.0f, g = static_cast<float>(s_mod_g) / 255.0f,
              b = static_cast<float>(s_mod_b) / 255.0f;
  const float col[9] = {r, g, b, r, g, b, r, g, b};
  gpu_textured_triangle(xs, ys, us, vs, col, page, cx, cy, s_mod_raw, semi_mode(), nullptr);
  // Precise positions and perspective values count for one triangle only; left set, they would be
  // applied to the next one.
  s_pc_valid = 0;
  s_pq_valid = 0;
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy,
                                       int page, int raw) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  float col[9];
  const uint32_t cs[3] = {c0, c1, c2};
  for (int i = 0; i < 3; ++i) {
    col[3 * i] = static_cast<float>(cs[i] & 0xFF) / 255.0f;
    col[3 * i + 1] = static_cast<float>((cs[i] >> 8) & 0xFF) / 255.0f;
    col[3 * i + 2] = static_cast<float>((cs[i] >> 16) & 0xFF) / 255.0f;
  }
  // Passing cs selects the shaded mode and its 15-bit factors; the plain triangle leaves it null
  // and gets mode 1.
  gpu_textured_triangle(xs, ys, us, vs, col, page, cx, cy, raw != 0 ? 1 : 0, semi_mode(), nullptr, cs);
  s_pc_valid = 0;
  s_pq_valid = 0;
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int page) {
  if (w < 1 || h < 1) return;
  // u + w and v + h are one past the last texel, as rect_axis expects: u 16 with w 32 samples
  // 16..47.
  gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, cx, cy, page, semi_mode());
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                   int page) {
  if (w < 1 || h < 1) return;
  gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, cx, cy, page, semi_mode());
}

}  // namespace vkr
