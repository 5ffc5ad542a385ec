#pragma once
// The GPU's side of the reference GPU timing model: the dispatch sink that
// executes each finished command on the GPU state and draws it through the
// software rasteriser's source-exact path, the dispatchers of that path, and
// the control of its texture-cache model.

#include <cstdint>

#include "gpu/source_gpu_types.h"

// The sink gpu_init installs: returns the drawing cost (GPU time units) the
// timing model takes off its budget, 0 for commands that draw nothing. A
// back end or scale that cannot draw source-exactly halts the run.
int32_t gpu_source_dispatch(SourceGpuCommand* command);
// The two drawing paths: a polygon's first triangle (vertices 0-2) or a
// quad's second (1-3), and a fill, copy, line or rectangle.
int32_t gpu_source_draw_triangle(const uint32_t* words, int second);
int32_t gpu_source_draw_block(const uint32_t* words, uint32_t count);

// Forward to the software rasteriser's source-exact operations only while
// the software back end draws at scale 1; 0 (nothing drawn) otherwise.
int gr_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3],
                            int gouraud, int dither, int interlace_skip, uint32_t skip_parity,
                            const SwSourceTexture* texture, int32_t* cost);
int gr_draw_source_block(const SwSourceBlock* block, int32_t* cost);
// The texture-cache model's flush operations (kinds 0-5, see
// sw_source_raster.h).
void gr_source_texture_control(int kind, uint32_t value);
