// The reference GPU timing model's command sink: every finished command comes
// back here as a SourceGpuCommand, is executed on the ordinary GPU state, and
// polygons, fills, copies, lines and rectangles are drawn through the
// software rasteriser's source-exact path, whose cost goes back to the model.
#include "gpu/gpu_source.h"

#include "core/crash_trace.h"
#include "exec/dirty_ram_interp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_render.h"

namespace {

// Restores the execution-phase tag when the sink returns.
struct ExecPhaseScope {
  int saved;
  ExecPhaseScope() : saved(g_exec_phase) { g_exec_phase = 4; }
  ~ExecPhaseScope() { g_exec_phase = saved; }
};

// A vertex takes one word for its position, one more for texture coordinates (op bit 2) and one
// more for its own colour (op bit 4). For op 0x34 the stride is 3, so vertex 1 has its position in
// word 4, its colour in word 3 and its texture word in word 5.
inline uint32_t vertex_stride(uint32_t op) { return 1 + ((op >> 2) & 1) + ((op >> 4) & 1); }
inline uint32_t vertex_word(uint32_t op, uint32_t i) { return 1 + i * vertex_stride(op); }

// Both bits of 0x24 must be set at once, and texpage bit 10 must be clear; one of the two mode
// bits alone skips nothing.
bool interlace_skip(const SourceGpuCommandState& s) {
  return (s.display_mode & 0x24) == 0x24 && !(s.texpage & 0x400);
}

}  // namespace

// Both calls for a quad take the same full word list. The second call reads vertices 1-3 and
// leaves the texture page alone, so it depends on the first call having stored that page in the
// GPU globals.
int32_t gpu_source_draw_triangle(const uint32_t* words, int second) {
  const uint32_t op = words[0] >> 24;
  const bool gouraud = (op >> 4) & 1, textured = (op >> 2) & 1;
  if (textured && !second) {
    // The polygon's page becomes the GPU's texture page.
    const uint32_t page = words[vertex_word(op, 1) + 1] >> 16;
    gr_source_texture_control(5, page);
    // Page 0xAB, for example, splits into x 11, y 0, blend mode 1 and colour mode 1.
    texpage_x = static_cast<int32_t>(page & 15);
    texpage_y = static_cast<int32_t>((page >> 4) & 1);
    semi_transparency = static_cast<int32_t>((page >> 5) & 3);
    texpage_colors = static_cast<int32_t>((page >> 7) & 3);
  }
  SwSourceTexture tex{};
  // Rebuilt from the globals rather than from the command, so a quad's second triangle gets the
  // page its first one set; page bits above bit 8 are not carried over.
  tex.page = static_cast<uint32_t>(texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7);
  tex.window = static_cast<uint32_t>(texture_window_value);
  // The palette sits above vertex 0's texture coordinates and serves both triangles. Without
  // texturing this word holds something else, but then tex is not passed on.
  tex.clut = words[2] >> 16;
  tex.raw = (op & 1) ? 1 : 0;
  int32_t xs[3], ys[3];
  uint32_t colours[3];
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t v = i + (second ? 1 : 0);
    const uint32_t at = vertex_word(op, v);
    xs[i] = gpu_sext11(words[at]) + draw_offset_x;
    ys[i] = gpu_sext11(words[at] >> 16) + draw_offset_y;
    // Vertex 0's colour shares word 0 with the opcode, which the mask strips. Later vertices of a
    // shaded polygon carry theirs in the word before the position; a flat polygon uses word 0
    // throughout.
    colours[i] = (gouraud && v > 0 ? words[at - 1] : words[0]) & 0xFFFFFF;
    if (textured) {
      tex.u[i] = static_cast<uint8_t>(words[at + 1]);
      tex.v[i] = static_cast<uint8_t>(words[at + 1] >> 8);
    }
  }
  SourceGpuCommandState state;
  g_gpu_links.source_gpu->source_gpu_runtime_copy(nullptr, &state);
  gr_set_semi_transparency(static_cast<int>((op >> 1) & 1), semi_transparency);
  int32_t cost = 0;
  // A zero return means nothing was drawn and no cost is known. Carrying on would hand the timing
  // model a wrong figure, so the run halts.
  if (!gr_draw_source_triangle(xs, ys, colours, gouraud, dither_enabled, interlace_skip(state) ? 1 : 0,
                               state.skip_parity, textured ? &tex : nullptr, &cost))
    psx_fatal_halt("Source GPU triangle requires native software rendering without geometry enhancement");
  return cost;
}

int32_t gpu_source_draw_block(const uint32_t* words, uint32_t count) {
  const uint32_t op = words[0] >> 24;
  SourceGpuCommandState state;
  g_gpu_links.source_gpu->source_gpu_runtime_copy(nullptr, &state);
  SwSourceBlock b{};
  // The zeroed block holds 12 words at most; a shorter command leaves the rest zero.
  for (uint32_t i = 0; i < count && i < 12; ++i) b.words[i] = words[i];
  b.count = count;
  // Position and offset are combined alike for fills, copies, lines and rectangles; the raw words
  // travel along in the block. The offset comes from the state snapshot here, while the triangle
  // path reads the GPU globals.
  b.x = gpu_sext11(words[1]) + state.offset_x;
  b.y = gpu_sext11(words[1] >> 16) + state.offset_y;
  b.texpage = state.texpage;
  b.texture_window = state.texture_window;
  b.interlace_skip = interlace_skip(state) ? 1 : 0;
  b.clip_x0 = state.clip_x0;
  b.clip_y0 = state.clip_y0;
  b.clip_x1 = state.clip_x1;
  b.clip_y1 = state.clip_y1;
  b.skip_parity = state.skip_parity;
  // A copy changes VRAM that may be cached as texture, so the cache model is told before the
  // drawing. An upload (0xA0) sends the same kind from the dispatcher.
  if (op == 0x80) gr_source_texture_control(2, 0);
  gr_set_semi_transparency(static_cast<int>((op >> 1) & 1), semi_transparency);
  int32_t cost = 0;
  if (!gr_draw_source_block(&b, &cost))
    psx_fatal_halt("Source GPU block requires native software rendering without enhancement");
  return cost;
}

int32_t gpu_source_dispatch(SourceGpuCommand* command) {
  ExecPhaseScope phase;
  const uint32_t count = command->count < 12 ? command->count : 12;
  // gp0_execute_command takes no arguments, so the command is laid out in the GP0 buffer as if its
  // words had been collected there, with needed and collected counts equal.
  for (uint32_t i = 0; i < count; ++i) gp0_cmd_buf[i] = command->words[i];
  gp0_cmd_source_addr = gp0_next_source_addr;
  gp0_words_needed = gp0_words_collected = static_cast<int32_t>(count);
  const uint32_t op = command->words[0] >> 24;
  switch (command->kind) {
    case 1:
      // Fills and copies have their own counters and do not raise gp0_draw_count.
      if (op == 0x02 || op == 0x80) {
        ++gp0_opcode_count[op];
        if (op == 0x02) ++gp0_fill_count;
        else ++gp0_copy_count;
        return gpu_source_draw_block(command->words, count);
      }
      if (op >= 0x40 && op <= 0x7F) {
        ++gp0_opcode_count[op];
        ++gp0_draw_count;
        return gpu_source_draw_block(command->words, count);
      }
      // Only vertices 0-2 are drawn here; a second triangle needs a kind 3 command.
      if (op >= 0x20 && op <= 0x3F) {
        ++gp0_opcode_count[op];
        ++gp0_draw_count;
        return gpu_source_draw_triangle(command->words, 0);
      }
      // These commands affect the texture-cache model as well as the GPU state, so the model is
      // told first and the ordinary executor then runs the command.
      if (op == 0x01) gr_source_texture_control(1, 0);
      else if (op == 0xA0) gr_source_texture_control(2, 0);
      else if (op == 0xE1) gr_source_texture_control(3, command->words[0]);
      gp0_execute_command();
      return 0;
    case 2:
      ++gp0_draw_count;
      ++gp0_opcode_count[op];
      return gpu_source_draw_triangle(command->words, 0);
    case 3:
      // Not counted: kind 2 already counted the polygon, so a quad adds one draw, not two.
      return gpu_source_draw_triangle(command->words, 1);
    case 4:
      // A body word goes to the ordinary GP0 data path by itself, and no opcode counter moves.
      gpu_write_gp0_body(command->words[0]);
      return 0;
    default:
      return 0;
  }
}

namespace {

// The source-exact path draws into the software rasteriser's own 1x VRAM:
// only while that table is current (not a stand-in of a tool or test) and
// draws at scale 1.
bool software_draws_natively() {
  const RendererBackend* b = gr_current_backend();
  return gr_backend() == 0 && b == g_gpu_links.sw->backend && b != &kGpuAbsentRenderer && b->scale &&
         b->scale() == 1;
}

}  // namespace

int gr_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3],
                            int gouraud, int dither, int interlace_skip_flag, uint32_t skip_parity,
                            const SwSourceTexture* texture, int32_t* cost) {
  // Returning here leaves *cost unwritten, which is why the callers start it at 0.
  if (!software_draws_natively()) return 0;
  return g_gpu_links.sw->sw_draw_source_triangle(xs, ys, colours, gouraud, dither, interlace_skip_flag, skip_parity,
                                 texture, cost);
}

int gr_draw_source_block(const SwSourceBlock* block, int32_t* cost) {
  if (!software_draws_natively()) return 0;
  return g_gpu_links.sw->sw_draw_source_block(block, cost);
}

// Unlike the two drawing calls, this is forwarded without testing which back end or scale is
// current.
void gr_source_texture_control(int kind, uint32_t value) { g_gpu_links.sw->sw_source_texture_control(kind, value); }
