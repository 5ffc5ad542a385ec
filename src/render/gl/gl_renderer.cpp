// Seam: the OpenGL back end is not built yet. Its start-up settings are kept
// so the back end finds them when it arrives; nothing draws.
#include "render/gl/gl_renderer.h"

int g_gl_fbo_present = 1;

namespace {
int s_texture_window_batching = 0;
int s_wide_fast = 0;
}  // namespace

void gl_renderer_set_texture_window_batching(int enabled) { s_texture_window_batching = enabled ? 1 : 0; }
void gl_renderer_set_wide_fast(int enabled) { s_wide_fast = enabled ? 1 : 0; }
