#pragma once
// The source-exact raster path: while the reference GPU timing model owns GPU
// timing, every drawing command it hands over is drawn here instead of by the
// ordinary software rasteriser, pixel for pixel as the reference machine
// draws it, into the native 1x VRAM. The path models the GPU's texture cache
// (256 lines of four half-words) and its palette cache: each fill adds to a
// cost the drawing call reports, which the GPU passes back to the timing
// model's budget. It refuses (0) when the hi-res buffer exists or a precise or
// perspective triangle is set up (the GPU then stops the run).

#include <cstddef>
#include <cstdint>

#include "gpu/source_gpu_types.h"

// What a command samples and draws (SwSourceTexture, SwSourceBlock) is
// declared with the GPU's records (gpu/source_gpu_types.h).

// Draws a triangle (coordinates with the offset applied, 24-bit colours);
// `texture` null for untextured drawing. 1 after drawing with *cost set, 0
// when it refuses.
int sw_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3],
                            int gouraud, int dither, int interlace_skip, uint32_t skip_parity,
                            const SwSourceTexture* texture, int32_t* cost);
// GP0 02 (fill), 40-5F (one line segment), 60-7F (rectangle), 80 (copy); 0
// for a refusal or any other opcode.
int sw_draw_source_block(const SwSourceBlock* block, int32_t* cost);

// The texture-cache flush operations: 0 start-up, 1 GP0(01), 2 a transfer or
// copy into VRAM, 3 GP0 E1 (page p), 4 GP1(00), 5 a textured polygon's page p.
void sw_source_texture_control(int kind, uint32_t page);

// The cache state in machine snapshots: 4624 bytes, little-endian, no
// header. The reader returns 1 only for 4624 bytes whose every field passes
// its check, and installs them only with apply set.
inline constexpr std::size_t kSwSourceTextureSnapshotBytes = 4624;
std::size_t sw_source_texture_snapshot_bytes();
void sw_source_texture_snapshot_write(void* buf);
int sw_source_texture_snapshot_read(const void* buf, std::size_t size, int apply);
