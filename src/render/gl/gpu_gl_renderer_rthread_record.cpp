// The render thread's recording table GL_RT_BACKEND: while the render thread
// runs, the emulated GPU calls it instead of GL_BACKEND. Each operation
// records a command for the render thread, takes the context over and runs
// the GL_BACKEND operation itself, or answers from the main thread's mirror
// of render-thread state. On the render thread itself, and while the
// context is held, every operation is its GL_BACKEND counterpart.
//
// Payloads are little-endian 32-bit words in argument order (16-bit values
// widened, floats as their bit patterns, pointers as 64 bits).
#include <cstring>

#include "assets/hd_textures.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"

namespace glr {

// Set between the opening and closing of a CPU upload. Together with s_hd_native_authority it
// makes gl_rth_eligible refuse, so a frame boundary does not release the thread halfway through
// the upload.
int s_rth_a0_open = 0;
// An HD texture mode request that has to wait; it is retried on init and when an upload closes.
int s_hd_authority_pending = 0;
// The s_rthm_ values are the main thread's view of state the render thread owns. They change when
// a command is recorded, ahead of its replay, so queries can be answered without waiting for the
// thread.
int s_rthm_scale = 1;
int s_rthm_area[4] = {0, 0, 1023, 511};
// Bases of the four wide targets; a negative value marks a free entry.
int s_rthm_base[4] = {-1, -1, -1, -1};
int s_rthm_wide_w = 0, s_rthm_wide_off = 0, s_rthm_cur = 0;
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;
uint64_t s_rth_presents = 0;

// Payload bytes by record type, the contract between recorder and executor. Type 12 has 19
// arguments, hence 76 bytes. A changed argument list needs this table, the recording call and the
// case in rth_apply_record changed together.
const int kRthPayload[45] = {
    0,                                // 0 framing
    8,  8,  4,  16, 28, 16, 20, 24,   // 1-8 state, fill, copy
    28, 36, 60, 76, 20, 36, 44, 20,   // 9-16 drawing
    24,                               // 17 shaded line
    12, 16,                           // 18 VRAM write, 19 upload (+ pixels)
    16, 8,                            // 20-21 draw area, offset
    8,  16, 4,  4,  16, 20,           // 22-27 native-wide
    216, 4, 4,                        // 28-30
    88, 88,                           // 31-32 presents (+ overlay images)
    12, 24, 0, 24, 4, 84,             // 33-38
    16, 28, 4, 48, 4, 4,              // 39-44
};

// Packs what gl_rth_exec unpacks. In phase mode the tag is ignored: phase 2 gives 1 | 8 = 9.
// Otherwise the result is 3 for a tagged primitive and 1 for an untagged one. Without a wide
// target or stretch it is 0.
int rth_draw_flags(int wide_w, int stretch_on, int phase_mode, int tagged, int phase) {
  if (wide_w < 1 || !stretch_on) return 0;
  if (phase_mode) return 1 | ((phase * 4) & 12);
  return tagged ? 3 : 1;
}

// False on the render thread itself, so a nested call made during replay is carried out instead of
// being queued again, and false while held, when the main thread has the context.
bool rth_caller_records() { return s_rth_on && !rt_on_render_thread() && !rt_held(); }

namespace {

// The payload being written.
struct Words {
  uint8_t* p = nullptr;
  int n = 0;
  void put(uint32_t v) {
    // There is no bounds check: the values put must add up to the size begin reserved for the
    // type.
    std::memcpy(p + 4 * n, &v, 4);
    ++n;
  }
  void put_i(int v) { put(static_cast<uint32_t>(v)); }
  void put_f(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put(v);
  }
  void put_p(const void* ptr) {
    const uint64_t v = reinterpret_cast<uintptr_t>(ptr);
    // A pointer always takes two words, so the layout does not depend on the pointer size.
    std::memcpy(p + 4 * n, &v, 8);
    n += 2;
  }
};

// Reserves a record of the type's payload size; false when the ring refused.
bool begin(int type, int flags, Words* w, uint32_t extra = 0) {
  w->p = static_cast<uint8_t*>(
      rt_cmd_begin(static_cast<int16_t>(type), static_cast<int16_t>(flags), static_cast<uint32_t>(kRthPayload[type]) + extra));
  w->n = 0;
  return w->p != nullptr;
}

// Records the words of a command (no extra payload).
template <class... A>
void record(int type, int flags, A... args) {
  Words w;
  if (!begin(type, flags, &w)) return;
  (w.put(static_cast<uint32_t>(args)), ...);
  rt_cmd_commit();
}

// The recording gate for this call: the thread runs, the caller records, and
// the gate says record.
bool gate() { return rth_caller_records() && rth_record_mode(); }

// Sampled at recording time, because the host's widescreen state describes the primitive being
// issued now and will have moved on by the time it is replayed. The host is asked about the
// primitive only when stretching is on.
int draw_flags() {
  if (s_rthm_wide_w < 1) return 0;
  const GlHostLink& h = *g_gl_host_link;
  const int stretch = g_ws_bd_stretch_on;
  return rth_draw_flags(s_rthm_wide_w, stretch, g_ws_bd_phase_mode, stretch ? h.psx_ws_prim_is_tagged() : 0,
                        stretch ? h.psx_ws_prim_in_backdrop() : 0);
}

// The surface choice of native-wide targets applied to the mirror: whether
// a target with base b exists (or could be made) now.
bool mirror_assign(int b) {
  if (!s_raster_ok || s_rthm_wide_w <= 0) return false;
  for (int i = 0; i < 4; ++i)
    if (s_rthm_base[i] == b) return true;
  // The larger of the current and the allocation scale decides whether a target could be made. At
  // scale 9 a 480-wide target needs 4320 x 4608 texels, so a limit of 4096 makes this fail and
  // leaves the entry free.
  const int m = std::max(s_rthm_scale, s_alloc_scale);
  if (s_gl_max_dim > 0 && (s_rthm_wide_w * m > s_gl_max_dim || 512 * m > s_gl_max_dim)) return false;
  for (int i = 0; i < 4; ++i)
    if (s_rthm_base[i] < 0) {
      s_rthm_base[i] = b;
      return true;
    }
  return false;
}

}  // namespace

// Reads the renderer's own state, so it must run only while the render thread is not replaying:
// before rt_start, or while held and before rt_release.
void rth_mirror_fill() {
  s_rthm_scale = s_out_scale;
  for (int i = 0; i < 4; ++i) s_rthm_base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
  s_rthm_wide_w = g_wide_w;
  s_rthm_wide_off = g_wide_off;
  s_rthm_cur = g_wide_cur != 0;
  s_rthm_area[0] = s_area_x1;
  s_rthm_area[1] = s_area_y1;
  s_rthm_area[2] = s_area_x2;
  s_rthm_area[3] = s_area_y2;
}

// Returns 1 when the operation should be recorded and 0 when the caller must perform it directly.
// It is not a pure query: it may take the context over, or queue a settings record of its own.
int rth_record_mode() {
  // A 24-bit display is drawn directly, with the context taken.
  if (gpu_display_is_depth24()) {
    if (rth_caller_records()) handover("depth24");
    return 0;
  }
  if (s_rthm_wide_w <= 0) return 1;
  // The widescreen environment travels once it changes.
  const GlHostLink& h = *g_gl_host_link;
  const int flat = h.gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
  const int vp = h.gpu_ws_netplay_local_viewport_width();
  const int full = h.gpu_ws_background_requires_full_composite() ? 1 : 0;
  // Sends nothing while the three values equal those last sent, so the settings cost a record only
  // when they change.
  if (flat == s_rthe_flat_bd && vp == s_rthe_vp_w && full == s_rthe_bg_full) return 1;
  s_rthe_flat_bd = flat;
  s_rthe_vp_w = vp;
  s_rthe_bg_full = full;
  // Queued before the caller's own record, so that command is already replayed under the new
  // settings.
  record(33, 0, flat, vp, full);
  return 1;
}

// Records a present with everything needed to draw it later. Returns 0 if nothing was queued,
// leaving the on-screen display state and the present count untouched.
int rth_record_present(int type, int n, const int32_t* args) {
  const GlHostLink& host = *g_gl_host_link;
  int (*const getters[5])(const uint32_t**, int*, int*) = {host.host_osd_image, host.host_osd_volume_image,
                                                            host.psx_rewind_overlay_image,
                                                            host.psx_host_menu_overlay_image,
                                                            host.host_osd_rec_image};
  // Header words: 0 whether the display needs a present, 1 the image mask, 2 to 6 widths, 7 to 11
  // heights, 12 the slide as float bits, 13 to 20 the arguments, 21 their count.
  // rth_overlay_from_payload and rth_present_payload read it by these positions.
  uint32_t head[22] = {};
  head[0] = static_cast<uint32_t>(host.host_osd_needs_present());
  const uint32_t* px[5] = {};
  uint64_t extra = 0;
  for (int i = 0; i < 5; ++i) {
    const uint32_t* p = nullptr;
    int w = 0, h = 0;
    // An overlay that is absent or empty keeps its mask bit clear and adds no pixels, so the
    // reader does not step over a gap.
    if (getters[i](&p, &w, &h) && p && w >= 1 && h >= 1) {
      head[1] |= 1u << i;
      head[2 + i] = static_cast<uint32_t>(w);
      head[7 + i] = static_cast<uint32_t>(h);
      px[i] = p;
      extra += static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
    }
  }
  const float slide = host.psx_rewind_slide();
  std::memcpy(&head[12], &slide, 4);
  for (int i = 0; i < n && i < 8; ++i) head[13 + i] = static_cast<uint32_t>(args[i]);
  head[21] = static_cast<uint32_t>(n);
  // The record size is passed as 32 bits, so a total that would not fit is refused before the
  // cast.
  if (extra > 0xFFFFFFFFull - 88) return 0;
  auto* out = static_cast<uint8_t*>(
      rt_cmd_begin(static_cast<int16_t>(type), 0, static_cast<uint32_t>(88 + extra)));
  if (!out) return 0;
  std::memcpy(out, head, sizeof head);
  uint8_t* at = out + 88;
  for (int i = 0; i < 5; ++i) {
    if (!px[i]) continue;
    const size_t bytes = static_cast<size_t>(head[2 + i]) * head[7 + i] * 4;
    // The pixels are copied now because the render thread reads them later, when the host may
    // already have redrawn its overlays.
    std::memcpy(at, px[i], bytes);
    at += bytes;
  }
  rt_cmd_commit();
  host.host_osd_present_done();
  host.psx_ws_dbg_gate_frame_snapshot();
  ++s_rth_presents;
  return 1;
}

// Runs on the render thread for record 40 and on the caller's thread when nothing is recorded. For
// kind 3 the last two arguments come first in the call; a kind outside 1 to 4 invalidates the
// rectangle.
void hd_note_direct(int kind, int a, int b, int c, int d, int e, int f) {
  switch (kind) {
    case 1: gpu_hd_textures_track_upload(a, b, c, d); break;
    case 2: gpu_hd_textures_begin_upload(a, b, c, d); break;
    case 3: gpu_hd_textures_begin_copy(e, f, a, b, c, d); break;
    case 4: gpu_hd_textures_end_copy(); break;
    default: gpu_hd_textures_invalidate(a, b, c, d); break;
  }
}

}  // namespace glr

using namespace glr;

namespace {

const RendererBackend& G = GL_BACKEND;

// ---- Slots that take the context over ----

void rtb_init(uint16_t* vram) {
  handover("init");
  // The new public buffer is noted while the context is held. The next frame boundary that
  // releases the thread copies it into the private one.
  if (s_rth_on) s_rth_vram_pub = vram;
  G.init(vram);
  s_rth_a0_open = 0;
  if (s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

int rtb_set_scale(int scale) {
  handover("set_scale");
  return G.set_scale(scale);
}

// Answered from the mirror while recording, so asking for the scale does not stall the render
// thread.
int rtb_scale() { return rth_caller_records() ? s_rthm_scale : G.scale(); }

void rtb_set_texture_filter(int mode) {
  handover("texture_filter");
  G.set_texture_filter(mode);
}

int rtb_texture_filter() { return s_tex_filter; }

// ---- State records ----

void rtb_set_semi_transparency(int enabled, int mode) {
  // The pattern of the slots below: record and return if the gate allows it, otherwise run the
  // GL_BACKEND operation here. The gate may have just taken the context over, which is what makes
  // the direct call possible.
  if (gate()) return record(1, 0, enabled, mode);
  G.set_semi_transparency(enabled, mode);
}

void rtb_set_mask_bits(int set, int check) {
  if (gate()) return record(2, 0, set, check);
  G.set_mask_bits(set, check);
}

void rtb_set_texture_window(uint32_t word) {
  if (gate()) return record(3, 0, word);
  G.set_texture_window(word);
}

void rtb_set_color_modulation(int r, int g, int b, int raw) {
  if (gate()) return record(4, 0, r, g, b, raw);
  G.set_color_modulation(r, g, b, raw);
}

void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (gate()) return record(5, 0, valid, x0, y0, x1, y1, x2, y2);
  G.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

// Floats need their own writer because record converts each argument to an integer, which would
// turn 0.75 into 0. Here the bit pattern is stored and fword restores it.
void record_floats(int type, int valid, float a, float b, float c) {
  Words w;
  if (!begin(type, 0, &w)) return;
  w.put_i(valid);
  w.put_f(a);
  w.put_f(b);
  w.put_f(c);
  rt_cmd_commit();
}

void rtb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
  if (gate()) return record_floats(6, valid, w0, w1, w2);
  G.set_perspective_triangle(valid, w0, w1, w2);
}

void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  if (gate()) return record_floats(39, valid, z0, z1, z2);
  G.set_depth_triangle(valid, z0, z1, z2);
}

void rtb_set_dither(int on) {
  if (gate()) return record(41, 0, on);
  G.set_dither(on);
}

void rtb_set_skip_field(int field) {
  if (gate()) return record(44, 0, field);
  G.set_skip_field(field);
}

void rtb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (gate()) return record(7, 0, x, y, w, h, colour);
  G.fill_rect(x, y, w, h, colour);
}

void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (gate()) return record(8, 0, sx, sy, dx, dy, w, h);
  G.copy_rect(sx, sy, dx, dy, w, h);
}

// ---- Drawing records (with the widescreen draw flags) ----

void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  if (gate()) return record(9, draw_flags(), x0, y0, x1, y1, x2, y2, c);
  G.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}

void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
  if (gate()) return record(10, draw_flags(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
  G.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int clut_x, int clut_y, int page) {
  if (gate())
    return record(11, draw_flags(), x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x & 0xFFFF,
                  clut_y & 0xFFFF, page & 0xFFFF);
  G.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
}

void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x,
                                       int clut_y, int page, int raw) {
  if (gate())
    return record(12, draw_flags(), x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x & 0xFFFF,
                  clut_y & 0xFFFF, page & 0xFFFF, raw);
  G.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y, page,
                                  raw);
}

void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  if (gate()) return record(13, draw_flags(), x, y, w, h, c);
  G.draw_flat_rect(x, y, w, h, c);
}

void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page) {
  if (gate()) return record(14, draw_flags(), x, y, w, h, u, v, clut_x & 0xFFFF, clut_y & 0xFFFF, page & 0xFFFF);
  G.draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
}

void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                   int clut_y, int page) {
  if (gate())
    return record(15, draw_flags(), x, y, w, h, u0, v0, u1, v1, clut_x & 0xFFFF, clut_y & 0xFFFF, page & 0xFFFF);
  G.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  if (gate()) return record(16, draw_flags(), x0, y0, x1, y1, c);
  G.draw_line(x0, y0, x1, y1, c);
}

void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (gate()) return record(17, draw_flags(), x0, y0, c0, x1, y1, c1);
  G.draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// ---- Scan-out and pixel access ----

int rtb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  // The pixels must be in the caller's buffer on return, so this cannot be queued.
  handover("render_display");
  return G.render_display(dst, pitch, x, y, w, h);
}

int rtb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  handover("render_display_hires");
  return G.render_display_hires(dst, pitch, x, y, w, h);
}

void rtb_vram_write(int x, int y, uint16_t pixel) {
  if (gate()) return record(18, 0, x, y, pixel);
  G.vram_write(x, y, pixel);
}

uint16_t rtb_vram_read(int x, int y) {
  handover("vram_read");
  return G.vram_read(x, y);
}

void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (gate()) {
    const bool pixels = w >= 1 && h >= 1 && src;
    // Computed in 64 bits so a large rectangle cannot wrap: 64 x 32 pixels are 4096 bytes, which
    // with the 16-byte header make a record of 4112.
    const uint64_t bytes = pixels ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 2 : 0;
    Words rec;
    if (bytes <= 0xFFFFFFFFull - 16 && begin(19, 0, &rec, static_cast<uint32_t>(bytes))) {
      rec.put_i(x);
      rec.put_i(y);
      rec.put_i(w);
      rec.put_i(h);
      // The source belongs to the caller and may change after the return, so the record carries
      // its own copy.
      if (pixels) std::memcpy(rec.p + 16, src, static_cast<size_t>(bytes));
      rt_cmd_commit();
      return;
    }
    // Larger than half the ring: done here with the context taken.
    handover("oversize_upload");
  }
  if (pass_refuse_write("upload", x, y, w, h)) return;
  G.vram_transfer_in(x, y, w, h, src);
}

void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (w <= 0 || h <= 0 || !dst) return;
  if (s_hd_native_authority && gate()) {
    // The render thread publishes its VRAM into the public copy and keeps
    // running; the words come from there.
    record(43, 0, 0);
    // Waits until the publish record has been replayed. Reading the public copy earlier would
    // return old pixels.
    rt_drain();
    const uint16_t* pub = s_rth_vram_pub;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
      std::memcpy(dst, pub, 1024 * 512 * sizeof(uint16_t));
      return;
    }
    // Coordinates wrap at the edges of VRAM: with x 1020 and width 8 the columns read are 1020 to
    // 1023 and then 0 to 3. The whole-VRAM case above needs no wrapping and is a single copy.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) dst[r * w + c] = pub[((y + r) & 511) * 1024 + ((x + c) & 1023)];
    return;
  }
  handover("vram_transfer_out");
  G.vram_transfer_out(x, y, w, h, dst);
}

// ---- Drawing area and offset ----

void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
  if (gate()) {
    record(20, 0, x1, y1, x2, y2);
    // The mirror follows at once, so a get right after this set returns the new area although the
    // render thread may not have reached the record.
    s_rthm_area[0] = x1;
    s_rthm_area[1] = y1;
    s_rthm_area[2] = x2;
    s_rthm_area[3] = y2;
    return;
  }
  G.set_draw_area(x1, y1, x2, y2);
}

void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  // Asks only whether the caller records, not gate(), because a plain query should neither take
  // the context over nor queue a settings record.
  if (rth_caller_records()) {
    if (x1) *x1 = s_rthm_area[0];
    if (y1) *y1 = s_rthm_area[1];
    if (x2) *x2 = s_rthm_area[2];
    if (y2) *y2 = s_rthm_area[3];
    return;
  }
  G.get_draw_area(x1, y1, x2, y2);
}

void rtb_set_draw_offset(int x, int y) {
  if (gate()) return record(21, 0, x, y);
  G.set_draw_offset(x, y);
}

// ---- Native-wide targets ----

void rtb_wide_configure(int width, int margin) {
  if (gate()) {
    if (s_raster_ok) {
      // Mirrors the effect of the queued command. Width 0 or less drops all targets; a different
      // width forgets their bases, since they were made for the old size; the same width keeps
      // them and updates only the margin.
      if (width <= 0) {
        s_rthm_wide_w = s_rthm_cur = s_rthm_wide_off = 0;
        for (int& b : s_rthm_base) b = -1;
      } else if (width != s_rthm_wide_w) {
        s_rthm_cur = 0;
        for (int& b : s_rthm_base) b = -1;
      }
      if (width > 0) {
        s_rthm_wide_w = width;
        s_rthm_wide_off = margin;
      }
    }
    return record(22, 0, width, margin);
  }
  G.wide_configure(width, margin);
}

int rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (gate()) {
    // Returns 1 without waiting for the replay, so while recording the result says only that the
    // request was passed on.
    record(23, 0, enabled, shift, pad_left, pad_right);
    return 1;
  }
  return G.wide_set_view(enabled, shift, pad_left, pad_right);
}

void rtb_wide_set_target(int base) {
  if (gate()) {
    s_rthm_cur = (s_raster_ok && s_rthm_wide_w > 0 && mirror_assign(base)) ? 1 : 0;
    return record(24, 0, base);
  }
  if (!s_raster_ok) g_wide_cur = 0;
  G.wide_set_target(base);
}

void rtb_wide_disable_target() {
  if (gate()) {
    s_rthm_cur = 0;
    return record(25, 0, 0);
  }
  G.wide_disable_target();
}

void rtb_wide_clear(int base, int y, int h, uint16_t colour) {
  if (gate()) {
    // A clear can bring a target into being, so the mirror claims an entry for the base as well.
    // The margin variant does so only when there is a margin to clear.
    if (s_ws_ablate != 1) mirror_assign(base);
    return record(26, 0, base, y, h, colour);
  }
  G.wide_clear(base, y, h, colour);
}

void rtb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (gate()) {
    if (s_ws_ablate != 1 && s_rthm_wide_off > 0) mirror_assign(base);
    return record(27, 0, base, y, h, colour, sides);
  }
  G.wide_clear_margins(base, y, h, colour, sides);
}

int rtb_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h) {
  handover("render_wide_display");
  return G.render_wide_display(dst, pitch, base, y, h);
}

int rtb_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int base) {
  handover("wide_dump_full");
  return G.wide_dump_full(dst, capacity, out_w, out_h, base);
}

int rtb_wide_feedback_rect(int base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw) {
  if (gate()) {
    // The current blend mode is stored with the command, -1 standing for blending off, so that the
    // replay does not depend on later state changes.
    record(42, 0, base, sx, sy, x, y, w, h, r, g, b, raw, s_semi_en ? s_semi_mode : -1);
    return 1;
  }
  return G.wide_feedback_rect(base, sx, sy, x, y, w, h, r, g, b, raw);
}

// ---- HD textures, uploads, display mode ----

void rtb_hd_texture_note(int kind, int x, int y, int w, int h, int a, int b) {
  if (gate()) return record(40, 0, kind, x, y, w, h, a, b);
  hd_note_direct(kind, x, y, w, h, a, b);
}

void rtb_vram_upload_open(int open) {
  // The flag is set before the handover, so an eligibility check made from then on already sees
  // the open upload.
  s_rth_a0_open = open ? 1 : 0;
  if (open && s_hd_native_authority) handover("hd_upload");
  // With the upload closed, a postponed HD texture mode change can go ahead.
  if (!open && s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

void gl_rth_display_mode_changed() {
  // The context is taken over before the mode change is passed on, so it is not handled while the
  // render thread is drawing.
  handover("display_mode_changed");
  if (s_raster_ok) G.display_mode_changed();
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of RendererBackend.
// Two neighbours with the same signature could be swapped without a compile error.
const RendererBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_set_skip_field,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
    gl_rth_display_mode_changed,
};

// The recording table stays selected for as long as the thread exists, even while the context is
// held; the gates inside it then send each call to GL_BACKEND. Only start and stop change the
// answer.
const RendererBackend* gl_backend_get() { return s_rth_on ? &GL_RT_BACKEND : &GL_BACKEND; }
