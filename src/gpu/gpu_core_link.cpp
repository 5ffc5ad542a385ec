/*
 * Gathers the GPU, DMA and MDEC entry points into constant tables of pointers and registers each
 * table with the subsystem that calls through it. Most entries point straight at the real
 * function; small adapters in between reshape GPU state into what widescreen expects. Some entries
 * are addresses of variables, so their readers see the live value without a call. Nothing is
 * connected until gpu_core_link_install runs, so it must come before the first use of a link.
 */
#include "gpu/gpu_core_link.h"

#include "assets/text_xlate.h"
#include "core/io_read_reach.h"
#include "core/psx_links.h"
#include "exec/pgxp.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/dma_source.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "widescreen/ws_links.h"

namespace {

// The entries are matched by position to the members of PsxGpuLink. Several share a signature,
// such as gpu_queue_service and gpu_vblank_tick, so swapping them would compile and still call the
// wrong one.
const PsxGpuLink kGpuLink = {gpu_read_gpuread,
                             gpu_read_gpustat,
                             gpu_set_gp0_source,
                             gpu_write_gp0,
                             gpu_write_gp1,
                             gpu_queue_cycles_to_event,
                             gpu_queue_service,
                             gpu_vblank_tick,
                             gpu_vblank_flush_present,
                             gpu_vblank_clear_deferred_present,
                             gpu_video_standard_is_pal,
                             gpu_display_is_interlaced,
                             &s_present_pending};

// Positional as well. The g_dma_ entries are addresses, so the reader follows the transfer state
// as it changes.
const PsxDmaLink kDmaLink = {dma_read,
                             dma_write,
                             dma_write_masked,
                             dma_advance,
                             dma_cycles_to_internal_event,
                             dma_cycles_to_irq,
                             dma_cycles_to_deliverable_irq,
                             &g_dma_exec_depth,
                             &g_dma_initiator_pc,
                             &g_dma_cur_ch,
                             &g_dma_cur_madr,
                             &g_dma_cur_bcr,
                             dma_cdrom_transfer_active,
                             dma_cpu_read_penalty,
                             dma_read_stationary,
                             dma_reads_repeated,
                             dma_cycles_to_seen_event};

const PsxMdecLink kMdecLink = {mdec_read, mdec_write};

const PgxpGpuLink kPgxpLink = {gpu_texture_correction_set, gpu_pgxp_rederive_enable,
                               gpu_render_projective_enabled};

// Passes on the four edges and drops the drawing offset, which widescreen gets through
// ws_draw_offset_x. Null outputs are skipped.
void draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  GpuDrawArea a{};
  gpu_get_draw_area(&a);
  if (left) *left = a.left;
  if (top) *top = a.top;
  if (right) *right = a.right;
  if (bottom) *bottom = a.bottom;
}

// Unlike draw_area, this needs a non-null out. The horizontal range and resolution bits come
// straight from the registers because GpuDisplayInfo does not carry them.
void ws_display(WsDisplayFacts* out) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  out->enabled = info.disabled ? 0 : 1;
  out->depth24 = info.depth24;
  out->width = info.width;
  out->height = info.height;
  out->area_x = info.display_x;
  out->area_y = info.display_y;
  out->x1 = h_display_x1;
  out->x2 = h_display_x2;
  out->hres1 = hres1;
  out->hres368 = hres2;
}

int ws_mdec_recently_active(uint32_t n) { return mdec_recently_active(n) ? 1 : 0; }

// Lends the live command buffer instead of a copy, so the words hold just until GP0 collects the
// next command. All three outputs must be non-null.
void ws_command(int32_t* source_addr, const uint32_t** words, int* count) {
  *source_addr = gp0_cmd_source_addr;
  *words = gp0_cmd_buf;
  *count = gp0_words_needed;
}

int32_t ws_draw_offset_x() { return draw_offset_x; }

int ws_framebuffers(int32_t out[4]) {
  // Clamps the count to the array: 6 gives 4, and a negative count gives 0. Entries of out from n
  // onwards are not written.
  const int n = ws_fb_n < 0 ? 0 : ws_fb_n > 4 ? 4 : ws_fb_n;
  for (int i = 0; i < n; ++i) out[i] = ws_fb_base[i];
  return n;
}

void ws_split_ages(int32_t* left, int32_t* right) {
  *left = split_recent_left_age;
  *right = split_recent_right_age;
}

// Positional like the tables above; the lambdas capture nothing, so they convert to plain function
// pointers. The last one keeps the low 16 bits of the rank, so -1 becomes 0xFFFF, the start value
// of gp0_ot_rank.
const WsGpuLink kWsLink = {draw_area,
                           ws_display,
                           ws_mdec_recently_active,
                           ws_command,
                           gp0_command_word_count,
                           ws_draw_offset_x,
                           ws_framebuffers,
                           gr_wide_configure,
                           gr_wide_set_view,
                           gr_wide_set_target,
                           gr_wide_disable_target,
                           gr_wide_clear_margins,
                           ws_split_ages,
                           []() { return ws_last_3d_stamp; },
                           []() {
                             // The phase counts just for the frame in which it was recorded; an
                             // older one reads as 0.
                             return s_bg_phase_frame == static_cast<int32_t>(gpu_frame_counter()) ? s_bg_phase_over : 0;
                           },
                           [](int32_t rank) { gp0_ot_rank = static_cast<uint16_t>(rank); }};

// Text translation's VRAM patches read and write through the active back end.
const TextXlateVramLink kXlateVramLink = {gr_vram_read, gr_vram_write};

}  // namespace

// The tables have static storage, so the pointers handed out stay valid for the whole run.
void gpu_core_link_install() {
  psx_link_install_gpu(&kGpuLink);
  psx_link_install_dma(&kDmaLink);
  psx_io_set_dma_read_reach(dma_read_reach);
  psx_link_install_mdec(&kMdecLink);
  text_xlate_install_vram_link(&kXlateVramLink);
  ws_link_install_gpu(&kWsLink);
  pgxp_gpu_link_install(&kPgxpLink);
}
