// The parts of the OpenGL side that are not built yet, answering neutrally
// under their own names: temporal blending, dynamic resolution, frame
// generation, the render and present threads, native-wide targets,
// high-resolution windows, texture banks and render passes. The drawing core
// and the presentation live in gpu_gl_renderer_*.
#include <cstdio>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

void* gl_renderer_gl_context() { return glr::s_ctx; }

// Texture banks come with the HD texture cache: none can be selected.
int gl_renderer_texture_banks_supported() { return 0; }
int gl_renderer_select_texture_bank(int) { return 0; }
int gl_renderer_select_texture_bank_live_clut(int) { return 0; }
// Frame generation needs the render thread, which is not built.
int gl_renderer_frame_generation() { return 0; }
void gl_renderer_fg_source(const uint32_t*, const uint32_t*, const uint32_t*, const int32_t*,
                           const int32_t*) {}

// Present from the framebuffer object (1) or the CPU picture (0).
int g_gl_fbo_present = 1;

void gl_renderer_set_wide_fast(int enabled) { glr::s_wide_fast = enabled ? 1 : 0; }

// The dual raster: the software rasteriser at 1x is the authority for VRAM
// and the GPU surface is never read back. Entering it drops the GPU-side
// staleness: from now on the CPU copy is what counts.
int gl_renderer_set_cpu_auth_dual(int on) {
  glr::handover("set_cpu_auth_dual");
  glr::s_cpu_auth_dual = on ? 1 : 0;
  if (glr::s_cpu_auth_dual) {
    glr::s_gpu_dirty = 0;
    glr::rect_clear(&glr::s_cpu_dirty);
  }
  return glr::s_cpu_auth_dual;
}
int gl_renderer_cpu_auth_dual() { return glr::s_cpu_auth_dual; }

// ---- Temporal blending and dynamic resolution (not built) ----
void gl_renderer_set_dynamic_resolution(int) {}
void gl_renderer_set_interpolation(int, int, double, int, double) {}
void gl_renderer_set_interpolation_source(int) {}
void gl_renderer_set_interpolation_suspended(int) {}
int gl_renderer_interpolation_owns_cadence() { return 0; }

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

// A live change of scale is a step of dynamic resolution; refused.
int gl_renderer_internal_scale_live_capable() { return 0; }
int gl_renderer_set_internal_scale_live(int) { return 0; }

// ---- The render thread (not built: nothing to hold) ----
int rt_held() { return 0; }
void rt_acquire(const char*) {}
void rt_release() {}

namespace glr {

// ---- High-resolution windows: never chosen, so the queue stays empty ----
int s_hiw = 0, s_hiw_n = 0, s_hiw_grows = 0, s_hiw_last_x0 = 0, s_hiw_last_x1 = 0;
int s_hiw_refused_logged = 0, s_hiw_scratch_refused_logged = 0;
GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
HiresWindow s_hiw_t[4];
int s_hq_n = 0;
uint64_t s_hq_flushes = 0;
int s_hq_depth_cur = 0;

void hiw_flush_queue() { s_hq_n = 0; }
void hiw_flush_tail() { s_hq_n = 0; }
void hiw_clear_rect(int, int, int, int, float, float, float) {}
void hiw_flush_pending() {
  if (!s_hq_n) return;
  if (s_hiw && s_hiw_n > 0) {
    hiw_flush_queue();
  } else {
    ++s_hq_flushes;
    hiw_flush_tail();
  }
}

// ---- Native-wide targets: none is ever current ----
int g_wide_cur = 0, g_wide_cur_base = 0, g_wide_off = 0, g_wide_w = 0;
int s_wide_base[4] = {-1, -1, -1, -1};
GLuint s_wide_fbo[4] = {0, 0, 0, 0}, s_wide_tex[4] = {0, 0, 0, 0};
int s_wide_fast = 0, s_wide_suppress = 0;

// Fast wide mode mirrors only what leaves the centre; with no target there
// is nothing to mirror.
int mirror_x_center_only(float, float) { return 0; }

// ---- Render passes: none is ever open, so no write is refused ----
int pass_refuse_write(const char*, int, int, int, int) { return 0; }

}  // namespace glr

void glb_wide_configure(int, int) {}
int glb_wide_set_view(int, int, int, int) { return 0; }
void glb_wide_set_target(int) {}
void glb_wide_disable_target() {}
void glb_wide_clear(int, int, int, uint16_t) {}
void glb_wide_clear_margins(int, int, int, uint16_t, int) {}
int glb_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
int glb_wide_dump_full(uint32_t*, int, int*, int*, int) { return 0; }
int glb_wide_feedback_rect(int, int, int, int, int, int, int, int, int, int, int) { return 0; }
