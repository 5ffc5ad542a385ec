// The render thread, the present thread, dynamic resolution, high-resolution
// windows, the HD texture cache and texture banks on a hidden window's
// OpenGL context (Mesa llvmpipe under the tests' private X server; skipped
// without one).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "assets/hd_gl_images.h"
#include "base/env_switch.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "render/gl/fg_capture.h"
#include "render/gl/gl_pass.h"
#include "render/gl/fg_classes.h"
#include "render/gl/fg_placement.h"
#include "render/gl/fg_reproject.h"
#include "render/gl/gl_gpu_link.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/thread/present_thread.h"
#include "render/gl/thread/render_thread.h"
#include "render/sw/sw_renderer.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_launcher.h"

using namespace glr;

namespace glr {
extern double s_fg_cost_ema_pub;  // the published cost estimate (render thread's driver)
// The planner's guards and estimates (the render thread's driver).
extern int s_fg_brk_init, s_fg_ceil_init, s_fg_cost_init;
extern std::atomic<uint64_t> s_fg_hold_until;
extern std::atomic<const char*> s_fg_hold_reason;
extern FgPace s_fg_pace;
// The display slot a plan's next generated frame is due at.
extern uint64_t s_fg_due;
}

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);

// Switches read once per process are read again for each context.
void set_env(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
  psx::env_cache_reset_for_tests();
}

// A hidden window with the back end initialised at `scale` and selected as
// the GPU's back end; false (the test skips) without an X server.
struct GlContext {
  PsxSdlWindow* window = nullptr;
  std::string output;
  // alpha_bits < 0 leaves SDL's choice of the window's alpha.
  bool open(int scale, int alpha_bits = -1, bool dynres = false) {
    if (!psx_sdl_init_video()) return false;
    psx_sdl_gl_set_core_attributes(3, 3, true, 8);
    if (alpha_bits >= 0) psx_sdl_gl_set_alpha_size(alpha_bits);
    window = psx_sdl_create_window("gl rt test", 320, 240, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
    if (!window) return false;
    std::fill(g_vram.begin(), g_vram.end(), 0);
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    gl_renderer_set_dynamic_resolution(dynres ? 1 : 0);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(window);
    output = testing::internal::GetCapturedStdout();
    gl_gpu_link_install();
    gr_set_backend(1);
    return ok != 0;
  }
  ~GlContext() {
    if (window) {
      gl_renderer_shutdown();
      psx_sdl_destroy_window(window);
    }
    // Blending suspended by a test (as a pause menu does) would keep a later
    // test's blending from owning the cadence.
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_set_dynamic_resolution(0);
    gr_set_backend(0);
  }
};

// The render thread's clock, moved by the test instead of by real time:
// frame generation's plans, its display slots and the costs it weighs then
// follow the test's frames, whatever else the machine is doing. It starts
// at the monotonic clock's reading, so what earlier tests left timed stays
// in the past, and the monotonic clock is back when it goes.
struct DrivenClock {
  std::atomic<uint64_t> now{rt_now_ns()};
  static uint64_t read(void* self) { return static_cast<DrivenClock*>(self)->now.load(); }
  DrivenClock() { rt_set_clock(read, this); }
  ~DrivenClock() { rt_set_clock(nullptr, nullptr); }
  DrivenClock(const DrivenClock&) = delete;
  DrivenClock& operator=(const DrivenClock&) = delete;
  // Everything recorded so far runs at the present time, then the clock
  // moves on and the render thread's tick runs if it fell due.
  void advance(uint64_t ns) {
    rt_drain();
    now.fetch_add(ns);
    rt_clock_moved();
  }
};

// Frame generation's planner as a new session finds it, whatever earlier
// tests ran through it: no cost estimate, frame ceiling, breaker, hold or
// pace, no display buffers known, real frames' costs not yet measured, no
// display slot due (the process keeps all of these from one session to the
// next; a slot an earlier test's driven clock left ahead of this one's would
// hold the first plan's generated frame back until it is too late to show).
// Called before the render thread starts.
void fresh_planner() {
  s_fg_cost_init = s_fg_ceil_init = s_fg_brk_init = 0;
  s_fg_hold_until.store(0);
  s_fg_hold_reason.store(nullptr);
  s_fg_pace = FgPace{};
  s_fg_nbuf = 0;
  s_fg_cur_buf = -1;
  s_fg_real_ema = s_fg_real_gpu_ema = s_fg_swap_ema = 0.0;
  s_fg_last_gen_ns = 0;
  s_fg_due = 0;
}

// One display period of a 60 Hz display.
constexpr uint64_t kDisplayPeriodNs = 16666667;

#define OPEN_GL(ctx, ...)         \
  GlContext ctx;                  \
  if (ctx.open(__VA_ARGS__)) {    \
  } else                          \
    GTEST_SKIP() << "no X server or OpenGL"

struct Seen {
  int16_t type;
  int16_t flags;
  uint32_t payload;
};
std::vector<Seen> g_seen;
void observe(const RenderThreadCommand* h) { g_seen.push_back({h->type, h->flags, h->payload_bytes}); }

// The payload of the last record of a type the render thread ran, -1 none.
long payload_of(int type) {
  for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it)
    if (it->type == type) return static_cast<long>(it->payload);
  return -1;
}

// A small scene through a table: fills, a transfer, triangles, sprites.
void draw_scene(const RendererBackend& t) {
  t.set_draw_area(0, 0, 1023, 511);
  t.set_draw_offset(0, 0);
  t.fill_rect(0, 0, 320, 240, 0x1084);
  std::vector<uint16_t> tex(64 * 64);
  for (int i = 0; i < 64 * 64; ++i) tex[i] = static_cast<uint16_t>((i * 37) & 0x7FFF);
  t.vram_transfer_in(640, 0, 64, 64, tex.data());
  t.set_semi_transparency(1, 1);
  t.draw_gouraud_triangle(10, 10, 0x001F, 200, 30, 0x03E0, 60, 220, 0x7C00);
  t.set_semi_transparency(0, 0);
  t.set_color_modulation(128, 128, 128, 0);
  t.draw_textured_rect(150, 100, 64, 64, 0, 0, 0, 0, 10 | (2 << 7));
  t.draw_textured_triangle(20, 150, 0, 0, 120, 160, 63, 0, 40, 230, 0, 63, 0, 0, 10 | (2 << 7));
  t.draw_line(5, 5, 300, 200, 0x7FFF);
  t.copy_rect(0, 0, 400, 0, 100, 100);
}

}  // namespace

TEST(GlRenderThreadRecords, DrawFlagsOfWidescreenClasses) {
  EXPECT_EQ(rth_draw_flags(0, 1, 1, 1, 2), 0);  // native-wide mode off
  EXPECT_EQ(rth_draw_flags(480, 0, 1, 1, 2), 0);  // stretching off
  EXPECT_EQ(rth_draw_flags(480, 1, 1, 0, 2), 9);  // phase 2
  EXPECT_EQ(rth_draw_flags(480, 1, 1, 0, 3), 13);
  EXPECT_EQ(rth_draw_flags(480, 1, 0, 1, 0), 3);  // tagged
  EXPECT_EQ(rth_draw_flags(480, 1, 0, 0, 0), 1);
}

TEST(GlRenderThreadRecords, EveryRecordTypeHasItsPayloadSize) {
  OPEN_GL(ctx, 2);
  g_seen.clear();
  gl_renderer_render_thread_observe(observe);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  ASSERT_EQ(gr_current_backend(), &GL_RT_BACKEND);
  const RendererBackend& t = GL_RT_BACKEND;
  const uint16_t px[6] = {1, 2, 3, 4, 5, 6};
  t.set_semi_transparency(1, 2);
  t.set_mask_bits(0, 0);
  t.set_texture_window(0);
  t.set_color_modulation(128, 128, 128, 0);
  t.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  t.set_perspective_triangle(0, 1.0f, 1.0f, 1.0f);
  t.fill_rect(0, 0, 4, 4, 0);
  t.copy_rect(0, 0, 8, 8, 4, 4);
  t.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
  t.draw_gouraud_triangle(0, 0, 1, 4, 0, 2, 0, 4, 3);
  t.draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, 0, 0, 0);
  t.draw_shaded_textured_triangle(0, 0, 0, 0, 1, 4, 0, 4, 0, 2, 0, 4, 0, 4, 3, 0, 0, 0, 0);
  t.draw_flat_rect(0, 0, 4, 4, 0);
  t.draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 0, 0);
  t.draw_textured_rect_scaled(0, 0, 4, 4, 0, 0, 8, 8, 0, 0, 0);
  t.draw_line(0, 0, 4, 4, 0x7FFF);
  t.draw_shaded_line(0, 0, 1, 4, 4, 2);
  t.vram_write(1, 1, 0x1234);
  t.vram_transfer_in(10, 10, 3, 2, px);
  t.set_draw_area(0, 0, 1023, 511);
  t.set_draw_offset(0, 0);
  t.wide_configure(0, 0);
  t.wide_set_view(0, 0, 0, 0);
  t.wide_set_target(0);
  t.wide_disable_target();
  t.wide_clear(0, 0, 1, 0);
  t.wide_clear_margins(0, 0, 1, 0, 3);
  ProjectedTriangle tri{};
  gl_renderer_draw_projected_triangle(&tri, 0, 0, 0, 0, -1, 0);
  gl_renderer_note_wide_triangle_recovery(1);
  gl_renderer_set_interpolation_suspended(1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  uint16_t peek[4] = {0, 0, 0, 0};
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 2, 2, peek), 1);
  {
    // A peek the ring refuses (a reservation is open) is no promise to fill
    // the buffer.
    void* open = rt_cmd_begin(41, 0, 4);
    ASSERT_NE(open, nullptr);
    std::memset(open, 0, 4);
    uint16_t refused[1] = {0};
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 1, 1, refused), 0);
    rt_cmd_commit();
  }
  t.set_depth_triangle(0, 1.0f, 1.0f, 1.0f);
  t.hd_texture_note(0, 0, 0, 1, 1, 0, 0);
  t.set_dither(1);
  t.wide_feedback_rect(0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0);
  t.set_skip_field(-1);
  gl_renderer_render_thread_measure(1);
  gl_renderer_render_thread_frame_boundary();  // a type 37 record
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_render_thread_sync("test");      // drains everything recorded
  gl_renderer_render_thread_measure(0);
  // Types 32 (a native-wide present), 36 (a scale step) and 43 (a VRAM
  // publish under HD authority) have their own tests or need what is not
  // built; 35 is unused and 38 is frame generation's.
  const struct {
    int type;
    long bytes;
  } want[] = {{1, 8},   {2, 8},   {3, 4},   {4, 16},  {5, 28},  {6, 16},  {7, 20},  {8, 24},  {9, 28},
              {10, 36}, {11, 60}, {12, 76}, {13, 20}, {14, 36}, {15, 44}, {16, 20}, {17, 24}, {18, 12},
              {19, 16 + 3 * 2 * 2}, {20, 16}, {21, 8}, {22, 8}, {23, 16}, {24, 4}, {25, 4}, {26, 16},
              {27, 20}, {28, 216}, {29, 4}, {30, 4}, {34, 24}, {37, 4}, {39, 16}, {40, 28}, {41, 4},
              {42, 48}, {44, 4}};
  for (const auto& w : want) EXPECT_EQ(payload_of(w.type), w.bytes) << "type " << w.type;
  // The present record: 88 bytes and no overlay image without a host.
  EXPECT_EQ(payload_of(31), 88);
  // The one table the recorders reserve from says the same.
  EXPECT_EQ(kRthPayload[31], 88);
  EXPECT_EQ(kRthPayload[32], 88);
  EXPECT_EQ(kRthPayload[33], 12);
  EXPECT_EQ(kRthPayload[36], 24);
  EXPECT_EQ(kRthPayload[38], 84);
  EXPECT_EQ(kRthPayload[43], 4);
  // Outside native-wide mode drawing records carry no flags.
  for (const Seen& s : g_seen)
    if ((s.type >= 9 && s.type <= 17) || s.type == 28) EXPECT_EQ(s.flags, 0) << s.type;
  // The deferred peek was filled by the render thread.
  RenderThreadStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.held, 1);
  gl_renderer_render_thread_observe(nullptr);
  gl_renderer_render_thread_stop();
  EXPECT_EQ(gr_current_backend(), &GL_BACKEND);
}

TEST(GlRenderThread, StartStopFramesAndRefusals) {
  OPEN_GL(ctx, 1);
  RenderThreadStats st{};
  ASSERT_EQ(gl_renderer_render_thread_start(20), 1);
  rt_get_stats(&st);
  EXPECT_EQ(st.max_frames, 8);
  EXPECT_EQ(gl_renderer_render_thread_start(3), 1);  // already running
  gl_renderer_render_thread_stop();
  ASSERT_EQ(gl_renderer_render_thread_start(0), 1);
  rt_get_stats(&st);
  EXPECT_EQ(st.max_frames, 1);
  gl_renderer_render_thread_stop();
  // Dual raster, a 24-bit display and temporal blending keep it off.
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
  gl_renderer_set_cpu_auth_dual(0);
  display_depth = 1;
  EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
  display_depth = 0;
  gl_renderer_set_interpolation(1, 0, 60.0, 0, 60.0);
  EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
  gl_renderer_set_interpolation(0, 0, 60.0, 0, 60.0);
  EXPECT_EQ(gl_renderer_render_thread_active(), 0);
  EXPECT_EQ(gr_current_backend(), &GL_BACKEND);
  EXPECT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_render_thread_stop();
}

// The public readers and switches of the passes, blending and the render
// pass availability take the render thread over under their own names.
TEST(GlRenderThread, PublicCallsTakeTheThreadOverUnderTheirNames) {
  OPEN_GL(ctx, 1);
  const struct {
    const char* name;
    void (*call)();
  } calls[] = {
      {"pass_leaks", [] { gl_renderer_pass_leaks(); }},
      {"pass_verify_vram", [] { gl_renderer_pass_verify_vram(); }},
      {"pass_journaled", [] { gl_renderer_pass_journaled(); }},
      {"pass_backups_reused", [] { gl_renderer_pass_backups_reused(); }},
      {"pass_force_refuse", [] { gl_renderer_pass_force_refuse(0); }},
      {"pass_set_flip_shown", [] { gl_renderer_pass_set_flip_shown(0); }},
      {"pass_ready", [] { gl_renderer_pass_ready(); }},
      {"pass_unavailable", [] { gl_renderer_pass_unavailable(); }},
      {"stereo_unavailable", [] { gl_renderer_stereo_unavailable(); }},
      {"local_pair_unavailable", [] { gl_renderer_local_pair_unavailable(); }},
      {"interpolation_diag", [] { gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"interpolation_source_diag", [] { gl_renderer_interpolation_source_diag(nullptr, nullptr, nullptr, nullptr); }},
  };
  for (const auto& c : calls) {
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    c.call();
    RenderThreadAcquireEvent ev[1];
    ASSERT_EQ(rt_acquire_events(ev, 1), 1) << c.name;
    EXPECT_STREQ(ev[0].reason, c.name);
    gl_renderer_render_thread_stop();
  }
}

TEST(GlRenderThread, DisplayTurning24BitParksTheThreadUntilItEnds) {
  OPEN_GL(ctx, 1);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const RendererBackend& t = GL_RT_BACKEND;
  t.fill_rect(0, 0, 16, 16, 0x7C00);
  display_depth = 1;
  t.fill_rect(0, 0, 8, 8, 0x001F);  // the gate takes the context: direct
  RenderThreadAcquireEvent ev[4];
  ASSERT_GE(rt_acquire_events(ev, 4), 1);
  EXPECT_STREQ(ev[0].reason, "depth24");
  for (int i = 0; i < 3; ++i) {
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1);
  }
  display_depth = 0;
  t.display_mode_changed();  // the GPU's note of the display mode
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 0);
  gl_renderer_render_thread_sync("check");
  uint16_t w[2] = {0, 0};
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, w), 1);
  EXPECT_EQ(w[0] & 0x7FFF, 0x001F);
  gl_renderer_render_thread_stop();
}

TEST(GlRenderThread, StatisticsDocumentIsJson) {
  OPEN_GL(ctx, 1);
  if (std::system("jq --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no jq";
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  draw_scene(GL_RT_BACKEND);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_render_thread_sync("a \"quoted\" reason");
  gl_renderer_render_thread_frame_boundary();
  char buf[8192];
  const int n = gl_renderer_render_thread_json(buf, sizeof buf);
  ASSERT_GT(n, 0);
  // A file of this process's own: the binary's single tests and its whole
  // run may run side by side.
  const std::string path = ::testing::TempDir() + "/rt_" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << "{" << std::string(buf, static_cast<size_t>(n)) << "}";
  const std::string cmd = "jq -e '.active == 1 and .records > 0 and .presents == 1 and "
                          "(.recent_acquires | length) >= 1 and .present_thread.active == 0' " + path + " > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << std::string(buf, static_cast<size_t>(n));
  std::remove(path.c_str());
  // A buffer that is too small ends early with what fits.
  char small[40];
  const int m = gl_renderer_render_thread_json(small, sizeof small);
  EXPECT_LT(m, static_cast<int>(sizeof small));
  gl_renderer_render_thread_stop();
}

TEST(GlPresentThread, SlotsClampAndTheWindowsAlpha) {
  OPEN_GL(ctx, 1, 0);
  // Without an X server SDL falls back to its offscreen driver: its window
  // has no surface a second context can present to, so the present thread
  // refuses to start there (and the swaps stay on the render thread).
  if (std::strcmp(psx_sdl_video_driver(), "offscreen") == 0)
    GTEST_SKIP() << "SDL's offscreen video driver (no X server): no present thread";
  // What the window's framebuffer really has.
  GLint alpha = -1;
  using QueryFn = void(APIENTRY*)(GLenum, GLenum, GLenum, GLint*);
  if (auto q = reinterpret_cast<QueryFn>(psx_sdl_gl_get_proc_address("glGetFramebufferAttachmentParameteriv"))) {
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
    q(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
  }
  gl_renderer_set_present_thread(1, 7);
  testing::internal::CaptureStdout();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(gl_renderer_present_thread_active(), 1) << out;
  EXPECT_NE(out.find("kestralon: present thread on (4 slots)\n"), std::string::npos) << out;
  // A window asked for without alpha gives RGB8 slots (when the server gave
  // one without).
  EXPECT_EQ(gl_renderer_present_thread_slot_alpha(), alpha != 0 ? 1 : 0) << alpha;
  EXPECT_EQ(alpha, 0);
  draw_scene(GL_RT_BACKEND);
  for (int i = 0; i < 6; ++i) {
    GL_RT_BACKEND.fill_rect(0, 0, 8, 8, static_cast<uint16_t>(i));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
  }
  gl_renderer_render_thread_sync("done");
  pt_drain();
  PresentThreadStats st{};
  pt_get_stats(&st);
  EXPECT_EQ(st.slots, 4);
  char doc[4096];
  gl_renderer_render_thread_json(doc, sizeof doc);
  EXPECT_GE(st.presents, 1u) << doc;
  EXPECT_EQ(st.submits, st.presents);
  gl_renderer_render_thread_stop();
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  gl_renderer_set_present_thread(1, 1);
  EXPECT_EQ(s_pt_slots, 2);
  gl_renderer_set_present_thread(0, 3);
}

// While the present thread swaps, the window a present draws into is the
// thread's slot framebuffer: the present record's window probe reads the
// picture's centre from the slot's colour attachment (choosing the back
// buffer of a framebuffer object is an error, which the next record would
// report as its own).
TEST(GlPresentThread, WindowProbeReadsTheSlot) {
  OPEN_GL(ctx, 1, 0);
  if (std::strcmp(psx_sdl_video_driver(), "offscreen") == 0)
    GTEST_SKIP() << "SDL's offscreen video driver (no X server): no present thread";
  setenv("PSX_GL_PRESENT_PROBE", "1", 1);
  probe_pixels = -1;
  gl_renderer_set_present_thread(1, 2);
  testing::internal::CaptureStdout();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(gl_renderer_present_thread_active(), 1) << out;
  GL_RT_BACKEND.set_draw_area(0, 0, 1023, 511);
  for (int i = 0; i < 2; ++i) {
    GL_RT_BACKEND.fill_rect(0, 0, 320, 240, i == 0 ? 0x7C1F : 0x03E0);  // magenta, then green
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
  }
  gl_renderer_render_thread_sync("probe");
  for (int i = 0; i < 2; ++i) {
    GlPresentRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 2 + i, &r), 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.gl_error, 0) << "present " << i;
    EXPECT_EQ(r.r, i == 0 ? 248 : 0);
    EXPECT_EQ(r.g, i == 0 ? 0 : 248);
    EXPECT_EQ(r.b, i == 0 ? 248 : 0);
    EXPECT_EQ(r.surf_sampled, 1);
    EXPECT_EQ(r.surf_g, i == 0 ? 0 : 248);
  }
  gl_renderer_render_thread_stop();
  gl_renderer_set_present_thread(0, 2);
  unsetenv("PSX_GL_PRESENT_PROBE");
  probe_pixels = -1;
}

TEST(GlDynamicResolution, StepsKeepTheDisplayedAreaAndPrintTheirTiming) {
  // The switch is read once, when first needed: read again for this test.
  set_env("PSX_DYNRES_TIMING", "1");
  s_dyn_timing = -1;
  OPEN_GL(ctx, 4, 8, true);
  GlDynresStats st0{};
  gl_renderer_dynres_stats(&st0);  // the process's steps so far
  EXPECT_NE(ctx.output.find("kestralon: GL dynamic resolution: levels 1x..4x"), std::string::npos) << ctx.output;
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
  draw_scene(GL_BACKEND);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  std::vector<uint16_t> before(320 * 240), after(320 * 240);
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 320, 240, before.data()), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_search(line, std::regex("kestralon: dynamic resolution 4x -> 2x in [0-9]+\\.[0-9]{2} ms "
                                                 "\\(drain [0-9.]+, 1x\\+rects [0-9.]+, reseed [0-9.]+, rects back "
                                                 "[0-9.]+, wide [0-9.]+\\)")))
      << line;
  EXPECT_EQ(GL_BACKEND.scale(), 2);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
  EXPECT_EQ(GL_BACKEND.scale(), 4);
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 320, 240, after.data()), 1);
  EXPECT_EQ(before, after);
  // Requests are clamped to 1..ceiling; the same scale changes nothing.
  EXPECT_EQ(gl_renderer_step_internal_scale_now(0), 1);
  EXPECT_EQ(GL_BACKEND.scale(), 1);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(9), 1);
  EXPECT_EQ(GL_BACKEND.scale(), 4);
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  EXPECT_EQ(st.steps - st0.steps, 4u);
  EXPECT_EQ(st.scale, 4);
  EXPECT_EQ(st.last_from, 1);
  EXPECT_EQ(st.last_to, 4);
  // A request through the render thread is a record it carries out.
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  EXPECT_EQ(gl_renderer_request_internal_scale(3), 1);
  EXPECT_EQ(GL_RT_BACKEND.scale(), 3);  // the mirror answers at once
  gl_renderer_render_thread_sync("check");
  EXPECT_EQ(GL_BACKEND.scale(), 3);
  gl_renderer_render_thread_stop();
  set_env("PSX_DYNRES_TIMING", nullptr);
  s_dyn_timing = -1;
}

// A step carries the native-wide surfaces too: each is made again at the
// new scale with the drawing of its margins resampled into it, so the
// widened picture keeps what was drawn beside the 4:3 centre.
TEST(GlDynamicResolution, StepsCarryTheNativeWideSurfaces) {
  OPEN_GL(ctx, 2, 8, true);
  ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
  gl_renderer_set_wide_fast(0);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  const int slot = wide_slot_of(0);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(s_wide_as[slot], 2);
  GL_BACKEND.wide_clear(0, 0, 240, 0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  // Left of the frame buffer: only the wide surface's margin holds it.
  GL_BACKEND.draw_flat_triangle(-50, 10, -10, 10, -50, 60, 0x001F);
  GlDynresStats st0{};
  gl_renderer_dynres_stats(&st0);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  EXPECT_EQ(st.wide_reallocs - st0.wide_reallocs, 1u);
  EXPECT_EQ(s_wide_as[slot], 1);
  EXPECT_EQ(g_wide_cur, static_cast<int>(s_wide_fbo[slot])) << "the current target follows its surface";
  std::vector<uint32_t> row(426);
  ASSERT_EQ(GL_BACKEND.render_wide_display(row.data(), 426 * 4, 0, 12, 1), 426);
  EXPECT_GE((row[53 - 45] >> 16) & 0xFF, 0xF0u) << "the margin's drawing survives";
  EXPECT_EQ(row[53 + 100] & 0xFFFFFF, 0u);
  GL_BACKEND.wide_configure(0, 0);
  gl_renderer_set_wide_fast(1);
}

TEST(GlDynamicResolution, LiveScaleFitsTheLimitAndBudget) {
  set_env("PSX_GL_MAX_DIM", "16384");
  set_env("PSX_GL_VRAM_BUDGET_MB", "128");
  OPEN_GL(ctx, 2);
  if (s_gl_max_dim != 16384) GTEST_SKIP() << "GL limit " << s_gl_max_dim;
  // 8x would need 256 MiB; 5x is 100 MiB.
  EXPECT_EQ(gl_renderer_set_internal_scale_live(8), 5);
  EXPECT_EQ(GL_BACKEND.scale(), 5);
  EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 1);
  set_env("PSX_GL_MAX_DIM", nullptr);
  set_env("PSX_GL_VRAM_BUDGET_MB", nullptr);
}

TEST(GlHighResolutionWindows, TilesAreMadeMergedAndRefused) {
  set_env("PSX_GL_MAX_DIM", "2048");
  OPEN_GL(ctx, 4);
  set_env("PSX_GL_MAX_DIM", nullptr);
  EXPECT_EQ(s_hiw, 1);
  EXPECT_EQ(s_hr_scale, 1);
  EXPECT_EQ(s_out_scale, 4);
  EXPECT_NE(ctx.output.find(" windowed"), std::string::npos) << ctx.output;
  testing::internal::CaptureStdout();
  HiresWindow* t = hiw_ensure(100, 420);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->x0, 64);
  EXPECT_EQ(t->x1, 448);
  EXPECT_NE(out.find("kestralon: GL high-resolution window x=[64,448) at 4x: 1536x2048 (24 MiB; 1 tile)\n"),
            std::string::npos)
      << out;
  // Covered already: the same tile, nothing made.
  EXPECT_EQ(hiw_ensure(200, 300), t);
  EXPECT_EQ(s_hiw_grows, 1);
  // Three more separate tiles fit (no merge stays within 512 columns).
  testing::internal::CaptureStdout();
  ASSERT_NE(hiw_ensure(600, 620), nullptr);
  ASSERT_NE(hiw_ensure(800, 810), nullptr);
  ASSERT_NE(hiw_ensure(1000, 1010), nullptr);
  EXPECT_EQ(s_hiw_n, 4);
  // A fifth is refused, once with a line.
  EXPECT_EQ(hiw_ensure(500, 510), nullptr);
  EXPECT_EQ(hiw_ensure(500, 510), nullptr);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kestralon: GL high-resolution window [448,512) at 4x does not fit beside 4 tiles (GPU limit "
                     "2048, 2048 MiB budget); that display presents at 1x\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(s_hiw_n, 4);
}

TEST(GlHighResolutionWindows, AMergeReplacesTheTilesItSpans) {
  OPEN_GL(ctx, 4);
  // Windows forced without a limit: the merge over both tiles fits.
  set_env("PSX_GL_HIRES_WINDOW", "1");
  gl_renderer_shutdown();
  GL_BACKEND.set_scale(4);
  ASSERT_EQ(gl_renderer_init_context(ctx.window), 1);
  set_env("PSX_GL_HIRES_WINDOW", nullptr);
  ASSERT_EQ(s_hiw, 1);
  testing::internal::CaptureStdout();
  ASSERT_NE(hiw_ensure(0, 320), nullptr);
  HiresWindow* t = hiw_ensure(300, 700);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(s_hiw_n, 1);
  EXPECT_EQ(t->x0, 0);
  EXPECT_EQ(t->x1, 704);
  EXPECT_EQ(s_hiw_grows, 2);
}

// With windows the VRAM surface draws lines as real lines while the batch
// holds the quads for the windows: the bloom marks follow the real lines.
TEST(GlHighResolutionWindows, LineRecordsCarryTheirBloomMarks) {
  set_env("PSX_GL_HIRES_WINDOW", "1");
  OPEN_GL(ctx, 2);
  set_env("PSX_GL_HIRES_WINDOW", nullptr);
  ASSERT_EQ(s_hiw, 1);
  ASSERT_EQ(s_hr_scale, 1);
  gl_renderer_flush_cpu_uploads();
  const int bcls = s_bcls_on;
  s_bcls_on = 1;
  GL_BACKEND.set_semi_transparency(1, 1);  // additive: marked as a bloom source
  GL_BACKEND.draw_line(10, 20, 30, 20, 0x7FFF);
  GL_BACKEND.set_semi_transparency(0, 0);
  gl_renderer_flush_cpu_uploads();
  s_bcls_on = bcls;
  uint8_t stencil[3] = {0, 0, 0};
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(20, 20, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil[0]);
  glReadPixels(10, 20, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil[1]);
  glReadPixels(20, 24, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil[2]);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  EXPECT_EQ(stencil[0] & 2, 2) << "on the line";
  EXPECT_EQ(stencil[1] & 2, 2) << "its first end";
  EXPECT_EQ(stencil[2] & 2, 0) << "beside it";
}

TEST(GlHighResolutionWindows, CaptureSizeFitsTheWindow) {
  OPEN_GL(ctx, 1);
  s_hiw = 1;
  int w = 0, h = 0;
  // A 320 x 240 window: 2560 x 1920 at 4:3 becomes the window's 320 x 240.
  hiw_capture_size(2560, 1920, 1, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  hiw_capture_size(160, 120, 1, &w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  s_hiw = 0;
  hiw_capture_size(2560, 1920, 1, &w, &h);
  EXPECT_EQ(w, 2560);
}

namespace {

std::vector<uint8_t> g_image(16 * 16 * 4, 0xFF);

GpuHdGlImage image(uint64_t key, int w, int h) {
  GpuHdGlImage img{};
  img.pixels = g_image.data();
  img.width = w;
  img.height = h;
  img.stride = w * 4;
  img.key_a = key;
  img.key_b = 1;
  img.src_w = img.src_h = 16;
  img.mode = 1;
  return img;
}

}  // namespace

TEST(GlHdTextureCache, BudgetAndLeastRecentlyUsedEviction) {
  // The budget is read once, when first needed: read again for this test
  // (an earlier one may have read the default), and again after it.
  set_env("PSX_HD_GL_CACHE_MIB", "64");
  s_hd_budget = -1;
  OPEN_GL(ctx, 1);
  // 8192 x 8192 is 256 MiB: never cached, whatever the budget holds.
  const GpuHdGlImage huge = image(99, 8192, 8192);
  EXPECT_EQ(hd_gl_cache_texture(huge), 0u);
  EXPECT_EQ(gl_renderer_hd_texture_cache_bytes(), 0u);
  // Four 16 MiB images fill the 64 MiB budget.
  std::vector<uint8_t> big(2048u * 2048u * 4u, 0x80);
  auto big_image = [&](uint64_t key) {
    GpuHdGlImage img = image(key, 2048, 2048);
    img.pixels = big.data();
    return img;
  };
  for (uint64_t k = 1; k <= 4; ++k) EXPECT_NE(hd_gl_cache_texture(big_image(k)), 0u) << k;
  EXPECT_EQ(gl_renderer_hd_texture_cache_bytes(), 64ull << 20);
  // Image 1 used again: 2 is now the least recently used, and goes first.
  EXPECT_NE(hd_gl_cache_texture(big_image(1)), 0u);
  EXPECT_NE(hd_gl_cache_texture(big_image(5)), 0u);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_hd_texture_cached(2, 1, &w, &h), 0);
  EXPECT_EQ(gl_renderer_hd_texture_cached(1, 1, &w, &h), 1);
  EXPECT_EQ(w, 2048);
  EXPECT_NE(hd_gl_cache_texture(big_image(6)), 0u);
  EXPECT_EQ(gl_renderer_hd_texture_cached(3, 1, &w, &h), 0);
  EXPECT_EQ(gl_renderer_hd_texture_cached(4, 1, &w, &h), 1);
  // A wrong stride or no source extent: drawn without replacement.
  GpuHdGlImage odd = image(7, 16, 16);
  odd.stride = 16 * 4 + 4;
  EXPECT_EQ(hd_gl_cache_texture(odd), 0u);
  GpuHdGlImage flat = image(8, 16, 16);
  flat.src_w = 0;
  EXPECT_EQ(hd_gl_cache_texture(flat), 0u);
  gl_renderer_clear_hd_texture_cache();
  EXPECT_EQ(gl_renderer_hd_texture_cache_bytes(), 0u);
  EXPECT_EQ(gl_renderer_hd_texture_cached(1, 1, &w, &h), 0);
  set_env("PSX_HD_GL_CACHE_MIB", nullptr);
  s_hd_budget = -1;
}

namespace {

int g_image_draws = 0;
int acquire_red(void*, int, int, int, int, int, int, int, uint32_t, int, GpuHdGlImage* out) {
  static std::vector<uint8_t> red;
  red.assign(16 * 16 * 4, 0);
  for (int i = 0; i < 16 * 16; ++i) red[i * 4] = red[i * 4 + 3] = 255;
  *out = image(42, 16, 16);
  out->pixels = red.data();
  out->src_x = 0;
  out->src_y = 0;
  ++g_image_draws;
  return 1;
}

}  // namespace

TEST(GlHdTextureCache, ReplacementImagesReachTheSurface) {
  OPEN_GL(ctx, 2);
  const GpuHdGlImageSource source{acquire_red, nullptr, nullptr};
  gpu_hd_textures_set_gl_image_source(&source);
  s_fg_broken = 0;
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(gl_renderer_hd_texture_mode(), 1);
  EXPECT_EQ(s_fg_broken, 1) << "a switch made breaks frame generation's sequence";
  s_fg_broken = 0;
  gl_renderer_set_hd_texture_mode(1);  // already on: nothing
  EXPECT_EQ(s_fg_broken, 0);
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.set_color_modulation(128, 128, 128, 1);
  GL_BACKEND.draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 0, 2 << 7);
  std::vector<uint32_t> px(32 * 32);
  int w = 0, h = 0;
  ASSERT_GT(gl_renderer_read_display_hires(0, 0, 16, 16, px.data(), static_cast<int>(px.size()), &w, &h), 0);
  EXPECT_EQ(g_image_draws, 2);  // the sprite's two triangles
  // The replacement (red), not the native texels (black VRAM).
  EXPECT_EQ(px[5 * 32 + 5] & 0x00FF0000u, 0x00FF0000u);
  uint64_t inserted = 0, evicted = 0, applied = 0;
  gpu_hd_textures_gl_counts(&inserted, &evicted, &applied);
  EXPECT_EQ(inserted, 1u);
  EXPECT_GE(applied, 1u);
  gl_renderer_set_hd_texture_mode(0);
  gpu_hd_textures_set_gl_image_source(nullptr);
}

namespace {

std::vector<uint16_t> g_bank(8 * 8, 0x7C00);
// Banks 1 and 2 declare sizes their pixels cannot back (past the GL limit,
// and none at all): never uploaded.
const uint16_t* bank_pixels(uint16_t bank, int* w, int* h) {
  *w = *h = bank ? 8 : 0;
  if (bank == 1) *w = 1 << 20;
  if (bank == 2) *w = 0;
  return bank ? g_bank.data() : nullptr;
}
GlHostLink g_link_with_banks;

}  // namespace

TEST(GlTextureBanks, SelectionAndForgettingRanges) {
  OPEN_GL(ctx, 1);
  g_link_with_banks = kGlAbsentHostLink;
  g_link_with_banks.mod_texture_bank_pixels = bank_pixels;
  gl_host_link_install(&g_link_with_banks);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);  // bank 0: back to VRAM
  for (int b : {1, 2}) {
    EXPECT_EQ(gl_renderer_select_texture_bank(b), 0) << b;
    EXPECT_EQ(gl_renderer_texture_bank_resident(static_cast<uint16_t>(b)), 0) << b;
  }
  for (int b : {64999, 65000, 65300, 65535}) {
    EXPECT_EQ(gl_renderer_select_texture_bank(b), 1) << b;
    EXPECT_EQ(gl_renderer_texture_bank_resident(static_cast<uint16_t>(b)), 1);
  }
  gl_renderer_forget_texture_bank_range(65000, 1000);  // past the last bank: nothing
  for (int b : {64999, 65000, 65300, 65535}) EXPECT_EQ(gl_renderer_texture_bank_resident(static_cast<uint16_t>(b)), 1);
  gl_renderer_forget_texture_bank_range(65000, 536);  // 65000..65535
  EXPECT_EQ(gl_renderer_texture_bank_resident(64999), 1);
  for (int b : {65000, 65300, 65535}) EXPECT_EQ(gl_renderer_texture_bank_resident(static_cast<uint16_t>(b)), 0);
  EXPECT_EQ(s_selected_bank_tex, 0u);  // the selected bank (65535) went with them
  // Under dual raster without a title profile that needs them: refused.
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
  EXPECT_EQ(gl_renderer_select_texture_bank(5), 0);
  gl_renderer_set_cpu_auth_dual(0);
  gl_host_link_install(nullptr);
}

// A 30 Hz game on a 60 Hz display, generation forced: each buffer is shown
// for two presents, so a plan holds the real frame back, shows one
// generated frame at once (phase 0.5) and then the real frame; the repeat
// present of a planned buffer is dropped.
TEST(GlRenderThread, FrameGenerationShowsOneFrameBetweenThirtyHertzFrames) {
  OPEN_GL(ctx, 1);
  set_env("PSX_FRAME_GEN_FORCE", "1");
  DrivenClock clock;
  fresh_planner();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_set_frame_generation(1);
  gl_renderer_frame_gen_configure(60.0, 60.0);  // the guest presents every vertical blank
  gl_renderer_render_thread_frame_boundary();
  const RendererBackend& t = GL_RT_BACKEND;
  uint64_t gen0 = 0, real0 = 0;
  gl_renderer_frame_gen_counts(&gen0, &real0);
  const uint64_t flushed0 = s_fg_flushed;
  // Each real frame after the first two lists are captured is planned:
  // its generated frame shown at once (phase 0.5, drawn as the plan is
  // made), the real frame held back for the next display period.
  std::vector<uint64_t> gen_at, real_at;
  for (int frame = 0; frame < 6; ++frame) {
    const int y = (frame & 1) * 240;
    t.set_draw_area(0, y, 319, y + 239);
    t.set_draw_offset(0, y);
    t.fill_rect(0, y, 320, 240, 0x1084);
    t.draw_flat_triangle(10 + 4 * frame, y + 10, 100 + 4 * frame, y + 10, 10 + 4 * frame, y + 90, 0x7FFF);
    // Paced like the display: the repeat present a display period later.
    for (int shown = 0; shown < 2; ++shown) {
      gl_renderer_present_vram(0, y, 320, 240, 0, 0);
      gl_renderer_render_thread_frame_boundary();
      rt_drain();
      uint64_t gen = 0, real = 0;
      gl_renderer_frame_gen_counts(&gen, &real);
      gen_at.push_back(gen - gen0);
      real_at.push_back(real - real0);
      clock.advance(kDisplayPeriodNs);
    }
  }
  gl_renderer_render_thread_sync("test");
  uint64_t gen = 0, real = 0;
  gl_renderer_frame_gen_counts(&gen, &real);
  EXPECT_EQ(s_fg_flip_vb, 2);
  EXPECT_EQ(s_fg_last_slots, 2);
  EXPECT_EQ(s_fg_last_n, 1);
  // Frames 3 to 5 are planned (before them there is no pair of finished
  // lists of two shown buffers to plan from). Each plan's generated frame
  // is shown at the real present, its real frame a display period later,
  // at the repeat present's slot; nothing is dropped or shown late.
  ASSERT_EQ(gen_at.size(), 12u);
  const std::vector<uint64_t> gen_want = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3};
  const std::vector<uint64_t> real_want = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3};
  EXPECT_EQ(gen_at, gen_want) << "one generated frame at each planned real present";
  EXPECT_EQ(real_at, real_want) << "each held real frame at the next display slot";
  EXPECT_EQ(gen - gen0, 3u);
  EXPECT_EQ(s_fg_flushed, flushed0) << "no plan ended before its frames were shown";
  EXPECT_EQ(real - real0, gen - gen0) << "each held real frame shown after its generated frame";
  EXPECT_EQ(s_fg_pending, 0) << "taking the context ends the plan";
  gl_renderer_set_frame_generation(0);
  set_env("PSX_FRAME_GEN_FORCE", nullptr);
  gl_renderer_render_thread_stop();
}

// The vertical blanks a buffer stays shown for, counted at each flip: 1, 3,
// and never more than 4 however long a buffer stays; and the real frames'
// share of the interval they give.
TEST(GlRenderThread, FrameGenerationCountsBlanksPerFlipUpToFour) {
  OPEN_GL(ctx, 1);
  set_env("PSX_FRAME_GEN_FORCE", nullptr);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_set_frame_generation(1);
  gl_renderer_frame_gen_configure(60.0, 60.0);
  gl_renderer_render_thread_frame_boundary();
  const RendererBackend& t = GL_RT_BACKEND;
  int frame = 0;
  for (const int shown : {1, 3, 6, 2}) {
    for (int k = 0; k < 3; ++k, ++frame) {
      const int y = (frame & 1) * 240;
      t.set_draw_area(0, y, 319, y + 239);
      t.set_draw_offset(0, y);
      t.fill_rect(0, y, 320, 240, 0x1084);
      t.draw_flat_triangle(10 + frame, y + 10, 100, y + 10, 10, y + 90, 0x7FFF);
      for (int i = 0; i < shown; ++i) {
        gl_renderer_present_vram(0, y, 320, 240, 0, 0);
        gl_renderer_render_thread_frame_boundary();
      }
    }
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(s_fg_flip_vb, std::min(shown, 4)) << shown << " presents a buffer";
  }
  // The real frames' share of an interval of two blanks (2 slots on 60 Hz):
  // what one generated frame's cost leaves of 0.85 of it, between 0.35 and
  // 1; all of it with no estimate yet.
  ASSERT_EQ(s_fg_flip_vb, 2);
  gl_renderer_render_thread_frame_boundary();  // hands the context back
  const double cost = s_fg_cost_ema_pub, swap = s_fg_swap_ema;
  s_fg_swap_ema = 0.0;
  struct {
    double cost, share;
  } shares[] = {{0.0, 1.0}, {0.001, (0.85 * 2.0 / 60.0 - 0.001) / (2.0 / 60.0)}, {0.03, 0.35}};
  for (const auto& k : shares) {
    s_fg_cost_ema_pub = k.cost;
    EXPECT_NEAR(gl_renderer_frame_gen_real_share(), k.share, 1e-9) << k.cost;
  }
  s_fg_cost_ema_pub = cost;
  s_fg_swap_ema = swap;
  gl_renderer_set_frame_generation(0);
  gl_renderer_render_thread_stop();
}

namespace {

// A wall of 72 sourced triangles (a 7 x 7 grid of vertices at depths 400
// to 460) seen by a camera turning 0.01 rad a frame, drawn at row y.
void draw_turning_wall(const RendererBackend& t, int frame, int y) {
  const double yaw = 0.01 * frame, c = std::cos(yaw), sn = std::sin(yaw);
  int32_t X[49], Y[49], Z[49], sx[49], sy[49];
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) {
      const int v = 7 * j + i;
      const double wx = -150.0 + 50.0 * i, wy = -105.0 + 35.0 * j, wz = 400.0 + 20.0 * ((i * 3 + j) % 4);
      X[v] = static_cast<int32_t>(std::lround(c * wx - sn * wz));
      Z[v] = static_cast<int32_t>(std::lround(sn * wx + c * wz));
      Y[v] = static_cast<int32_t>(std::lround(wy));
      sx[v] = 160 + static_cast<int32_t>(std::lround(256.0 * X[v] / Z[v]));
      sy[v] = y + 120 + static_cast<int32_t>(std::lround(256.0 * Y[v] / Z[v]));
    }
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 6; ++i)
      for (int h = 0; h < 2; ++h) {
        const int a = 7 * j + i, b = h ? 7 * (j + 1) + i + 1 : 7 * j + i + 1, d = h ? 7 * (j + 1) + i : 7 * (j + 1) + i + 1;
        const int vs[3] = {a, b, d};
        uint32_t ids[3], pos[9], proj[3];
        int32_t xs[3], ys[3];
        for (int k = 0; k < 3; ++k) {
          ids[k] = static_cast<uint32_t>(1000 + vs[k]);
          pos[3 * k] = static_cast<uint32_t>(X[vs[k]]);
          pos[3 * k + 1] = static_cast<uint32_t>(Y[vs[k]]);
          pos[3 * k + 2] = static_cast<uint32_t>(Z[vs[k]]);
          proj[k] = 256;
          xs[k] = sx[vs[k]];
          ys[k] = sy[vs[k]];
        }
        gl_renderer_fg_source(ids, pos, proj, xs, ys);
        t.draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], static_cast<uint16_t>(0x0421 * (1 + (i + j) % 8)));
      }
}

// 40 frames of a 30 Hz game on a 60 Hz display, drawn through the render
// thread into alternating halves of VRAM: a fill, the turning wall and
// whatever `more` adds, each frame presented twice a display period apart;
// then synchronised with the render thread.
void run_turning_wall(DrivenClock& clock, const std::function<void(int frame, int y)>& more = nullptr) {
  const RendererBackend& t = GL_RT_BACKEND;
  for (int frame = 0; frame < 40; ++frame) {
    const int y = (frame & 1) * 240;
    t.set_draw_area(0, y, 319, y + 239);
    t.set_draw_offset(0, y);
    t.fill_rect(0, y, 320, 240, 0x1084);
    draw_turning_wall(t, frame, y);
    if (more) more(frame, y);
    for (int shown = 0; shown < 2; ++shown) {
      gl_renderer_present_vram(0, y, 320, 240, 0, 0);
      gl_renderer_render_thread_frame_boundary();
      clock.advance(kDisplayPeriodNs);
    }
  }
  gl_renderer_render_thread_sync("test");
}

}  // namespace

// Unforced: a wall of 72 sourced triangles seen by a slowly turning
// camera, a 30 Hz game on a 60 Hz display. The camera fit passes, so a plan
// places the replayed vertices halfway along the fitted turn (between the
// two real frames' positions) and a generated frame is shown.
TEST(GlRenderThread, FrameGenerationReplaysTheFittedCameraMotion) {
  OPEN_GL(ctx, 1);
  set_env("PSX_FRAME_GEN_FORCE", nullptr);
  DrivenClock clock;
  fresh_planner();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_set_frame_generation(1);
  gl_renderer_frame_gen_configure(60.0, 60.0);
  gl_renderer_render_thread_frame_boundary();
  uint64_t gen0 = 0;
  gl_renderer_frame_gen_counts(&gen0, nullptr);
  const uint64_t rejected0 = s_fg_rejected;
  // Enough frames for the real frames' cost average to leave the first
  // frames' shader builds behind.
  run_turning_wall(clock);
  uint64_t gen = 0;
  gl_renderer_frame_gen_counts(&gen, nullptr);
  char doc[4096];
  gl_renderer_frame_gen_json(doc, sizeof doc);
  EXPECT_EQ(s_fg_rejected, rejected0) << doc;
  EXPECT_EQ(s_fg_fit.ok, 1) << doc;
  EXPECT_GE(gen - gen0, 1u) << doc;
  // The last plan's fit placing its replayed list halfway (the generated
  // frames' own phases follow the clock): the vertices lie between their
  // positions in the two real frames. (A loaded machine may not have
  // planned the last real frame: then there is nothing to check.)
  if (s_fg_last_n > 0) {
    const FgFrameList& src = s_fg_l[s_fg_src_older ? s_fg_older : s_fg_newer];
    const FgFrameList& other = s_fg_l[s_fg_src_older ? s_fg_newer : s_fg_older];
    ASSERT_EQ(src.prims.count, 72u);
    ASSERT_EQ(other.prims.count, 72u);
    std::vector<float> px(216), py(216);
    fg_cam_place(&src.prims, &s_fg_fit, s_fg_verts, px.data(), py.data(), nullptr, 0.5);
    int between = 0;
    for (uint32_t p = 0; p < 72; ++p)
      for (int k = 0; k < 3; ++k) {
        const float a = src.prims.items[p].sx[k], b = other.prims.items[p].sx[k], m = px[3 * p + k];
        if (m >= std::min(a, b) - 0.5f && m <= std::max(a, b) + 0.5f && std::fabs(a - b) > 1.0f &&
            std::fabs(m - a) > 0.25f)
          ++between;
      }
    EXPECT_GE(between, 150) << "of 216 vertices placed between the frames";
  }
  gl_renderer_set_frame_generation(0);
  gl_renderer_render_thread_stop();
}

namespace {

// The RGBA8 pixels of a framebuffer's rectangle.
std::vector<uint8_t> read_fbo(GLuint fbo, int x, int y, int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return px;
}

// Two 320 x 240 RGBA pictures compared: the pixels whose colour differs, and
// the backdrop's (right of column wall_x1 + 4, past the wall) pixels and how
// many of them are the same.
struct PictureChange {
  int moved = 0, backdrop = 0, backdrop_kept = 0;
};

PictureChange picture_change(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, float wall_x1) {
  PictureChange r;
  for (int py = 0; py < 240; ++py)
    for (int px = 0; px < 320; ++px) {
      const size_t i = (static_cast<size_t>(py) * 320 + px) * 4;
      const bool same = std::equal(&a[i], &a[i] + 3, &b[i]);
      r.moved += same ? 0 : 1;
      if (px > wall_x1 + 4.0f) {
        ++r.backdrop;
        r.backdrop_kept += same ? 1 : 0;
      }
    }
  return r;
}

}  // namespace

// Depth reprojection, unforced, on the turning wall: frames are generated
// by warping the real pictures (the class pass once per real frame), and
// the pass itself: at the newer frame's time the picture is the newer one
// exactly; halfway the wall moves and the backdrop (nothing drawn on it
// but a fill) keeps the real pixels; the classes show in flat colours; a
// list no layer holds is refused and counted.
TEST(GlRenderThread, FrameGenerationReprojectsTheTurningWall) {
  OPEN_GL(ctx, 1);
  set_env("PSX_FRAME_GEN_FORCE", nullptr);
  DrivenClock clock;
  fresh_planner();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_set_frame_generation(1);
  gl_renderer_set_frame_generation_method(1);
  EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
  gl_renderer_frame_gen_configure(60.0, 60.0);
  gl_renderer_render_thread_frame_boundary();
  uint64_t gen0 = 0;
  gl_renderer_frame_gen_counts(&gen0, nullptr);
  const uint64_t frames0 = s_rp_frames, fallback0 = s_rp_fallback;
  run_turning_wall(clock);
  uint64_t gen = 0;
  gl_renderer_frame_gen_counts(&gen, nullptr);
  char doc[4096];
  gl_renderer_frame_gen_json(doc, sizeof doc);
  EXPECT_GE(gen - gen0, 1u) << doc;
  EXPECT_GE(s_rp_frames - frames0, 1u) << doc;
  EXPECT_EQ(s_rp_fallback, fallback0) << doc;
  EXPECT_EQ(s_fg_skip_unplaced, 0u) << doc;

  // The pass on the last two lists (the main thread holds the context),
  // with their layers and fit made here as a plan makes them.
  const int nb = s_fg_newer, ob = s_fg_older;
  ASSERT_GE(nb, 0);
  ASSERT_GE(ob, 0);
  const FgFrameList& newer = s_fg_l[nb];
  const FgFrameList* older = &s_fg_l[ob];
  ASSERT_TRUE(newer.valid && older->valid);
  rp_layer_fill(ob, older->rect);
  rp_layer_fill(nb, newer.rect);
  ASSERT_EQ(rp_layer_holds(nb, 1, 320, 240), 1);
  ASSERT_GE(s_fg_verts_cap, newer.prims.count);
  FgFitParams params;
  fg_cam_defaults(&params);
  params.keep_partial = params.small_view_freeze = 1;
  params.min_inlier_share = 0.3f;
  ASSERT_EQ(fg_cam_fit(&older->prims, &newer.prims, &params, &s_fg_fit, s_fg_verts), 1);
  const int y0 = newer.rect[1];
  const int lay = s_rp_ls_new;
  const std::vector<uint8_t> real = read_fbo(s_rp_ls_fbo[lay], 0, 0, 320, 240);
  ASSERT_TRUE(fg_surfaces_ensure(0));
  ASSERT_EQ(rp_resources(), 1);
  s_rp_dbg = 0;
  ASSERT_EQ(fg_reproject(&newer, older, s_fg_hr_fbo, 0, y0, 320, 1.0, 0.0f, 240, 1), 1);
  EXPECT_EQ(read_fbo(s_fg_hr_fbo, 0, y0, 320, 240), real) << "at the newer frame's time: the newer picture";
  const uint32_t zn = s_rp_zn;
  EXPECT_GT(zn, 3u * 72u / 2u) << "the class list holds the wall";
  s_rp_zn = 777;
  ASSERT_EQ(fg_reproject(&newer, older, s_fg_hr_fbo, 0, y0, 320, 0.5, 0.0f, 240, 1), 1);
  EXPECT_EQ(s_rp_zn, 777u) << "the class pass ran once for this real frame";
  s_rp_zn = zn;
  const std::vector<uint8_t> half = read_fbo(s_fg_hr_fbo, 0, y0, 320, 240);
  // The wall's right end, and the centre of its right-most triangle.
  float wall_x1 = 0.0f, cx = 0.0f, cy = 0.0f;
  for (uint32_t k = 0; k < newer.prims.count; ++k) {
    const FgPrim& p = newer.prims.items[k];
    const float mx = (p.sx[0] + p.sx[1] + p.sx[2]) / 3.0f;
    wall_x1 = std::max({wall_x1, p.sx[0], p.sx[1], p.sx[2]});
    if (mx > cx && mx < 300.0f) {
      cx = mx;
      cy = (p.sy[0] + p.sy[1] + p.sy[2]) / 3.0f;
    }
  }
  ASSERT_LT(wall_x1, 280.0f);
  const PictureChange halfway = picture_change(half, real, wall_x1);
  EXPECT_GT(halfway.moved, 200) << "the wall moved halfway back along the turn";
  EXPECT_EQ(halfway.backdrop_kept, halfway.backdrop) << "the backdrop keeps the real frame's pixels";

  // Nearer the older frame the older picture is the base and is warped
  // first: at the very start nothing is warped (the older picture
  // exactly); at 0.3 the backdrop keeps the older picture's pixels.
  const int old_lay = 1 - lay;
  ASSERT_EQ(s_rp_ls_li[old_lay], ob);
  const std::vector<uint8_t> older_real = read_fbo(s_rp_ls_fbo[old_lay], 0, 0, 320, 240);
  const uint64_t older_frames = s_rp_older_frames;
  ASSERT_EQ(fg_reproject(&newer, older, s_fg_hr_fbo, 0, y0, 320, 0.0005, 0.0f, 240, 1), 1);
  EXPECT_EQ(read_fbo(s_fg_hr_fbo, 0, y0, 320, 240), older_real) << "at the start: the older picture";
  ASSERT_EQ(fg_reproject(&newer, older, s_fg_hr_fbo, 0, y0, 320, 0.3, 0.0f, 240, 1), 1);
  EXPECT_EQ(s_rp_older_frames, older_frames + 2) << "both used the older frame";
  const std::vector<uint8_t> early = read_fbo(s_fg_hr_fbo, 0, y0, 320, 240);
  float both_x1 = wall_x1;
  for (uint32_t k = 0; k < older->prims.count; ++k)
    both_x1 = std::max({both_x1, older->prims.items[k].sx[0], older->prims.items[k].sx[1],
                        older->prims.items[k].sx[2]});
  const PictureChange near_older = picture_change(early, older_real, both_x1);
  EXPECT_GT(near_older.moved, 100) << "the older wall moved towards the newer";
  EXPECT_EQ(near_older.backdrop_kept, near_older.backdrop) << "the backdrop keeps the older picture's pixels";

  // Classes in flat colours: the wall is warped (black), the backdrop kept
  // (red with half blue).
  s_rp_dbg = 2;
  ASSERT_EQ(fg_reproject(&newer, older, s_fg_hr_fbo, 0, y0, 320, 1.0, 0.0f, 240, 1), 1);
  const std::vector<uint8_t> cls = read_fbo(s_fg_hr_fbo, 0, y0, 320, 240);
  s_rp_dbg = 0;
  const auto at = [&](int px, int py) {
    const size_t i = (static_cast<size_t>(py) * 320 + px) * 4;
    return (cls[i] << 16) | (cls[i + 1] << 8) | cls[i + 2];
  };
  EXPECT_EQ(at(static_cast<int>(cx), static_cast<int>(cy)), 0x000000) << "the wall is warped";
  EXPECT_EQ(at(315, 5) & 0xFFFF00, 0xFF0000) << "the backdrop is kept";
  EXPECT_NEAR(at(315, 5) & 0xFF, 128, 1);

  // No layer at this scale: refused and counted, nothing else changes.
  const uint64_t fb = s_rp_fallback, fr = s_rp_frames;
  EXPECT_EQ(fg_reproject(&newer, older, s_fg_hr_fbo, 0, y0, 320, 0.5, 0.0f, 240, 2), 0);
  EXPECT_EQ(s_rp_fallback, fb + 1);
  EXPECT_EQ(s_rp_frames, fr);

  // Unplaced geometry: a source-less triangle drawn after the sourced scene
  // refuses the frame when it covers more than 2% of the view.
  s_fg_pa = ob;
  s_fg_pb = nb;
  s_fg_src_older = 0;
  FgPrim& last = s_fg_l[nb].prims.items[newer.prims.count - 1];
  const FgPrim keep = last;
  const float* view = s_fg_fit.view[0].rect;
  const float area = (view[2] - view[0]) * (view[3] - view[1]);
  struct {
    float share;
    bool refused;
  } cases[] = {{0.03f, true}, {0.015f, false}};
  for (const auto& k : cases) {
    // A right triangle 48 wide (not small) of the share's area.
    last.src[0] = last.src[1] = last.src[2] = 0;
    last.depth[0] = last.depth[1] = last.depth[2] = 0.0f;
    const float h = 2.0f * k.share * area / 48.0f;
    const float xs[3] = {200.0f, 248.0f, 200.0f}, ys[3] = {10.0f, 10.0f, 10.0f + h};
    std::copy(xs, xs + 3, last.sx);
    std::copy(ys, ys + 3, last.sy);
    uint64_t before = 0, after = 0;
    gl_renderer_frame_gen_counts(&before, nullptr);
    const uint64_t skipped = s_fg_skip_unplaced, reprojected = s_rp_frames;
    fg_generate_timed(0.5);
    gl_renderer_frame_gen_counts(&after, nullptr);
    EXPECT_EQ(s_fg_skip_unplaced - skipped, k.refused ? 1u : 0u) << k.share;
    EXPECT_EQ(after - before, k.refused ? 0u : 1u) << k.share;
    EXPECT_EQ(s_rp_frames - reprojected, k.refused ? 0u : 1u) << "the background reprojected, objects replayed";
  }
  last = keep;
  s_fg_pa = s_fg_pb = -1;

  // Leaving the method frees everything; selecting it again rebuilds.
  gl_renderer_set_frame_generation_method(0);
  EXPECT_EQ(s_rp_ls_li[0], -1);
  EXPECT_EQ(s_rp_ls_li[1], -1);
  EXPECT_EQ(s_rp_ls_fbo[0], 0u);
  gl_renderer_set_frame_generation(0);
  gl_renderer_render_thread_stop();
}

namespace {

// The turning wall with, drawn after it, a source-less 20 x 14 sprite that
// jumps between y 20 and 40 (a moving 2D element over the backdrop), and a
// small green textured triangle in front of the wall at depth 300 that
// moves 30 units sideways by itself every frame (an object the camera does
// not explain). 40 frames of a 30 Hz game on a 60 Hz display with
// reprojection; the context goes back to the main thread.
constexpr int kSpriteX = 288;
constexpr uint32_t kWhite = 0xF8F8F8u;  // 0x7FFF in eight bits a channel
int sprite_y(int frame) { return 20 + 20 * (frame & 1); }

void draw_moving_car(const RendererBackend& t, int frame, int y) {
  const double yaw = 0.01 * frame, c = std::cos(yaw), sn = std::sin(yaw);
  const double own = 30.0 * (frame & 1);
  const double wx[3] = {20.0 + own, 44.0 + own, 20.0 + own}, wy[3] = {0.0, 0.0, 18.0};
  uint32_t ids[3], pos[9], proj[3];
  int32_t xs[3], ys[3];
  for (int k = 0; k < 3; ++k) {
    const int32_t X = static_cast<int32_t>(std::lround(c * wx[k] - sn * 300.0));
    const int32_t Z = static_cast<int32_t>(std::lround(sn * wx[k] + c * 300.0));
    const int32_t Y = static_cast<int32_t>(std::lround(wy[k]));
    ids[k] = static_cast<uint32_t>(3000 + k);
    pos[3 * k] = static_cast<uint32_t>(X);
    pos[3 * k + 1] = static_cast<uint32_t>(Y);
    pos[3 * k + 2] = static_cast<uint32_t>(Z);
    proj[k] = 256;
    xs[k] = 160 + static_cast<int32_t>(std::lround(256.0 * X / Z));
    ys[k] = y + 120 + static_cast<int32_t>(std::lround(256.0 * Y / Z));
  }
  gl_renderer_fg_source(ids, pos, proj, xs, ys);
  t.set_color_modulation(128, 128, 128, 0);
  t.draw_textured_triangle(xs[0], ys[0], 0, 0, xs[1], ys[1], 15, 0, xs[2], ys[2], 0, 15, 0, 0, 10 | (2 << 7));
}

void run_wall_with_movers(DrivenClock& clock) {
  const RendererBackend& t = GL_RT_BACKEND;
  const std::vector<uint16_t> green(16 * 16, 0x03E0);
  t.vram_transfer_in(640, 0, 16, 16, green.data());
  run_turning_wall(clock, [&](int frame, int y) {
    draw_moving_car(t, frame, y);
    const int sy = y + sprite_y(frame);
    t.draw_flat_triangle(kSpriteX, sy, kSpriteX + 20, sy, kSpriteX, sy + 14, 0x7FFF);
  });
}

// The last two lists' layers and fit made as a plan makes them; false when
// a loaded machine left no usable pair.
bool plan_last_pair(int* nb, int* ob) {
  *nb = s_fg_newer;
  *ob = s_fg_older;
  if (*nb < 0 || *ob < 0 || !s_fg_l[*nb].valid || !s_fg_l[*ob].valid) return false;
  rp_layer_fill(*ob, s_fg_l[*ob].rect);
  rp_layer_fill(*nb, s_fg_l[*nb].rect);
  if (s_fg_verts_cap < s_fg_l[*nb].prims.count) return false;
  FgFitParams params;
  fg_cam_defaults(&params);
  params.keep_partial = params.small_view_freeze = 1;
  params.min_inlier_share = 0.3f;
  if (fg_cam_fit(&s_fg_l[*ob].prims, &s_fg_l[*nb].prims, &params, &s_fg_fit, s_fg_verts) != 1) return false;
  s_fg_pa = *ob;
  s_fg_pb = *nb;
  s_fg_src_older = 0;
  return true;
}

uint32_t rgb_at(const std::vector<uint8_t>& px, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * 320 + x) * 4;
  return (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
}

// Green pixels (the object's texture): count and centroid.
struct Blob {
  int n = 0;
  double x = 0.0, y = 0.0;
};
Blob green_blob(const std::vector<uint8_t>& px) {
  Blob b;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const size_t i = (static_cast<size_t>(y) * 320 + x) * 4;
      if (px[i] < 40 && px[i + 1] > 200 && px[i + 2] < 40) {
        ++b.n;
        b.x += x;
        b.y += y;
      }
    }
  if (b.n) {
    b.x /= b.n;
    b.y /= b.n;
  }
  return b;
}

}  // namespace

// Depth reprojection with a moving 2D sprite and an object moving by
// itself. The sprite's newer place is a moving-2D class that takes the
// older picture's pixels (its own with PSX_RP_NOPREV), its older place
// keeps the newer picture (edge pixels included); the object is an object
// class (not warped); the generated frame then draws the sprite halfway by
// the objects-only replay and nowhere else, and the object at its
// interpolated place with its texture whole.
TEST(GlRenderThread, FrameGenerationReprojectionMovesSpritesAndObjectsByThemselves) {
  OPEN_GL(ctx, 1);
  set_env("PSX_FRAME_GEN_FORCE", nullptr);
  set_env("PSX_RP_NOPREV", nullptr);
  DrivenClock clock;
  fresh_planner();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_set_frame_generation(1);
  gl_renderer_set_frame_generation_method(1);
  gl_renderer_frame_gen_configure(60.0, 60.0);
  gl_renderer_render_thread_frame_boundary();
  run_wall_with_movers(clock);
  int nb = -1, ob = -1;
  ASSERT_TRUE(plan_last_pair(&nb, &ob));
  const FgFrameList& newer = s_fg_l[nb];
  const FgFrameList* older = &s_fg_l[ob];
  ASSERT_EQ(newer.rect[1], 240) << "the last frame (39) is drawn at row 240";
  const int y0 = newer.rect[1];
  const int new_sy = sprite_y(39) + 3, old_sy = sprite_y(38) + 3, sx = kSpriteX + 4;
  const std::vector<uint8_t> real_new = read_fbo(s_rp_ls_fbo[s_rp_ls_new], 0, 0, 320, 240);
  const std::vector<uint8_t> real_old = read_fbo(s_rp_ls_fbo[1 - s_rp_ls_new], 0, 0, 320, 240);
  ASSERT_EQ(rgb_at(real_new, sx, new_sy), kWhite);
  ASSERT_NE(rgb_at(real_old, sx, new_sy), kWhite);
  ASSERT_EQ(rgb_at(real_old, sx, old_sy), kWhite);
  ASSERT_TRUE(fg_surfaces_ensure(0));
  ASSERT_EQ(rp_resources(), 1);
  // Classes: the sprite's newer place moving 2D (magenta), its older place
  // kept (red, half blue).
  s_rp_dbg = 2;
  ASSERT_EQ(fg_reproject(&newer, older, s_fg_hr_fbo, 0, y0, 320, 0.5, 0.0f, 240, 1), 1);
  const std::vector<uint8_t> cls = read_fbo(s_fg_hr_fbo, 0, y0, 320, 240);
  s_rp_dbg = 0;
  EXPECT_EQ(rgb_at(cls, sx, new_sy), 0xFF00FFu) << "moving 2D";
  EXPECT_EQ(rgb_at(cls, sx, old_sy) & 0xFFFF00u, 0xFF0000u) << "the older place is kept";
  const Blob car = green_blob(real_new);
  ASSERT_GT(car.n, 40);
  EXPECT_EQ(rgb_at(cls, static_cast<int>(car.x), static_cast<int>(car.y)), 0xFFFF00u)
      << "the object moving by itself is an object, not warped";

  // The background under the sprite: the older picture's pixels at its
  // newer place, the newer picture's at its older place.
  struct {
    const char* noprev;
    uint32_t at_new;
  } cases[] = {{nullptr, rgb_at(real_old, sx, new_sy)}, {"1", kWhite}};
  for (const auto& k : cases) {
    set_env("PSX_RP_NOPREV", k.noprev);
    rp_free();  // the switch is read when the passes are built
    ASSERT_EQ(rp_resources(), 1);
    EXPECT_EQ(s_rp_noprev, k.noprev ? 1 : 0);
    rp_layer_fill(ob, older->rect);
    rp_layer_fill(nb, newer.rect);
    ASSERT_EQ(fg_reproject(&newer, older, s_fg_hr_fbo, 0, y0, 320, 0.5, 0.0f, 240, 1), 1);
    const std::vector<uint8_t> out = read_fbo(s_fg_hr_fbo, 0, y0, 320, 240);
    EXPECT_EQ(rgb_at(out, sx, new_sy), k.at_new) << (k.noprev ? "no older picture" : "older picture");
    EXPECT_EQ(rgb_at(out, sx, old_sy), rgb_at(real_new, sx, old_sy)) << "the older place shows the newer picture";
  }
  set_env("PSX_RP_NOPREV", nullptr);
  rp_free();
  ASSERT_EQ(rp_resources(), 1);
  rp_layer_fill(ob, older->rect);
  rp_layer_fill(nb, newer.rect);

  // The whole generated frame halfway: the sprite drawn halfway between
  // its places; its newer place, to its last row, shows the older picture.
  uint64_t before = 0, after = 0;
  gl_renderer_frame_gen_counts(&before, nullptr);
  const uint64_t reprojected = s_rp_frames;
  fg_generate_timed(0.5);
  gl_renderer_frame_gen_counts(&after, nullptr);
  ASSERT_EQ(after - before, 1u);
  EXPECT_EQ(s_rp_frames - reprojected, 1u) << "drawn over a reprojected background";
  const std::vector<uint8_t> gen = read_fbo(s_fg_hr_fbo, 0, y0, 320, 240);
  const int mid_y = (sprite_y(38) + sprite_y(39)) / 2;
  EXPECT_EQ(rgb_at(gen, sx, mid_y + 3), kWhite) << "the sprite halfway";
  for (int y = sprite_y(39); y < sprite_y(39) + 12; ++y)
    EXPECT_EQ(rgb_at(gen, sx, y) == kWhite, y < mid_y + 12) << "not at its newer place, row " << y;
  EXPECT_NE(rgb_at(gen, sx, old_sy), kWhite) << "nor at its older place";
  // The object at its interpolated place, its texture whole, and not also
  // where the newer picture has it (the older picture fills its hole).
  const Blob old_car = green_blob(real_old), gen_car = green_blob(gen);
  ASSERT_GT(std::fabs(car.x - old_car.x), 15.0) << "the object moved by itself";
  EXPECT_NEAR(gen_car.x, (car.x + old_car.x) / 2.0, 3.0) << "the object halfway";
  EXPECT_NEAR(gen_car.y, (car.y + old_car.y) / 2.0, 3.0);
  EXPECT_GT(gen_car.n, car.n * 7 / 10);
  EXPECT_LT(gen_car.n, car.n * 13 / 10);
  s_fg_pa = s_fg_pb = -1;
  gl_renderer_set_frame_generation_method(0);
  gl_renderer_set_frame_generation(0);
  gl_renderer_render_thread_stop();
}

namespace {
void compile_nothing(GLuint) {}
}  // namespace

// A reprojection program that does not build switches the method back to
// primitive replay: the frame is still generated, by replaying the list.
TEST(GlRenderThread, FrameGenerationFallsBackToReplayWhenReprojectionCannotBuild) {
  OPEN_GL(ctx, 1);
  set_env("PSX_FRAME_GEN_FORCE", nullptr);
  DrivenClock clock;
  fresh_planner();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_set_frame_generation(1);
  gl_renderer_set_frame_generation_method(1);
  gl_renderer_frame_gen_configure(60.0, 60.0);
  gl_renderer_render_thread_frame_boundary();
  run_wall_with_movers(clock);
  int nb = -1, ob = -1;
  ASSERT_TRUE(plan_last_pair(&nb, &ob));
  ASSERT_EQ(rp_layer_holds(nb, 1, 320, 240), 1);
  rp_free();
  rp_layer_fill(ob, s_fg_l[ob].rect);
  rp_layer_fill(nb, s_fg_l[nb].rect);
  const auto real_compile = p_glCompileShader;
  p_glCompileShader = compile_nothing;
  uint64_t before = 0, after = 0;
  gl_renderer_frame_gen_counts(&before, nullptr);
  const uint64_t reprojected = s_rp_frames, fallback = s_rp_fallback;
  testing::internal::CaptureStdout();
  fg_generate_timed(0.5);
  const std::string said = testing::internal::GetCapturedStdout();
  p_glCompileShader = real_compile;
  gl_renderer_frame_gen_counts(&after, nullptr);
  EXPECT_NE(said.find("GL shader compile failed"), std::string::npos) << said;
  EXPECT_EQ(gl_renderer_frame_generation_method(), 0) << "back to primitive replay";
  EXPECT_EQ(after - before, 1u) << "the frame is generated all the same";
  EXPECT_EQ(s_rp_frames, reprojected);
  EXPECT_EQ(s_rp_fallback, fallback) << "nothing was attempted";
  const std::vector<uint8_t> gen = read_fbo(s_fg_hr_fbo, 0, s_fg_l[nb].rect[1], 320, 240);
  const int mid_y = (sprite_y(38) + sprite_y(39)) / 2;
  EXPECT_EQ(rgb_at(gen, kSpriteX + 4, mid_y + 3), kWhite) << "the replay drew the sprite halfway";
  const int real_car = green_blob(read_fbo(s_rp_ls_fbo[s_rp_ls_new], 0, 0, 320, 240)).n;
  EXPECT_GT(green_blob(gen).n, real_car * 7 / 10) << "and the textured object, its texture whole";
  s_fg_pa = s_fg_pb = -1;
  gl_renderer_set_frame_generation(0);
  gl_renderer_render_thread_stop();
}

// With frame generation on, the render thread keeps each shown buffer's
// drawing: the triangles drawn into it, with the source the main thread
// recorded for them, and the list of the buffer shown before.
TEST(GlRenderThread, FrameGenerationCapturesEachShownBuffer) {
  OPEN_GL(ctx, 1);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_set_frame_generation(1);
  EXPECT_EQ(gl_renderer_frame_generation(), 1);
  gl_renderer_render_thread_frame_boundary();  // hands the context back
  const RendererBackend& t = GL_RT_BACKEND;
  const uint32_t ids[3] = {11, 12, 13}, pos[9] = {1, 2, 300, 4, 5, 300, 7, 8, 300}, proj[3] = {256, 256, 256};
  const uint32_t seen = s_fg_src_seen;
  for (int frame = 0; frame < 4; ++frame) {
    const int y = (frame & 1) * 240;
    t.set_draw_area(0, y, 319, y + 239);
    t.set_draw_offset(0, y);
    t.fill_rect(0, y, 320, 240, 0x1084);
    const int32_t xs[3] = {10 + frame, 100, 10}, ys[3] = {y + 10, y + 10, y + 90};
    gl_renderer_fg_source(ids, pos, proj, xs, ys);
    t.draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], 0x7FFF);
    t.draw_flat_rect(200, y + 20, 30, 30, 0x03E0);
    gl_renderer_present_vram(0, y, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
  }
  gl_renderer_render_thread_sync("test");
  EXPECT_EQ(s_fg_src_seen, seen + 4);
  EXPECT_EQ(s_fg_nbuf, 2);
  const FgFrameList& newer = s_fg_l[s_fg_newer];
  const FgFrameList& older = s_fg_l[s_fg_older];
  ASSERT_TRUE(newer.valid);
  ASSERT_TRUE(older.valid);
  EXPECT_EQ(newer.rect[1], 240);
  EXPECT_EQ(older.rect[1], 0);
  for (const FgFrameList* l : {&older, &newer}) {
    ASSERT_EQ(l->prims.count, 1u);
    const FgPrim& p = l->prims.items[0];
    EXPECT_EQ(p.src[1], 12u);
    EXPECT_FLOAT_EQ(p.pos[5], 300.0f);
    EXPECT_FLOAT_EQ(p.sy[2], 90.0f) << "relative to the shown buffer";
  }
  EXPECT_FLOAT_EQ(newer.prims.items[0].sx[0], 13.0f);
  EXPECT_FLOAT_EQ(older.prims.items[0].sx[0], 12.0f);

  // Replaying the lists (the main thread holds the context now). A refused
  // frame (the source list's width is not the newer one's) leaves the depth
  // and pending-triangle state as it was and shows nothing, but its time is
  // still a cost sample; a drawn one is shown and measured, and leaves it too.
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  s_pz_valid = 1;
  s_pz[0] = 3.0f;
  s_pc_valid = 1;
  s_pc_x[1] = 41.5f;
  s_depth_need_clear = 0;
  const uint64_t tris = s_depth_tris;
  uint64_t generated = 0;
  gl_renderer_frame_gen_counts(&generated, nullptr);
  const uint32_t samples = s_fg_qh;
  s_fg_src_older = 1;
  s_fg_l[s_fg_older].rect[2] = 300;
  fg_generate_timed(0.5);
  s_fg_l[s_fg_older].rect[2] = 320;
  const auto unchanged = [&](const char* what) {
    EXPECT_EQ(s_pz_valid, 1) << what;
    EXPECT_FLOAT_EQ(s_pz[0], 3.0f) << what;
    EXPECT_EQ(s_pc_valid, 1) << what;
    EXPECT_FLOAT_EQ(s_pc_x[1], 41.5f) << what;
    EXPECT_EQ(s_depth_need_clear, 0) << what;
    EXPECT_EQ(s_depth_tris, tris) << what;
    EXPECT_EQ(s_fg_drawing, 0) << what;
  };
  unchanged("refused");
  uint64_t after = 0;
  gl_renderer_frame_gen_counts(&after, nullptr);
  EXPECT_EQ(after, generated) << "a refused frame is not shown";
  const uint32_t refused_samples = s_fg_qok > 0 ? samples + 1 : samples;
  EXPECT_EQ(s_fg_qh, refused_samples) << "a refused frame is still a cost sample";
  s_fg_src_older = 0;
  fg_generate_timed(0.5);
  unchanged("drawn");
  gl_renderer_frame_gen_counts(&after, nullptr);
  EXPECT_EQ(after, generated + 1);
  if (s_fg_qok > 0) EXPECT_EQ(s_fg_qh, refused_samples + 1) << "a drawn frame is measured";
  s_pz_valid = s_pc_valid = 0;
  s_fg_pa = s_fg_pb = -1;
  gl_renderer_set_frame_generation(0);
  EXPECT_FALSE(s_fg_l[s_fg_newer].valid);
  gl_renderer_render_thread_stop();
}

namespace glr {
extern GLuint s_fg_w_tex, s_fg_w_fbo;
extern int s_fg_w_S, s_fg_w_w;
}  // namespace glr

// A game drawn native-wide (426 columns, 53 on each side) into two frame
// buffers at rows 0 and 240 of one wide surface, a sourced triangle moving
// 20 px a frame, the sides green. Its wide presents are captured as wide
// lists; an in-between frame replays the older list into a wide scratch
// surface of its own (the triangle drawn at its place beside the sides,
// the fill and side clears replayed there), and the game's wide surface,
// its drawn extent and the current target are as they were. A wide list
// whose width is no longer the configured one gives no frame.
TEST(GlRenderThread, FrameGenerationReplaysNativeWideFramesIntoAWideSurface) {
  OPEN_GL(ctx, 1);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_set_frame_generation(1);
  gl_renderer_render_thread_frame_boundary();
  const RendererBackend& t = GL_RT_BACKEND;
  t.wide_configure(426, 53);
  const uint32_t ids[3] = {21, 22, 23}, pos[9] = {1, 2, 300, 4, 5, 300, 7, 8, 300}, proj[3] = {256, 256, 256};
  for (int frame = 0; frame < 4; ++frame) {
    const int y = (frame & 1) * 240;
    t.wide_set_target(0);
    t.set_draw_area(0, y, 319, y + 239);
    t.set_draw_offset(0, y);
    t.fill_rect(0, y, 320, 240, 0x1084);
    t.wide_clear(0, y, 240, 0x1084);
    t.wide_clear_margins(0, y, 240, 0x03E0, 3);
    const int32_t xs[3] = {20 + 20 * frame, 120 + 20 * frame, 20 + 20 * frame}, ys[3] = {y + 40, y + 40, y + 160};
    gl_renderer_fg_source(ids, pos, proj, xs, ys);
    t.draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], 0x7FFF);
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, y, 240, 0), 1) << "recorded for the render thread";
    gl_renderer_render_thread_frame_boundary();
  }
  gl_renderer_render_thread_sync("test");
  const FgFrameList& newer = s_fg_l[s_fg_newer];
  const FgFrameList& older = s_fg_l[s_fg_older];
  ASSERT_TRUE(newer.valid && older.valid);
  EXPECT_EQ(newer.wide, 1);
  EXPECT_EQ(newer.wide_w, 426);
  EXPECT_EQ(newer.wide_off, 53);
  EXPECT_EQ(newer.rect[0], 0);
  EXPECT_EQ(newer.rect[1], 240);
  EXPECT_EQ(newer.rect[2], 320) << "the frame buffer's width, without the sides";
  EXPECT_EQ(older.rect[1], 0);

  const int slot = wide_slot_of(0);
  ASSERT_GE(slot, 0);
  const GLuint real_fbo = s_wide_fbo[slot];
  const int wst[4] = {s_wst_x0[slot], s_wst_y0[slot], s_wst_x1[slot], s_wst_y1[slot]};
  const int cur = g_wide_cur;
  const std::vector<uint8_t> real = read_fbo(real_fbo, 0, 0, 426, 512);
  uint64_t generated = 0, after = 0;
  gl_renderer_frame_gen_counts(&generated, nullptr);
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  s_fg_src_older = 1;
  s_fg_l[s_fg_newer].wide_w = 428;
  s_fg_l[s_fg_older].wide_w = 428;
  fg_generate_timed(0.5);
  gl_renderer_frame_gen_counts(&after, nullptr);
  EXPECT_EQ(after, generated) << "the wide width changed since capture: no frame";
  s_fg_l[s_fg_newer].wide_w = 426;
  s_fg_l[s_fg_older].wide_w = 426;
  fg_generate_timed(0.5);
  gl_renderer_frame_gen_counts(&after, nullptr);
  EXPECT_EQ(after, generated + 1);
  ASSERT_NE(s_fg_w_fbo, 0u);
  EXPECT_EQ(s_fg_w_w, 426);
  EXPECT_EQ(s_fg_w_S, 1);
  // Put back: the game's surface (and its pixels), extent and target.
  EXPECT_EQ(s_wide_fbo[slot], real_fbo);
  EXPECT_EQ(s_wide_as[slot], 1);
  EXPECT_EQ(g_wide_cur, cur);
  EXPECT_EQ(s_wst_x0[slot], wst[0]);
  EXPECT_EQ(s_wst_y0[slot], wst[1]);
  EXPECT_EQ(s_wst_x1[slot], wst[2]);
  EXPECT_EQ(s_wst_y1[slot], wst[3]);
  EXPECT_EQ(read_fbo(real_fbo, 0, 0, 426, 512), real) << "the game's wide surface is untouched";
  // The scratch rows of the older list: green sides, and the triangle
  // replayed at its in-between place, left of where the newer frame has it.
  const std::vector<uint8_t> gen = read_fbo(s_fg_w_fbo, 0, 0, 426, 240);
  const auto px = [](const std::vector<uint8_t>& p, int x, int y) {
    const uint8_t* q = &p[(static_cast<size_t>(y) * 426 + x) * 4];
    return static_cast<uint32_t>(q[0]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[2];
  };
  for (int x : {0, 52, 373, 425})
    for (int y : {1, 120, 238}) {
      EXPECT_EQ(px(gen, x, y) & 0xFF00FF, 0u) << x << "," << y;
      EXPECT_GE((px(gen, x, y) >> 8) & 0xFF, 0xF0u) << x << "," << y;
    }
  int ahead = 0, outside = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      const bool white = px(gen, x, y) >= 0xF0F0F0;
      if (white && (x < 53 + 20 || x >= 53 + 320)) ++outside;
      if (white && px(real, x, 240 + y) < 0xF0F0F0) ++ahead;
    }
  EXPECT_EQ(outside, 0) << "the replayed triangle stays in the frame buffer's columns";
  EXPECT_GT(ahead, 200) << "the triangle drawn where the newer frame has none of it";
  s_fg_pa = s_fg_pb = -1;
  s_fg_src_older = 0;
  t.wide_configure(0, 0);
  gl_renderer_set_frame_generation(0);
  EXPECT_EQ(s_fg_w_fbo, 0u) << "switching generation off frees the wide scratch surface";
  gl_renderer_render_thread_stop();
}
