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
