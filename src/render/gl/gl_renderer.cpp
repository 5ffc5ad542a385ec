// The parts of the OpenGL side that are not built yet, answering neutrally
// under their own names: frame generation's planning and drawing and render
// passes. The drawing core, the presentation, the render
// and present threads, dynamic resolution, high-resolution windows and the
// HD texture cache live in gpu_gl_renderer_*.
#include <cstdio>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

void* gl_renderer_gl_context() { return glr::s_ctx; }

// Present from the framebuffer object (1) or the CPU picture (0).
int g_gl_fbo_present = 1;

void gl_renderer_set_wide_fast(int enabled) { glr::s_wide_fast = enabled ? 1 : 0; }
int gl_renderer_wide_fast() { return glr::s_wide_fast; }



