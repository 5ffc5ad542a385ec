#pragma once
// Evidence the scene decision reads and the automatic hooks beside the
// explicit cull sites: GTE projection counts per frame, polygons overhanging
// the 4:3 picture, the recent-SXY map, screen-cull code recognised by the
// screen's width and height constants, and the backdrop value hooks with
// their debug ring.

#include <cstdint>

// ---- Evidence stamps (frame numbers, low 32 bits of the frame counter) ----
extern int32_t ws_gte_frame;
extern int32_t ws_gte_count;
extern int32_t ws_gte_prev_verts;
extern int32_t ws_world_scale[2];
extern int32_t ws_last_gte_stamp;
extern int32_t ws_last_world3d_stamp;
extern int32_t ws_sust_world3d_stamp;
extern int32_t ws_last_ovh_stamp;
extern int32_t ws_sust_ovh_stamp;
extern int32_t ws_ovh_frame;
extern int32_t ws_ovh_count;
extern int32_t ws_ovh_prev;
extern int32_t ws_last_tag_stamp;

// True when `stamp` lies at most n frames before now (a future stamp is old).
bool ws_within(int32_t stamp, uint32_t n);

// The GTE projected n vertices (1 for RTPS, 3 for RTPT).
void psx_ws_note_gte_project(int n);
// The GTE projected a vertex to (x, y).
void gpu_ws_note_gte_sxy(int x, int y);
int gpu_ws_gte_sxy_recent(int x, int y);
// A polygon's screen x range, from the GPU's command executor.
void ws_note_overhang(int32_t min_x, int32_t max_x, int32_t display_width);

// ---- Automatic cull detection ----
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);

// ---- Backdrop ----
int psx_ws_backdrop_preload();
// The widened backdrop value on a side (0 left) for a column magnitude.
int32_t psx_ws_backdrop_value_at(int32_t value, int32_t side, int32_t magnitude);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int wc, int before, int after, int ext, int cam, int cnt,
                               uint32_t base, uint32_t dl);
int psx_ws_backdrop_ring_json(char* buffer, int size);
extern int g_ws_bd_from_interp;

// Every stamp to now - 1000, counts 0 (GPU reset).
void ws_evidence_reset();
