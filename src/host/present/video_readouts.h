#pragma once
// Small read-outs the debug server serves about the video configuration,
// the window, and movie skipping, and two debug-only controls (display
// aspect, window size).

#include <cstdint>

struct PsxVideoConfigTelemetry {
  uint8_t backend;  // 2 OpenGL, 3 Vulkan, 1 software, 0 headless
  int32_t internal_resolution;  // code in force; automatic reported as -1
  int32_t aspect_num;
  int32_t aspect_den;
  int32_t widescreen;  // widescreen engaged with an aspect other than 4:3
};
void psx_video_config_telemetry(PsxVideoConfigTelemetry* out);
// The code in force, the reference lines, the requested scale, whether the
// window was made at full pixel density, the window's size and its size in
// pixels (0 without a window). Every pointer may be null.
void psx_video_resolution_info(int32_t* code, int32_t* ref_lines, int32_t* requested_scale, int32_t* hidpi,
                               int32_t* window_w, int32_t* window_h, int32_t* pixel_w, int32_t* pixel_h);
// Whether movies are skipped automatically, the guest addresses of the
// length table and of the movie number, the hold frames without XA audio,
// and the game configuration's path ("(null)" when none). Every pointer may
// be null.
void debug_get_fmv_config(int32_t* auto_skip, uint32_t* table, uint32_t* movie_id, int32_t* no_xa_hold,
                          const char** config_path);
// Sets the display aspect (with `adaptive`, the adaptive aspect up to
// num:den); 1 accepted, 0 refused.
int psx_debug_display_aspect(int num, int den, int adaptive);
// Resizes the window (both sizes in 64..16384, a window must exist) with the
// render thread held; returns whether the window was resized.
int psx_debug_window_size(int width, int height);
