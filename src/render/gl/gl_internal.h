#pragma once
// The OpenGL back end's shared file-level state, entry points and routines.
//
// The back end keeps VRAM twice: the CPU copy `s_vram` (1024 x 512 16-bit
// words, the emulated GPU's layout) and the GPU side, an RGBA8 surface at the
// internal scale S (alpha and stencil bit 0 carry the mask bit) with a 1x
// R16UI texture of packed words that textured draws sample. Nothing here is
// locked: the state belongs to the thread that owns the GL context.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "render/gl/frame_interpolation.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/pfx_preset.h"
#include "widescreen/ws_state.h"

struct PsxSdlWindow;
struct PsxSdlGlContext;

// Entry points above OpenGL 1.1, looked up once in this order (a missing one
// fails the initialisation).
#define GLR_REQUIRED_ENTRY_POINTS(X)                                                               \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                                         \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                         \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                       \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                           \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                 \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                                         \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                       \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                                         \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                           \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                         \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                               \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                             \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                             \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                                               \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                                               \
  X(PFNGLUNIFORM2IPROC, glUniform2i)                                                               \
  X(PFNGLUNIFORM4IPROC, glUniform4i)                                                               \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                                               \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                                               \
  X(PFNGLUNIFORM3FPROC, glUniform3f)                                                               \
  X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                             \
  X(PFNGLBLENDCOLORPROC, glBlendColor)                                                             \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                               \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                       \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                   \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                   \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                       \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                             \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                                                     \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                       \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                             \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                             \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                                             \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                           \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                   \
  X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                           \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                   \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                   \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                             \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                         \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                     \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                   \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                 \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                           \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                 \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                           \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

// Optional entry points: a null pointer switches the feature off.
#define GLR_OPTIONAL_ENTRY_POINTS(X)                                                               \
  X(PFNGLGENQUERIESPROC, glGenQueries)                                                             \
  X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                             \
  X(PFNGLENDQUERYPROC, glEndQuery)                                                                 \
  X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                           \
  X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                                         \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                       \
  X(PFNGLFENCESYNCPROC, glFenceSync)                                                               \
  X(PFNGLWAITSYNCPROC, glWaitSync)                                                                 \
  X(PFNGLDELETESYNCPROC, glDeleteSync)                                                             \
  X(PFNGLTEXBUFFERPROC, glTexBuffer)

#define GLR_DECLARE_ENTRY(type, name) extern type p_##name;
GLR_REQUIRED_ENTRY_POINTS(GLR_DECLARE_ENTRY)
GLR_OPTIONAL_ENTRY_POINTS(GLR_DECLARE_ENTRY)
#undef GLR_DECLARE_ENTRY
// The driver's own framebuffer bind; p_glBindFramebuffer holds the redirect.
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);

namespace glr {

// A rectangle of VRAM pixels, inclusive bounds.
struct Rect {
  int32_t x0, y0, x1, y1;
  int32_t valid;
};
// Bounding-box union into r (set when r is not valid).
void rect_grow(Rect* r, int x0, int y0, int x1, int y1);
inline void rect_clear(Rect* r) { *r = Rect{0, 0, 0, 0, 0}; }

// One flush-site counter: the site number (0 = free slot) and its count.
struct BatchSite {
  int32_t site;
  uint64_t count;
};

// ---- Context, window, pipeline ----
extern PsxSdlWindow* s_win;
extern PsxSdlGlContext* s_ctx;
extern int s_raster_ok;
extern int s_vendor_nvidia;
extern int s_swap_interval;
extern int s_present_w, s_present_h;
extern GLenum s_last_fbo_status;

// ---- Capability cache ----
extern int8_t s_glcap_on;
extern uint8_t s_glcap_blend, s_glcap_stencil;
// Reads PSX_GL_CAP_CACHE into s_glcap_on once (on unless it begins with "0").
void decide_cap_cache();
void cap_enable(GLenum cap);
void cap_disable(GLenum cap);
int cap_is_enabled(GLenum cap);

// ---- VRAM copies and authority ----
extern uint16_t* s_vram;
extern uint16_t* s_rth_vram_pub;
extern uint16_t* s_rth_vram_priv;
extern int s_rth_on;
extern int s_cpu_auth_dual;
extern int s_hd_native_authority;
extern int s_depth24_skip_up;
extern Rect s_d24_skip_fb;
extern int s_gpu_dirty;
extern Rect s_cpu_dirty;
extern Rect s_pack_dirty;
struct UploadRect {
  int32_t x0, y0, x1, y1;
  int32_t used;
};
extern UploadRect s_up_rects[16];
extern int s_up_nrects;
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks;
using CohEvent = GlCohEvent;
constexpr int kCohRing = 65536;
extern CohEvent s_coh_ring[kCohRing];
extern uint64_t s_coh_seq;
extern uint64_t s_readback_diag[2];
extern uint64_t s_rt_up_diag[6];
extern uint8_t* s_conv;

// ---- Scales and surfaces ----
extern int s_req_scale, s_hr_scale, s_out_scale, s_alloc_scale, s_hr_alloc;
extern int s_scale_clamp_reason, s_scale_alloc_retries, s_gl_max_dim;
extern uint64_t s_vram_budget;
extern float s_shift_hr, s_shift_hi;
extern GLuint s_hr_tex, s_hr_fbo, s_hr_rb;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern int s_scratch_w, s_scratch_h, s_scratch_refused_logged;
extern GLuint s_up_tex, s_raw_tex, s_raw_fbo, s_raw_pbo;

// ---- High-resolution windows ----
// VRAM stays at 1x; up to four tiles (bands of whole VRAM columns, all
// rows) hold the displayed area at the output scale. Drawing into the 1x
// surface is queued and replayed into the tiles it touches.
extern int s_hiw, s_hiw_n, s_hiw_grows, s_hiw_last_x0, s_hiw_last_x1;
extern int s_hiw_refused_logged, s_hiw_scratch_refused_logged;
extern GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo;
extern int s_hiw_scratch_w, s_hiw_scratch_h;
struct HiresWindow {
  int x0, x1;
  GLuint tex, fbo, rb;
};
extern HiresWindow s_hiw_t[4];
// One queued batch: kind 1 textured (27 floats a vertex), 2 flat or shaded
// (6 floats a vertex).
struct HiwEntry {
  int8_t kind;
  int8_t semi;
  uint8_t mask_set, mask_check;
  GLuint tex0, tex1, tex_hd;
  int32_t area[4];
  int64_t voff;
  int32_t vcount;
  GLuint wide_fbo;
  int32_t wide_xoff;
  float wide_scale, wide_center;
  int32_t sc[4];
  uint8_t depth;
  // The textured program build (1 filters or replaces texels) and the bloom
  // flag of the batch (-1 lines, 0 2D, 1 3D).
  uint8_t features;
  int8_t bloom;
  // A geometry entry of real lines (a line batch's second drawing).
  uint8_t lines;
  // The backdrop class the batch was given (0, 1 or 2).
  int8_t gate;
};
extern int s_hq_n;
extern uint64_t s_hq_flushes;
extern int s_hq_depth_cur;
// The bloom flag the next entry records (set around each enqueue).
extern int s_hq_bloom_cur;
HiwEntry* hiw_enqueue(int kind, const float* vertices, int count, int words_per_vertex);
int hiw_enqueue_geo(const float* vertices, int count, int semi, int mask_set, int wide, int gate);
void hiw_wide_set(HiwEntry* e, int gate);
// Appends a native-wide entry for the current target whatever the ablation
// setting (the direct second drawing takes it off again at once); null
// without a target or memory.
HiwEntry* hiw_wide_entry(int kind, const float* vertices, int count, int semi, int mask_set, int gate);
// Draws the last queued entry into its native-wide target now and takes it
// off the queue.
void hiw_draw_wide_last();
// The raster programs' placement uniforms (0 "u_shift", 1 "u_xoff", 2
// "u_xhalf", 3 "u_xscale", 4 "u_xcenter"), set in the flat program and both
// textured builds.
void raster_uniform(int which, float v);
// Binds the current native-wide target for a second drawing of a batch
// translated by xoff columns (the band scissor of the view's columns), and
// back to the VRAM surface. The ablation experiment 3 keeps the VRAM surface
// bound.
void wide_target_begin(int xoff);
void wide_target_end();
// The scissor of columns x .. x + w of the current target over the drawing
// area's rows (clipped to an active render pass), at the output scale.
void wide_band_scissor_x(int x, int w);
// The framebuffer of the native-wide surface of a frame buffer base, made on
// first use; 0 when native-wide is off or no surface can be had.
GLuint wide_fbo_for(int base);
// Second drawings of triangle batches wait in the window queue
// (PSX_GL_WIDE_QUEUE, on unless it begins with "0"; -1 until read).
extern int s_wide_queue;
bool wide_queue_on();
// The feedback copy with the rectangle's semi-transparency (below 0 opaque).
int wide_feedback_rect_ex(int base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                          int semi);
// The view of the native-wide targets (all 0 while it is off).
extern int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;
// The translation of the current target: margin + view shift - base.
int wide_draw_xoff();
// Per-frame native-wide counters of the performance record.
extern double s_cw_wide_ms;
extern uint64_t s_cw_wide_sets, s_cw_fbo_creates;
// Configure and clear calls of the frame, zeroed with the others at each
// timed present.
extern uint64_t s_cw_wide_cfgs, s_cw_wide_clears;
void hiw_flush_queue();
void hiw_flush_tail();
// The tile covering VRAM columns [x0, x1), made or merged as needed; null
// when none can be had.
HiresWindow* hiw_ensure(int x0, int x1);
HiresWindow* hiw_alloc_tile(int x0, int x1, int replace_mask);
void hiw_blit_begin(const HiresWindow* t, GLuint source, int divisor, int off_x, int off_y, int mask_set);
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
void hiw_capture_size(int w, int h, int force_4_3, int* out_w, int* out_h);
// Draws pending window-queue work (the window flush when windows exist, else
// the counted tail flush); nothing when the queue is empty.
void hiw_flush_pending();
// Makes the window scratch at context creation (window mode).
void hiw_make_scratch();
// Forgets the tiles and the queue (a new context or the shutdown).
void hiw_forget();

// ---- Draw state ----
extern int s_semi_en, s_semi_mode;
extern int s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_dither_bit, s_skip_field;
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern int s_off_x, s_off_y;
extern int s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pq_valid;
extern float s_pq[3];
extern int s_pz_valid;
extern float s_pz[3];
extern int s_projected_uv_valid;
extern float s_projected_u[3], s_projected_v[3];
extern int s_tex_filter;
extern int s_accurate_blend, s_dither_mode, s_tex_lod, s_tex_aniso, s_twin_batching, s_ws_ablate;
extern int s_prim_shaded, s_prim_rect, s_prim_cpu_mirrored;

// ---- Passes, generated frames, texture banks, native-wide targets, bloom ----
extern int s_pass_active, s_pass_x, s_pass_y, s_pass_w, s_pass_h;
extern int s_fg_drawing, s_fg_on;
// A generated frame's replay draws only objects over a reprojected
// background; the reprojection pass drew this generated frame's background.
extern int s_fg_replay_objects_only, s_fg_reprojected_now;
extern GLuint s_selected_bank_tex;
extern int s_selected_bank_live_clut;
extern GLuint s_tb_bank_tex;
extern int s_tb_bank_live_clut;
extern int g_wide_cur, g_wide_cur_base, g_wide_off, g_wide_w;
extern int s_wide_base[4];
extern GLuint s_wide_fbo[4], s_wide_tex[4];
// The scale each native-wide surface was allocated at, and its
// depth-stencil renderbuffer.
extern int s_wide_as[4];
extern GLuint s_wide_rb[4];
// Makes a native-wide surface (g_wide_w x 512 at scale), cleared; 0 on
// failure with the three names zero.
int wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
// The slot of the existing surface of a frame buffer base, or -1.
int wide_slot_of(int base);
// Fast wide mode: fills a surface's centre from the VRAM surface.
void wide_blit_center(GLuint target, int base);
extern int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
extern int s_wide_fast, s_wide_suppress;
// The backdrop class of the batch being drawn into the native-wide target.
extern int s_bd_gate;
extern int s_bcls_on;
extern int s_dyn_on;
extern int s_last_present_path, s_force_present_remaining;

// ---- Precise depth ----
extern int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_pgxp_render_wanted;
extern float s_pgxp_depth_threshold, s_pgxp_depth_near, s_pgxp_depth_tol;
extern int s_depth_used, s_depth_need_clear, s_depth_need_reason;
extern float s_depth_last_avg;
extern uint64_t s_depth_clear_reason[5];
extern uint64_t s_depth_tris, s_depth_clears, s_seam_tris;

// ---- Mask stencil ----
extern int s_stencil_valid;
extern Rect s_stencil_stale;

// ---- Batches and counters ----
extern int s_fb_n, s_tb_n;
extern BatchSite s_batch_sites[256];
extern uint64_t s_batch_total;
extern uint64_t s_batch_reason[8];
extern uint64_t s_scene_prims, s_scene_prims_tex, s_clipped_prims, s_bdg_prims;
extern int s_ptrace_n;
extern uint64_t s_cw_batches;
extern double s_cw_flush_ms;
extern int s_cw_flush_depth;
extern uint64_t s_wide_triangle_recovery_count;

// ---- GPU timing (off unless asked for) ----
extern int s_pf_on, s_pf_b, s_mq_ok, s_mq_open;
extern GLuint s_mq_q[4][2048];
extern int s_mq_n[4];
extern uint64_t s_mq_over[4];
extern std::atomic<int> s_rthf_want;
extern int s_rthf_qok;
extern uint64_t s_pf_ring_seq;
// One timed present: frame interval, present CPU, scene GPU, present GPU and
// flush GPU ms, primitives, timestamp pairs, flush CPU ms, wide-target ms,
// batches, wide-target sets, framebuffer creations; then the wide flag, the
// timed-present number and the guest frame.
struct GlPerfRecord {
  double e[12];
  int32_t wide;
  uint64_t present_frame;
  uint64_t guest_frame;
};
extern GlPerfRecord s_pf_ring[256];
extern GLuint s_pf_scene_q[4], s_pf_present_q[4];
extern int s_pf_scene_active;
extern uint64_t s_pf_count, s_pf_last_enter, s_pf_freq, s_pf_enter;

// ---- Programs, arrays, uniforms ----
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog,
    s_pack_prog, s_stencil_prog;
// The textured program built for nearest native texels only (no filter, no
// replacement image): what batches without either draw with.
extern GLuint s_tex_nearest_prog;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao,
    s_present_vao;
extern GLuint s_present_tex, s_interp_tex[3];
// Buffer textures over the flat and the textured vertex buffers: the raster
// programs read a triangle's other vertices from them to follow the software
// rasteriser's walk for vertex colours (none without glTexBuffer).
extern GLuint s_geo_batch_tex, s_tex_batch_tex;
// The texture unit of those buffer textures ("u_batch").
constexpr int kBatchUnit = 3;
// Binds a batch's buffer texture to its unit after the batch was uploaded;
// false when there is none (the walk is then off).
bool bind_batch_texture(GLuint texture, GLuint buffer);
extern GLint s_geo_uBcls, s_geo_uBadd, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter,
    s_geo_uShift, s_geo_uZbias, s_geo_uDither, s_geo_uSkipField, s_geo_uAccurate, s_geo_uWalk;
extern GLint s_uVram, s_uPalette, s_uSemipass, s_uSemimode, s_uMaskset, s_uHdTexture, s_tex_uBcls,
    s_tex_uXoff, s_tex_uXhalf, s_tex_uXscale, s_tex_uXcenter, s_tex_uShift, s_tex_uZbias,
    s_uAniso, s_uAccurate, s_tex_uDither, s_tex_uSkipField, s_tex_uFeatures, s_tex_uWalk;
extern GLint s_uBlitSrc, s_uBlitPass, s_uBlitMaskset, s_uBlitSrcDiv, s_uBlitSrcOff;
extern GLint s_uBhSrc, s_uBhPass, s_uBhMaskset, s_uBhSrcDiv, s_uBhSrcOff, s_uBhShift, s_uBhXoff,
    s_uBhXhalf;
extern GLint s_uPackHr, s_uPackScale;
extern GLint s_uStencilSrc, s_uStencilOff;

// ---- Presentation ----
// The present program's uniform locations (-1: absent, not set).
extern GLint s_present_uTex, s_present_uUvRect, s_present_uTexSize, s_present_uSharpScale, s_present_uSharp,
    s_present_uGamma, s_present_uChroma, s_present_uScanline, s_present_uScanStrength, s_present_uScanLines,
    s_present_uScanScale;
// The blend program's uniform locations.
extern GLint s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale, s_interp_uPrev,
    s_interp_uCurr, s_interp_uAlpha, s_interp_uUvRect, s_interp_uBlendMode, s_interp_uGamma;
// Picture settings.
extern int s_aspect_num, s_aspect_den;
extern int s_scanline_on;
extern float s_scanline_strength;
extern int s_fmv_filter_cfg;
extern GLuint s_bezel_tex;
extern float s_present_gamma;
// The last present: its VRAM rectangle; the crop against the display origin.
extern int s_last_dx, s_last_dy, s_last_dw, s_last_dh;
extern int s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;
// Probe counters of the present paths.
extern uint64_t s_probe_skip, s_probe_swap;
// The held frame: kind 0 none, 1 a copy of the window (rows bottom-up), 2 a
// game picture (rows top-down).
struct HoldImage {
  GLuint tex;
  int w, h;
};
extern int s_hold_kind;
extern HoldImage s_hold_image;
extern int s_hold_force_4_3, s_hold_linear;
// Post effects (their settings decide whether a present runs the chain).
extern float s_bloom, s_bloom_thr;
extern int s_post_aa;
extern char s_pfx_user_path[1024];
extern int s_pfx_depth_on;
// The swap and the swap interval.
extern uint64_t s_swaps_total;
extern std::atomic<int> s_pt_interval_gen;

// The window's size in pixels (0 x 0 without a window).
void window_size_px(int* w, int* h);
// Framebuffer 0, scissor off, the whole window, cleared to opaque black.
void clear_window(int W, int H);
// Draws a rectangle of a texture into a viewport of framebuffer 0 with the
// present program (game orientation: texture row sy at the top).
void present_target_quad(GLuint texture, float sx, float sy, float sw, float sh, int linear, float ext_w,
                         float ext_h, int vx, int vy, int vw, int vh, int game, int gamma, int scale);
void present_set_sharp(int mode, int tw, int th, int vw, int vh);
void present_set_scanline(GLint on_loc, GLint strength_loc, GLint lines_loc, GLint scale_loc, int lines, int out_h,
                          float lines_f);
void present_bezel(int W, int H);
// The full-screen triangle of the program in use, then no vertex array and
// no program.
void present_triangle();
// The texture on unit 0 drawn whole into the viewport by the present program
// (its own filter, gamma 1, no scanlines): the bezel and the overlay images.
void present_whole_texture();
// The record of a present, with the per-present hooks (post effects).
void pres_record(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh);
void gl_perf_present_enter();
void gl_perf_present_exit(int wide);
// Hold captures.
void hold_ensure_tex(int w, int h);
void hold_capture_drawable();
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear);
void hold_drop();
// The common end of a present: hold the window, compose, swap.
void present_finish();
// Overlays, screenshots and the swap.
void gl_swap_with_osd();
int ov_needs_present();
void gl_draw_osd_image(const uint32_t* pixels, int iw, int ih, int dw, int dh, int x, int y, int W, int H);
void gl_swap_now();
void gl_present_swap();
void gl_window_swap();
void swap_forget_gl();
// Screenshot modes, read once from the environment at the first swap (-1
// until then): shots of generated frames only (PSX_PRESENT_SHOT_GENERATED),
// and the frames of a burst (PSX_PRESENT_SHOT_BURST, 0 single shots, at most
// 240).
extern int gen_only;
extern int burst;
// The post-effect chain over a window rectangle (GL origin bottom left).
void postfx_present(int refresh, int real, int x, int y, int w, int h);
void postfx_note_source(GLuint fbo, GLuint texture, float x, float y, float w, float h, float sw, float sh);
// A rectangle given in sw x sh units over a whole texture, in its pixels
// (x0, y0, x1, y1, each to the nearest integer), with the texture's size.
void pfx_rect_px(GLuint texture, float x, float y, float w, float h, int32_t rect[4], float sw, float sh, int* tw,
                 int* th);
// The wide present's second mask source: the 4:3 centre on the internal-scale
// surface in fast wide mode.
void postfx_note_centre(int base, int y, int h);
void pfx_mask_wanted_update();
// Whether any post effect can run on a present.
bool postfx_any_on();
// The fragment source of a post-effect pass: the preamble (v_uv, o, the
// standard uniforms, one sampler per input, the preset's uniforms the body
// does not declare) and the body.
std::string pfx_fragment_source(const PfxPass& pass);
// The programs of the post effects' mask and depth inputs.
extern const char* const kMaskFs;
extern const char* const kMaskMapFs;
extern const char* const kDepthMapFs;
// Forgets the presentation's GL objects (the context is going away).
void present_forget_gl();
void postfx_forget_gl();
// Shuts FMV replacement down and deletes its texture.
void present_fmv_hd_shutdown();

// ---- Shared routines ----
// The render-thread hand-over every public state-changing call starts with:
// while the render thread runs and the caller is not it, the caller waits
// for the ring to drain, takes the context and points the VRAM mirror at
// the published copy (until a frame boundary finds the thread eligible
// again).
void handover(const char* name);
// The software-first rule of every VRAM-writing operation: after the 24-bit
// display policy, whether the software rasteriser performs it too.
bool sw_first();
// Runs f with the software rasteriser, in faithful mode under HD authority.
template <class F>
void sw_call(F&& f);
GLuint compile_shader(GLenum type, const char* source);
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
int make_fbo(GLuint* fbo, GLuint texture, GLuint renderbuffer);
int stage_tex_grow(GLuint texture, int* w, int* h, int want_w, int want_h, const char* label,
                   int* refused_flag);
int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void hr_begin(int area_scissor);
void hr_end();
void gl_perf_mirror_begin();
void gl_perf_mirror_end();
void drain_gl_errors();
// The filter (min and mag) and clamp-to-edge for the bound 2D texture.
void texture_filter_clamp(GLint filter);
inline void texture_nearest_clamp() { texture_filter_clamp(GL_NEAREST); }
// Specifies the bound 2D texture as RGBA8 of w x h that copies of the window
// land in. The B, G, R, A layout given as the pixels' format lets the driver
// store it in the window's own byte order, so a copy out of the window is a
// plain copy of rows (on a CPU rasteriser a copy that must reorder every
// pixel costs several times as much); what the texture holds and reads as
// is the same.
void define_window_copy_texture(int w, int h);
// Uploads w x h pixels (bytes B, G, R, A; rows top-down) into the bound 2D
// texture: in place when the size is *tw x *th, else specified anew (the
// size remembered).
void upload_bgra(const uint32_t* pixels, int w, int h, GLint internal_format, int* tw, int* th);
// Clips the rectangle (x, y, w, h) to 0..W x 0..H (a negative corner moves
// in and the size shrinks by as much).
void clip_rect(int* x, int* y, int* w, int* h, int W, int H);
uint32_t host_frame_low();

// Flush-site counting (flat half when flat != 0) and the counted flushes.
void count_site(int site, int flat);
void flush_flat_at(int site);
void flush_tex_at(int site);
// Flat batch at flat_site, then textured batch at tex_site (the usual pair).
void flush_batches(int flat_site, int tex_site);

// Coherency (VRAM mirror).
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void flush_pack_if_sampling(int px, int py, int depth, int cx, int cy);
void ensure_cpu();
void coh_record(int kind, int x0, int y0, int x1, int y1);
void present_dirty_mark(int x0, int y0, int x1, int y1);
void reset_coherency();
void invalidate_present();

// Fills, copies, 24-bit policy.
void depth24_upload_policy();
void depth24_mark_scanout_band();
void gpu_fill(int x, int y, int w, int h, uint16_t colour);
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
int pass_refuse_write(const char* label, int x, int y, int w, int h);

// Scale selection and surfaces.
void choose_scales();
int alloc_vram_surfaces();

// Flat, shaded and line batching.
constexpr int kGeoFloats = 6;
constexpr int kFlatCapacity = 8190;
// The bookkeeping of a primitive about to be drawn on the GPU: counters, the
// stale regions its box (clipped to the drawing area and VRAM) makes, and its
// coherency event.
void mark_primitive(const int* xs, const int* ys, int count);
void gpu_geometry(GLenum mode, const int* xs, const int* ys, const uint16_t* colours, int count,
                  int semi);
void flush_flat_batch_impl();
void flush_line_batch();
int bd_prim_gate(const float* xs, int count);
void line_to_quad(const float* a, const float* b, float* out);
void flat_batch_draw_hr_lines(int first, int count);
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
void flat_batch_reset();
// Puts the depth-clear batch over (x0, y0)-(x1, y1) into the empty flat batch.
void flat_batch_put_depth_clear(float x0, float y0, float x1, float y1);

// Textured batching and blending.
constexpr int kTexFloats = 27;
void flush_tex_batch_impl();
void apply_psx_blend(int mode);
void bind_textured_resources(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex);
void lod_apply_uniforms();
void accurate_apply_uniforms();
void dither_apply_uniforms();
void skip_field_apply_uniforms();
void tex_batch_reset();
// A triangle of explicit positions, texels, colours (modulation factors) and
// sampling bounds into the textured batch (projected triangles).
void tex_projected_triangle(const int xs[3], const int ys[3], const float us[3], const float vs[3],
                            const float col[3][3], int page, int clut_x, int clut_y, int raw, int semi,
                            const int bounds[4]);
// The colour passes of a textured batch of `count` vertices (blend class
// cls) with its bloom-class marking; keep_stencil leaves the mask stencil
// counted as valid (replays into high-resolution windows).
void tex_draw_passes_ex(int count, int cls, int mask_set, int mask_check, int bloom, int keep_stencil);
// Makes the textured program for a batch current (the whole one when a
// primitive filters or replaces texels, else the nearest-only one) and points
// the per-batch uniform locations (s_uSemipass, s_uMaskset, ...) at it.
void use_tex_program(int filtered);
// Looks up both textured programs' per-batch uniform locations.
void tex_program_locations();
// The sampling bounds of a triangle along one axis (xi, yi the vertices, t
// the u or v coordinates, moved by one texel when the axis runs backwards).
void triangle_axis(const int* xi, const int* yi, float* t, int* lo, int* hi);
// One axis of a sprite from start to end of its source span: the bounds and
// the coordinates of its two edges.
void sprite_axis(int start, int end, int* lo, int* hi, float* c0, float* c1);

// Shaders.
extern const char* const kFullscreenVs;
extern const char* const kPresentVs;
extern const char* const kPresentFs;
extern const char* const kInterpFs;
extern const char* const kGeoVs;
extern const char* const kGeoFs;
extern const char* const kTexVs;
extern const char* const kTexFs;
extern const char* const kTexNearestFs;
extern const char* const kBlitVs;
extern const char* const kBlitHiVs;
extern const char* const kBlitFs;
extern const char* const kPackFs;
extern const char* const kStencilFs;

// Bloom-class marking (while s_bcls_on): stencil bit 1 under 3D and
// additively blended primitives, which the bloom post effect's mask reads.
void bcls_begin(int textured, int additive);
void bcls_end_geo(int semi, int mask_set, int mask_check);

// Mask-bit stencils.
void mask_stencil_ex(int set, int check);
void rebuild_mask_stencils();
void rebuild_target_stencil(GLuint fbo, int w, int h);
void rebuild_target_stencil_tiled(GLuint fbo, int W, int H, int x, int y, int w, int h);
void wst_rebuild(int i, int defer);
void wide_stencil_ready();
int mirror_x_center_only(float min_x, float max_x);
// Fast wide mode is requested and nothing needs the whole surface drawn (no
// split-screen viewport, full background composite or view). With
// high-resolution windows the centre comes from the window tile.
bool wide_fast_in_effect();
// Whether a batch (x the first float of each vertex, `stride` floats apart)
// is left to the centre copy of fast wide mode instead of drawn twice.
bool centre_only(const float* vertices, int count, int stride);

// Precise depth.
int pgxp_tri_depth_mode(int semi);
void depth_before_tri();
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int count);
float pgxp_seam_width();
int seam_expand(float x[3], float y[3], float out[9], float width);
void seam_sz(const float out[9], float z[3]);
std::FILE* pgxp_tri_log();
void pgxp_update_render_wanted();

// ---- Render thread: records, executor, hand-over ----
// A VRAM upload is open (between its GP0 A0 header and its last word).
extern int s_rth_a0_open;
// An HD authority switch-on waiting for the open upload to close.
extern int s_hd_authority_pending;
// The main thread's mirror of render-thread state while the thread runs.
extern int s_rthm_scale;
extern int s_rthm_area[4];
extern int s_rthm_base[4];
extern int s_rthm_wide_w, s_rthm_wide_off, s_rthm_cur;
// The widescreen environment last recorded (type 33); -1 unknown.
extern int s_rthe_flat_bd, s_rthe_vp_w, s_rthe_bg_full;
// The render thread's copies of that environment and of the record's flags.
extern int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;
extern int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
extern uint64_t s_rth_presents;
extern std::atomic<uint64_t> s_rth_presents_stale;
// The overlay images of the present record being executed.
struct RthOverlay {
  int active;
  int osd_needs_present;
  const uint32_t* pixels[5];
  int w[5], h[5];
  float slide;
};
extern RthOverlay s_rth_ov;
// The render thread's record execution, in pieces frame generation reuses:
// overlays from a present payload, one present (dropped when stale), a
// present dropped by frame generation, and every other record type.
void rth_overlay_from_payload(const void* payload);
void rth_present_payload(int type, const void* payload);
void rth_present_record(int type, const void* payload, int stale);
void rth_present_dropped();
void rth_apply_record(int type, const void* payload);
// The payload bytes of every record type (the fixed part for 19, 31, 32).
extern const int kRthPayload[45];
// The widescreen draw flags of a drawing record.
int rth_draw_flags(int wide_w, int stretch_on, int phase_mode, int tagged, int phase);
// 1 when the calling thread would record now: the render thread runs, the
// caller is not it and does not hold the context.
bool rth_caller_records();
// The recording gate: 1 to record (a 24-bit display takes the context and
// answers 0).
int rth_record_mode();
// Records a present (type 31 with 6 arguments, 32 with 4); 0 when refused.
int rth_record_present(int type, int n, const int32_t* args);
// The mirror from the live state (start and every release).
void rth_mirror_fill();
// 1 when the render thread may run now.
int gl_rth_eligible();
// The HD texture service's note of a kind (record type 40's call).
void hd_note_direct(int kind, int a, int b, int c, int d, int e, int f);
// The present paths (the render thread runs the recorded ones).
void present_vram_impl(int x, int y, int w, int h, int linear, int force_4_3);
int present_wide_fbo_impl(int base, int y, int h, int linear);
// Temporal blending is on (its setting; the render thread may not run).
extern int s_interp_enabled, s_interp_suspended, s_interp_xr_gated;
// Forgets the held pictures, the schedule and the flip tracker.
void interp_reset();
// Captures the displayed picture into a blend texture: 2 a new picture, 1
// the same one again.
int interp_capture(GLuint fb, int sx, int sy, int w, int h, int linear, int force_4_3, int path, int ox, int oy,
                   int dirty);
// Presents the blended frames of one source interval on the schedule.
void interp_present_source_interval();
// Draws and swaps one blended frame (mode 1 change-adaptive); 1.
int interp_present_pair(GLuint prev, GLuint curr, int mode, float alpha);
// A change of the OpenXR session's activity starts blending afresh; 1 while
// a session is shown (blending is bypassed).
int interp_xr_gate();
// The held frame becomes the current blend picture.
void interp_hold_current(int force_4_3, int linear);
// Forgets the blend framebuffer (the context is going away).
void interp_forget_gl();
// What render passes read of temporal blending: the settings, the held
// pictures' size and path, and the schedule of the current interval.
struct InterpPassView {
  int enabled, suspended, source, hold, blend_mode, valid, w, h, source_path;
  double source_hz;
};
void interp_pass_view(InterpPassView* out);
FrameInterpolationSchedule* interp_schedule();
// Render-pass generations, the in-between pictures passes capture for the
// blending (gpu_gl_renderer_pass_gen.cpp). Every blending reset drops them.
void pass_gen_reset();
// A new guest picture of cw x ch at display (ox, oy) on `path`: the oldest
// live generation captured for it is chosen for the next interval.
void pass_gen_match_flip(int cw, int ch, int path, int ox, int oy);
// At an interval's start: the chosen generation becomes the one shown.
void pass_gen_promote_interval();
// Presents the shown generation at time t; 1 when presented.
int pass_gen_present(uint64_t t);
// Time spent waiting and presenting, which the planner may give to passes.
void pass_gen_note_idle(uint64_t ticks);
void pass_gen_note_present(uint64_t ticks);
// Native-wide drawing's backdrop settings (the debug server switches them).
// The backdrop stretch switch and percentage are the widescreen module's
// (both renderers read them).
using ::g_ws_bd_stretch_on;
using ::g_ws_bd_stretch_pct;
extern int g_ws_bd_phase_mode, g_ws_bd_phase_thresh;
// The backdrop stretch of a batch of backdrop class `gate` drawn into the
// current native-wide target: factor and centre (VRAM x), 1 and 0 when it
// is not stretched. A factor other than 1 counts s_bdg_applied.
void wide_bd_scale(int gate, float* scale, float* centre);
// Batches stretched since the last present; the backdrop-gate snapshot
// latched at each present (applied, classified, current target).
extern uint64_t s_bdg_applied;
void bdg_latch();

// ---- Present thread glue ----
extern int s_pt_want, s_pt_slots, s_pt_on;
extern GLuint s_pts_fbo[4];
// The current slot's framebuffer (made or resized to the window); 0 when the
// present thread is off.
GLuint pt_target_fbo();
// Whether binds of the window's framebuffer go to the current slot: while
// the present thread runs, except for the main thread holding the context.
bool pt_redirects();
// Starts the present thread beside the render thread (when wanted) and ends
// it with its GL objects.
void pt_begin();
void pt_end();

// ---- Frame cost on the render thread ----
extern int s_rthf_open;
extern uint64_t s_rthf_swap_ns;
extern double s_fg_real_ema, s_fg_real_gpu_ema, s_fg_swap_ema;
void rthf_open();
void rthf_end();
void rthf_resume();
void rthf_pause();
void rthf_taint();

// ---- Dynamic resolution ----
extern int s_dyn_pending;
extern int s_dyn_rth_disp[5];
extern int s_dyn_rth_disp_valid;
extern uint64_t s_dyn_last_swap_ticks;
extern GlHostLedger s_dyn_ledger;
extern int s_dyn_wide_y0[4], s_dyn_wide_y1[4];
// The step to a scale (clamped to 1..ceiling); 1 on success.
int dyn_apply(int scale);
// Builds the step programs and the 1x copy; 1 when all exist.
int dyn_resources();
// Forgets the step objects (a new context).
void dyn_reset_context();

// ---- HD texture cache, texture banks ----
extern GLuint s_bank_tex[65536];
extern uint64_t s_hd_gl_cache_bytes;
// The cache's budget in bytes, read from PSX_HD_GL_CACHE_MIB when first
// needed (-1 until then).
extern int64_t s_hd_budget;
// Switches read when first needed (-1 until then): PSX_GL_PRESENT_PROBE
// (the present's pixel probes) and PSX_RENDER_PASS_VERIFY (render passes
// proven by comparing VRAM).
extern int probe_pixels, s_pass_verify;
// PSX_DYNRES_TIMING (each resolution step prints its timing), read when
// first needed (-1 until then).
extern int s_dyn_timing;
// The GL texture of a replacement image (from the cache, inserted when
// missing); 0 when none can be had.
GLuint hd_gl_cache_texture(const struct GpuHdGlImage& image);
// Drops every cached texture and bank (the context is going away).
void hd_cache_forget_gl();

}  // namespace glr

#include "render/sw/sw_renderer.h"

namespace glr {
template <class F>
void sw_call(F&& f) {
  if (!s_hd_native_authority) {
    f();
    return;
  }
  const int previous = sw_faithful_authority();
  sw_set_faithful_authority(1);
  f();
  sw_set_faithful_authority(previous);
}
}  // namespace glr
