#pragma once
// The float stages of the span kernels (positions across a span, Gouraud
// colours, texel addresses, shading factors), as a table with one SSE2
// implementation (sw_span_sse2.cpp, the x86-64 baseline) and one AVX2
// implementation (sw_span_avx2.cpp, compiled for AVX2 and used only when the
// CPU has it). Both compute every lane exactly as the reference per-pixel
// loops do. Plain records only: the AVX2 unit must not share inline code with
// the rest of the program.
#include <cstdint>

namespace swr {

// One row's attributes across its span: the left end's values and the
// differences to the right end (u, v, then the three colour factors of a
// shaded triangle, then q, u q, v q of a perspective one), the span length
// (xr - xl, as the reference divides by it) and where the pixels start.
struct SpanAttrs {
  float left[8], delta[8];
  float span;
  int x_off;
  int small;  // every vertex's u and v within +-1e9: the coordinate guard never acts
  int kq;     // first perspective attribute (2, or 5 when shaded)
};

// Where a texel of the page lives: page base, texture window.
struct TexAddressing {
  int tx, ty, keep_u, set_u, keep_v, set_v;
};

struct SpanKernels {
  // Gouraud colours (15-bit) of n pixels from x - xl = x_off on.
  void (*gouraud)(uint16_t* out, int n, int x_off, float span, const int* left, int dr, int dg,
                  int db);
  // Nearest-sampling texel addresses: the VRAM index of the texel's halfword
  // and, for palette depths, the shift of its index in the halfword; with
  // `shaded`, also the shaded triangle's per-pixel factors (0-31) into
  // f[0..2]. [depth 0-2][perspective][shaded].
  void (*coords[3][2][2])(const SpanAttrs& a, const TexAddressing& t, uint32_t* addr,
                          uint32_t* shift, uint16_t* const* f, int n);
};

extern const SpanKernels kSpanKernelsSse2;
// Null when the CPU (or the operating system) does not run AVX2 code.
const SpanKernels* span_kernels_avx2();

}  // namespace swr
