#pragma once
// How the GPU, DMA and MDEC reach their renderers, the reference GPU timing
// model, the mod runtime, netplay and the debug server, which are built on
// top of them.
//
// The GPU library never names those subsystems: beside what it takes through
// the machine core's link tables (core/psx_links.h: the event ring, the
// debug server's CPU, whether a match runs), it asks them through the tables
// below. Each owner fills its table in its own `*_link.cpp` unit and installs
// it with the matching `gpu_link_install_*`; the session start does so
// through `host_install_core_links`. Until then the neighbour is absent:
//
// - no renderer: drawing goes to a table that draws nothing and reads 0, and
//   OpenGL and Vulkan cannot be had (the software table, once installed,
//   becomes current if nothing else was chosen);
// - no timing model: it is off, as it is unless a tool-assisted route
//   switches it on, and a source-exact draw is refused;
// - no mods (no texture banks, no vertical-blank hooks, no host output
//   scope), no match, and no debug recorder.
//
// Whether the timing model is on is read on every GP0 word and DMA step:
// the model's own flag, through a pointer in its table
// (gpu_link_source_gpu_active), never a call.

#include <cstddef>
#include <cstdint>

#include "gpu/gpu_render.h"
#include "gpu/source_gpu_types.h"

// The software rasteriser (src/render/sw).
struct GpuSwLink {
  // The software back end ("software"), the fallback of gr_set_backend.
  const RendererBackend* backend;
  // Perspective requests accepted since load.
  int (*sw_perspective_triangle_count)();
  // The source-exact raster path (render/sw/sw_source_raster.h).
  int (*sw_draw_source_triangle)(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3],
                                 int gouraud, int dither, int interlace_skip, uint32_t skip_parity,
                                 const SwSourceTexture* texture, int32_t* cost);
  int (*sw_draw_source_block)(const SwSourceBlock* block, int32_t* cost);
  void (*sw_source_texture_control)(int kind, uint32_t page);
  std::size_t (*sw_source_texture_snapshot_bytes)();
  void (*sw_source_texture_snapshot_write)(void* buf);
  int (*sw_source_texture_snapshot_read)(const void* buf, std::size_t size, int apply);
};

// The reference GPU timing model (render/sw/source_gpu_runtime.h).
struct GpuSourceGpuLink {
  // Non-zero while the model is on.
  const int* active;
  void (*source_gpu_runtime_set_dispatch_sink)(SourceGpuDispatchSink sink);
  void (*source_gpu_runtime_gp0)(uint32_t word);
  void (*source_gpu_runtime_gp1)(uint32_t word);
  void (*source_gpu_runtime_dma_write)();
  void (*source_gpu_runtime_read)();
  int (*source_gpu_runtime_ready)();
  uint32_t (*source_gpu_runtime_status_bits)();
  void (*source_gpu_runtime_copy)(SourceGpuClock* clock, SourceGpuCommandState* command);
  std::size_t (*source_gpu_runtime_snapshot_bytes)();
  void (*source_gpu_runtime_snapshot_write)(void* buf);
  int (*source_gpu_runtime_snapshot_read)(const void* buf, std::size_t size, int apply);
};

// The OpenGL renderer (src/render/gl).

// A triangle the GPU hands the OpenGL renderer for perspective-correct
// drawing. Three vertices of x, y, w, u, v, r, g, b: homogeneous screen
// position (native pixels times w, drawing offset added), weight, texel
// (0..255), colour (0..1).
struct ProjectedTriangle {
  double v[3][8];
};

struct GpuGlLink {
  // The OpenGL operation table; null while OpenGL drawing cannot be had.
  const RendererBackend* (*gl_backend_get)();
  int (*gl_renderer_texture_banks_supported)();
  void (*gl_renderer_note_wide_triangle_recovery)(int flag);
  int (*gl_renderer_pgxp_render_wanted)();
  int (*gl_renderer_select_texture_bank)(int bank);
  int (*gl_renderer_frame_generation)();
  void (*gl_renderer_fg_source)(const uint32_t keys[3], const uint32_t values[9], const uint32_t groups[3],
                                const int32_t xs[3], const int32_t ys[3]);
  // Reads what the GPU drew back into the CPU copy of VRAM.
  void (*gl_renderer_sync_cpu)();
  // Projected triangles (x and y multiplied by w, perspective-correct
  // texturing): whether they can be drawn now, and the draw (semi -1 opaque).
  int (*gl_renderer_projective_supported)();
  void (*gl_renderer_draw_projected_triangle)(const ProjectedTriangle* triangle, int page, int clut_x, int clut_y,
                                              int raw, int semi, int perspective_valid);
};

// The Vulkan renderer (src/render/vk).
struct GpuVkLink {
  // The Vulkan operation table; null while Vulkan cannot be had.
  const RendererBackend* (*vk_backend_get)();
  // Reads what the GPU drew back into the CPU copy of VRAM.
  void (*vk_renderer_sync_cpu)();
};

// The mod runtime (mods/runtime/mod_runtime.h).
struct GpuModLink {
  uint32_t (*mod_texture_packet_bank)(uint32_t source, const uint32_t* words, int count);
  int (*mod_texture_packet_precision)(uint32_t source, float weights[3], float positions[6]);
  void (*mod_runtime_on_vblank)();
  int (*psx_mod_host_output_scope)();
  // Adds to a named counter of the mods' statistics.
  void (*psx_mod_counter_add)(const char* name, uint64_t delta);
};

// Game-side netplay (net/game).
struct GpuNetplayLink {
  // The guest address of the last good basic block recorded by rollback.
  unsigned (*psx_netplay_rb_sticky_bb_pc)();
};

// The debug server's GPU timeline (debug/gpu_timeline.h).
struct GpuDebugLink {
  void (*gpu_timeline_note)(int kind, uint32_t a, uint32_t b);
};

// The tables in use; never null.
struct GpuLinks {
  const GpuSwLink* sw;
  const GpuSourceGpuLink* source_gpu;
  const GpuGlLink* gl;
  const GpuVkLink* vk;
  const GpuModLink* mod;
  const GpuNetplayLink* netplay;
  const GpuDebugLink* debug;
};
extern GpuLinks g_gpu_links;

// Whether the reference GPU timing model is on.
inline int gpu_link_source_gpu_active() { return *g_gpu_links.source_gpu->active; }

// Each installs the owner's table (kept by pointer); null puts the absent
// neighbour back.
void gpu_link_install_sw(const GpuSwLink* link);
void gpu_link_install_source_gpu(const GpuSourceGpuLink* link);
void gpu_link_install_gl(const GpuGlLink* link);
void gpu_link_install_vk(const GpuVkLink* link);
void gpu_link_install_mod(const GpuModLink* link);
void gpu_link_install_netplay(const GpuNetplayLink* link);
void gpu_link_install_debug(const GpuDebugLink* link);

// The renderer table of an absent software rasteriser: draws nothing, reads 0.
extern const RendererBackend kGpuAbsentRenderer;
extern const GpuSwLink kGpuAbsentSwLink;
extern const GpuSourceGpuLink kGpuAbsentSourceGpuLink;
extern const GpuGlLink kGpuAbsentGlLink;
extern const GpuVkLink kGpuAbsentVkLink;
extern const GpuModLink kGpuAbsentModLink;
extern const GpuNetplayLink kGpuAbsentNetplayLink;
extern const GpuDebugLink kGpuAbsentDebugLink;
