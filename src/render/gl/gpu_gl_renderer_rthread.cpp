// The render thread tied to the OpenGL back end: the executor of recorded
// commands, the context callback, when the thread may run, its start, stop
// and per-vblank boundary, the exchange of the context and of the two CPU
// copies of VRAM with the main thread, present records, and the statistics
// document.
//
// While the render thread owns the context, s_vram (and the software
// rasteriser's and the HD tracker's VRAM) is its private copy; whenever the
// main thread holds the context, and after the stop, it is the public copy,
// the emulated GPU's own VRAM. The copies are exchanged only while the
// render thread is parked (acquire, release, stop) or inside a publish
// record the main thread drains.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/hd_textures.h"
#include "core/psx_links.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl/fg_capture.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/thread/present_thread.h"
#include "sdl/psx_sdl.h"

namespace glr {

// Record 33 writes these three on the render thread. rth_record_mode queues it ahead of the first
// command that needs the new values, so queued draws see the widescreen settings that held when
// they were recorded.
int s_rths_flat_bd = 0, s_rths_vp_w = 0, s_rths_bg_full = 0;
// The current record's draw flags, unpacked by gl_rth_exec from the bits rth_draw_flags packed.
// Only s_rthx_prim is cleared after each record; the other two keep their last value until the
// next record arrives.
int s_rthx_prim = 0, s_rthx_tagged = 0, s_rthx_backdrop = 0;
std::atomic<uint64_t> s_rth_presents_stale{0};
RthOverlay s_rth_ov = {};

namespace {

constexpr uint64_t kRingBytes = 33554432;  // 32 MiB
// 1024 x 512 pixels of 16 bits make 1,048,576 bytes. Every whole-VRAM exchange in this file copies
// exactly this much.
constexpr size_t kVramBytes = 1024 * 512 * sizeof(uint16_t);

int skipped_last = 0;  // the previous present record was dropped as stale
void (*s_observer)(const RenderThreadCommand*) = nullptr;

// Repoints the three users of VRAM together, so they cannot disagree about which copy is current.
// It moves only pointers: a caller that needs the contents carried over must copy them first, and
// must rebind before freeing the old buffer.
void rebind_vram(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_rebind_vram(vram);
  gpu_hd_textures_bind_vram(vram);
}

// The index counts 32-bit words, so index 3 reads bytes 12 to 15. memcpy keeps the read valid
// whatever the payload's alignment or the type it was written as.
uint32_t word(const void* payload, int i) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(payload) + 4 * i, 4);
  return v;
}
int iword(const void* payload, int i) { return static_cast<int>(word(payload, i)); }
uint16_t hword(const void* payload, int i) { return static_cast<uint16_t>(word(payload, i) & 0xFFFF); }
float fword(const void* payload, int i) {
  float f;
  std::memcpy(&f, static_cast<const uint8_t*>(payload) + 4 * i, 4);
  return f;
}

}  // namespace

// A present record's overlay images stand in for the main thread's
// services while it (or a frame generated after it) is drawn.
void rth_overlay_from_payload(const void* payload) {
  const auto* head = static_cast<const uint8_t*>(payload);
  s_rth_ov.active = 1;
  s_rth_ov.osd_needs_present = iword(payload, 0);
  const uint32_t flags = word(payload, 1);
  // The header is 22 words, 88 bytes. The images follow without gaps in index order, and only
  // those whose flag bit is set take up room: with flags 5 and image 0 sized 10 x 4, image 0
  // starts at byte 88 and image 2 at 88 + 160 = 248.
  const uint8_t* at = head + 88;
  for (int i = 0; i < 5; ++i) {
    s_rth_ov.w[i] = iword(payload, 2 + i);
    s_rth_ov.h[i] = iword(payload, 7 + i);
    s_rth_ov.pixels[i] = nullptr;
    if (flags & (1u << i)) {
      // This points into the record instead of copying it, so the overlay is valid only as long as
      // the payload stays in memory.
      s_rth_ov.pixels[i] = reinterpret_cast<const uint32_t*>(at);
      at += static_cast<size_t>(s_rth_ov.w[i]) * static_cast<size_t>(s_rth_ov.h[i]) * 4;
    }
  }
  s_rth_ov.slide = fword(payload, 12);
}

// Runs one present record.
void rth_present_payload(int type, const void* payload) {
  rth_overlay_from_payload(payload);
  // The movie's frame tracking was reset on the emulation thread when the
  // present was recorded.
  if (type == 31)
    present_vram_impl(iword(payload, 13), iword(payload, 14), iword(payload, 15), iword(payload, 16),
                      iword(payload, 17), iword(payload, 18));
  else
    present_wide_fbo_impl(iword(payload, 13), iword(payload, 14), iword(payload, 15), iword(payload, 16));
  // A postponed scale change is applied once the picture has been drawn, not in the middle of it.
  // The request is cleared before the call, so one raised during dyn_apply is kept for the next
  // present. A present dropped as stale does not get here, and the request waits.
  if (s_dyn_pending) {
    const int scale = s_dyn_pending;
    s_dyn_pending = 0;
    dyn_apply(scale);
  }
  // From here the overlay pointers must not be used, since the payload they point into may be
  // reused once the record is finished.
  s_rth_ov.active = 0;
}

namespace {

// Runs on the render thread for each record: it unpacks the flags, shows the record to the
// observer, keeps the cost measurement going, and then either hands the record to frame generation
// or applies it through rth_apply_record.
void gl_rth_exec(void*, const RenderThreadCommand* h, const void* p) {
  const int type = h->type;
  // Bit 0 says the stretch applies, bit 1 that the primitive is tagged, bits 2 and 3 hold the
  // backdrop phase. Flags of 9 (binary 1001) give prim 1, tagged 0 and phase 2.
  s_rthx_prim = h->flags & 1;
  s_rthx_tagged = (h->flags >> 1) & 1;
  s_rthx_backdrop = (h->flags >> 2) & 3;
  if (s_observer) s_observer(h);
  // Record 37 marks the frame boundary. It is handled before the line that opens a measurement, so
  // a boundary closes the current one without starting another; the next record does that.
  if (type == 37) {
    rthf_end();
    return;
  }
  if (!s_rthf_open && (s_rthf_want || s_fg_on)) rthf_open();
  if (s_fg_on) {
    // Presents skip fg_capture_record and go to fg_present_note together with the staleness
    // verdict, the same test that case 31/32 of rth_apply_record uses when frame generation is
    // off.
    if (type == 31 || type == 32) {
      // Frame generation decides: shown, dropped, or kept for after the
      // in-between frames.
      fg_present_note(type, p, h->payload_bytes, rt_frames_ahead() >= 2 && !skipped_last);
      s_rthx_prim = 0;
      return;
    }
    // A false result means the record must not be applied now. The primitive flag is still
    // cleared, as on every other way out after this point.
    if (!fg_capture_record(type, h->flags, p, h->payload_bytes)) {
      s_rthx_prim = 0;
      return;
    }
  }
  rth_apply_record(type, p);
  // Clearing the flag keeps drawing done between records, such as a generated frame, from
  // inheriting the stretch of the last primitive.
  s_rthx_prim = 0;
}

}  // namespace

// Callers judge a present stale when the thread is at least two frames behind and the previous
// present was not dropped. A thread that stays three frames behind therefore drops one, shows one,
// drops one, so the picture keeps moving while it catches up.
void rth_present_record(int type, const void* p, int stale) {
  if (stale) {
    s_rth_presents_stale.fetch_add(1, std::memory_order_relaxed);
    skipped_last = 1;
  } else {
    skipped_last = 0;
    rth_present_payload(type, p);
  }
}

// Clears the marker without drawing anything, which makes the next present eligible for dropping
// again.
void rth_present_dropped() { skipped_last = 0; }

// Replays one command. The word indices must match the order in which the recording table wrote
// the arguments, and kRthPayload must cover the highest one read. Calls go straight to GL_BACKEND,
// not to the recording table.
void rth_apply_record(int type, const void* p) {
  const RendererBackend& G = GL_BACKEND;
  switch (type) {
    case 1: G.set_semi_transparency(iword(p, 0), iword(p, 1)); break;
    case 2: G.set_mask_bits(iword(p, 0), iword(p, 1)); break;
    case 3: G.set_texture_window(word(p, 0)); break;
    case 4: G.set_color_modulation(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3)); break;
    case 5:
      G.set_precise_triangle(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), iword(p, 4), iword(p, 5),
                             iword(p, 6));
      break;
    case 6: G.set_perspective_triangle(iword(p, 0), fword(p, 1), fword(p, 2), fword(p, 3)); break;
    case 7: G.fill_rect(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), hword(p, 4)); break;
    case 8: G.copy_rect(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), iword(p, 4), iword(p, 5)); break;
    case 9:
      G.draw_flat_triangle(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), iword(p, 4), iword(p, 5),
                           hword(p, 6));
      break;
    case 10:
      G.draw_gouraud_triangle(iword(p, 0), iword(p, 1), hword(p, 2), iword(p, 3), iword(p, 4), hword(p, 5),
                              iword(p, 6), iword(p, 7), hword(p, 8));
      break;
    case 11:
      G.draw_textured_triangle(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), iword(p, 4), iword(p, 5),
                               iword(p, 6), iword(p, 7), iword(p, 8), iword(p, 9), iword(p, 10), iword(p, 11),
                               hword(p, 12), hword(p, 13), hword(p, 14));
      break;
    case 12:
      G.draw_shaded_textured_triangle(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), word(p, 4), iword(p, 5),
                                      iword(p, 6), iword(p, 7), iword(p, 8), word(p, 9), iword(p, 10),
                                      iword(p, 11), iword(p, 12), iword(p, 13), word(p, 14), hword(p, 15),
                                      hword(p, 16), hword(p, 17), iword(p, 18));
      break;
    case 13: G.draw_flat_rect(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), hword(p, 4)); break;
    case 14:
      G.draw_textured_rect(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), iword(p, 4), iword(p, 5),
                           hword(p, 6), hword(p, 7), hword(p, 8));
      break;
    case 15:
      G.draw_textured_rect_scaled(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), iword(p, 4), iword(p, 5),
                                  iword(p, 6), iword(p, 7), hword(p, 8), hword(p, 9), hword(p, 10));
      break;
    case 16: G.draw_line(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), hword(p, 4)); break;
    case 17:
      G.draw_shaded_line(iword(p, 0), iword(p, 1), hword(p, 2), iword(p, 3), iword(p, 4), hword(p, 5));
      break;
    case 18: G.vram_write(iword(p, 0), iword(p, 1), hword(p, 2)); break;
    case 19: {
      const int x = iword(p, 0), y = iword(p, 1), w = iword(p, 2), hh = iword(p, 3);
      // The refusal is tested when the upload is replayed, because it depends on the state at that
      // point in the command order. The direct path in rtb_vram_transfer_in makes the same test
      // itself.
      if (pass_refuse_write("upload", x, y, w, hh)) break;
      G.vram_transfer_in(x, y, w, hh,
                         reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(p) + 16));
      break;
    }
    case 20: G.set_draw_area(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3)); break;
    case 21: G.set_draw_offset(iword(p, 0), iword(p, 1)); break;
    case 22:
      if (s_raster_ok) G.wide_configure(iword(p, 0), iword(p, 1));
      break;
    case 23: G.wide_set_view(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3)); break;
    case 24:
      if (s_raster_ok)
        G.wide_set_target(iword(p, 0));
      else
        g_wide_cur = 0;
      break;
    case 25: G.wide_disable_target(); break;
    case 26: G.wide_clear(iword(p, 0), iword(p, 1), iword(p, 2), hword(p, 3)); break;
    case 27: G.wide_clear_margins(iword(p, 0), iword(p, 1), iword(p, 2), hword(p, 3), iword(p, 4)); break;
    case 28: {
      ProjectedTriangle t;
      // The triangle occupies the first 48 words (192 bytes) and six more words follow, which
      // makes the 216 bytes kRthPayload reserves. ProjectedTriangle must not outgrow those 192
      // bytes, or it would overlap the words from 48 on.
      std::memcpy(&t, p, sizeof t);
      gl_renderer_draw_projected_triangle(&t, hword(p, 48), hword(p, 49), hword(p, 50), iword(p, 51),
                                          iword(p, 52), iword(p, 53));
      break;
    }
    case 29: gl_renderer_note_wide_triangle_recovery(iword(p, 0)); break;
    case 30: gl_renderer_set_interpolation_suspended(iword(p, 0)); break;
    case 31:
    case 32: rth_present_record(type, p, rt_frames_ahead() >= 2 && !skipped_last); break;
    case 33:
      s_rths_flat_bd = iword(p, 0);
      s_rths_vp_w = iword(p, 1);
      s_rths_bg_full = iword(p, 2);
      break;
    case 34: {
      uint64_t dst = 0;
      // Bytes 16 to 23 carry a destination pointer, which gl_renderer_fbo_peek receives when the
      // record is replayed, not when it is queued. The buffer must stay alive until then.
      std::memcpy(&dst, static_cast<const uint8_t*>(p) + 16, 8);
      gl_renderer_fbo_peek(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3),
                           reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(dst)));
      break;
    }
    case 36:
      // The five display values count only during this dyn_apply call: the valid flag is raised
      // around it and dropped right after, so a later scale change, such as the postponed one in
      // rth_present_payload, does not pick them up.
      for (int i = 0; i < 5; ++i) s_dyn_rth_disp[i] = iword(p, 1 + i);
      s_dyn_rth_disp_valid = 1;
      dyn_apply(iword(p, 0));
      s_dyn_rth_disp_valid = 0;
      break;
    case 39: G.set_depth_triangle(iword(p, 0), fword(p, 1), fword(p, 2), fword(p, 3)); break;
    case 40:
      hd_note_direct(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), iword(p, 4), iword(p, 5), iword(p, 6));
      break;
    case 41: G.set_dither(iword(p, 0)); break;
    case 42:
      // Repeats the checks that only the render thread can make, since the recorder has already
      // answered 1 without knowing the outcome. Words 5 and 6 are width and height; word 11 is the
      // blend mode sampled at recording, or -1 when blending was off.
      if (s_raster_ok && g_wide_cur && iword(p, 5) >= 1 && iword(p, 6) >= 1 && g_wide_w > 0)
        wide_feedback_rect_ex(iword(p, 0), iword(p, 1), iword(p, 2), iword(p, 3), iword(p, 4), iword(p, 5),
                              iword(p, 6), iword(p, 7), iword(p, 8), iword(p, 9), iword(p, 10), iword(p, 11));
      break;
    case 43:
      // Publishes the private VRAM while the recorder waits in rt_drain, so nobody reads the
      // public copy half written. The pointer comparison avoids copying a buffer onto itself when
      // s_vram is already the public copy.
      if (s_rth_vram_pub && s_vram && s_vram != s_rth_vram_pub) std::memcpy(s_rth_vram_pub, s_vram, kVramBytes);
      break;
    case 44: G.set_skip_field(iword(p, 0)); break;
    default: break;  // 35, 38 and unknown types do nothing
  }
}

namespace {

// Called with take set to make the context current on the calling thread, and with 0 to give it
// up. A context can be current on only one thread at a time, so the old owner must let go before
// the new one takes it.
void gl_rth_ctx(void*, int take) {
  if (take) {
    psx_sdl_gl_make_current(s_win, s_ctx);
    return;
  }
  // Work done elsewhere while the context is away would distort the cost of the frame being
  // measured, so that frame is marked to be discarded by rthf_end.
  if (rt_on_render_thread() && s_rthf_open) rthf_taint();
  // Another thread will draw with the context: the frame being captured
  // misses its records, so history is broken at the next present.
  if (rt_on_render_thread() && s_fg_on) {
    fg_end_plan();
    s_fg_broken = 1;
  }
  // Pushes queued GL commands to the driver before the context leaves this thread.
  glFlush();
  psx_sdl_gl_make_current(s_win, nullptr);
}

uint64_t fg_tick_cb(void*, uint64_t now) { return fg_tick(now); }

void gl_rth_thread_end(void*) { psx_sdl_thread_end(); }

}  // namespace

// Each condition rules out running the thread for now, not for good. The start refuses when this
// returns 0, and the frame boundary asks again every time: a running thread is then parked, and a
// parked one is released once all conditions are met.
int gl_rth_eligible() {
  if (!s_raster_ok || !s_ctx) return 0;
  if (s_cpu_auth_dual) return 0;
  if (s_depth24_skip_up) return 0;
  if (s_hd_native_authority && s_rth_a0_open) return 0;
  if (gpu_display_is_depth24()) return 0;
  if (s_interp_enabled) return 0;
  if (s_pass_active) return 0;
  if (psx_link_netplay_active()) return 0;
  if (g_gl_host_link->psx_openxr_session_active()) return 0;
  return gr_backend() == 1 ? 1 : 0;
}

}  // namespace glr

using namespace glr;

void gl_renderer_render_thread_observe(void (*observer)(const RenderThreadCommand*)) { s_observer = observer; }

int gl_renderer_render_thread_active() { return s_rth_on; }

// Returns 1 when the thread runs, including when it already did, in which case the new frame count
// is ignored. On 0 the VRAM binding and the on flag are back as they were.
int gl_renderer_render_thread_start(int frames) {
  if (s_rth_on) return 1;
  if (!s_ctx || !s_raster_ok || !s_vram || !gl_rth_eligible()) return 0;
  auto* priv = static_cast<uint16_t*>(std::malloc(kVramBytes));
  if (!priv) return 0;
  psx_sdl_set_hint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1", false);
  // Pending triangles and uploads are flushed while s_vram is still the public copy. Done later,
  // their effect would be missing from the private copy and the mirror taken just below.
  flush_flat_at(15324);
  flush_tex_at(15325);
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  std::memcpy(priv, s_vram, kVramBytes);
  s_rth_vram_pub = s_vram;
  s_rth_vram_priv = priv;
  rth_mirror_fill();
  // The flags are compared as 0 or 1, so -1 cannot match, and the first wide command of the run
  // sends the settings in a record 33.
  s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
  // The binding must be in place before rt_start, because the new thread may replay a record at
  // once.
  rebind_vram(priv);
  s_rth_on = 1;
  skipped_last = 0;
  // The document counts this run's presents, as the ring its statistics.
  s_rth_presents = 0;
  s_rth_presents_stale.store(0);
  RenderThreadConfig cfg{};
  cfg.ring_bytes = kRingBytes;
  // Clamps the permitted lead to 1 through 8 frames: 0 becomes 1 and 12 becomes 8.
  cfg.max_frames = frames < 1 ? 1 : (frames > 8 ? 8 : frames);
  cfg.exec = gl_rth_exec;
  cfg.context = gl_rth_ctx;
  cfg.user = nullptr;
  cfg.tick = fg_tick_cb;
  cfg.thread_end = gl_rth_thread_end;
  fg_invalidate();
  pt_begin();
  if (rt_start(&cfg)) {
    gr_refresh_backend();
    return 1;
  }
  if (s_pt_on) pt_end();
  s_rth_on = 0;
  // The failed start is undone in this order because s_vram must leave the private buffer before
  // that buffer is freed.
  rebind_vram(s_rth_vram_pub);
  std::free(priv);
  s_rth_vram_priv = nullptr;
  return 0;
}

void gl_renderer_render_thread_stop() {
  if (!s_rth_on) return;
  // Sampled before rt_stop. While the context is held the main thread works on the public copy, so
  // copying the private one over it would undo its writes.
  const bool held = rt_held() != 0;
  rt_stop();
  if (s_pt_on) pt_end();
  if (!held && s_hd_native_authority && s_rth_vram_pub && s_rth_vram_priv)
    std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
  rebind_vram(s_rth_vram_pub);
  s_rth_on = 0;
  std::free(s_rth_vram_priv);
  s_rth_vram_priv = nullptr;
  // Must follow the clearing of s_rth_on, since gl_backend_get chooses the table by that flag.
  gr_refresh_backend();
}

void gl_renderer_render_thread_frame_boundary() {
  if (!s_rth_on) return;
  fg_boundary_note();
  if (rt_held()) {
    if (gl_rth_eligible()) {
      // While held, the main thread drew directly and changed both VRAM and GL state. The private
      // copy and the mirror are brought up to date first and rt_release comes last, because the
      // render thread may run the moment it is released.
      std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kVramBytes);
      rebind_vram(s_rth_vram_priv);
      rth_mirror_fill();
      rt_release();
    }
  } else if (!gl_rth_eligible()) {
    handover("ineligible");
  }
  // The boundary record is sent only when someone measures and the thread is running. If the ring
  // refuses it, the measurement simply stays open until a later boundary.
  if (!rt_held() && (s_rthf_want || s_fg_on)) {
    if (auto* p = static_cast<uint32_t*>(rt_cmd_begin(37, 0, 4))) {
      *p = 0;
      rt_cmd_commit();
    }
  }
  rt_frame_end();
}

void gl_renderer_render_thread_sync(const char* reason) { handover(reason); }

// Writes a fragment of a JSON object, without the outer braces, and returns its length. If the
// fixed part does not fit, the result is size - 1; after that, a piece that does not fit is left
// out of the returned length.
int gl_renderer_render_thread_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  RenderThreadStats st{};
  rt_get_stats(&st);
  RenderThreadAcquireEvent ev[16];
  const int n = rt_acquire_events(ev, 16);
  int len = std::snprintf(
      buffer, static_cast<size_t>(size),
      "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
      "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
      "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
      "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
      "\"ring_high_water\":%llu,\"recent_acquires\":[",
      s_rth_on, st.held, st.max_frames, static_cast<unsigned long long>(st.records),
      static_cast<unsigned long long>(st.bytes), static_cast<unsigned long long>(st.frames_produced),
      static_cast<unsigned long long>(st.frames_consumed), static_cast<unsigned long long>(s_rth_presents),
      static_cast<unsigned long long>(s_rth_presents_stale.load()), static_cast<unsigned long long>(st.acquires),
      static_cast<unsigned long long>(st.releases), static_cast<unsigned long long>(st.oversize),
      static_cast<unsigned long long>(st.frame_waits), static_cast<double>(st.frame_wait_ns) / 1e6,
      static_cast<unsigned long long>(st.ring_full_waits), static_cast<double>(st.ring_full_ns) / 1e6,
      static_cast<double>(st.acquire_ns) / 1e6, static_cast<double>(st.busy_ns) / 1e6,
      static_cast<double>(st.idle_ns) / 1e6, static_cast<unsigned long long>(st.high_water));
  if (len <= 0 || len >= size) return len <= 0 ? len : size - 1;
  for (int i = 0; i < n; ++i) {
    // A reason is its caller's text: kept printable and free of quotes and
    // backslashes, so the document stays JSON whoever passed it.
    char reason[64];
    size_t r = 0;
    // Copies at most 63 characters, leaving room for the terminator. A null reason becomes a
    // question mark.
    for (const char* c = ev[i].reason ? ev[i].reason : "?"; *c && r + 1 < sizeof reason; ++c)
      reason[r++] = (*c == '"' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20) ? '_' : *c;
    reason[r] = '\0';
    const int k = std::snprintf(buffer + len, static_cast<size_t>(size - len),
                                "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                                static_cast<unsigned long long>(ev[i].frame),
                                static_cast<double>(ev[i].wait_ns) / 1e3, reason);
    if (k <= 0 || len + k >= size) return len;
    len += k;
  }
  const int k = std::snprintf(buffer + len, static_cast<size_t>(size - len), "],");
  if (k <= 0 || len + k >= size) return len;
  len += k;
  // The present thread's fields continue the same object, which is why the array above is closed
  // with a trailing comma.
  const int t = gl_renderer_present_thread_json(buffer + len, size - len);
  if (t <= 0 || len + t >= size) return len;
  return len + t;
}
