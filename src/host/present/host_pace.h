#pragma once
// The host frame's speed and pacing stages: the load and turbo state (stage
// 16), and the fast-forward, turbo and FMV-skip pacing, the wall-clock pace
// of offline frames, the low-latency input re-sample and the holds (stage 22).

#include <cstdint>

// The turbo-loads detector: the last 60 frames (bit 0 newest, 1 when the
// frame read disc data), whether turbo is engaged, frames left before release.
struct TurboLoadsGate {
  uint64_t window;
  uint32_t engaged;
  int32_t hold;
};
void turbo_loads_gate_reset(TurboLoadsGate* gate);
int turbo_loads_gate_allowed(int enabled, int netplay_active, int resimulating, int route_armed);
int turbo_loads_gate_step(TurboLoadsGate* gate, int reading, int loading, int release_frames);
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate);

// Turbo loads of this session: on/off, the wall multiplier (0 uncapped, N > 1
// N times real time), the release frames; turbo frames so far.
extern int g_turbo_loads_enabled;
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_load_release_frames;
extern uint64_t g_turbo_loads_frames;

// Stage 16; returns whether turbo loads are engaged this frame (also while
// the BIOS fast boot runs).
int host_frame_load_and_turbo_stage();
// Stage 16, the automatic FMV skip: returns 1 when this frame cuts a movie
// short (Start forced on pad 1, or the movie's entry of the game's length
// table set to its end total). Such a frame mutes the audio hand-off and
// presents at the fast rate.
int host_frame_fmv_skip_stage(int resimulating);

// Stage 22 results.
enum HostPaceExit : int {
  kHostPacePresent = 0,   // go on to present
  kHostPaceSkip = 1,      // presentation skipped (fast-forward, turbo or FMV-skip rate)
  kHostPaceHold = 2,      // the last picture stays
  kHostPaceLateStop = 3,  // the low-latency re-drain asked to stop
};
// `netplay_frame` from stage 13; `*paced_fast` is set when the frame paced
// itself at a fast-forward or turbo rate.
int host_frame_pace_stage(int netplay_frame, int turbo, int input_override, int port2_override,
                          int* ff_held, int fmv_skip_frame = 0);

// Present-skip counters, FMV-skip and netplay 24-bit state (session start).
void host_frame_skip_state_reset();
// Netplay: the highest simulation tick presented, and the present-gap note.
void netplay_present_watermark_raise();
void netplay_present_watermark_reset();
void netplay_note_present();
// Keeps the window alive with the last picture while netplay holds
// presentation (at most one present per frame period, 8..33 ms).
void netplay_hold_last_present_tick();
// The netplay 24-bit movie present divider (PSX_NET_FMV_PRESENT_DIV, 1..8,
// else 2; read once).
int netplay_fmv_present_divider();
// Reads PSX_NET_FMV_PRESENT_DIV again on next use (tests).
void netplay_fmv_present_divider_reset();
