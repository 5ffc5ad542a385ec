// The spine of the OpenGL back end: the context on the game window, the GL
// entry points, the programs that draw primitives and move VRAM between its
// two forms, the shared state, the draw-state operations of GL_BACKEND and
// the teardown.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "assets/hd_textures.h"
#include "base/env_switch.h"
#include "core/psx_links.h"
#include "gpu/gpu_render.h"
#include "render/gl/fg_capture.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_renderer.h"
#include "widescreen/vr_facade.h"
#include "sdl/psx_sdl.h"

// Every entry point starts as null. Required ones must resolve or initialisation fails; optional
// ones may stay null, so code using them tests the pointer first.
#define GLR_DEFINE_ENTRY(type, name) type p_##name = nullptr;
GLR_REQUIRED_ENTRY_POINTS(GLR_DEFINE_ENTRY)
GLR_OPTIONAL_ENTRY_POINTS(GLR_DEFINE_ENTRY)
#undef GLR_DEFINE_ENTRY
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

namespace glr {

PsxSdlWindow* s_win = nullptr;
PsxSdlGlContext* s_ctx = nullptr;
int s_raster_ok = 0;
int s_vendor_nvidia = 0;
int s_swap_interval = 1;
int s_present_w = 0, s_present_h = 0;
GLenum s_last_fbo_status = 0;

// -1 until decide_cap_cache() has read the environment.
int8_t s_glcap_on = -1;
// 255 means unknown: the next query asks the driver and stores the answer. A new context sets both
// back to 255.
uint8_t s_glcap_blend = 255, s_glcap_stencil = 255;

// The VRAM array in use at the moment. With a render thread there are a published and a private
// array, and handover() points this one at the published array.
uint16_t* s_vram = nullptr;
uint16_t* s_rth_vram_pub = nullptr;
uint16_t* s_rth_vram_priv = nullptr;
int s_rth_on = 0;
// While this or s_hd_native_authority is set, the CPU copy is authoritative: sw_first() favours
// the software rasteriser outside passes, and ensure_cpu() skips the readback.
int s_cpu_auth_dual = 0;
int s_hd_native_authority = 0;

int s_semi_en = 0, s_semi_mode = 0;
int s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
// 128 is the neutral factor of PSX colour modulation, where a texel keeps its brightness.
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
// The skipped field is -1 for none, otherwise 0 or 1.
int s_dither_bit = 0, s_skip_field = -1;
// Both corners are inclusive, so the initial area covers all 1024x512 pixels.
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
int s_off_x = 0, s_off_y = 0;
int s_pc_valid = 0;
float s_pc_x[3] = {0, 0, 0}, s_pc_y[3] = {0, 0, 0};
int s_pq_valid = 0;
float s_pq[3] = {0, 0, 0};
int s_pz_valid = 0;
float s_pz[3] = {0, 0, 0};
int s_projected_uv_valid = 0;
float s_projected_u[3] = {0, 0, 0}, s_projected_v[3] = {0, 0, 0};
int s_tex_filter = 0;
int s_prim_shaded = 0, s_prim_rect = 0, s_prim_cpu_mirrored = 0;

int s_pass_active = 0, s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
int s_fg_drawing = 0, s_fg_on = 0;
GLuint s_selected_bank_tex = 0;
int s_selected_bank_live_clut = 0;
GLuint s_tb_bank_tex = 0;
int s_tb_bank_live_clut = 0;
int s_bcls_on = 0;
int s_dyn_on = 0;
int s_last_present_path = -1, s_force_present_remaining = 0;

int s_pf_on = 0, s_pf_b = 0, s_mq_ok = 0, s_mq_open = 0;
// Four banks of 1024 timestamp pairs, with the start at index 2n and the end at 2n + 1. s_mq_n
// counts the finished pairs and s_mq_over the spans dropped because the bank was full.
GLuint s_mq_q[4][2048];
int s_mq_n[4] = {0, 0, 0, 0};
uint64_t s_mq_over[4] = {0, 0, 0, 0};
std::atomic<int> s_rthf_want{0};
int s_rthf_qok = -1;
uint64_t s_pf_ring_seq = 0;
GlPerfRecord s_pf_ring[256];
GLuint s_pf_scene_q[4], s_pf_present_q[4];
int s_pf_scene_active = 0;
uint64_t s_pf_count = 0, s_pf_last_enter = 0, s_pf_freq = 1, s_pf_enter = 0;

GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0,
       s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0, s_tex_nearest_prog = 0;
GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0,
       s_empty_vao = 0, s_present_vao = 0;
GLuint s_present_tex = 0, s_interp_tex[3] = {0, 0, 0};
GLuint s_geo_batch_tex = 0, s_tex_batch_tex = 0;
// GL ignores a write to location -1, so a uniform that a program lacks, or that has not been
// looked up, does no harm when set.
GLint s_geo_uBcls = -1, s_geo_uBadd = -1, s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1,
      s_geo_uXcenter = -1, s_geo_uShift = -1, s_geo_uZbias = -1, s_geo_uDither = -1,
      s_geo_uSkipField = -1, s_geo_uAccurate = -1, s_geo_uWalk = -1;
GLint s_uVram = -1, s_uPalette = -1, s_uSemipass = -1, s_uSemimode = -1, s_uMaskset = -1,
      s_uHdTexture = -1, s_tex_uBcls = -1, s_tex_uXoff = -1, s_tex_uXhalf = -1,
      s_tex_uXscale = -1, s_tex_uXcenter = -1, s_tex_uShift = -1, s_tex_uZbias = -1,
      s_uAniso = -1, s_uAccurate = -1, s_tex_uDither = -1, s_tex_uSkipField = -1, s_tex_uFeatures = -1,
      s_tex_uWalk = -1;
GLint s_uBlitSrc = -1, s_uBlitPass = -1, s_uBlitMaskset = -1, s_uBlitSrcDiv = -1,
      s_uBlitSrcOff = -1;
GLint s_uBhSrc = -1, s_uBhPass = -1, s_uBhMaskset = -1, s_uBhSrcDiv = -1, s_uBhSrcOff = -1,
      s_uBhShift = -1, s_uBhXoff = -1, s_uBhXhalf = -1;
GLint s_uPackHr = -1, s_uPackScale = -1;
GLint s_uStencilSrc = -1, s_uStencilOff = -1;

GLint s_present_uTex = -1, s_present_uUvRect = -1, s_present_uTexSize = -1,
      s_present_uSharpScale = -1, s_present_uSharp = -1, s_present_uGamma = -1,
      s_present_uChroma = -1, s_present_uScanline = -1, s_present_uScanStrength = -1,
      s_present_uScanLines = -1, s_present_uScanScale = -1;
GLint s_interp_uScanline = -1, s_interp_uScanStrength = -1, s_interp_uScanLines = -1,
      s_interp_uScanScale = -1, s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1,
      s_interp_uUvRect = -1, s_interp_uBlendMode = -1, s_interp_uGamma = -1;

void rect_grow(Rect* r, int x0, int y0, int x1, int y1) {
  // An invalid rectangle is replaced, not merged, so its old corners cannot leak in.
  if (!r->valid) {
    *r = Rect{x0, y0, x1, y1, 1};
    return;
  }
  // The result is a bounding box and may cover pixels nobody named: columns 0..9 joined with
  // 100..109 give 0..109.
  r->x0 = std::min(r->x0, x0);
  r->y0 = std::min(r->y0, y0);
  r->x1 = std::max(r->x1, x1);
  r->y1 = std::max(r->y1, y1);
}

uint32_t host_frame_low() {
  // The render thread reads it while the emulation thread advances it (an
  // atomic store).
  const uint64_t* f = g_psx_links.host->s_frame_count;
  // Only the low 32 bits are kept, so the number wraps on a very long run. It is 0 if no counter
  // is linked.
  return f ? static_cast<uint32_t>(__atomic_load_n(f, __ATOMIC_RELAXED)) : 0;
}

void drain_gl_errors() {
  // Clears old errors so that the next glGetError() check speaks only of the calls just made. The
  // bound keeps a context that goes on reporting errors from hanging the loop.
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// ---- Capability cache ----

void decide_cap_cache() {
  // Settled once; the cache is on unless the variable begins with 0.
  if (s_glcap_on >= 0) return;
  const char* v = psx::env_get("PSX_GL_CAP_CACHE");
  s_glcap_on = (v && v[0] == '0') ? 0 : 1;
}
namespace {
// Only blending and the stencil test are remembered. For other capabilities the null result sends
// each query to the driver.
uint8_t* cap_byte(GLenum cap) {
  if (cap == GL_BLEND) return &s_glcap_blend;
  if (cap == GL_STENCIL_TEST) return &s_glcap_stencil;
  return nullptr;
}
}  // namespace

void cap_enable(GLenum cap) {
  decide_cap_cache();
  // The driver is called even if the byte already says enabled; the cache only saves glIsEnabled()
  // queries. Code that switches these two capabilities with plain glEnable() or glDisable() would
  // leave the byte wrong.
  glEnable(cap);
  if (uint8_t* b = cap_byte(cap); b && s_glcap_on) *b = 1;
}

void cap_disable(GLenum cap) {
  decide_cap_cache();
  glDisable(cap);
  if (uint8_t* b = cap_byte(cap); b && s_glcap_on) *b = 0;
}

int cap_is_enabled(GLenum cap) {
  decide_cap_cache();
  uint8_t* b = cap_byte(cap);
  // The byte is trusted only once it is known. Otherwise the driver is asked and its answer stored
  // for the next query.
  if (b && s_glcap_on && *b != 255) return *b;
  const int on = glIsEnabled(cap) ? 1 : 0;
  if (b && s_glcap_on) *b = static_cast<uint8_t>(on);
  return on;
}

// ---- Hand-over and the software-first rule ----

void handover(const char* name) {
  // Nothing to do without a render thread, on that thread itself, or when the hand-over is already
  // held. Public entry points can therefore call this first, and nested calls cost little.
  if (!s_rth_on || rt_on_render_thread() || rt_held()) return;
  rt_acquire(name);
  // In this mode the newest words are in the private copy, so the whole 1 MiB is published before
  // the caller reads it.
  if (s_hd_native_authority && s_rth_vram_priv && s_rth_vram_pub)
    std::memcpy(s_rth_vram_pub, s_rth_vram_priv, 1024 * 512 * sizeof(uint16_t));
  // The software rasteriser and the HD texture code keep VRAM pointers of their own. All three
  // must move together, or they would read and write different arrays.
  s_vram = s_rth_vram_pub;
  sw_renderer_rebind_vram(s_vram);
  gpu_hd_textures_bind_vram(s_vram);
}

bool sw_first() {
  // The policy runs before s_depth24_skip_up is read, so the decision rests on its current value.
  if (s_raster_ok) depth24_upload_policy();
  if (!s_raster_ok || s_depth24_skip_up) return true;
  // With an authoritative CPU copy the software path leads, except inside a pass or while
  // s_fg_drawing is set, when the drawing is meant for GL.
  return (s_cpu_auth_dual || s_hd_native_authority) && !s_pass_active && !s_fg_drawing;
}

// ---- Shaders, programs, framebuffers, staging textures ----

GLuint compile_shader(GLenum type, const char* source) {
  // Returns 0 on failure after printing the driver's log, so the caller needs to test only the
  // name.
  const GLuint s = p_glCreateShader(type);
  p_glShaderSource(s, 1, &source, nullptr);
  p_glCompileShader(s);
  GLint ok = 0;
  p_glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok) return s;
  char log[1024] = {0};
  p_glGetShaderInfoLog(s, sizeof log, nullptr, log);
  std::printf("kestralon: GL shader compile failed: %s\n", log);
  std::fflush(stdout);
  p_glDeleteShader(s);
  return 0;
}

GLuint build_program_ex(const char* vs, const char* fs, int dual_source) {
  const GLuint v = compile_shader(GL_VERTEX_SHADER, vs);
  const GLuint f = compile_shader(GL_FRAGMENT_SHADER, fs);
  // Either shader may have failed alone, so the one that did compile is deleted here.
  if (!v || !f) {
    if (v) p_glDeleteShader(v);
    if (f) p_glDeleteShader(f);
    return 0;
  }
  const GLuint p = p_glCreateProgram();
  p_glAttachShader(p, v);
  p_glAttachShader(p, f);
  if (dual_source) {
    // Both outputs share colour number 0, with index 0 as the colour and index 1 as the second
    // blend source. The binding takes effect only at link time, so it must come before
    // glLinkProgram().
    p_glBindFragDataLocationIndexed(p, 0, 0, "frag");
    p_glBindFragDataLocationIndexed(p, 0, 1, "blend_factor");
  }
  p_glLinkProgram(p);
  // GL keeps a deleted shader alive while it is attached to a program, so a linked program is
  // unaffected and takes its shaders with it when it is deleted.
  p_glDeleteShader(v);
  p_glDeleteShader(f);
  GLint ok = 0;
  p_glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (ok) return p;
  char log[1024] = {0};
  p_glGetProgramInfoLog(p, sizeof log, nullptr, log);
  std::printf("kestralon: GL program link failed: %s\n", log);
  std::fflush(stdout);
  if (p_glDeleteProgram) p_glDeleteProgram(p);
  return 0;
}

int make_fbo(GLuint* fbo, GLuint texture, GLuint renderbuffer) {
  // The framebuffer name is left in *fbo even when the result is 0, and the caller has to delete
  // it. A renderbuffer of 0 gives a target with colour only.
  p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (renderbuffer)
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                renderbuffer);
  s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
  std::printf("kestralon: GL FBO incomplete (0x%X)\n", static_cast<unsigned>(s_last_fbo_status));
  std::fflush(stdout);
  return 0;
}

int stage_tex_grow(GLuint texture, int* w, int* h, int want_w, int want_h, const char* label,
                   int* refused_flag) {
  // The texture only grows and each side is kept separately: a 512x256 texture asked for 256x512
  // becomes 512x512. Growing discards the old contents.
  if (*w >= want_w && *h >= want_h) return 1;
  const int nw = std::max(*w, want_w), nh = std::max(*h, want_h);
  // A limit of 0 or less counts as unknown, and then the driver decides.
  if (nw > 0 && nh > 0 && (s_gl_max_dim <= 0 || std::max(nw, nh) <= s_gl_max_dim)) {
    drain_gl_errors();
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() == GL_NO_ERROR) {
      *w = nw;
      *h = nh;
      return 1;
    }
    // A failed allocation can leave the texture without storage, so the old size is defined again
    // and the recorded width and height stay true.
    if (*w > 0 && *h > 0)
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    drain_gl_errors();
  }
  // The caller's flag limits the message to one, since a request that cannot be met may come back
  // every frame.
  if (!*refused_flag) {
    std::printf("kestralon: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh,
                s_gl_max_dim, *w, *h);
    std::fflush(stdout);
    *refused_flag = 1;
  }
  return 0;
}

bool bind_batch_texture(GLuint texture, GLuint buffer) {
  // Returns false when buffer textures are unavailable; create_vertex_arrays() leaves the texture
  // names at 0 in that case.
  if (!texture || !p_glTexBuffer) return false;
  p_glActiveTexture(GL_TEXTURE0 + kBatchUnit);
  glBindTexture(GL_TEXTURE_BUFFER, texture);
  // Attached again after every upload: the buffer's store was just replaced.
  p_glTexBuffer(GL_TEXTURE_BUFFER, GL_R32F, buffer);
  // Unit 0 is made active again because other code here binds its 2D textures without choosing a
  // unit each time.
  p_glActiveTexture(GL_TEXTURE0);
  return true;
}

void texture_filter_clamp(GLint filter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void define_window_copy_texture(int w, int h) {
  // Allocates storage only; the contents are undefined until something is copied in. The texture
  // must already be bound.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
}

void upload_bgra(const uint32_t* pixels, int w, int h, GLint internal_format, int* tw, int* th) {
  // At an unchanged size only the pixels are replaced and internal_format is not looked at, so a
  // new format takes effect only together with a new size.
  if (w == *tw && h == *th) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    return;
  }
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  *tw = w;
  *th = h;
}

void clip_rect(int* x, int* y, int* w, int* h, int W, int H) {
  // Cutting the left or top edge shortens the size by the same amount: x -5 and width 20 become x
  // 0 and width 15.
  if (*x < 0) {
    *w += *x;
    *x = 0;
  }
  if (*y < 0) {
    *h += *y;
    *y = 0;
  }
  // A rectangle wholly outside ends with a size of zero or less: x 1030, width 10 and W 1024 give
  // width -6. Callers must test for that before using it.
  if (*x + *w > W) *w = W - *x;
  if (*y + *h > H) *h = H - *y;
}

int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
  // Old errors are drained first because the checks below decide whether this allocation worked.
  drain_gl_errors();
  const int w = 1024 * scale, h = 512 * scale;
  glGenTextures(1, tex);
  glBindTexture(GL_TEXTURE_2D, *tex);
  texture_nearest_clamp();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glGenRenderbuffers(1, rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  *fbo = 0;
  // The framebuffer is built only if the storage calls raised no error. Running out of memory at a
  // large scale shows up here.
  if (glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb)) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    // glClear() obeys the scissor and the stencil write mask, so both are opened first. Colour is
    // not cleared here.
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (glGetError() == GL_NO_ERROR) return 1;
  }
  // A partial failure deletes whatever was made and zeroes all three names, so the caller can try
  // again at a smaller scale.
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (*tex) glDeleteTextures(1, tex);
  if (*rb) p_glDeleteRenderbuffers(1, rb);
  *fbo = *tex = *rb = 0;
  return 0;
}

void hr_begin(int area_scissor) {
  const int S = s_hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * S, 512 * S);
  glEnable(GL_SCISSOR_TEST);
  // With 0 the scissor test is on but its rectangle is the old one, so the caller must set its own
  // before drawing.
  if (!area_scissor) return;
  int x1 = s_area_x1, x2 = s_area_x2, y1 = s_area_y1, y2 = s_area_y2;
  // Inside a pass the drawing area is also cut to the pass rectangle, whose size is turned into an
  // inclusive far corner.
  if (s_pass_active) {
    x1 = std::max(x1, s_pass_x);
    x2 = std::min(x2, s_pass_x + s_pass_w - 1);
    y1 = std::max(y1, s_pass_y);
    y2 = std::min(y2, s_pass_y + s_pass_h - 1);
  }
  // An area of 0..319 at scale 2 gives a width of 640. An inverted area gives zero, because GL
  // rejects a negative scissor size.
  glScissor(x1 * S, y1 * S, std::max(0, x2 - x1 + 1) * S, std::max(0, y2 - y1 + 1) * S);
}

void hr_end() {
  // Leaves blending, stencil, scissor, program, vertex array and framebuffer at their defaults.
  // Code that follows a hr_begin() and hr_end() pair has to set up everything it needs again.
  cap_disable(GL_BLEND);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  cap_disable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_perf_mirror_begin() {
  if (!s_pf_on || !s_mq_ok) return;
  if (s_rth_on && (s_rthf_want || s_fg_on) && s_rthf_qok > 0) return;
  const int b = s_pf_b & 3;
  const int n = s_mq_n[b];
  // Pair 1023 uses entries 2046 and 2047, the last of the bank. Later spans are only counted, and
  // since s_mq_open stays 0 for them, the matching end call does nothing.
  if (n > 1023) {
    ++s_mq_over[b];
    return;
  }
  p_glQueryCounter(s_mq_q[b][2 * n], GL_TIMESTAMP);
  s_mq_open = 1;
}

void gl_perf_mirror_end() {
  if (!s_pf_on || !s_mq_ok || !s_mq_open) return;
  const int b = s_pf_b & 3;
  const int n = s_mq_n[b];
  p_glQueryCounter(s_mq_q[b][2 * n + 1], GL_TIMESTAMP);
  // The pair is counted only once both timestamps are issued, so a reader of the bank does not
  // meet a start without an end.
  s_mq_n[b] = n + 1;
  s_mq_open = 0;
}

}  // namespace glr

using namespace glr;

namespace {

bool lookup_entry_points() {
  // The search for required names stops at the first one missing, and the pipeline then fails.
  // Optional names are looked up regardless and may come out null.
  bool ok = true;
#define GLR_LOOKUP_REQUIRED(type, name)                                                            \
  if (ok) {                                                                                        \
    p_##name = reinterpret_cast<type>(psx_sdl_gl_get_proc_address(#name));                         \
    if (!p_##name) ok = false;                                                                     \
  }
  GLR_REQUIRED_ENTRY_POINTS(GLR_LOOKUP_REQUIRED)
#undef GLR_LOOKUP_REQUIRED
#define GLR_LOOKUP_OPTIONAL(type, name)                                                            \
  p_##name = reinterpret_cast<type>(psx_sdl_gl_get_proc_address(#name));
  GLR_OPTIONAL_ENTRY_POINTS(GLR_LOOKUP_OPTIONAL)
#undef GLR_LOOKUP_OPTIONAL
  if (!ok) return false;
  // The driver's bind is saved once per lookup, so the redirect never ends up
  // wrapping itself however often the context is made.
  if (p_glBindFramebuffer != gl_bind_fb_redirect) {
    p_glBindFramebuffer_raw = p_glBindFramebuffer;
    p_glBindFramebuffer = gl_bind_fb_redirect;
  }
  return true;
}

int pipeline_failure() {
  std::printf("kestralon: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
  std::fflush(stdout);
  // The context is released from the thread before it is deleted, and the GL objects made so far
  // go with it. The result is 0, so a step of the initialisation can fail with a single return
  // statement.
  if (s_ctx) {
    psx_sdl_gl_make_current(s_win, nullptr);
    psx_sdl_gl_delete_context(s_ctx);
  }
  s_ctx = nullptr;
  s_raster_ok = 0;
  return 0;
}

GLint loc(GLuint prog, const char* name) { return p_glGetUniformLocation(prog, name); }

void set_uniform1f(GLuint prog, const char* name, float v) {
  // Leaves prog in use. The location is looked up by name on every call, so this suits setup and
  // not drawing.
  p_glUseProgram(prog);
  const GLint l = loc(prog, name);
  if (l >= 0) p_glUniform1f(l, v);
}

void lookup_uniforms() {
  // Locations belong to one linked program, so this must run again after each rebuild. The same
  // name, such as u_uv_rect, may have different locations in the two programs.
  s_present_uTex = loc(s_present_prog, "u_tex");
  s_present_uUvRect = loc(s_present_prog, "u_uv_rect");
  s_present_uTexSize = loc(s_present_prog, "u_tex_size");
  s_present_uSharpScale = loc(s_present_prog, "u_sharp_scale");
  s_present_uSharp = loc(s_present_prog, "u_sharp");
  s_present_uGamma = loc(s_present_prog, "u_gamma");
  s_present_uChroma = loc(s_present_prog, "u_chroma");
  s_present_uScanline = loc(s_present_prog, "u_scanline");
  s_present_uScanStrength = loc(s_present_prog, "u_scanline_strength");
  s_present_uScanLines = loc(s_present_prog, "u_scanline_lines");
  s_present_uScanScale = loc(s_present_prog, "u_scanline_scale");
  s_interp_uScanline = loc(s_interp_prog, "u_scanline");
  s_interp_uScanStrength = loc(s_interp_prog, "u_scanline_strength");
  s_interp_uScanLines = loc(s_interp_prog, "u_scanline_lines");
  s_interp_uScanScale = loc(s_interp_prog, "u_scanline_scale");
  s_interp_uPrev = loc(s_interp_prog, "u_prev");
  s_interp_uCurr = loc(s_interp_prog, "u_curr");
  s_interp_uAlpha = loc(s_interp_prog, "u_alpha");
  s_interp_uUvRect = loc(s_interp_prog, "u_uv_rect");
  s_interp_uBlendMode = loc(s_interp_prog, "u_blend_mode");
  s_interp_uGamma = loc(s_interp_prog, "u_gamma");
}

void lookup_raster_uniforms() {
  s_geo_uBcls = loc(s_geo_prog, "u_bcls");
  s_geo_uBadd = loc(s_geo_prog, "u_badd");
  s_geo_uXoff = loc(s_geo_prog, "u_xoff");
  s_geo_uXhalf = loc(s_geo_prog, "u_xhalf");
  s_geo_uXscale = loc(s_geo_prog, "u_xscale");
  s_geo_uXcenter = loc(s_geo_prog, "u_xcenter");
  s_geo_uShift = loc(s_geo_prog, "u_shift");
  s_geo_uZbias = loc(s_geo_prog, "u_zbias");
  s_geo_uWalk = loc(s_geo_prog, "u_walk");
  // These are the locations of s_tex_prog only. The nearest variant is linked separately and may
  // number its uniforms differently.
  s_uVram = loc(s_tex_prog, "u_vram");
  s_uPalette = loc(s_tex_prog, "u_palette");
  s_uSemipass = loc(s_tex_prog, "u_semipass");
  s_uSemimode = loc(s_tex_prog, "u_semimode");
  s_uMaskset = loc(s_tex_prog, "u_maskset");
  s_uHdTexture = loc(s_tex_prog, "u_hd_texture");
  s_tex_uBcls = loc(s_tex_prog, "u_bcls");
  s_tex_uXoff = loc(s_tex_prog, "u_xoff");
  s_tex_uXhalf = loc(s_tex_prog, "u_xhalf");
  s_tex_uXscale = loc(s_tex_prog, "u_xscale");
  s_tex_uXcenter = loc(s_tex_prog, "u_xcenter");
  s_tex_uShift = loc(s_tex_prog, "u_shift");
  s_tex_uZbias = loc(s_tex_prog, "u_zbias");
  s_tex_uFeatures = loc(s_tex_prog, "u_features");
  s_tex_uWalk = loc(s_tex_prog, "u_walk");
  s_uBlitSrc = loc(s_blit_prog, "u_src");
  s_uBlitPass = loc(s_blit_prog, "u_stp_pass");
  s_uBlitMaskset = loc(s_blit_prog, "u_maskset");
  s_uBlitSrcDiv = loc(s_blit_prog, "u_src_div");
  s_uBlitSrcOff = loc(s_blit_prog, "u_src_off");
  s_uBhSrc = loc(s_blit_hi_prog, "u_src");
  s_uBhPass = loc(s_blit_hi_prog, "u_stp_pass");
  s_uBhMaskset = loc(s_blit_hi_prog, "u_maskset");
  s_uBhSrcDiv = loc(s_blit_hi_prog, "u_src_div");
  s_uBhSrcOff = loc(s_blit_hi_prog, "u_src_off");
  s_uBhShift = loc(s_blit_hi_prog, "u_shift");
  s_uBhXoff = loc(s_blit_hi_prog, "u_xoff");
  s_uBhXhalf = loc(s_blit_hi_prog, "u_xhalf");
  s_uPackHr = loc(s_pack_prog, "u_hr");
  s_uPackScale = loc(s_pack_prog, "u_scale");
  s_uStencilSrc = loc(s_stencil_prog, "u_src");
  s_uStencilOff = loc(s_stencil_prog, "u_off");
}

// One float attribute of a vertex array.
void attrib(GLuint index, int components, int stride, int offset) {
  // The vertex array and its buffer must be bound before this call, because GL records the buffer
  // bound at that moment. Stride and offset are in bytes.
  p_glEnableVertexAttribArray(index);
  p_glVertexAttribPointer(index, components, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
}

void create_vertex_arrays() {
  p_glGenVertexArrays(1, &s_geo_vao);
  p_glGenBuffers(1, &s_geo_vbo);
  p_glBindVertexArray(s_geo_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
  // 24 bytes for each vertex: two position floats, then four more floats at byte 8.
  attrib(0, 2, 24, 0);
  attrib(1, 4, 24, 8);

  p_glGenVertexArrays(1, &s_tex_vao);
  p_glGenBuffers(1, &s_tex_vbo);
  p_glBindVertexArray(s_tex_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  // The last attribute starts at byte 104 and is one float long, so the layout needs 108 bytes, or
  // 27 floats. Code filling the batch must write the floats in exactly this order.
  const int stride = kTexFloats * 4;
  attrib(0, 2, stride, 0);    // a_pos
  attrib(1, 2, stride, 8);    // a_uv
  attrib(2, 4, stride, 16);   // a_col
  attrib(3, 2, stride, 32);   // a_tpage
  attrib(4, 2, stride, 40);   // a_clut
  attrib(5, 1, stride, 48);   // a_depth
  attrib(6, 1, stride, 52);   // a_raw
  attrib(7, 4, stride, 56);   // a_limits
  attrib(8, 1, stride, 72);   // a_semi
  attrib(9, 1, stride, 76);   // a_q
  attrib(10, 1, stride, 80);  // a_twin
  attrib(11, 4, stride, 84);  // a_hd_source
  attrib(12, 1, stride, 100); // a_hd_mode
  attrib(13, 1, stride, 104); // a_filter

  p_glGenVertexArrays(1, &s_blit_vao);
  p_glGenBuffers(1, &s_blit_vbo);
  p_glBindVertexArray(s_blit_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
  // Two floats for each vertex, the layout load_quad() writes.
  attrib(0, 2, 8, 0);

  // For draws whose shader makes its own positions, like the pack: a core profile still requires a
  // bound vertex array.
  p_glGenVertexArrays(1, &s_empty_vao);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);

  s_geo_batch_tex = s_tex_batch_tex = 0;
  // Without glTexBuffer the names stay 0, which bind_batch_texture() takes as unavailable.
  if (p_glTexBuffer) {
    glGenTextures(1, &s_geo_batch_tex);
    glGenTextures(1, &s_tex_batch_tex);
  }
}

void start_gpu_timing() {
  const char* perf = psx::env_get("PSX_GL_PERF");
  const char* trace = psx::env_get("PSX_FRAME_TRACE");
  if (perf && perf[0] == '0') return;
  // Timing needs PSX_FRAME_TRACE set to something that does not begin with 0, and PSX_GL_PERF can
  // still turn it off.
  if (!trace || !trace[0] || trace[0] == '0') return;
  if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v) return;
  p_glGenQueries(4, s_pf_scene_q);
  p_glGenQueries(4, s_pf_present_q);
  // Timestamps are a separate optional entry point. Without them the scene and present queries
  // still work and only the mirror spans are skipped.
  s_mq_ok = p_glQueryCounter ? 1 : 0;
  if (s_mq_ok) {
    for (auto& bank : s_mq_q) p_glGenQueries(2048, bank);
    for (int b = 0; b < 4; ++b) s_mq_n[b] = 0, s_mq_over[b] = 0;
  }
  s_mq_open = s_pf_b = s_pf_scene_active = 0;
  s_pf_count = 0;
  s_pf_ring_seq = 0;
  s_pf_last_enter = 0;
  s_pf_freq = psx_sdl_performance_frequency();
  // Keeps a later conversion from ticks to time from dividing by zero.
  if (s_pf_freq == 0) s_pf_freq = 1;
  // Set last, so the mirror timing does not start before its queries exist.
  s_pf_on = 1;
}

// The drawing state the software rasteriser resets when it is bound.
void reset_draw_state() {
  // Mirrors the state the software rasteriser starts from, so both agree before the first command.
  // The drawing offset, texture filter and dither bit are not touched.
  s_area_x1 = s_area_y1 = 0;
  s_area_x2 = 1023;
  s_area_y2 = 511;
  s_semi_en = s_semi_mode = 0;
  s_mask_set = s_mask_check = 0;
  s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
  s_mod_r = s_mod_g = s_mod_b = 128;
  s_mod_raw = 0;
}

}  // namespace

int gl_renderer_init_context(PsxSdlWindow* window) {
  // 1-3. The context.
  s_win = window;
  s_present_w = s_present_h = 0;
  psx_sdl_gl_set_buffer_attributes(true, 8);
  s_ctx = psx_sdl_gl_create_context(window);
  // What was cached about an earlier context says nothing about this one.
  s_glcap_blend = s_glcap_stencil = 255;
  if (!s_ctx) {
    std::printf("kestralon: GL context creation failed (%s)\n", psx_sdl_error());
    std::fflush(stdout);
    return 0;
  }
  // Without a current context no GL call below would work, so this failure deletes the context
  // itself and does not go through pipeline_failure().
  if (!psx_sdl_gl_make_current(window, s_ctx)) {
    std::printf("kestralon: MakeCurrent failed (%s)\n", psx_sdl_error());
    std::fflush(stdout);
    psx_sdl_gl_delete_context(s_ctx);
    s_ctx = nullptr;
    return 0;
  }
  // 4. An adaptive interval the driver refuses becomes 1.
  if (!psx_sdl_gl_set_swap_interval(s_swap_interval) && s_swap_interval < 0) {
    // A negative interval asks for adaptive sync, which not every driver offers. The stored value
    // changes too, so later code sees what is really in effect.
    psx_sdl_gl_set_swap_interval(1);
    s_swap_interval = 1;
  }
  // 5-6.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  auto str = [](GLenum name) {
    const char* s = reinterpret_cast<const char*>(glGetString(name));
    return s ? s : "?";
  };
  std::printf("kestralon: OpenGL context created (%s; %s)\n", str(GL_VERSION), str(GL_RENDERER));
  std::fflush(stdout);
  s_vendor_nvidia = std::strstr(str(GL_VENDOR), "NVIDIA") ? 1 : 0;
  // 7.
  if (!lookup_entry_points()) return pipeline_failure();
  // 8. The present texture and programs.
  glGenTextures(1, &s_present_tex);
  glBindTexture(GL_TEXTURE_2D, s_present_tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  s_present_prog = build_program_ex(kPresentVs, kPresentFs, 0);
  s_interp_prog = build_program_ex(kPresentVs, kInterpFs, 0);
  // Present programs come before the raster programs; if either is missing there is no way to show
  // a frame.
  if (!s_present_prog || !s_interp_prog) return pipeline_failure();
  p_glGenVertexArrays(1, &s_present_vao);
  lookup_uniforms();
  glGenTextures(3, s_interp_tex);
  for (GLuint t : s_interp_tex) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // 9. Limits, budget, scales.
  choose_scales();
  // 10. The raster programs.
  s_geo_prog = build_program_ex(kGeoVs, kGeoFs, 0);
  // Each program is built only if the one before it succeeded, so testing the last name proves the
  // whole chain. The two textured programs ask for dual-source outputs.
  s_tex_prog = s_geo_prog ? build_program_ex(kTexVs, kTexFs, 1) : 0;
  s_tex_nearest_prog = s_tex_prog ? build_program_ex(kTexVs, kTexNearestFs, 1) : 0;
  s_blit_prog = s_tex_nearest_prog ? build_program_ex(kBlitVs, kBlitFs, 0) : 0;
  s_blit_hi_prog = s_blit_prog ? build_program_ex(kBlitHiVs, kBlitFs, 0) : 0;
  s_pack_prog = s_blit_hi_prog ? build_program_ex(kFullscreenVs, kPackFs, 0) : 0;
  s_stencil_prog = s_pack_prog ? build_program_ex(kFullscreenVs, kStencilFs, 0) : 0;
  if (!s_stencil_prog) return pipeline_failure();
  // 11.
  if (!s_conv) s_conv = static_cast<uint8_t*>(std::malloc(1024 * 512 * 4));
  // 1024 x 512 x 4 = 2,097,152 bytes, enough for an upload of all of VRAM in one rectangle, which
  // is exactly what the first flush does. The buffer is reused if it already exists.
  if (!s_conv) return pipeline_failure();
  // 12.
  if (!alloc_vram_surfaces()) return pipeline_failure();
  // 13. Uniform locations and the setting uniforms.
  lookup_raster_uniforms();
  tex_program_locations();
  // Locations left from an earlier context mean nothing in the new programs, so they are set back
  // to -1 before the settings are applied.
  s_uAniso = -1;
  lod_apply_uniforms();
  s_uAccurate = s_geo_uAccurate = -1;
  accurate_apply_uniforms();
  const char* units_once = psx::env_get("PSX_GL_SAMPLER_UNITS_ONCE");
  // Sampler units are part of a program's state, so setting them once for both textured variants
  // is enough. Only the exact value 0 turns this off.
  if (!(units_once && std::strcmp(units_once, "0") == 0)) {
    for (int filtered : {1, 0}) {
      use_tex_program(filtered);
      p_glUniform1i(s_uVram, 0);
      p_glUniform1i(s_uPalette, 1);
      p_glUniform1i(s_uHdTexture, 2);
    }
  }
  // 14. Initial uniforms.
  for (GLuint p : {s_geo_prog, s_tex_prog, s_tex_nearest_prog}) {
    set_uniform1f(p, "u_xscale", 1.0f);
    set_uniform1f(p, "u_xcenter", 0.0f);
  }
  // Half a surface pixel, in native pixels, less 1/64. Scale 1 gives 0.484375, scale 4 gives
  // 0.109375 and scale 32 gives exactly 0.
  s_shift_hr = 0.5f / static_cast<float>(s_hr_scale) - 0.015625f;
  s_shift_hi = 0.5f / static_cast<float>(s_out_scale) - 0.015625f;
  s_geo_uDither = s_geo_uSkipField = s_tex_uDither = s_tex_uSkipField = -1;
  dither_apply_uniforms();
  skip_field_apply_uniforms();
  for (GLuint p : {s_geo_prog, s_tex_prog, s_tex_nearest_prog}) {
    set_uniform1f(p, "u_shift", s_shift_hr);
    set_uniform1f(p, "u_xoff", 0.0f);
    set_uniform1f(p, "u_xhalf", 512.0f);
  }
  set_uniform1f(s_blit_prog, "u_shift", s_shift_hr);
  // A sampler left at its default of unit 0 would share that unit with a 2D sampler, and GL
  // refuses to draw when two sampler types use one unit. A program without u_batch is skipped.
  for (GLuint p : {s_geo_prog, s_tex_prog, s_tex_nearest_prog}) {
    p_glUseProgram(p);
    const GLint l = loc(p, "u_batch");
    if (l >= 0) p_glUniform1i(l, kBatchUnit);
  }
  p_glUseProgram(0);
  // 15.
  create_vertex_arrays();
  // 16. A clean surface.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  // Scissor and stencil mask both limit glClear(), so they are opened first. This clear includes
  // colour, which the allocation left undefined.
  cap_disable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // 17. Coherency: the first flush uploads the whole CPU copy.
  reset_coherency();
  // Set only now that every resource exists, because uploads, packs and readbacks all take this
  // flag as permission to use GL.
  s_raster_ok = 1;
  flat_batch_reset();
  tex_batch_reset();
  dyn_reset_context();
  s_alloc_scale = 0;
  // Dynamic resolution.
  if (s_dyn_on && s_ctx && !s_hiw && !s_cpu_auth_dual && s_hr_scale > 1) {
    // Failure is not fatal: s_alloc_scale stays 0 and the surface keeps its scale.
    if (dyn_resources()) {
      s_alloc_scale = s_hr_scale;
      std::printf("kestralon: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling "
                  "%dx)\n",
                  s_hr_scale, s_hr_scale);
    } else {
      std::printf("kestralon: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                  s_hr_scale);
    }
  }
  // 19.
  start_gpu_timing();
  // 20.
  if (s_cpu_auth_dual)
    std::printf("kestralon: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                "readback)\n",
                s_out_scale, s_hiw ? " windowed" : "");
  else
    std::printf("kestralon: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                "copy/upload)\n",
                s_out_scale, s_hiw ? " windowed" : "");
  std::printf("kestralon: GL textured batching = %s\n", gl_batch_policy_name());
  std::fflush(stdout);
  return 1;
}

void gl_renderer_shutdown() {
  // The render thread stops first, so that nothing else is using the context while it is taken
  // apart.
  gl_renderer_render_thread_stop();
  // 2. FMV replacement goes before its texture.
  present_fmv_hd_shutdown();
  // 3. The HUD draws with this context: its callback goes first.
  g_gl_host_link->psx_host_clear_hud_draw();
  // The HD texture cache and the texture banks; the VR session.
  hd_cache_forget_gl();
  psx_openxr_shutdown();
  openxr_forget_gl(s_ctx != nullptr);
  gl_renderer_openxr_native_surface_set(0, 0, 0, 0);
  // 7. The bezel.
  if (s_ctx && s_bezel_tex) glDeleteTextures(1, &s_bezel_tex);
  s_bezel_tex = 0;
  // 8. The CPU copy is brought up to date before the context goes.
  if (s_ctx) {
    // The readback needs the live context and s_raster_ok, so it has to come before both are taken
    // away. Otherwise drawing that exists only in the surface would be lost.
    if (s_raster_ok) ensure_cpu();
    // GPU timing leaves a scene query open between presents: it is ended
    // while the context still stands, so the context never goes with a
    // query running.
    if (s_pf_on && s_pf_scene_active) p_glEndQuery(GL_TIME_ELAPSED);
    s_pf_scene_active = 0;
    if (s_raw_pbo) p_glDeleteBuffers(1, &s_raw_pbo);
    s_raw_pbo = 0;
    psx_sdl_gl_make_current(s_win, nullptr);
    psx_sdl_gl_delete_context(s_ctx);
    s_ctx = nullptr;
  }
  // 9.
  std::free(s_conv);
  s_conv = nullptr;
  hiw_forget();
  s_raster_ok = 0;
  s_depth24_skip_up = 0;
  rect_clear(&s_d24_skip_fb);
  // Names are only zeroed, not deleted, because the objects went with the context. Leaving them
  // would let a later context mistake them for its own.
  s_hr_tex = s_hr_fbo = s_hr_rb = 0;
  s_scratch_tex = s_scratch_fbo = 0;
  s_scratch_w = s_scratch_h = 0;
  s_up_tex = s_raw_tex = s_raw_fbo = 0;
  s_hr_alloc = 0;
  s_pf_on = 0;
  flat_batch_reset();
  tex_batch_reset();
  // 9. The held frame, the overlay texture, the post effects' objects.
  present_forget_gl();
  postfx_forget_gl();
  fg_forget_gl();
  pass_forget_gl();
}

int gl_renderer_vendor_is_nvidia() { return s_vendor_nvidia; }

// ---- Draw-state operations of the table ----

namespace {

void glb_init(uint16_t* vram) {
  // Waiting primitives belong to the old VRAM array and drawing state, so they are drawn before
  // either is replaced.
  if (s_fb_n) flush_flat_at(3);
  if (s_tb_n) flush_tex_at(4);
  s_vram = vram;
  reset_draw_state();
  sw_renderer_init(vram);
}

int glb_set_scale(int scale) {
  // The request is held to 1..32: 0 becomes 1 and 40 becomes 32. It is only stored here, while the
  // software rasteriser stays at 1x.
  s_req_scale = scale <= 0 ? 1 : (scale > 32 ? 32 : scale);
  sw_renderer_set_scale(1);
  return s_req_scale;
}

// Reports the output scale in effect, which can differ from the request that glb_set_scale()
// returned.
int glb_scale() { return s_out_scale; }

void glb_set_texture_filter(int mode) {
  // The cast turns a negative mode into a large number, so one comparison sends both -1 and 4 to
  // mode 0.
  s_tex_filter = static_cast<unsigned>(mode) <= 3u ? mode : 0;
  sw_set_texture_filter(mode != 0);
}

int glb_texture_filter() { return s_tex_filter; }

void glb_set_semi_transparency(int enabled, int mode) {
  s_semi_en = enabled;
  // Only the low two bits count, since the PSX has four blending modes.
  s_semi_mode = mode & 3;
  sw_set_semi_transparency(enabled, mode);
}

void glb_set_texture_window(uint32_t word) {
  // Four 5-bit fields from the low end: mask x, mask y, offset x, offset y. The word 0x443 gives
  // masks 3 and 2 and offsets 1 and 0. The values are kept in the units of the command word.
  s_tw_mask_x = static_cast<int>(word & 31);
  s_tw_mask_y = static_cast<int>((word >> 5) & 31);
  s_tw_off_x = static_cast<int>((word >> 10) & 31);
  s_tw_off_y = static_cast<int>((word >> 15) & 31);
  sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = r;
  s_mod_g = g;
  s_mod_b = b;
  s_mod_raw = raw;
  sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2) {
  s_pc_valid = valid != 0;
  if (valid) {
    // The coordinates are 16.16 fixed point: 98304 becomes 1.5. When valid is 0 the old corners
    // stay in place, so readers must look at s_pc_valid first.
    s_pc_x[0] = static_cast<float>(x0) / 65536.0f;
    s_pc_y[0] = static_cast<float>(y0) / 65536.0f;
    s_pc_x[1] = static_cast<float>(x1) / 65536.0f;
    s_pc_y[1] = static_cast<float>(y1) / 65536.0f;
    s_pc_x[2] = static_cast<float>(x2) / 65536.0f;
    s_pc_y[2] = static_cast<float>(y2) / 65536.0f;
  }
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
  s_pq[0] = w0;
  s_pq[1] = w1;
  s_pq[2] = w2;
  // One value that is zero or negative switches off perspective for the whole triangle, because
  // dividing by it would give no usable result. A NaN fails the comparison too.
  s_pq_valid = valid && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
  sw_set_perspective_triangle(valid, w0, w1, w2);
}

void glb_set_dither(int on) { s_dither_bit = on != 0; }

void glb_set_skip_field(int field) {
  // A negative field means none, otherwise only the parity counts: 3 becomes 1.
  const int f = field < 0 ? -1 : (field & 1);
  if (f == s_skip_field) return;
  // Before a context exists there are no programs to update. The value is kept, and initialisation
  // applies it with the other starting uniforms.
  if (!s_ctx) {
    s_skip_field = f;
    return;
  }
  // The field is a uniform and so holds for a whole batch. Primitives queued under the old value
  // must be drawn before it changes.
  flush_batches(5517, 5517);
  hiw_flush_pending();
  s_skip_field = f;
  skip_field_apply_uniforms();
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
  if (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2) {
    // Depth written for the previous area must not hide drawing in the new one, so a clear is
    // requested if depth has been used.
    if (s_depth_used) {
      s_depth_need_clear = 1;
      s_depth_need_reason = 1;
    }
    // hr_begin() reads the area when a batch is drawn, not when a primitive is queued, so the
    // flush has to come before the new values. An unchanged area keeps the batch together.
    flush_batches(5588, 5588);
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
  }
  sw_set_draw_area(x1, y1, x2, y2);
}

// The software rasteriser receives every area change, so its copy can answer.
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
  if (x != s_off_x || y != s_off_y) {
    // Queued primitives are drawn before the offset moves; setting the same offset again does not
    // break up the batch.
    flush_batches(5596, 5596);
    s_off_x = x;
    s_off_y = y;
  }
  sw_set_draw_offset(x, y);
}

void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  s_pz[0] = z0;
  s_pz[1] = z1;
  s_pz[2] = z2;
  // As with perspective, all three depths must be positive or the triangle is treated as having
  // none. The values are not passed to the software rasteriser.
  s_pz_valid = valid && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
}

}  // namespace

// The operations of the other Parts, in the table's slot order.
void glb_set_mask_bits(int set, int check);
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                               int y2, uint16_t c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                int x2, int y2, int u2, int v2, int clut_x, int clut_y, int page);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                       int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                       uint32_t c2, int clut_x, int clut_y, int page, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                            int page);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                   int clut_x, int clut_y, int page);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int glb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h);
int glb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);
void glb_vram_write(int x, int y, uint16_t value);
uint16_t glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words);
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* words);
void glb_wide_configure(int width, int margin);
int glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int base);
void glb_wide_disable_target();
void glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int glb_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h);
int glb_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int base);
int glb_wide_feedback_rect(int base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b,
                           int raw);
void depth24_upload_policy_slot();

// The entries are matched by position, so their order must follow the declaration of
// RendererBackend. Neighbours with equal signatures, such as glb_set_dither and
// glb_set_skip_field, could be swapped without a complaint from the compiler.
const RendererBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_set_skip_field,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // hd_texture_note: only the recording table fills it
    nullptr,  // vram_upload_open: only the recording table fills it
    glb_wide_feedback_rect,
    depth24_upload_policy_slot,
};
