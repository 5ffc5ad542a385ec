// Frame generation's record of how each real frame was drawn. While frame
// generation is on, the render thread passes every record through
// fg_capture_record before executing it: the records that draw a display
// buffer are copied into that buffer's frame list, with one entry per
// triangle (screen position, attribute hash, precise depth and, when the
// geometry engine told us, its 3-D source). Showing a buffer finishes its
// list; the two latest finished lists are what in-between frames are made
// from. Render thread only, except gl_renderer_fg_source (main thread).
#pragma once

#include <cstdint>

#include "render/gl/fg_camera_fit.h"
#include "render/gl/fg_pacing.h"

// The local view of the wide surface the drawing goes through (enabled,
// shift, left and right pads), kept by the wide back end.
void glb_wide_get_view(int32_t out[4]);
int glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);

namespace glr {

// The drawing state a list starts from, in a fixed word order.
struct FgDrawState {
  int32_t w[27];
};

struct FgFrameList {
  uint8_t* bytes;     // records: 8-byte header (flags << 16 | type, length), payload padded to 4
  uint64_t used, cap;
  uint32_t* offsets;  // start of each record
  uint32_t count, offsets_cap;
  FgPrimList prims;
  int32_t* map;       // record index -> its primitive, or -1
  uint32_t map_cap;
  FgDrawState state;
  int valid;
  int wide;
  int32_t rect[4];    // displayed area in VRAM: x, y, width, height
  int wide_w, wide_off, scale, depth24, force43;
  int dither;         // the dither switch the list starts from
};

// One triangle of the list being filled, in VRAM coordinates.
struct FgRawPrim {
  int32_t index;
  uint32_t key;
  uint32_t src[3];
  float x[3], y[3];
  float pos[9];
  float proj[3];
  float depth[3];
  int32_t area[4];
};

constexpr int kFgSourceRecord = 38;
constexpr int kFgSourceBytes = 84;

extern FgFrameList s_fg_l[4];
extern int s_fg_cur, s_fg_newer, s_fg_older, s_fg_pa, s_fg_pb;
extern int32_t s_fg_buf[4][4];
extern int s_fg_nbuf, s_fg_cur_buf;
extern FgRawPrim* s_fg_raw;
extern uint32_t s_fg_nraw, s_fg_rawcap;
extern int32_t s_fg_pc[6];
extern int s_fg_pc_valid;
extern float s_fg_dz[3];
extern int s_fg_dz_valid;
extern uint8_t s_fg_src[kFgSourceBytes];
extern int s_fg_src_valid;
extern uint32_t s_fg_src_seen;
extern int s_fg_have_last, s_fg_partial;
extern int s_fg_broken;
extern int s_fg_pending, s_fg_n, s_fg_k;
extern uint64_t s_fg_flushed;

// Before a record runs: captures it; false when the record is frame
// generation's own (a source record) or unknown, and must not be executed.
bool fg_capture_record(int type, int flags, const void* payload, uint32_t bytes);
// Finishes the list being filled and starts the next.
void fg_rotate();
// Forgets every list (the display-buffer table stays).
void fg_invalidate();
// At a present: the displayed rectangle joins the display-buffer table.
void fg_buffers_note(const int32_t rect[4]);
// At a present: a pending break (context handed over) invalidates history.
void fg_take_break();
void fg_state_capture(FgDrawState* out);
void fg_state_apply(const FgDrawState* in, int wide_cur);
// At a real present (render thread, frame generation on): notes the shown
// buffer, counts flips and finishes the shown buffer's list.
// `stale`: the render thread is two or more frames behind.
// Decides the present: shown now, dropped, or kept while in-between
// frames are shown first.
void fg_present_note(int type, const void* payload, uint32_t bytes, bool stale);
// The render thread's tick: presents the plan's next frame when it is due;
// the next due time, or 0 when nothing is pending.
uint64_t fg_tick(uint64_t now_ns);
// Ends a pending plan early (counted as flushed when frames were left) and
// shows its kept real frame.
void fg_end_plan();
// Shows the kept real frame.
void fg_present_real();
// Draws and shows one generated frame at `phase` (0 the older real frame,
// 1 the newer); refused frames draw and show nothing.
void fg_generate_timed(double phase);
// Set while the swap step must keep the composed real frame instead of
// showing it; set while a generated frame is swapped.
extern int s_fg_capture_real, s_fg_presenting;
// The swap step's copy of the composed window into the kept surface.
void fg_keep_window();

// Shared by planning and replay (render thread).
extern FgFit s_fg_fit;
extern FgPlace* s_fg_verts;
extern uint32_t s_fg_verts_cap;
extern float *s_fg_px, *s_fg_py;
extern int s_fg_src_older;
extern uint8_t* s_fg_real_p;
extern uint32_t s_fg_real_bytes;
extern uint64_t s_fg_generated, s_fg_last_gen_ns, s_fg_skip_unplaced, s_fg_rejected;
extern uint64_t s_fg_q_cpu[4];
extern uint32_t s_fg_qh, s_fg_qt;
extern int s_fg_qok;
bool fg_grow_positions(uint32_t prims);
int fg_surfaces_ensure(int wide);
void fg_surfaces_free();
// Deletes the native-wide scratch surface.
void fg_wide_surface_free();
// The context is gone: its surfaces and queries are forgotten (not
// deleted), a pending plan is dropped.
void fg_forget_gl();
void fg_blit2(uint32_t read_fbo, uint32_t draw_fbo, int sx, int sy, int dx, int dy, int w, int h);
// At the guest's frame boundary (main thread): a frame later than two
// guest periods asks the next real present to trip the breaker.
void fg_boundary_note();
// Trips the breaker and the ceiling ("guest late", "queue backed up").
void fg_trip(const char* reason);
extern char s_fg_noplan_why[96];
// Why the last camera fit was rejected (a constant text; null before any).
extern const char* s_fg_reject_why;
extern int s_fg_last_n, s_fg_last_slots;
extern double s_fg_fit_s;
extern uint64_t s_fg_flips, s_fg_dups;
extern int s_fg_flip_vb, s_fg_force, s_fg_reproject;
// Ends a pending plan, presenting its kept real frame (set by the driver).
extern void (*fg_end_plan_hook)();

}  // namespace glr
