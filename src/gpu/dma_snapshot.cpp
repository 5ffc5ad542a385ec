// The DMA controller's section of the machine snapshot: the seven channels'
// registers, DPCR and DICR, the asynchronous transfers, the channel 2 list
// walk and the delayed completions (271 bytes), then, while the MDEC source
// model runs, the "SMD1" tail (its two DMA machines), and while a DMA source
// model is selected, the "SDB1" tail (every machine of the source model).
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
#include "gpu/dma_source.h"
#include "gpu/mdec.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "widescreen/widescreen.h"

using namespace psx_dma;

namespace {

constexpr std::size_t kBaseBytes = 271;
constexpr std::size_t kSmd1Bytes = 56;
constexpr std::size_t kSdb1Bytes = 308;
constexpr uint32_t kTagSmd1 = 0x31444D53u;  // "SMD1"
constexpr uint32_t kTagSdb1 = 0x31424453u;  // "SDB1"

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

// ---- The source models' tails ----

bool mdec_tail() { return mdec_source_active(); }
bool source_tail() { return dsm_flags() != 0; }

void emit_tails(PstWriter& w) {
  DmaSourceState st{};
  dma_source_get_state(&st);
  if (mdec_tail()) {
    pst_w_u32(w, kTagSmd1);
    pst_w_u64(w, st.mdec_clock);
    for (int row : {kDsmMdecIn, kDsmMdecOut}) {
      const DmaSourceMachine& m = st.rows[row];
      pst_w_u8(w, m.running);
      pst_w_u8(w, m.stage);
      for (uint32_t v : {m.cursor, m.words_left, static_cast<uint32_t>(m.credit)}) pst_w_u32(w, v);
      pst_w_u64(w, m.served_until);
    }
  }
  if (source_tail()) {
    pst_w_u32(w, kTagSdb1);
    pst_w_u32(w, dsm_flags());
    pst_w_u32(w, g_psx_ram_size);
    for (const DmaSourceMachine& m : st.rows) dsm_emit_row(w, m);
    pst_w_u32(w, st.wait_live);
    pst_w_u32(w, st.wait_published);
    pst_w_u64(w, st.mdec_clock);
  }
}

// Reads the tails after the base part into a model state (nothing is
// installed): the rows each within their bounds, served no later than their
// tail's clock, and only rows of this run's models running.
bool parse_tails(PstReader& r, const DmaBase& base, DmaSourceState* out) {
  DmaSourceState s{};
  s.mdec_clock = psx_cycle_count;
  DmaSourceMachine smd[2] = {};
  uint64_t smd_clock = 0;
  if (mdec_tail()) {
    uint32_t tag = 0;
    if (!pst_r_u32(r, &tag) || tag != kTagSmd1 || !pst_r_u64(r, &smd_clock)) return false;
    for (DmaSourceMachine& m : smd) {
      uint32_t credit = 0;
      if (!pst_r_u8(r, &m.running) || !pst_r_u8(r, &m.stage) || !pst_r_u32(r, &m.cursor) ||
          !pst_r_u32(r, &m.words_left) || !pst_r_u32(r, &credit) || !pst_r_u64(r, &m.served_until))
        return false;
      m.credit = static_cast<int32_t>(credit);
      if (!dsm_machine_valid(m, smd_clock)) return false;
    }
  }
  if (source_tail()) {
    uint32_t tag = 0, flags = 0, ram = 0;
    if (!pst_r_u32(r, &tag) || tag != kTagSdb1 || !pst_r_u32(r, &flags) || flags != dsm_flags() ||
        !pst_r_u32(r, &ram) || ram != g_psx_ram_size)
      return false;
    for (DmaSourceMachine& m : s.rows)
      if (!dsm_parse_row(r, &m)) return false;
    if (!pst_r_u32(r, &s.wait_live) || !pst_r_u32(r, &s.wait_published) ||
        !pst_r_u64(r, &s.mdec_clock) || s.wait_live > 200 || s.wait_published > 200)
      return false;
    for (int row = 0; row < kDsmRows; ++row)
      if (!dsm_machine_valid(s.rows[row], s.mdec_clock) || !dsm_row_allowed(row, s.rows[row]))
        return false;
    if (mdec_tail()) {
      if (smd_clock != s.mdec_clock) return false;
      for (int i = 0; i < 2; ++i) {
        const DmaSourceMachine& a = smd[i];
        const DmaSourceMachine& b = s.rows[kDsmMdecIn + i];
        if (a.running != b.running || a.stage != b.stage || a.cursor != b.cursor ||
            a.words_left != b.words_left || a.credit != b.credit || a.served_until != b.served_until)
          return false;
      }
    }
  } else if (mdec_tail()) {
    // The MDEC rows completed from their channels.
    for (int i = 0; i < 2; ++i) {
      DmaSourceMachine m = smd[i];
      const DmaChannel& c = base.channels[i];
      m.blk_words = (c.bcr & 0xFFFF) ? (c.bcr & 0xFFFF) : 65536u;
      m.blk_pos = m.words_left > m.blk_words ? 0 : m.blk_words - m.words_left;
      m.link = c.madr & 0xFFFFFF;
      m.halts_cpu = (m.running && m.stage && m.words_left != 0 && (c.chcr & 0x700) == 0) ? 1 : 0;
      s.rows[kDsmMdecIn + i] = m;
    }
    s.mdec_clock = smd_clock;
  }
  *out = s;
  return true;
}

// The base part's extra rules while a source model runs: transfers those
// models own are not the own model's.
bool base_fits_models(const DmaBase& b) {
  if (!dma_src_active()) return true;
  if (mdec_source_active() && (b.mdec[0].active || b.mdec[1].active)) return false;
  const uint32_t flags = dsm_flags();
  if ((flags & 3) >= 2 && b.walk.active) return false;
  if ((flags & (1u << 4)) && b.delayed[4].pending) return false;
  return true;
}

bool decode(const void* data, std::size_t size, DmaBase* b, DmaSourceState* tails) {
  if (!data || size != dma_snapshot_bytes()) return false;
  PstReader r = pst_reader(data, size);
  if (!parse_base(r, b) || !base_ok(*b) || !base_fits_models(*b)) return false;
  if (size > kBaseBytes && !parse_tails(r, *b, tails)) return false;
  return pst_r_remaining(r) == 0;
}

}  // namespace

uint32_t dma_snapshot_bytes() {
  return static_cast<uint32_t>(kBaseBytes + (mdec_tail() ? kSmd1Bytes : 0) +
                               (source_tail() ? kSdb1Bytes : 0));
}

void dma_snapshot_write(void* buf) {
  if (!buf) return;
  PstWriter w = pst_writer(buf, dma_snapshot_bytes());
  emit_base(w, live_base());
  emit_tails(w);
}

int dma_snapshot_validate(const void* data, uint32_t size) {
  DmaBase b{};
  DmaSourceState tails{};
  return decode(data, size, &b, &tails) ? 1 : 0;
}

int dma_snapshot_read(const void* data, uint32_t size) {
  const bool walk_was_running = gpu_linked_list.active != 0;
  DmaBase b{};
  DmaSourceState tails{};
  if (!decode(data, size, &b, &tails)) return 0;
  std::memcpy(channels, b.channels, sizeof channels);
  dpcr = b.dpcr;
  dicr = b.dicr & 0x7FFFFFFFu;
  mdec_async[0] = b.mdec[0];
  mdec_async[1] = b.mdec[1];
  cdrom_async = b.cdrom;
  gpu_block = b.gpu;
  gpu_linked_list = b.walk;
  std::memcpy(delayed_complete, b.delayed, sizeof delayed_complete);
  gpu_block_rewatch();
  if (walk_was_running) gpu_ws_end_linked_list();
  if (gpu_linked_list.active) {
    // The wide UI grouping of the restored list is built again, and the
    // GPU's ordering-table rank follows the walk.
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(gpu_linked_list.start_addr);
    gpu_ws_restore_linked_list_rank(gpu_linked_list.ot_rank);
  }
  if (size > kBaseBytes) dma_source_set_state(tails);
  return 1;
}
