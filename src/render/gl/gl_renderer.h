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

// ---- Context, presentation and their settings (the session's video output
// and the host frame reach them) ----
struct PsxSdlWindow;

// Creates an OpenGL context on the window and makes it current; non-zero on
// success (prints "kestralon: OpenGL context created (...)" or
// "kestralon: GL context creation failed (...)").
int gl_renderer_init_context(PsxSdlWindow* window);
void gl_renderer_shutdown();
// The CPU-authority dual raster: a software raster is the authority and
// OpenGL only presents. Returns the flag.
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();

void gl_renderer_set_swap_interval(int interval);
void gl_renderer_set_dynamic_resolution(int on);
void gl_renderer_set_post_aa(int mode);
void gl_renderer_set_bloom(float strength);
void gl_renderer_set_post_shader(const char* shader);
// Replaces the bezel texture; non-zero on success, 0 without a context.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
void gl_renderer_set_interpolation(int mode, int blend, double host_hz, int fps, double guest_hz);
void gl_renderer_set_interpolation_source(int source);
void gl_renderer_set_interpolation_suspended(int suspended);
// 1 when temporal blending schedules the presents itself.
int gl_renderer_interpolation_owns_cadence();
void gl_renderer_swap_timing_json(char* buffer, int size);
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_fit_wide_aspect(int display_width, int* num, int* den);

// Render thread, present thread and frame generation.
void gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_render_thread_start(int frames_in_flight);
void gl_renderer_render_thread_frame_boundary();
void gl_renderer_render_thread_stop();
void gl_renderer_set_frame_generation_method(int method);
void gl_renderer_set_frame_generation(int on);
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// The render thread's statistics; 0 when it reports none.
struct GlRenderThreadStats {
  uint64_t records;
  uint64_t frames_completed;
  uint64_t producer_blocked_ns;
  uint64_t busy_ns;
  uint64_t idle_ns;
  uint64_t wait_ns[3];
};
int rt_get_stats(GlRenderThreadStats* out);

// Presenting.
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int pillarbox);
int gl_renderer_present_wide_fbo(int x, int y, int h, int smooth);
void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int pillarbox, int zero,
                         uint64_t guest_cycles, uint64_t frame, uint32_t fmv_epoch,
                         uint32_t stream_generation, int32_t stream_start_lba,
                         int32_t delivered_lba, uint64_t mdec_decodes);
void gl_renderer_present_blank();
int gl_renderer_present_hold_last();
void gl_renderer_set_fmv_filter(int mode);
void gl_renderer_note_present_depth24(int depth24);
void gl_renderer_sync_cpu();
void gl_renderer_flush_cpu_uploads();

// Renderer tuning handed over by the session's video settings.
void gl_renderer_set_pgxp_depth(int on);
void gl_renderer_set_fmv_chroma_smoothing(int on);
void gl_renderer_set_texture_lod(int mode, int anisotropy);
void gl_renderer_set_accurate_blending(int on);
void gl_renderer_set_dithering(int mode);
// The dithering mode in force (0 off, 1 on, 2 fine).
int gl_renderer_dithering();
void gl_renderer_set_pgxp_color_perspective(int on);
void gl_renderer_set_pgxp_seam(int mode);
void gl_renderer_set_pgxp_depth_threshold(double threshold);
void gl_renderer_set_scanlines(int on, double strength);

// Telemetry counters of the presenter (cumulative): upload flushes,
// rectangles and pixels uploaded, conversion, texture-upload and drawing
// time in performance-counter ticks; readbacks and CPU-mirrored primitives.
void gl_renderer_runtime_diag(uint64_t out[6]);
void gl_renderer_readback_diag(uint64_t out[2]);
// The present probe of the post-load probe: reset, and take (and clear)
// skips, swaps and dirty marks, with the forced presents still pending;
// each pointer may be null.
void gl_renderer_present_probe_reset();
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int* forced);
// Non-zero when the rectangle touched rows marked dirty for presentation.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
// Whether the internal scale can change while the game runs, and the live
// change itself: the scale now in force, or 0 when refused.
int gl_renderer_internal_scale_live_capable();
int gl_renderer_set_internal_scale_live(int scale);
// After VRAM was replaced behind the renderer's back: upload it again; and
// forget the present so the next frame is drawn afresh.
void gl_renderer_restage_vram_after_savestate();
void gl_renderer_invalidate_present();
// Holding the render thread (a window resize must not race its drawing):
// whether it is held, hold it with a reason, let it go.
int rt_held();
void rt_acquire(const char* reason);
void rt_release();
