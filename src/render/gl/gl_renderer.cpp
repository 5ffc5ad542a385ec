// The parts of the OpenGL side that are not built yet, answering neutrally
// under their own names: frame generation's planning and drawing, native-wide
// targets and render passes. The drawing core, the presentation, the render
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

namespace glr {

// ---- Native-wide targets: none is ever current ----
int g_ws_bd_stretch_on = 0, g_ws_bd_phase_mode = 0;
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
