/*
 * Gathers the rasteriser's backend table, triangle counter and source-texture functions into one
 * constant record and hands its address to the GPU side, which can keep it because the record has
 * static storage.
 */
#include "render/sw/sw_gpu_link.h"

#include "gpu/gpu_links.h"
#include "render/sw/sw_renderer.h"
#include "render/sw/sw_source_raster.h"

namespace {
const GpuSwLink kLink = {&SW_BACKEND,
                         sw_perspective_triangle_count,
                         sw_draw_source_triangle,
                         sw_draw_source_block,
                         sw_source_texture_control,
                         sw_source_texture_snapshot_bytes,
                         sw_source_texture_snapshot_write,
                         sw_source_texture_snapshot_read};
}  // namespace

void sw_gpu_link_install() { gpu_link_install_sw(&kLink); }
