#pragma once
// FMV replacement: while the game shows an MDEC movie, the OpenGL
// presentation hands every 24-bit picture here. The lookup finds which movie
// and source frame is on screen (from the disc position of the stream and a
// coarse luminance signature of the picture), keeps the HD frames ahead of it
// decoding on six worker threads ("psx-fmv-hd"), and returns the HD frame
// that belongs to this moment once it is ready. Without one the presentation
// shows the game's own picture.
//
// The replacement folder is PSX_FMV_HD_DIR ("0" turns the feature off), or
// "fmv_hd" beside the program; gpu_fmv_hd_index.h describes its files.

#include <cstddef>
#include <cstdint>

// The HD frame to show: RGBA8 rows, owned by this module and valid until the
// next lookup or shutdown; `serial` grows whenever a different frame is
// copied in.
struct GpuFmvHdFrame {
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
  uint64_t serial;
};

// One 24-bit picture about to be shown: `pixels` are 32-bit words (red in bits
// 16-23, green 8-15, blue 0-7), rows of `width` words; `visible_width` of 0 or
// not below `width` means all of it. The remaining values place the picture
// on the machine's timeline: guest CPU cycle, host frame, FMV timeline epoch,
// CD stream generation, the sector the stream started at, the last sector the
// drive delivered and the MDEC decode count. 1 with *result filled when an HD
// frame is shown now, else 0. Called on the presentation thread only.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int width, int height, int visible_width, GpuFmvHdFrame* result,
                      uint64_t guest_cycle, uint64_t frame_counter, uint64_t epoch, uint64_t stream_generation,
                      int32_t stream_start_lba, int32_t delivered_lba, uint32_t decode_serial);

// Forgets the current match and the shown frame (a picture that is not a
// movie frame is on screen).
void gpu_fmv_hd_reset_tracking();

// Stops and joins the workers and frees everything; the next lookup reads the
// folder again. The counters are kept.
void gpu_fmv_hd_shutdown();

// The counters: HD frames delivered, queries, misses (any pointer may be null).
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);

// JSON members (no braces) describing the state: init, enabled, movies,
// queries, hd_frames, misses, last_src, last_best_dist, last_best_frame,
// cur_src, dy and the last timeline.
void gpu_fmv_hd_debug_json(char* buffer, std::size_t size);
