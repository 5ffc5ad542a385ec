// Render passes on the OpenGL back end: the transaction over a VRAM
// rectangle (backup, journal of writes outside it, restore, verification)
// and the stereo and multi-view sets passes fill, publish and present.
//
// A pass must leave the drawn VRAM exactly as it found it: the internal-
// scale picture with its mask stencil, the 1x packed copy, the CPU copy and
// the dirty bookkeeping that decides what is uploaded or presented next.
#include "render/gl/gl_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "base/atomic_write.h"
#include "base/png_stored.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_fit.h"
#include "render/gl/thread/render_thread.h"
#include "widescreen/render_pass.h"
#include "sdl/psx_sdl.h"

namespace glr {

// 1 after a restore that put everything back: the backup still matches VRAM and a begin with reuse
// may skip the copies. A kept pass, a fresh backup and pass_forget_gl clear it.
int s_pb_valid = 0;

// Negative until verify_mode reads the environment.
int s_pass_verify = -1;

namespace {

// ---- The open pass ----
int s_pass_local = 0;
// The kind given to transaction_begin; gl_renderer_pass_end captures a generation for kind 0
// alone.
int s_pass_kind = 0;

// ---- The backup of the rectangle ----
struct ColorSurface {
  GLuint tex = 0, rb = 0, fbo = 0;
  int w = 0, h = 0;
};
// The internal-scale rectangle (colour and mask stencil) and its 1x copy.
GLuint s_pb_hr_tex = 0, s_pb_hr_rb = 0, s_pb_hr_fbo = 0;
// Exact sizes rather than capacities: pass_make_color_fbo recreates the surfaces whenever the
// wanted size differs.
int s_pb_hr_w = 0, s_pb_hr_h = 0;
GLuint s_pb_raw_tex = 0, s_pb_raw_fbo = 0;
int s_pb_raw_w = 0, s_pb_raw_h = 0;
// The native-wide rows of the rectangle (whole wide width) in pixels, the
// wide target they came from (0: none) and its scale.
GLuint s_pb_wide_tex = 0, s_pb_wide_rb = 0, s_pb_wide_fbo = 0;
int s_pb_wide_w = 0, s_pb_wide_h = 0;
// Also part of the reuse test and of the restore: the wide rows go back only if the slot still
// holds this same framebuffer.
GLuint s_pb_wide_src = 0;
int s_pb_wide_scale = 0;
// The CPU VRAM rows of the rectangle (capacity in pixels).
uint16_t* s_pb_cpu = nullptr;
size_t s_pb_cpu_cap = 0;
// From here down to the last present rectangle: a snapshot of the renderer's bookkeeping, taken at
// every begin and written back at every restore.
Rect s_pb_cpu_dirty{}, s_pb_pack_dirty{};
uint64_t s_pb_present_dirty[32];
int s_pb_up_n = 0;
UploadRect s_pb_up_rects[16];
int s_pb_gpu_dirty = 0, s_pb_stencil_valid = 1, s_pb_force_present = 0;
int s_pb_last_path = -1, s_pb_last_dx = 0, s_pb_last_dy = 0, s_pb_last_dw = 0, s_pb_last_dh = 0;
// The rectangle and internal scale the pixels were saved for; a begin must match all five to reuse
// them.
int s_pb_x = 0, s_pb_y = 0, s_pb_w = 0, s_pb_h = 0, s_pb_scale = 0;
uint64_t s_pb_reused = 0;

// ---- The journal of writes outside the rectangle ----
// One journaled write's surfaces: its internal-scale pixels (colour and
// stencil) and its 1x pixels.
struct PassJournalEntry {
  // The surfaces outlive the pass, so a later write of the same size in the same slot allocates
  // nothing.
  GLuint hr_tex, hr_rb, hr_fbo, raw_tex, raw_fbo;
  int32_t hr_w, hr_h, raw_w, raw_h;
};
PassJournalEntry s_pj[kRenderPassJournalEntries];
// Holds the rectangles and the CPU pixels. Entry i here belongs to s_pj[i], and its count tells
// how many surfaces are in use.
RenderPassJournal s_pj_cpu{};
uint64_t s_pj_total = 0;
// Counts the writes refused during a pass, not those journaled.
uint32_t s_pass_leaks = 0;

// ---- Verification ----
uint8_t* s_pv_hr = nullptr;
size_t s_pv_hr_cap = 0;
uint16_t* s_pv_raw = nullptr;
size_t s_pv_raw_cap = 0;
uint64_t s_pv_cpu_hash = 0;
// Result of the last verification; stays 1 while verification is off.
int s_pv_ok = 1;

// Negative until the environment is read; gl_renderer_pass_force_refuse can set it directly.
int s_pass_force_refuse = -1;
RenderPassGlDiag s_pass_begin_diag{};

// ---- View sets ----
struct StereoViewSet {
  ColorSurface view[4];
  int32_t rect[4];
  // One bit per view staged without a GL error; publishing needs the exact full set, 3 for a pair,
  // 7 for three views, 15 for four.
  int32_t mask;
  int32_t views;
  // The second stamp is the one handed to the freshness callback.
  uint64_t stamp[2];
  // Twelve bytes per view, so four views fill all 48 and a pair uses the first 24.
  uint8_t params[48];
};
// Double buffered: passes fill the staging set while the front set is presented, and publishing
// swaps the index instead of copying pixels.
StereoViewSet s_stereo_pair[2];
int s_stereo_current = 0;
int s_stereo_valid = 0;
// 0 off, 1 stereo pair, 2 local pair, 3 local grid of four, 4 local triple.
int s_stereo_mode = 0;
uint64_t s_stereo_presents = 0;
uint64_t s_local_commits = 0;
// The read-back surface of a staged stereo pair (both eyes, one above the
// other).
GLuint s_capture_read_tex = 0, s_capture_read_fbo = 0;
int s_capture_read_w = 0, s_capture_read_h = 0;
GLuint s_local_shared_tex = 0;
int s_local_shared_w = 0, s_local_shared_h = 0;
// Asked with the second stamp before each presentation of a set; null means no such test.
int (*s_stereo_fresh)(uint64_t) = nullptr;
int s_xr_mirror = -2;  // -2: not yet read

// Stereo dumps.
char s_stereo_dump_dir[400];
int s_stereo_dump_left = 0;
GlStereoCaptureRecord s_stereo_captures[100];
int s_stereo_capture_count = 0;

// XOR with 1 picks the other of the two sets, so after a publish the former front becomes the
// staging set.
StereoViewSet& staging() { return s_stereo_pair[s_stereo_current ^ 1]; }
StereoViewSet& front() { return s_stereo_pair[s_stereo_current]; }

// Looks at the first character alone: unset, empty and anything starting with 0 are off, any other
// text is on.
bool env_on(const char* v) { return v && v[0] && v[0] != '0'; }

int force_refused() {
  if (s_pass_force_refuse < 0) {
    s_pass_force_refuse = env_on(std::getenv("PSX_RENDER_PASS_REFUSE")) ? 1 : 0;
    if (s_pass_force_refuse)
      std::fprintf(stderr, "kestralon: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
  }
  return s_pass_force_refuse;
}

int verify_mode() {
  if (s_pass_verify < 0) s_pass_verify = env_on(std::getenv("PSX_RENDER_PASS_VERIFY")) ? 1 : 0;
  return s_pass_verify;
}

void take_context(const char* name) { handover(name); }

bool display_24bit() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  return d.depth24 != 0;
}

// Pending drawing and uploads, counted under the caller's flush sites.
void flush_all(int flat_site, int tex_site) {
  flush_batches(flat_site, tex_site);
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
}

// GL may hold several error flags and each call clears one, so this loops until none is left.
void drain_errors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

// A colour texture (and a depth-stencil renderbuffer when `rb` is given)
// with its framebuffer at w x h; kept when the size is unchanged. 1 when
// complete; on failure the stored size is 0.
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* out_w, int* out_h, int w, int h, GLint internal,
                        GLenum format, GLenum type) {
  if (*fbo && *out_w == w && *out_h == h) return 1;
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
  if (*tex) glDeleteTextures(1, tex);
  *tex = *fbo = 0;
  if (rb) *rb = 0;
  *out_w = *out_h = 0;
  // Takes an error pending from earlier work off first, so that gl_error below tells about this
  // allocation.
  s_pass_begin_diag.gl_error_before = static_cast<int32_t>(glGetError());
  glGenTextures(1, tex);
  glBindTexture(GL_TEXTURE_2D, *tex);
  texture_nearest_clamp();
  glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (rb) {
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  ++s_pass_allocs;
  const int ok = make_fbo(fbo, *tex, rb ? *rb : 0);
  s_pass_begin_diag.gl_error = static_cast<int32_t>(glGetError());
  s_pass_begin_diag.fbo_status = static_cast<int32_t>(s_last_fbo_status);
  // The names stay stored on failure while the size stays 0, so the next call finds a mismatch,
  // deletes them and tries again.
  if (!ok || s_pass_begin_diag.gl_error != GL_NO_ERROR) return 0;
  *out_w = w;
  *out_h = h;
  return 1;
}

// The same for a view set's surface.
int make_surface(ColorSurface* s, int with_rb, int w, int h, GLint internal, GLenum format, GLenum type) {
  // A null renderbuffer pointer makes a surface without depth and stencil.
  return pass_make_color_fbo(&s->tex, with_rb ? &s->rb : nullptr, &s->fbo, &s->w, &s->h, w, h, internal, format,
                             type);
}

void free_surface(ColorSurface* s) {
  if (s->fbo) p_glDeleteFramebuffers(1, &s->fbo);
  if (s->rb) p_glDeleteRenderbuffers(1, &s->rb);
  if (s->tex) glDeleteTextures(1, &s->tex);
  *s = ColorSurface{};
}

// Copies 1:1. The scissor is off because it would clip the blit, and GL_NEAREST is the filter GL
// demands for stencil and integer colour. Framebuffer 0 is left bound, so callers must bind their
// own target afterwards.
void pass_blit(GLuint read_fb, GLuint draw_fb, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
  hiw_flush_pending();
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fb);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fb);
  p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

uint64_t cpu_vram_hash() {
  uint64_t hash = 0x14650FB0739D0383ull;
  const uint16_t* v = s_vram;
  // 131072 words of 8 bytes are 1 MiB, the whole 1024 x 512 copy at 2 bytes a pixel. The
  // multiplication after each XOR makes the order of words count.
  for (int i = 0; i < 131072; ++i) {
    uint64_t word;
    std::memcpy(&word, v + i * 4, 8);
    hash = (hash ^ word) * 0x100000001B3ull;
  }
  return hash;
}

// Grows a buffer to `need` elements (capacity in elements); false, with the
// buffer freed and the capacity 0, when it cannot.
template <class T>
bool grow_buffer(T** p, size_t* cap, size_t need) {
  // Grows to exactly the size asked for and never shrinks, so a capacity can exceed what the
  // current rectangle needs.
  if (need <= *cap) return true;
  auto* g = static_cast<T*>(std::realloc(*p, need * sizeof(T)));
  // A failed realloc leaves the old block allocated, so it is freed here.
  if (!g) {
    std::free(*p);
    *p = nullptr;
    *cap = 0;
    return false;
  }
  *p = g;
  *cap = need;
  return true;
}

// Reads the pass rectangle back: its internal-scale RGBA8 pixels and its
// 1x R16UI pixels, into buffers grown to fit. False when they cannot grow.
bool pass_verify_read(uint8_t** hr, size_t* hr_cap, uint16_t** raw, size_t* raw_cap) {
  // Uses s_pass_x to s_pass_h, which must be set before the call. A 320 x 240 pass at scale 4
  // needs 1280 x 960 x 4 = 4915200 bytes for the internal picture.
  const int S = s_hr_scale;
  if (!grow_buffer(hr, hr_cap, static_cast<size_t>(s_pass_w) * S * s_pass_h * S * 4) ||
      !grow_buffer(raw, raw_cap, static_cast<size_t>(s_pass_w) * s_pass_h))
    return false;
  // Rows are packed without padding: an odd width of 16-bit pixels is not a multiple of the
  // default alignment of 4, which is put back below.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glReadPixels(s_pass_x * S, s_pass_y * S, s_pass_w * S, s_pass_h * S, GL_RGBA, GL_UNSIGNED_BYTE, *hr);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *raw);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return true;
}

int refuse_begin(const char* reason) {
  s_pass_begin_diag.reason = reason;
  return 0;
}

// kind 0 a plain pass (its generation), 1 a stereo eye, 2 a local view, 3 a
// view of a local pair, triple or grid.
int transaction_begin(int x, int y, int w, int h, int reuse, int kind, int open_generation = 0,
                      uint32_t period = 0) {
  // Cleared first, so after a refusal the record describes this attempt and nothing of an earlier
  // one.
  s_pass_begin_diag = RenderPassGlDiag{};
  s_pass_begin_diag.reason = "";
  s_pass_begin_diag.resource = "";
  // Each kind has its own conditions; a nonzero code becomes the refusal "gl_status" once the
  // record is filled in.
  const int code = kind == 0   ? gl_renderer_pass_unavailable()
                   : kind == 1 ? gl_renderer_stereo_unavailable()
                   : kind == 2 ? gl_renderer_local_view_unavailable()
                               : gl_renderer_local_pair_unavailable();
  // A view of a pair or grid counts as local only in dual mode; gl_renderer_local_view_end accepts
  // no pass without this mark.
  const int local = kind == 2 || (kind == 3 && s_cpu_auth_dual);
  InterpPassView iv{};
  interp_pass_view(&iv);
  s_pass_begin_diag.status = code;
  s_pass_begin_diag.open_generation = open_generation;
  s_pass_begin_diag.active = s_pass_active;
  s_pass_begin_diag.hires_scale = s_hr_scale;
  s_pass_begin_diag.output_scale = s_out_scale;
  s_pass_begin_diag.source_path = iv.source_path;
  s_pass_begin_diag.requested_w = iv.w;
  s_pass_begin_diag.requested_h = iv.h;
  if (kind == 0) {
    // The generation passes write: a new one for an opening pass.
    if (open_generation) {
      // Bit i of live stands for generation i, and orders holds their order numbers. A negative
      // answer keeps the write generation as it was.
      uint32_t live = 0;
      uint64_t orders[kPassGenerations];
      for (int i = 0; i < kPassGenerations; ++i) {
        orders[i] = s_pgen[i].order;
        if (s_pgen[i].live) live |= 1u << i;
      }
      const int g = render_pass_generation_write(s_pgen_cur, live, orders, kPassGenerations);
      if (g >= 0) s_pgen_write = g;
    }
    const PassGeneration& g = s_pgen[s_pgen_write];
    s_pass_begin_diag.generation = s_pgen_write;
    s_pass_begin_diag.valid = g.live;
    s_pass_begin_diag.promoted = g.promoted;
    s_pass_begin_diag.gen_x = g.cap[0];
    s_pass_begin_diag.gen_y = g.cap[1];
    s_pass_begin_diag.gen_w = g.cap[2];
    s_pass_begin_diag.gen_h = g.cap[3];
  } else {
    s_pass_begin_diag.requested_w = w;
    s_pass_begin_diag.requested_h = h;
  }
  if (code) return refuse_begin("gl_status");
  if (s_pass_active) return refuse_begin("gl_active");
  // Exclusive ends may touch the edge: x = 704 with w = 320 ends at 1024 and is accepted, x = 705
  // is refused.
  if (!(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 1024 && y + h <= 512)) return refuse_begin("rect_range");
  s_pass_allocs_begin = s_pass_allocs;
  // Pending drawing and uploads belong to the state before the pass, so they must reach VRAM
  // before it is backed up.
  flush_all(9160, 9161);
  s_pass_begin_diag.capture_w = w;
  s_pass_begin_diag.capture_h = h;
  if (kind == 0)
    if (const char* why = pass_gen_begin(x, y, w, h, open_generation, period, &s_pass_begin_diag))
      return refuse_begin(why);
  if (kind == 1 || kind == 3) {
    // Every view of a set writes the rectangle again; the present path later compares its size
    // with the frame shown.
    StereoViewSet& st = staging();
    st.rect[0] = x;
    st.rect[1] = y;
    st.rect[2] = w;
    st.rect[3] = h;
  }
  const int S = s_hr_scale;
  // The native-wide target drawn for this frame buffer, which a pass draws
  // as well.
  const int wslot = g_wide_w > 0 ? wide_slot_of(x) : -1;
  const GLuint wide_src = wslot >= 0 ? s_wide_fbo[wslot] : 0;
  // Matching numbers do not prove that the pixels are unchanged: s_pb_valid and the caller's reuse
  // flag vouch for that.
  if (reuse && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h && s_pb_scale == S &&
      s_pb_wide_src == wide_src) {
    ++s_pb_reused;
  } else {
    // Stays 0 until a restore succeeds in full, so a refusal part way through never leaves a
    // half-filled backup open to reuse.
    s_pb_valid = 0;
    s_pass_begin_diag.resource = "backup_hr";
    if (!pass_make_color_fbo(&s_pb_hr_tex, &s_pb_hr_rb, &s_pb_hr_fbo, &s_pb_hr_w, &s_pb_hr_h, w * S, h * S, GL_RGBA8,
                             GL_RGBA, GL_UNSIGNED_BYTE))
      return refuse_begin("backup_hr");
    s_pass_begin_diag.resource = "backup_raw";
    if (!pass_make_color_fbo(&s_pb_raw_tex, nullptr, &s_pb_raw_fbo, &s_pb_raw_w, &s_pb_raw_h, w, h, GL_R16UI,
                             GL_RED_INTEGER, GL_UNSIGNED_SHORT))
      return refuse_begin("backup_raw");
    s_pass_begin_diag.resource = "";
    pass_blit(s_hr_fbo, s_pb_hr_fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_raw_fbo, s_pb_raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    // Zero until the copy is done, which keeps a restore from writing wide rows that were not
    // saved for this pass.
    s_pb_wide_src = 0;
    if (wide_src) {
      // A wide target can have a scale of its own; the internal scale stands in when none is
      // recorded.
      const int WS = s_wide_as[wslot] > 0 ? s_wide_as[wslot] : S;
      s_pass_begin_diag.resource = "backup_wide";
      if (!pass_make_color_fbo(&s_pb_wide_tex, &s_pb_wide_rb, &s_pb_wide_fbo, &s_pb_wide_w, &s_pb_wide_h, g_wide_w * WS,
                               h * WS, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
        return refuse_begin("backup_wide");
      s_pass_begin_diag.resource = "";
      pass_blit(wide_src, s_pb_wide_fbo, 0, y * WS, 0, 0, g_wide_w * WS, h * WS,
           GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      s_pb_wide_src = wide_src;
      s_pb_wide_scale = WS;
    }
    if (!grow_buffer(&s_pb_cpu, &s_pb_cpu_cap, static_cast<size_t>(w) * h)) return refuse_begin("backup_cpu");
    // The backup is packed at w pixels a row while VRAM rows are 1024 apart, hence one copy per
    // row.
    for (int r = 0; r < h; ++r)
      std::memcpy(&s_pb_cpu[static_cast<size_t>(r) * w], s_vram + (y + r) * 1024 + x, static_cast<size_t>(w) * 2);
    s_pb_x = x;
    s_pb_y = y;
    s_pb_w = w;
    s_pb_h = h;
    s_pb_scale = S;
  }
  // The bookkeeping is saved at every begin: it is what the pass changes
  // whether or not the pixels were backed up afresh.
  s_pb_cpu_dirty = s_cpu_dirty;
  s_pb_pack_dirty = s_pack_dirty;
  std::memcpy(s_pb_present_dirty, s_present_dirty, sizeof(s_pb_present_dirty));
  s_pb_up_n = s_up_nrects;
  std::memcpy(s_pb_up_rects, s_up_rects, sizeof(s_pb_up_rects));
  s_pb_gpu_dirty = s_gpu_dirty;
  s_pb_stencil_valid = s_stencil_valid;
  s_pb_force_present = s_force_present_remaining;
  s_pb_last_path = s_last_present_path;
  s_pb_last_dx = s_last_dx;
  s_pb_last_dy = s_last_dy;
  s_pb_last_dw = s_last_dw;
  s_pb_last_dh = s_last_dh;

  // Set ahead of the verification read, which takes its rectangle from these fields.
  s_pass_x = x;
  s_pass_y = y;
  s_pass_w = w;
  s_pass_h = h;
  if (verify_mode()) {
    if (!pass_verify_read(&s_pv_hr, &s_pv_hr_cap, &s_pv_raw, &s_pv_raw_cap)) s_pv_ok = 0;
    s_pv_cpu_hash = cpu_vram_hash();
  }
  // Empties the list but keeps the surfaces in s_pj for the writes to come.
  s_pj_cpu.count = 0;
  // Set last, so a begin refused above leaves no pass open and needs no matching end.
  s_pass_active = 1;
  s_pass_local = local;
  s_pass_kind = kind;
  return 1;
}

// With keep set, the new internal-scale colour survives, in the wide target too, while the
// stencils, the 1x copy, the CPU rows and the bookkeeping go back to their state at begin.
void transaction_restore_ex(int keep) {
  if (!s_pass_active) return;
  const int S = s_hr_scale;
  // 1. Journaled writes, newest first.
  for (int i = s_pj_cpu.count - 1; i >= 0; --i) {
    // Overlapping writes need this order: a later entry saved pixels the earlier write had already
    // changed, so the oldest entry must be copied back last.
    const int jx = s_pj_cpu.x[i], jy = s_pj_cpu.y[i], jw = s_pj_cpu.w[i], jh = s_pj_cpu.h[i];
    pass_blit(s_pj[i].hr_fbo, s_hr_fbo, 0, 0, jx * S, jy * S, jw * S, jh * S,
         GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_pj[i].raw_fbo, s_raw_fbo, 0, 0, jx, jy, jw, jh, GL_COLOR_BUFFER_BIT);
  }
  // The same undo for the CPU copy.
  render_pass_journal_rollback(&s_pj_cpu, s_vram, 1024);
  // 2. The rectangle: a kept picture keeps its colour, never its stencil.
  pass_blit(s_pb_hr_fbo, s_hr_fbo, 0, 0, s_pass_x * S, s_pass_y * S, s_pass_w * S, s_pass_h * S,
       keep ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
  pass_blit(s_pb_raw_fbo, s_raw_fbo, 0, 0, s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_COLOR_BUFFER_BIT);
  // 3. The native-wide rows, while that target still serves the frame
  // buffer; its drawn extent then covers the restored rows.
  if (s_pb_wide_src) {
    // The slot is looked up again because the wide target may have been replaced while the pass
    // was open.
    const int slot = g_wide_w > 0 ? wide_slot_of(s_pass_x) : -1;
    if (slot >= 0 && s_wide_fbo[slot] == s_pb_wide_src) {
      const int WS = s_pb_wide_scale;
      pass_blit(s_pb_wide_fbo, s_pb_wide_src, 0, 0, 0, s_pass_y * WS, s_pb_wide_w, s_pb_wide_h,
           keep ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
      const int y0 = std::clamp(s_pass_y, 0, 512), y1 = std::clamp(s_pass_y + s_pass_h, 0, 512);
      // An empty span is replaced, not merged: joining rows 240..480 with an empty 0..0 would
      // wrongly stretch to 0..480. A span with content grows to the union.
      if (s_wst_x0[slot] >= s_wst_x1[slot] || s_wst_y0[slot] >= s_wst_y1[slot]) {
        s_wst_x0[slot] = 0, s_wst_x1[slot] = g_wide_w, s_wst_y0[slot] = y0, s_wst_y1[slot] = y1;
      } else {
        s_wst_x0[slot] = 0, s_wst_x1[slot] = std::max(s_wst_x1[slot], g_wide_w);
        s_wst_y0[slot] = std::min(s_wst_y0[slot], y0), s_wst_y1[slot] = std::max(s_wst_y1[slot], y1);
      }
    }
  }
  // 4.
  for (int r = 0; r < s_pass_h; ++r)
    std::memcpy(s_vram + (s_pass_y + r) * 1024 + s_pass_x, &s_pb_cpu[static_cast<size_t>(r) * s_pass_w],
                static_cast<size_t>(s_pass_w) * 2);
  // Undoes whatever the pass and the copies above did to the dirty state, so nothing of the pass
  // is uploaded or presented as new content.
  s_cpu_dirty = s_pb_cpu_dirty;
  s_pack_dirty = s_pb_pack_dirty;
  std::memcpy(s_present_dirty, s_pb_present_dirty, sizeof(s_pb_present_dirty));
  s_up_nrects = s_pb_up_n;
  std::memcpy(s_up_rects, s_pb_up_rects, sizeof(s_pb_up_rects));
  s_gpu_dirty = s_pb_gpu_dirty;
  s_stencil_valid = s_pb_stencil_valid;
  s_force_present_remaining = s_pb_force_present;
  s_last_present_path = s_pb_last_path;
  s_last_dx = s_pb_last_dx;
  s_last_dy = s_pb_last_dy;
  s_last_dw = s_pb_last_dw;
  s_last_dh = s_pb_last_dh;
  s_pass_active = 0;
  s_pass_local = 0;
  // 5-7.
  s_pb_valid = keep ? 0 : 1;
  if (keep) {
    // The restored dirty map knows nothing of the kept picture, so its rectangle is marked here;
    // the last column and row are inclusive.
    present_dirty_mark(s_pass_x, s_pass_y, s_pass_x + s_pass_w - 1, s_pass_y + s_pass_h - 1);
    // A kept picture differs from the one at begin on purpose, so there is nothing to compare.
    s_pv_ok = 1;
  } else if (verify_mode()) {
    // Read back into buffers of their own, compared with those read at begin.
    uint8_t* hr = nullptr;
    uint16_t* raw = nullptr;
    // Starting from zero, these capacities end up as the exact sizes read and serve as compare
    // lengths; the buffers filled at begin may be larger from an earlier pass.
    size_t hr_cap = 0, raw_cap = 0;
    const bool read = s_pv_hr && s_pv_raw && pass_verify_read(&hr, &hr_cap, &raw, &raw_cap);
    s_pv_ok = read && hr_cap <= s_pv_hr_cap && raw_cap <= s_pv_raw_cap &&
                      std::memcmp(hr, s_pv_hr, hr_cap) == 0 && std::memcmp(raw, s_pv_raw, raw_cap * 2) == 0 &&
                      cpu_vram_hash() == s_pv_cpu_hash
                  ? 1
                  : 0;
    std::free(hr);
    std::free(raw);
  }
}

int common_unavailable(bool always_24bit) {
  // Called for its side effect: it reads the environment and prints the notice even if an early
  // return below hides the result.
  force_refused();
  if (!s_ctx || !s_raster_ok || !s_hr_fbo) return 1;
  // On the render thread the 24-bit test is skipped unless the caller asks for it everywhere.
  if ((always_24bit || !rt_on_render_thread()) && display_24bit()) return 1;
  return 0;
}

// The published set the present path may show now: its view count, or 0.
int presentable_views(int w, int h) {
  if (!s_stereo_valid || s_stereo_mode == 0 || s_pass_active) return 0;
  const StereoViewSet& f = front();
  // A stale set is refused here and the caller gets 0 views, but the set stays published and may
  // be asked about again.
  if (s_stereo_fresh && !s_stereo_fresh(f.stamp[1])) return 0;
  const int need = s_stereo_mode == 3 ? 4 : s_stereo_mode == 4 ? 3 : 2;
  if (f.views != need) return 0;
  // Also refuses a set drawn at another internal scale: a 320 wide frame at scale 4 needs views
  // 1280 wide.
  if (f.rect[2] != w || f.rect[3] != h || w * s_hr_scale != f.view[0].w) return 0;
  const int unavailable = s_stereo_mode == 1 ? gl_renderer_stereo_unavailable() : gl_renderer_local_pair_unavailable();
  return unavailable ? 0 : need;
}

int desktop_mirror() {
  // 1, the default, shows the left eye, 2 both, 3 the right and 0 none in particular; words and
  // digits are both accepted. The answer is kept after the first call.
  if (s_xr_mirror == -2) {
    const char* v = std::getenv("PSX_VR_DESKTOP_MIRROR");
    s_xr_mirror = 1;
    if (v && v[0] == '0') s_xr_mirror = 0;
    else if (v && (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2"))) s_xr_mirror = 2;
    else if (v && (!std::strcmp(v, "right") || !std::strcmp(v, "r") || !std::strcmp(v, "3"))) s_xr_mirror = 3;
  }
  return s_xr_mirror;
}

void draw_view(const ColorSurface& v, int cx, int cy, int cw, int ch) {
  if (cw <= 0 || ch <= 0 || !v.tex) return;
  const float S = static_cast<float>(s_hr_scale > 0 ? s_hr_scale : 1);
  // Turns the texture size back into 1x pixels, the unit the quad's source rectangle is given in.
  const float w1 = static_cast<float>(v.w) / S, h1 = static_cast<float>(v.h) / S;
  present_target_quad(v.tex, 0.0f, 0.0f, w1, h1, 0, w1, h1, cx, cy, cw, ch, 1, 1, s_hr_scale);
}

// The eye textures hold the picture's top row first (VRAM rows bottom-up in
// GL terms), so the rows read back are written as they are.
void write_png_rows(const char* path, const uint8_t* rgb, int w, int h) {
  std::string png;
  if (!png_encode_rgb(rgb, w, h, &png) || !psx::atomic_write_file(path, png.data(), png.size(), nullptr))
    std::fprintf(stderr, "kestralon: stereo dump could not write '%s'\n", path);
}

// Writes the eye pictures of a published pair (left, right, side by side).
void dump_pair(const StereoViewSet& set) {
  // The first view's size serves both eyes, which holds because publishing a pair requires equal
  // sizes.
  const int w = set.view[0].w, h = set.view[0].h;
  std::vector<uint8_t> eye[2];
  for (int e = 0; e < 2; ++e) {
    eye[e].resize(static_cast<size_t>(w) * h * 3);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, set.view[e].fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, eye[e].data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  std::vector<uint8_t> sbs(static_cast<size_t>(w) * 2 * h * 3);
  // Each output row is the left row followed by the right one: with w = 1280, row 1 of the right
  // eye starts at (2560 + 1280) * 3 = 11520 bytes.
  for (int r = 0; r < h; ++r)
    for (int e = 0; e < 2; ++e)
      std::memcpy(&sbs[(static_cast<size_t>(r) * 2 * w + static_cast<size_t>(e) * w) * 3],
                  &eye[e][static_cast<size_t>(r) * w * 3], static_cast<size_t>(w) * 3);
  char path[512];
  const unsigned long long id = static_cast<unsigned long long>(set.stamp[0]);
  const char* names[2] = {"left", "right"};
  for (int e = 0; e < 2; ++e) {
    std::snprintf(path, sizeof(path), "%s/p%06llu_%s.png", s_stereo_dump_dir, id, names[e]);
    write_png_rows(path, eye[e].data(), w, h);
  }
  std::snprintf(path, sizeof(path), "%s/p%06llu_sbs.png", s_stereo_dump_dir, id);
  write_png_rows(path, sbs.data(), 2 * w, h);
}

}  // namespace

// ---- Writes during a pass ----

int pass_refuse_write(const char* label, int x, int y, int w, int h) {
  // Returns 0 when the write may go ahead and 1 when the caller must drop it. Outside a pass
  // nothing is held back.
  if (!s_pass_active) return 0;
  int cx = x, cy = y, cw = w, ch = h;
  // The rectangle goes in by pointer and the policy may adjust it, so the journal and the message
  // below use cx to ch. 0 lets the write through, 1 asks for a journal entry first, anything else
  // refuses.
  const int answer = render_pass_vram_policy(&s_pj_cpu, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1, &cx,
                                             &cy, &cw, &ch);
  if (answer == 0) return 0;
  if (answer == 1 && s_pj_cpu.count < kRenderPassJournalEntries) {
    const int n = s_pj_cpu.count;
    const int S = s_hr_scale;
    // Both surfaces are made before anything is recorded, so a failed allocation adds no entry
    // that a restore would try to copy back.
    PassJournalEntry& e = s_pj[n];
    if (pass_make_color_fbo(&e.hr_tex, &e.hr_rb, &e.hr_fbo, &e.hr_w, &e.hr_h, cw * S, ch * S, GL_RGBA8, GL_RGBA,
                            GL_UNSIGNED_BYTE) &&
        pass_make_color_fbo(&e.raw_tex, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, cw, ch, GL_R16UI, GL_RED_INTEGER,
                            GL_UNSIGNED_SHORT)) {
      // Drawing queued before this write must land first, or the saved pixels would lack it.
      flush_all(9096, 9097);
      // The CPU journal must hand out the same index n, since the restore pairs the two lists by
      // position.
      if (render_pass_journal_add(&s_pj_cpu, s_vram, 1024, cx, cy, cw, ch) == n) {
        pass_blit(s_hr_fbo, e.hr_fbo, cx * S, cy * S, 0, 0, cw * S, ch * S,
             GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(s_raw_fbo, e.raw_fbo, cx, cy, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT);
        ++s_pj_total;
        return 0;
      }
    }
  }
  // Reached when the policy refuses, the journal is full or an allocation failed. Every case is
  // counted, the first eight are printed.
  ++s_pass_leaks;
  if (s_pass_leaks <= 8)
    std::fprintf(stderr, "kestralon: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", label, cx, cy, cw,
                 ch, s_pass_x, s_pass_y, s_pass_w, s_pass_h);
  return 1;
}

// Returns 0 with the window untouched when no set fits, so the caller can present the ordinary
// picture. The position is ignored; the set's own rectangle is used.
int stereo_present_view_set(int x, int y, int w, int h) {
  (void)x;
  (void)y;
  const int views = presentable_views(w, h);
  if (!views) return 0;
  const StereoViewSet& f = front();
  int W = 0, H = 0;
  window_size_px(&W, &H);
  // Shape of the whole layout: two 4:3 pictures side by side make 8:3, two rows of them 8:6.
  // Stereo uses the configured aspect, doubled in width.
  int num = 8, den = views == 2 ? 3 : 6;
  if (s_stereo_mode == 1) {
    num = 2 * (s_aspect_num > 0 ? s_aspect_num : 4);
    den = s_aspect_den > 0 ? s_aspect_den : 3;
  }
  int one_eye = -1;
  if (s_stereo_mode == 1 && g_gl_host_link->psx_openxr_session_active && g_gl_host_link->psx_openxr_session_active()) {
    // Mirror modes 0 and 2 leave one_eye at -1, so both eyes are drawn side by side.
    const int m = desktop_mirror();
    if (m == 1) one_eye = 0;
    if (m == 3) one_eye = 1;
  }
  gl_perf_present_enter();
  clear_window(W, H);
  if (one_eye >= 0) {
    const GlViewport vp = gl_fit_aspect(W, H, f.view[one_eye].w, f.view[one_eye].h);
    draw_view(f.view[one_eye], vp.x, vp.y, vp.w, vp.h);
  } else {
    // Fits by width, then by height if that is too tall. At 8:3 a 1920 x 1080 window gives 1920 x
    // 720 at y 180; at 1920 x 600 it gives 1600 x 600 at x 160. The 64-bit product cannot
    // overflow.
    int rw = W, rh = static_cast<int>(static_cast<int64_t>(den) * W / num), rx = 0, ry = 0;
    if (H < rh) {
      rw = static_cast<int>(static_cast<int64_t>(H) * num / den);
      rh = H;
      rx = (W - rw) / 2;
    } else {
      ry = (H - rh) / 2;
    }
    // Halves round down and the second cell takes the rest, so a width of 1365 splits into 682 and
    // 683 without a gap.
    const int hw = rw / 2, hh = rh / 2;
    if (views == 2) {
      draw_view(f.view[0], rx, ry, hw, rh);
      draw_view(f.view[1], rx + hw, ry, rw - hw, rh);
    } else {
      // Views 0 and 1 take the half with the larger y, views 2 and 3 the other; a third view alone
      // is centred in its half.
      draw_view(f.view[0], rx, ry + hh, hw, rh - hh);
      draw_view(f.view[1], rx + hw, ry + hh, rw - hw, rh - hh);
      if (views == 4) {
        draw_view(f.view[2], rx, ry, hw, hh);
        draw_view(f.view[3], rx + hw, ry, rw - hw, hh);
      } else {
        draw_view(f.view[2], rx + (rw - hw) / 2, ry, hw, hh);
      }
    }
  }
  pres_record(5, f.rect[0], f.rect[1], w, h, 0, 0, W, H);
  present_finish();
  gl_perf_present_exit(0);
  ++s_stereo_presents;
  const int x0 = std::max(f.rect[0], 0), y0 = std::max(f.rect[1], 0);
  const int x1 = std::min(f.rect[0] + w - 1, 1023), y1 = std::min(f.rect[1] + h - 1, 511);
  // One bit is a 16 x 16 block: 64 columns to a word, 32 rows. A 320 x 240 picture at 0,0 clears
  // columns 0 to 19 in rows 0 to 14, so it is not presented again as changed.
  if (x1 >= x0 && y1 >= y0) {
    uint64_t bits = 0;
    for (int c = x0 >> 4; c <= x1 >> 4; ++c) bits |= 1ull << c;
    for (int r = y0 >> 4; r <= y1 >> 4; ++r) s_present_dirty[r] &= ~bits;
  }
  s_last_present_path = 5;
  return 1;
}

// The outputs are written only on success. The names remain owned by the set, and a later publish
// swaps which set they come from.
int stereo_front_view(int view, uint32_t* fbo, uint32_t* texture, int* width, int* height) {
  if (!s_stereo_valid || view < 0 || view >= front().views) return 0;
  const ColorSurface& v = front().view[view];
  if (!v.fbo) return 0;
  *fbo = v.fbo;
  *texture = v.tex;
  *width = v.w;
  *height = v.h;
  return 1;
}

// For when the local views are all the same picture: copies what is already drawn in the window
// and repeats it in every cell. On return the rectangle is the layout's; an early return leaves it
// as given.
void local_pair_present_shared(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  if (s_stereo_mode < 2 || s_stereo_mode > 4 || s_pass_active || !s_ctx || !s_win) return;
  int W = 0, H = 0;
  window_size_px(&W, &H);
  if (*w <= 0 || *h <= 0 || *x < 0 || *y < 0 || *x + *w > W || *y + *h > H) return;
  // The picture drawn into the window, kept.
  if (!s_local_shared_tex) glGenTextures(1, &s_local_shared_tex);
  glBindTexture(GL_TEXTURE_2D, s_local_shared_tex);
  // Framebuffer 0 is the window, and it has to be copied before clear_window below wipes it.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Storage is defined again only when the size changes; otherwise the copy overwrites the old
  // texels.
  if (s_local_shared_w != *w || s_local_shared_h != *h) {
    texture_filter_clamp(GL_LINEAR);
    define_window_copy_texture(*w, *h);
    s_local_shared_w = *w;
    s_local_shared_h = *h;
  }
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, *x, *y, *w, *h);
  glBindTexture(GL_TEXTURE_2D, 0);
  cap_disable(GL_BLEND);
  clear_window(W, H);
  const int views = s_stereo_mode == 2 ? 2 : s_stereo_mode == 3 ? 4 : 3;
  const int num = 8, den = views == 2 ? 3 : 6;
  // Same fit and cell order as in stereo_present_view_set, so the picture does not move when the
  // two paths alternate in a local mode.
  int rw = W, rh = static_cast<int>(static_cast<int64_t>(den) * W / num), rx = 0, ry = 0;
  if (H < rh) {
    rw = static_cast<int>(static_cast<int64_t>(H) * num / den);
    rh = H;
    rx = (W - rw) / 2;
  } else {
    ry = (H - rh) / 2;
  }
  const int hw = rw / 2, hh = rh / 2;
  const float sw = static_cast<float>(*w), sh = static_cast<float>(*h);
  auto cell = [&](int cx, int cy, int cw, int ch) {
    if (cw > 0 && ch > 0) present_target_quad(s_local_shared_tex, 0.0f, 0.0f, sw, sh, 1, sw, sh, cx, cy, cw, ch, 0, 0, 1);
  };
  if (views == 2) {
    cell(rx, ry, hw, rh);
    cell(rx + hw, ry, rw - hw, rh);
  } else {
    cell(rx, ry + hh, hw, rh - hh);
    cell(rx + hw, ry + hh, rw - hw, rh - hh);
    if (views == 4) {
      cell(rx, ry, hw, hh);
      cell(rx + hw, ry, rw - hw, hh);
    } else {
      cell(rx + (rw - hw) / 2, ry, hw, hh);
    }
  }
  *x = rx;
  *y = ry;
  *w = rw;
  *h = rh;
}

// Zeroes the names without deleting the objects, so it is meant for a context that is already
// gone; in a live one they would leak. An open pass is dropped without a restore, and the CPU
// buffers stay allocated.
void pass_forget_gl() {
  s_local_shared_tex = 0;
  s_local_shared_w = s_local_shared_h = 0;
  s_pb_hr_tex = s_pb_hr_rb = s_pb_hr_fbo = 0;
  s_pb_hr_w = s_pb_hr_h = 0;
  s_pb_raw_tex = s_pb_raw_fbo = 0;
  s_pb_raw_w = s_pb_raw_h = 0;
  s_pb_wide_tex = s_pb_wide_rb = s_pb_wide_fbo = 0;
  s_pb_wide_w = s_pb_wide_h = 0;
  s_pb_wide_src = 0;
  for (PassJournalEntry& e : s_pj) e = PassJournalEntry{};
  for (StereoViewSet& set : s_stereo_pair)
    for (ColorSurface& v : set.view) v = ColorSurface{};
  s_capture_read_tex = s_capture_read_fbo = 0;
  s_capture_read_w = s_capture_read_h = 0;
  s_pb_valid = 0;
  s_stereo_valid = 0;
  s_stereo_pair[0].mask = s_stereo_pair[1].mask = 0;
  s_pass_active = 0;
  s_pass_local = 0;
  render_pass_journal_free(&s_pj_cpu);
  pass_gen_forget_gl();
}

}  // namespace glr

using namespace glr;

// ---- Availability ----

// Plain passes feed the temporal blending that follows the guest's frame
// flips. In CPU-authority dual mode (netplay) they run only where netplay
// passes are enabled.
int gl_renderer_pass_unavailable() {
  // 0 means available. 1 stands for a missing prerequisite, 2 for a mode that excludes passes and
  // 6 for an interpolation view that is not valid yet.
  take_context("pass_unavailable");
  InterpPassView iv{};
  interp_pass_view(&iv);
  if (const int c = common_unavailable(false)) return c;
  // Written as a negated comparison so that a rate that is not a number is refused too.
  if (!iv.enabled || iv.suspended || iv.source != 1 || !(iv.source_hz > 0)) return 1;
  const auto netplay_passes = g_gl_host_link->render_pass_netplay_enabled;
  if ((s_cpu_auth_dual && !(netplay_passes && netplay_passes())) || force_refused() || s_hiw) return 2;
  if (iv.valid <= 0) return 6;
  return 0;
}

int gl_renderer_pass_ready() {
  take_context("pass_ready");
  return gl_renderer_pass_unavailable() == 0 ? 1 : 0;
}

int gl_renderer_stereo_unavailable() {
  take_context("stereo_unavailable");
  if (const int c = common_unavailable(false)) return c;
  // Unlike the local layouts, stereo is refused as soon as a native-wide width is set.
  if (s_cpu_auth_dual || s_hd_native_authority || s_hiw || g_wide_w > 0 || force_refused()) return 2;
  return 0;
}

// Local layouts are drawn with native-wide output too: a pass backs up and
// restores the native-wide rows of its rectangle.
int gl_renderer_local_pair_unavailable() {
  take_context("local_pair_unavailable");
  if (const int c = common_unavailable(true)) return c;
  if (s_hd_native_authority || s_hiw || force_refused()) return 2;
  return 0;
}

int gl_renderer_local_view_unavailable() {
  if (const int c = common_unavailable(true)) return c;
  // The reverse of the stereo condition: a single local view exists only in dual mode.
  if (!s_cpu_auth_dual || s_hiw || force_refused()) return 2;
  return 0;
}

// ---- Passes ----

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, uint32_t period, int reuse) {
  take_context("pass_begin");
  return transaction_begin(x, y, w, h, reuse, 0, open_generation, period);
}

void gl_renderer_pass_end(uint32_t order, int commit) {
  take_context("pass_end");
  if (!s_pass_active) return;
  // Flushed while the pass is still open, so the last primitives are part of the capture and are
  // undone by the restore.
  flush_all(9404, 9404);
  // Has to come before the restore, which overwrites the picture being captured.
  if (commit && s_pass_kind == 0) pass_gen_end_capture(order);
  transaction_restore_ex(0);
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse) {
  take_context("stereo_begin");
  return transaction_begin(x, y, w, h, reuse, 1);
}

int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse) {
  take_context("local_pair_begin");
  // A fresh backup copies rows from the CPU VRAM, so that copy is brought up to date first. A
  // reused backup has its rows already, and an attempt that would be refused skips the cost.
  if (!reuse && !s_pass_active && !gl_renderer_local_pair_unavailable()) ensure_cpu();
  return transaction_begin(x, y, w, h, reuse, 3);
}

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
  take_context("local_view_begin");
  // Never reuses a backup: a committed local view leaves its picture in VRAM, so each begin must
  // save the pixels anew.
  return transaction_begin(x, y, w, h, 0, 2);
}

// Copies the finished eye into the staging set, then restores VRAM on every path. Dropping a pass
// on request returns 1; a commit that could not be stored returns 0.
int gl_renderer_stereo_end(uint32_t view, int commit) {
  take_context("stereo_end");
  if (!s_pass_active) return 0;
  flush_all(9523, 9523);
  if (!commit || view > 3) {
    transaction_restore_ex(0);
    return commit ? 0 : 1;
  }
  const int S = s_hr_scale;
  const int64_t w = static_cast<int64_t>(s_pass_w) * S, h = static_cast<int64_t>(s_pass_h) * S;
  // Allows up to 8388608 pixels a view: 320 x 240 at scale 8 is 4915200 and fits, at scale 12 it
  // is 11059200 and is refused. The 64-bit sizes keep the product from overflowing.
  if (w * h * 32 <= (int64_t{1} << 28)) {
    ColorSurface& v = staging().view[view];
    if (make_surface(&v, 0, static_cast<int>(w), static_cast<int>(h), GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
      // Older errors are cleared so that the check after the blit speaks for the blit alone.
      drain_errors();
      pass_blit(s_hr_fbo, v.fbo, s_pass_x * S, s_pass_y * S, 0, 0, static_cast<int>(w), static_cast<int>(h),
           GL_COLOR_BUFFER_BIT);
      if (glGetError() == GL_NO_ERROR) {
        // Marked only after a clean copy; a failed view leaves its bit as it was.
        staging().mask |= 1 << view;
        transaction_restore_ex(0);
        return 1;
      }
    }
  }
  transaction_restore_ex(0);
  return 0;
}

int gl_renderer_local_view_end(int commit) {
  take_context("local_view_end");
  if (!s_pass_active || !s_pass_local) return 0;
  flush_all(9359, 9359);
  // A commit keeps the drawn colour in VRAM instead of copying it into a view set.
  transaction_restore_ex(commit ? 1 : 0);
  if (commit) ++s_local_commits;
  return 1;
}

void gl_renderer_pass_begin_diag(RenderPassGlDiag* out) {
  take_context("pass_begin_diag");
  if (out) *out = s_pass_begin_diag;
}

// The counters are read after taking the context over when there is one to
// take, else directly.
uint32_t gl_renderer_pass_leaks() {
  if (s_ctx) take_context("pass_leaks");
  return s_pass_leaks;
}
int gl_renderer_pass_verify_vram() {
  if (s_ctx) take_context("pass_verify_vram");
  return s_pv_ok;
}
uint64_t gl_renderer_pass_journaled() {
  if (s_ctx) take_context("pass_journaled");
  return s_pj_total;
}
uint64_t gl_renderer_pass_backups_reused() {
  if (s_ctx) take_context("pass_backups_reused");
  return s_pb_reused;
}
void gl_renderer_pass_force_refuse(int on) {
  take_context("pass_force_refuse");
  // Replaces the environment's choice, which is not read any more once this is set.
  s_pass_force_refuse = on ? 1 : 0;
}
int gl_renderer_pass_set_flip_shown(int on) {
  take_context("pass_set_flip_shown");
  s_pass_flip_shown = on ? 1 : 0;
  return s_pass_flip_shown;
}
uint64_t gl_renderer_perf_ticks() { return psx_sdl_performance_counter(); }
uint64_t gl_renderer_perf_frequency() { return psx_sdl_performance_frequency(); }

// ---- View sets ----

void gl_renderer_stereo_stage_reset() {
  take_context("stereo_stage_reset");
  // Needed before each new set: publishing leaves the masks alone, so after the swap the staging
  // set still carries the bits of the views it held before. The surfaces stay for reuse.
  staging().mask = 0;
}

int gl_renderer_stereo_publish(uint64_t stamp_a, uint64_t stamp_b, const void* params24) {
  take_context("stereo_publish");
  StereoViewSet& st = staging();
  // Bits 0 and 1 exactly; a leftover third or fourth view blocks the pair as well.
  if (st.mask != 3 || st.view[0].w != st.view[1].w || st.view[0].h != st.view[1].h) return 0;
  // After the swap st and f name the same set, so the stamps and parameters below go to the pair
  // just staged.
  s_stereo_current ^= 1;
  s_stereo_valid = 1;
  StereoViewSet& f = front();
  f.stamp[0] = stamp_a;
  f.stamp[1] = stamp_b;
  f.views = 2;
  std::memset(f.params, 0, sizeof(f.params));
  if (params24) std::memcpy(f.params, params24, 24);
  // Each published pair uses up one armed dump, and its record follows the order of the files.
  if (s_stereo_dump_left > 0) {
    dump_pair(f);
    if (s_stereo_capture_count < 100) {
      GlStereoCaptureRecord& r = s_stereo_captures[s_stereo_capture_count++];
      r.stamp_a = f.stamp[0];
      r.stamp_b = f.stamp[1];
      r.width = f.view[0].w;
      r.height = f.view[0].h;
      std::memcpy(r.view, f.params, sizeof(r.view));
    }
    --s_stereo_dump_left;
  }
  return 1;
}

int gl_renderer_local_grid_publish(uint64_t stamp_a, uint64_t stamp_b, const void* params, uint32_t views) {
  take_context("local_grid_publish");
  StereoViewSet& st = staging();
  if (views != 3 && views != 4) return 0;
  // (1 << views) - 1 is 7 for three views and 15 for four.
  if (st.mask != static_cast<int32_t>((1u << views) - 1)) return 0;
  for (uint32_t v = 1; v < views; ++v)
    if (st.view[v].w != st.view[0].w || st.view[v].h != st.view[0].h) return 0;
  st.stamp[0] = stamp_a;
  st.stamp[1] = stamp_b;
  st.views = static_cast<int32_t>(views);
  std::memset(st.params, 0, sizeof(st.params));
  // Twelve bytes a view: the caller must supply 36 or 48 bytes.
  if (params) std::memcpy(st.params, params, views * 12);
  s_stereo_current ^= 1;
  s_stereo_valid = 1;
  return 1;
}

int gl_renderer_stereo_set_presentation(uint32_t mode) {
  take_context("stereo_set_presentation");
  // Accepts off and stereo; the local modes 2 to 4 are set through set_local_mode.
  if (mode > 1) return 0;
  s_stereo_mode = static_cast<int>(mode);
  return 1;
}

namespace {
int set_local_mode(int mode, int on) {
  const int want = on ? mode : 0;
  // A set made for one layout must not show up in another, so a change of mode drops both the
  // published and the staged views. Turning any local mode off goes to 0, whichever mode was
  // active.
  if (want != s_stereo_mode) {
    s_stereo_valid = 0;
    s_stereo_pair[0].mask = s_stereo_pair[1].mask = 0;
  }
  s_stereo_mode = want;
  return 1;
}
}  // namespace

int gl_renderer_local_pair_set_presentation(int on) {
  take_context("local_pair_set_presentation");
  return set_local_mode(2, on);
}
int gl_renderer_local_grid_set_presentation(int on) {
  take_context("local_grid_set_presentation");
  return set_local_mode(3, on);
}
int gl_renderer_local_triple_set_presentation(int on) {
  take_context("local_triple_set_presentation");
  return set_local_mode(4, on);
}

void gl_renderer_stereo_reset() {
  take_context("stereo_reset");
  // Forgets what was published and staged but keeps the surfaces and the freshness callback.
  s_stereo_valid = 0;
  s_stereo_pair[0].mask = s_stereo_pair[1].mask = 0;
  s_stereo_mode = 0;
  s_stereo_dump_left = 0;
  s_stereo_capture_count = 0;
  s_stereo_presents = 0;
}

int gl_renderer_stereo_capture_records(GlStereoCaptureRecord* dst, uint32_t max) {
  take_context("stereo_capture_records");
  if (!dst) return 0;
  // Bounded by the caller's room, the array's 100 entries and the records taken, so a large max
  // cannot overrun either side.
  const int n = std::min(static_cast<int>(std::min<uint32_t>(max, 100)), s_stereo_capture_count);
  std::memcpy(dst, s_stereo_captures, sizeof(GlStereoCaptureRecord) * static_cast<size_t>(n));
  return n;
}

int gl_renderer_stereo_stage_readback_pair(uint32_t w, uint32_t h, void* dst) {
  take_context("capture_readback_pair");
  StereoViewSet& st = staging();
  // dst must hold w x 2h pixels of 4 bytes, 4 MiB at the largest size of 1024 x 512. Only the
  // first two views are needed, so extra bits in the mask do no harm.
  if (w < 1 || w > 1024 || h < 1 || h > 512 || !dst || (st.mask & 3) != 3) return 0;
  GLint read_fb = 0, draw_fb = 0, tex = 0, align = 0, row = 0, skip_r = 0, skip_p = 0, pbo = 0;
  // Everything changed below is saved here, so the caller's own GL state survives the read-back.
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
  glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_r);
  glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_p);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pbo);
  int ok = pass_make_color_fbo(&s_capture_read_tex, nullptr, &s_capture_read_fbo, &s_capture_read_w, &s_capture_read_h,
                               static_cast<int>(w), static_cast<int>(2 * h), GL_RGBA8, GL_RGBA,
                               GL_UNSIGNED_BYTE);
  if (ok) {
    glDisable(GL_SCISSOR_TEST);
    // Off so that the blit copies the stored values without an sRGB conversion.
    glDisable(GL_FRAMEBUFFER_SRGB);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_capture_read_fbo);
    for (int e = 0; e < 2; ++e) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, st.view[e].fbo);
      // Scales each eye to w x h and stacks them: with h = 240 the left eye fills rows 0 to 239
      // and the right one 240 to 479.
      p_glBlitFramebuffer(0, 0, st.view[e].w, st.view[e].h, 0, e * static_cast<int>(h), static_cast<int>(w),
                          (e + 1) * static_cast<int>(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_capture_read_fbo);
    // With a pixel pack buffer bound, glReadPixels would take dst as an offset into that buffer
    // rather than as memory.
    if (p_glBindBuffer) p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(2 * h), GL_RGBA, GL_UNSIGNED_BYTE, dst);
  }
  // Runs after a failed allocation too, since making the surface already changes the texture
  // binding.
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  glPixelStorei(GL_PACK_ROW_LENGTH, row);
  glPixelStorei(GL_PACK_SKIP_ROWS, skip_r);
  glPixelStorei(GL_PACK_SKIP_PIXELS, skip_p);
  if (p_glBindBuffer) p_glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pbo));
  return ok;
}

void gl_renderer_stereo_diag(GlStereoDiag* out) {
  take_context("stereo_diag");
  if (!out) return;
  const StereoViewSet& f = front();
  out->stamp_a = f.stamp[0];
  out->stamp_b = f.stamp[1];
  out->presents = s_stereo_presents;
  out->valid = s_stereo_valid;
  // The mask is that of the set being filled, while the stamps and sizes come from the published
  // one.
  out->stage_mask = s_stereo_pair[s_stereo_current ^ 1].mask;
  out->mode = s_stereo_mode;
  out->view_w = f.view[0].w;
  out->view_h = f.view[0].h;
}

int gl_renderer_stereo_dump_arm(const char* dir, int count) {
  take_context("stereo_dump_arm");
  // Every refusal also disarms a dump that was still running. The length test keeps the path from
  // being cut short by the copy below.
  if (!s_ctx || !dir || !dir[0] || count <= 0 || std::strlen(dir) >= sizeof(s_stereo_dump_dir)) {
    s_stereo_dump_left = 0;
    return 0;
  }
  // Creates the last directory of the path only; its parent must exist. One that is already there
  // is fine.
  if (::mkdir(dir, 0755) != 0 && errno != EEXIST) {
    s_stereo_dump_left = 0;
    return 0;
  }
  std::snprintf(s_stereo_dump_dir, sizeof(s_stereo_dump_dir), "%s", dir);
  s_stereo_capture_count = 0;
  // Capped at 100, the size of the record array, so each dumped pair has a record.
  s_stereo_dump_left = std::min(count, 100);
  return 1;
}

// Null removes the test. The function is called on the present path, so it must stay valid for as
// long as it is set.
void gl_renderer_stereo_set_freshness(int (*fresh)(uint64_t stamp)) { s_stereo_fresh = fresh; }
