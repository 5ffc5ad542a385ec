// The internal scale the VRAM surface is kept at: the requested scale lowered
// until the 1024·S x 512·S surface fits the GL size limits and a memory
// budget, and the surfaces that hold VRAM on the GPU.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "render/gl/gl_internal.h"

namespace glr {

// choose_scales turns s_req_scale into s_hr_scale, the scale VRAM is held at, and s_out_scale, the
// scale of the displayed area. The two differ only when high-resolution windows are in use.
// alloc_vram_surfaces may lower both, and records in s_hr_alloc the scale that was really
// allocated, 0 after a failure.
int s_req_scale = 1, s_hr_scale = 1, s_out_scale = 1, s_alloc_scale = 0, s_hr_alloc = 0;
// Reason bits: 1 texture limit, 2 memory budget, 4 the ceiling of 32. With windows in use, bit 1
// only says that the window scale is below the requested one. s_gl_max_dim is 0 when no limit is
// known.
int s_scale_clamp_reason = 0, s_scale_alloc_retries = 0, s_gl_max_dim = 0;
uint64_t s_vram_budget = 0;
// Equals 0.5 / S - 1/64 at S = 1. The raster shaders recover S from it as 0.5 / (shift + 1/64), so
// a shift must keep this form.
float s_shift_hr = 0.484375f, s_shift_hi = 0.484375f;
GLuint s_hr_tex = 0, s_hr_fbo = 0, s_hr_rb = 0;
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
int s_scratch_w = 0, s_scratch_h = 0, s_scratch_refused_logged = 0;
GLuint s_up_tex = 0, s_raw_tex = 0, s_raw_fbo = 0, s_raw_pbo = 0;

namespace {

// Leaves the new texture bound, which the one-texel uploads in alloc_vram_surfaces depend on. The
// contents start undefined, and a failed allocation shows only in glGetError.
GLuint new_texture(GLenum internal, int w, int h, GLenum format, GLenum type) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  texture_nearest_clamp();
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, format, type, nullptr);
  return t;
}

// Frees only what depends on the scale, so the 1x textures survive a retry. Zeroing the names
// makes a second call do nothing.
void delete_surface() {
  if (s_hr_fbo) p_glDeleteFramebuffers(1, &s_hr_fbo);
  if (s_scratch_fbo) p_glDeleteFramebuffers(1, &s_scratch_fbo);
  if (s_hr_rb) p_glDeleteRenderbuffers(1, &s_hr_rb);
  if (s_hr_tex) glDeleteTextures(1, &s_hr_tex);
  if (s_scratch_tex) glDeleteTextures(1, &s_scratch_tex);
  s_hr_fbo = s_scratch_fbo = s_hr_rb = s_hr_tex = s_scratch_tex = 0;
  s_scratch_w = s_scratch_h = 0;
}

}  // namespace

// Needs a current GL context, and must run before alloc_vram_surfaces, which starts from the
// s_hr_scale set here.
void choose_scales() {
  // 1. The smallest positive GL size limit; the variable can only lower it.
  GLint limits[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits[0]);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limits[1]);
  // This query writes two values, width and height, so it fills limits[2] and limits[3].
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, &limits[2]);
  drain_gl_errors();
  int limit = 0;
  // A limit still at 0 was not reported and is skipped. For example 16384, 16384, 32768, 32768
  // gives 16384.
  for (GLint v : limits)
    if (v > 0 && (limit == 0 || v < limit)) limit = v;
  limit = gl_max_dim_apply(limit, psx::env_get("PSX_GL_MAX_DIM"));
  s_gl_max_dim = limit;
  // 2.
  s_vram_budget = gl_vram_budget_parse(psx::env_get("PSX_GL_VRAM_BUDGET_MB"));
  // The full surface, or VRAM at 1x with high-resolution windows:
  // PSX_GL_HIRES_WINDOW "0..." never, "1..." forced, else allowed.
  hiw_forget();
  s_hiw = s_hiw_last_x0 = s_hiw_last_x1 = 0;
  s_hiw_refused_logged = s_hiw_scratch_refused_logged = s_scratch_refused_logged = 0;
  s_hiw_grows = 0;
  const char first = psx::env_first("PSX_GL_HIRES_WINDOW");
  // Only the first character counts. Policy 2 takes a window only if it allows a higher scale than
  // the full surface.
  const int policy = first == '0' ? 0 : (first == '1' ? 1 : 2);
  GlScaleChoice c{};
  char line[512];
  gl_scale_choose(s_req_scale, s_gl_max_dim, s_vram_budget, policy, &c, line, sizeof line);
  if (line[0]) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
  s_hr_scale = c.hr_scale;
  s_out_scale = c.out_scale;
  s_hiw = c.windows;
  s_scale_clamp_reason = c.reason;
  s_scale_alloc_retries = 0;
}

// Returns 1 once everything sized by the scale exists, 0 if even 1x fails or the word framebuffer
// can't be made.
int alloc_vram_surfaces() {
  // 5. The 1x upload and word textures.
  s_up_tex = new_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
  const uint32_t zero_rgba = 0;
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero_rgba);
  s_raw_tex = new_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  const uint16_t zero_word = 0;
  // One 16-bit texel makes a 2-byte row. The GL default of 4 is put back for the RGBA uploads.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glFinish();
  // 6. The VRAM surface, one scale lower after each failure.
  for (;;) {
    const int S = s_hr_scale;
    // An error left from earlier calls would be read below as a failed allocation and cost a scale
    // step.
    drain_gl_errors();
    s_hr_tex = new_texture(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    // The scratch stops growing at 2048 a side: 1024x512 at 1x, 2048x1024 at 2x, 2048x2048 from 4x
    // up.
    s_scratch_w = std::min(1024 * S, 2048);
    s_scratch_h = std::min(512 * S, 2048);
    s_scratch_tex = new_texture(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &s_hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
    // The first glGetError covers the storage calls, the second the framebuffer setup. Storage
    // that ran out of memory is thus caught before it is attached.
    if (glGetError() == GL_NO_ERROR && make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb) &&
        make_fbo(&s_scratch_fbo, s_scratch_tex, 0) && glGetError() == GL_NO_ERROR) {
      s_hr_alloc = S;
      break;
    }
    delete_surface();
    s_hr_alloc = 0;
    if (S < 2) return 0;
    std::printf("kestralon: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S,
                512 * S, S, S - 1);
    std::fflush(stdout);
    ++s_scale_alloc_retries;
    // With windows in use S is 1, so a failure returns above and the window scale in s_out_scale
    // is not overwritten here.
    s_hr_scale = s_out_scale = S - 1;
  }
  // 7.
  if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return 0;
  if (s_hiw) hiw_make_scratch();
  return 1;
}

}  // namespace glr

using namespace glr;

// Gives bytes from a count of MiB: "512" becomes 536870912. Null, empty or non-numeric text gives
// 2048 MiB, and "0" gives 0, which gl_scale_choose takes as no limit.
uint64_t gl_vram_budget_parse(const char* text) {
  constexpr uint64_t kDefault = 2048ull << 20;
  if (!text || !*text) return kDefault;
  uint64_t value = 0;
  const char* p = text;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
    // Bounds value so that neither the next multiplication nor the shift by 20 can overflow.
    // Digits left unread then select the default.
    if (value > 16777216ull) break;
  }
  if (*p != '\0') return kDefault;
  return value << 20;
}

// Text that gives no positive number changes nothing, nor does one above the limit. With limit 0
// (unknown), a positive value that fits an int is taken.
int gl_max_dim_apply(int limit, const char* text) {
  if (!text) return limit;
  const long v = std::strtol(text, nullptr, 10);
  if (v > 0 && v <= 0x7FFFFFFF && (limit == 0 || v < limit)) return static_cast<int>(v);
  return limit;
}

// Works without GL calls. Requested 16 with a 8192 limit and 2048 MiB: the full surface needs
// 16384 texels, so it drops to 8x, but a 512x320 window at 16x is 8192x5120 and 320 MiB. Under
// policy 2 the window wins: VRAM at 1x, output at 16x, reason 0.
void gl_scale_choose(int requested, int max_dim, uint64_t budget, int window_policy, GlScaleChoice* out,
                     char* line, size_t line_size) {
  auto fits = [&](uint64_t bytes) { return budget == 0 || budget >= bytes; };
  const int W = max_dim;
  int reason = 0;
  int S = requested;
  if (S > 32) {
    S = 32;
    reason |= 4;
  } else if (S < 1) {
    S = 1;
  }
  const int clamped = S;
  // 1x is the floor and is not tested against the limits, so a failure there shows up only on
  // allocation.
  int full = 1;
  for (int k = S; k >= 2; --k) {
    const bool dim_ok = W == 0 || 1024 * k <= W;
    // 4194304 is 1024 x 512 pixels at 8 bytes, four of colour and four of depth and stencil. The
    // scratch surface is not counted.
    const bool mem_ok = fits(static_cast<uint64_t>(k) * k * 4194304ull);
    if (dim_ok && mem_ok) {
      full = k;
      break;
    }
    if (!dim_ok) reason |= 1;
    if (!mem_ok) reason |= 2;
  }
  GlScaleChoice c{};
  c.hr_scale = c.out_scale = full;
  c.reason = reason;
  if (line && line_size) line[0] = '\0';
  int window = 0;
  if (clamped >= 2) {
    for (int k = clamped; k >= 2; --k) {
      // The same 8 bytes a pixel for a 512k x 320k window: 1310720 = 512 x 320 x 8.
      if ((W == 0 || (512 * k <= W && 320 * k <= W)) && fits(static_cast<uint64_t>(k) * k * 1310720ull)) {
        window = k;
        break;
      }
    }
  }
  const unsigned long long mib = static_cast<unsigned long long>(budget >> 20);
  if (window && window_policy != 0 && (window > full || window_policy == 1)) {
    if (line)
      std::snprintf(line, line_size,
                    "kestralon: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture "
                    "%d, budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution "
                    "window)\n",
                    requested, full, W, mib, window);
    c.windows = 1;
    c.out_scale = window;
    c.hr_scale = 1;
    c.reason = window < requested ? 1 : 0;
  } else if (full != requested && line) {
    std::snprintf(line, line_size,
                  "kestralon: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                  requested, full, (reason & 1) ? "texture limit " : "", (reason & 2) ? "memory budget " : "",
                  (reason & 4) ? "ceiling " : "", W, mib);
  }
  *out = c;
}
