/*
 * Gathers the renderer's entry points in one constant table and passes its address to the GPU
 * side, which can then reach the renderer through pointers.
 */
#include "render/gl/gl_gpu_link.h"

#include "gpu/gpu_links.h"
#include "render/gl/gl_renderer.h"

namespace {
// Entries are matched by position, so their order must follow GpuGlLink's fields.
const GpuGlLink kLink = {gl_backend_get,
                         gl_renderer_texture_banks_supported,
                         gl_renderer_note_wide_triangle_recovery,
                         gl_renderer_pgxp_render_wanted,
                         gl_renderer_select_texture_bank,
                         gl_renderer_frame_generation,
                         gl_renderer_fg_source,
                         gl_renderer_sync_cpu,
                         gl_renderer_projective_supported,
                         gl_renderer_draw_projected_triangle};
}  // namespace

void gl_gpu_link_install() { gpu_link_install_gl(&kLink); }
