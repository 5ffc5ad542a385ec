// The two-frame blend: a truncated average of each byte of the incoming pixel
// and the stored one, computed on whole words.
#include "menu/zelvar_frame_blend.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Mixes each frame with a stored copy of the previous one, four pixels at a time with SSE2 and
// singly for what is left. Both apply functions check their arguments, make sure the history
// buffer fits the frame size and pass rows to blend_row(). The normal path stores the input as it
// goes, while the holding path leaves stored pixels alone. has_history links the calls: a size
// change or reset clears it, and storing a whole frame sets it.
inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

#if defined(__SSE2__)
inline __m128i average4(__m128i a, __m128i b) {
  // The shift pushes the low bit of each byte into bit 7 of the byte below, and this mask removes
  // it. For bytes 5 and 8, a & b is 0 and (5 ^ 8) >> 1 is 6, which is 13 / 2 rounded down.
  const __m128i low7 = _mm_set1_epi32(0x7F7F7F7F);
  return _mm_add_epi32(_mm_and_si128(a, b),
                       _mm_and_si128(_mm_srli_epi32(_mm_xor_si128(a, b), 1), low7));
}
#endif

// Row average with the stored row; `store` keeps the incoming pixels.
void blend_row(uint32_t* row, uint32_t* hist, int w, bool store) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= w; x += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), average4(in, old));
    // The history takes the pixels as they came in, not the blend, so a frame affects only the
    // next one.
    if (store) _mm_storeu_si128(reinterpret_cast<__m128i*>(hist + x), in);
  }
#endif
  for (; x < w; ++x) {
    const uint32_t in = row[x];
    row[x] = average(in, hist[x]);
    if (store) hist[x] = in;
  }
}

bool valid(const ZelvarFrameBlend* s, const uint32_t* px, int w, int h, size_t stride) {
  return s && px && w >= 1 && h >= 1 && stride >= static_cast<size_t>(w) * 4;
}

inline uint32_t* row_of(uint32_t* px, size_t stride, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(px) + static_cast<size_t>(y) * stride);
}

// Makes room for a frame of w x h; the stored frame is dropped on a change.
bool fit(ZelvarFrameBlend* s, int w, int h) {
  if (s->history && w == s->width && h == s->height) return true;
  const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (need > s->capacity || !s->history) {
    auto* grown = static_cast<uint32_t*>(std::malloc(need * sizeof(uint32_t)));
    if (!grown) return false;
    // Freed only once the new buffer exists, so a failed allocation leaves the stored frame
    // intact.
    std::free(s->history);
    s->history = grown;
    s->capacity = need;
  }
  s->width = w;
  s->height = h;
  s->has_history = 0;
  return true;
}

}  // namespace

ZelvarFrameBlend* zelvar_frame_blend_create() {
  return static_cast<ZelvarFrameBlend*>(std::calloc(1, sizeof(ZelvarFrameBlend)));
}

void zelvar_frame_blend_destroy(ZelvarFrameBlend* s) {
  if (!s) return;
  std::free(s->history);
  std::free(s);
}

void zelvar_frame_blend_reset(ZelvarFrameBlend* s) {
  if (s) s->has_history = 0;
}

int zelvar_frame_blend_apply(ZelvarFrameBlend* s, uint32_t* px, int w, int h, size_t stride) {
  if (!valid(s, px, w, h, stride) || !fit(s, w, h)) return 0;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = row_of(px, stride, y);
    uint32_t* hist = s->history + static_cast<size_t>(y) * static_cast<size_t>(w);
    if (!s->has_history) {
      std::memcpy(hist, row, static_cast<size_t>(w) * 4);
      continue;
    }
    blend_row(row, hist, w, true);
  }
  // Read before the flag is set, since a first frame is stored but not blended.
  const int blended = s->has_history;
  s->has_history = 1;
  return blended;
}

int zelvar_frame_blend_apply_holding(ZelvarFrameBlend* s, uint32_t* px, int w, int h,
                                     size_t stride) {
  if (!valid(s, px, w, h, stride)) return 0;
  if (!s->history || w != s->width || h != s->height) {
    // Makes room but stores nothing, so later calls return 0 until an apply call stores a frame.
    fit(s, w, h);
    return 0;
  }
  if (!s->has_history) return 0;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = row_of(px, stride, y);
    uint32_t* hist = s->history + static_cast<size_t>(y) * static_cast<size_t>(w);
    blend_row(row, hist, w, false);
  }
  return 1;
}
