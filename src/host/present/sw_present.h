#pragma once
// Software presentation: the displayed guest picture composed into a 32-bit
// pixel buffer and shown through an SDL renderer and one streaming texture;
// 24-bit (movie) staging, the optional 60 FPS smoothing of 30 FPS games, and
// screenshots (a PNG writer of our own), whose request handshake the OpenGL
// presenter shares.

#include <cstdint>
#include <vector>

#include "gpu/gpu.h"

struct PsxSdlRenderer;

// 0 when renderer, texture and pixel buffer exist (making what is missing);
// -1 on failure.
int32_t ensure_sw_sdl_present();
// Keeps the texture when it is at least w x h, else makes a larger one.
int32_t ensure_sdl_present_texture(int min_w, int min_h);
// Grows (never shrinks) the staging buffer; 1 on success, 0 keeps the old one.
int ensure_sdl_pixel_buf_capacity(uint64_t pixels);
// Stages a 24-bit display into the buffer (rows of `row_width` pixels),
// painting a pending movie cut-over frame black.
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* buf, int row_width);
// The movie cut-over frames still to be painted black.
extern int s_d24_cutover_blank;

// 60 FPS smoothing: blends the first new frame after a repeated one.
struct Smooth60State {
  std::vector<uint32_t> previous;
  uint64_t hash;
  uint32_t width;
  uint32_t height;
  uint8_t valid;
  uint8_t repeat_seen;
  uint8_t announced;
};
extern Smooth60State g_smooth_60_state;
// May rewrite the picture in place before it is uploaded.
void smooth_60_present(uint32_t* pixels, int width, int height, int eligible);
// Empties the history (session start).
void smooth_60_reset_counters();
// The sampled hash of a picture (every c-th pixel, c = max(1, n / 4096)).
uint64_t smooth_60_hash(const uint32_t* pixels, uint32_t n);

// Takes a pending screenshot, presents and reports to the video telemetry.
void software_present_with_telemetry(PsxSdlRenderer* renderer);
// The screenshot writer of the software path (takes the pending request).
void software_present_capture(PsxSdlRenderer* renderer);

// Screenshot handshake. A request stays pending until a presenter takes it.
int present_shot_request(const char* path);
int psx_video_telemetry_capture(const char* path);
// Copies the pending path into `buffer` and clears the request; 1 when taken.
int present_shot_take(char* buffer, int size);
// Whether a request waits for a presenter to take it.
int present_shot_pending();
void present_shot_done(int ok);
uint32_t present_shot_seq();
int present_shot_ok();

// 8-bit RGB rows as a PNG with stored (uncompressed) deflate blocks; empty
// for no picture.
std::vector<uint8_t> psx_png_encode_rgb(const uint8_t* rgb, int width, int height);
// Writes that PNG atomically (temporary file, rename); false when the file
// cannot be written.
bool psx_png_write_rgb(const char* path, const uint8_t* rgb, int width, int height);
// The PNG's zlib stream of the filtered rows (for tests).
std::vector<uint8_t> psx_png_zlib_stored(const std::vector<uint8_t>& filtered);
