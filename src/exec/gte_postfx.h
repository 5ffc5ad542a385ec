#pragma once
// The guest's current perspective projection for the post effects: while the
// export is on, each perspective transformation of the GTE (RTPS, RTPT)
// publishes the projection-plane distance H and the screen offsets OFX and
// OFY when any of them changed, and the OpenGL presentation reads a
// consistent snapshot (a sequence count, odd while it is written) from the
// thread that draws.

#include <atomic>
#include <cstdint>

struct GtePostfxProjection {
  int32_t distance;  // H, unsigned 16-bit
  int32_t ofx;       // 16.16 fixed point
  int32_t ofy;       // 16.16 fixed point
};

// Bit 0 is the switch; each change advances the word by 2.
extern std::atomic<uint32_t> g_gte_postfx_gen;

void gte_postfx_projection_enable(int on);
// 1 with *out filled when the export is on and a consistent snapshot was read
// within 3 attempts; 0 with *out untouched otherwise.
int gte_postfx_projection_read(GtePostfxProjection* out);
// Called by the perspective transformations; publishes only when the export
// is on and something changed since the last publication.
void gte_postfx_projection_note(uint16_t h, int32_t ofx, int32_t ofy);
