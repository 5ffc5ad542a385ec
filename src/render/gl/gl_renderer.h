#pragma once
// The OpenGL back end and presentation, as the GPU reaches them.

#include <cstddef>
#include <cstdint>

#include "gpu/gpu_links.h"
#include "render/gl/thread/render_thread.h"

struct RendererBackend;

// The OpenGL back end's operation table ("opengl"): it draws at the internal
// scale on the GPU and keeps the CPU copy of VRAM coherent with it. Usable
// before a context exists (the software rasteriser then draws alone).
extern const RendererBackend GL_BACKEND;
// The table to install: the render thread's recording table while that
// thread runs, else GL_BACKEND.
const RendererBackend* gl_backend_get();
// 1 when the GL vendor is NVIDIA.
int gl_renderer_vendor_is_nvidia();
// 1 when the OpenGL renderer is ready and can use mod texture banks.
int gl_renderer_texture_banks_supported();
// Counts a triangle whose native-wide coordinates overflowed (only while a
// native-wide target is current), and the count.
void gl_renderer_note_wide_triangle_recovery(int flag);
uint64_t gl_renderer_wide_triangle_recovery_count();
// True when the renderer wants precise depth per triangle.
int gl_renderer_pgxp_render_wanted();
// Selects a mod texture bank for the next draws (0 returns to VRAM
// textures); nonzero on success. A bank becomes a texture on its first use,
// from the mod runtime's pixels. The live-CLUT form reads the CLUT from VRAM.
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_select_texture_bank_live_clut(int bank);
// Forgets the textures of banks first .. first + count - 1 (nothing for bank
// 0, a count of 0 or a range past 65535); whether a bank has a texture.
void gl_renderer_forget_texture_bank_range(uint16_t first, unsigned count);
int gl_renderer_texture_bank_resident(uint16_t bank);

// ---- HD replacement textures ----
// The GL cache of replacement images (PSX_HD_GL_CACHE_MIB, 64..16384 MiB,
// 2048 by default), least recently used first out.
void gl_renderer_clear_hd_texture_cache();
// 1 with the image's size when the image of those keys is resident.
int gl_renderer_hd_texture_cached(uint64_t key_a, uint64_t key_b, int* width, int* height);
uint64_t gl_renderer_hd_texture_cache_bytes();
// HD texture mode: the CPU copy is the authority while replacement images
// are drawn. A switch-on while a VRAM upload is open waits for its end.
void gl_renderer_set_hd_texture_mode(int on);
int gl_renderer_hd_texture_mode();

// ---- Projected triangles ----
// ProjectedTriangle is the GPU's record (gpu/gpu_links.h).
// Whether projected triangles can be drawn now.
int gl_renderer_projective_supported();
// Clips (w >= 1 and the drawing area widened by a pixel) and draws with
// perspective-correct texturing; semi -1 for opaque.
void gl_renderer_draw_projected_triangle(const ProjectedTriangle* triangle, int page, int clut_x, int clut_y,
                                         int raw, int semi, int perspective_valid);
// True when generated in-between frames are on.
int gl_renderer_frame_generation();
// Records a triangle's GTE sources for frame generation.
void gl_renderer_fg_source(const uint32_t keys[3], const uint32_t values[9],
                           const uint32_t groups[3], const int32_t xs[3], const int32_t ys[3]);

// Settings that start-up hands over before any context exists.
// Present from the framebuffer object (1, the default) or the CPU picture (0).
extern int g_gl_fbo_present;
// Texture-window batching of the OpenGL back end: textured primitives with
// different texture windows may share a batch. Returns the setting.
int gl_renderer_set_texture_window_batching(int enabled);
int gl_renderer_get_texture_window_batching();
// The fast native-wide path of the game configuration.
int gl_renderer_set_wide_fast(int enabled);
int gl_renderer_get_wide_fast();

// ---- Context, presentation and their settings (the session's video output
// and the host frame reach them) ----
struct PsxSdlWindow;

// Creates an OpenGL 3.3 core context on the window and builds the whole
// drawing pipeline (programs, the VRAM surface at the internal scale chosen
// from the requested one, the GL limits and the memory budget); non-zero on
// success. On failure the caller keeps the software back end.
int gl_renderer_init_context(PsxSdlWindow* window);
// Brings the CPU copy of VRAM up to date and destroys the context.
void gl_renderer_shutdown();
// The OpenGL context the renderer made (null without one): the in-game menu
// provider draws with it.
void* gl_renderer_gl_context();
// The CPU-authority dual raster: a software raster is the authority and
// OpenGL only presents. Returns the flag.
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();

// ---- Swap ----
// 0 off, 1 on, -1 adaptive (1 when the driver refuses it); once the swap
// turned driver vsync off for blocking, every interval is stored as 0.
// Returns whether the driver took it (0 without a context).
int gl_renderer_set_swap_interval(int interval);
// The interval in force; -2 without a context or when it cannot be told.
int gl_renderer_get_swap_interval();
// The swap-gap histogram as JSON members ("measured", "gap_ms").
void gl_renderer_swap_timing_json(char* buffer, int size);
// Replacements for the buffer swap, the performance counter and the
// driver's swap-interval setter (tests: a swap that takes a given time
// without waiting for it, on a server whose driver has no swap control).
// Null fields keep the real ones; null restores all.
struct GlSwapHooks {
  void (*swap)();
  uint64_t (*counter)();
  uint64_t (*frequency)();
  bool (*set_interval)(int interval);
};
void gl_renderer_set_swap_hooks(const GlSwapHooks* hooks);

// ---- Post effects ----
// 0 off, 1 FXAA, 2 high-quality FXAA (anything else: off); returns 1.
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa();
uint64_t gl_renderer_post_aa_passes();
double gl_renderer_post_aa_gpu_us();
// Bloom strength 0..2 (0 off); PSX_BLOOM, when set, replaces it.
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom();
struct GlBloomDebug {
  float strength;
  float threshold;
  uint64_t passes;
  uint64_t timed;
  double us_mean;
  double gen_us_mean;
  uint64_t gen_timed;
  uint64_t reused;
};
// Sets a strength within 0..2 and a threshold above 0 (others are left),
// then fills the record (may be null).
void gl_renderer_bloom_debug(int unused, GlBloomDebug* out, float strength, float threshold);
// The user's post-effect preset ("pfx 1" file; empty: none). PSX_POST_SHADER,
// when set, takes the place of the first path given and of every later one.
void gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded();
// JSON members "path", "status", "uniforms" (no braces); their length, or 0
// with an empty string when the buffer is too small.
int gl_renderer_post_shader_debug(char* buffer, int size);
// The output gamma 0.5..3 (1 within 0.005 of 1, 1 for a non-finite value).
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma();
// A live value for every preset uniform of that name (any thread).
void psx_host_set_post_uniform(const char* name, float a, float b, float c, float d);
// Entries stay for the process; tests empty the table between them.
void gl_renderer_post_uniforms_reset_for_tests();

// ---- Picture settings ----
// Replaces the bezel texture; 1 on success or when it was only removed, 0
// without a context.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel();
void gl_renderer_set_display_aspect(int num, int den);
// Lowers num:den so that the widened picture fits the GPU's texture limit;
// 1 when it did.
int gl_renderer_fit_wide_aspect(int display_width, int* num, int* den);
void gl_renderer_set_scanlines(int on, double strength);
// Whether scanlines are on; the strength (may be null).
int gl_renderer_get_scanlines(float* strength);
// Temporal blending: `blend` 0 linear, 1 change-adaptive, 2 hold; `fps`
// the presents per second asked for (0: the host rate). Prints the outcome.
void gl_renderer_set_interpolation(int mode, int blend, double host_hz, int fps, double guest_hz);
void gl_renderer_set_interpolation_blend(int blend);
// 1: a new picture is a guest frame flip; else every vertical blank.
void gl_renderer_set_interpolation_source(int source);
void gl_renderer_set_interpolation_suspended(int suspended);
// 1 when temporal blending schedules the presents itself.
int gl_renderer_interpolation_owns_cadence();
// Source (1 flips), the learnt flip cadence, captures, duplicates (each
// pointer may be null).
void gl_renderer_interpolation_source_diag(int* source, uint32_t* cadence, uint64_t* captures,
                                           uint64_t* duplicates);
// On, suspended, pictures held (0..2), host Hz, target presents/s, swaps.
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz,
                                    double* target_hz, uint64_t* swaps);

// ---- Readback and the scale report ----
// The displayed VRAM rectangle at the output scale as 0xAARRGGBB (alpha 255)
// pixels, rows packed; the pixels written (0 when refused, as for more than
// `max_pixels`).
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int max_pixels, int* out_w,
                                   int* out_h);
// The same with a row stride, falling back to the software rasteriser.
int gl_renderer_capture_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h);
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int stride, int max, int* out_w, int* out_h);
struct GlScaleInfo {
  int32_t requested_scale;
  int32_t output_scale;
  int32_t largest_scale;
  int32_t max_dim;
  int32_t clamp_reason;
  int32_t alloc_retries;
  int32_t budget_mib;
  int32_t surface_w;
  int32_t surface_h;
  int32_t window_w;
  int32_t window_h;
  int32_t internal_scale;
  int32_t windows_mode;
  int32_t window_x0;
  int32_t window_cols;
  int32_t window_px_w;
  int32_t window_px_h;
  int32_t window_grows;
  int32_t window_count;
  int32_t windows_mib;
  int32_t alloc_scale;
};
// Fills the report (may be null: returns 0); returns whether the pipeline runs.
int gl_renderer_scale_info(GlScaleInfo* out);

// ---- Present records ----
// Kinds: 0 vram, 1 wide, 2 cpu (host picture), 3 blank, 4 interp, 5 stereo.
struct GlPresentRecord {
  uint32_t frame;
  uint32_t host_ms;
  uint8_t kind;
  uint8_t r, g, b;
  uint16_t gl_error;
  int16_t src_x, src_y, src_w, src_h;
  int16_t vp_x, vp_y, vp_w, vp_h;
  uint8_t surf_r, surf_g, surf_b;
  uint8_t surf_sampled;
};
uint64_t gl_renderer_pres_total();
// Record n (1) while the ring of 4096 still holds it, else 0.
int gl_renderer_pres_get(uint64_t n, GlPresentRecord* out);

// ---- Render thread and present thread ----
// The render thread moves the back end's OpenGL work off the emulation
// thread: the GPU's operations are recorded into a ring (the recording
// table replaces GL_BACKEND while it runs) and executed on a thread that
// owns the context; an optional present thread takes the buffer swaps.
// Whether a present thread is wanted with the next start, and its slots
// (clamped to 2..4).
void gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_present_thread_active();
// 1 when the present thread's slots keep alpha (the window's framebuffer
// has it), 0 when they are RGB8.
int gl_renderer_present_thread_slot_alpha();
// Starts the render thread (and the present thread when wanted) with
// frames_in_flight clamped to 1..8; 1 when it runs (at once when already
// running), 0 when it may not run now (no context or raster, dual raster, a
// 24-bit display or its upload skip, temporal blending, a render pass,
// netplay, OpenXR, another renderer) or could not start.
int gl_renderer_render_thread_start(int frames_in_flight);
// Once per vertical blank: hands the context back when it was taken (and
// the thread may run again), or takes it while the thread may not run; then
// ends the frame in the ring.
void gl_renderer_render_thread_frame_boundary();
// Stops both threads and returns to direct rendering.
void gl_renderer_render_thread_stop();
int gl_renderer_render_thread_active();
// Takes the context from the render thread for the caller (until the next
// frame boundary), with a reason kept in the acquire log.
void gl_renderer_render_thread_sync(const char* reason);
// The statistics as JSON members (no braces), the present thread's object
// last; returns the length written (shorter when the buffer is too small).
int gl_renderer_render_thread_json(char* buffer, int size);
int gl_renderer_present_thread_json(char* buffer, int size);
// Frame-cost measurement on the render thread (for the dynamic-resolution
// governor): switch, and the totals: frames, cost, CPU and GPU ns, frames
// with GPU time, frames dropped.
void gl_renderer_render_thread_measure(int on);
void gl_renderer_render_thread_costs(uint64_t out[6]);
// Diagnostics and tests: called with the header of every record the render
// thread executes (null removes the observer).
void gl_renderer_render_thread_observe(void (*observer)(const RenderThreadCommand* header));
// The render thread's recording table.
extern const RendererBackend GL_RT_BACKEND;
// 0 replays the captured primitives, 1 reprojects depth.
void gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method();
void gl_renderer_set_frame_generation(int on);
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// Generated frames since start and the cost of one (ns). A hold keeps
// generated frames back for `seconds`: kind 1 while the real frames alone
// are over budget, any other kind after the scale stepped down.
void gl_renderer_frame_gen_costs(uint64_t* generated, double* cost_ns);
void gl_renderer_frame_gen_hold(int on, double seconds);
// The share of a real-frame interval left for real frames while in-between
// frames are generated (0.35..1.0; 1.0 when none are).
double gl_renderer_frame_gen_real_share();
// Frame generation's statistics as JSON members (no braces); the length
// written (members that do not fit are left out whole; 0, nothing
// written, while frame generation is off).
int gl_renderer_frame_gen_json(char* buffer, int size);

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
// Reads what the GPU drew back into the CPU copy of VRAM (nothing in the
// authority modes, under netplay or while a 24-bit display is shown).
void gl_renderer_sync_cpu();
// Draws pending batches and uploads pending CPU writes.
void gl_renderer_flush_cpu_uploads();

// ---- Renderer settings (each may be set before or after the context) ----
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing();
uint64_t gl_renderer_fmv_chroma_frames();
// The FMV replacement's debug members (gpu_fmv_hd_debug_json).
void gl_renderer_fmv_hd_debug_json(char* buffer, size_t size);
// Texture level of detail on or off, anisotropy clamped to 1..16.
void gl_renderer_set_texture_lod(int on, int anisotropy);
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();
// Colours kept as k x 8/255 (on, the default) instead of k/31.
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending();
// Dithering: 0 off, 1 on native pixels (default), 2 on output pixels;
// anything else is 0.
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering();
// Widescreen ablation experiments 0..3 (4 and above: 0).
void gl_renderer_set_ws_ablate(int mode);
// The backdrop stretch of native-wide surfaces: each of on, percentage,
// phase threshold and phase mode that is 0 or more is stored; out gets the
// four in force. The backdrop-gate snapshot: batches stretched and seen,
// whether a wide surface is current, its base, width and margin.
struct GlBackdropGate {
  int applied, prims, wide_cur, base, wide_w, off;
  int clearx;  // -999999 when the frame left it unset
};
void gl_renderer_backdrop_stretch(int on, int pct, int thresh, int mode, int out[4], GlBackdropGate* gate);
int gl_renderer_get_ws_ablate();

// ---- Precise-geometry depth ----
// Depth test of opaque precise triangles, perspective-correct vertex colours
// and seam closing (0 off, 1 by output pixels, 2 by half a native pixel);
// each setter returns whether precise data is wanted now.
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth();
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective();
int gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam();
// The rise of average depth between depth-tested triangles that clears the
// depth buffer (0 or less: never for that reason).
void gl_renderer_set_pgxp_depth_threshold(float threshold);
// Depth clears by reason: setting switched, drawing area, fill, depth rise,
// present.
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* triangles, uint64_t* clears, uint64_t* seams);

// ---- VRAM coherency and diagnostics ----
// Packed GPU words of a rectangle inside VRAM (rows packed); 0 when the GL
// pipeline is not ready or the rectangle leaves VRAM.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
// The same, later: while the render thread runs it fills the caller's buffer when
// it gets to the request (the buffer must stay until then); otherwise at once.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
// Compares the GPU side with the CPU copy: the differing words (count), their
// bounding box (1024, 512, -1, -1 when none), up to 8 samples (x, y and GPU
// word, CPU word) at the 1st, 978th, 1955th ... difference. Returns the
// number of samples + 1, or 0 without a GL pipeline.
int gl_renderer_vram_diff(uint32_t* count, int32_t box[4], int32_t positions[16], uint16_t values[16]);
// The coherency event ring: 65,536 events (1 upload, 2 fill, 3 copy source,
// 4 copy destination, 5 primitive, 6 pack, 7 readback, 8 present, 9 CPU write
// queued, 10 peek, 11 comparison).
struct GlCohEvent {
  uint32_t frame;
  uint8_t kind;
  int16_t x0, y0, x1, y1;
};
uint64_t gl_renderer_coh_total();
int gl_renderer_coh_get(uint64_t index, GlCohEvent* out);
// GPU dirty flag, pending uploads (count and bounding box) and the pending
// pack region (valid, box); each pointer may be null.
void gl_renderer_diag(int32_t* dirty, int32_t uploads[5], int32_t pack[5]);
// Textured batches drawn, then the 8 reasons a textured batch was broken.
void gl_renderer_batch_diag(uint64_t out[9]);
// The flush sites of one half (flat != 0: the flat batch) in slot order.
int gl_renderer_batch_sites(int flat, int32_t* ids, uint64_t* counts, int max);
// Primitives drawn; share receives the textured fraction.
uint64_t gl_renderer_perf_prim_split(double* share);
// The scene primitives drawn since start, and how many of them textured
// (either output may be null).
void gl_renderer_scene_prim_counts(uint64_t* all, uint64_t* textured);
// The newest GPU timing record: its scene and present GPU milliseconds and
// how many frames ago it was taken (-1 beyond 32 bits); 0 while GPU timing
// is off or has no record yet.
int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, int32_t* age);
// Averages of the GPU timing ring over recent frames (18 values).
int gl_renderer_perf_aggregate(int filter, double out[18]);

// ---- Textured batch policy ----
struct GlBatchClass {
  int32_t cls;  // -1 opaque, 0..3 one blend mode, 4 mixed single pass
  int32_t brk;  // 1: the primitive is drawn in a batch of its own
};
GlBatchClass gl_batch_policy_lle(int semi, int check, int batchable);
GlBatchClass gl_batch_policy_hle(int semi, int check, int batchable);
GlBatchClass gl_batch_classify(int semi, int check, int batchable);
const char* gl_batch_policy_name();

// ---- Internal scale ----
// The scale choice at context creation: requested scale, GL size limit (0
// none), memory budget in bytes (0 none), high-resolution window policy (0
// never, 1 forced, 2 allowed). `line` receives the message printed, or "".
struct GlScaleChoice {
  int32_t hr_scale;   // scale of the VRAM surface
  int32_t out_scale;  // scale of the displayed output
  int32_t windows;    // high-resolution window mode
  int32_t reason;     // 1 texture limit, 2 memory budget, 4 ceiling
};
void gl_scale_choose(int requested, int max_dim, uint64_t budget, int window_policy, GlScaleChoice* out,
                     char* line, size_t line_size);
// PSX_GL_VRAM_BUDGET_MB as bytes: unset, empty or not a whole number gives
// the 2048 MiB default; "0" gives no budget.
uint64_t gl_vram_budget_parse(const char* text);
// PSX_GL_MAX_DIM applied to a GL limit: it only lowers the limit or sets one.
int gl_max_dim_apply(int limit, const char* text);

// Telemetry counters of the VRAM mirror (cumulative): upload flushes,
// rectangles and pixels uploaded, conversion, texture-upload and drawing
// time in performance-counter ticks; readbacks and CPU-mirrored primitives.
void gl_renderer_runtime_diag(uint64_t out[6]);
// Microseconds spent inside the window's buffer swaps so far (the copy to
// the window system: no drawing of ours).
uint64_t gl_renderer_window_swap_us();
void gl_renderer_readback_diag(uint64_t out[2]);
// The present probe of the post-load probe: reset, and take (and clear)
// skips, swaps and dirty marks, with the forced presents still pending;
// each pointer may be null.
void gl_renderer_present_probe_reset();
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int* forced);
// Non-zero when the rectangle touched rows marked dirty for presentation.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
// ---- Dynamic resolution ----
// The internal scale moves between 1 and a ceiling while the game runs: the
// old surface is copied down to 1x, the new one seeded from it, and the
// displayed and drawing areas carried over at their full detail.
// Switches it (before the context: stored for the context's set-up); the
// ceiling, non-zero when on; 0 when it cannot be (no raster, 1x).
int gl_renderer_set_dynamic_resolution(int on);
// The ceiling while on, else 0.
int gl_renderer_dynamic_resolution_ceiling();
// Whether the internal scale can change while the game runs.
int gl_renderer_internal_scale_live_capable();
// A user's live choice of internal scale: ceiling and scale together,
// lowered to what the GL limit and budget allow; the scale now in force,
// or 0 when refused.
int gl_renderer_set_internal_scale_live(int scale);
// A step to `scale` after the next present (through the render thread when
// it runs); 0 when dynamic resolution is not set up.
int gl_renderer_request_internal_scale(int scale);
// The same step at once; 1 when the scale is now the requested one.
int gl_renderer_step_internal_scale_now(int scale);
struct GlDynresStats {
  int32_t scale;
  int32_t ceiling;
  int32_t pending;
  uint64_t steps;
  uint64_t deferred;
  uint64_t refused;
  int32_t last_from, last_to;
  double last_total_ms, last_drain_ms, last_copy_ms, last_rects_ms, last_wide_ms;
  int32_t last_rects;
  uint64_t surface_reallocs;
  uint64_t wide_reallocs;
};
void gl_renderer_dynres_stats(GlDynresStats* out);
// What the host's frame time holds that is not the game's own work, in
// performance-counter ticks while dynamic resolution is on.
struct GlHostLedger {
  uint64_t idle_ticks;
  uint64_t pass_ticks;
  uint64_t interp_present_ticks;
  uint64_t swap_ticks;
  uint64_t interp_presents;
  uint64_t swaps;
};
void gl_renderer_host_ledger(GlHostLedger* out);
// After VRAM was replaced behind the renderer's back: upload it again; and
// forget the present so the next frame is drawn afresh.
void gl_renderer_restage_vram_after_savestate();
void gl_renderer_invalidate_present();
