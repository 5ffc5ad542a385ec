#pragma once
// The presented-image ring: thumbnails, 120 rows high and at most 720 wide
// (RGB565), of the newest 600 presented pictures, with their frame and a
// rising sequence number. The pixel pool is allocated at the first push;
// PSX_PRESENT_IMAGE_RING beginning with "0" turns the ring off. A capture
// mark freezes it. No presenter of this system pushes into it yet.

#include <cstdint>

inline constexpr int kPresentImageSlots = 600;
inline constexpr int kPresentImageRows = 120;
inline constexpr int kPresentImageMaxWidth = 720;

// 120 rows of `width` (1..720) RGBA pixels, rows `stride` bytes apart,
// taken bottom-up when `flip` is set.
void present_image_ring_push(int frame, const uint8_t* rows, int width, int stride, int flip);
// A picture of 0x00RRGGBB pixels (`stride` in pixels) box-filtered down to
// 120 rows and the thumbnail width.
void present_image_ring_push_argb(int frame, const uint32_t* pixels, int width, int height, int stride);
// (width x 120 + height / 2) / height clamped to 1..720; 0 for a
// non-positive size.
int present_image_ring_thumb_w(int width, int height);
int present_image_ring_accepting();
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen();
// Oldest and newest frame and the slots used; oldest and newest sequence
// (0 when empty).
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count);
void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest);
// 1 and a newly allocated 8-bit RGB picture (free it with std::free) of the
// first slot holding the frame (or sequence); 0 when none does.
int present_image_ring_get_rgb(int frame, uint8_t** out, int* width, int* height);
int present_image_ring_get_sequence_rgb(int sequence, uint8_t** out, int* width, int* height, int* frame);
