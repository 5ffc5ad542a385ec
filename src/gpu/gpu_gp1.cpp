// The GP1 port (display control), GPUSTAT and GPUREAD.
#include <algorithm>
#include <cstring>

#include "base/env_switch.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_source.h"
#include "widescreen/widescreen.h"

// Vertical blanks forced by the status-polling workaround.
uint64_t g_gpu_pollhack_vblanks = 0;

namespace {

// Runs only when display_mode sees the depth bit change, so upload marks gathered at one colour
// depth do not carry over to the other. The present hold and the previous display height are left
// alone.
void reset_d24_marks() {
  s_d24_upload_x1 = 0;
  s_d24_streaming = 0;
  std::memset(s_d24_rows, 0, sizeof s_d24_rows);
}

// Collects up to four distinct columns in order of first arrival. A repeat returns early without
// moving its entry, so eviction does not follow last use: with 0, 320, 640, 512 stored, another 0
// changes nothing and a new 256 pushes out the 0.
void note_display_start(int32_t x) {
  for (int i = 0; i < ws_fb_n; ++i)
    if (ws_fb_base[i] == x) return;
  if (ws_fb_n < 4) {
    ws_fb_base[ws_fb_n++] = x;
    return;
  }
  for (int i = 0; i < 3; ++i) ws_fb_base[i] = ws_fb_base[i + 1];
  ws_fb_base[3] = x;
}

void vertical_range(uint32_t word) {
  const int32_t y1 = static_cast<int32_t>(word & 0x3FF);
  const int32_t y2 = static_cast<int32_t>((word >> 10) & 0x3FF);
  const int32_t h = y2 - y1;
  // Only heights above 0 are stored below, so 0 means no height is known yet. The first valid
  // range then sets the baseline without starting a hold.
  const bool known_24 = display_depth == 1 && s_d24_prev_disp_h != 0;
  if (y1 < y2) {
    // A range of 16 to 256 gives height 240. Moving both ends equally keeps that height and
    // disturbs nothing; a new height in 24-bit mode drops the upload extent and sets the hold to
    // 3.
    if (known_24 && h != s_d24_prev_disp_h) {
      s_d24_upload_x1 = 0;
      s_d24_present_hold = 3;
    }
    s_d24_prev_disp_h = h;
  } else if (known_24) {
    // An empty or inverted range starts the same hold but keeps the last valid height, so the next
    // valid range is compared with that one.
    s_d24_upload_x1 = 0;
    s_d24_present_hold = 3;
  }
  v_display_y1 = y1;
  v_display_y2 = y2;
}

void display_mode(uint32_t word) {
  hres1 = static_cast<int32_t>(word & 3);
  vres = static_cast<int32_t>((word >> 2) & 1);
  video_mode = static_cast<int32_t>((word >> 3) & 1);
  psx_video_timing_set_pal(video_mode);
  const int32_t depth = static_cast<int32_t>((word >> 4) & 1);
  // The comparison needs the old depth, so it has to come before the assignment. Rewriting the
  // same mode keeps the marks.
  if (depth != display_depth) reset_d24_marks();
  display_depth = depth;
  vertical_interlace = static_cast<int32_t>((word >> 5) & 1);
  // Without interlace the field is pinned to 0, which GPUSTAT reports as bit 13.
  if (!vertical_interlace) interlace_field = 0;
  hres2 = static_cast<int32_t>((word >> 6) & 1);
  reverse_flag = static_cast<int32_t>((word >> 7) & 1);
  // Comes last, so every mode field is already stored when the renderer side is notified.
  gr_display_mode_changed();
}

// Builds the answer that GPUREAD gives while no VRAM read is running. Queries 2 to 5 replace only
// the low bits and keep the rest of the last value: with 0x12345678 before, top 16 and left 32
// give 0x12304020.
void info_query(uint32_t word) {
  const uint32_t old = gpuread_data_last;
  uint32_t reply;
  switch (word & 0xF) {
    case 2:
      reply = (old & 0xFFF00000u) | (static_cast<uint32_t>(texture_window_value) & 0xFFFFF);
      break;
    case 3:
      reply = (old & 0xFFF00000u) | static_cast<uint32_t>(draw_area_top) << 10 |
              static_cast<uint32_t>(draw_area_left);
      break;
    case 4:
      reply = (old & 0xFFF00000u) | static_cast<uint32_t>(draw_area_bottom) << 10 |
              static_cast<uint32_t>(draw_area_right);
      break;
    case 5:
      // Both offsets are signed and cut to 11 bits each, so the reply fills 22 bits and keeps only
      // the upper 10 of the old value. Offsets of -1 and -1 give 0x3FFFFF in the low part.
      reply = (old & 0xFFC00000u) | (static_cast<uint32_t>(draw_offset_x) & 0x7FF) |
              ((static_cast<uint32_t>(draw_offset_y) << 11) & 0x3FF800);
      break;
    case 7: reply = 2; break;
    case 8: reply = 0; break;
    // An index without a case leaves both the latch and the last value as they were.
    default: return;
  }
  gpuread_latch = gpuread_data_last = reply;
}

}  // namespace

// Passes the word to the timing model and the raster tracker before any state here changes, then
// decodes it. Only six command bits count, so 0x45 acts as 0x05. Commands 0x09 to 0x0F and 0x20 to
// 0x3F halt through gpu_fatal.
void gpu_write_gp1(uint32_t word) {
  g_gpu_links.source_gpu->source_gpu_runtime_gp1(word);
  interrupts_raster_gp1(word);
  const uint32_t command = (word >> 24) & 0x3F;
  if (source_gpu_queue_enabled && command <= 1) gpu_queue_empty_fifo();
  switch (command) {
    case 0x00:
      gpu_reset_state(0);
      if (gpu_link_source_gpu_active()) gr_source_texture_control(4, 0);
      break;
    case 0x01:
      // The open upload is recognised by gp0_state, so it must be closed before the next line
      // clears that state.
      if (gp0_state == 2) gr_vram_upload_set_open(0);
      gp0_state = 0;
      gp0_words_collected = 0;
      gp0_words_needed = 0;
      vram_write_remaining = 0;
      gpu_draw_credit = 0;
      if (!source_gpu_queue_enabled) gpu_dma_resume_at = gpu_draw_cycle = psx_get_cycle_count();
      break;
    case 0x02:
      irq1_flag = 0;
      break;
    case 0x03: {
      const int32_t off = static_cast<int32_t>(word & 1);
      // Tests the old display_disabled, so the margins are cleared only on the step from on to
      // off; it must therefore run before the new value is stored.
      if (off && !display_disabled && ws_clear_reveal && ws_mode == 2)
        for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
      display_disabled = off;
      break;
    }
    case 0x04:
      dma_direction = static_cast<int32_t>(word & 3);
      break;
    case 0x05:
      display_area_x = static_cast<int32_t>(word & 0x3FF);
      display_area_y = static_cast<int32_t>((word >> 10) & 0x1FF);
      note_display_start(display_area_x);
      g_gpu_links.debug->gpu_timeline_note(2, static_cast<uint32_t>(display_area_x),
                        static_cast<uint32_t>(display_area_y));
      break;
    case 0x06:
      h_display_x1 = static_cast<int32_t>(word & 0xFFF);
      h_display_x2 = static_cast<int32_t>((word >> 12) & 0xFFF);
      break;
    case 0x07:
      vertical_range(word);
      break;
    case 0x08:
      display_mode(word);
      break;
    default:
      if (command >= 0x10 && command <= 0x1F) {
        info_query(word);
        break;
      }
      gpu_fatal("GPU GP1 unknown command 0x%02X (word 0x%08X)", command, word);
  }
}

// Gives the parity of the rows to skip, or -1 when none are. For example, lcf 1 with a display
// start at row 241 gives 0, the even rows.
int gpu_raster_skipped_row() {
  if (vertical_interlace && vres == 1 && draw_to_display == 0)
    return (lcf + display_area_y) & 1;
  return -1;
}

uint32_t gpu_read_gpustat() {
  // Reading the status has a side effect: the thousandth read since the counter was last 0
  // restarts it and, if the environment switch is set, toggles lcf and raises the vertical-blank
  // interrupt.
  if (++gpustat_poll_count > 999) {
    gpustat_poll_count = 0;
    if (psx::env_first("PSX_POLLHACK_VBLANK") == '1') {
      ++g_gpu_pollhack_vblanks;
      lcf ^= 1;
      psx_irq_raise(0, 0);
      g_psx_links.debug->event_ring_record_aux(10, 16, 0xFFFFFFFFu);
    }
  }
  uint32_t s = static_cast<uint32_t>(texpage_x & 15) | static_cast<uint32_t>(texpage_y & 1) << 4 |
               static_cast<uint32_t>(semi_transparency & 3) << 5 |
               static_cast<uint32_t>(texpage_colors & 3) << 7 |
               static_cast<uint32_t>(dither_enabled & 1) << 9 |
               static_cast<uint32_t>(draw_to_display & 1) << 10 |
               static_cast<uint32_t>(set_mask_bit & 1) << 11 |
               static_cast<uint32_t>(check_mask_bit & 1) << 12 |
               static_cast<uint32_t>(interlace_field & 1) << 13 |
               static_cast<uint32_t>(reverse_flag & 1) << 14 |
               static_cast<uint32_t>(texture_disable & 1) << 15 |
               static_cast<uint32_t>(hres2 & 1) << 16 | static_cast<uint32_t>(hres1 & 3) << 17 |
               static_cast<uint32_t>(vres & 1) << 19 | static_cast<uint32_t>(video_mode & 1) << 20 |
               static_cast<uint32_t>(display_depth & 1) << 21 |
               static_cast<uint32_t>(vertical_interlace & 1) << 22 |
               static_cast<uint32_t>(display_disabled & 1) << 23 |
               static_cast<uint32_t>(irq1_flag & 1) << 24;
  if (dma_direction >= 1 && dma_direction <= 3) s |= 1u << 25;
  if (gp0_state == 0) s |= 1u << 26;
  if (vram_read_active) s |= 1u << 27;
  s |= 1u << 28;
  s |= static_cast<uint32_t>(dma_direction & 3) << 29;
  uint32_t bit31 = static_cast<uint32_t>(lcf & 1);
  if (vertical_interlace && vres) {
    // Clears bit 31 during the blank part of the frame. For 263 lines and a range of 16 to 256,
    // blank is 23, so the bit stays 0 for the first 23/263 of the period. Clamping both ends to
    // the line count keeps the unsigned subtraction from wrapping; an empty range counts as all
    // blank.
    const uint64_t lines = video_mode ? 314 : 263;
    const uint64_t y1 = std::min<uint64_t>(static_cast<uint32_t>(v_display_y1), lines);
    const uint64_t y2 = std::min<uint64_t>(static_cast<uint32_t>(v_display_y2), lines);
    const uint64_t blank = y1 < y2 ? lines - (y2 - y1) : lines;
    if (lines * interrupts_get_cycles_since_vblank() < blank * g_psx_vblank_cycles) bit31 = 0;
  }
  s |= bit31 << 31;
  uint32_t raster = 0;
  if (interrupts_raster_gpu_status(&raster))
    s = (s & ~((1u << 31) | (1u << 13))) | (raster & ((1u << 31) | (1u << 13)));
  // Queue mode discards bits 25 to 28 set above and derives them from the FIFO. An empty queue
  // with negative credit can still report bit 28, but bit 26 also needs credit of at least 0 and
  // an idle GP0 port.
  if (source_gpu_queue_enabled && !gpu_link_source_gpu_active()) {
    s &= ~(0xFu << 25);
    bool ready_block = false;
    if (gpu_queue.count == 0) {
      if (gpu_queue.credit >= 0 && gp0_state == 0) {
        s |= (1u << 26) | (1u << 28);
        ready_block = true;
      } else if (gp0_state == 0 || gp0_state == 2) {
        s |= 1u << 28;
        ready_block = true;
      }
    }
    if (vram_read_active) s |= 1u << 27;
    if ((dma_direction == 1 && gpu_queue.count < 16) || (dma_direction == 2 && ready_block) ||
        (dma_direction == 3 && vram_read_active))
      s |= 1u << 25;
  }
  // Applied last, so an active timing model has the final word on bits 25 to 28; the other bits
  // stay as computed.
  if (gpu_link_source_gpu_active())
    s = (s & ~(0xFu << 25)) | (g_gpu_links.source_gpu->source_gpu_runtime_status_bits() & (0xFu << 25));
  return s;
}

// Packs two pixels per word, the first in the low half, with coordinates wrapping at 1024 by 512.
// Outside a transfer it returns the latch and advances nothing.
uint32_t gpu_read_gpuread() {
  if (!vram_read_active) return gpuread_latch;
  uint32_t word = 0;
  for (int half = 0; half < 2; ++half) {
    const int x = (vram_read_x + vram_read_col) & 1023;
    const int y = (vram_read_y + vram_read_row) & 511;
    word |= static_cast<uint32_t>(gr_vram_read(x, y)) << (16 * half);
    // With an odd pixel count the last word has a spare half. A 3 by 1 rectangle ends after column
    // 2 in its second word; the high half then reads column 3 and must not advance the finished
    // transfer.
    if (!vram_read_active) continue;  // the pixel after the rectangle's last
    if (++vram_read_col >= vram_read_w) {
      if (vram_read_row + 1 >= vram_read_h) {
        vram_read_active = 0;
      } else {
        ++vram_read_row;
        vram_read_col = 0;
      }
    }
  }
  if (c0_capture_slot_fwd >= 0) {
    GpuC0Record& r = c0_history_fwd[c0_capture_slot_fwd];
    // Stores only the first four words but counts them all; the slot is released once the transfer
    // ends.
    if (r.words <= 3) r.data[r.words] = word;
    ++r.words;
    if (!vram_read_active) c0_capture_slot_fwd = -1;
  }
  gpuread_data_last = word;
  if (gpu_link_source_gpu_active()) g_gpu_links.source_gpu->source_gpu_runtime_read();
  return word;
}
