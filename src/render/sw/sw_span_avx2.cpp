// The float stages of the span kernels, eight lanes at a time (AVX2). This
// unit is compiled for AVX2 (never with fused multiply-add, which would round
// differently) and is entered only after the CPU was found to run AVX2 code.
// It shares no inline code with the rest of the program: everything here is
// its own, so no AVX2 instruction can end up in a function the baseline code
// calls.
#include <immintrin.h>

#include <cstring>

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

// The first r (1 to 7) halfwords of v.
inline void store_first16(uint16_t* p, __m128i v, int r) {
  if (r & 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    v = _mm_srli_si128(v, 8);
    p += 4;
  }
  if (r & 2) {
    const uint32_t two = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &two, sizeof two);
    v = _mm_srli_si128(v, 4);
    p += 2;
  }
  if (r & 1) *p = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
}

// The first r (1 to 7) words of v.
inline void store_first32(uint32_t* p, __m256i v, int r) {
  const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(r), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  _mm256_maskstore_epi32(reinterpret_cast<int*>(p), keep, v);
}

// Eight pixels' colours from the lanes' positions across the span.
inline __m128i gouraud8(SpanQ8& q, __m256 fr, __m256 fg, __m256 fb, __m256i lr, __m256i lg, __m256i lb) {
  const __m256 qq = q.next();
  const __m256i r = clamp31_8(_mm256_add_epi32(lr, _mm256_cvttps_epi32(_mm256_mul_ps(fr, qq))));
  const __m256i g = clamp31_8(_mm256_add_epi32(lg, _mm256_cvttps_epi32(_mm256_mul_ps(fg, qq))));
  const __m256i b = clamp31_8(_mm256_add_epi32(lb, _mm256_cvttps_epi32(_mm256_mul_ps(fb, qq))));
  const __m256i px = _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi32(g, 5), _mm256_slli_epi32(b, 10)));
  return _mm_packs_epi32(_mm256_castsi256_si128(px), _mm256_extracti128_si256(px, 1));
}

void gouraud(uint16_t* out, int n, int x_off, float span, const int* left, int dr, int dg, int db) {
  SpanQ8 q(x_off, span);
  const __m256 fr = _mm256_set1_ps(static_cast<float>(dr)), fg = _mm256_set1_ps(static_cast<float>(dg)),
               fb = _mm256_set1_ps(static_cast<float>(db));
  const __m256i lr = _mm256_set1_epi32(left[0]), lg = _mm256_set1_epi32(left[1]),
                lb = _mm256_set1_epi32(left[2]);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), gouraud8(q, fr, fg, fb, lr, lg, lb));
  if (i < n) {
    // The last few pixels (most spans of a small triangle are only these)
    // from a whole group of lanes, of which only the span's are kept.
    store_first16(out + i, gouraud8(q, fr, fg, fb, lr, lg, lb), n - i);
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
  // Eight pixels' texel addresses, shifts and factors.
  struct Lanes {
    __m256i addr, shift;
    __m128i f[3];
  };
  auto step = [&]() __attribute__((always_inline)) {
    Lanes o;
    const __m256 qq = q.next();
    if constexpr (Shaded) {
      for (int c = 0; c < 3; ++c) {
        const __m256i v32 = clamp31_8(_mm256_cvttps_epi32(lerp8(fl[c], fd[c], qq)));
        o.f[c] = _mm_packs_epi32(_mm256_castsi256_si128(v32), _mm256_extracti128_si256(v32, 1));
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
      o.shift = _mm256_slli_epi32(_mm256_and_si256(iu, _mm256_set1_epi32(3)), 2);
    } else if constexpr (D == 1) {
      col = _mm256_srli_epi32(iu, 1);
      o.shift = _mm256_slli_epi32(_mm256_and_si256(iu, _mm256_set1_epi32(1)), 3);
    } else {
      col = iu;
    }
    col = _mm256_and_si256(_mm256_add_epi32(tx, col), cols);
    o.addr = _mm256_or_si256(row, col);
    return o;
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const Lanes o = step();
    if constexpr (Shaded)
      for (int c = 0; c < 3; ++c) _mm_storeu_si128(reinterpret_cast<__m128i*>(f[c] + i), o.f[c]);
    if constexpr (D != 2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(shift + i), o.shift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(addr + i), o.addr);
  }
  if (i < n) {
    // The last few pixels (most spans of a small triangle are only these)
    // from a whole group of lanes, of which only the span's are stored.
    const Lanes o = step();
    const int r = n - i;
    if constexpr (Shaded)
      for (int c = 0; c < 3; ++c) store_first16(f[c] + i, o.f[c], r);
    if constexpr (D != 2) store_first32(shift + i, o.shift, r);
    store_first32(addr + i, o.addr, r);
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
