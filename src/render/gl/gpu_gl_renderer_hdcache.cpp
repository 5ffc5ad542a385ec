// Five small services of the back end that other parts reach directly: the
// GL cache of HD replacement textures (uploaded once, mipmapped, kept under
// a memory budget with least-recently-used eviction), the HD texture mode,
// mod texture banks, triangles given by homogeneous positions, and the
// CPU-authority dual raster.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/hd_gl_images.h"
#include "base/env_switch.h"
#include "render/gl/fg_capture.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"

namespace glr {

// Indexed by bank number, 0 meaning not uploaded yet. Entry 0 stays unused because selecting bank
// 0 means no bank at all.
GLuint s_bank_tex[65536];
// Sum of the bytes field over the occupied cache entries. It counts the top mip level only, as
// height times stride.
uint64_t s_hd_gl_cache_bytes = 0;
// Negative until budget() has read the setting, then a byte count.
int64_t s_hd_budget = -1;

namespace {

// A non-zero tex is what makes an entry occupied; the other fields mean something only then.
// Resetting the whole entry frees the slot.
struct HdCacheEntry {
  uint64_t key_b, key_a;
  uint64_t last_use;
  GLuint tex;  // 0: free
  int64_t bytes;
  int32_t w, h;
};
constexpr int kHdEntries = 4096;
HdCacheEntry s_hd_gl_cache[kHdEntries];
// Holds slot + 1, so a zero-filled table means no hint. Entries are not cleared on eviction and
// may be stale, which is why find() checks the keys again.
int16_t s_hd_gl_hint[8192];
uint64_t s_hd_gl_cache_clock = 0;

// The setting is read once and kept. Unset or empty gives 2048 MiB, and other values are clamped
// to 64..16384. The shift is done in 64 bits because 2048 << 20 is 2147483648, already past a
// 32-bit int.
int64_t budget() {
  if (s_hd_budget < 0) {
    long long mib = psx::env_int("PSX_HD_GL_CACHE_MIB", 2048);
    const char* v = psx::env_get("PSX_HD_GL_CACHE_MIB");
    if (!v || !*v) mib = 2048;
    mib = std::clamp<long long>(mib, 64, 16384);
    s_hd_budget = static_cast<int64_t>(mib) << 20;
  }
  return s_hd_budget;
}

// The shift by 51 keeps the top 13 bits of the product, 0..8191, which is exactly the size of the
// hint table.
int hint_slot(uint64_t a, uint64_t b) {
  const uint64_t h = ((b * 0x9E3779B97F4A7C15ull) ^ a) * 0xD6E8FEB86659FD93ull;
  return static_cast<int>(h >> 51);
}

// Tries the hinted slot first and otherwise scans all entries. A scan that succeeds rewrites the
// hint, so two keys sharing a hint slot cost extra scans but never a wrong result.
int find(uint64_t a, uint64_t b) {
  const int slot = hint_slot(a, b);
  const int hinted = s_hd_gl_hint[slot] - 1;
  if (hinted >= 0 && s_hd_gl_cache[hinted].tex && s_hd_gl_cache[hinted].key_a == a &&
      s_hd_gl_cache[hinted].key_b == b)
    return hinted;
  for (int i = 0; i < kHdEntries; ++i) {
    const HdCacheEntry& e = s_hd_gl_cache[i];
    if (e.tex && e.key_a == a && e.key_b == b) {
      s_hd_gl_hint[slot] = static_cast<int16_t>(i + 1);
      return i;
    }
  }
  return -1;
}

// Drains what is pending before a cached texture goes away.
void drain_for_cache(int flat_site, int tex_site) {
  flush_flat_at(flat_site);
  flush_tex_at(tex_site);
  hiw_flush_pending();
}

// Evicts the least recently used texture; its slot, or -1 when none is left.
int evict() {
  int victim = -1;
  for (int i = 0; i < kHdEntries; ++i)
    if (s_hd_gl_cache[i].tex && (victim < 0 || s_hd_gl_cache[i].last_use < s_hd_gl_cache[victim].last_use))
      victim = i;
  if (victim < 0) return -1;
  // Queued primitives may still sample the victim, so they have to be drawn before its GL name is
  // deleted.
  drain_for_cache(3764, 3764);
  gpu_hd_textures_note_gl_cache(1);
  HdCacheEntry& e = s_hd_gl_cache[victim];
  glDeleteTextures(1, &e.tex);
  // Must come before the entry is reset, since the reset zeroes e.bytes.
  s_hd_gl_cache_bytes -= static_cast<uint64_t>(e.bytes);
  e = HdCacheEntry{};
  return victim;
}

// Clears both fields together so that the live-CLUT flag cannot outlast the bank it belongs to.
void deselect_bank() {
  s_selected_bank_tex = 0;
  s_selected_bank_live_clut = 0;
}

// HD mode rules banks out altogether. The dual raster does too, unless an active netplay session
// requires them.
bool banks_allowed() {
  if (!s_raster_ok || s_hd_native_authority) return false;
  if (!s_cpu_auth_dual) return true;
  const GlHostLink& h = *g_gl_host_link;
  return h.psx_mod_netplay_is_active() && h.psx_mod_netplay_requires_texture_banks();
}

}  // namespace

// Returns a texture name owned by the cache, or 0 when the image cannot be cached or the upload
// fails. A later call may evict and delete that name, so it should be looked up again rather than
// kept. On a hit the pixels are not examined: the two keys alone identify the image.
GLuint hd_gl_cache_texture(const GpuHdGlImage& img) {
  // A hit.
  const int hit = find(img.key_a, img.key_b);
  if (hit >= 0) {
    s_hd_gl_cache[hit].last_use = ++s_hd_gl_cache_clock;
    return s_hd_gl_cache[hit].tex;
  }
  // What can be cached at all.
  if (!img.pixels || img.width <= 0 || img.height <= 0 || img.src_w <= 0 || img.src_h <= 0) return 0;
  // The upload uses a row length of 0, which tells GL that rows are tightly packed. A 256-pixel
  // image must therefore have a stride of 1024.
  if (static_cast<int64_t>(img.stride) != static_cast<int64_t>(img.width) * 4) return 0;
  if (s_gl_max_dim > 0 && std::max(img.width, img.height) > s_gl_max_dim) return 0;
  const int64_t bytes = static_cast<int64_t>(img.height) * img.stride;
  // An image larger than the whole budget would empty the cache and still not fit, so it is
  // refused before anything is evicted.
  if (bytes > budget()) return 0;
  // A free slot within the budget, evicting the least recently used.
  int slot = -1;
  for (int i = 0; i < kHdEntries && slot < 0; ++i)
    if (!s_hd_gl_cache[i].tex) slot = i;
  // Needs both a slot and room in the budget. With a 64 MiB budget, 60 MiB held and an 8 MiB
  // image, evicting 2 MiB leaves 66, still too much; evicting 4 more gives 62 and the loop ends. A
  // free slot found earlier is kept even when evictions release others.
  while (!(slot >= 0 && static_cast<int64_t>(s_hd_gl_cache_bytes) + bytes <= budget())) {
    const int freed = evict();
    if (freed < 0) return 0;
    if (slot < 0) slot = freed;
  }
  // The upload is judged by glGetError afterwards, so an error left by earlier calls would make a
  // good texture look failed.
  drain_gl_errors();
  GLuint tex = 0;
  p_glActiveTexture(GL_TEXTURE2);
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (s_tex_aniso > 1) glTexParameterf(GL_TEXTURE_2D, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */,
                                       static_cast<float>(s_tex_aniso));
  glGetError();  // anisotropy is an extension: its absence is no failure
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels);
  if (p_glGenerateMipmap) p_glGenerateMipmap(GL_TEXTURE_2D);
  const bool failed = glGetError() != GL_NO_ERROR;
  p_glActiveTexture(GL_TEXTURE0);
  // No entry has been written yet, so a failed image is simply tried again at the next request.
  // Evictions made for it are not undone.
  if (failed) {
    glDeleteTextures(1, &tex);
    return 0;
  }
  HdCacheEntry& e = s_hd_gl_cache[slot];
  e.last_use = ++s_hd_gl_cache_clock;
  e.key_a = img.key_a;
  e.key_b = img.key_b;
  e.tex = tex;
  e.bytes = bytes;
  e.w = img.width;
  e.h = img.height;
  s_hd_gl_hint[hint_slot(img.key_a, img.key_b)] = static_cast<int16_t>(slot + 1);
  s_hd_gl_cache_bytes += static_cast<uint64_t>(bytes);
  // The notice carries 0 for an upload and 1 for an eviction.
  gpu_hd_textures_note_gl_cache(0);
  return tex;
}

// Drops the HD textures and the mod banks without drawing pending batches. Without a context only
// the records are cleared, as there is nothing to issue GL deletes on.
void hd_cache_forget_gl() {
  for (HdCacheEntry& e : s_hd_gl_cache) {
    if (e.tex && s_ctx) glDeleteTextures(1, &e.tex);
    e = HdCacheEntry{};
  }
  std::memset(s_hd_gl_hint, 0, sizeof s_hd_gl_hint);
  s_hd_gl_cache_bytes = 0;
  for (int b = 1; b < 65536; ++b) {
    if (s_bank_tex[b] && s_ctx) glDeleteTextures(1, &s_bank_tex[b]);
    s_bank_tex[b] = 0;
  }
  deselect_bank();
  s_tb_bank_tex = 0;
  s_tb_bank_live_clut = 0;
}

}  // namespace glr

using namespace glr;

// ---- HD texture cache ----

void gl_renderer_clear_hd_texture_cache() {
  // Unlike hd_cache_forget_gl(), this draws pending work before deleting and leaves the texture
  // banks alone.
  handover("clear_hd_texture_cache");
  if (s_raster_ok) {
    flush_flat_at(3729);
    flush_tex_at(3729);
    hiw_flush_pending();
  }
  for (HdCacheEntry& e : s_hd_gl_cache) {
    if (e.tex && s_ctx) glDeleteTextures(1, &e.tex);
    e = HdCacheEntry{};
  }
  std::memset(s_hd_gl_hint, 0, sizeof s_hd_gl_hint);
  s_hd_gl_cache_bytes = 0;
}

// A query does not refresh last_use, so asking about a texture does not protect it from eviction.
// On a miss the outputs are left untouched.
int gl_renderer_hd_texture_cached(uint64_t key_a, uint64_t key_b, int* width, int* height) {
  const int i = find(key_a, key_b);
  if (i < 0) return 0;
  if (width) *width = s_hd_gl_cache[i].w;
  if (height) *height = s_hd_gl_cache[i].h;
  return 1;
}

uint64_t gl_renderer_hd_texture_cache_bytes() { return s_hd_gl_cache_bytes; }

void gl_renderer_set_hd_texture_mode(int on) {
  handover("set_hd_texture_mode");
  // Each new request cancels a switch-on that was still waiting, even when the mode then turns out
  // to be unchanged.
  s_hd_authority_pending = 0;
  on = on ? 1 : 0;
  if (on == s_hd_native_authority) return;
  // A switch-on waits for an open upload to close.
  if (on && s_rth_a0_open && s_raster_ok) {
    s_hd_authority_pending = 1;
    return;
  }
  // Every switch made breaks frame generation's sequence and drops the
  // GPU-side staleness.
  auto switched = [] {
    s_fg_broken = 1;
    s_gpu_dirty = 0;
    rect_clear(&s_cpu_dirty);
  };
  // Without a working raster there is nothing to flush or move between the copies, so only the
  // state changes.
  if (!s_raster_ok) {
    s_hd_native_authority = on;
    if (on) deselect_bank();
    switched();
    return;
  }
  // Everything queued so far belongs to the old mode and is drawn before the flag flips.
  flush_flat_at(7262);
  flush_tex_at(7262);
  if (s_up_nrects) flush_cpu_upload();
  hiw_flush_pending();
  if (!on) {
    gl_renderer_restage_vram_after_savestate();
    s_hd_native_authority = 0;
  } else {
    // switched() clears s_gpu_dirty below, so the CPU copy has to be brought up to date first or
    // the record of what only the GPU holds would be lost.
    ensure_cpu();
    s_hd_native_authority = 1;
    deselect_bank();
  }
  switched();
}

int gl_renderer_hd_texture_mode() { return s_hd_native_authority; }

// The HD texture session drives this renderer's HD mode and cache through
// these hooks (the assets library sits below the renderer).
[[gnu::constructor]] void gl_renderer_register_hd_hooks() {
  // Static because its address is handed over and must outlive this function, which runs before
  // main().
  static const GpuHdGlRendererHooks hooks{gl_renderer_set_hd_texture_mode, gl_renderer_clear_hd_texture_cache,
                                          gl_renderer_render_thread_sync, gl_renderer_hd_texture_cached};
  gpu_hd_textures_set_gl_renderer(&hooks);
}

// ---- Texture banks ----

int gl_renderer_texture_banks_supported() { return banks_allowed() ? 1 : 0; }

// Returns 1 when the selection was made and 0 when it was refused. Only the low 16 bits count:
// 0x10001 selects bank 1, and 0x10000 selects none.
int gl_renderer_select_texture_bank(int bank) {
  handover("select_texture_bank");
  bank &= 0xFFFF;
  s_selected_bank_live_clut = 0;
  if (bank == 0) {
    s_selected_bank_tex = 0;
    return 1;
  }
  if (!banks_allowed()) return 0;
  // A bank is uploaded on its first use, at the size it declares.
  if (!s_bank_tex[bank]) {
    int w = 0, h = 0;
    const uint16_t* px = g_gl_host_link->mod_texture_bank_pixels(static_cast<uint16_t>(bank), &w, &h);
    if (!px || w < 1 || h < 1) return 0;
    if (s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim)) return 0;
    drain_gl_errors();
    GLuint tex = 0;
    p_glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    texture_nearest_clamp();
    // Texels are 2 bytes, so a row of width 3 takes 6 bytes; the default alignment of 4 would make
    // GL step 8. The default is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &tex);
      s_bank_tex[bank] = 0;
      return 0;
    }
    s_bank_tex[bank] = tex;
  }
  s_selected_bank_tex = s_bank_tex[bank];
  return 1;
}

int gl_renderer_select_texture_bank_live_clut(int bank) {
  handover("select_texture_bank_live_clut");
  if (!gl_renderer_select_texture_bank(bank)) return 0;
  // Set after the selection because gl_renderer_select_texture_bank() clears the flag. Bank 0
  // succeeds with the flag left at 0.
  s_selected_bank_live_clut = (bank & 0xFFFF) != 0 ? 1 : 0;
  return 1;
}

void gl_renderer_forget_texture_bank_range(uint16_t first, unsigned count) {
  handover("forget_texture_bank_range");
  // The sum is taken in 64 bits so a large count cannot wrap. A range may end at the last bank:
  // first 65535 with count 1 gives 65536 and passes.
  if (first == 0 || count == 0 || static_cast<uint64_t>(first) + count > 65536) return;
  if (s_ctx && s_raster_ok) {
    flush_flat_at(6810);
    flush_tex_at(6810);
    hiw_flush_pending();
  }
  for (uint64_t b = first; b < static_cast<uint64_t>(first) + count; ++b) {
    GLuint& t = s_bank_tex[b];
    if (!t) continue;
    // GL may hand out a deleted name again, so a selection or batch still holding it could end up
    // pointing at an unrelated texture.
    if (s_selected_bank_tex == t) deselect_bank();
    if (s_tb_bank_tex == t) {
      s_tb_bank_tex = 0;
      s_tb_bank_live_clut = 0;
    }
    if (s_ctx) glDeleteTextures(1, &t);
    t = 0;
  }
}

int gl_renderer_texture_bank_resident(uint16_t bank) { return s_bank_tex[bank] != 0 ? 1 : 0; }

// ---- Dual raster ----

// The dual raster: the software rasteriser at 1x is the authority for VRAM
// and the GPU surface is never read back. Entering it drops the GPU-side
// staleness: from now on the CPU copy is what counts.
int gl_renderer_set_cpu_auth_dual(int on) {
  handover("set_cpu_auth_dual");
  s_cpu_auth_dual = on ? 1 : 0;
  if (s_cpu_auth_dual) {
    s_gpu_dirty = 0;
    rect_clear(&s_cpu_dirty);
  }
  return s_cpu_auth_dual;
}

int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual; }

// ---- Projected triangles ----

int gl_renderer_projective_supported() {
  const bool common = !s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up;
  if (s_pass_active) return s_raster_ok;
  // Off the recording path the live wide surface decides; a caller that records for the render
  // thread is judged by s_rthm_cur instead.
  if (!s_rth_on || rt_on_render_thread() || rt_held()) return s_raster_ok && g_wide_cur && common ? 1 : 0;
  return s_raster_ok && s_rthm_cur && common ? 1 : 0;
}

namespace {

// Positions are homogeneous: the screen x is v[0] / v[2]. Texture coordinates and colours are not
// multiplied by w, and all eight values are interpolated linearly while clipping, before any
// division.
struct PVertex {
  double v[8];  // x, y, w, u, v, r, g, b
};

// Sutherland-Hodgman against one plane (distance d of each vertex).
int clip_plane(const PVertex* in, int n, PVertex* out, double (*dist)(const PVertex&, const double*),
               const double* arg) {
  // A distance of 0 counts as inside. Each plane adds at most one vertex to a convex polygon, so a
  // triangle cut by five planes has at most 8, well within the arrays of 16.
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const PVertex& prev = in[(i + n - 1) % n];
    const PVertex& cur = in[i];
    const double dp = dist(prev, arg), dc = dist(cur, arg);
    if ((dp >= 0.0) != (dc >= 0.0)) {
      // The signs differ here, so the divisor is not zero. With dp = 3 and dc = -1, t is 0.75, the
      // point where the distance reaches 0.
      const double t = dp / (dp - dc);
      PVertex x;
      for (int k = 0; k < 8; ++k) x.v[k] = prev.v[k] + (cur.v[k] - prev.v[k]) * t;
      out[m++] = x;
    }
    if (dc >= 0.0) out[m++] = cur;
  }
  return m;
}

}  // namespace

void gl_renderer_draw_projected_triangle(const ProjectedTriangle* tri, int page, int clut_x, int clut_y, int raw,
                                         int semi, int perspective_valid) {
  if (!tri) return;
  // A record for the render thread.
  if (rth_caller_records() && rth_record_mode()) {
    int flags = 0;
    if (s_rthm_wide_w >= 1 && g_ws_bd_stretch_on) {
      const GlHostLink& h = *g_gl_host_link;
      // Phase mode gives 1 plus four times the host's backdrop answer; otherwise a tagged
      // primitive gives 3 and an untagged one 1. The flags stay 0 when stretching is off.
      flags = g_ws_bd_phase_mode ? 1 + 4 * h.psx_ws_prim_in_backdrop() : (h.psx_ws_prim_is_tagged() ? 3 : 1);
    }
    // 216 bytes are 192 for three vertices of eight doubles plus 24 for six 32-bit words. If no
    // space is given, the handover below lets this call draw the triangle directly.
    if (auto* p = static_cast<uint8_t*>(rt_cmd_begin(28, static_cast<int16_t>(flags), 216))) {
      std::memcpy(p, tri, 192);
      const int32_t words[6] = {page & 0xFFFF, clut_x & 0xFFFF, clut_y & 0xFFFF, raw, semi, perspective_valid};
      std::memcpy(p + 192, words, sizeof words);
      rt_cmd_commit();
      return;
    }
    handover("projected_oversize");
  }
  if (!s_raster_ok) return;
  // Clipping in homogeneous coordinates.
  // Nothing inside the native-wide surface (as the view shifts it) is cut.
  const double xmin = std::min(s_area_x1, g_wide_cur_base - s_view_shift - g_wide_off) - 1;
  const double xmax = std::max(s_area_x2 + 1, g_wide_cur_base + g_wide_w - s_view_shift - g_wide_off) + 1;
  // The margin puts edges created by clipping one pixel outside the area: rows 0..239 are clipped
  // at -1 and 240.
  const double ymin = s_area_y1 - 1, ymax = s_area_y2 + 1;
  PVertex a[16], b[16];
  int n = 3;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 8; ++k) a[i].v[k] = tri->v[i][k];
  const double lim_w = 1.0;
  // This plane comes first: with w at least 1, the later tests can compare x with limit * w
  // instead of dividing, and the fan can divide by w. The passes alternate between the two arrays,
  // so the fifth leaves its result in b.
  n = clip_plane(a, n, b, [](const PVertex& p, const double* l) { return p.v[2] - *l; }, &lim_w);
  n = clip_plane(b, n, a, [](const PVertex& p, const double* l) { return p.v[0] - *l * p.v[2]; }, &xmin);
  n = clip_plane(a, n, b, [](const PVertex& p, const double* l) { return *l * p.v[2] - p.v[0]; }, &xmax);
  n = clip_plane(b, n, a, [](const PVertex& p, const double* l) { return p.v[1] - *l * p.v[2]; }, &ymin);
  n = clip_plane(a, n, b, [](const PVertex& p, const double* l) { return *l * p.v[2] - p.v[1]; }, &ymax);
  // The texel limits of the unclipped triangle.
  int bounds[4];
  // Minimum u, minimum v, maximum u, maximum v. Every piece of the fan gets the same four, so
  // cutting the triangle does not narrow its texel range.
  bounds[0] = static_cast<int>(std::min({tri->v[0][3], tri->v[1][3], tri->v[2][3]}));
  bounds[1] = static_cast<int>(std::min({tri->v[0][4], tri->v[1][4], tri->v[2][4]}));
  bounds[2] = static_cast<int>(std::max({tri->v[0][3], tri->v[1][3], tri->v[2][3]}));
  bounds[3] = static_cast<int>(std::max({tri->v[0][4], tri->v[1][4], tri->v[2][4]}));
  // The fan.
  for (int k = 1; k + 1 < n; ++k) {
    // Five vertices give (0,1,2), (0,2,3) and (0,3,4). Fewer than three vertices, a triangle
    // clipped away, draw nothing.
    const PVertex* f[3] = {&b[0], &b[k], &b[k + 1]};
    int xs[3], ys[3];
    float us[3], vs[3], col[3][3];
    for (int i = 0; i < 3; ++i) {
      const double w = f[i]->v[2];
      s_pc_x[i] = static_cast<float>(f[i]->v[0] / w);
      s_pc_y[i] = static_cast<float>(f[i]->v[1] / w);
      s_pq[i] = static_cast<float>(1.0 / w);
      s_projected_u[i] = static_cast<float>(f[i]->v[3]);
      s_projected_v[i] = static_cast<float>(f[i]->v[4]);
      // Floor rather than a cast, which rounds toward zero: -0.5 must become -1, not 0. The exact
      // position travels separately in s_pc_x and s_pc_y.
      xs[i] = static_cast<int>(std::floor(f[i]->v[0] / w));
      ys[i] = static_cast<int>(std::floor(f[i]->v[1] / w));
      us[i] = static_cast<float>(static_cast<int>(f[i]->v[3]));
      vs[i] = static_cast<float>(static_cast<int>(f[i]->v[4]));
      for (int c = 0; c < 3; ++c) col[i][c] = static_cast<float>(f[i]->v[5 + c]);
    }
    s_pc_valid = 1;
    s_pq_valid = perspective_valid ? 1 : 0;
    s_projected_uv_valid = 1;
    tex_projected_triangle(xs, ys, us, vs, col, page, clut_x, clut_y, raw, semi, bounds);
    s_pz_valid = 0;
  }
  // These are shared globals, so they are cleared to keep the next primitive from picking up this
  // triangle's positions and coordinates.
  s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0;
}
