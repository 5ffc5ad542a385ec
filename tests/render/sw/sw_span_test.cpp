// The whole-span kernels against the per-pixel reference loops: thousands of
// random primitives in random drawing states (blend modes, mask test and
// set, texture depths and windows, modulation, perspective, clipping, the
// hi-res pass) must leave VRAM, the hi-res picture and the dirty rows exactly
// as the reference leaves them.
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "render/sw/sw_test_util.h"

namespace {

using sw_test::SwFixture;

class SwSpans : public SwFixture {
 protected:
  void TearDown() override {
    sw_set_span_kernels(2);
    SwFixture::TearDown();
  }
};

// One random primitive with the drawing state it needs; draw() replays it.
struct Prim {
  int kind = 0;
  int semi = 0, mode = 0, mask_set = 0, mask_check = 0;
  uint32_t window = 0;
  int mr = 128, mg = 128, mb = 128, raw = 0;
  int clip[4] = {0, 0, 1023, 511};
  int persp = 0;
  float q[3] = {1, 1, 1};
  int x[4] = {}, y[4] = {}, u[4] = {}, v[4] = {};
  uint32_t c[3] = {};
  int clut_x = 0, clut_y = 0, tpage = 0;
  int w = 0, h = 0;

  void draw() const {
    sw_set_semi_transparency(semi, mode);
    sw_set_mask_bits(mask_set, mask_check);
    sw_set_texture_window(window);
    sw_set_color_modulation(mr, mg, mb, raw);
    sw_set_draw_area(clip[0], clip[1], clip[2], clip[3]);
    sw_set_perspective_triangle(persp, q[0], q[1], q[2]);
    const auto c16 = [&](int k) {
      return static_cast<uint16_t>(((c[k] >> 3) & 31) | ((c[k] >> 11) & 31) << 5 | ((c[k] >> 19) & 31) << 10);
    };
    switch (kind) {
      case 0: sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], static_cast<uint16_t>(c[0])); break;
      case 1: sw_draw_gouraud_triangle(x[0], y[0], c16(0), x[1], y[1], c16(1), x[2], y[2], c16(2)); break;
      case 2:
        sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2],
                                  v[2], clut_x, clut_y, tpage);
        break;
      case 3:
        sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1],
                                         x[2], y[2], u[2], v[2], c[2], clut_x, clut_y, tpage, raw);
        break;
      case 4: sw_draw_flat_rect(x[0], y[0], w, h, static_cast<uint16_t>(c[0])); break;
      case 5: sw_draw_textured_rect(x[0], y[0], w, h, u[0], v[0], clut_x, clut_y, tpage); break;
      default:
        sw_draw_textured_rect_scaled(x[0], y[0], w, h, u[0], v[0], u[1], v[1], clut_x, clut_y, tpage);
        break;
    }
  }
};

Prim random_prim(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&](int percent) { return pick(0, 99) < percent; };
  Prim p;
  p.kind = pick(0, 6);
  p.semi = chance(40);
  p.mode = pick(0, 3);
  p.mask_set = chance(25);
  p.mask_check = chance(25);
  if (chance(20)) p.window = static_cast<uint32_t>(pick(0, 0xFFFFF));
  if (chance(30)) {
    p.mr = p.mg = p.mb = 128;
  } else {
    p.mr = pick(0, 255);
    p.mg = pick(0, 255);
    p.mb = pick(0, 255);
  }
  p.raw = chance(20);
  if (chance(30)) {
    p.clip[0] = pick(0, 600);
    p.clip[1] = pick(0, 300);
    p.clip[2] = pick(p.clip[0], 1023);
    p.clip[3] = pick(p.clip[1], 511);
  }
  p.persp = (p.kind == 2 || p.kind == 3) && chance(25);
  for (float& q : p.q) q = std::uniform_real_distribution<float>(0.05f, 4.0f)(rng);
  // Small, medium and huge primitives, some partly outside VRAM.
  const int reach = chance(50) ? 40 : (chance(70) ? 300 : 1100);
  const int cx = pick(-50, 1050), cy = pick(-30, 540);
  const bool wild = chance(3);  // texture coordinates far outside 0-255
  for (int k = 0; k < 4; ++k) {
    p.x[k] = cx + pick(-reach, reach);
    p.y[k] = cy + pick(-reach / 2, reach / 2);
    p.u[k] = wild ? static_cast<int>(rng()) : pick(0, 255);
    p.v[k] = wild ? static_cast<int>(rng()) : pick(0, 255);
  }
  for (uint32_t& c : p.c) c = static_cast<uint32_t>(pick(0, 0xFFFFFF)) | (chance(30) ? 0x8000u : 0);
  // Shaded triangles whose rows have no gradient: one colour throughout, or
  // a horizontal edge of one colour (the shade changes from row to row only).
  if (p.kind == 1 && chance(25)) p.c[1] = p.c[2] = p.c[0];
  if (p.kind == 1 && chance(25)) {
    p.y[1] = p.y[0];
    p.c[1] = p.c[0];
  }
  p.clut_x = pick(0, 63) * 16;
  p.clut_y = pick(0, 511);
  p.tpage = pick(0, 0xFFFF);
  p.w = pick(0, reach);
  p.h = pick(0, reach / 2 + 1);
  if (p.kind == 5 && !wild && chance(50)) {  // a sprite inside one 256-texel block
    p.w = pick(1, 256 - p.u[0]);
    p.h = pick(1, 256 - p.v[0]);
  }
  return p;
}

std::vector<uint16_t> random_vram(std::mt19937& rng) {
  std::vector<uint16_t> v(1024 * 512);
  for (auto& px : v) px = static_cast<uint16_t>(rng());
  // Some transparent texels and some runs of zeros.
  for (size_t i = 0; i < v.size(); i += 97) v[i] = 0;
  std::fill(v.begin() + 40000, v.begin() + 41000, 0);
  return v;
}

struct Result {
  std::vector<uint16_t> vram;
  std::vector<uint32_t> hires;  // the hi-res picture, filled when scale > 1
  std::vector<uint64_t> dirty;

  bool same_as(const Result& o, int scale) const {
    return vram == o.vram && dirty == o.dirty && (scale == 1 || hires == o.hires);
  }
};

// Draws into r, reusing its buffers: thousands of primitives each allocating
// a fresh multi-megabyte picture cost more than drawing them.
void run(Result& r, const std::vector<uint16_t>& start, const Prim& p, int level, int scale) {
  r.vram = start;
  sw_set_span_kernels(level);
  // A new scale starts an empty hi-res buffer; at 1x there is none to reset.
  if (scale > 1 || sw_renderer_scale() != 1) sw_renderer_set_scale(scale);
  sw_renderer_rebind_vram(r.vram.data());
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  p.draw();
  const uint64_t* mask = gpu_vram_dirty_mask();
  r.dirty.assign(mask, mask + 8);
  if (scale > 1) {
    const size_t n = static_cast<size_t>(1024 * scale) * 512 * scale;
    if (r.hires.size() != n) r.hires.resize(n);
    sw_render_display_hires(r.hires.data(), 1024 * scale * 4, 0, 0, 1024, 512);
  }
  gpu_vram_dirty_set_tracking(0);
}

Result run(const std::vector<uint16_t>& start, const Prim& p, int level, int scale) {
  Result r;
  run(r, start, p, level, scale);
  return r;
}

TEST_F(SwSpans, RandomPrimitivesDrawTheSamePixelsAsTheReferenceLoops) {
  // Every level this CPU runs against the reference (AVX2 where present).
  const int best_level = sw_set_span_kernels(2);
  std::mt19937 rng(20240611);
  const std::vector<uint16_t> start = random_vram(rng);
  int differing = 0;
  Result ref, span;
  for (int i = 0; i < 3000 && differing < 5; ++i) {
    const Prim p = random_prim(rng);
    const int scale = i % 10 == 9 ? 2 : 1;
    run(ref, start, p, 0, scale);
    for (int level = 1; level <= best_level; ++level) {
      run(span, start, p, level, scale);
      if (span.same_as(ref, scale)) continue;
      ++differing;
      size_t at = 0;
      while (at < span.vram.size() && span.vram[at] == ref.vram[at]) ++at;
      ADD_FAILURE() << "primitive " << i << " kind " << p.kind << " semi " << p.semi << " mode "
                    << p.mode << " check " << p.mask_check << " set " << p.mask_set << " tpage 0x"
                    << std::hex << p.tpage << std::dec << " persp " << p.persp << " scale " << scale
                    << " level " << level << ": first VRAM difference at " << at % 1024 << ","
                    << at / 1024;
    }
  }
  sw_renderer_set_scale(1);
  sw_renderer_rebind_vram(vram.data());
}

// A primitive drawn over its own texture page (or palette) reads, pixel by
// pixel, what its earlier pixels wrote: the spans must keep that order.
TEST_F(SwSpans, DrawingOverItsOwnTexturesKeepsThePixelOrder) {
  std::mt19937 rng(7);
  const std::vector<uint16_t> start = random_vram(rng);
  const int best_level = sw_set_span_kernels(2);
  std::vector<Prim> prims;
  for (int depth = 0; depth < 3; ++depth) {
    Prim tri;
    tri.kind = 2;
    tri.mr = 200;
    tri.mg = 100;
    tri.mb = 50;
    tri.tpage = 1 | depth << 7;  // page at x 64, rows 0-255
    tri.clut_x = 64;
    tri.clut_y = 10;  // a row the triangle draws over
    const int xy[6] = {60, 0, 200, 5, 70, 40};
    for (int k = 0; k < 3; ++k) {
      tri.x[k] = xy[2 * k];
      tri.y[k] = xy[2 * k + 1];
      tri.u[k] = k == 1 ? 255 : 0;
      tri.v[k] = k == 2 ? 40 : 0;
    }
    prims.push_back(tri);
    Prim sprite = tri;
    sprite.kind = 5;
    sprite.x[0] = 66;
    sprite.y[0] = 3;
    sprite.w = 200;
    sprite.h = 20;
    sprite.u[0] = 0;
    sprite.v[0] = 0;
    prims.push_back(sprite);
  }
  for (const Prim& p : prims) {
    const Result ref = run(start, p, 0, 1);
    ASSERT_NE(ref.vram, start);  // it drew
    for (int level = 1; level <= best_level; ++level)
      EXPECT_TRUE(run(start, p, level, 1).vram == ref.vram) << "kind " << p.kind << " tpage 0x"
                                                           << std::hex << p.tpage << " level " << level;
  }
  sw_renderer_rebind_vram(vram.data());
}

}  // namespace
