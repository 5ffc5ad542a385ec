#pragma once
// Switchable measurements of the host frame for tools and testers: the
// periodic frame report (PSX_FRAME_REPORT_MS), the timed exit
// (PSX_EXIT_AFTER_MS, PSX_EXIT_AFTER_FRAMES), the FPS read-out (PSX_FPS_TELEMETRY) with the netplay
// timing line (PSX_NETPLAY_TIMING), the audio-buffer line, the per-frame
// timing log of replays (PSX_REPLAY_FRAME_TIMES) and the stack-profile
// sample. Each costs one test per frame when off.

#include <cstdint>
#include <vector>

// Performance-counter ticks spent in the offline wall pace.
extern uint64_t g_frame_report_wait_ticks;

void frame_report_tick();
// Exits the process once the time (PSX_EXIT_AFTER_MS, exit origin
// "exit_after_ms") has passed or the host frame of the frame number
// (PSX_EXIT_AFTER_FRAMES, exit origin "exit_after_frames") has come.
void exit_after_tick();
// The timed exit (PSX_EXIT_AFTER_MS) alone, for a wait with no frames (the
// netplay start waiting for its peer). A wait before the first frame starts
// the clock.
void exit_after_wait_tick();
void audio_buffer_diagnostics_tick();
void fps_telemetry_tick();
// Toggles the FPS read-out (a host key) and returns the new state; turning
// it off gives the window its title back and clears the status line.
int fps_telemetry_toggle();
// Session start: the window title's base text, and the last time and frame.
void fps_telemetry_reset_base_title();
void fps_telemetry_reset_baseline();
// The netplay timing accumulators filled by the boot barrier, and the present
// gaps (at most 128 held).
void netplay_timing_accumulate(uint64_t guest_ticks, uint64_t admit_ticks);
// Time an admission waited, added to the current frame's (no frame counted).
void netplay_timing_add_admit(uint64_t admit_ticks);
void netplay_present_gap_add(uint32_t gap_ms);
// The 95th-percentile and largest gap of `gaps` (both 0 without gaps).
void present_gap_stats(std::vector<uint32_t> gaps, uint32_t* p95, uint32_t* max);
// Offline frames: the replay frame-time log.
void replay_frame_times_tick();
// Every frame: the stack profiler's sample.
void stack_profile_sample();

// Forgets what the switches said and every baseline, so that the next calls
// read the environment again. Only tests use this.
void host_frame_diag_reset_for_tests();
