#pragma once
// The presentation stages of the host frame: the display aspect and
// widescreen engagement (before pacing), and the present itself, which reads
// what the GPU displays, chooses how the picture reaches the screen (OpenGL,
// Vulkan, or the software path through an SDL streaming texture) and records
// the present in the recent-presents ring.

#include <cstdint>

#include "sdl/psx_sdl.h"

// Stage 19: follows the window's aspect when the adaptive view is on and
// engages widescreen once the game has started.
void host_display_aspect_step();
// Stage 23: presents (or blanks) this frame.
void host_present_frame();

// Per-session state (present_session_reset): the blank-frame and after-load
// flags, the netplay hold's rectangles; and the 24-bit cut-over state.
void host_present_session_reset();
void host_present_depth24_reset();
// Shows "Starting <title>…" in the new window at once and keeps it up until
// the console shows a picture of its own (or 3 s after it turns its display
// on): a console boots and reads its disc with its screen off for seconds.
void host_present_startup_picture(const char* title);
// Presents even an unchanged blank frame once (after a load).
void host_present_force_after_load();
// Breaks the FMV timeline (a load put the machine elsewhere): replaced movie
// frames are matched afresh.
void host_present_advance_fmv_epoch();

// The software present's last source and destination (the netplay hold).
extern int s_sw_hold_valid;
extern PsxSdlRect s_sw_hold_src;
extern PsxSdlRect s_sw_hold_dst;
// Software presents slower than 250 ms; from the third, driver vsync goes off.
extern uint32_t g_present_slow_count;

// The destination of a software picture on the logical canvas of
// `logical_w` x 480*scale: the whole canvas, or, pillarboxed, 640*scale wide
// and centred; pillarboxed pictures of 1..239 lines are also letterboxed.
PsxSdlRect host_present_software_dst(int logical_w, int scale, bool pillarbox, int lines);
// The frame blend of two pixels (used with PSX_FRAME_BLEND=1).
uint32_t host_present_blend_pixel(uint32_t now, uint32_t old);
