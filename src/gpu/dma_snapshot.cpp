// The DMA controller's section of the machine snapshot: the seven channels'
// registers, DPCR and DICR, the asynchronous transfers, the channel 2 list
// walk and the delayed completions (271 bytes). The source timing models,
// whose tails would follow, are not part of this build, so a section is
// always exactly the base part.
//
// The base part is checked field by field on every load: a walk or transfer
// record the controller never produces (a node longer than a node can be, a
// transfer with more words left than it asked for) would send the device
// service through states no guest run reaches.
#include <cstring>
#include <initializer_list>

#include "base/snapshot_cursor.h"
#include "gpu/dma_gpu_ll.h"
#include "gpu/dma_internal.h"
#include "gpu/dma_media_jobs.h"
#include "render/wide/widescreen.h"

using namespace psx_dma;

namespace {

constexpr std::size_t kBaseBytes = 271;

struct DmaBase {
  DmaChannel channels[7];
  uint32_t dpcr;
  uint32_t dicr;
  DmaAsyncTransfer mdec[2];
  DmaAsyncTransfer cdrom;
  DmaAsyncTransfer gpu;
  DmaGpuLl walk;
  DmaDelayedCompletion delayed[7];
};

void emit_async(PstWriter& w, const DmaAsyncTransfer& a) {
  pst_w_u8(w, a.active);
  pst_w_u8(w, a.started);
  pst_w_u32(w, a.requested_words);
  pst_w_u32(w, a.remaining_words);
  pst_w_u32(w, a.cycles_accum);
  pst_w_u32(w, a.start_addr);
}

bool parse_async(PstReader& r, DmaAsyncTransfer* a) {
  return pst_r_u8(r, &a->active) && pst_r_u8(r, &a->started) &&
         pst_r_u32(r, &a->requested_words) && pst_r_u32(r, &a->remaining_words) &&
         pst_r_u32(r, &a->cycles_accum) && pst_r_u32(r, &a->start_addr);
}

void emit_walk(PstWriter& w, const DmaGpuLl& k) {
  for (uint8_t v : {k.active, k.phase, k.emit, k.error}) pst_w_u8(w, v);
  for (uint32_t v : {k.start_addr, k.cur_addr, k.next_addr, k.node_words, k.node_pos, k.countdown,
                     k.nodes, k.step_limit, k.words})
    pst_w_u32(w, v);
  pst_w_u32(w, static_cast<uint32_t>(k.ot_rank));
}

bool parse_walk(PstReader& r, DmaGpuLl* k) {
  uint32_t rank;
  if (!pst_r_u8(r, &k->active) || !pst_r_u8(r, &k->phase) || !pst_r_u8(r, &k->emit) ||
      !pst_r_u8(r, &k->error))
    return false;
  for (uint32_t* p : {&k->start_addr, &k->cur_addr, &k->next_addr, &k->node_words, &k->node_pos,
                      &k->countdown, &k->nodes, &k->step_limit, &k->words})
    if (!pst_r_u32(r, p)) return false;
  if (!pst_r_u32(r, &rank)) return false;
  k->ot_rank = static_cast<int32_t>(rank);
  return true;
}

DmaBase live_base() {
  DmaBase b{};
  std::memcpy(b.channels, channels, sizeof b.channels);
  b.dpcr = dpcr;
  b.dicr = dicr & 0x7FFFFFFFu;
  b.mdec[0] = mdec_async[0];
  b.mdec[1] = mdec_async[1];
  b.cdrom = cdrom_async;
  b.gpu = gpu_block;
  b.walk = gpu_linked_list;
  std::memcpy(b.delayed, delayed_complete, sizeof b.delayed);
  return b;
}

void emit_base(PstWriter& w, const DmaBase& b) {
  for (const DmaChannel& c : b.channels) {
    pst_w_u32(w, c.madr);
    pst_w_u32(w, c.bcr);
    pst_w_u32(w, c.chcr);
  }
  pst_w_u32(w, b.dpcr);
  pst_w_u32(w, b.dicr);
  emit_async(w, b.mdec[0]);
  emit_async(w, b.mdec[1]);
  emit_async(w, b.cdrom);
  emit_async(w, b.gpu);
  emit_walk(w, b.walk);
  for (const DmaDelayedCompletion& d : b.delayed) {
    pst_w_u8(w, d.pending);
    pst_w_u32(w, d.words);
    pst_w_u32(w, d.cycles_left);
  }
}

bool parse_base(PstReader& r, DmaBase* b) {
  for (DmaChannel& c : b->channels)
    if (!pst_r_u32(r, &c.madr) || !pst_r_u32(r, &c.bcr) || !pst_r_u32(r, &c.chcr)) return false;
  if (!pst_r_u32(r, &b->dpcr) || !pst_r_u32(r, &b->dicr)) return false;
  if (!parse_async(r, &b->mdec[0]) || !parse_async(r, &b->mdec[1]) ||
      !parse_async(r, &b->cdrom) || !parse_async(r, &b->gpu) || !parse_walk(r, &b->walk))
    return false;
  for (DmaDelayedCompletion& d : b->delayed)
    if (!pst_r_u8(r, &d.pending) || !pst_r_u32(r, &d.words) || !pst_r_u32(r, &d.cycles_left))
      return false;
  return true;
}

bool async_ok(const DmaAsyncTransfer& a) {
  return a.active <= 1 && a.started <= 1 && a.requested_words >= a.remaining_words;
}

bool base_ok(const DmaBase& b) {
  for (const DmaAsyncTransfer* a : {&b.mdec[0], &b.mdec[1], &b.cdrom, &b.gpu})
    if (!async_ok(*a)) return false;
  const DmaGpuLl& k = b.walk;
  if (k.active > 1 || k.emit > 1 || k.error > 1 || k.phase >= 4) return false;
  if (k.node_words >= 256 || k.node_words < k.node_pos) return false;
  if ((k.phase == 1 || k.phase == 3) ? k.countdown > 1 : k.countdown != 0) return false;
  for (const DmaDelayedCompletion& d : b.delayed)
    if (d.pending > 1) return false;
  return true;
}

bool decode(const void* data, std::size_t size, DmaBase* b) {
  if (!data || size != dma_snapshot_bytes()) return false;
  PstReader r = pst_reader(data, size);
  return parse_base(r, b) && pst_r_remaining(r) == 0 && base_ok(*b);
}

}  // namespace

uint32_t dma_snapshot_bytes() { return kBaseBytes; }

void dma_snapshot_write(void* buf) {
  if (!buf) return;
  PstWriter w = pst_writer(buf, kBaseBytes);
  emit_base(w, live_base());
}

int dma_snapshot_validate(const void* data, uint32_t size) {
  DmaBase b{};
  return decode(data, size, &b) ? 1 : 0;
}

int dma_snapshot_read(const void* data, uint32_t size) {
  const bool walk_was_running = gpu_linked_list.active != 0;
  DmaBase b{};
  if (!decode(data, size, &b)) return 0;
  std::memcpy(channels, b.channels, sizeof channels);
  dpcr = b.dpcr;
  dicr = b.dicr & 0x7FFFFFFFu;
  mdec_async[0] = b.mdec[0];
  mdec_async[1] = b.mdec[1];
  cdrom_async = b.cdrom;
  gpu_block = b.gpu;
  gpu_linked_list = b.walk;
  std::memcpy(delayed_complete, b.delayed, sizeof delayed_complete);
  if (walk_was_running) gpu_ws_end_linked_list();
  if (gpu_linked_list.active) {
    // The wide UI grouping of the restored list is built again, and the
    // GPU's ordering-table rank follows the walk.
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(gpu_linked_list.start_addr);
    gpu_ws_restore_linked_list_rank(gpu_linked_list.ot_rank);
  }
  return 1;
}
