// The end of every present: the host's overlays composed over the picture
// (messages, volume, rewind strip, in-game menu picture, recording
// indicator, then the HUD and the menu provider's own drawing), requested
// screenshots of the composed window, and the buffer swap with its timing,
// the vsync fallback and the swap interval.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/png_stored.h"
#include "render/gl/fg_capture.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_present_fit.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/thread/present_thread.h"
#include "sdl/psx_sdl.h"

namespace glr {

uint64_t s_swaps_total = 0;
std::atomic<int> s_pt_interval_gen{0};
int gen_only = -1;
int burst = -1;

namespace {

GLuint s_osd_tex = 0;
int s_osd_tw = 0, s_osd_th = 0;

// A burst in progress.
int b_i = 0, b_w = 0, b_h = 0;
char b_path[512];
std::vector<std::vector<uint8_t>> b_px;
std::vector<char> b_kind;
std::vector<uint64_t> b_flip;

// Swap timing.
int s_swap_timing = -1;
uint64_t s_swap_last_tick = 0;
uint64_t s_swap_gap_ms[64];

GlSwapHooks s_hooks{};

uint64_t counter() { return s_hooks.counter ? s_hooks.counter() : psx_sdl_performance_counter(); }
// Performance-counter ticks spent inside the window's buffer swap.
uint64_t s_window_swap_ticks = 0;
uint64_t frequency() { return s_hooks.frequency ? s_hooks.frequency() : psx_sdl_performance_frequency(); }
bool set_interval(int n) { return s_hooks.set_interval ? s_hooks.set_interval(n) : psx_sdl_gl_set_swap_interval(n); }

// The window's pixels as RGB rows, top row first; false for an empty window
// or a failed allocation.
bool read_window_rgb(int W, int H, std::vector<uint8_t>* rgb) {
  if (W <= 0 || H <= 0) return false;
  const size_t row = static_cast<size_t>(W) * 3;
  std::vector<uint8_t> raw;
  try {
    raw.resize(row * static_cast<size_t>(H));
    rgb->resize(raw.size());
  } catch (...) {
    return false;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  for (int y = 0; y < H; ++y)
    std::memcpy(rgb->data() + row * static_cast<size_t>(y), raw.data() + row * static_cast<size_t>(H - 1 - y), row);
  return true;
}

// Writes a screenshot as a PNG of the project's writer, whole: through the
// host, which writes a path in the data folder beneath it (following no
// link) and every file through a temporary renamed into place, so a failed
// write never leaves a truncated picture.
bool write_shot(const char* path, const std::vector<uint8_t>& rgb, int w, int h) {
  if (!path || !*path) return false;
  std::string png;
  if (!png_encode_rgb(rgb.data(), w, h, &png)) return false;
  return g_gl_host_link->write_file(path, png.data(), png.size());
}

void burst_free() {
  b_px.clear();
  b_kind.clear();
  b_flip.clear();
  b_i = 0;
}

void take_screenshots(int W, int H) {
  if (gen_only < 0) {
    const char* v = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    gen_only = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  if (burst < 0) {
    const char* v = std::getenv("PSX_PRESENT_SHOT_BURST");
    long n = v ? std::strtol(v, nullptr, 10) : 0;
    if (n <= 0) n = 0;
    if (n > 240) n = 240;
    burst = static_cast<int>(n);
  }
  const GlHostLink& host = *g_gl_host_link;
  if (burst == 0) {
    if (gen_only && !s_fg_presenting) return;
    char path[512];
    if (!host.present_shot_take(path, sizeof path)) return;
    std::vector<uint8_t> rgb;
    const bool ok = read_window_rgb(W, H, &rgb) && write_shot(path, rgb, W, H);
    host.present_shot_done(ok ? 1 : 0);
    return;
  }
  if (b_i == 0) {
    char path[512];
    if (!host.present_shot_take(path, sizeof path)) return;
    std::snprintf(b_path, sizeof b_path, "%s", path);
    try {
      b_px.assign(static_cast<size_t>(burst), {});
      b_kind.assign(static_cast<size_t>(burst), 'r');
      b_flip.assign(static_cast<size_t>(burst), 0);
    } catch (...) {
      burst_free();
      host.present_shot_done(0);
      return;
    }
    b_w = W;
    b_h = H;
  } else if (W != b_w || H != b_h) {
    b_i = -b_i;  // capturing stops: write what was taken
  }
  bool complete = false;
  if (b_i >= 0) {
    if (!read_window_rgb(W, H, &b_px[static_cast<size_t>(b_i)])) {
      if (b_i == 0) {
        burst_free();
        host.present_shot_done(0);
        return;
      }
      b_i = -b_i;
    } else {
      b_kind[static_cast<size_t>(b_i)] = s_fg_presenting ? 'g' : 'r';
      b_flip[static_cast<size_t>(b_i)] = s_fg_flips;
      ++b_i;
      if (b_i < burst) return;
      complete = true;
    }
  }
  const int taken = complete ? b_i : -b_i;
  bool ok = complete;
  for (int i = 0; i < taken; ++i) {
    char name[512];
    const int n = std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", b_path, i, b_kind[static_cast<size_t>(i)],
                                static_cast<unsigned long long>(b_flip[static_cast<size_t>(i)]));
    // A name the buffer would cut is refused: it would land on another file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof name || !write_shot(name, b_px[static_cast<size_t>(i)], b_w, b_h))
      ok = false;
  }
  burst_free();
  host.present_shot_done(ok ? 1 : 0);
}

// An overlay image: from its service, or on the render thread from the
// present record being executed (slot 0 messages, 1 volume, 2 rewind strip,
// 3 menu, 4 recording indicator).
bool overlay_image(int slot, int (*get)(const uint32_t**, int*, int*), const uint32_t** px, int* w, int* h) {
  *px = nullptr;
  *w = *h = 0;
  if (s_rth_ov.active && rt_on_render_thread()) {
    *px = s_rth_ov.pixels[slot];
    *w = s_rth_ov.w[slot];
    *h = s_rth_ov.h[slot];
    return *px != nullptr;
  }
  return get(px, w, h) != 0;
}

void draw_overlay(int slot, int (*get)(const uint32_t**, int*, int*), int G, int M, int W, int H, int place) {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!overlay_image(slot, get, &px, &w, &h) || !px || w < 1 || h < 1) return;
  const int dw = G * w, dh = G * h;
  int x = M, y = M;
  if (place == 1) {  // volume: right edge, centred vertically
    x = M + dw < W ? W - M - dw : M;
    y = dh < H ? (H - dh) / 2 : M;
  } else if (place == 2) {  // recording indicator: top right
    x = M + dw < W ? W - M - dw : M;
  }
  gl_draw_osd_image(px, w, h, dw, dh, x, y, W, H);
}

}  // namespace

void gl_draw_osd_image(const uint32_t* pixels, int iw, int ih, int dw, int dh, int x, int y, int W, int H) {
  if (!s_osd_tex) glGenTextures(1, &s_osd_tex);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_osd_tex);
  texture_nearest_clamp();
  upload_bgra(pixels, iw, ih, GL_RGBA8, &s_osd_tw, &s_osd_th);
  if (x + dw > W) dw = W - x;
  if (y + dh > H) dh = H - y;
  if (dw <= 0 || dh <= 0) return;
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  cap_disable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  cap_disable(GL_BLEND);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glViewport(x, H - y - dh, dw, dh);
  present_whole_texture();
}

int ov_needs_present() {
  if (s_rth_ov.active && rt_on_render_thread()) return s_rth_ov.osd_needs_present;
  return g_gl_host_link->host_osd_needs_present();
}

void gl_swap_with_osd() {
  const GlHostLink& host = *g_gl_host_link;
  int W = 0, H = 0;
  window_size_px(&W, &H);
  // 1. The flat picture for a VR native surface, before the overlays.
  openxr_native_surface_frame(W, H);
  // 2. Overlays.
  if (s_present_prog && s_ctx && W >= 1 && H >= 1) {
    const int G = gl_overlay_scale(H), M = 8 * G;
    const bool snapshot = s_rth_ov.active && rt_on_render_thread();
    draw_overlay(0, host.host_osd_image, G, M, W, H, 0);
    draw_overlay(1, host.host_osd_volume_image, G, M, W, H, 1);
    {
      const uint32_t* px = nullptr;
      int w = 0, h = 0;
      if (overlay_image(2, host.psx_rewind_overlay_image, &px, &w, &h) && px && w >= 1 && h >= 1) {
        int dh = 0, top = 0;
        gl_rewind_strip(h, H, snapshot ? s_rth_ov.slide : host.psx_rewind_slide(), &dh, &top);
        if (dh >= 1) gl_draw_osd_image(px, w, h, W, dh, 0, top, W, H);
      }
    }
    {
      const uint32_t* px = nullptr;
      int w = 0, h = 0;
      if (overlay_image(3, host.psx_host_menu_overlay_image, &px, &w, &h) && px && w >= 1 && h >= 1)
        gl_draw_osd_image(px, w, h, W, H, 0, 0, W, H);
    }
    draw_overlay(4, host.host_osd_rec_image, G, M, W, H, 2);
    // The HUD and the menu provider draw with GL state of their own; the
    // capability cache forgets what it knew.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    host.psx_host_hud_draw(W, H);
    host.psx_host_overlay_draw(W, H);
    s_glcap_blend = s_glcap_stencil = 255;
  }
  // The main thread tells the display itself when it records a present.
  if (!rt_on_render_thread()) host.host_osd_present_done();
  // 4.
  take_screenshots(W, H);
  // 5. A real frame held back while in-between frames are shown is kept;
  // frame generation swaps it later.
  if (s_fg_capture_real && W >= 1 && H >= 1) {
    fg_keep_window();
    return;
  }
  // 6.
  gl_swap_now();
}

void gl_swap_now() {
  ++s_swaps_total;
  const uint64_t t0 = s_dyn_on ? counter() : 0;
  if (s_rth_on && rt_on_render_thread()) {
    // On the render thread's clock, like the frame costs it is set against.
    const uint64_t t1 = rt_clock_ns();
    gl_present_swap();
    {
      const uint64_t elapsed = rt_clock_ns() - t1;
      s_rthf_swap_ns += elapsed;
      const double e = static_cast<double>(elapsed) * 1e-9;
      s_fg_swap_ema = s_fg_swap_ema <= 0.0 ? e : 0.1 * e + 0.9 * s_fg_swap_ema;
    }
  } else {
    gl_present_swap();
  }
  if (s_dyn_on) {
    const uint64_t d = counter() - t0;
    ++s_dyn_ledger.swaps;
    s_dyn_ledger.swap_ticks += d;
    s_dyn_last_swap_ticks = d;
  }
}

void gl_present_swap() {
  if (!s_pt_on) {
    gl_window_swap();
    return;
  }
  if (!pt_redirects()) {
    // The main thread, holding the context, drew into the window itself:
    // what the present thread had queued is shown first.
    pt_drain();
    gl_window_swap();
    return;
  }
  // The picture of the current slot goes to the present thread; the slot
  // that comes back is drawn into only after the present thread's copy of
  // it is done on the GPU.
  pt_target_fbo();
  GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  uint64_t back = 0;
  pt_submit(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fence)), &back, nullptr);
  if (back) {
    GLsync s = reinterpret_cast<GLsync>(static_cast<uintptr_t>(back));
    p_glWaitSync(s, 0, GL_TIMEOUT_IGNORED);
    p_glDeleteSync(s);
  }
  GLint draw = 0, read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  for (GLuint f : s_pts_fbo) {
    if (!f) continue;
    if (static_cast<GLuint>(draw) == f) p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (static_cast<GLuint>(read) == f) p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
}

void gl_window_swap() {
  const GlHostLink& host = *g_gl_host_link;
  // 1.
  const uint64_t t0 = counter();
  bool ok = true;
  if (s_hooks.swap)
    s_hooks.swap();
  else
    ok = psx_sdl_gl_swap_window(s_win);
  host.psx_video_telemetry_present(ok ? 1 : 0);
  const uint64_t t1 = counter();
  if (t1 >= t0) s_window_swap_ticks += t1 - t0;
  // 2. A driver whose vsync blocks for seconds (some compositors while the
  // window is hidden) would stall the game: after the third swap of more than
  // 250 ms, driver vsync goes off for the rest of the run.
  const uint64_t freq = frequency();
  if (t1 >= t0 && freq > 0 && !*host.g_present_vsync_disabled && (t1 - t0) * 1000 / freq > 250 &&
      s_swap_interval != 0) {
    ++*host.g_present_slow_count;
    if (*host.g_present_slow_count >= 3 && set_interval(0)) {
      *host.g_present_vsync_disabled = 1;
      std::fprintf(stderr, "kestralon: OpenGL swap blocked repeatedly; disabled driver vsync\n");
      std::fflush(stderr);
    }
  }
  // 3. The gap histogram.
  if (s_swap_timing < 0) {
    const char* v = std::getenv("PSX_PRESENT_TIMING");
    s_swap_timing = (v && v[0] == '1') ? 1 : 0;
  }
  if (s_swap_timing && freq > 0) {
    const uint64_t now = counter();
    if (s_swap_last_tick) {
      const uint64_t gap = (now - s_swap_last_tick) * 1000 / freq;
      ++s_swap_gap_ms[gap > 63 ? 63 : gap];
    }
    s_swap_last_tick = now;
  }
}

void swap_forget_gl() {
  s_osd_tex = 0;
  s_osd_tw = s_osd_th = 0;
}

}  // namespace glr

using namespace glr;

uint64_t gl_renderer_window_swap_us() {
  const uint64_t freq = frequency();
  return freq ? static_cast<uint64_t>(static_cast<double>(s_window_swap_ticks) * 1e6 / static_cast<double>(freq)) : 0;
}

void gl_renderer_set_swap_hooks(const GlSwapHooks* hooks) { s_hooks = hooks ? *hooks : GlSwapHooks{}; }

int gl_renderer_set_swap_interval(int interval) {
  handover("set_swap_interval");
  const int n = *g_gl_host_link->g_present_vsync_disabled ? 0 : interval;
  s_swap_interval = n;
  ++s_pt_interval_gen;
  if (!s_ctx) return 0;
  bool ok = set_interval(n);
  if (!ok && n < 0) {
    ok = set_interval(1);
    s_swap_interval = 1;
  }
  return ok ? 1 : 0;
}

int gl_renderer_get_swap_interval() {
  handover("get_swap_interval");
  if (!s_ctx) return -2;
  if (s_pt_on) return s_swap_interval;
  int n = 0;
  return psx_sdl_gl_get_swap_interval(&n) ? n : -2;
}

void gl_renderer_swap_timing_json(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  if (s_swap_timing < 0) {
    const char* v = std::getenv("PSX_PRESENT_TIMING");
    s_swap_timing = (v && v[0] == '1') ? 1 : 0;
  }
  int n = std::snprintf(buffer, static_cast<size_t>(size), "\"measured\":%d,\"gap_ms\":[", s_swap_timing ? 1 : 0);
  if (n < 0 || n >= size) return;
  if (size >= 24) {
    for (int i = 0; i < 64; ++i) {
      const int k = std::snprintf(buffer + n, static_cast<size_t>(size - n), i ? ",%" PRIu64 : "%" PRIu64,
                                  s_swap_gap_ms[i]);
      if (k < 0 || n + k >= size) {
        buffer[n] = '\0';
        return;
      }
      n += k;
    }
    if (n + 1 < size) {
      buffer[n] = ']';
      buffer[n + 1] = '\0';
    }
  }
}
