// The presented-image ring.
#include "debug/present_image_ring.h"

#include <cstdlib>

#include "base/zero_pages.h"

namespace {

// The used flag is needed because a zeroed slot would otherwise look like a picture of frame 0.
struct Slot {
  int32_t frame;
  int32_t sequence;
  uint16_t width;
  uint8_t used;
};

// Each slot has the full 720-pixel row pitch whatever its picture's width, so a slot's pixels
// start at a fixed offset. That is 86,400 pixels a slot and 103,680,000 bytes for the pool.
constexpr size_t kSlotPixels = static_cast<size_t>(kPresentImageRows) * kPresentImageMaxWidth;

Slot s_ring[kPresentImageSlots] = {};
uint16_t* s_pool = nullptr;
// The slot the next push fills; once the ring is full, this is the oldest picture.
int s_head = 0;
int32_t s_sequence = 0;
int s_frozen = 0;
int s_enabled = -1;  // -1 not yet decided

// The environment is read once, at the first call, and later changes to the variable have no
// effect.
bool ready() {
  if (s_enabled < 0) {
    const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
    s_enabled = v && v[0] == '0' ? 0 : 1;
  }
  return s_enabled == 1;
}

// The next slot and its pixels (the pool allocated at the first push).
uint16_t* take_slot(int frame, int width) {
  if (s_frozen || !ready()) return nullptr;
  if (!s_pool) {
    s_pool = static_cast<uint16_t*>(psx::calloc_ring(kSlotPixels * kPresentImageSlots, sizeof(uint16_t)));
    if (!s_pool) {
      // A failed allocation turns the ring off for good, so later pushes do not try again.
      s_enabled = 0;
      return nullptr;
    }
  }
  Slot& s = s_ring[s_head];
  uint16_t* px = s_pool + kSlotPixels * static_cast<size_t>(s_head);
  s_head = (s_head + 1) % kPresentImageSlots;
  // The number rises before it is stored, so the first picture gets 1 and a sequence of 0 can mean
  // an empty ring. The caller must fill the pixels afterwards, as the slot already counts as used.
  s = {frame, ++s_sequence, static_cast<uint16_t>(width), 1};
  return px;
}

// Low bits are cut off, not rounded: (200, 100, 50) is stored as 0xCB26 and expands to (200, 100,
// 48).
uint16_t rgb565(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint16_t>((r / 8) << 11 | (g / 4) << 5 | b / 8);
}

// Needs an allocated pool, which both callers check. The result belongs to the caller and has
// tightly packed rows of width x 3 bytes.
uint8_t* expand(int slot) {
  const Slot& s = s_ring[slot];
  uint8_t* rgb = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(s.width) * kPresentImageRows * 3));
  if (!rgb) return nullptr;
  const uint16_t* px = s_pool + kSlotPixels * static_cast<size_t>(slot);
  for (int y = 0; y < kPresentImageRows; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint16_t p = px[static_cast<size_t>(y) * kPresentImageMaxWidth + static_cast<size_t>(x)];
      uint8_t* o = rgb + (static_cast<size_t>(y) * s.width + static_cast<size_t>(x)) * 3;
      // The low bits stay 0, so full white comes back as (248, 252, 248).
      o[0] = static_cast<uint8_t>((p >> 11) << 3);
      o[1] = static_cast<uint8_t>(((p >> 5) & 0x3F) << 2);
      o[2] = static_cast<uint8_t>((p & 0x1F) << 3);
    }
  return rgb;
}

}  // namespace

int present_image_ring_thumb_w(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Adding half the height rounds to the nearest width, and the 64-bit product cannot overflow.
  // For 256x224 this is 30,832 / 224 = 137; 2000x200 gives 1200, cut to 720.
  const long long w = (static_cast<long long>(width) * kPresentImageRows + height / 2) / height;
  return static_cast<int>(w < 1 ? 1 : (w > kPresentImageMaxWidth ? kPresentImageMaxWidth : w));
}

void present_image_ring_push(int frame, const uint8_t* rows, int width, int stride, int flip) {
  // Bad input is refused before a slot is taken, so it neither overwrites an old picture nor uses
  // up a sequence number.
  if (!rows || width < 1 || width > kPresentImageMaxWidth) return;
  uint16_t* px = take_slot(frame, width);
  if (!px) return;
  for (int y = 0; y < kPresentImageRows; ++y) {
    const uint8_t* src = rows + static_cast<size_t>(flip ? kPresentImageRows - 1 - y : y) * static_cast<size_t>(stride);
    for (int x = 0; x < width; ++x)
      px[static_cast<size_t>(y) * kPresentImageMaxWidth + static_cast<size_t>(x)] =
          rgb565(src[x * 4], src[x * 4 + 1], src[x * 4 + 2]);
  }
}

void present_image_ring_push_argb(int frame, const uint32_t* pixels, int width, int height, int stride) {
  const int tw = present_image_ring_thumb_w(width, height);
  if (!pixels || tw == 0) return;
  uint16_t* px = take_slot(frame, tw);
  if (!px) return;
  for (int r = 0; r < kPresentImageRows; ++r) {
    // Each thumbnail pixel averages a box of source pixels. A 640x480 picture becomes 160x120,
    // with boxes of 4x4 pixels.
    const int y0 = static_cast<int>(static_cast<long long>(r) * height / kPresentImageRows);
    int y1 = static_cast<int>(static_cast<long long>(r + 1) * height / kPresentImageRows);
    // With fewer than 120 source rows a box can come out empty, so it is widened to one row. At
    // height 60, thumbnail rows 0 and 1 both take source row 0.
    if (y1 <= y0) y1 = y0 + 1;
    for (int c = 0; c < tw; ++c) {
      const int x0 = static_cast<int>(static_cast<long long>(c) * width / tw);
      int x1 = static_cast<int>(static_cast<long long>(c + 1) * width / tw);
      if (x1 <= x0) x1 = x0 + 1;
      uint64_t sr = 0, sg = 0, sb = 0, n = 0;
      for (int y = y0; y < y1 && y < height; ++y)
        for (int x = x0; x < x1 && x < width; ++x) {
          const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)];
          sr += (p >> 16) & 0xFF;
          sg += (p >> 8) & 0xFF;
          sb += p & 0xFF;
          ++n;
        }
      if (n == 0) n = 1;
      px[static_cast<size_t>(r) * kPresentImageMaxWidth + static_cast<size_t>(c)] =
          rgb565(static_cast<unsigned>(sr / n), static_cast<unsigned>(sg / n), static_cast<unsigned>(sb / n));
    }
  }
}

int present_image_ring_accepting() { return !s_frozen && ready() ? 1 : 0; }
// Freezing stops only new pushes; the stored pictures can still be read.
void present_image_ring_set_frozen(int frozen) { s_frozen = frozen ? 1 : 0; }
int present_image_ring_frozen() { return s_frozen; }

// Looks at each used slot instead of relying on the head, since frame numbers come from the caller
// and need not rise. Frames compare as unsigned, and each output may be null.
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count) {
  uint32_t lo = 0, hi = 0;
  int n = 0;
  for (const Slot& s : s_ring)
    if (s.used) {
      const uint32_t f = static_cast<uint32_t>(s.frame);
      if (n == 0 || f < lo) lo = f;
      if (n == 0 || f > hi) hi = f;
      ++n;
    }
  if (oldest) *oldest = lo;
  if (newest) *newest = hi;
  if (count) *count = n;
}

// Sequence numbers are consecutive, so after 601 pushes the span is 2 to 601.
void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest) {
  uint32_t lo = 0, hi = 0;
  bool any = false;
  for (const Slot& s : s_ring)
    if (s.used) {
      const uint32_t q = static_cast<uint32_t>(s.sequence);
      if (!any || q < lo) lo = q;
      if (!any || q > hi) hi = q;
      any = true;
    }
  if (oldest) *oldest = lo;
  if (newest) *newest = hi;
}

// Searches in slot order, which is not age order once the ring has wrapped, so with a repeated
// frame number the match need not be the newest. The outputs are written only on success.
int present_image_ring_get_rgb(int frame, uint8_t** out, int* width, int* height) {
  for (int i = 0; s_pool && i < kPresentImageSlots; ++i)
    if (s_ring[i].used && s_ring[i].frame == frame) {
      uint8_t* rgb = expand(i);
      if (!rgb) return 0;
      *out = rgb;
      *width = s_ring[i].width;
      *height = kPresentImageRows;
      return 1;
    }
  return 0;
}

// A sequence number belongs to one picture, so this can tell apart pictures that share a frame
// number.
int present_image_ring_get_sequence_rgb(int sequence, uint8_t** out, int* width, int* height, int* frame) {
  for (int i = 0; s_pool && i < kPresentImageSlots; ++i)
    if (s_ring[i].used && s_ring[i].sequence == sequence) {
      uint8_t* rgb = expand(i);
      if (!rgb) return 0;
      *out = rgb;
      *width = s_ring[i].width;
      *height = kPresentImageRows;
      if (frame) *frame = s_ring[i].frame;
      return 1;
    }
  return 0;
}
