#pragma once
// The on-screen display: short messages, a persistent status line, two
// diagnostics lines, a volume bar and a "REC" badge over the game. It never
// draws into the game picture: it renders small ARGB images on demand, which
// each presenter fetches at present time and composites; for the software
// presentation path it also draws them (with the rewind panel and the host
// menu overlay) through an SDL renderer. It owns the host volume (0..100 %)
// that the audio output applies.
//
// Producers and presenters run on the main thread. A presenter on another
// thread (an in-between frame presented by a render thread) may fetch the
// images too: it gets a copy of the last finished image, never one the main
// thread is still building.

#include <cstdint>

#include "menu/video_telemetry.h"

struct PsxSdlRenderer;

// ---- Producers ----
// Shows `text` (255 characters at most) for `duration_ms` from now, 2000 ms
// when 0 or less; a new message replaces the current one. Null or empty text
// is ignored.
void host_osd_push(const char* text, int duration_ms);
// Ends the message now when it is still `text` (another message since stays).
void host_osd_withdraw(const char* text);
// A non-empty text becomes the status line until replaced; empty or null
// hides it.
void host_osd_set_status(const char* text);
// The diagnostics lines (37 characters each); shown while either is non-empty.
void host_osd_set_diagnostics(const char* line1, const char* line2);
// Shows the volume bar at `percent` (clamped to 0..100) for `duration_ms`
// (2000 when 0 or less).
void host_osd_show_volume(int percent, int duration_ms);
// Shows or hides the recording badge.
void host_osd_set_rec(int on);

// ---- Host volume ----
int host_volume_get();
void host_volume_set(int percent);  // clamped to 0..100
// Adds `delta`, clamps to 0..100, shows the bar for 2000 ms; the new volume.
int host_volume_adjust(int delta);

// ---- Presenters ----
// Whether an overlay needs a present this frame (also one last present after
// the last element disappeared).
int host_osd_needs_present();
// The images: 1 with 0xAARRGGBB pixels (rows packed, stride = width * 4),
// valid until the next call that rebuilds them; 0 with null and zero sizes
// when there is nothing to show. Any output may be null.
int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
int host_osd_rec_image(const uint32_t** pixels, int* width, int* height);
// Called after a present that drew the overlays: whether anything is still
// visible (when nothing is, no further present is asked for).
int host_osd_present_done();
// Draws every overlay with the software presenter's renderer.
void host_osd_draw_sdl(PsxSdlRenderer* renderer);

// The message shown now (null when none is, or it expired).
const char* host_osd_message();
// The last message pushed (kept after it expires) and the status line.
const char* host_osd_last_message();
// Forgets the last message (tests that check which action showed one).
void host_osd_forget_last_message();
const char* host_osd_status();

// The millisecond clock the display times messages with (SDL ticks unless
// replaced; null restores them).
void host_osd_set_clock(uint32_t (*now_ms)());
