#pragma once
// The host audio output: the SDL audio stream (44,100 Hz, signed 16-bit
// stereo, 1,024-frame device buffer), the pump that brings the SPU up to the
// current cycle and moves its mixed frames to the device, the host volume and
// fade-in, the resynchronisation after pauses and state loads, the audio sync
// service and the statistics.
//
// Two output modes, fixed for the process by KESTRALON_AUDIO_LEGACY: ring
// mode (the default) pushes into the rate-adaptive ring, which the device
// pulls through a callback on its own thread; queue mode (a non-empty value
// not starting with "0") appends to the stream's queue. Everything here runs
// on the main thread except the pull callback; the ring is touched only under
// the stream's lock.

#include <cstdint>

#include "host/audio/audio_ring.h"

// Frames the pump moves at most (the staging buffer).
inline constexpr uint32_t kAudioPumpFrames = 2048;
// The queue is not fed while it holds more than 200 ms.
inline constexpr uint32_t kAudioQueueHighWaterBytes = 35280;
// Silence put ahead of the frames going into an empty queue (about 139 ms,
// well under the high-water mark).
inline constexpr uint32_t kAudioPrimeFrames = 6144;
// 40 ms of fade-in at 44,100 Hz.
inline constexpr int32_t kAudioFadeFrames = 1764;

// Device id of the open stream; 0 without audio.
extern uint32_t sdl_audio_device;
// Staging buffer between the SPU's output ring and the device.
extern int16_t sdl_audio_buf[2 * kAudioPumpFrames];
// 0 play, 1 muted, 2 diverted (popped and discarded).
extern int32_t s_audio_gate;
// Frames of fade-in still to apply.
extern int32_t sdl_audio_fadein_left;
// Set by menus, pauses and state loads: the next pump drops stale output.
extern int32_t g_audio_cycle_resync;
// Set after an unmute or a resync: the next ring-mode pump takes a new
// underrun baseline.
extern int32_t g_audio_unmute_resync;
// Whether audio is being diverted now, and how many frames were.
extern int32_t g_turbo_audio_sink_active;
extern uint64_t g_turbo_audio_sink_frames;
// Queue-mode underruns (the queue found empty after audio had been queued).
extern uint64_t g_legacy_underruns;
// Sample rate of the open stream (44,100 until opened).
extern int32_t g_audio_host_rate;
// Ring initialisations, stream clears, device closes.
extern uint64_t audio_bridge_inits;
extern uint64_t audio_stream_clears;
extern uint64_t audio_host_closes;
// The rate-adaptive ring and whether its initialisation succeeded.
extern RabState s_drc;
extern int32_t s_drc_ready;
// -1 until KESTRALON_AUDIO_LEGACY is first read, then 0 or 1.
extern int32_t s_audio_legacy_cache;

// Queue mode (true) or ring mode; reads KESTRALON_AUDIO_LEGACY once.
bool audio_legacy_mode();

// Starts SDL's audio, opens the stream (and in ring mode the ring with the
// target fill `buffer_ms`) and resumes it. A headless run opens nothing.
// False when no device is open: the pumps then drain and discard.
bool host_audio_open(bool headless, int buffer_ms);
// Clears and closes the stream and frees the ring; nothing when closed.
void host_audio_close();

// One pump; `divert` pops and discards.
void sdl_audio_pump(bool divert);
// What the core calls at vertical-blank edges and SPU sample boundaries:
// nothing while muted, a diverting pump while diverted, else a pump.
void sdl_audio_pump_midframe();
// The SPU's output gate: 1 while netplay or the self-check re-simulates, or
// while the output is muted.
int spu_output_suppressed();
// Scales both channels of the first `frames` frames of sdl_audio_buf by a
// gain running from `start` by (end - start) / frames per frame (single
// precision, truncating toward zero).
void sdl_audio_gain_ramp(int frames, float start, float end);
// The device's pull callback in ring mode.
void sdl_drc_callback(void* user, uint8_t* bytes, int len);

// Fill and target in ms, underruns, overrun frames, the rate correction, the
// mode and the host rate (each output may be null); 1 while a device is
// open (or a ring is ready), else 0.
int32_t psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overrun_frames,
                            double* rate_correction, int32_t* legacy, int32_t* host_rate);

// ---- Audio sync (off at start; mods switch it on) ----
void psx_audio_sync_set_enabled(int enabled);
int psx_audio_sync_enabled();
// Accepts 20..180 ms in steps of 5 (1), else keeps the old target (0).
int32_t psx_audio_sync_set_target(int ms);
// The target while enabled, else `fallback`.
int psx_audio_sync_target(int fallback);
int psx_audio_sync_set_diagnostics(int on);
int psx_audio_sync_diagnostics();
