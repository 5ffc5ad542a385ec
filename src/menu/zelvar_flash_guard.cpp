// The flash guard: brightness is judged from channel averages over a sample
// (every fourth pixel of every second row); a frame that differs from what
// was shown by more than the limit is eased toward it.
#include "menu/zelvar_flash_guard.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Counted down in the same call that sets it, so a reversal keeps the hold in force for 44 frames,
// its own included.
constexpr int kHoldFrames = 45;

// Checked before any state changes: with a limit of 0 the guard is off, and a frame passes without
// being counted or remembered.
bool valid(const ZelvarFlashGuard* s, const uint32_t* px, int w, int h, size_t stride) {
  return s && px && w >= 1 && h >= 1 && stride >= static_cast<size_t>(w) * 4 && s->limit > 0;
}

inline const uint32_t* row_of(const uint32_t* px, size_t stride, int y) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(px) +
                                           static_cast<size_t>(y) * stride);
}

// Blue, green and red averages over the sample, truncated.
void averages(const uint32_t* px, int w, int h, size_t stride, int out[3]) {
  // Pixel 0 of row 0 is always sampled, so n is at least 1 for the sizes valid() accepts. An 8 x 4
  // picture gives 4 samples.
  uint64_t b = 0, g = 0, r = 0, n = 0;
  for (int y = 0; y < h; y += 2) {
    const uint32_t* row = row_of(px, stride, y);
    for (int x = 0; x < w; x += 4) {
      const uint32_t p = row[x];
      b += p & 0xFF;
      g += (p >> 8) & 0xFF;
      r += (p >> 16) & 0xFF;
      ++n;
    }
  }
  out[0] = static_cast<int>(b / n);
  out[1] = static_cast<int>(g / n);
  out[2] = static_cast<int>(r / n);
}

int abs_int(int v) { return v < 0 ? -v : v; }

int largest_change(const int a[3], const int b[3]) {
  int d = 0;
  for (int c = 0; c < 3; ++c)
    if (abs_int(a[c] - b[c]) > d) d = abs_int(a[c] - b[c]);
  return d;
}

// The history is packed at width * 4 bytes a row, whatever the picture's stride, and its size
// comes from the guard, so fit() must have run for this picture first.
void store(ZelvarFlashGuard* s, const uint32_t* px, size_t stride) {
  for (int y = 0; y < s->height; ++y)
    std::memcpy(s->history + static_cast<size_t>(y) * static_cast<size_t>(s->width),
                row_of(px, stride, y), static_cast<size_t>(s->width) * 4);
}

bool fit(ZelvarFlashGuard* s, int w, int h) {
  if (s->history && w == s->width && h == s->height) return true;
  const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The new buffer is obtained before the old one is freed, so a failed allocation leaves the
  // guard's history and size as they were. No pixels are copied over, as the history is marked
  // empty below.
  if (need > s->capacity || !s->history) {
    auto* grown = static_cast<uint32_t*>(std::malloc(need * sizeof(uint32_t)));
    if (!grown) return false;
    std::free(s->history);
    s->history = grown;
    s->capacity = need;
  }
  s->width = w;
  s->height = h;
  s->has_history = 0;
  s->limited_run = 0;
  s->direction = 0;
  s->hold = 0;
  return true;
}

// One channel eased from the stored value toward the input by f / 256.
inline uint32_t ease(uint32_t in, uint32_t st, int shift, int f) {
  const int i = static_cast<int>((in >> shift) & 0xFF), t = static_cast<int>((st >> shift) & 0xFF);
  // The shift rounds down: with f = 20, going from 0 toward 10 moves by 0, from 10 toward 0 by -1.
  // As f is at most 255, the result never passes the input and stays within 0 to 255.
  return static_cast<uint32_t>(t + (((i - t) * f) >> 8)) << shift;
}

}  // namespace

ZelvarFlashGuard* zelvar_flash_guard_create() {
  auto* s = static_cast<ZelvarFlashGuard*>(std::calloc(1, sizeof(ZelvarFlashGuard)));
  if (s) s->limit = 12;
  return s;
}

void zelvar_flash_guard_destroy(ZelvarFlashGuard* s) {
  if (!s) return;
  std::free(s->history);
  std::free(s);
}

void zelvar_flash_guard_set_limit(ZelvarFlashGuard* s, int limit) {
  if (s) s->limit = limit < 0 ? 0 : (limit > 255 ? 255 : limit);
}

int zelvar_flash_guard_get_limit(const ZelvarFlashGuard* s) { return s ? s->limit : 0; }

// Keeps the buffer, the limit and the running statistics; the next frame passes unchanged and
// becomes the new reference.
void zelvar_flash_guard_reset(ZelvarFlashGuard* s) {
  if (!s) return;
  s->has_history = 0;
  s->limited_run = 0;
  s->direction = 0;
  s->hold = 0;
}

int zelvar_flash_guard_apply(ZelvarFlashGuard* s, uint32_t* px, int w, int h, size_t stride) {
  if (!valid(s, px, w, h, stride) || !fit(s, w, h)) return 0;
  ++s->frames;
  int avg[3];
  averages(px, w, h, stride, avg);
  if (!s->has_history) {
    if (s->hold > 0) --s->hold;
    std::memcpy(s->input_avg, avg, sizeof avg);
    std::memcpy(s->shown_avg, avg, sizeof avg);
    store(s, px, stride);
    s->has_history = 1;
    s->limited_run = 0;
    return 0;
  }
  // Measured against the previous input, not the eased picture, so the easing does not alter which
  // swings are detected.
  const int d = largest_change(avg, s->input_avg);
  const int sum = (avg[0] - s->input_avg[0]) + (avg[1] - s->input_avg[1]) + (avg[2] - s->input_avg[2]);
  const int dir = sum > 0 ? 1 : (sum < 0 ? -1 : 0);
  if (d > s->peak_delta) s->peak_delta = d;
  // The first large step only sets the direction. Small steps leave it standing, so a large step
  // the other way is a reversal however many frames later it comes.
  if (dir != 0 && d >= s->limit) {
    if (s->direction == 0 || s->direction == dir) {
      s->direction = dir;
    } else {
      if (s->hold <= 0) ++s->flash_events;  // a reversal outside a running hold
      s->direction = dir;
      s->hold = kHoldFrames;
    }
  }
  if (s->hold > 0) --s->hold;
  std::memcpy(s->input_avg, avg, sizeof avg);
  const int d2 = largest_change(avg, s->shown_avg);
  // Outside a hold at most two frames in a row are eased, then the picture passes as it is. Limit
  // 12, black to a steady grey of 100: f = 30 shows 11, then f = 34 shows 22, and the third frame
  // shows 100. During a hold the easing goes on for as long as the difference exceeds the limit.
  if (!(d2 > s->limit && (s->limited_run <= 1 || s->hold > 0))) {
    store(s, px, stride);
    std::memcpy(s->shown_avg, avg, sizeof avg);
    s->limited_run = 0;
    return 0;
  }
  // d2 is above a positive limit here, so the division is defined and f stays below 256.
  int f = (s->limit * 256) / d2;
  f = f < 1 ? 1 : (f > 255 ? 255 : f);
#if defined(__SSE2__)
  // Four pixels at a time in signed 16-bit lanes: (in - stored) * f spans 17
  // bits, so its arithmetic shift by 8 is put together from the low and the
  // high halves of the product.
  const __m128i zero = _mm_setzero_si128();
  const __m128i factor = _mm_set1_epi16(static_cast<short>(f));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  auto ease8 = [&](__m128i in, __m128i st) {
    // With a difference of -100 and f = 30 the product is -3000: the low half gives 0xF4, the high
    // half 0xFF00, together -12, the same as ease() computes.
    const __m128i d = _mm_sub_epi16(in, st);
    const __m128i lo = _mm_mullo_epi16(d, factor), hi = _mm_mulhi_epi16(d, factor);
    return _mm_add_epi16(st, _mm_or_si128(_mm_srli_epi16(lo, 8), _mm_slli_epi16(hi, 8)));
  };
#endif
  // The averages of the result are gathered on the way: the sample's pixels
  // are the first of each group of four on the even rows.
  uint64_t shown_sum[3] = {0, 0, 0}, count = 0;
  auto sample = [&](uint32_t p) {
    shown_sum[0] += p & 0xFF;
    shown_sum[1] += (p >> 8) & 0xFF;
    shown_sum[2] += (p >> 16) & 0xFF;
    ++count;
  };
  for (int y = 0; y < h; ++y) {
    uint32_t* row = const_cast<uint32_t*>(row_of(px, stride, y));
    uint32_t* hist = s->history + static_cast<size_t>(y) * static_cast<size_t>(w);
    const bool sampled_row = (y & 1) == 0;
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= w; x += 4) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const __m128i st = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + x));
      const __m128i eased = _mm_packus_epi16(
          ease8(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(st, zero)),
          ease8(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(st, zero)));
      // Alpha is taken from the input. The result goes to both the picture and the history, so the
      // next frame is eased from what was shown.
      const __m128i out = _mm_or_si128(_mm_andnot_si128(alpha, eased), _mm_and_si128(alpha, in));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), out);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(hist + x), out);
      // The lowest lane is pixel x, a multiple of 4. With w = 10 this loop samples 0 and 4 and the
      // one below samples 8, the same pixels averages() reads.
      if (sampled_row) sample(static_cast<uint32_t>(_mm_cvtsi128_si32(out)));
    }
#endif
    for (; x < w; ++x) {
      const uint32_t in = row[x], st = hist[x];
      const uint32_t out =
          (in & 0xFF000000u) | ease(in, st, 16, f) | ease(in, st, 8, f) | ease(in, st, 0, f);
      row[x] = out;
      hist[x] = out;
      if (sampled_row && (x & 3) == 0) sample(out);
    }
  }
  // Taken from the finished pixels rather than computed from f, so the rounding in each channel is
  // included in the next comparison.
  for (int c = 0; c < 3; ++c) s->shown_avg[c] = static_cast<int>(shown_sum[c] / count);
  ++s->limited_run;
  ++s->limited_frames;
  return 1;
}

void zelvar_flash_guard_get_stats(const ZelvarFlashGuard* s, ZelvarFlashGuardStats* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!s) return;
  out->frames = s->frames;
  out->limited_frames = s->limited_frames;
  out->flash_events = s->flash_events;
  out->peak_delta = s->peak_delta;
  out->holding = s->hold > 0 ? 1 : 0;
}
