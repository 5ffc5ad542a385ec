// The present thread's OpenGL side: while it runs, the render thread draws
// every picture into one of 2..4 off-screen slots (binds of framebuffer 0
// are redirected to the current slot) and submits it with a fence; the
// present thread, on a context sharing objects with the render thread's,
// waits for the fence on the GPU, copies the slot to the window, swaps, and
// hands a fence of its own back with the slot.
#include <cinttypes>
#include <cstdio>

#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/thread/present_thread.h"
#include "sdl/psx_sdl.h"

namespace glr {

int s_pt_want = 0, s_pt_slots = 3, s_pt_on = 0;
GLuint s_pts_fbo[4] = {0, 0, 0, 0};

namespace {

PsxSdlGlContext* s_pt_ctx = nullptr;
GLenum s_pt_format = GL_RGBA8;
GLuint s_pts_tex[4] = {0, 0, 0, 0}, s_pts_rb[4] = {0, 0, 0, 0};
int s_pts_w[4] = {0, 0, 0, 0}, s_pts_h[4] = {0, 0, 0, 0};
std::atomic<uint32_t> s_pts_gen[4];
GLuint s_ptp_fbo[4] = {0, 0, 0, 0};
uint32_t s_ptp_gen[4] = {0, 0, 0, 0};
int s_ptp_interval_gen = -1;

GLsync as_sync(uint64_t h) { return reinterpret_cast<GLsync>(static_cast<uintptr_t>(h)); }
uint64_t as_handle(GLsync s) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s)); }

int pt_cb_ctx(void*, int take) {
  if (take) {
    if (!psx_sdl_gl_make_current(s_win, s_pt_ctx)) return 0;
    s_ptp_interval_gen = -1;
    return 1;
  }
  for (int s = 0; s < 4; ++s) {
    if (s_ptp_fbo[s]) p_glDeleteFramebuffers(1, &s_ptp_fbo[s]);
    s_ptp_fbo[s] = 0;
    s_ptp_gen[s] = 0;
  }
  glFinish();
  psx_sdl_gl_make_current(s_win, nullptr);
  return 1;
}

uint64_t pt_cb_present(void*, int slot, uint64_t handle) {
  // The swap interval, as the setter last asked for it.
  const int gen = s_pt_interval_gen;
  if (gen != s_ptp_interval_gen) {
    s_ptp_interval_gen = gen;
    if (*g_gl_host_link->g_present_vsync_disabled) {
      psx_sdl_gl_set_swap_interval(0);
    } else if (!psx_sdl_gl_set_swap_interval(s_swap_interval) && s_swap_interval < 0) {
      psx_sdl_gl_set_swap_interval(1);
    }
  }
  // The slot's drawing is complete on the GPU before the copy.
  if (handle) {
    p_glWaitSync(as_sync(handle), 0, GL_TIMEOUT_IGNORED);
    p_glDeleteSync(as_sync(handle));
  }
  // This context's framebuffer around the slot's current texture.
  const uint32_t g = s_pts_gen[slot].load(std::memory_order_acquire);
  bool attach = false;
  if (!s_ptp_fbo[slot]) {
    p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
    attach = true;
  }
  if (attach || s_ptp_gen[slot] != g) {
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_ptp_fbo[slot]);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    s_ptp_gen[slot] = g;
  }
  int W = 0, H = 0;
  window_size_px(&W, &H);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
  decide_cap_cache();
  glDisable(GL_SCISSOR_TEST);
  const int sw = s_pts_w[slot], sh = s_pts_h[slot];
  if (sw == W && sh == H) {
    p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    glViewport(0, 0, W, H);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl_window_swap();
  return as_handle(done);
}

void pt_cb_dispose(void*, uint64_t handle) {
  if (handle) p_glDeleteSync(as_sync(handle));
}

void pt_cb_thread_end(void*) { psx_sdl_thread_end(); }

}  // namespace

bool pt_redirects() { return s_pt_on && !(rt_held() && !rt_on_render_thread()); }

GLuint pt_target_fbo() {
  const int s = pt_current();
  if (s < 0) return 0;
  int W = 0, H = 0;
  window_size_px(&W, &H);
  if (W < 1) W = 1;
  if (H < 1) H = 1;
  if (s_pts_fbo[s] && s_pts_w[s] == W && s_pts_h[s] == H) return s_pts_fbo[s];
  GLint tex = 0, rb = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
  if (s_pts_fbo[s]) p_glDeleteFramebuffers(1, &s_pts_fbo[s]);
  if (s_pts_rb[s]) p_glDeleteRenderbuffers(1, &s_pts_rb[s]);
  if (s_pts_tex[s]) glDeleteTextures(1, &s_pts_tex[s]);
  glGenTextures(1, &s_pts_tex[s]);
  glBindTexture(GL_TEXTURE_2D, s_pts_tex[s]);
  texture_nearest_clamp();
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(s_pt_format), W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glGenRenderbuffers(1, &s_pts_rb[s]);
  p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[s]);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
  p_glGenFramebuffers(1, &s_pts_fbo[s]);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[s]);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[s], 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[s]);
  if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("kestralon: present thread: slot FBO incomplete\n");
    std::fflush(stdout);
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
  p_glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(rb));
  s_pts_w[s] = W;
  s_pts_h[s] = H;
  s_pts_gen[s].fetch_add(1, std::memory_order_release);
  return s_pts_fbo[s];
}

void pt_begin() {
  if (!s_pt_want || s_pt_on || !s_win || !s_ctx) return;
  if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
    std::printf("kestralon: present thread: no sync objects; swaps stay on the render thread\n");
    std::fflush(stdout);
    return;
  }
  // The slots match the window's alpha.
  drain_gl_errors();
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
  GLint alpha = 8;
  using QueryFn = void(APIENTRY*)(GLenum, GLenum, GLenum, GLint*);
  if (auto q = reinterpret_cast<QueryFn>(psx_sdl_gl_get_proc_address("glGetFramebufferAttachmentParameteriv")))
    q(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
  s_pt_format = (glGetError() != GL_NO_ERROR || alpha >= 1) ? GL_RGBA8 : GL_RGB8;
  s_pt_ctx = psx_sdl_gl_create_shared_context(s_win);
  if (!s_pt_ctx) {
    std::printf("kestralon: present thread: shared context failed (%s); swaps stay on the render thread\n",
                psx_sdl_error());
    std::fflush(stdout);
    psx_sdl_gl_make_current(s_win, s_ctx);
    return;
  }
  psx_sdl_gl_make_current(s_win, nullptr);
  psx_sdl_gl_make_current(s_win, s_ctx);
  for (int s = 0; s < 4; ++s) s_pts_fbo[s] = s_ptp_fbo[s] = 0;
  PresentThreadConfig cfg{};
  cfg.slots = s_pt_slots;
  cfg.context = pt_cb_ctx;
  cfg.present = pt_cb_present;
  cfg.dispose = pt_cb_dispose;
  cfg.thread_end = pt_cb_thread_end;
  cfg.user = nullptr;
  if (pt_start(&cfg)) {
    s_pt_on = 1;
    std::printf("kestralon: present thread on (%d slots)\n", s_pt_slots);
    std::fflush(stdout);
    return;
  }
  std::printf("kestralon: present thread: start failed; swaps stay on the render thread\n");
  std::fflush(stdout);
  psx_sdl_gl_delete_context(s_pt_ctx);
  s_pt_ctx = nullptr;
  psx_sdl_gl_make_current(s_win, s_ctx);
}

void pt_end() {
  glFlush();
  pt_stop();
  s_pt_on = 0;
  for (int s = 0; s < 4; ++s) {
    if (!s_pts_fbo[s]) continue;
    p_glDeleteFramebuffers(1, &s_pts_fbo[s]);
    if (s_pts_rb[s]) p_glDeleteRenderbuffers(1, &s_pts_rb[s]);
    if (s_pts_tex[s]) glDeleteTextures(1, &s_pts_tex[s]);
    s_pts_fbo[s] = s_pts_rb[s] = s_pts_tex[s] = 0;
    s_pts_w[s] = s_pts_h[s] = 0;
  }
  if (s_pt_ctx) psx_sdl_gl_delete_context(s_pt_ctx);
  s_pt_ctx = nullptr;
  psx_sdl_gl_make_current(s_win, s_ctx);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

}  // namespace glr

using namespace glr;

// Every framebuffer bind of the back end: the window's framebuffer becomes
// the current slot's while the present thread takes the render thread's
// swaps. While the main thread holds the context (pause loops and menus
// drawn over a held picture) it presents to the window itself, once the
// present thread has shown what was queued (gl_present_swap): its pictures,
// ImGui's included, are then drawn exactly as without the present thread.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
  if (framebuffer == 0 && pt_redirects()) framebuffer = pt_target_fbo();
  p_glBindFramebuffer_raw(target, framebuffer);
}

void gl_renderer_set_present_thread(int on, int slots) {
  s_pt_want = on != 0 ? 1 : 0;
  s_pt_slots = slots < 2 ? 2 : (slots > 4 ? 4 : slots);
}

int gl_renderer_present_thread_active() { return s_pt_on; }

int gl_renderer_present_thread_slot_alpha() { return s_pt_format == GL_RGBA8 ? 1 : 0; }

int gl_renderer_present_thread_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  PresentThreadStats st{};
  pt_get_stats(&st);
  const double avg = st.presents ? static_cast<double>(st.swap_ns) / static_cast<double>(st.presents) / 1e6 : 0.0;
  const int n = std::snprintf(buffer, static_cast<size_t>(size),
                              "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%" PRIu64
                              ",\"presents\":%" PRIu64 ",\"waits\":%" PRIu64
                              ",\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
                              s_pt_on, st.slots, st.submits, st.presents, st.waits,
                              static_cast<double>(st.wait_ns) / 1e6, avg, static_cast<double>(st.swap_ns_max) / 1e6,
                              st.queued_high);
  if (n < 0) return 0;
  return n < size ? n : size - 1;
}
