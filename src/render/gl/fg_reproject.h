// Depth reprojection: an in-between frame made by warping the real frames'
// pictures with their depth instead of redrawing every primitive. A class
// pass rasterises a frame's captured triangles (inverse depth, class, view)
// into a float buffer at twice the native resolution; a warp pass moves a
// grid of one cell per native pixel with the fitted camera motion; a
// resolve pass copies the source picture over what must stay. The replay
// then draws only moving objects on top. Render thread, GL context current.
#pragma once

#include <cstdint>

#include "render/gl/fg_capture.h"

namespace glr {

// Builds the programs and vertex arrays; 0 switches the method back to
// primitive replay (s_fg_reproject = 0).
int rp_resources();
// Deletes every GL name and frees the work arrays.
void rp_free();
// The context is gone: forgets the names without deleting them.
void rp_forget_gl();
// Copies the newer frame's displayed area (rect in VRAM pixels, at the
// current internal scale) into the source layer other than the newest,
// for frame list `li`.
void rp_layer_fill(int li, const int32_t rect[4]);
// Whether a source layer holds list `li` at scale S and size w x h (pixels).
int rp_layer_holds(int li, int S, int w, int h);
// Draws the background of a generated frame into `target` at (x, y, w, h)
// native pixels, scale S. 1 reprojected, 0 refused (nothing usable drawn).
int fg_reproject(const FgFrameList* newer, const FgFrameList* older, uint32_t target, int x, int y, int w,
                 double alpha, float x_off, int h, int S);

extern int s_rp_dbg, s_rp_noprev;
extern uint64_t s_rp_frames, s_rp_fallback, s_rp_older_frames;
extern uint32_t s_rp_zn;
extern double s_rp_t_z, s_rp_t_w;
extern int s_rp_ls_li[2], s_rp_ls_w[2], s_rp_ls_h[2], s_rp_ls_S[2], s_rp_ls_new;
extern unsigned s_rp_ls_tex[2], s_rp_ls_fbo[2];  // GL names
// The generated frame's scratch surface (GL framebuffer name).
extern unsigned s_fg_hr_fbo;

}  // namespace glr
