// Primitive replay on llvmpipe: a demo-like frame (a full-screen gradient,
// a turning cube of twelve triangles with their 3-D sources, a row of HUD
// sprites) drawn through the render thread with frame generation on, so
// the capture keeps its two latest frames; then in-between frames replayed
// from them at 1x and presented in a 640 x 480 window. Reported as
// generated frames per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "bench_summary.h"
#include "gpu/gpu_render.h"
#include "hidden_gl_window.h"
#include "render/gl/fg_capture.h"
#include "render/gl/gl_gpu_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

using namespace glr;

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);

// One frame of the scene into the buffer at row y, shown.
void draw_frame(const RendererBackend& t, int frame) {
  const int y = (frame & 1) * 240;
  t.set_draw_area(0, y, 319, y + 239);
  t.set_draw_offset(0, y);
  t.fill_rect(0, y, 320, 240, 0x0C21);
  t.draw_gouraud_triangle(0, y, 0x2C21, 319, y, 0x2C21, 0, y + 239, 0x1008);
  t.draw_gouraud_triangle(319, y, 0x2C21, 319, y + 239, 0x1008, 0, y + 239, 0x1008);
  const double a = 0.05 * frame;
  const int cx = 160, cy = y + 120;
  int xs[8], ys[8];
  for (int v = 0; v < 8; ++v) {
    const double px = (v & 1) ? 40 : -40, py = (v & 2) ? 40 : -40, pz = (v & 4) ? 40 : -40;
    const double rx = px * std::cos(a) + pz * std::sin(a), rz = -px * std::sin(a) + pz * std::cos(a) + 300.0;
    xs[v] = cx + static_cast<int>(256.0 * rx / rz);
    ys[v] = cy + static_cast<int>(256.0 * py / rz);
  }
  static const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  for (int f = 0; f < 6; ++f)
    for (int h = 0; h < 2; ++h) {
      const int i0 = faces[f][0], i1 = faces[f][1 + h], i2 = faces[f][2 + h];
      const uint32_t ids[3] = {static_cast<uint32_t>(100 + i0), static_cast<uint32_t>(100 + i1),
                               static_cast<uint32_t>(100 + i2)};
      const uint32_t pos[9] = {0, 0, 300, 0, 0, 300, 0, 0, 300}, proj[3] = {256, 256, 256};
      const int32_t sx[3] = {xs[i0], xs[i1], xs[i2]}, sy[3] = {ys[i0], ys[i1], ys[i2]};
      gl_renderer_fg_source(ids, pos, proj, sx, sy);
      t.draw_gouraud_triangle(sx[0], sy[0], 0x7C1F, sx[1], sy[1], 0x03FF, sx[2], sy[2], 0x7FE0);
    }
  for (int i = 0; i < 16; ++i) t.draw_flat_rect(8 + 8 * i, y + 8, 7, 7, 0x7FFF);
  gl_renderer_present_vram(0, y, 320, 240, 0, 0);
  gl_renderer_render_thread_frame_boundary();
}

void BM_FgReplay(benchmark::State& state) {
  HiddenGlWindow gl("fg replay bench");
  if (*gl.why()) {
    state.SkipWithError(gl.why());
    return;
  }
  PsxSdlWindow* window = gl.window();
  GL_BACKEND.init(g_vram.data());
  GL_BACKEND.set_scale(1);
  if (!window || !gl_renderer_init_context(window)) {
    state.SkipWithError("no OpenGL pipeline");
    return;
  }
  gl_gpu_link_install();
  gr_set_backend(1);
  if (gl_renderer_render_thread_start(2) != 1) {
    state.SkipWithError("no render thread");
    return;
  }
  gl_renderer_set_frame_generation(1);
  gl_renderer_render_thread_frame_boundary();
  for (int f = 0; f < 4; ++f) draw_frame(GL_RT_BACKEND, f);
  gl_renderer_render_thread_sync("bench");
  if (!s_fg_l[s_fg_older].valid || !s_fg_l[s_fg_newer].valid) {
    state.SkipWithError("no captured frames");
    return;
  }
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  uint64_t before = 0, after = 0;
  double seconds = 0.0;
  gl_renderer_frame_gen_counts(&before, nullptr);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) fg_generate_timed(0.25 + 0.5 * (i & 1));
    glFinish();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  gl_renderer_frame_gen_counts(&after, nullptr);
  state.counters["generated_per_second"] = seconds > 0.0 ? static_cast<double>(after - before) / seconds : 0.0;
  s_fg_pa = s_fg_pb = -1;
  gl_renderer_set_frame_generation(0);
  gl_renderer_render_thread_stop();
  gl_renderer_shutdown();
}
BENCHMARK(BM_FgReplay)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_FgReplay/iterations:3/real_time", "generated_per_second",
                                "Frame generation: primitive replay of a demo-like frame at 1x, 640x480 (llvmpipe)",
                                120.0, 1.0, "frames/s"}});
}
