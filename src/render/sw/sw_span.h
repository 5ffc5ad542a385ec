#pragma once
// Whole-span kernels of the software rasteriser (SSE2, the x86-64 baseline):
// the same per-pixel rules as the reference loops of sw_internal.h, eight
// pixels at a time. Every float step is the reference's own, lane by lane
// (an exact integer, one IEEE division, multiply and add, truncation toward
// zero), so the pixels are bit-identical; the integer steps (modulation,
// blending, mask test and set) are the same formulas on 16-bit lanes.
//
// A span is processed in chunks of kSpanChunk pixels: the coordinates or
// colours of a chunk go to small buffers (the float stages of
// sw_span_kernels.h), the texels are fetched one by one (a palette lookup is
// a gather), then the chunk is coloured and written.

#include <emmintrin.h>

#include <cstdint>

#include "render/sw/sw_internal.h"
#include "render/sw/sw_span_kernels.h"

namespace swr {

inline constexpr int kSpanChunk = 256;

// 0: the reference per-pixel loops; 1: the span kernels with SSE2 float
// stages; 2: with AVX2 float stages (only where the CPU has AVX2).
extern int g_span_level;
// The float stages in use (level 1 or 2).
extern const SpanKernels* g_span_kernels;

inline TexAddressing tex_addressing(const TexCtx& c) {
  return TexAddressing{c.tx, c.ty, c.keep_u, c.set_u, c.keep_v, c.set_v};
}

// ---- Integer lanes -------------------------------------------------------

inline __m128i span_load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void span_store(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// min(a, 31) and max(a, 0) on signed 16-bit lanes.
inline __m128i min31(__m128i a) { return _mm_min_epi16(a, _mm_set1_epi16(31)); }

// The four semi-transparency formulas on 15-bit pixels (bit 15 ignored).
template <int B>
inline __m128i blend_lanes(__m128i back, __m128i front) {
  const __m128i five = _mm_set1_epi16(31);
  const __m128i br = _mm_and_si128(back, five), bg = _mm_and_si128(_mm_srli_epi16(back, 5), five),
                bb = _mm_and_si128(_mm_srli_epi16(back, 10), five);
  __m128i fr = _mm_and_si128(front, five), fg = _mm_and_si128(_mm_srli_epi16(front, 5), five),
          fb = _mm_and_si128(_mm_srli_epi16(front, 10), five);
  __m128i r, g, b;
  if constexpr (B == 0) {
    r = _mm_srli_epi16(_mm_add_epi16(br, fr), 1);
    g = _mm_srli_epi16(_mm_add_epi16(bg, fg), 1);
    b = _mm_srli_epi16(_mm_add_epi16(bb, fb), 1);
  } else if constexpr (B == 1) {
    r = min31(_mm_add_epi16(br, fr));
    g = min31(_mm_add_epi16(bg, fg));
    b = min31(_mm_add_epi16(bb, fb));
  } else if constexpr (B == 2) {
    const __m128i zero = _mm_setzero_si128();
    r = _mm_max_epi16(_mm_sub_epi16(br, fr), zero);
    g = _mm_max_epi16(_mm_sub_epi16(bg, fg), zero);
    b = _mm_max_epi16(_mm_sub_epi16(bb, fb), zero);
  } else {
    r = min31(_mm_add_epi16(br, _mm_srli_epi16(fr, 2)));
    g = min31(_mm_add_epi16(bg, _mm_srli_epi16(fg, 2)));
    b = min31(_mm_add_epi16(bb, _mm_srli_epi16(fb, 2)));
  }
  return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

// (component x factor) > 511 ? 31 : (component x factor) >> 4 per component,
// factors 0-31 in 16-bit lanes.
inline __m128i modulate_lanes(__m128i t, __m128i fr, __m128i fg, __m128i fb) {
  const __m128i five = _mm_set1_epi16(31);
  const __m128i r = min31(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, five), fr), 4));
  const __m128i g =
      min31(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), five), fg), 4));
  const __m128i b =
      min31(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), five), fb), 4));
  return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

// ---- Writing a span ----------------------------------------------------------

// n pixels of one value.
inline void fill_span(uint16_t* dst, int n, uint16_t value) {
  const __m128i v = _mm_set1_epi16(static_cast<short>(value));
  int i = 0;
  for (; i + 8 <= n; i += 8) span_store(dst + i, v);
  for (; i < n; ++i) dst[i] = value;
}

// Untextured: colour[i] goes to dst[i] through the mask test, the blend and
// the mask set. True when any pixel was stored.
template <int B, bool Check>
inline bool plot_colour_span(uint16_t* dst, const uint16_t* colour, int n, uint16_t mask_or) {
  int i = 0;
  int any = 0;
  const __m128i set = _mm_set1_epi16(static_cast<short>(mask_or));
  for (; i + 8 <= n; i += 8) {
    const __m128i d = span_load(dst + i);
    __m128i c = span_load(colour + i);
    if constexpr (B != kNoBlend) c = blend_lanes<B>(d, c);
    const __m128i out = _mm_or_si128(c, set);
    if constexpr (Check) {
      const __m128i keep = _mm_srai_epi16(d, 15);  // mask bit set: the pixel stays
      span_store(dst + i, _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, out)));
      any |= _mm_movemask_epi8(keep) != 0xFFFF;
    } else {
      span_store(dst + i, out);
      any = 1;
    }
  }
  for (; i < n; ++i) any |= plot_colour<B, Check>(dst + i, colour[i], mask_or);
  return any != 0;
}

// How a textured pixel's colour is made from its texel.
enum TexColour { kTexRaw, kTexFlat, kTexShaded };

// Textured: texel[i] (0 = transparent) goes to dst[i], coloured raw, by the
// factors fr, fg, fb, or (kTexShaded) by per-pixel factors f[0..2][i]; the
// blend applies where the texel has bit 15, which is carried into the pixel.
template <int B, bool Check, int M>
inline bool plot_textured_span(uint16_t* dst, const uint16_t* texel, int n, uint16_t mask_or,
                               int fr, int fg, int fb, const uint16_t* const* f) {
  int i = 0;
  int any = 0;
  const __m128i set = _mm_set1_epi16(static_cast<short>(mask_or));
  const __m128i zero = _mm_setzero_si128();
  const __m128i bit15 = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i vr = _mm_set1_epi16(static_cast<short>(fr)), vg = _mm_set1_epi16(static_cast<short>(fg)),
                vb = _mm_set1_epi16(static_cast<short>(fb));
  for (; i + 8 <= n; i += 8) {
    const __m128i t = span_load(texel + i);
    const __m128i transparent = _mm_cmpeq_epi16(t, zero);
    if (_mm_movemask_epi8(transparent) == 0xFFFF) continue;
    const __m128i d = span_load(dst + i);
    // Raw texels need no masking: the blend reads 15 bits and the pixel gets
    // the texel's bit 15 either way.
    __m128i c = t;
    if constexpr (M == kTexFlat) c = modulate_lanes(t, vr, vg, vb);
    if constexpr (M == kTexShaded)
      c = modulate_lanes(t, span_load(f[0] + i), span_load(f[1] + i), span_load(f[2] + i));
    if constexpr (B != kNoBlend) {
      const __m128i semi = _mm_srai_epi16(t, 15);
      c = _mm_or_si128(_mm_and_si128(semi, blend_lanes<B>(d, c)), _mm_andnot_si128(semi, c));
    }
    const __m128i out = _mm_or_si128(_mm_or_si128(c, _mm_and_si128(t, bit15)), set);
    __m128i keep = transparent;
    if constexpr (Check) keep = _mm_or_si128(keep, _mm_srai_epi16(d, 15));
    span_store(dst + i, _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, out)));
    any |= _mm_movemask_epi8(keep) != 0xFFFF;
  }
  for (; i < n; ++i) {
    const uint16_t t = texel[i];
    if (t == 0) continue;
    uint16_t c;
    if constexpr (M == kTexRaw) c = static_cast<uint16_t>(t & 0x7FFF);
    else if constexpr (M == kTexFlat) c = modulate(t, fr, fg, fb);
    else c = modulate(t, f[0][i], f[1][i], f[2][i]);
    any |= plot_texel<B, Check>(dst + i, t, c, mask_or);
  }
  return any != 0;
}

// ---- Texel fetch ----------------------------------------------------------------

// The texels at the addresses a coordinate kernel gave: the VRAM index of the
// texel's halfword and, for palette depths, the index's shift in it (the
// palette row wraps).
template <int D>
inline void fetch_texels(const TexCtx& tc, const uint32_t* addr, const uint32_t* shift,
                         uint16_t* out, int n) {
  const uint16_t* vram = tc.vram;
  if constexpr (D == 2) {
    for (int i = 0; i < n; ++i) out[i] = vram[addr[i]];
  } else {
    constexpr uint32_t kIndex = D == 0 ? 0xF : 0xFF;
    const uint16_t* clut = tc.clut_row;
    const uint32_t cx = static_cast<uint32_t>(tc.clut_x);
    if (cx + kIndex <= 1023) {
      clut += cx;
      for (int i = 0; i < n; ++i) out[i] = clut[(vram[addr[i]] >> shift[i]) & kIndex];
    } else {
      for (int i = 0; i < n; ++i) out[i] = clut[(cx + ((vram[addr[i]] >> shift[i]) & kIndex)) & 1023];
    }
  }
}

}  // namespace swr
