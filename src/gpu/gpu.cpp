// GPU state, VRAM, start-up, the common reset and the small state queries.
#include "gpu/gpu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/env_switch.h"
#include "core/crash_trace.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu_internal.h"
#include "widescreen/ws_scene.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_source.h"
#include "gpu/gpu_vram_dirty.h"
#include "base/zero_pages.h"

// Each array holds 1024 by 512 16-bit pixels, 1 MiB. The reset clears vram on request and hands it
// to the renderer; it does not touch vram_write_pixels.
uint16_t vram[1024 * 512];
uint16_t vram_write_pixels[1024 * 512];

int32_t texpage_x = 0, texpage_y = 0, semi_transparency = 0, texpage_colors = 0;
int32_t dither_enabled = 0, draw_to_display = 0, set_mask_bit = 0, check_mask_bit = 0;
int32_t reverse_flag = 0, texture_disable = 0, texture_window_value = 0;
int32_t draw_area_left = 0, draw_area_top = 0, draw_area_right = 0, draw_area_bottom = 0;
int32_t draw_offset_x = 0, draw_offset_y = 0;

// These start values are the ones gpu_reset_state writes again, so change both together. The
// horizontal range 512 to 3072 spans 2560 video clocks, which is 320 pixels at 8 clocks each, and
// the vertical range 16 to 256 spans 240 lines.
int32_t display_disabled = 1, dma_direction = 0, display_area_x = 0, display_area_y = 0;
int32_t h_display_x1 = 512, h_display_x2 = 3072, v_display_y1 = 16, v_display_y2 = 256;
int32_t hres1 = 0, hres2 = 0, vres = 0, video_mode = 0, display_depth = 0,
        vertical_interlace = 0;
int32_t irq1_flag = 0, interlace_field = 0, lcf = 0;
uint32_t gpuread_latch = 0, gpuread_data_last = 0;
uint32_t gpustat_poll_count = 0;
// Outlives gpu_reset_state, which puts video_mode itself back to 0; gpu_init then applies this
// value again.
int32_t s_power_on_video_mode = 0;

// Just the first ws_fb_n entries count.
int32_t ws_fb_base[4] = {0, 0, 0, 0};
int32_t ws_fb_n = 0;

int32_t gp0_state = 0;
uint32_t gp0_cmd_buf[16];
int32_t gp0_words_collected = 0, gp0_words_needed = 0;
// -1 means that no source address is known.
int32_t gp0_next_source_addr = -1, gp0_cmd_source_addr = -1;
uint16_t gp0_ot_rank = 0xFFFF;
uint16_t polyline_color = 0, polyline_prev_c = 0;
int32_t polyline_prev_x = 0, polyline_prev_y = 0;
int32_t polyline_semi_trans = 0, polyline_has_prev = 0;
uint16_t vram_write_x = 0, vram_write_y = 0, vram_write_w = 0, vram_write_h = 0;
uint16_t vram_write_col = 0, vram_write_row = 0;
uint32_t vram_write_remaining = 0;
int32_t vram_read_active = 0;
uint16_t vram_read_x = 0, vram_read_y = 0, vram_read_w = 0, vram_read_h = 0, vram_read_col = 0,
         vram_read_row = 0;
int32_t source_ll_polyline_vertices = 0, source_ll_incomplete_terminator = 0;

uint64_t gp0_write_count = 0, gp0_draw_count = 0, gp0_nop_count = 0, gp0_fill_count = 0;
uint64_t gp0_copy_count = 0, gp0_env_count = 0;
uint32_t gp0_opcode_count[256];

// The running minimum starts at the top of the range and the maximum at the bottom, so the first
// offset compared replaces both. The "last" set holds the finished figures that
// gpu_get_draw_offset_span reports.
int32_t g_doff_min_this = 2147483647, g_doff_max_this = -2147483647, g_doff_cnt_this = 0;
int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;

SplitTraceFrame split_trace_this{}, split_trace_last{};
int16_t split_seen_w = 0, split_seen_h = 0;
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;

GpuA0Record a0_history[128];
int32_t a0_history_count = 0, a0_capture_slot = -1;
GpuC0Record c0_history_fwd[256];
// Counts every read and keeps growing past the 256 slots of the ring; readers derive the oldest
// slot from it.
uint64_t c0_history_count_fwd = 0;
int32_t c0_capture_slot_fwd = -1;

int32_t source_gpu_queue_enabled = 0, source_gpu_config = 0;
GpuQueue gpu_queue{};
int32_t gpu_draw_timing_on = 0;
int32_t gpu_draw_credit = 0;
uint64_t gpu_draw_cycle = 0, gpu_dma_resume_at = 0;
int32_t gpu_queue_quad_second = 0, gpu_walk_quad_floor = 0, gpu_walk_quad_pending = 0;

int32_t s_d24_upload_x1 = 0, s_d24_present_hold = 0, s_d24_present_skip = 0,
        s_d24_prev_disp_h = 0;
int32_t s_d24_streaming = 0, s_d24_crop = 0;
uint8_t s_d24_rows[512];

void (*vblank_callback)() = nullptr;
int32_t s_present_pending = 0, s_flushing_present = 0;

int32_t s_native_wide_projection_correction = 0;
uint64_t s_native_wide_projection_vertices = 0;

// Gives 0 while the host link has no frame counter; the link itself must already be installed, as
// it is dereferenced unchecked. The 64-bit count is cut to its low 32 bits, so it wraps.
uint32_t gpu_frame_counter() {
  const uint64_t* frames = g_psx_links.host->s_frame_count;
  return frames ? static_cast<uint32_t>(*frames) : 0;
}

// The format may use at most two 32-bit unsigned arguments, and may ignore either. A message
// longer than 159 characters is cut, not overrun.
void gpu_fatal(const char* format, uint32_t a, uint32_t b) {
  char reason[160];
  std::snprintf(reason, sizeof reason, format, a, b);
  psx_fatal_halt(reason);
}

void gpu_init() {
  // The queue mode exists for input-route runs only, with one of three
  // reference configurations named exactly.
  const char* model = psx::env_get("PSX_GPU_DMA_MODEL");
  // A variable that is set but empty counts as unset.
  if (!model || !*model) {
    source_gpu_queue_enabled = 0;
    source_gpu_config = 0;
  } else {
    source_gpu_queue_enabled = 1;
    // The match is exact, including case; any other non-empty text halts instead of falling back
    // to a default.
    if (std::strcmp(model, "refcore-2.2.2-vram-upload") == 0) source_gpu_config = 1;
    else if (std::strcmp(model, "refcore-2.2.2-bounded-linked-list") == 0) source_gpu_config = 2;
    else if (std::strcmp(model, "refcore-2.2.2-bounded-quad") == 0) source_gpu_config = 3;
    else psx_fatal_halt("invalid source GPU configuration");
    if (!psx::env_get("PSX_INPUT_ROUTE_FILE")) psx_fatal_halt("invalid source GPU configuration");
  }
  gpu_queue_reset_timing();
  source_ll_polyline_vertices = 0;
  source_ll_incomplete_terminator = 0;
  // Finished commands of the reference timing model come back through the
  // sink; its texture-cache model starts empty.
  g_gpu_links.source_gpu->source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
  gr_source_texture_control(0, 0);
  // The full reset has to come before the video standard is applied, because it sets video_mode to
  // 0 and the timing to match. With a PAL power-on setting, swapping the steps would leave the
  // machine in NTSC.
  gpu_reset_state(1);
  video_mode = s_power_on_video_mode;
  psx_video_timing_set_pal(video_mode);
}

// Any nonzero argument is stored as 1. It takes effect at once and is also remembered, so a later
// gpu_init keeps it.
void gpu_set_power_on_video_mode(int pal) {
  s_power_on_video_mode = pal != 0;
  video_mode = s_power_on_video_mode;
  psx_video_timing_set_pal(video_mode);
}

// Returns the registers, the GP0 intake and the display fields to their start values; with
// clear_vram 0 the pixels stay. The body leaves the GP0 counters, the upload and read histories,
// s_d24_crop and the vertical-blank callback as they are. The power-on video standard is not
// applied here, so a caller that wants it must set it afterwards, as gpu_init does.
void gpu_reset_state(int clear_vram) {
  if (clear_vram) {
    // The fill bypasses the GP0 drawing paths, so every page has to be marked dirty by hand. Both
    // steps precede gr_init, which therefore receives the array already cleared.
    psx::zero_fill_pages(vram, sizeof vram);
    gpu_vram_dirty_mark_all();
  }
  gr_init(vram);
  gpu_queue_reset_timing();

  // Drops a half-received command or an unfinished transfer, so that the next GP0 word is read as
  // the start of a new command and not as a parameter or pixel data.
  gp0_state = 0;
  gp0_words_collected = 0;
  gp0_words_needed = 0;
  gp0_next_source_addr = -1;
  gp0_cmd_source_addr = -1;
  std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);

  polyline_color = polyline_prev_c = 0;
  polyline_prev_x = polyline_prev_y = 0;
  polyline_semi_trans = polyline_has_prev = 0;
  vram_write_x = vram_write_y = vram_write_w = vram_write_h = 0;
  vram_write_col = vram_write_row = 0;
  vram_write_remaining = 0;
  vram_read_active = 0;
  vram_read_x = vram_read_y = vram_read_w = vram_read_h = vram_read_col = vram_read_row = 0;
  source_ll_polyline_vertices = 0;
  source_ll_incomplete_terminator = 0;

  texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
  dither_enabled = 0;
  // The renderer is told separately, since clearing the variable alone would not reach it.
  gr_set_dither(0);
  draw_to_display = set_mask_bit = check_mask_bit = 0;
  interlace_field = reverse_flag = texture_disable = 0;
  draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
  split_trace_this = SplitTraceFrame{};
  split_trace_last = SplitTraceFrame{};
  split_recent_left_age = split_recent_right_age = 255;
  // Widescreen's scene evidence starts over: every stamp long ago.
  ws_scene_reset();
  // -1 differs from ordinary frame numbers, so the phase query in the widescreen link answers 0
  // until a phase is recorded.
  s_bg_phase_frame = -1;
  s_bg_phase_over = 0;
  // Dates the last 3D evidence 1000 frames back: at frame 50 the stamp is -950. A stamp of 0 would
  // look recent just after start-up.
  ws_last_3d_stamp = static_cast<int32_t>(gpu_frame_counter()) - 1000;
  draw_offset_x = draw_offset_y = 0;
  texture_window_value = 0;

  hres2 = hres1 = vres = 0;
  video_mode = 0;
  psx_video_timing_set_pal(0);
  display_depth = 0;
  vertical_interlace = 0;
  display_disabled = 1;
  irq1_flag = dma_direction = lcf = 0;
  display_area_x = display_area_y = 0;
  h_display_x1 = 512;
  h_display_x2 = 3072;
  v_display_y1 = 16;
  v_display_y2 = 256;
  gpuread_latch = gpuread_data_last = 0;
  gpustat_poll_count = 0;
  ws_fb_n = 0;
  for (int32_t& x : ws_fb_base) x = 0;
  // With the display start list, the rows' margin-clear memory starts over.
  gp0_ws_margin_memory_reset();

  s_d24_upload_x1 = s_d24_present_hold = s_d24_present_skip = s_d24_prev_disp_h = 0;
  // Comes after the display registers have their reset values, so the renderer does not pick up
  // the old mode.
  gr_display_mode_changed();
  s_d24_streaming = 0;
  std::memset(s_d24_rows, 0, sizeof s_d24_rows);
}

// These two expose the array itself, whereas gpu_vram_peek asks the active back end for the pixel.
uint16_t* gpu_get_vram() { return vram; }
uint16_t* gpu_get_vram_ptr() { return vram; }
uint32_t gpu_get_vram_bytes() { return sizeof vram; }

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
  // The coordinates are unsigned, so a negative value converted by the caller becomes huge and is
  // caught here too.
  if (x >= 1024 || y >= 512) return 0;
  return gr_vram_read(static_cast<int>(x), static_cast<int>(y));
}

int gpu_video_standard_is_pal() { return video_mode & 1; }
int gpu_display_is_interlaced() { return vertical_interlace & 1; }

void gpu_set_gp0_source(uint32_t source) { gp0_next_source_addr = static_cast<int32_t>(source); }

void gpu_get_crtc_debug(int32_t* h_x1, int32_t* h_x2, int32_t* v_y1, int32_t* v_y2,
                        int32_t* hres1_out, int32_t* hres2_out) {
  if (h_x1) *h_x1 = h_display_x1;
  if (h_x2) *h_x2 = h_display_x2;
  if (v_y1) *v_y1 = v_display_y1;
  if (v_y2) *v_y2 = v_display_y2;
  if (hres1_out) *hres1_out = hres1;
  if (hres2_out) *hres2_out = hres2;
}

void gpu_get_draw_area(GpuDrawArea* out) {
  if (!out) return;
  *out = GpuDrawArea{draw_area_left, draw_area_top, draw_area_right,
                     draw_area_bottom, draw_offset_x, draw_offset_y};
}

void gpu_observer_video_state(GpuObserverVideoState* out) {
  if (!out) return;
  // Each field is masked to its width before it is shifted, so a stray high bit cannot spill into
  // a neighbour. With hres1 1, PAL and 24-bit depth on and the rest 0, the result is 1 + 8 + 16 =
  // 25.
  out->mode = static_cast<uint32_t>((hres1 & 3) | (vres & 1) << 2 | (video_mode & 1) << 3 |
                                    (display_depth & 1) << 4 | (vertical_interlace & 1) << 5 |
                                    (hres2 & 1) << 6);
  out->v_display_y1 = static_cast<uint32_t>(v_display_y1);
  out->v_display_y2 = static_cast<uint32_t>(v_display_y2);
  out->interlace_field = static_cast<uint32_t>(interlace_field);
  out->lcf = static_cast<uint32_t>(lcf);
}

void gpu_set_draw_timing(int on) { gpu_draw_timing_on = on != 0; }
int gpu_draw_timing() { return gpu_draw_timing_on; }
uint64_t gpu_get_gp0_count() { return gp0_write_count; }
// Null outputs are skipped, so a caller can ask for a single counter.
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                       uint64_t* copy) {
  if (nop) *nop = gp0_nop_count;
  if (fill) *fill = gp0_fill_count;
  if (draw) *draw = gp0_draw_count;
  if (env) *env = gp0_env_count;
  if (copy) *copy = gp0_copy_count;
}
