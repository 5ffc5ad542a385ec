#pragma once
// The HD texture session as the GPU's renderer dispatch drives it: it reads
// VRAM, follows uploads, copies and invalidations, and may record draws.

#include <cstddef>
#include <cstdint>

// 1 when a session exists and replaces textures or dumps draws.
int gpu_hd_textures_active();
// 1 when the session dumps observed draws.
int gpu_hd_textures_dump_enabled();
// The VRAM the session reads; resets its upload tracking when a session exists.
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy();
// After a state load: the tracking is reset and the tracked uploads staged
// again from VRAM (nothing without an active pack).
void gpu_hd_textures_restage();
// The VRAM buffer the tracker reads (the renderer's public or private copy).
void gpu_hd_textures_bind_vram(uint16_t* vram);
// A textured draw: its page, CLUT, the texel rectangle it samples (inclusive),
// the texture window and the semi-transparency flag.
void gpu_hd_textures_observe_draw(int page, int clut_x, int clut_y, int u_min, int v_min,
                                  int u_max, int v_max, uint32_t texture_window, int semi);

// The session's diagnostics; the pack folder is null or empty without a pack.
struct GpuHdTexturesDiag {
  const char* pack_folder;
  int active;
  int replacements;
  int dump;
  int format;  // 0 no pack open, 1 HdTexturePack, 2 DlayTexturePack
  uint64_t replacement_count;
  uint64_t draw_queries, matched_draws, ready_draws, applied_draws;
  uint64_t dumped_textures, pending_dump_sources;
  uint64_t composition_hits, composition_builds, composition_pixels;
  uint64_t gl_uploads, gl_evictions;
  uint64_t decoded_images, decode_evictions, decoded_bytes;
  const char* diagnostic;  // the session's last message (null or empty: none)
};
// Starts (or restarts) the session for a pack folder; 0 with a message in
// `error` on failure.
int gpu_hd_textures_configure(const char* folder, int replacements, int dump, char* error, size_t error_size);
void gpu_hd_textures_set_dump_enabled(int enable);
void gpu_hd_textures_get_diag(GpuHdTexturesDiag* out);
// Reconfigures the session from its own folder and flags.
int gpu_hd_textures_reload(char* error, size_t error_size);
// The HD uploads covering VRAM point (x, y) as comma-separated JSON objects
// written into `buffer` (at most `size` bytes); their number.
int gpu_hd_textures_debug_uploads_at(int x, int y, char* buffer, size_t size);
// Turns HD textures off and destroys the session.
void gpu_hd_textures_shutdown();
