#pragma once
// The OpenGL back end and presentation, as the GPU reaches them.

#include <cstdint>

struct RendererBackend;

// The OpenGL operation table (the render-thread recording table while the
// render thread runs, else the direct one); null when OpenGL drawing is not
// built into this program.
const RendererBackend* gl_backend_get();
// 1 when the OpenGL renderer is ready and can use mod texture banks.
int gl_renderer_texture_banks_supported();
// Counts a triangle that native-wide recovery concerns.
void gl_renderer_note_wide_triangle_recovery(int flag);
// True when the renderer wants precise depth per triangle.
int gl_renderer_pgxp_render_wanted();
// Selects a mod texture bank for the next draws (0 returns to VRAM
// textures); nonzero on success. The live-CLUT form reads the CLUT from VRAM.
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_select_texture_bank_live_clut(int bank);
// True when generated in-between frames are on.
int gl_renderer_frame_generation();
// Records a triangle's GTE sources for frame generation.
void gl_renderer_fg_source(const uint32_t keys[3], const uint32_t values[9],
                           const uint32_t groups[3], const int32_t xs[3], const int32_t ys[3]);

// Settings that start-up hands over before any context exists.
// Present from the framebuffer object (1, the default) or the CPU picture (0).
extern int g_gl_fbo_present;
// Texture-window batching of the OpenGL back end.
void gl_renderer_set_texture_window_batching(int enabled);
// The fast native-wide path of the game configuration.
void gl_renderer_set_wide_fast(int enabled);
