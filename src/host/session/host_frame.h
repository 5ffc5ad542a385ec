#pragma once
// The per-vertical-blank host frame: all the host work done once per guest
// vblank, in a fixed order: debug poll, input-route and replay boundaries,
// diagnostics, overlay capture, disc requests, input and menus, the netplay
// or offline input step, rumble, load and turbo state, audio hand-off, mod
// frame hooks, display aspect, present cadence, pacing and presentation; then
// the render-thread bookkeeping, dynamic resolution and, under netplay, the
// barrier and pacing. The GPU's vblank tick calls sdl_vblank_present, which
// the session installs with gpu_set_vblank_callback when the video output is
// made (host_video_finish).

#include <cstdint>

// Host frames run so far; incremented once at the start of every frame body
// (also on frames that end early) and never reset.
extern uint64_t s_frame_count;
// The frame pacer's deadline, shared by every pacing call of the frame; 0 at
// session start.
extern uint64_t s_frame_pacer;
// Whether a port-1 input override exists this frame.
extern int s_digital_pad_injected_frame;
// The render-thread start has been attempted (once per process).
extern int s_render_thread_tried;

struct HostFrameResult {
  int32_t netplay_frame;   // netplay was active at the netplay step (0 when abandoned)
  int32_t skip_wall_pace;  // the wrapper must not pace this frame
  int32_t input_override;  // the port-1 pad word forced this frame, -1 none
};

// The vblank callback.
void sdl_vblank_present();
// The body (called only by the wrapper; tests call it to see the exits).
HostFrameResult sdl_vblank_present_body();

// The stages the last body ran, for tests and diagnostics: bit n set when
// stage n ran (1..24, in the order above).
uint32_t host_frame_last_stages();
// Whether the last body reached presentation.
int host_frame_last_presented();
