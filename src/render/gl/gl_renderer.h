#pragma once
// The OpenGL back end's settings that start-up hands over before any context
// exists.

// Present from the framebuffer object (1, the default) or the CPU picture (0).
extern int g_gl_fbo_present;

// Texture-window batching of the OpenGL back end.
void gl_renderer_set_texture_window_batching(int enabled);
// The fast native-wide path of the game configuration.
void gl_renderer_set_wide_fast(int enabled);
