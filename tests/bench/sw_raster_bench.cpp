// Software rasteriser throughput: pixels written per second for flat,
// Gouraud and textured triangles and for large sprites, at 1x.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_summary.h"
#include "render/sw/sw_renderer.h"

namespace {

// The picture is built on the first call and then shared, so each benchmark draws into what
// earlier ones left there.
std::vector<uint16_t>& bench_vram() {
  static std::vector<uint16_t> v = [] {
    std::vector<uint16_t> p(1024 * 512);
    // The final | 1 keeps every halfword nonzero (i = 0 gives 1), because a texel of 0x0000 is
    // transparent and would not be written, yet the pixel counts assume full coverage.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint16_t>(i * 2654435761u >> 7) | 1;
    return p;
  }();
  return v;
}

void setup(int semi) {
  sw_renderer_set_scale(1);
  sw_renderer_init(bench_vram().data());
  // The corners are inclusive, so this is the whole 1024 x 512 VRAM and no shape below is clipped.
  sw_set_draw_area(0, 0, 1023, 511);
  sw_set_semi_transparency(semi, semi ? 0 : 0);
}

// A 256 x 256 right triangle covers 256 * 257 / 2 pixels.
constexpr int64_t kTriPixels = 256 * 257 / 2;

void BM_FlatTriangle(benchmark::State& state) {
  setup(static_cast<int>(state.range(0)));
  for (auto _ : state) sw_draw_flat_triangle(0, 0, 256, 0, 0, 256, 0x1234);
  // Yields items_per_second, the counter main's targets read: 32,896 pixels for each triangle.
  state.SetItemsProcessed(state.iterations() * kTriPixels);
}
BENCHMARK(BM_FlatTriangle)->Arg(0)->Arg(1)->ArgName("semi");

void BM_GouraudTriangle(benchmark::State& state) {
  setup(0);
  for (auto _ : state) sw_draw_gouraud_triangle(0, 0, 0x001F, 256, 0, 0x03E0, 0, 256, 0x7C00);
  state.SetItemsProcessed(state.iterations() * kTriPixels);
}
BENCHMARK(BM_GouraudTriangle);

// Texel depth 0 (4-bit), 1 (8-bit), 2 (15-bit); modulated (128, 64, 255).
void BM_TexturedTriangle(benchmark::State& state) {
  setup(0);
  sw_set_color_modulation(128, 64, 255, 0);
  // Depth sits in bits 7 and 8, giving 8, 136 or 264. The low bits put the page at x = 8 * 64 =
  // 512, clear of the drawn 256 columns; the palette on row 480 is clear of them too, so drawing
  // never alters its own source.
  const int tpage = 8 | static_cast<int>(state.range(0)) << 7;
  for (auto _ : state)
    sw_draw_textured_triangle(0, 0, 0, 0, 256, 0, 255, 0, 0, 256, 0, 255, 0, 480, tpage);
  state.SetItemsProcessed(state.iterations() * kTriPixels);
}
BENCHMARK(BM_TexturedTriangle)->Arg(0)->Arg(1)->Arg(2)->ArgName("depth");

void BM_ShadedTexturedTriangle(benchmark::State& state) {
  setup(0);
  for (auto _ : state)
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x808080, 256, 0, 255, 0, 0x40FF20, 0, 256, 0,
                                     255, 0x2040FF, 0, 480, 8 | 1 << 7, 0);
  state.SetItemsProcessed(state.iterations() * kTriPixels);
}
BENCHMARK(BM_ShadedTexturedTriangle);

// A 256 x 240 sprite, 8-bit, neutral modulation; semi-transparent or not.
void BM_LargeSprite(benchmark::State& state) {
  setup(static_cast<int>(state.range(0)));
  // Texture coordinates advance one texel per pixel, so nothing is scaled.
  for (auto _ : state) sw_draw_textured_rect(0, 0, 256, 240, 0, 0, 0, 480, 8 | 1 << 7);
  state.SetItemsProcessed(state.iterations() * 256 * 240);
}
BENCHMARK(BM_LargeSprite)->Arg(0)->Arg(1)->ArgName("semi");

void BM_FlatRectangle(benchmark::State& state) {
  setup(0);
  // Two colours in turn, so the repeat cache never skips a redraw.
  uint16_t colour = 0x0421;
  for (auto _ : state) {
    sw_draw_flat_rect(0, 0, 320, 240, colour);
    // Alternates 0x0421 and 0x0422.
    colour ^= 0x0003;
  }
  state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_FlatRectangle);

}  // namespace

// Software rasteriser targets, one thread.
int main(int argc, char** argv) {
  constexpr double kM = 1e6;
  // Names must match the registered ones, with the suffix ArgName adds, such as /depth:0. kM
  // brings pixels per second to the targets' millions.
  return kestralon_bench_main(
      argc, argv,
      {{"BM_GouraudTriangle", "items_per_second", "Gouraud triangles", 400.0, kM, "M px/s"},
       {"BM_TexturedTriangle/depth:0", "items_per_second", "textured triangles, 4-bit", 300.0, kM,
        "M px/s"},
       {"BM_TexturedTriangle/depth:1", "items_per_second", "textured triangles, 8-bit", 300.0, kM,
        "M px/s"},
       {"BM_TexturedTriangle/depth:2", "items_per_second", "textured triangles, 15-bit", 300.0, kM,
        "M px/s"},
       {"BM_ShadedTexturedTriangle", "items_per_second", "shaded textured triangles", 200.0, kM,
        "M px/s"},
       {"BM_LargeSprite/semi:0", "items_per_second", "1:1 sprites", 600.0, kM, "M px/s"}});
}
