// Seam: OpenGL drawing is not built into the program yet. There is no table
// (so a request for it falls back to software), no texture banks, no precise
// depth and no frame generation; notices are ignored.
#include "render/gl/gl_renderer.h"

const RendererBackend* gl_backend_get() { return nullptr; }
int gl_renderer_texture_banks_supported() { return 0; }
void gl_renderer_note_wide_triangle_recovery(int) {}
int gl_renderer_pgxp_render_wanted() { return 0; }
int gl_renderer_select_texture_bank(int) { return 0; }
int gl_renderer_select_texture_bank_live_clut(int) { return 0; }
int gl_renderer_frame_generation() { return 0; }
void gl_renderer_fg_source(const uint32_t*, const uint32_t*, const uint32_t*, const int32_t*,
                           const int32_t*) {}

// The start-up settings are kept so the back end finds them when it arrives.
int g_gl_fbo_present = 1;

namespace {
int s_texture_window_batching = 0;
int s_wide_fast = 0;
}  // namespace

void gl_renderer_set_texture_window_batching(int enabled) { s_texture_window_batching = enabled ? 1 : 0; }
void gl_renderer_set_wide_fast(int enabled) { s_wide_fast = enabled ? 1 : 0; }

// Without OpenGL no context can be made, so every session presents through
// software; the presentation calls are never reached and do nothing.
#include <cstdio>

int gl_renderer_init_context(PsxSdlWindow*) {
  std::printf("kestralon: GL context creation failed (%s)\n", "OpenGL is not part of this build");
  std::fflush(stdout);
  return 0;
}
void gl_renderer_shutdown() {}

namespace {
int s_cpu_auth_dual = 0;
}  // namespace

int gl_renderer_set_cpu_auth_dual(int on) {
  s_cpu_auth_dual = on ? 1 : 0;
  return s_cpu_auth_dual;
}
int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual; }

void gl_renderer_set_swap_interval(int) {}
void gl_renderer_set_dynamic_resolution(int) {}
void gl_renderer_set_post_aa(int) {}
void gl_renderer_set_bloom(float) {}
void gl_renderer_set_post_shader(const char*) {}
int gl_renderer_set_bezel(const uint8_t*, int, int) { return 0; }
void gl_renderer_set_interpolation(int, int, double, int, double) {}
void gl_renderer_set_interpolation_source(int) {}
void gl_renderer_set_interpolation_suspended(int) {}
int gl_renderer_interpolation_owns_cadence() { return 0; }
void gl_renderer_swap_timing_json(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
}
void gl_renderer_set_display_aspect(int, int) {}
void gl_renderer_fit_wide_aspect(int, int*, int*) {}

void gl_renderer_set_present_thread(int, int) {}
int gl_renderer_render_thread_start(int) { return 0; }
void gl_renderer_render_thread_frame_boundary() {}
void gl_renderer_render_thread_stop() {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_set_frame_generation(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
  if (generated) *generated = 0;
  if (real) *real = 0;
}
int rt_get_stats(GlRenderThreadStats*) { return 0; }

void gl_renderer_present_vram(int, int, int, int, int, int) {}
int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }
void gl_renderer_present(const uint32_t*, int, int, int, int, int, uint64_t, uint64_t, uint32_t,
                         uint32_t, int32_t, int32_t, uint64_t) {}
void gl_renderer_present_blank() {}
int gl_renderer_present_hold_last() { return 0; }
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_note_present_depth24(int) {}
void gl_renderer_sync_cpu() {}
void gl_renderer_flush_cpu_uploads() {}

void gl_renderer_set_pgxp_depth(int) {}
void gl_renderer_set_fmv_chroma_smoothing(int) {}
void gl_renderer_set_texture_lod(int, int) {}
void gl_renderer_set_accurate_blending(int) {}
namespace {
int s_dithering_mode = 1;
}  // namespace
void gl_renderer_set_dithering(int mode) { s_dithering_mode = mode; }
int gl_renderer_dithering() { return s_dithering_mode; }
void gl_renderer_set_pgxp_color_perspective(int) {}
void gl_renderer_set_pgxp_seam(int) {}
void gl_renderer_set_pgxp_depth_threshold(double) {}
void gl_renderer_set_scanlines(int, double) {}

// Without an OpenGL presenter nothing is uploaded, read back or presented.
void gl_renderer_runtime_diag(uint64_t out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = 0;
}
void gl_renderer_readback_diag(uint64_t out[2]) { out[0] = out[1] = 0; }
void gl_renderer_present_probe_reset() {}
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int* forced) {
  if (skips) *skips = 0;
  if (swaps) *swaps = 0;
  if (dirty_marks) *dirty_marks = 0;
  if (forced) *forced = 0;
}
int gl_renderer_present_rect_dirty(int, int, int, int) { return 0; }
int gl_renderer_internal_scale_live_capable() { return 0; }
int gl_renderer_set_internal_scale_live(int) { return 0; }
void gl_renderer_restage_vram_after_savestate() {}
void gl_renderer_invalidate_present() {}
// No render thread runs, so there is nothing to hold.
int rt_held() { return 0; }
void rt_acquire(const char*) {}
void rt_release() {}
