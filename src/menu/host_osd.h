#pragma once
// The on-screen display and the video telemetry as the host frame reaches
// them: messages, the status line, the recording badge, drawing with the
// software presenter's renderer, and the present statistics.

#include <cstdint>

struct PsxSdlRenderer;

// Queues an on-screen message shown for `duration_ms`.
void host_osd_push(const char* text, uint32_t duration_ms);
// The persistent status line.
void host_osd_set_status(const char* text);
// Shows or hides the recording badge.
void host_osd_set_rec(int visible);
// Draws the on-screen display with the software presenter's renderer.
void host_osd_draw_sdl(PsxSdlRenderer* renderer);
// The last message queued and the status line (empty when none).
const char* host_osd_last_message();
const char* host_osd_status();

// Publishes the presenter's picture description (kind 1 software).
void psx_video_telemetry_compose(int kind, int scale, int v0, int v1, int v2, int v3, int v4,
                                 int v5);
// Notes one present and whether it succeeded.
void psx_video_telemetry_present(int ok);
struct PsxVideoCadence {
  double presents_per_s;
  uint32_t hitches;
  uint32_t max_gap_us;
};
// Present statistics over the last `window_ms`.
void psx_video_telemetry_cadence(uint32_t window_ms, int flag, PsxVideoCadence* out);
// Presents noted so far.
uint64_t psx_video_telemetry_presents();
