// The float stages of the span kernels, four lanes at a time (SSE2). Each
// lane computes what the reference per-pixel loop computes for its pixel:
// q = float(x - xl) / span, value = left + delta * q, truncation toward zero.
#include <emmintrin.h>

#include <algorithm>

#include "render/sw/sw_span.h"

namespace swr {
namespace {

// The span position q of pixels x_off, x_off + 1, ...: four lanes at a time
// (the pixel positions are exact integers well below 2^24, so stepping them
// by 4.0 is exact).
struct SpanQ {
  // x holds the positions of the next four pixels and changes with each next(); span is the
  // divisor repeated in all four lanes.
  __m128 x, span;
  // _mm_set_ps takes the highest lane first, so lane 0 is the leftmost pixel: x_off = 5 gives 5,
  // 6, 7, 8.
  SpanQ(int x_off, float span_)
      : x(_mm_add_ps(_mm_set1_ps(static_cast<float>(x_off)), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f))),
        span(_mm_set1_ps(span_)) {}
  // Call this once per group of four, in pixel order, since it advances x. Each q comes from its
  // own division rather than from a running sum, so it rounds as the division in the scalar tails
  // does.
  __m128 next() {
    const __m128 q = _mm_div_ps(x, span);
    x = _mm_add_ps(x, _mm_set1_ps(4.0f));
    return q;
  }
};

inline __m128 lerp_lanes(__m128 a, __m128 d, __m128 q) { return _mm_add_ps(a, _mm_mul_ps(d, q)); }

// The nearest-sampling conversion of a float coordinate: truncated when
// inside (-2e9, 2e9), else 0; then its low 8 bits.
inline __m128i coord_lanes(__m128 v, bool guard) {
  // Truncation is toward zero, and the mask then wraps negatives: -1.5 becomes -1, then 255.
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128i low = _mm_set1_epi32(0xFF);
  if (!guard) return _mm_and_si128(t, low);
  const __m128 inside =
      _mm_and_ps(_mm_cmpgt_ps(v, _mm_set1_ps(-2.0e9f)), _mm_cmplt_ps(v, _mm_set1_ps(2.0e9f)));
  // The guard matters for values that still fit an int: 2000000128 would leave 128 in the low
  // byte, but the mask makes it 0.
  return _mm_and_si128(_mm_and_si128(t, _mm_castps_si128(inside)), low);
}

// clamp(v, 0, 31) on 32-bit lanes (SSE2 has no 32-bit min and max).
inline __m128i clamp31_lanes(__m128i v) {
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(31);
  // Negatives become 0 here, then lanes above 31 are replaced: -3 gives 0, 40 gives 31.
  v = _mm_and_si128(v, _mm_cmpgt_epi32(v, zero));
  const __m128i over = _mm_cmpgt_epi32(v, top);
  return _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, top));
}

inline void store16(uint16_t* p, __m128i lo, __m128i hi) {
  // The pack saturates to signed 16 bits, which leaves 15-bit colours unchanged because they are
  // at most 0x7FFF.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(lo, hi));
}

// The product is truncated before the caller adds the integer left value: d = -5, t = 0.5 gives
// -2, so a left of 10 becomes 8, where truncating 7.5 would give 7.
int trunc_mul(int d, float t) { return static_cast<int>(static_cast<float>(d) * t); }

void gouraud(uint16_t* out, int n, int x_off, float span, const int* left, int dr, int dg, int db) {
  SpanQ q(x_off, span);
  const __m128 fr = _mm_set1_ps(static_cast<float>(dr)), fg = _mm_set1_ps(static_cast<float>(dg)),
               fb = _mm_set1_ps(static_cast<float>(db));
  const __m128i lr = _mm_set1_epi32(left[0]), lg = _mm_set1_epi32(left[1]), lb = _mm_set1_epi32(left[2]);
  const auto four = [&](__m128 qq) {
    const __m128i r = clamp31_lanes(_mm_add_epi32(lr, _mm_cvttps_epi32(_mm_mul_ps(fr, qq))));
    const __m128i g = clamp31_lanes(_mm_add_epi32(lg, _mm_cvttps_epi32(_mm_mul_ps(fg, qq))));
    const __m128i b = clamp31_lanes(_mm_add_epi32(lb, _mm_cvttps_epi32(_mm_mul_ps(fb, qq))));
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi32(g, 5), _mm_slli_epi32(b, 10)));
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // lo must be computed before hi, because each q.next() moves on four pixels.
    const __m128i lo = four(q.next());
    const __m128i hi = four(q.next());
    store16(out + i, lo, hi);
  }
  for (; i < n; ++i) {
    // The tail does not use q; it derives the position from i, so it may start at any multiple of
    // eight.
    const float qq = static_cast<float>(x_off + i) / span;
    const int r = std::clamp(left[0] + trunc_mul(dr, qq), 0, 31);
    const int g = std::clamp(left[1] + trunc_mul(dg, qq), 0, 31);
    const int b = std::clamp(left[2] + trunc_mul(db, qq), 0, 31);
    out[i] = static_cast<uint16_t>(r | g << 5 | b << 10);
  }
}

// The reference's coordinate of one pixel (affine, or the perspective
// quotient where q > 1e-12), guarded and reduced to 8 bits.
inline void coords_one(const SpanAttrs& a, bool persp, float qq, int* iu, int* iv) {
  float u = a.left[0] + a.delta[0] * qq;
  float v = a.left[1] + a.delta[1] * qq;
  if (persp) {
    const int k = a.kq;
    const float w = a.left[k] + a.delta[k] * qq;
    // When w is too small (or NaN), the affine u and v computed above remain.
    if (w > 1e-12f) {
      u = (a.left[k + 1] + a.delta[k + 1] * qq) / w;
      v = (a.left[k + 2] + a.delta[k + 2] * qq) / w;
    }
  }
  *iu = ((u > -2.0e9f && u < 2.0e9f) ? static_cast<int>(u) : 0) & 0xFF;
  *iv = ((v > -2.0e9f && v < 2.0e9f) ? static_cast<int>(v) : 0) & 0xFF;
}

// The shaded triangle's factor k of one pixel.
inline uint16_t factor_one(const SpanAttrs& a, int k, float qq) {
  // Unlike the Gouraud colours, the left value is a float here and the whole sum is truncated
  // once: 10 - 5 * 0.5 gives 7, not 8.
  return static_cast<uint16_t>(std::clamp(static_cast<int>(a.left[2 + k] + a.delta[2 + k] * qq), 0, 31));
}

// D, Persp and Shaded are fixed per instance, so the loop carries no test for them. f is touched
// only when Shaded, and shift only when D is 0 or 1.
template <int D, bool Persp, bool Shaded>
void coords(const SpanAttrs& a, const TexAddressing& t, uint32_t* addr, uint32_t* shift,
            uint16_t* const* f, int n) {
  SpanQ q(a.x_off, a.span);
  const __m128 ul = _mm_set1_ps(a.left[0]), ud = _mm_set1_ps(a.delta[0]);
  const __m128 vl = _mm_set1_ps(a.left[1]), vd = _mm_set1_ps(a.delta[1]);
  const int k = a.kq;
  // These loads run for affine spans too, so kq must be a valid index with kq + 2 inside the
  // eight-entry arrays.
  const __m128 wl = _mm_set1_ps(a.left[k]), wd = _mm_set1_ps(a.delta[k]);
  const __m128 pul = _mm_set1_ps(a.left[k + 1]), pud = _mm_set1_ps(a.delta[k + 1]);
  const __m128 pvl = _mm_set1_ps(a.left[k + 2]), pvd = _mm_set1_ps(a.delta[k + 2]);
  const __m128i keep_u = _mm_set1_epi32(t.keep_u), set_u = _mm_set1_epi32(t.set_u);
  const __m128i keep_v = _mm_set1_epi32(t.keep_v), set_v = _mm_set1_epi32(t.set_v);
  const __m128i tx = _mm_set1_epi32(t.tx), ty = _mm_set1_epi32(t.ty);
  const __m128i rows = _mm_set1_epi32(511), cols = _mm_set1_epi32(1023);
  // Affine coordinates lie between the vertices' (the span position is in
  // [0, 1)): with vertex coordinates inside +-1e9 the range guard never acts.
  const bool guard = Persp || !a.small;
  // Entries 2 to 4 are factors only when Shaded; with kq = 2 they hold the perspective attributes,
  // and these vectors go unused.
  const __m128 fl[3] = {_mm_set1_ps(a.left[2]), _mm_set1_ps(a.left[3]), _mm_set1_ps(a.left[4])};
  const __m128 fd[3] = {_mm_set1_ps(a.delta[2]), _mm_set1_ps(a.delta[3]), _mm_set1_ps(a.delta[4])};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 qq = q.next();
    if constexpr (Shaded) {
      for (int k = 0; k < 3; ++k) {
        const __m128i c = clamp31_lanes(_mm_cvttps_epi32(lerp_lanes(fl[k], fd[k], qq)));
        // Only the low four halfwords are stored, so nothing is written past pixel i + 3.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f[k] + i), _mm_packs_epi32(c, c));
      }
    }
    __m128 u = lerp_lanes(ul, ud, qq), v = lerp_lanes(vl, vd, qq);
    if constexpr (Persp) {
      const __m128 w = lerp_lanes(wl, wd, qq);
      const __m128 on = _mm_cmpgt_ps(w, _mm_set1_ps(1e-12f));
      const __m128 pu = _mm_div_ps(lerp_lanes(pul, pud, qq), w);
      const __m128 pv = _mm_div_ps(lerp_lanes(pvl, pvd, qq), w);
      // The division ran in every lane, even where w is zero; the mask discards those quotients
      // and keeps the affine value.
      u = _mm_or_ps(_mm_and_ps(on, pu), _mm_andnot_ps(on, u));
      v = _mm_or_ps(_mm_and_ps(on, pv), _mm_andnot_ps(on, v));
    }
    const __m128i iu = _mm_or_si128(_mm_and_si128(coord_lanes(u, guard), keep_u), set_u);
    const __m128i iv = _mm_or_si128(_mm_and_si128(coord_lanes(v, guard), keep_v), set_v);
    // The row wraps at 512 before it is scaled by 1024 halfwords: ty = 256, iv = 10 gives 266 *
    // 1024 = 272384.
    const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(ty, iv), rows), 10);
    __m128i col;
    if constexpr (D == 0) {
      // Four texels share a halfword: iu = 7 is column 1, shift 12.
      col = _mm_srli_epi32(iu, 2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(shift + i),
                       _mm_slli_epi32(_mm_and_si128(iu, _mm_set1_epi32(3)), 2));
    } else if constexpr (D == 1) {
      // Two texels share a halfword: iu = 7 is column 3, shift 8.
      col = _mm_srli_epi32(iu, 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(shift + i),
                       _mm_slli_epi32(_mm_and_si128(iu, _mm_set1_epi32(1)), 3));
    } else {
      col = iu;
    }
    // The column wraps within its row and never carries into the row bits: 1000 + 200 becomes 176.
    col = _mm_and_si128(_mm_add_epi32(tx, col), cols);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(addr + i), _mm_or_si128(row, col));
  }
  for (; i < n; ++i) {
    int iu, iv;
    const float qq = static_cast<float>(a.x_off + i) / a.span;
    if constexpr (Shaded)
      for (int k = 0; k < 3; ++k) f[k][i] = factor_one(a, k, qq);
    // The scalar path always applies the range guard; for small spans it changes nothing, so both
    // paths agree.
    coords_one(a, Persp, qq, &iu, &iv);
    iu = (iu & t.keep_u) | t.set_u;
    iv = (iv & t.keep_v) | t.set_v;
    const uint32_t row = static_cast<uint32_t>((t.ty + iv) & 511) << 10;
    if constexpr (D == 0) {
      addr[i] = row | static_cast<uint32_t>((t.tx + (iu >> 2)) & 1023);
      shift[i] = static_cast<uint32_t>((iu & 3) * 4);
    } else if constexpr (D == 1) {
      addr[i] = row | static_cast<uint32_t>((t.tx + (iu >> 1)) & 1023);
      shift[i] = static_cast<uint32_t>((iu & 1) * 8);
    } else {
      addr[i] = row | static_cast<uint32_t>((t.tx + iu) & 1023);
    }
  }
}

}  // namespace

// The nesting order must match the [depth][perspective][shaded] indexing: coords[1][1][0] is
// coords<1, true, false>. The extern declaration in the included header gives this const object
// external linkage.
const SpanKernels kSpanKernelsSse2 = {
    gouraud,
    {{{coords<0, false, false>, coords<0, false, true>}, {coords<0, true, false>, coords<0, true, true>}},
     {{coords<1, false, false>, coords<1, false, true>}, {coords<1, true, false>, coords<1, true, true>}},
     {{coords<2, false, false>, coords<2, false, true>}, {coords<2, true, false>, coords<2, true, true>}}},
};

}  // namespace swr
