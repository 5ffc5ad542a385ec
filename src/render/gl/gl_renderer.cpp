// The OpenGL back end's few process-wide switches and its context for the
// callers outside it: the present source (framebuffer object or CPU
// picture) and the fast native-wide present. Everything else of the back
// end lives in gpu_gl_renderer_*: the drawing core, presentation and post
// effects, the render and present threads, dynamic resolution,
// high-resolution windows, frame generation, render-pass transactions and
// the HD texture cache.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"

void* gl_renderer_gl_context() { return glr::s_ctx; }

// Present from the framebuffer object (1) or the CPU picture (0).
int g_gl_fbo_present = 1;

// The render thread reads the switch while it draws: it is taken over first.
int gl_renderer_set_wide_fast(int enabled) {
  glr::handover("set_wide_fast");
  glr::s_wide_fast = enabled ? 1 : 0;
  return glr::s_wide_fast;
}
int gl_renderer_get_wide_fast() { return glr::s_wide_fast; }
