// The GP0 port: routing of each word, the command state machine, CPU-to-VRAM
// data, polylines, command execution and every command that draws no
// primitive (fills, copies, transfer set-ups, the drawing environment).
#include <algorithm>
#include <cstring>

#include "assets/text_xlate.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/memory.h"
#include "exec/dirty_ram_interp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/mdec.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_census.h"
#include "widescreen/ws_backdrop_cover.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_ui_prepass.h"
#include "widescreen/ws_view.h"

namespace {

// Words per opcode, the command word included: -1 polyline, 0 no command.
constexpr int8_t kWordCount[256] = {
    // 00-1F: 02 fill; the rest one-word no-ops (1F reported at execution)
    1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 20-3F polygons
    4, 4, 4, 4, 7, 7, 7, 7, 5, 5, 5, 5, 9, 9, 9, 9, 6, 6, 6, 6, 9, 9, 9, 9, 8, 8, 8, 8, 12, 12, 12,
    12,
    // 40-5F lines and polylines
    3, 3, 3, 3, 3, 3, 3, 3, -1, -1, -1, -1, -1, -1, -1, -1, 4, 4, 4, 4, 4, 4, 4, 4, -1, -1, -1, -1,
    -1, -1, -1, -1,
    // 60-7F rectangles
    3, 3, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2, 2, 3, 3, 3, 3,
    // 80-9F VRAM-to-VRAM copy
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    // A0-BF CPU-to-VRAM
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    // C0-DF VRAM-to-CPU
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    // E0-EF environment, F0-FE nothing, FF no-op
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Restores the execution-phase tag when the port call ends.
struct ExecPhaseScope {
  int saved;
  // Saves the previous tag, so nested port calls unwind to the caller's value.
  ExecPhaseScope() : saved(g_exec_phase) { g_exec_phase = 4; }
  ~ExecPhaseScope() { g_exec_phase = saved; }
};

// Models drawing time as a credit that regains 2 per cycle and is spent by each command's cost. A
// command may start once the credit is no longer negative, and its own cost then delays the next
// one. Example: credit -100 with 10 cycles passed gives -80, so the start moves 40 cycles on, and
// a cost of 300 leaves -300.
void charge_draw_timing() {
  const int32_t cost = gpu_queue_command_cost();
  const uint64_t now = psx_get_cycle_count();
  gpu_queue_quad_second = 0;
  uint64_t t = std::max(now, gpu_draw_cycle);
  int64_t credit = gpu_draw_credit + 2 * static_cast<int64_t>(t - gpu_draw_cycle);
  // Idle time cannot save up more than 256, but a larger credit already held is not cut.
  if (credit > 256) credit = std::max<int64_t>(256, gpu_draw_credit);
  if (credit < 0) {
    // Half the debt, rounded up: a credit of -5 waits 3 cycles and leaves 1.
    const int64_t k = (1 - credit) >> 1;
    t += static_cast<uint64_t>(k);
    credit += 2 * k;
  }
  gpu_dma_resume_at = t;
  gpu_draw_cycle = t;
  gpu_draw_credit = static_cast<int32_t>(credit - cost);
}

// The guest registers of the debug server's CPU block, or 0 without one.
uint32_t debug_gpr(int i) {
  CPUState* const* cpu = g_psx_links.debug->debug_cpu_ptr;
  return (cpu && *cpu) ? (*cpu)->gpr[i] : 0;
}

void capture_a0_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  a0_capture_slot = -1;
  // Records the first 128 transfers and then stops. The slot stays -1 for later ones, which tells
  // pixel_data and pixel_run to record nothing.
  if (a0_history_count >= 128) return;
  GpuA0Record& r = a0_history[a0_history_count];
  r = GpuA0Record{};
  r.x = x;
  r.y = y;
  r.w = w;
  r.h = h;
  r.func = *g_psx_links.debug->g_debug_current_func_addr;
  r.sp = debug_gpr(29);
  r.ra = debug_gpr(31);
  r.s1 = debug_gpr(17);
  r.s2 = debug_gpr(18);
  r.a0 = debug_gpr(4);
  r.a1 = debug_gpr(5);
  r.frame = gpu_frame_counter();
  CPUState* const* cpu = g_psx_links.debug->debug_cpu_ptr;
  if (cpu && *cpu) {
    const uint32_t ram_end = memory_get_ram_bytes();
    // Drops the segment bits so the stack pointer can be compared with the RAM size; 0x801FFFF0
    // becomes 0x001FFFF0, which leaves room for four words in 2 MB.
    const uint32_t sp = r.sp & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < 10 && sp + 4 * i + 4 <= ram_end; ++i)
      r.stack[i] = psx_read_word(r.sp + 4 * i);
  }
  a0_capture_slot = a0_history_count++;
}

void capture_c0_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  // A ring of 256 records, where new reads overwrite the oldest, unlike the A0 history.
  const int32_t slot = static_cast<int32_t>(c0_history_count_fwd & 0xFF);
  GpuC0Record& r = c0_history_fwd[slot];
  r = GpuC0Record{};
  r.x = x;
  r.y = y;
  r.w = w;
  r.h = h;
  r.func = *g_psx_links.debug->g_debug_current_func_addr;
  r.sp = debug_gpr(29);
  r.s1 = debug_gpr(17);
  r.frame = gpu_frame_counter();
  ++c0_history_count_fwd;
  c0_capture_slot_fwd = slot;
}

// One pixel of CPU-to-VRAM data; returns true when the transfer committed.
bool store_pixel(uint16_t value) {
  // The target wraps at both VRAM edges, so a rectangle may run off the right and continue at
  // column 0 of the same line.
  const uint32_t x = (vram_write_x + vram_write_col) & 0x3FF;
  const uint32_t y = (vram_write_y + vram_write_row) & 0x1FF;
  // A protected pixel is skipped, but the position below still advances; otherwise the rest of the
  // data would land in the wrong place.
  if (!(check_mask_bit && (gr_vram_read(static_cast<int>(x), static_cast<int>(y)) & 0x8000))) {
    vram[y * 1024 + x] = set_mask_bit ? static_cast<uint16_t>(value | 0x8000) : value;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
  }
  if (++vram_write_col >= vram_write_w) {
    vram_write_col = 0;
    if (++vram_write_row >= vram_write_h) {
      gp0_commit_cpu_to_vram();
      return true;
    }
  }
  return false;
}

void pixel_data(uint32_t word) {
  if (a0_capture_slot >= 0) {
    GpuA0Record& r = a0_history[a0_capture_slot];
    // Keeps the first four data words, while the count goes on.
    if (r.words < 4) r.data[r.words] = word;
    ++r.words;
  }
  // The low half is the left pixel. When it completes the rectangle, the high half is padding and
  // must be dropped: a 3x1 transfer takes two words and ignores the last half. Going on after the
  // commit would write a pixel outside the rectangle.
  if (store_pixel(static_cast<uint16_t>(word))) return;
  if (store_pixel(static_cast<uint16_t>(word >> 16))) return;
  if (vram_write_remaining > 0 && --vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

// Pixel data words of a transfer that none of them completes, stored in a
// run (see gpu_write_gp0_pixel_words): what pixel_data makes of each.
void pixel_run(const uint32_t* words, uint32_t n) {
  if (a0_capture_slot >= 0) {
    GpuA0Record& r = a0_history[a0_capture_slot];
    for (uint32_t i = 0; i < n && r.words + i < 4; ++i) r.data[r.words + i] = words[i];
    r.words += n;
  }
  const uint32_t x0 = vram_write_x, y0 = vram_write_y, w = vram_write_w;
  uint32_t col = vram_write_col, row = vram_write_row;
  // No mask check is needed per pixel, because gpu_write_gp0_pixel_words refuses a run while
  // check_mask_bit is set.
  const uint16_t set = set_mask_bit ? 0x8000u : 0u;
  const bool dirty = g_psx_vram_dirty_tracking != 0;
  uint16_t* const v = vram;
  // The pixels in order (the low half of each word first), row piece by row
  // piece: as far as the rectangle's row and VRAM's right edge allow.
  uint16_t pixels[2 * 256];
  for (uint32_t done = 0; done < n;) {
    const uint32_t words_now = std::min<uint32_t>(n - done, 256);
    for (uint32_t i = 0; i < words_now; ++i) {
      const uint32_t word = words[done + i];
      pixels[2 * i] = static_cast<uint16_t>(word | set);
      pixels[2 * i + 1] = static_cast<uint16_t>((word >> 16) | set);
    }
    for (uint32_t k = 0; k < 2 * words_now;) {
      const uint32_t y = (y0 + row) & 0x1FF, x = (x0 + col) & 0x3FF;
      // The piece ends at the block, the rectangle's row or the right edge of VRAM, whichever
      // comes first. For x 1000 and w 64 with a full block, 24 pixels go to column 1000, then x
      // wraps to 0 and 40 more finish the row.
      const uint32_t piece = std::min({2 * words_now - k, w - col, 1024 - x});
      std::memcpy(v + y * 1024 + x, pixels + k, 2 * piece);
      if (dirty) gpu_vram_dirty_mark_row_impl(y);
      k += piece;
      col += piece;
      if (col >= w) {
        col = 0;
        ++row;
      }
    }
    done += words_now;
  }
  // Written back so that the next word, by either path, continues in mid-row.
  vram_write_col = static_cast<uint16_t>(col);
  vram_write_row = static_cast<uint16_t>(row);
  // Cannot reach 0 here, since the caller takes at most one word fewer than remain; the commit is
  // left to pixel_data.
  if (vram_write_remaining > 0) vram_write_remaining -= n;
  gp0_write_count += n;
}

// A segment longer than this is not drawn, but its end still becomes the start of the next one.
bool segment_fits(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return std::abs(x1 - x0) <= 1023 && std::abs(y1 - y0) <= 511;
}

void polyline_vertex(uint32_t word, int32_t* x, int32_t* y) {
  parse_vertex(word, x, y);
  *x += draw_offset_x;
  *y += draw_offset_y;
}

// Tests one nibble in each half, so 0x55555555 and 0x50005000 both end a polyline.
bool is_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

void mono_polyline(uint32_t word) {
  // The value is 0 before the first vertex, 1 after it and 2 from the second on. An end mark
  // before two vertices are in is taken as a vertex.
  if (polyline_has_prev == 2 && is_terminator(word)) {
    gp0_state = 0;
    return;
  }
  int32_t x, y;
  polyline_vertex(word, &x, &y);
  if (polyline_has_prev != 0 && segment_fits(polyline_prev_x, polyline_prev_y, x, y))
    gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
  polyline_prev_x = x;
  polyline_prev_y = y;
  polyline_has_prev = polyline_has_prev == 0 ? 1 : 2;
}

// Colours and vertices alternate, with the first colour in the command word. The state runs 0
// (first vertex), 1 (colour), 2 (vertex), then 3 (colour or end mark) and back to 2. A segment is
// drawn on each vertex after the first.
void shaded_polyline(uint32_t word) {
  switch (polyline_has_prev) {
    case 0: {
      polyline_vertex(word, &polyline_prev_x, &polyline_prev_y);
      polyline_prev_c = polyline_color;
      polyline_has_prev = 1;
      break;
    }
    case 1:
    case 3:
      // The end mark is looked for where a colour is due, so a vertex word with the same pattern
      // does not end the line.
      if (polyline_has_prev == 3 && is_terminator(word)) {
        gp0_state = 0;
        return;
      }
      polyline_color = gpu_color15(word);
      polyline_has_prev = 2;
      break;
    default: {
      int32_t x, y;
      polyline_vertex(word, &x, &y);
      if (segment_fits(polyline_prev_x, polyline_prev_y, x, y))
        gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y,
                            polyline_color);
      polyline_prev_x = x;
      polyline_prev_y = y;
      polyline_prev_c = polyline_color;
      polyline_has_prev = 3;
      break;
    }
  }
}

// Polylines have no fixed length, so they bypass gp0_cmd_buf and gp0_execute_command; the counters
// that function would raise are raised here.
void begin_polyline(uint32_t word, uint32_t opcode) {
  polyline_has_prev = 0;
  polyline_semi_trans = (word >> 25) & 1;
  polyline_color = polyline_prev_c = gpu_color15(word);
  gr_set_semi_transparency(polyline_semi_trans, semi_transparency);
  ++gp0_draw_count;
  ++gp0_opcode_count[opcode];
  // Bit 28 selects shading: opcode 0x48 goes to state 3 and 0x58 to state 4.
  gp0_state = (word & (1u << 28)) ? 4 : 3;
}

// A masked size of 0 means the maximum. A width of 1024 masks to 0 and comes back as 1024, and a
// height of 512 likewise.
void decode_size(uint32_t word, uint16_t* w, uint16_t* h) {
  *w = static_cast<uint16_t>(((word & 0x3FF) == 0) ? 1024 : (word & 0x3FF));
  *h = static_cast<uint16_t>((((word >> 16) & 0x1FF) == 0) ? 512 : ((word >> 16) & 0x1FF));
}

void exec_fill() {
  const uint16_t colour = gpu_color15(gp0_cmd_buf[0]);
  const int x = static_cast<int>(gp0_cmd_buf[1] & 0x3F0);
  const int y = static_cast<int>((gp0_cmd_buf[1] >> 16) & 0x1FF);
  // Fills work in steps of 16 columns: x is rounded down and the width up, so 17 becomes 32 and
  // 1023 becomes 1024. Here a size of 0 stays 0, unlike in decode_size.
  const int w = static_cast<int>(((gp0_cmd_buf[2] & 0x3FF) + 15) & ~15u);
  const int h = static_cast<int>((gp0_cmd_buf[2] >> 16) & 0x1FF);
  gr_fill_rect(x, y, w, h, colour);
  g_gpu_links.debug->gpu_timeline_note(9, static_cast<uint32_t>(y << 16 | x), static_cast<uint32_t>(h << 16 | w));
  if (ws_mode == 2 && ws_native_wide_active()) {
    bool display_column = false;
    // The wide margins are cleared along with the fill when it starts at a display buffer's column
    // or at the local viewport's target; fills elsewhere leave them alone.
    for (int i = 0; i < ws_fb_n; ++i) display_column |= ws_fb_base[i] == x;
    int target_x = 0;
    if (display_column || (ws_local_viewport_draw_target(&target_x) && target_x == x))
      gr_wide_clear(x, y, h, colour);
  }
}

void exec_copy() {
  const int sx = static_cast<int>(gp0_cmd_buf[1] & 0x3FF);
  const int sy = static_cast<int>((gp0_cmd_buf[1] >> 16) & 0x1FF);
  const int dx = static_cast<int>(gp0_cmd_buf[2] & 0x3FF);
  const int dy = static_cast<int>((gp0_cmd_buf[2] >> 16) & 0x1FF);
  uint16_t w, h;
  decode_size(gp0_cmd_buf[3], &w, &h);
  gr_copy_rect(sx, sy, dx, dy, w, h);
  // Carries the row marks along with the pixels, so gpu_depth24_present_row does not black out a
  // movie picture that was copied into view.
  depth24_note_copy(sy, dy, h);
}

void exec_cpu_to_vram() {
  vram_write_x = static_cast<uint16_t>(gp0_cmd_buf[1] & 0x3FF);
  vram_write_y = static_cast<uint16_t>((gp0_cmd_buf[1] >> 16) & 0x1FF);
  decode_size(gp0_cmd_buf[2], &vram_write_w, &vram_write_h);
  gr_vram_upload_begin(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
  capture_a0_open(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
  vram_write_col = vram_write_row = 0;
  // Two pixels to a word, rounded up: 3x3 needs 5 words.
  vram_write_remaining = (static_cast<uint32_t>(vram_write_w) * vram_write_h + 1) / 2;
  // From here GP0 words are pixels, until gp0_commit_cpu_to_vram returns the state to 0.
  gp0_state = 2;
}

// Sets the read position without touching gp0_state, so GP0 goes on taking commands.
void exec_vram_to_cpu() {
  vram_read_x = static_cast<uint16_t>(gp0_cmd_buf[1] & 0x3FF);
  vram_read_y = static_cast<uint16_t>((gp0_cmd_buf[1] >> 16) & 0x1FF);
  decode_size(gp0_cmd_buf[2], &vram_read_w, &vram_read_h);
  vram_read_col = vram_read_row = 0;
  vram_read_active = 1;
  capture_c0_open(vram_read_x, vram_read_y, vram_read_w, vram_read_h);
}

// E3 and E4 each change one corner but pass on the whole rectangle, so between the two the
// renderer holds the new corner with the old opposite one.
void set_draw_area_everywhere() {
  split_trace_note_draw_area();
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
  ws_nw_sync_target();
}

void exec_environment(uint32_t opcode, uint32_t word) {
  switch (opcode) {
    case 0xE1:
      texpage_x = static_cast<int32_t>(word & 15);
      texpage_y = static_cast<int32_t>((word >> 4) & 1);
      semi_transparency = static_cast<int32_t>((word >> 5) & 3);
      texpage_colors = static_cast<int32_t>((word >> 7) & 3);
      dither_enabled = static_cast<int32_t>((word >> 9) & 1);
      gr_set_dither(dither_enabled);
      draw_to_display = static_cast<int32_t>((word >> 10) & 1);
      // Bit 11 is not honoured: textures stay enabled.
      texture_disable = 0;
      break;
    case 0xE2:
      texture_window_value = static_cast<int32_t>(word & 0xFFFFF);
      gr_set_texture_window(static_cast<uint32_t>(texture_window_value));
      break;
    case 0xE3:
      draw_area_left = static_cast<int32_t>(word & 0x3FF);
      // Ten bits allow a top up to 1023, beyond the 512 lines of VRAM; gp0_select_view checks the
      // range before using it as an index.
      draw_area_top = static_cast<int32_t>((word >> 10) & 0x3FF);
      set_draw_area_everywhere();
      g_gpu_links.debug->gpu_timeline_note(3, static_cast<uint32_t>(draw_area_left),
                        static_cast<uint32_t>(draw_area_top));
      break;
    case 0xE4:
      draw_area_right = static_cast<int32_t>(word & 0x3FF);
      draw_area_bottom = static_cast<int32_t>((word >> 10) & 0x3FF);
      set_draw_area_everywhere();
      break;
    case 0xE5:
      // Signed 11-bit fields, x in the low bits and y above it; 0x7FF stands for -1.
      draw_offset_x = gpu_sext11(word);
      draw_offset_y = gpu_sext11(word >> 11);
      g_doff_min_this = std::min(g_doff_min_this, draw_offset_y);
      g_doff_max_this = std::max(g_doff_max_this, draw_offset_y);
      ++g_doff_cnt_this;
      gr_set_draw_offset(draw_offset_x, draw_offset_y);
      break;
    case 0xE6:
      set_mask_bit = static_cast<int32_t>(word & 1);
      check_mask_bit = static_cast<int32_t>((word >> 1) & 1);
      gr_set_mask_bits(set_mask_bit, check_mask_bit);
      break;
    default:
      break;
  }
}

[[noreturn]] void unimplemented(uint32_t opcode) {
  gpu_fatal("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode, gp0_cmd_buf[0]);
}

// The tests run from narrow to wide: the quads and the shaded textured triangles must come before
// the general 20-3F range, which would swallow them. Polylines and F0-FE are dealt with in
// gpu_write_gp0_body and are fatal if they arrive here.
void gp0_dispatch_command(uint32_t opcode) {
  if (opcode == 0x02) exec_fill();
  else if (opcode == 0x1F) unimplemented(opcode);
  else if (opcode >= 0x28 && opcode <= 0x2B) gp0_exec_mono_quad();
  else if (opcode >= 0x2C && opcode <= 0x2F) gp0_exec_textured_quad();
  else if (opcode >= 0x34 && opcode <= 0x37) gp0_exec_shaded_textured_tri();
  else if (opcode >= 0x20 && opcode <= 0x3F) gpu_dispatch_polygon(opcode);
  else if ((opcode >= 0x40 && opcode <= 0x47) || (opcode >= 0x50 && opcode <= 0x57))
    gpu_dispatch_line(opcode);
  else if ((opcode >= 0x48 && opcode <= 0x4F) || (opcode >= 0x58 && opcode <= 0x5F))
    unimplemented(opcode);
  else if (opcode >= 0x60 && opcode <= 0x7F) gpu_dispatch_rect(opcode);
  else if (opcode >= 0x80 && opcode <= 0x9F) exec_copy();
  else if (opcode >= 0xA0 && opcode <= 0xBF) exec_cpu_to_vram();
  else if (opcode >= 0xC0 && opcode <= 0xDF) exec_vram_to_cpu();
  else if (opcode >= 0xE1 && opcode <= 0xE6) exec_environment(opcode, gp0_cmd_buf[0]);
  else if (opcode >= 0xF0 && opcode <= 0xFE) unimplemented(opcode);
  // 00, 01, 03-1E, E0, E7-EF, FF: no-ops.
}

}  // namespace

int gp0_command_word_count(uint32_t opcode) { return kWordCount[opcode & 0xFF]; }
int gpu_gp0_command_word_count(uint32_t opcode) { return kWordCount[opcode & 0xFF]; }

// Chooses one route per word: the linked source GPU takes it whole, the queue stores it for later,
// and otherwise it goes straight to the state machine, with or without draw timing.
void gpu_write_gp0(uint32_t word) {
  ExecPhaseScope phase;
  if (gpu_link_source_gpu_active()) {
    g_gpu_links.source_gpu->source_gpu_runtime_gp0(word);
    return;
  }
  if (source_gpu_queue_enabled) {
    gpu_queue_catch_up();
    // The queue holds 16 words, and one more is fatal rather than dropped.
    if (gpu_queue.count >= 16) gpu_fatal("source GPU FIFO overflow", 0, 0);
    // The ring wraps by the mask: head 14 with 3 words waiting gives slot 1.
    const uint32_t slot = (gpu_queue.head + gpu_queue.count) & 15;
    gpu_queue.words[slot] = word;
    // The address and rank travel with the word, because the globals may describe a later word by
    // the time it is consumed.
    gpu_queue.sources[slot] = gp0_next_source_addr;
    gpu_queue.ranks[slot] = gp0_ot_rank;
    ++gpu_queue.count;
    gpu_queue_consume();
    psx_next_service_cycle = 0;
    return;
  }
  if (gpu_draw_timing_on) {
    const int32_t before = gp0_state;
    gpu_write_gp0_body(word);
    // True when this word completed a command, so a four-word triangle is charged once, at its
    // fourth word. Pixel data starts in state 2 and polylines end up in or start from 3 or 4, so
    // neither is charged.
    if ((before == 0 || before == 1) && (gp0_state == 0 || gp0_state == 2)) charge_draw_timing();
    return;
  }
  gpu_write_gp0_body(word);
}

// Fast path for pixel data. Returns how many leading words it took, which may be fewer than n; the
// caller still has to send the rest through gpu_write_gp0.
uint32_t gpu_write_gp0_pixel_words(const uint32_t* words, uint32_t n) {
  if (gp0_state != 2 || check_mask_bit || gpu_link_source_gpu_active() || source_gpu_queue_enabled ||
      gpu_draw_timing_on)
    return 0;
  // A word completes the transfer when one of its pixels is the
  // rectangle's last or the count of words still expected runs out there.
  const uint64_t pixels_left =
      static_cast<uint64_t>(vram_write_h - vram_write_row) * vram_write_w - vram_write_col;
  // Leaves at least one pixel for the slow path, where the commit happens: 9 pixels left allow 4
  // words, 8 allow 3. The guard also keeps the unsigned subtraction from wrapping at 0.
  uint64_t room = pixels_left > 2 ? (pixels_left - 1) / 2 : 0;
  if (vram_write_remaining > 0) room = std::min<uint64_t>(room, vram_write_remaining - 1);
  const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(room, n));
  if (take == 0) return 0;
  ExecPhaseScope phase;
  pixel_run(words, take);
  return take;
}

// The state decides what a word means: 0 a new command, 1 a parameter, 2 pixel data, 3 a flat
// polyline and 4 a shaded one.
void gpu_write_gp0_body(uint32_t word) {
  ++gp0_write_count;
  switch (gp0_state) {
    case 0: {
      const uint32_t opcode = word >> 24;
      const int count = gp0_command_word_count(opcode);
      if (count == 0) gpu_fatal("GPU GP0 unknown command 0x%02X (word 0x%08X)", opcode, word);
      if (count < 0) {
        begin_polyline(word, opcode);
        return;
      }
      gp0_cmd_buf[0] = word;
      // The command is identified by the address of its first word; the parameters that follow do
      // not change it.
      gp0_cmd_source_addr = gp0_next_source_addr;
      if (count == 1) {
        gp0_words_collected = gp0_words_needed = 1;
        gp0_execute_command();
      } else {
        gp0_state = 1;
        gp0_words_collected = 1;
        gp0_words_needed = count;
      }
      return;
    }
    case 1:
      gp0_cmd_buf[gp0_words_collected++] = word;
      if (gp0_words_collected >= gp0_words_needed) {
        // Must come before execution: exec_cpu_to_vram sets state 2, and a reset afterwards would
        // make its pixel data run as commands.
        gp0_state = 0;
        gp0_execute_command();
      }
      return;
    case 2:
      pixel_data(word);
      return;
    case 3:
      mono_polyline(word);
      return;
    case 4:
      shaded_polyline(word);
      return;
    default:
      return;
  }
}

// What widescreen needs to see of each command before it is drawn: the
// background phase (shaded polygons mark 3D drawing) and the polygons that
// hang over the 4:3 picture, which the scene decision takes as evidence of a
// widened world, and in native-wide mode the backdrop coverage of the
// textured rectangles that open a frame, and the census of drawing
// commands; with camera views or background layers configured, the view each
// command is drawn with and the once-per-frame clearing of the wide margins.
int32_t s_bg_phase_frame = -1;
int32_t s_bg_phase_over = 0;
int32_t ws_last_3d_stamp = -1000;

namespace {

// Per drawing-area top row: the frame (plus 1) and the background-layer
// generation at which that row's display buffer last had its margins cleared.
int32_t clear_frame[512];
uint32_t clear_generation[512];

bool is_display_start_column(int x) {
  for (int i = 0; i < ws_fb_n && i < 4; ++i)
    if (ws_fb_base[i] == x) return true;
  return false;
}

// Clears the wide margins of the buffer being drawn once per frame (or per
// background-layer rebuild), then tells the renderer which view the command
// is drawn with: its packet's, or the zero view for HUD packets that must
// stay put on the screen.
void gp0_select_view(uint32_t opcode, int32_t frame) {
  // With no camera address, background layers or manual view, the renderer's view is left
  // untouched.
  if (!ws_view_camera_addr && !g_bg2d_host_size && !ws_view_manual) return;
  const WsView current = ws_view_current();
  const bool layers = g_bg2d_host_size != 0;
  const bool drawing = opcode >= 0x20 && opcode <= 0x7F;
  if (drawing &&
      (ws_view_enabled() || (layers && ws_mode == 2 && ws_native_wide_active() && ws_disp_w() <= 384))) {
    const int top = draw_area_top;
    if (top >= 0 && top < 512) {
      // With layers the margins are due once per generation, otherwise once per frame and only if
      // the current view has spare width on a side.
      const bool due = layers ? clear_generation[top] != g_bg2d_host_generation
                              : ((current.left_spare != 0 || current.right_spare != 0) &&
                                 clear_frame[top] != frame + 1);
      // A drawing area that does not start at a display buffer's column is left alone, and the row
      // is not marked, so a later command can still do the clearing.
      if (due && is_display_start_column(draw_area_left)) {
        clear_frame[top] = frame + 1;
        clear_generation[top] = g_bg2d_host_generation;
        // The bottom line is inclusive: top 0 and bottom 239 clear 240 lines.
        gr_wide_clear_margins(draw_area_left, top, draw_area_bottom - top + 1, 0, 3);
      }
    }
  }

  WsView view = ws_view_packet();
  const bool has_source = gp0_cmd_source_addr != -1;
  const uint32_t source = static_cast<uint32_t>(gp0_cmd_source_addr) & kWsPhysMask;
  const bool wide_scene = ws_mode == 2 && ws_native_wide_active();
  // kKeep uses the packet's view and kZero the zero view. The other two are questions settled
  // below in this order: kRole becomes kKeep or kHud, then kHud becomes kKeep or kZero. Swapping
  // those steps would leave a kHud unresolved.
  enum Next { kKeep, kZero, kRole, kHud } next;
  if (wide_scene) {
    if (!has_source) next = kHud;
    else if (ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi && source >= ws_nw_left_hud_packet_lo &&
             source < ws_nw_left_hud_packet_hi)
      next = kZero;
    else next = layers ? kRole : kHud;
  } else if (ws_mode == 2) {
    next = layers && has_source ? kRole : kHud;
  } else {
    next = layers && has_source ? kRole : kKeep;
  }
  if (next == kRole) {
    int hud = 0, world = 0;
    next = ws_current_role(&hud, &world) && world ? kKeep : kHud;
  }
  if (next == kHud) {
    int anchor = 0, projected = 0;
    next = kKeep;
    // The anchor counts in a wide scene alone, so outside one the result is the packet's own view.
    if (wide_scene && ws_explicit_hud_anchor_ex(&anchor, &projected)) {
      (void)ws_nw_configured_offset();
      next = kZero;
    }
  }
  if (next == kZero) view = WsView{0, 0, 0};
  gr_wide_set_view(ws_view_enabled(), view.shift, view.left_spare, view.right_spare);
}

// Runs before dispatch, since the view must be set before the command draws and the words are
// still as received.
void gp0_widescreen_bookkeeping(uint32_t opcode) {
  const int32_t frame = static_cast<int32_t>(gpu_frame_counter());
  // The first command of a new frame reopens the background phase.
  if (frame != s_bg_phase_frame) {
    s_bg_phase_frame = frame;
    s_bg_phase_over = 0;
  }
  if (opcode >= 0x30 && opcode <= 0x3F) {
    s_bg_phase_over = 1;
    ws_last_3d_stamp = frame;
  }
  gp0_select_view(opcode, frame);
  if (opcode < 0x20 || opcode > 0x7F) return;
  ws_census_note(opcode, gp0_cmd_buf, gp0_cmd_source_addr, draw_area_left);
  if (ws_mode == 2) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Only the game's own textured rectangles measure how far its picture
    // reaches: HUD-tagged ones, the widened backdrop and the background
    // layers' arena tiles are left out of the coverage sample.
    const bool textured_rect = opcode >= 0x60 && (opcode & 0x04u);
    const bool excluded =
        textured_rect && (gpu_bg_arena_packet() || psx_ws_prim_is_tagged() || ws_prim_in_backdrop_quiet());
    ws_bdx_command(opcode, gp0_cmd_buf, excluded ? 1 : 0, gpu_display_width(), static_cast<int32_t>(info.height));
  }
  if (opcode > 0x3F) return;
  const int count = (opcode & 0x08) ? 4 : 3;
  // Words per vertex: the position, plus one for texture and one for shading. Opcode 0x3C has four
  // vertices with stride 3, so x is read from words 1, 4, 7 and 10; 0x20 uses words 1, 2 and 3.
  const int stride = 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
  int32_t xmin = INT32_MAX, xmax = INT32_MIN;
  for (int k = 0; k < count; ++k) {
    // The low half as a signed value, before the drawing offset is added.
    const int32_t x = static_cast<int16_t>(gp0_cmd_buf[1 + k * stride] & 0xFFFFu);
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
  }
  // Polygons lying wholly within -24 to 24 are not reported.
  if (xmin < -24 || xmax > 24) ws_note_overhang(xmin, xmax, gpu_display_width());
}
// In a split-screen match a shared UI element (one the game draws once for
// both players) is drawn once per viewport; the HUD transforms place each
// copy by `ws_shared_ui_copy`.
bool gp0_split_shared_copy(uint32_t opcode) {
  // Quads and rectangles qualify; triangles and lines are drawn once.
  const bool quad = (opcode >= 0x28 && opcode <= 0x2F) || (opcode >= 0x38 && opcode <= 0x3F);
  if (!quad && !(opcode >= 0x60 && opcode <= 0x7F)) return false;
  if (!ws_local_viewport_cfg || ws_mode == 2) return false;
  // Both viewports must have been seen recently, or there is no split screen to copy for.
  if (split_recent_left_age > 8 || split_recent_right_age > 8) return false;
  if (ws_local_viewport_state_addr != 0 && ws_local_viewport_state_value_count > 0) {
    uint32_t state = 0;
    // A configured state word that cannot be read, or that matches none of the listed values,
    // means a single copy.
    if (!ws_guest_word(ws_local_viewport_state_addr, &state)) return false;
    const int n = std::min(ws_local_viewport_state_value_count, kWsGateValues);
    if (std::find(ws_local_viewport_state_values, ws_local_viewport_state_values + n, state) ==
        ws_local_viewport_state_values + n)
      return false;
  }
  if (ws_mode != 0 && gp0_cmd_source_addr != -1 && psx_ws_prim_is_tagged()) return false;
  const WsUiRecord* item = ws_auto_ui_item();
  return item != nullptr && item->shared != 0;
}

}  // namespace

void gp0_ws_margin_memory_reset() {
  // Zero means never cleared, as clear_frame holds the frame plus 1, so frame 0 is still due
  // afterwards.
  std::memset(clear_frame, 0, sizeof clear_frame);
  std::memset(clear_generation, 0, sizeof clear_generation);
}

void gp0_execute_command() {
  const uint32_t opcode = gp0_cmd_buf[0] >> 24;
  ++gp0_opcode_count[opcode];
  gp0_widescreen_bookkeeping(opcode);
  if (opcode >= 0x20 && opcode <= 0x7F) ++gp0_draw_count;
  else if (opcode <= 0x01) ++gp0_nop_count;
  else if (opcode == 0x02) ++gp0_fill_count;
  else if (opcode >= 0x80 && opcode <= 0xDF) ++gp0_copy_count;
  else if (opcode >= 0xE1 && opcode <= 0xE6) ++gp0_env_count;
  if (gp0_split_shared_copy(opcode)) {
    // Both copies start from the command as the game wrote it.
    uint32_t words[16];
    // Drawing may change gp0_cmd_buf, so the words are put back before the second copy; without
    // that its placement would start from the first one's result. The buffer must hold at least 16
    // words, more than the longest command's 12.
    std::memcpy(words, gp0_cmd_buf, sizeof words);
    ws_shared_ui_copy = 0;
    gp0_dispatch_command(opcode);
    std::memcpy(gp0_cmd_buf, words, sizeof words);
    ws_shared_ui_copy = 1;
    gp0_dispatch_command(opcode);
    // Back to -1, the value for commands that are not one of two copies.
    ws_shared_ui_copy = -1;
    return;
  }
  gp0_dispatch_command(opcode);
}

// Ends a CPU-to-VRAM transfer: hands the finished rectangle to the renderer, updates the 24-bit
// movie state and returns GP0 to commands.
void gp0_commit_cpu_to_vram() {
  const int x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
  // Read back from VRAM rather than collected from the words, so pixels that the mask check
  // protected keep their real contents. The buffer must take up to 1024 x 512 pixels.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      vram_write_pixels[j * w + i] = vram[((y + j) & 0x1FF) * 1024 + ((x + i) & 0x3FF)];
  gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
  if (display_depth == 1) {
    if (mdec_recently_active(10)) {
      if (!s_d24_streaming) std::memset(s_d24_rows, 0, sizeof s_d24_rows);
      s_d24_streaming = 1;
      for (int j = 0; j < h; ++j) s_d24_rows[(y + j) & 511] = 1;
    } else {
      s_d24_streaming = 0;
    }
    // Keeps the furthest right edge of the uploads in VRAM columns, capped at 1024, for
    // gpu_depth24_rgb_limit. It stands still while the present hold runs.
    if (s_d24_present_hold <= 0) s_d24_upload_x1 = std::max(s_d24_upload_x1, std::min(x + w, 1024));
  }
  gp0_state = 0;
  vram_write_remaining = 0;
  a0_capture_slot = -1;
  text_xlate_vram_upload(x, y, w, h);
}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t node_words) {
  // An empty node advances the rank, so packets between two empty nodes share one; the 16-bit
  // value wraps from 65535 to 0.
  if (node_words == 0) gp0_ot_rank = static_cast<uint16_t>(gp0_ot_rank + 1);
}

uint32_t gpu_dma_vram_upload_words() { return vram_write_remaining; }

// Returns 1 when the next list node may be sent. Asking has an effect: a pending quad wait is
// cleared once the credit reaches its floor.
int gpu_dma_walk_ready() {
  if (gpu_link_source_gpu_active()) return 1;
  if (source_gpu_queue_enabled) gpu_queue_catch_up();
  // Waits while a command is only partly received. Pixel data in state 2 does not hold the walk
  // up.
  if (gp0_state == 1 || gp0_state == 3 || gp0_state == 4) return 0;
  if (source_gpu_queue_enabled && gpu_queue.count > 0) return 0;
  if (gpu_walk_quad_pending) {
    if (gpu_queue.credit >= gpu_walk_quad_floor) {
      gpu_walk_quad_pending = 0;
      return 1;
    }
    return 0;
  }
  return 1;
}

int gpu_dma_source_ll_ready() {
  const int model = g_gpu_links.source_gpu->source_gpu_runtime_ready();
  // A result of -2 is not an answer, and the decision then falls to this port's own state.
  if (model != -2) return model;
  if (source_ll_incomplete_terminator || vram_read_active) return -1;
  switch (gp0_state) {
    case 0: return 1;
    // A flat polyline with two vertices could already end, which gives 0; before that it is -1, as
    // in the other unfinished states.
    case 3: return polyline_has_prev >= 2 ? 0 : -1;
    default: return -1;
  }
}

void depth24_note_copy(int src_y, int dst_y, int height) {
  if (display_depth != 1) return;
  if (!mdec_recently_active(10)) {
    s_d24_streaming = 0;
    return;
  }
  if (!s_d24_streaming) std::memset(s_d24_rows, 0, sizeof s_d24_rows);
  s_d24_streaming = 1;
  const int n = std::min(height, 512);
  uint8_t marked[512];
  // The marks are taken first because the rows may overlap. Copying 16 rows from 0 to 8 in a
  // single pass, row 0's mark would reach row 8 and from there row 16, even if row 8 was unmarked.
  for (int i = 0; i < n; ++i) marked[i] = s_d24_rows[(src_y + i) & 511];
  for (int i = 0; i < n; ++i)
    if (marked[i]) s_d24_rows[(dst_y + i) & 511] = 1;
}
