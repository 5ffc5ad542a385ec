// The software rasteriser's state, setters, pass targets, texel fetch and
// operation table.
#include <cmath>

#include "base/env_switch.h"
#include "gpu/gpu.h"
#include "render/sw/sw_span.h"
#include "gpu/gpu_vram_dirty.h"
#include "render/sw/sw_internal.h"

namespace swr {

// Stays null until sw_renderer_init or sw_renderer_rebind_vram binds a buffer; the texel fetches
// return 0 and the triangle passes draw nothing while it is null.
uint16_t* g_vram = nullptr;
// Both corners are inclusive, so a span's exclusive right end is g_clip_x2 + 1.
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int g_mask_set_bit = 0, g_mask_check_bit = 0;
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
int g_raw_texture = 0;
// The first holds what the caller asked for, the second what drawing uses; they differ while
// faithful authority holds the filter off.
int g_texture_filter_req = 0, g_texture_filter = 0;
int g_faithful_authority = 0;
// Lasts for one triangle: the triangle passes clear it when they finish, as they do
// g_perspective_valid.
int g_precise_valid = 0;
int g_precise_x16[3] = {0, 0, 0}, g_precise_y16[3] = {0, 0, 0};
int g_perspective_valid = 0;
float g_perspective_q[3] = {0.0f, 0.0f, 0.0f};
int g_perspective_triangles = 0;
// Order is u low, v low, u high, v high, all inclusive; read by fetch_bilinear when no texture
// window is set.
int g_uv_lim[4] = {0, 0, 255, 255};
int g_scale = 1;
uint16_t* g_hr = nullptr;
int g_hr_w = 1024, g_hr_h = 512;
int g_write_serial = 0;
// The span kernels at the best level the CPU runs, decided at the first
// binding: PSX_SW_SPANS "0" takes the per-pixel reference loops, "1" the SSE2
// float stages (for comparison).
int g_span_level = 1;
const SpanKernels* g_span_kernels = &kSpanKernelsSse2;
extern const SpanKernels kSpanKernelsAvx2;

const SpanKernels* span_kernels_avx2() {
  static const bool usable = __builtin_cpu_supports("avx2") != 0;
  return usable ? &kSpanKernelsAvx2 : nullptr;
}

namespace {
bool s_span_decided = false;

// Level 2 falls back to 1 without AVX2. Level 0 still points at the SSE2 table, so callers must
// test g_span_level before choosing the span path.
void choose_span_level(int level) {
  if (level >= 2 && span_kernels_avx2()) {
    g_span_level = 2;
    g_span_kernels = span_kernels_avx2();
  } else {
    g_span_level = level >= 1 ? 1 : 0;
    g_span_kernels = &kSpanKernelsSse2;
  }
}
}  // namespace

namespace {
constexpr ModTable make_mod_table() {
  ModTable t{};
  // Factor 16 is neutral: 20 * 16 >> 4 = 20. Products above 511 would shift to 32 or more and
  // overflow a 5-bit channel, so 31 * 31 = 961 gives 31.
  for (int f = 0; f < 32; ++f)
    for (int c = 0; c < 32; ++c) t.v[f][c] = static_cast<uint8_t>(c * f > 511 ? 31 : (c * f) >> 4);
  return t;
}
}  // namespace

const ModTable g_mod_table = make_mod_table();

RasterTarget vram_target() {
  return RasterTarget{g_vram,    1024,      512,       1,        gpu_raster_skipped_row(),
                      g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

// The clip's far edge must take in every sub-pixel of the last native column: at scale 4,
// g_clip_x2 = 319 becomes 4 * 319 + 3 = 1279. Passing s as the row divisor makes the skipped-row
// test work on native rows.
RasterTarget hires_target() {
  const int s = g_scale;
  return RasterTarget{g_hr,
                      g_hr_w,
                      g_hr_h,
                      s,
                      gpu_raster_skipped_row(),
                      s * g_clip_x1,
                      s * g_clip_y1,
                      s * g_clip_x2 + s - 1,
                      s * g_clip_y2 + s - 1};
}

// Scales a 16.16 coordinate and rounds to the nearest pixel, halves away from zero. At scale 1,
// 1.5 (98304) gives 131072 >> 16 = 2, and -1.5 gives -2 through the mirrored branch. The product
// needs 64 bits.
int precise_map(int s, int32_t v16) {
  const int64_t sv = static_cast<int64_t>(s) * v16;
  if (sv >= 0) return static_cast<int>((sv + 32768) >> 16);
  return static_cast<int>(-((32768 - sv) >> 16));
}

// Only native VRAM rows are tracked; passes over other buffers fail the pointer test, as their y
// is not a VRAM row.
void note_row_written(const RasterTarget& t, int y) {
  if (g_psx_vram_dirty_tracking && t.pixels == g_vram)
    gpu_vram_dirty_mark_row_impl(static_cast<uint32_t>(y));
}

TexCtx tex_ctx(int tpage, int clut_x, int clut_y) {
  TexCtx c;
  c.vram = g_vram;
  c.clut_row = g_vram + ((clut_y & 511) << 10);
  c.tx = (tpage & 15) * 64;
  c.ty = ((tpage >> 4) & 1) * 256;
  c.clut_x = clut_x;
  c.clut_y = clut_y & 511;
  // Depth values 2 and 3 are treated alike, so c.depth stays within 0 to 2.
  const int d = (tpage >> 7) & 3;
  c.depth = d >= 2 ? 2 : d;
  // With both masks 0 the window leaves coordinates as they are.
  c.keep_u = ~(g_tw_mask_x * 8) & 0xFF;
  // Window fields count in steps of 8 texels, and offset bits outside the mask are dropped. Mask 4
  // with offset 4 gives keep_u 0xDF and set_u 32.
  c.set_u = (g_tw_off_x & g_tw_mask_x) * 8;
  c.keep_v = ~(g_tw_mask_y * 8) & 0xFF;
  c.set_v = (g_tw_off_y & g_tw_mask_y) * 8;
  return c;
}

namespace {

// Clamps within one 256-texel block, then wraps to a page coordinate: block 256 with limits 16 to
// 31 turns 300 into 287, then 31.
int clamp_in_block(int c, int block, int lo, int hi) {
  if (c < block + lo) c = block + lo;
  else if (c > block + hi) c = block + hi;
  return c & 0xFF;
}

// floor() of a float as an int, kept inside the int range.
int floor_int(float f) {
  const float fl = std::floor(f);
  // Written as a negated range test so that NaN also yields 0; converting such values to int would
  // be undefined. The bound leaves room for the neighbour's +1 or -1.
  if (!(fl > -1073741824.0f && fl < 1073741824.0f)) return 0;
  return static_cast<int>(fl);
}

}  // namespace

uint16_t fetch_bilinear(const TexCtx& c, float u, float v) {
  const int iu = floor_int(u), iv = floor_int(v);
  const int fu = static_cast<int>((u - std::floor(u)) * 256.0f) & 0xFF;
  const int fv = static_cast<int>((v - std::floor(v)) * 256.0f) & 0xFF;
  // Texel centres lie at .5, so the neighbour is on the side the fraction leans to. For u = 10.75,
  // fu is 192, su is 1 and wu is 64: texel 10 weighs 192 and texel 11 weighs 64.
  const int su = fu >= 128 ? 1 : -1, wu = fu >= 128 ? fu - 128 : 128 - fu;
  const int sv = fv >= 128 ? 1 : -1, wv = fv >= 128 ? fv - 128 : 128 - fv;
  int u0, u1, v0, v1;
  // A window on either axis makes both axes wrap at 256 and bypasses the clamp rectangle.
  if (g_tw_mask_x || g_tw_mask_y) {
    u0 = iu & 0xFF;
    u1 = (iu + su) & 0xFF;
    v0 = iv & 0xFF;
    v1 = (iv + sv) & 0xFF;
  } else {
    const int ku = iu & ~0xFF, kv = iv & ~0xFF;
    u0 = clamp_in_block(iu, ku, g_uv_lim[0], g_uv_lim[2]);
    u1 = clamp_in_block(iu + su, ku, g_uv_lim[0], g_uv_lim[2]);
    v0 = clamp_in_block(iv, kv, g_uv_lim[1], g_uv_lim[3]);
    v1 = clamp_in_block(iv + sv, kv, g_uv_lim[1], g_uv_lim[3]);
  }
  const uint16_t t00 = fetch_any(c, u0, v0);
  // The nearest texel alone decides transparency, which keeps cut-out shapes as in unfiltered
  // drawing. It also keeps total above zero below, since w[0] is at least 128 * 128.
  if (t00 == 0) return 0;
  const uint16_t t10 = fetch_any(c, u1, v0);
  const uint16_t t01 = fetch_any(c, u0, v1);
  const uint16_t t11 = fetch_any(c, u1, v1);
  const uint16_t t[4] = {t00, t10, t01, t11};
  int64_t w[4] = {static_cast<int64_t>(256 - wu) * (256 - wv), static_cast<int64_t>(wu) * (256 - wv),
                  static_cast<int64_t>(256 - wu) * wv, static_cast<int64_t>(wu) * wv};
  // Transparent neighbours lose their weight and the rest is divided by the smaller total, so
  // edges do not darken towards black.
  for (int k = 1; k < 4; ++k)
    if (t[k] == 0) w[k] = 0;
  int64_t total = 0, r = 0, g = 0, b = 0, m = 0;
  for (int k = 0; k < 4; ++k) {
    total += w[k];
    r += w[k] * (t[k] & 31);
    g += w[k] * ((t[k] >> 5) & 31);
    b += w[k] * ((t[k] >> 10) & 31);
    m += w[k] * (t[k] >> 15);
  }
  // The mask bit follows the weighted majority, and a tie sets it.
  const int mask = 2 * m >= total ? 1 : 0;
  return static_cast<uint16_t>(r / total | (g / total) << 5 | (b / total) << 10 | mask << 15);
}

// Drops the end coordinate that is never sampled: 0 to 16 with dir 1 gives 0..15, and 15 to -1
// with dir -1 also gives 0..15. A range crossing a 256 boundary gets the whole page, as its
// wrapped ends would not form an interval.
void rect_uv_axis(int start, int end, int dir, int* lo, int* hi) {
  int a = start < end ? start : end;
  int b = start < end ? end : start;
  if (dir > 0 && a < b) --b;
  else if (dir < 0 && a < b) ++a;
  if ((a >> 8) == (b >> 8)) {
    *lo = a & 0xFF;
    *hi = b & 0xFF;
  } else {
    *lo = 0;
    *hi = 255;
  }
}

}  // namespace swr

using namespace swr;

uint16_t texel_fetch(int u, int v, int tpage, int clut_x, int clut_y) {
  if (!g_vram) return 0;
  return fetch_any(tex_ctx(tpage, clut_x, clut_y), u & 0xFF, v & 0xFF);
}

// Without a texture window the result also depends on whatever limits g_uv_lim currently holds.
uint16_t texel_fetch_bilinear(int tpage, int clut_x, int clut_y, float u, float v) {
  if (!g_vram) return 0;
  return fetch_bilinear(tex_ctx(tpage, clut_x, clut_y), u, v);
}

void sw_renderer_init(uint16_t* vram) {
  // The environment is read once at most, and not at all if sw_set_span_kernels has already chosen
  // a level.
  if (!s_span_decided) {
    s_span_decided = true;
    const char want = psx::env_first("PSX_SW_SPANS");
    choose_span_level(want == '0' ? 0 : want == '1' ? 1 : 2);
  }
  ++g_write_serial;
  g_vram = vram;
  g_clip_x1 = 0;
  g_clip_y1 = 0;
  g_clip_x2 = 1023;
  g_clip_y2 = 511;
  g_semi_trans_enabled = 0;
  g_semi_trans_mode = 0;
  g_mask_set_bit = 0;
  g_mask_check_bit = 0;
  g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
  g_mod_r = g_mod_g = g_mod_b = 16;
  g_raw_texture = 0;
  // The request is cleared too, or switching faithful authority off later would bring the filter
  // back.
  g_texture_filter = 0;
  g_texture_filter_req = 0;
}

// Swaps the buffer but keeps clip, blend, window and modulation state, unlike sw_renderer_init.
void sw_renderer_rebind_vram(uint16_t* vram) {
  ++g_write_serial;
  g_vram = vram;
}

// Switching on discards pending precise and perspective data; switching off restores the last
// requested filter, even one requested meanwhile.
void sw_set_faithful_authority(int on) {
  g_faithful_authority = on != 0;
  if (g_faithful_authority) {
    g_precise_valid = 0;
    g_perspective_valid = 0;
    g_texture_filter = 0;
  } else {
    g_texture_filter = g_texture_filter_req;
  }
}

int sw_faithful_authority() { return g_faithful_authority; }

// Returns the level actually taken, which can be lower than the one asked for.
int sw_set_span_kernels(int level) {
  s_span_decided = true;
  choose_span_level(level);
  return g_span_level;
}
int sw_span_kernels() { return g_span_level; }

void sw_set_texture_filter(int on) {
  g_texture_filter_req = on != 0;
  g_texture_filter = g_texture_filter_req && !g_faithful_authority;
}

int sw_texture_filter() { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
  g_semi_trans_enabled = enabled;
  g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set, int check) {
  g_mask_set_bit = set;
  g_mask_check_bit = check;
}

// Four 5-bit fields from the low 20 bits; higher bits are ignored.
void sw_set_texture_window(uint32_t word) {
  g_tw_mask_x = static_cast<uint8_t>(word & 31);
  g_tw_mask_y = static_cast<uint8_t>((word >> 5) & 31);
  g_tw_off_x = static_cast<uint8_t>((word >> 10) & 31);
  g_tw_off_y = static_cast<uint8_t>((word >> 15) & 31);
}

// A component of 128 becomes the neutral factor 16; with all three at 16, textured triangles take
// the raw path.
void sw_set_color_modulation(int r, int g, int b, int raw) {
  // The factors index a 32-entry table: keep them in 5 bits (the GPU hands
  // 8-bit components, so r >> 3 is never larger).
  g_mod_r = static_cast<uint8_t>((r >> 3) & 31);
  g_mod_g = static_cast<uint8_t>((g >> 3) & 31);
  g_mod_b = static_cast<uint8_t>((b >> 3) & 31);
  g_raw_texture = raw;
}

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
  g_precise_x16[0] = x0;
  g_precise_y16[0] = y0;
  g_precise_x16[1] = x1;
  g_precise_y16[1] = y1;
  g_precise_x16[2] = x2;
  g_precise_y16[2] = y2;
  // The coordinates are stored regardless, but only this flag makes the scaled passes use them;
  // the native pass keeps integer vertices.
  g_precise_valid = valid != 0 && !g_faithful_authority;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  g_perspective_q[0] = q0;
  g_perspective_q[1] = q1;
  g_perspective_q[2] = q2;
  // Each q must be positive because the rasteriser divides by the interpolated q; NaN fails the
  // test as well. The counter also advances under faithful authority, where the data is not used.
  if (valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
    ++g_perspective_triangles;
    g_perspective_valid = g_faithful_authority ? 0 : 1;
  } else {
    g_perspective_valid = 0;
  }
}

int sw_perspective_triangle_count() { return g_perspective_triangles; }

// Corners are clamped one by one and not reordered, so x1 beyond x2 leaves an empty area in which
// triangles draw nothing.
void sw_set_draw_area(int x1, int y1, int x2, int y2) {
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  g_clip_x1 = clamp(x1, 1023);
  g_clip_y1 = clamp(y1, 511);
  g_clip_x2 = clamp(x2, 1023);
  g_clip_y2 = clamp(y2, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (x1) *x1 = g_clip_x1;
  if (y1) *y1 = g_clip_y1;
  if (x2) *x2 = g_clip_x2;
  if (y2) *y2 = g_clip_y2;
}

void sw_set_draw_offset(int, int) {}

// Entries match RendererBackend's members by position. Neighbours such as sw_set_semi_transparency
// and sw_set_mask_bits share a signature, so swapping them would still compile.
const RendererBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // set_dither: the software rasteriser never dithers
    nullptr,  // set_skip_field: the rasteriser asks for the skipped row itself
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    sw_wide_feedback_rect,
    nullptr,  // display_mode_changed
};
