#pragma once
// The HD texture session as the GPU's renderer dispatch drives it: it reads
// VRAM, follows uploads, copies and invalidations, and may record draws.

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
