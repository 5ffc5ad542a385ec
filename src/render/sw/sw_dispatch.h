#pragma once
// Turns the per-primitive drawing state into template arguments once per
// primitive: `fn` is called with std::integral_constant arguments.

#include <type_traits>

#include "render/sw/sw_internal.h"

namespace swr {

template <int V>
using Int = std::integral_constant<int, V>;
template <bool V>
using Bool = std::integral_constant<bool, V>;

// fn(Int<blend kind>, Bool<mask check>)
template <class Fn>
inline void with_pixel_mode(Fn&& fn) {
  const bool check = g_mask_check_bit != 0;
  auto go = [&](auto b) {
    if (check) fn(b, Bool<true>{});
    else fn(b, Bool<false>{});
  };
  switch (blend_kind()) {
    case 0: go(Int<0>{}); break;
    case 1: go(Int<1>{}); break;
    case 2: go(Int<2>{}); break;
    case 3: go(Int<3>{}); break;
    default: go(Int<kNoBlend>{}); break;
  }
}

// Texel sampling kinds: 0 4-bit, 1 8-bit, 2 15-bit (nearest), 3 bilinear.
inline constexpr int kBilinear = 3;

// fn(Int<blend>, Bool<check>, Int<sampling>, Bool<raw>)
template <class Fn>
inline void with_texture_mode(int depth, bool filter, bool raw, Fn&& fn) {
  with_pixel_mode([&](auto b, auto c) {
    auto go = [&](auto d) {
      if (raw) fn(b, c, d, Bool<true>{});
      else fn(b, c, d, Bool<false>{});
    };
    if (filter) go(Int<kBilinear>{});
    else if (depth == 0) go(Int<0>{});
    else if (depth == 1) go(Int<1>{});
    else go(Int<2>{});
  });
}

// Nearest or bilinear sample at float texel coordinates.
template <int S>
inline uint16_t sample(const TexCtx& c, float u, float v, float bias) {
  if constexpr (S == kBilinear) {
    return fetch_bilinear(c, u + bias, v + bias);
  } else {
    // Affine coordinates stay inside 0..255; a perspective quotient can be
    // anything, so keep the conversion defined before taking the low 8 bits.
    const int iu = (u > -2.0e9f && u < 2.0e9f) ? static_cast<int>(u) : 0;
    const int iv = (v > -2.0e9f && v < 2.0e9f) ? static_cast<int>(v) : 0;
    return fetch<S>(c, iu & 0xFF, iv & 0xFF);
  }
}

// The colour of a textured pixel before blending: raw or modulated.
template <bool Raw>
inline uint16_t tex_colour(uint16_t t, int fr, int fg, int fb) {
  if constexpr (Raw) return static_cast<uint16_t>(t & 0x7FFF);
  else return modulate(t, fr, fg, fb);
}

}  // namespace swr
