// The GPU's section of the machine snapshot: the register block ("GPR1"),
// in queue mode the FIFO block ("GSQ1") followed, while the reference GPU
// timing model runs, by its "SGR1" block and the source-exact raster path's
// texture-cache state, and the interrupt unit's source block at the end. VRAM is not here: the container saves it through the
// renderer.
//
// A section is untrusted input (a save file, later a peer's bytes), so every
// load checks every field's range, whatever mode the run is in: a state the
// GPU itself never produces (a command longer than the command buffer, a
// transfer cursor outside its rectangle) would otherwise index past the
// GPU's arrays or hang a transfer.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/snapshot_cursor.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_render.h"
#include "exec/pgxp.h"
#include "core/memory.h"
#include "widescreen/widescreen.h"

namespace {

// Sum of the fields as emit_regs writes them: 34 leading words (136), the latch and state (8), 16
// command words (64), four command counters and addresses (16), the polyline fields (20), the
// write transfer (16), the read transfer (16) and five closing words (20), which makes 296. A
// field added to the block must raise this number, or gpu_snapshot_write fails its count check.
constexpr std::size_t kRegisterBlockBytes = 296;
// Tag and config (8), three 16-entry arrays of 32-bit values (192), count, credit and the 64-bit
// cycle (16), and five trailing words (20) give 236.
constexpr std::size_t kQueueBlockBytes = 236;
constexpr uint32_t kTagGpr1 = 0x31525047u;  // "GPR1"
constexpr uint32_t kTagGsq1 = 0x31515347u;  // "GSQ1"
// Byte offset of d24_upload_x1, which directly precedes the present word: the fields before it
// take 276 bytes. The 12 bytes from here hold d24_upload_x1, present_word and d24_prev_disp_h.
constexpr std::size_t kPresentWordOffset = 276;

// The register block as plain values, in table order.
struct GpuRegs {
  int32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled,
      draw_to_display, texture_disable, texture_window_value, set_mask_bit, check_mask_bit,
      interlace_field, reverse_flag;
  int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
  int32_t draw_offset_x, draw_offset_y;
  int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled,
      irq1_flag, dma_direction, lcf;
  int32_t display_area_x, display_area_y, h_display_x1, h_display_x2, v_display_y1,
      v_display_y2;
  uint32_t gpuread_latch;
  int32_t gp0_state;
  // Sixteen entries, so regs_in_range caps the collected and needed word counts at 16.
  uint32_t gp0_cmd_buf[16];
  int32_t gp0_words_collected, gp0_words_needed, gp0_next_source_addr, gp0_cmd_source_addr;
  uint16_t polyline_color;
  int32_t polyline_prev_x, polyline_prev_y;
  uint16_t polyline_prev_c;
  int32_t polyline_semi_trans, polyline_has_prev;
  uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
  uint32_t vram_write_remaining;
  int32_t vram_read_active;
  uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
  int32_t d24_upload_x1;
  // Packed by present_word_now and unpacked in install_regs: low byte the hold count, bit 8 the
  // skip flag, bit 9 set in words this code writes.
  uint32_t present_word;
  int32_t d24_prev_disp_h;
  // Stored near the end of the block, so decode can compare it only after the whole block has been
  // parsed.
  uint32_t tag;
  uint32_t gpuread_data_last;
};

// Staging copy of the queue block. Parsing fills this instead of the live queue, so a section that
// fails a later check leaves the GPU untouched.
struct GpuQueueBlock {
  uint32_t tag;
  uint32_t config;
  GpuQueue queue;
  int32_t walk_quad_pending, walk_quad_floor, queue_quad_second;
  int32_t ll_polyline_vertices, ll_incomplete_terminator;
};

// Decides the layout of the section: with the queue off there is neither a queue block nor any
// timing model data, and the register block is followed directly by the interrupt data.
bool queue_mode() { return source_gpu_queue_enabled != 0; }

// The configuration bits with 0x20 added while the reference timing model is active. The word is
// saved and must match on load, so a state taken under another queue configuration is refused
// instead of being read with the wrong meaning.
uint32_t current_config_word() {
  return static_cast<uint32_t>(source_gpu_config) | (gpu_link_source_gpu_active() ? 0x20u : 0u);
}

// Bit 9 is always set, and a pending skip adds bit 8. A hold of 2 gives 0x202 without a skip and
// 0x302 with one.
uint32_t present_word_now() {
  uint32_t w = static_cast<uint32_t>(s_d24_present_hold) | 0x200u;
  if (s_d24_present_skip) w |= 0x300u;
  return w;
}

// Copies the GPU's globals into plain values without changing them. The snapshot writer, the pass
// checkpoint and the state hash all start here, so a new register has to be added here, in
// emit_regs, parse_regs and install_regs together.
GpuRegs live_regs() {
  GpuRegs r{};
  r.texpage_x = texpage_x;
  r.texpage_y = texpage_y;
  r.semi_transparency = semi_transparency;
  r.texpage_colors = texpage_colors;
  r.dither_enabled = dither_enabled;
  r.draw_to_display = draw_to_display;
  r.texture_disable = texture_disable;
  r.texture_window_value = texture_window_value;
  r.set_mask_bit = set_mask_bit;
  r.check_mask_bit = check_mask_bit;
  r.interlace_field = interlace_field;
  r.reverse_flag = reverse_flag;
  r.draw_area_left = draw_area_left;
  r.draw_area_top = draw_area_top;
  r.draw_area_right = draw_area_right;
  r.draw_area_bottom = draw_area_bottom;
  r.draw_offset_x = draw_offset_x;
  r.draw_offset_y = draw_offset_y;
  r.hres1 = hres1;
  r.hres2 = hres2;
  r.vres = vres;
  r.video_mode = video_mode;
  r.display_depth = display_depth;
  r.vertical_interlace = vertical_interlace;
  r.display_disabled = display_disabled;
  r.irq1_flag = irq1_flag;
  r.dma_direction = dma_direction;
  r.lcf = lcf;
  r.display_area_x = display_area_x;
  r.display_area_y = display_area_y;
  r.h_display_x1 = h_display_x1;
  r.h_display_x2 = h_display_x2;
  r.v_display_y1 = v_display_y1;
  r.v_display_y2 = v_display_y2;
  r.gpuread_latch = gpuread_latch;
  r.gp0_state = gp0_state;
  std::memcpy(r.gp0_cmd_buf, gp0_cmd_buf, sizeof r.gp0_cmd_buf);
  r.gp0_words_collected = gp0_words_collected;
  r.gp0_words_needed = gp0_words_needed;
  r.gp0_next_source_addr = gp0_next_source_addr;
  r.gp0_cmd_source_addr = gp0_cmd_source_addr;
  r.polyline_color = polyline_color;
  r.polyline_prev_x = polyline_prev_x;
  r.polyline_prev_y = polyline_prev_y;
  r.polyline_prev_c = polyline_prev_c;
  r.polyline_semi_trans = polyline_semi_trans;
  r.polyline_has_prev = polyline_has_prev;
  r.vram_write_x = vram_write_x;
  r.vram_write_y = vram_write_y;
  r.vram_write_w = vram_write_w;
  r.vram_write_h = vram_write_h;
  r.vram_write_col = vram_write_col;
  r.vram_write_row = vram_write_row;
  r.vram_write_remaining = vram_write_remaining;
  r.vram_read_active = vram_read_active;
  r.vram_read_x = vram_read_x;
  r.vram_read_y = vram_read_y;
  r.vram_read_w = vram_read_w;
  r.vram_read_h = vram_read_h;
  r.vram_read_col = vram_read_col;
  r.vram_read_row = vram_read_row;
  r.d24_upload_x1 = s_d24_upload_x1;
  r.present_word = present_word_now();
  r.d24_prev_disp_h = s_d24_prev_disp_h;
  r.tag = kTagGpr1;
  r.gpuread_data_last = gpuread_data_last;
  return r;
}

// Signed values travel as their 32-bit two's complement pattern, so -5 is stored as 0xFFFFFFFB and
// r_i32 turns it back into -5.
void w_i32(PstWriter& w, int32_t v) { pst_w_u32(w, static_cast<uint32_t>(v)); }

// The register block through the cursor (also in counting mode).
void emit_regs(PstWriter& w, const GpuRegs& r) {
  // Fields are written one by one because the struct is not the stored layout: the lone 16-bit
  // polyline colours are each followed by two padding bytes in memory, which would make the block
  // 300 bytes instead of 296. The order here is the format and must stay the same as in
  // parse_regs.
  for (int32_t v : {r.texpage_x, r.texpage_y, r.semi_transparency, r.texpage_colors,
                    r.dither_enabled, r.draw_to_display, r.texture_disable,
                    r.texture_window_value, r.set_mask_bit, r.check_mask_bit, r.interlace_field,
                    r.reverse_flag, r.draw_area_left, r.draw_area_top, r.draw_area_right,
                    r.draw_area_bottom, r.draw_offset_x, r.draw_offset_y, r.hres1, r.hres2,
                    r.vres, r.video_mode, r.display_depth, r.vertical_interlace,
                    r.display_disabled, r.irq1_flag, r.dma_direction, r.lcf, r.display_area_x,
                    r.display_area_y, r.h_display_x1, r.h_display_x2, r.v_display_y1,
                    r.v_display_y2})
    w_i32(w, v);
  pst_w_u32(w, r.gpuread_latch);
  w_i32(w, r.gp0_state);
  for (uint32_t v : r.gp0_cmd_buf) pst_w_u32(w, v);
  w_i32(w, r.gp0_words_collected);
  w_i32(w, r.gp0_words_needed);
  w_i32(w, r.gp0_next_source_addr);
  w_i32(w, r.gp0_cmd_source_addr);
  pst_w_u16(w, r.polyline_color);
  w_i32(w, r.polyline_prev_x);
  w_i32(w, r.polyline_prev_y);
  pst_w_u16(w, r.polyline_prev_c);
  w_i32(w, r.polyline_semi_trans);
  w_i32(w, r.polyline_has_prev);
  for (uint16_t v : {r.vram_write_x, r.vram_write_y, r.vram_write_w, r.vram_write_h,
                     r.vram_write_col, r.vram_write_row})
    pst_w_u16(w, v);
  pst_w_u32(w, r.vram_write_remaining);
  w_i32(w, r.vram_read_active);
  for (uint16_t v : {r.vram_read_x, r.vram_read_y, r.vram_read_w, r.vram_read_h,
                     r.vram_read_col, r.vram_read_row})
    pst_w_u16(w, v);
  w_i32(w, r.d24_upload_x1);
  pst_w_u32(w, r.present_word);
  w_i32(w, r.d24_prev_disp_h);
  pst_w_u32(w, r.tag);
  pst_w_u32(w, r.gpuread_data_last);
}

// Leaves the destination alone when the reader runs out of bytes.
bool r_i32(PstReader& r, int32_t* out) {
  uint32_t v;
  if (!pst_r_u32(r, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Mirror of emit_regs, in the same field order. It stops at the first failed read, possibly with
// part of the output filled, and checks no values; the tag and ranges are judged afterwards by
// decode.
bool parse_regs(PstReader& rd, GpuRegs* r) {
  int32_t* ints[] = {&r->texpage_x, &r->texpage_y, &r->semi_transparency, &r->texpage_colors,
                     &r->dither_enabled, &r->draw_to_display, &r->texture_disable,
                     &r->texture_window_value, &r->set_mask_bit, &r->check_mask_bit,
                     &r->interlace_field, &r->reverse_flag, &r->draw_area_left,
                     &r->draw_area_top, &r->draw_area_right, &r->draw_area_bottom,
                     &r->draw_offset_x, &r->draw_offset_y, &r->hres1, &r->hres2, &r->vres,
                     &r->video_mode, &r->display_depth, &r->vertical_interlace,
                     &r->display_disabled, &r->irq1_flag, &r->dma_direction, &r->lcf,
                     &r->display_area_x, &r->display_area_y, &r->h_display_x1,
                     &r->h_display_x2, &r->v_display_y1, &r->v_display_y2};
  for (int32_t* p : ints)
    if (!r_i32(rd, p)) return false;
  if (!pst_r_u32(rd, &r->gpuread_latch) || !r_i32(rd, &r->gp0_state)) return false;
  for (uint32_t& v : r->gp0_cmd_buf)
    if (!pst_r_u32(rd, &v)) return false;
  if (!r_i32(rd, &r->gp0_words_collected) || !r_i32(rd, &r->gp0_words_needed) ||
      !r_i32(rd, &r->gp0_next_source_addr) || !r_i32(rd, &r->gp0_cmd_source_addr) ||
      !pst_r_u16(rd, &r->polyline_color) || !r_i32(rd, &r->polyline_prev_x) ||
      !r_i32(rd, &r->polyline_prev_y) || !pst_r_u16(rd, &r->polyline_prev_c) ||
      !r_i32(rd, &r->polyline_semi_trans) || !r_i32(rd, &r->polyline_has_prev))
    return false;
  for (uint16_t* p : {&r->vram_write_x, &r->vram_write_y, &r->vram_write_w, &r->vram_write_h,
                      &r->vram_write_col, &r->vram_write_row})
    if (!pst_r_u16(rd, p)) return false;
  if (!pst_r_u32(rd, &r->vram_write_remaining) || !r_i32(rd, &r->vram_read_active)) return false;
  for (uint16_t* p : {&r->vram_read_x, &r->vram_read_y, &r->vram_read_w, &r->vram_read_h,
                      &r->vram_read_col, &r->vram_read_row})
    if (!pst_r_u16(rd, p)) return false;
  return r_i32(rd, &r->d24_upload_x1) && pst_r_u32(rd, &r->present_word) &&
         r_i32(rd, &r->d24_prev_disp_h) && pst_r_u32(rd, &r->tag) &&
         pst_r_u32(rd, &r->gpuread_data_last);
}

bool flag(int32_t v) { return v == 0 || v == 1; }
// Both bounds are inclusive.
bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The register block's ranges: what the GPU's own commands can leave.
bool regs_in_range(const GpuRegs& r) {
  // These index or select among a fixed number of cases, so one step above the limit is already
  // refused: a texture page column of 16 fails while 15 passes.
  if (!in(r.texpage_x, 0, 15) || !in(r.semi_transparency, 0, 3) || !in(r.texpage_colors, 0, 3) ||
      !in(r.hres1, 0, 3) || !in(r.dma_direction, 0, 3))
    return false;
  for (int32_t v : {r.texpage_y, r.dither_enabled, r.draw_to_display, r.texture_disable,
                    r.set_mask_bit, r.check_mask_bit, r.interlace_field, r.reverse_flag, r.hres2,
                    r.vres, r.video_mode, r.display_depth, r.vertical_interlace,
                    r.display_disabled, r.irq1_flag, r.lcf})
    if (!flag(v)) return false;
  if (!in(r.texture_window_value, 0, 0xFFFFF)) return false;
  for (int32_t v : {r.draw_area_left, r.draw_area_top, r.draw_area_right, r.draw_area_bottom})
    if (!in(v, 0, 1023)) return false;
  // The offsets are signed 11-bit values, hence -1024 to 1023.
  if (!in(r.draw_offset_x, -1024, 1023) || !in(r.draw_offset_y, -1024, 1023)) return false;
  if (!in(r.display_area_x, 0, 1023) || !in(r.display_area_y, 0, 511)) return false;
  if (!in(r.h_display_x1, 0, 4095) || !in(r.h_display_x2, 0, 4095)) return false;
  if (!in(r.v_display_y1, 0, 1023) || !in(r.v_display_y2, 0, 1023)) return false;
  if (!in(r.gp0_state, 0, 4)) return false;
  if (!in(r.gp0_words_collected, 0, 16) || !in(r.gp0_words_needed, 0, 16)) return false;
  // State 1 is a command still being gathered: at least one word is in and at least one is
  // missing. With 3 words needed, 1 or 2 collected is accepted, while 3 is refused because a
  // complete command would already have left this state.
  if (r.gp0_state == 1 && (r.gp0_words_collected < 1 || r.gp0_words_needed < 2 ||
                           r.gp0_words_collected >= r.gp0_words_needed))
    return false;
  if (!in(r.polyline_prev_x, -2048, 2047) || !in(r.polyline_prev_y, -2048, 2047) ||
      !flag(r.polyline_semi_trans) || !in(r.polyline_has_prev, 0, 3))
    return false;
  // A width of 1024 and a height of 512 are valid sizes, but not valid start positions. The
  // remaining count is in 32-bit words of two pixels: a full 1024 x 512 upload is 524288 pixels,
  // or 0x40000 words.
  if (r.vram_write_x >= 1024 || r.vram_write_y >= 512 || r.vram_write_w > 1024 ||
      r.vram_write_h > 512 || r.vram_write_remaining > 0x40000)
    return false;
  // State 2 is a CPU-to-VRAM upload in progress. Its cursor must lie inside a non-empty rectangle
  // with words still to come; in other states the old cursor values are not checked, since they
  // may be left over from a finished transfer.
  if (r.gp0_state == 2 && (r.vram_write_w == 0 || r.vram_write_h == 0 ||
                           r.vram_write_col >= r.vram_write_w ||
                           r.vram_write_row >= r.vram_write_h || r.vram_write_remaining == 0))
    return false;
  if (!flag(r.vram_read_active) || r.vram_read_x >= 1024 || r.vram_read_y >= 512 ||
      r.vram_read_w > 1024 || r.vram_read_h > 512)
    return false;
  // The cursor of a VRAM read matters only while the read is active, so an idle one may keep an
  // empty rectangle or an end position.
  if (r.vram_read_active && (r.vram_read_w == 0 || r.vram_read_h == 0 ||
                             r.vram_read_col >= r.vram_read_w || r.vram_read_row >= r.vram_read_h))
    return false;
  if (!in(r.d24_upload_x1, 0, 1024)) return false;
  // Bit 9 must be present and nothing outside bits 0, 1, 8 and 9 may be set, which limits the hold
  // count to 0 to 3. For example 0x302 passes, while 0x002 and 0x204 fail.
  if (!(r.present_word & 0x200u) || (r.present_word & ~0x303u)) return false;
  return in(r.d24_prev_disp_h, 0, 1023);
}

void emit_queue(PstWriter& w) {
  pst_w_u32(w, kTagGsq1);
  pst_w_u32(w, current_config_word());
  // All slots of the three arrays are written whatever the count is, which keeps the block at a
  // fixed size.
  for (uint32_t v : gpu_queue.words) pst_w_u32(w, v);
  for (int32_t v : gpu_queue.sources) w_i32(w, v);
  for (uint32_t v : gpu_queue.ranks) pst_w_u32(w, v);
  pst_w_u32(w, gpu_queue.count);
  w_i32(w, gpu_queue.credit);
  pst_w_u64(w, gpu_queue.last_cycle);
  w_i32(w, gpu_walk_quad_pending);
  w_i32(w, gpu_walk_quad_floor);
  w_i32(w, gpu_queue_quad_second);
  w_i32(w, source_ll_polyline_vertices);
  w_i32(w, source_ll_incomplete_terminator);
}

// Reads in the order emit_queue writes. As with parse_regs, success means only that enough bytes
// were there; queue_in_range does the judging.
bool parse_queue(PstReader& rd, GpuQueueBlock* q) {
  if (!pst_r_u32(rd, &q->tag) || !pst_r_u32(rd, &q->config)) return false;
  for (uint32_t& v : q->queue.words)
    if (!pst_r_u32(rd, &v)) return false;
  for (int32_t& v : q->queue.sources)
    if (!r_i32(rd, &v)) return false;
  for (uint32_t& v : q->queue.ranks)
    if (!pst_r_u32(rd, &v)) return false;
  if (!pst_r_u32(rd, &q->queue.count) || !r_i32(rd, &q->queue.credit) ||
      !pst_r_u64(rd, &q->queue.last_cycle))
    return false;
  return r_i32(rd, &q->walk_quad_pending) && r_i32(rd, &q->walk_quad_floor) &&
         r_i32(rd, &q->queue_quad_second) && r_i32(rd, &q->ll_polyline_vertices) &&
         r_i32(rd, &q->ll_incomplete_terminator);
}

bool queue_in_range(const GpuQueueBlock& q) {
  // The config comparison is against the running configuration, not a stored constant, so the same
  // bytes can be valid in one run and refused in another.
  if (q.tag != kTagGsq1 || q.config != current_config_word()) return false;
  for (uint32_t rank : q.queue.ranks)
    if (rank > 0xFFFF) return false;
  // The count must fit the 16 slots. The credit has only an upper limit here, so a negative credit
  // is accepted.
  return q.queue.count <= 16 && q.queue.credit <= 256 && flag(q.walk_quad_pending) &&
         q.queue_quad_second >= 0 && in(q.ll_polyline_vertices, 0, 2) &&
         flag(q.ll_incomplete_terminator);
}

// The timing model's blocks after the queue block: its SGR1 block (empty
// while it is off) and, while it runs, the texture cache.
std::size_t model_bytes() {
  // Returning early matters for more than the size: outside queue mode the timing model's link is
  // not touched at all.
  if (!queue_mode()) return 0;
  return g_gpu_links.source_gpu->source_gpu_runtime_snapshot_bytes() +
         (gpu_link_source_gpu_active() ? g_gpu_links.sw->sw_source_texture_snapshot_bytes() : 0);
}

// The size follows the current mode, so a buffer must be sized and filled without a mode change in
// between. On load it is compared for equality, which also refuses sections saved with a different
// set of blocks.
std::size_t expected_bytes() {
  return kRegisterBlockBytes + (queue_mode() ? kQueueBlockBytes : 0) + model_bytes() +
         interrupts_isr_snapshot_bytes();
}

// Parses and checks a whole section; nothing is changed.
bool decode(const void* data, std::size_t size, GpuRegs* regs, GpuQueueBlock* queue) {
  // With the exact size established first, the later blocks can be located by counting back from
  // the end without running outside the data.
  if (!data || size != expected_bytes()) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const std::size_t isr = interrupts_isr_snapshot_bytes();
  // The interrupt data is the last block, so it starts at size - isr. With a length of zero the
  // block is absent and the check is skipped.
  if (isr && !interrupts_isr_snapshot_validate(bytes + size - isr, isr)) return false;
  const std::size_t model = model_bytes();
  // The reader covers just the register and queue blocks, so a parse that drifts cannot run on
  // into the model's or the interrupt unit's bytes.
  PstReader rd = pst_reader(bytes, size - isr - model);
  if (!parse_regs(rd, regs)) return false;
  if (queue_mode() && (!parse_queue(rd, queue) || !queue_in_range(*queue))) return false;
  // Leftover bytes would mean that the parsed fields and the block size constants disagree.
  if (pst_r_remaining(rd) != 0) return false;
  if (queue_mode()) {
    const uint8_t* m = bytes + size - isr - model;
    const std::size_t runtime = g_gpu_links.source_gpu->source_gpu_runtime_snapshot_bytes();
    // The final argument 0 asks for a check only; gpu_snapshot_read repeats the same calls with 1
    // once the whole section has been accepted.
    if (!g_gpu_links.source_gpu->source_gpu_runtime_snapshot_read(m, runtime, 0)) return false;
    if (gpu_link_source_gpu_active() &&
        !g_gpu_links.sw->sw_source_texture_snapshot_read(m + runtime, model - runtime, 0))
      return false;
  }
  return regs->tag == kTagGpr1 && regs_in_range(*regs);
}

// Writes the globals without checking anything, so the values must come from decode or from this
// program's own checkpoint. It does not inform the renderer; both callers push the drawing state
// to it afterwards.
void install_regs(const GpuRegs& r) {
  texpage_x = r.texpage_x;
  texpage_y = r.texpage_y;
  semi_transparency = r.semi_transparency;
  texpage_colors = r.texpage_colors;
  dither_enabled = r.dither_enabled;
  draw_to_display = r.draw_to_display;
  texture_disable = r.texture_disable;
  texture_window_value = r.texture_window_value;
  set_mask_bit = r.set_mask_bit;
  check_mask_bit = r.check_mask_bit;
  interlace_field = r.interlace_field;
  reverse_flag = r.reverse_flag;
  draw_area_left = r.draw_area_left;
  draw_area_top = r.draw_area_top;
  draw_area_right = r.draw_area_right;
  draw_area_bottom = r.draw_area_bottom;
  draw_offset_x = r.draw_offset_x;
  draw_offset_y = r.draw_offset_y;
  hres1 = r.hres1;
  hres2 = r.hres2;
  vres = r.vres;
  video_mode = r.video_mode;
  display_depth = r.display_depth;
  vertical_interlace = r.vertical_interlace;
  display_disabled = r.display_disabled;
  irq1_flag = r.irq1_flag;
  dma_direction = r.dma_direction;
  lcf = r.lcf;
  display_area_x = r.display_area_x;
  display_area_y = r.display_area_y;
  h_display_x1 = r.h_display_x1;
  h_display_x2 = r.h_display_x2;
  v_display_y1 = r.v_display_y1;
  v_display_y2 = r.v_display_y2;
  gpuread_latch = gpuread_data_last = r.gpuread_latch;
  gp0_state = r.gp0_state;
  std::memcpy(gp0_cmd_buf, r.gp0_cmd_buf, sizeof gp0_cmd_buf);
  gp0_words_collected = r.gp0_words_collected;
  gp0_words_needed = r.gp0_words_needed;
  gp0_next_source_addr = r.gp0_next_source_addr;
  gp0_cmd_source_addr = r.gp0_cmd_source_addr;
  polyline_color = r.polyline_color;
  polyline_prev_x = r.polyline_prev_x;
  polyline_prev_y = r.polyline_prev_y;
  polyline_prev_c = r.polyline_prev_c;
  polyline_semi_trans = r.polyline_semi_trans;
  polyline_has_prev = r.polyline_has_prev;
  vram_write_x = r.vram_write_x;
  vram_write_y = r.vram_write_y;
  vram_write_w = r.vram_write_w;
  vram_write_h = r.vram_write_h;
  vram_write_col = r.vram_write_col;
  vram_write_row = r.vram_write_row;
  vram_write_remaining = r.vram_write_remaining;
  vram_read_active = r.vram_read_active;
  vram_read_x = r.vram_read_x;
  vram_read_y = r.vram_read_y;
  vram_read_w = r.vram_read_w;
  vram_read_h = r.vram_read_h;
  vram_read_col = r.vram_read_col;
  vram_read_row = r.vram_read_row;
  s_d24_upload_x1 = r.d24_upload_x1;
  const uint32_t hold = r.present_word;
  s_d24_present_skip = (hold & 0x200u) ? ((hold >> 8) & 1u) : ((hold & 0x1FFu) ? 1 : 0);
  // Undoes present_word_now: 0x302 gives skip 1 and hold 2, 0x201 gives skip 0 and hold 1.
  s_d24_present_hold = static_cast<int32_t>(hold & 0xFFu);
  s_d24_prev_disp_h = r.d24_prev_disp_h;
  gpuread_data_last = r.gpuread_data_last;
}

// The tag and config words are not installed; they served only for the comparison in
// queue_in_range.
void install_queue(const GpuQueueBlock& q) {
  gpu_queue = q.queue;
  gpu_walk_quad_pending = q.walk_quad_pending;
  gpu_walk_quad_floor = q.walk_quad_floor;
  gpu_queue_quad_second = q.queue_quad_second;
  source_ll_polyline_vertices = q.ll_polyline_vertices;
  source_ll_incomplete_terminator = q.ll_incomplete_terminator;
}

}  // namespace

uint32_t gpu_snapshot_bytes() { return static_cast<uint32_t>(expected_bytes()); }

// The buffer must have room for gpu_snapshot_bytes() bytes, since no capacity is passed in. Blocks
// are laid down as registers, queue, model and interrupt data; a return of 0 may leave the buffer
// partly written, so its contents must then be discarded.
int gpu_snapshot_write(void* buf) {
  if (!buf) return 0;
  const std::size_t size = expected_bytes();
  auto* bytes = static_cast<uint8_t*>(buf);
  const std::size_t isr = interrupts_isr_snapshot_bytes();
  const std::size_t model = model_bytes();
  PstWriter w = pst_writer(bytes, size - isr - model);
  emit_regs(w, live_regs());
  if (queue_mode()) emit_queue(w);
  // Catches a field list that no longer adds up to the block size constants, before the following
  // blocks are placed at offsets computed from them.
  if (w.failed || w.count != size - isr - model) return 0;
  if (model) {
    uint8_t* m = bytes + size - isr - model;
    const std::size_t runtime = g_gpu_links.source_gpu->source_gpu_runtime_snapshot_bytes();
    g_gpu_links.source_gpu->source_gpu_runtime_snapshot_write(m);
    // The model's total exceeds its runtime block only when the texture cache is part of the
    // section, and the cache then directly follows that block.
    if (model > runtime) g_gpu_links.sw->sw_source_texture_snapshot_write(m + runtime);
  }
  if (isr) {
    PstWriter tail = pst_writer(bytes + size - isr, isr);
    if (!interrupts_isr_snapshot_write(tail) || tail.failed || tail.count != isr) return 0;
  }
  return 1;
}

// Runs the same decoding as a load into scratch values, so a container can check the section
// before it commits to restoring anything.
int gpu_snapshot_validate(const void* data, uint32_t size) {
  GpuRegs regs{};
  GpuQueueBlock queue{};
  return decode(data, size, &regs, &queue) ? 1 : 0;
}

// Works in two phases: the whole section is decoded and checked first, and only then are globals
// replaced, so a refused section returns 0 with the GPU as it was. After that the timing state is
// rebuilt and the renderer is brought in line with the new registers.
int gpu_snapshot_read(const void* data, uint32_t size) {
  GpuRegs regs{};
  GpuQueueBlock queue{};
  if (!decode(data, size, &regs, &queue)) return 0;
  install_regs(regs);
  const std::size_t isr = interrupts_isr_snapshot_bytes();
  if (isr) interrupts_isr_snapshot_read(static_cast<const uint8_t*>(data) + size - isr, isr);
  if (queue_mode()) {
    install_queue(queue);
    // The model's bytes are found from the end of the section, as in decode, because they lie
    // between the queue block and the interrupt data.
    const uint8_t* m = static_cast<const uint8_t*>(data) + size - isr - model_bytes();
    const std::size_t runtime = g_gpu_links.source_gpu->source_gpu_runtime_snapshot_bytes();
    g_gpu_links.source_gpu->source_gpu_runtime_snapshot_read(m, runtime, 1);
    if (gpu_link_source_gpu_active()) {
      const GpuSwLink& sw = *g_gpu_links.sw;
      sw.sw_source_texture_snapshot_read(m + runtime, sw.sw_source_texture_snapshot_bytes(), 1);
    }
  }

  // The draw-cost model starts afresh at the restore cycle.
  const uint64_t now = psx_get_cycle_count();
  gpu_draw_credit = 0;
  // Both times are set to the current cycle counter, so the restored GPU owes no drawing time and
  // DMA is not held back by a resume time from before the load. The counter must therefore already
  // hold the cycle execution will continue from.
  gpu_dma_resume_at = gpu_draw_cycle = now;
  // Depends on install_regs having run, since it reads the restored video mode.
  psx_video_timing_set_pal(video_mode & 1);

  // Per-frame widescreen bookkeeping belongs to the frame the state left.
  split_trace_this = SplitTraceFrame{};
  split_trace_last = SplitTraceFrame{};
  split_recent_left_age = split_recent_right_age = 255;

  // The renderer learns the restored drawing environment.
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
  gr_set_dither(dither_enabled);
  if (queue_mode()) {
    gr_set_mask_bits(set_mask_bit, check_mask_bit);
    gr_set_texture_window(static_cast<uint32_t>(texture_window_value));
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_semi_transparency(0, semi_transparency);
  }
  // A state saved in the middle of an upload continues with the remaining words after the load, so
  // the renderer must see the upload as open; in any other state a stale open upload is closed.
  gr_vram_upload_set_open(gp0_state == 2 ? 1 : 0);
  ws_nw_sync_target();
  return 1;
}

// Zeroes d24_upload_x1, present_word and d24_prev_disp_h in a copy of a section, so that comparing
// two sections ignores them. The zeroed present word lacks bit 9, so a masked section no longer
// passes gpu_snapshot_validate and cannot be loaded.
void gpu_snapshot_mask_present_helpers(void* data, uint32_t size) {
  if (!data || size < kRegisterBlockBytes) return;
  std::memset(static_cast<uint8_t*>(data) + kPresentWordOffset, 0, 12);
}

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
int gpu_cosim_snapshot_write(void* buf) { return gpu_snapshot_write(buf); }

// Writes one line of " name hex" pairs from the live globals. Output that does not fit is cut but
// still terminated, and then lacks its newline; a formatting error yields an empty string.
void gpu_cosim_dump(char* out, std::size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  std::size_t n = 0;
  bool full = false;
  bool broken = false;
  const auto put = [&](const char* format, const char* name, unsigned long long value) {
    if (full || broken) return;
    // snprintf returns the length it wanted to write, so a result equal to the space left already
    // means a cut. With 10 bytes left, 9 characters fit beside the terminator and 10 do not.
    const int k = name ? std::snprintf(out + n, size - n, format, name, value)
                       : std::snprintf(out + n, size - n, format, value);
    if (k < 0) {
      broken = true;
    } else if (static_cast<std::size_t>(k) >= size - n) {
      full = true;  // cut at the buffer's end
      n = size - 1;
    } else {
      n += static_cast<std::size_t>(k);
    }
  };
  const auto field = [&](const char* name, int64_t value) {
    // Narrowing to 32 bits before widening keeps negative values at eight digits: -5 prints as
    // fffffffb, not with sixteen digits.
    put(" %s %llx", name, static_cast<unsigned long long>(static_cast<uint32_t>(value)));
  };
  field("texpage_x", texpage_x);
  field("texpage_y", texpage_y);
  field("semi_transparency", semi_transparency);
  field("texpage_colors", texpage_colors);
  field("dither_enabled", dither_enabled);
  field("draw_to_display", draw_to_display);
  field("texture_disable", texture_disable);
  field("texture_window_value", texture_window_value);
  field("set_mask_bit", set_mask_bit);
  field("check_mask_bit", check_mask_bit);
  field("interlace_field", interlace_field);
  field("reverse_flag", reverse_flag);
  field("draw_area_left", draw_area_left);
  field("draw_area_top", draw_area_top);
  field("draw_area_right", draw_area_right);
  field("draw_area_bottom", draw_area_bottom);
  field("draw_offset_x", draw_offset_x);
  field("draw_offset_y", draw_offset_y);
  field("hres1", hres1);
  field("hres2", hres2);
  field("vres", vres);
  field("video_mode", video_mode);
  field("display_depth", display_depth);
  field("vertical_interlace", vertical_interlace);
  field("display_disabled", display_disabled);
  field("irq1_flag", irq1_flag);
  field("dma_direction", dma_direction);
  field("lcf", lcf);
  field("display_area_x", display_area_x);
  field("display_area_y", display_area_y);
  field("h_display_x1", h_display_x1);
  field("h_display_x2", h_display_x2);
  field("v_display_y1", v_display_y1);
  field("v_display_y2", v_display_y2);
  field("gpuread_latch", gpuread_latch);
  field("gpuread_data_last", gpuread_data_last);
  field("gp0_state", gp0_state);
  for (int i = 0; i < 16; ++i) {
    char format[32];
    // The doubled percent sign survives the first formatting as a single one, so index 3 produces
    // the format " gp0_cmd_buf3 %08llx", which put then fills with the command word.
    std::snprintf(format, sizeof format, " gp0_cmd_buf%d %%08llx", i);
    put(format, nullptr, gp0_cmd_buf[i]);
  }
  field("gp0_words_collected", gp0_words_collected);
  field("gp0_words_needed", gp0_words_needed);
  field("gp0_next_source_addr", gp0_next_source_addr);
  field("gp0_cmd_source_addr", gp0_cmd_source_addr);
  field("polyline_color", polyline_color);
  field("polyline_prev_x", polyline_prev_x);
  field("polyline_prev_y", polyline_prev_y);
  field("polyline_prev_c", polyline_prev_c);
  field("polyline_semi_trans", polyline_semi_trans);
  field("polyline_has_prev", polyline_has_prev);
  field("vram_write_x", vram_write_x);
  field("vram_write_y", vram_write_y);
  field("vram_write_w", vram_write_w);
  field("vram_write_h", vram_write_h);
  field("vram_write_col", vram_write_col);
  field("vram_write_row", vram_write_row);
  field("vram_write_remaining", vram_write_remaining);
  field("vram_read_active", vram_read_active);
  field("vram_read_x", vram_read_x);
  field("vram_read_y", vram_read_y);
  field("vram_read_w", vram_read_w);
  field("vram_read_h", vram_read_h);
  field("vram_read_col", vram_read_col);
  field("vram_read_row", vram_read_row);
  // Goes through put so that the newline obeys the same limit as the fields. The format uses just
  // the name argument, and printf-style functions ignore the surplus value.
  put("%s", "\n", 0);
  if (broken) out[0] = '\0';
}

// ---- Render-pass checkpoints and the projective scope ----
// A render pass re-runs a span of the game's drawing several times in one
// frame; the GPU must look the same at the start of every run, and a pass
// must leave no trace (checked with the state hash).
namespace {

constexpr std::size_t kPassRegsBytes = 512;
uint8_t s_pass_regs[kPassRegsBytes];
// Doubles as the sign that a checkpoint exists: zero means there is none, and restore and scene
// transfer then do nothing.
std::size_t s_pass_regs_len = 0;
uint32_t s_pass_poll_count = 0;
int32_t s_pass_doff[3] = {0, 0, 0};
SplitTraceFrame s_pass_split{};
WsPassPresentation s_pass_presentation;

int s_render_projective = 0;
// Set while a PGXP projective scope is open, independently of the switch above.
int s_render_scope = 0;
PgxpProjectiveScope s_render_pgxp_scope{};

}  // namespace

// Takes a record of the registers and per-frame counters for one later restore; a second save
// replaces the first. It returns 0 in queue mode, where the section needs at least 296 + 236 = 532
// bytes and exceeds the 512-byte buffer, so a caller must check the result before starting a pass.
int gpu_pass_checkpoint_save() {
  const std::size_t len = expected_bytes();
  if (len > kPassRegsBytes) return 0;
  PstWriter w = pst_writer(s_pass_regs, len);
  emit_regs(w, live_regs());
  if (w.failed) return 0;
  s_pass_regs_len = len;
  s_pass_poll_count = gpustat_poll_count;
  s_pass_doff[0] = g_doff_min_this;
  s_pass_doff[1] = g_doff_max_this;
  s_pass_doff[2] = g_doff_cnt_this;
  s_pass_split = split_trace_this;
  ws_pass_presentation_save(&s_pass_presentation);
  return 1;
}

// Puts back what the save recorded, then sends the drawing state to the renderer, which still
// holds the settings of the finished run. The checkpoint is used up by this, so each further run
// needs its own save.
void gpu_pass_checkpoint_restore() {
  if (s_pass_regs_len == 0) return;
  GpuRegs regs{};
  PstReader rd = pst_reader(s_pass_regs, kRegisterBlockBytes);
  // Only the register block is parsed, since the save wrote nothing beyond it. No range check is
  // needed because the bytes came from the live registers.
  if (parse_regs(rd, &regs)) install_regs(regs);
  gpustat_poll_count = s_pass_poll_count;
  g_doff_min_this = s_pass_doff[0];
  g_doff_max_this = s_pass_doff[1];
  g_doff_cnt_this = s_pass_doff[2];
  split_trace_this = s_pass_split;
  ws_pass_presentation_restore(&s_pass_presentation);
  gr_set_texture_window(static_cast<uint32_t>(texture_window_value));
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
  gr_set_draw_offset(draw_offset_x, draw_offset_y);
  gr_set_mask_bits(set_mask_bit, check_mask_bit);
  gr_set_dither(dither_enabled);
  ws_nw_sync_target();
  // The re-selection may change the scene state; the checkpoint's stands.
  ws_pass_presentation_restore(&s_pass_presentation);
  gpu_pass_scene_transfer();
  // Cleared last, because gpu_pass_scene_transfer copies nothing once the length is zero.
  s_pass_regs_len = 0;
}

void gpu_pass_scene_transfer() {
  // Without a checkpoint there is no record to copy from.
  if (s_pass_regs_len != 0) ws_pass_scene_restore(&s_pass_presentation);
}

// Hashes the serialized registers and the status poll count, so equal values before and after a
// pass indicate that neither changed. Zero is also the result when the state cannot be serialized
// into the buffer, as in queue mode.
uint64_t gpu_pass_state_hash() {
  const std::size_t len = expected_bytes();
  if (len > kPassRegsBytes) return 0;
  // Starts zeroed because the loop covers the full section length while emit_regs fills just the
  // first 296 bytes; the rest then adds the same to each hash instead of stack contents.
  uint8_t buf[kPassRegsBytes] = {};
  PstWriter w = pst_writer(buf, len);
  emit_regs(w, live_regs());
  if (w.failed) return 0;
  uint64_t h = 0x14650FB0739D0383ull;
  // FNV-1a steps: each byte is XORed in before the multiplication by the 64-bit FNV prime, so the
  // order of the bytes affects the result.
  for (std::size_t i = 0; i < len; ++i) h = (h ^ buf[i]) * 0x100000001B3ull;
  return (h ^ gpustat_poll_count) * 0x100000001B3ull;
}

// Returns 1 when there is nothing to do, either because the switch is off or because a scope is
// already open, so calls do not nest. A return of 0 means PGXP refused to open the scope.
int gpu_render_projective_begin() {
  if (!s_render_projective || s_render_scope) return 1;
  if (!pgxp_projective_scope_begin(&s_render_pgxp_scope)) return 0;
  s_render_scope = 1;
  return 1;
}

void gpu_render_projective_end() {
  // Looks at the open scope and not at the switch, so a scope is still closed if the mod turned
  // the feature off in the meantime. Extra calls do nothing.
  if (!s_render_scope) return;
  pgxp_projective_scope_end(&s_render_pgxp_scope);
  s_render_scope = 0;
}

// Needs the mod's switch, an open scope and a running render pass together; ordinary drawing
// outside a pass is thus never projective.
int gpu_render_projective_enabled() {
  return s_render_projective && s_render_scope && g_psx_render_pass_active ? 1 : 0;
}

void psx_mod_set_render_projective(int on) {
  s_render_projective = on ? 1 : 0;
  // Projection tracking is shared with the native-wide correction, so turning one of the two off
  // must leave tracking on while the other still needs it.
  pgxp_set_projection_tracking(s_render_projective || s_native_wide_projection_correction ? 1 : 0);
}

// Native-wide projection correction needs the precise positions: switching
// it on turns PGXP and its projection tracking on; the count of replaced
// vertices starts again at each switch.
void psx_mod_set_native_wide_projection_correction(int on) {
  s_native_wide_projection_correction = on ? 1 : 0;
  s_native_wide_projection_vertices = 0;
  // Switching the correction off does not switch PGXP off again, so PGXP stays enabled for whoever
  // else uses it.
  if (on && !pgxp_enabled()) pgxp_set_enabled(1);
  pgxp_set_projection_tracking(s_render_projective || s_native_wide_projection_correction ? 1 : 0);
}
