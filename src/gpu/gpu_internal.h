#pragma once
// The GPU unit's state, shared by its source files (gpu*.cpp) only. Each is
// one process-wide variable; other subsystems use the functions of gpu.h.

#include <cstdint>

// VRAM and the staging copy of a committed CPU-to-VRAM rectangle.
extern uint16_t vram[1024 * 512];
extern uint16_t vram_write_pixels[1024 * 512];

// Drawing environment.
extern int32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
extern int32_t dither_enabled, draw_to_display, set_mask_bit, check_mask_bit;
extern int32_t reverse_flag, texture_disable, texture_window_value;
extern int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern int32_t draw_offset_x, draw_offset_y;

// Display control.
extern int32_t display_disabled, dma_direction, display_area_x, display_area_y;
extern int32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
extern int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace;
extern int32_t irq1_flag, interlace_field, lcf;
extern uint32_t gpuread_latch, gpuread_data_last;
extern uint32_t gpustat_poll_count;
extern int32_t s_power_on_video_mode;

// Recent display start columns (GP1(05h)), oldest first.
extern int32_t ws_fb_base[4];
extern int32_t ws_fb_n;
// Forgets which drawing-area rows had their wide margins cleared.
void gp0_ws_margin_memory_reset();

// GP0 port.
extern int32_t gp0_state;
extern uint32_t gp0_cmd_buf[16];
extern int32_t gp0_words_collected, gp0_words_needed;
extern int32_t gp0_next_source_addr, gp0_cmd_source_addr;
extern uint16_t gp0_ot_rank;
extern uint16_t polyline_color, polyline_prev_c;
extern int32_t polyline_prev_x, polyline_prev_y;
extern int32_t polyline_semi_trans, polyline_has_prev;
extern uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h;
extern uint16_t vram_write_col, vram_write_row;
extern uint32_t vram_write_remaining;
extern int32_t vram_read_active;
extern uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
extern int32_t source_ll_polyline_vertices, source_ll_incomplete_terminator;

// Counters.
extern uint64_t gp0_write_count, gp0_draw_count, gp0_nop_count, gp0_fill_count;
extern uint64_t gp0_copy_count, gp0_env_count;
extern uint32_t gp0_opcode_count[256];

// Drawing-offset statistics of the current and the last frame.
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;
// Vertical blanks raised by the status-polling fallback.
extern uint64_t g_gpu_pollhack_vblanks;

// Split-screen trace: the current and last frame's record, the display size
// last seen, and the frames since each half was seen (255 never).
struct SplitTraceFrame {
  uint8_t left_seen;
  uint8_t right_seen;
  int16_t disp_w;
  int16_t disp_h;
};
extern SplitTraceFrame split_trace_this, split_trace_last;
extern int16_t split_seen_w, split_seen_h;
extern uint8_t split_recent_left_age, split_recent_right_age;
// Records the split evidence of the drawing area just set: whether it
// covers the left or the right half of the displayed picture.
void split_trace_note_draw_area();

// Transfer histories (diagnostics).
struct GpuA0Record {
  uint16_t x, y, w, h;
  uint32_t data[4];
  uint32_t words;
  uint32_t func;
  uint32_t sp, ra, s1, s2, a0, a1;
  uint32_t frame;
  uint32_t stack[10];
};
struct GpuC0Record {
  uint16_t x, y, w, h;
  uint32_t func;
  uint32_t sp, s1;
  uint32_t data[4];
  uint32_t words;
  uint32_t frame;
};
extern GpuA0Record a0_history[128];
extern int32_t a0_history_count, a0_capture_slot;
extern GpuC0Record c0_history_fwd[256];
extern uint64_t c0_history_count_fwd;
extern int32_t c0_capture_slot_fwd;

// Queue mode and draw timing.
// The 16-word FIFO: `count` entries from slot `head` on, wrapping.
struct GpuQueue {
  uint32_t words[16];
  int32_t sources[16];
  uint32_t ranks[16];
  uint32_t count;
  uint32_t head;
  int32_t credit;
  uint64_t last_cycle;
};
extern int32_t source_gpu_queue_enabled, source_gpu_config;
extern GpuQueue gpu_queue;
extern int32_t gpu_draw_timing_on;
extern int32_t gpu_draw_credit;
extern uint64_t gpu_draw_cycle, gpu_dma_resume_at;
extern int32_t gpu_queue_quad_second, gpu_walk_quad_floor, gpu_walk_quad_pending;

// 24-bit display.
extern int32_t s_d24_upload_x1, s_d24_present_hold, s_d24_present_skip, s_d24_prev_disp_h;
extern int32_t s_d24_streaming, s_d24_crop;
extern uint8_t s_d24_rows[512];

// Present hand-off.
extern void (*vblank_callback)();
extern int32_t s_present_pending, s_flushing_present;

// Precise geometry and perspective texture correction.
extern int32_t s_native_wide_projection_correction;
extern uint64_t s_native_wide_projection_vertices;

// Frame counter of the host (0 before the host links in).
uint32_t gpu_frame_counter();
// The background phase of the frame: its frame, whether a shaded polygon was
// drawn in it, and the frame of the last one.
extern int32_t s_bg_phase_frame, s_bg_phase_over, ws_last_3d_stamp;
// The current command is a packet the background layers built in their host
// arena (drawn at 16-bit x; not part of the game's own picture).
bool gpu_bg_arena_packet();
// Formats a fatal reason and halts.
[[noreturn]] void gpu_fatal(const char* format, uint32_t a, uint32_t b);
// The 24-to-15-bit colour rule.
inline uint16_t gpu_color15(uint32_t word) {
  return static_cast<uint16_t>(((word & 0xFF) >> 3) | (((word >> 8) & 0xFF) >> 3) << 5 |
                               (((word >> 16) & 0xFF) >> 3) << 10);
}
// Sign extension of an 11-bit field.
inline int32_t gpu_sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) ^ 0x400) - 0x400; }
// Primitive handlers (gpu_prims.cpp) and the draw-timing charge.
void gpu_dispatch_polygon(uint32_t opcode);
// The polygon kinds with handlers of their own (opcode from the command's
// first word): flat quads 28h-2Bh, textured quads 2Ch-2Fh, shaded textured
// triangles 34h-37h.
void gp0_exec_mono_quad();
void gp0_exec_textured_quad();
void gp0_exec_shaded_textured_tri();
void gpu_dispatch_line(uint32_t opcode);
void gpu_dispatch_rect(uint32_t opcode);
void gpu_queue_reset_timing();
void gpu_queue_empty_fifo();
