// The float stages of the span kernels, eight lanes at a time (AVX2). This
// unit is compiled for AVX2 (never with fused multiply-add, which would round
// differently) and is entered only after the CPU was found to run AVX2 code.
// It shares no inline code with the rest of the program: everything here is
// its own, so no AVX2 instruction can end up in a function the baseline code
// calls.
#include <immintrin.h>

#include "render/sw/sw_span_kernels.h"

namespace swr {
namespace {

struct SpanQ8 {
  __m256 x, span;
  SpanQ8(int x_off, float span_)
      : x(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(x_off)),
                        _mm256_set_ps(7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f))),
        span(_mm256_set1_ps(span_)) {}
  __m256 next() {
    const __m256 q = _mm256_div_ps(x, span);
    x = _mm256_add_ps(x, _mm256_set1_ps(8.0f));
    return q;
  }
};

inline __m256 lerp8(__m256 a, __m256 d, __m256 q) { return _mm256_add_ps(a, _mm256_mul_ps(d, q)); }

inline __m256i clamp31_8(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(31));
}

inline __m256i coord8(__m256 v, bool guard) {
  const __m256i t = _mm256_cvttps_epi32(v);
  const __m256i low = _mm256_set1_epi32(0xFF);
  if (!guard) return _mm256_and_si256(t, low);
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(-2.0e9f), _CMP_GT_OQ),
                                      _mm256_cmp_ps(v, _mm256_set1_ps(2.0e9f), _CMP_LT_OQ));
  return _mm256_and_si256(_mm256_and_si256(t, _mm256_castps_si256(inside)), low);
}

// Sixteen 32-bit lanes (each below 0x8000) as sixteen halfwords in order.
inline void store16(uint16_t* p, __m256i lo, __m256i hi) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), packed);
}

inline int clamp31(int v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }

void gouraud(uint16_t* out, int n, int x_off, float span, const int* left, int dr, int dg, int db) {
  SpanQ8 q(x_off, span);
  const __m256 fr = _mm256_set1_ps(static_cast<float>(dr)), fg = _mm256_set1_ps(static_cast<float>(dg)),
               fb = _mm256_set1_ps(static_cast<float>(db));
  const __m256i lr = _mm256_set1_epi32(left[0]), lg = _mm256_set1_epi32(left[1]),
                lb = _mm256_set1_epi32(left[2]);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i px[2];
    for (int h = 0; h < 2; ++h) {
      const __m256 qq = q.next();
      const __m256i r = clamp31_8(_mm256_add_epi32(lr, _mm256_cvttps_epi32(_mm256_mul_ps(fr, qq))));
      const __m256i g = clamp31_8(_mm256_add_epi32(lg, _mm256_cvttps_epi32(_mm256_mul_ps(fg, qq))));
      const __m256i b = clamp31_8(_mm256_add_epi32(lb, _mm256_cvttps_epi32(_mm256_mul_ps(fb, qq))));
      px[h] = _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi32(g, 5), _mm256_slli_epi32(b, 10)));
    }
    store16(out + i, px[0], px[1]);
  }
  for (; i < n; ++i) {
    const float qq = static_cast<float>(x_off + i) / span;
    const int r = clamp31(left[0] + static_cast<int>(static_cast<float>(dr) * qq));
    const int g = clamp31(left[1] + static_cast<int>(static_cast<float>(dg) * qq));
    const int b = clamp31(left[2] + static_cast<int>(static_cast<float>(db) * qq));
    out[i] = static_cast<uint16_t>(r | g << 5 | b << 10);
  }
}

template <int D, bool Persp, bool Shaded>
void coords(const SpanAttrs& a, const TexAddressing& t, uint32_t* addr, uint32_t* shift,
            uint16_t* const* f, int n) {
  SpanQ8 q(a.x_off, a.span);
  const __m256 ul = _mm256_set1_ps(a.left[0]), ud = _mm256_set1_ps(a.delta[0]);
  const __m256 vl = _mm256_set1_ps(a.left[1]), vd = _mm256_set1_ps(a.delta[1]);
  const int k = a.kq;
  const __m256 wl = _mm256_set1_ps(a.left[k]), wd = _mm256_set1_ps(a.delta[k]);
  const __m256 pul = _mm256_set1_ps(a.left[k + 1]), pud = _mm256_set1_ps(a.delta[k + 1]);
  const __m256 pvl = _mm256_set1_ps(a.left[k + 2]), pvd = _mm256_set1_ps(a.delta[k + 2]);
  const __m256i keep_u = _mm256_set1_epi32(t.keep_u), set_u = _mm256_set1_epi32(t.set_u);
  const __m256i keep_v = _mm256_set1_epi32(t.keep_v), set_v = _mm256_set1_epi32(t.set_v);
  const __m256i tx = _mm256_set1_epi32(t.tx), ty = _mm256_set1_epi32(t.ty);
  const __m256i rows = _mm256_set1_epi32(511), cols = _mm256_set1_epi32(1023);
  const bool guard = Persp || !a.small;
  const __m256 fl[3] = {_mm256_set1_ps(a.left[2]), _mm256_set1_ps(a.left[3]), _mm256_set1_ps(a.left[4])};
  const __m256 fd[3] = {_mm256_set1_ps(a.delta[2]), _mm256_set1_ps(a.delta[3]), _mm256_set1_ps(a.delta[4])};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 qq = q.next();
    if constexpr (Shaded) {
      for (int c = 0; c < 3; ++c) {
        const __m256i v32 = clamp31_8(_mm256_cvttps_epi32(lerp8(fl[c], fd[c], qq)));
        const __m128i v16 = _mm_packs_epi32(_mm256_castsi256_si128(v32), _mm256_extracti128_si256(v32, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f[c] + i), v16);
      }
    }
    __m256 u = lerp8(ul, ud, qq), v = lerp8(vl, vd, qq);
    if constexpr (Persp) {
      const __m256 w = lerp8(wl, wd, qq);
      const __m256 on = _mm256_cmp_ps(w, _mm256_set1_ps(1e-12f), _CMP_GT_OQ);
      u = _mm256_blendv_ps(u, _mm256_div_ps(lerp8(pul, pud, qq), w), on);
      v = _mm256_blendv_ps(v, _mm256_div_ps(lerp8(pvl, pvd, qq), w), on);
    }
    const __m256i iu = _mm256_or_si256(_mm256_and_si256(coord8(u, guard), keep_u), set_u);
    const __m256i iv = _mm256_or_si256(_mm256_and_si256(coord8(v, guard), keep_v), set_v);
    const __m256i row = _mm256_slli_epi32(_mm256_and_si256(_mm256_add_epi32(ty, iv), rows), 10);
    __m256i col;
    if constexpr (D == 0) {
      col = _mm256_srli_epi32(iu, 2);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(shift + i),
                          _mm256_slli_epi32(_mm256_and_si256(iu, _mm256_set1_epi32(3)), 2));
    } else if constexpr (D == 1) {
      col = _mm256_srli_epi32(iu, 1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(shift + i),
                          _mm256_slli_epi32(_mm256_and_si256(iu, _mm256_set1_epi32(1)), 3));
    } else {
      col = iu;
    }
    col = _mm256_and_si256(_mm256_add_epi32(tx, col), cols);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(addr + i), _mm256_or_si256(row, col));
  }
  for (; i < n; ++i) {
    const float qq = static_cast<float>(a.x_off + i) / a.span;
    if (Shaded)
      for (int c = 0; c < 3; ++c)
        f[c][i] = static_cast<uint16_t>(clamp31(static_cast<int>(a.left[2 + c] + a.delta[2 + c] * qq)));
    float u = a.left[0] + a.delta[0] * qq;
    float v = a.left[1] + a.delta[1] * qq;
    if (Persp) {
      const float w = a.left[k] + a.delta[k] * qq;
      if (w > 1e-12f) {
        u = (a.left[k + 1] + a.delta[k + 1] * qq) / w;
        v = (a.left[k + 2] + a.delta[k + 2] * qq) / w;
      }
    }
    int iu = ((u > -2.0e9f && u < 2.0e9f) ? static_cast<int>(u) : 0) & 0xFF;
    int iv = ((v > -2.0e9f && v < 2.0e9f) ? static_cast<int>(v) : 0) & 0xFF;
    iu = (iu & t.keep_u) | t.set_u;
    iv = (iv & t.keep_v) | t.set_v;
    const uint32_t row = static_cast<uint32_t>((t.ty + iv) & 511) << 10;
    if (D == 0) {
      addr[i] = row | static_cast<uint32_t>((t.tx + (iu >> 2)) & 1023);
      shift[i] = static_cast<uint32_t>((iu & 3) * 4);
    } else if (D == 1) {
      addr[i] = row | static_cast<uint32_t>((t.tx + (iu >> 1)) & 1023);
      shift[i] = static_cast<uint32_t>((iu & 1) * 8);
    } else {
      addr[i] = row | static_cast<uint32_t>((t.tx + iu) & 1023);
    }
  }
}

}  // namespace

extern const SpanKernels kSpanKernelsAvx2;
const SpanKernels kSpanKernelsAvx2 = {
    gouraud,
    {{{coords<0, false, false>, coords<0, false, true>}, {coords<0, true, false>, coords<0, true, true>}},
     {{coords<1, false, false>, coords<1, false, true>}, {coords<1, true, false>, coords<1, true, true>}},
     {{coords<2, false, false>, coords<2, false, true>}, {coords<2, true, false>, coords<2, true, true>}}},
};

}  // namespace swr
