#pragma once
// A two-frame blend for hosts that present frames on the processor: each
// frame is averaged with the previous one, in place. Frames are rows of
// `stride` bytes of 0xAARRGGBB pixels; all four bytes are averaged.

#include <cstddef>
#include <cstdint>

struct ZelvarFrameBlend {
  uint32_t* history;  // previous frame, packed rows
  size_t capacity;    // pixels allocated in history
  int width, height;  // size of the stored frame
  int has_history;
};

ZelvarFrameBlend* zelvar_frame_blend_create();
void zelvar_frame_blend_destroy(ZelvarFrameBlend* state);
// Forgets the stored frame.
void zelvar_frame_blend_reset(ZelvarFrameBlend* state);
// 1 when the frame was blended with the previous one; 0 when it was only
// stored (the first frame, or the first after a size change) or the
// arguments are invalid (null state or pixels, a size below 1, a stride
// below width * 4).
int zelvar_frame_blend_apply(ZelvarFrameBlend* state, uint32_t* pixels, int width, int height,
                             size_t stride);
// Blends a repeated (held) frame with the stored one without storing it.
int zelvar_frame_blend_apply_holding(ZelvarFrameBlend* state, uint32_t* pixels, int width,
                                     int height, size_t stride);
