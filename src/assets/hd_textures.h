#pragma once
// The HD texture session: at most one open texture-pack folder, served by
// the H layout (hash-named PNGs) or the D layout (content-named images). The
// GPU reports every VRAM change, the OpenGL renderer asks which image
// replaces a textured draw (hd_gl_images.h), savestates keep the residency
// (hd_residency.h), and the mod services open, reload and inspect it.

#include <cstddef>
#include <cstdint>

// 1 when a session exists and replaces textures or dumps draws.
int gpu_hd_textures_active();
// 1 when the session dumps observed draws.
int gpu_hd_textures_dump_enabled();
// `replacements` of the session, 0 without one.
int gpu_hd_textures_replacements_enabled();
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
// The frame generator replays primitives: no dumps meanwhile.
void gpu_hd_textures_suppress_dumps(int on);
// Resets the upload tracking of both layouts (tracking no longer trusted).
void gpu_hd_textures_reset_tracking();
// JSON objects of the H uploads covering VRAM word (x, y); how many.
uint32_t gpu_hd_textures_debug_uploads_at(int x, int y, char* out, size_t out_size);

// The session's diagnostics; the texts are empty without a session.
struct GpuHdTextureDiag {
  const char* root;
  int32_t active;
  int32_t replacements;
  int32_t dump;
  int32_t format;  // 1 H layout, 2 D layout
  uint64_t draw_queries;
  uint64_t matched_draws;
  uint64_t ready_draws;
  uint64_t applied_draws;
  uint64_t dumped_textures;
  uint64_t replacement_count;
  const char* diagnostic;
  uint64_t pending_dump_sources;
  uint64_t composition_hits;
  uint64_t composition_builds;
  uint64_t composition_pixels;
  uint64_t gl_uploads;
  uint64_t gl_evictions;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};
// Starts (or restarts) the session for a pack folder; 0 with a message in
// `error` on failure (the current session then stays). An empty folder with
// both flags 0 ends the session.
int gpu_hd_textures_configure(const char* folder, int replacements, int dump, char* error, size_t error_size);
void gpu_hd_textures_set_dump_enabled(int enable);
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);
// Reconfigures the session from its own folder and flags.
int gpu_hd_textures_reload(char* error, size_t error_size);
// Turns HD textures off and destroys the session.
void gpu_hd_textures_shutdown();
