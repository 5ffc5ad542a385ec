// Dynamic resolution's steps on llvmpipe: the OpenGL back end at 4x in a
// hidden window on a private X server, VRAM holding a drawn picture, stepped
// 4x -> 2x -> 4x ... (each step copies the surface down to 1x, allocates the
// new surface, seeds it and carries the displayed and drawing areas over).
// Reported as steps per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_summary.h"
#include "gpu/gpu_render.h"
#include "hidden_gl_window.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);

void BM_DynresStep4x2x(benchmark::State& state) {
  HiddenGlWindow gl("dynres bench");
  if (*gl.why()) {
    state.SkipWithError(gl.why());
    return;
  }
  PsxSdlWindow* window = gl.window();
  GL_BACKEND.init(g_vram.data());
  GL_BACKEND.set_scale(4);
  gl_renderer_set_dynamic_resolution(1);
  if (!window || !gl_renderer_init_context(window) || gl_renderer_dynamic_resolution_ceiling() != 4) {
    state.SkipWithError("no OpenGL pipeline with dynamic resolution at 4x");
    return;
  }
  // A picture to carry over: the displayed area and the drawing area.
  const RendererBackend& t = GL_BACKEND;
  t.set_draw_area(0, 0, 319, 239);
  t.fill_rect(0, 0, 320, 240, 0x1084);
  for (int i = 0; i < 64; ++i)
    t.draw_gouraud_triangle(i * 5, 0, 0x001F, 319 - i * 3, 120, 0x03E0, i * 2, 239, 0x7C00);
  gl_renderer_sync_cpu();
  int steps = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
      gl_renderer_step_internal_scale_now(2);
      gl_renderer_step_internal_scale_now(4);
    }
    uint16_t word = 0;
    gl_renderer_fbo_peek(0, 0, 1, 1, &word);  // a read-back: every step done
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    steps += 40;
  }
  state.counters["steps_per_second"] = seconds > 0.0 ? steps / seconds : 0.0;
  gl_renderer_shutdown();
}
BENCHMARK(BM_DynresStep4x2x)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_DynresStep4x2x/iterations:3/real_time", "steps_per_second",
                                "OpenGL dynamic resolution steps 4x <-> 2x (llvmpipe)", 20.0, 1.0, "steps/s"}});
}
