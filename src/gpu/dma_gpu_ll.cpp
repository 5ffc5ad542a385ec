// Channel 2 linked lists: the walker, the operations that feed the GPU, how a
// walk starts and holds the guest CPU, its share of the device service, CHCR
// writes while it runs, the host draw ranges and the walk statistics.
#include "gpu/dma_gpu_ll.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/zero_pages.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "gpu/dma_internal.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/gpu_links.h"
#include "widescreen/widescreen.h"

DmaGpuLl gpu_linked_list;

namespace {

constexpr uint32_t kEndLink = 0xFFFFFFu;

// ---- The walker ----

void finish(DmaGpuLl* w, const DmaGpuLlOps* ops, void* ctx) {
  w->countdown = 0;
  w->active = 0;
  w->phase = 0;
  if (ops->complete) ops->complete(ctx, w->error != 0);
}

uint32_t resolve(const DmaGpuLlOps* ops, void* ctx, uint32_t a) {
  return ops->resolve_address ? ops->resolve_address(ctx, a) : a;
}

bool begin(const DmaGpuLlOps* ops, void* ctx, uint32_t a, uint32_t n) {
  return ops->begin_node ? ops->begin_node(ctx, a, n) != 0 : true;
}

void walk_step(DmaGpuLl* w, const DmaGpuLlOps* ops, void* ctx) {
  switch (w->phase) {
    case 1: {
      w->cur_addr = resolve(ops, ctx, w->cur_addr);
      const uint32_t header = ops->read_word(ctx, w->cur_addr);
      if (ops->observe_header) ops->observe_header(ctx, w->cur_addr, header);
      ++w->nodes;
      ++w->words;
      w->node_words = header >> 24;
      w->node_pos = 0;
      w->next_addr = header & kEndLink;
      if (w->node_words > 0) {
        w->emit = begin(ops, ctx, w->cur_addr, w->node_words) ? 1 : 0;
        w->phase = 3;
        return;
      }
      w->ot_rank = w->ot_rank == -1 ? 0 : w->ot_rank + 1;
      w->emit = begin(ops, ctx, w->cur_addr, 0) ? 1 : 0;
      if (w->next_addr == kEndLink)
        finish(w, ops, ctx);
      else
        w->cur_addr = resolve(ops, ctx, w->next_addr);
      return;
    }
    case 2:
      w->emit = begin(ops, ctx, w->cur_addr, w->node_words) ? 1 : 0;
      w->phase = 3;
      return;
    case 3: {
      const uint32_t a = resolve(ops, ctx, w->cur_addr + 4 + 4 * w->node_pos);
      if (w->emit) {
        const uint32_t word = ops->read_word(ctx, a);
        if (ops->emit_word) ops->emit_word(ctx, a, word);
      }
      ++w->node_pos;
      ++w->words;
      if (w->node_pos < w->node_words) return;
      if (w->next_addr == kEndLink) {
        finish(w, ops, ctx);
      } else {
        w->phase = 1;
        w->cur_addr = resolve(ops, ctx, w->next_addr);
      }
      return;
    }
    default:
      w->error = 1;
      finish(w, ops, ctx);
      return;
  }
}

void step(DmaGpuLl* w, const DmaGpuLlOps* ops, void* ctx) {
  walk_step(w, ops, ctx);
  // A list that keeps linking back into itself ends at its step limit
  // instead of holding the machine for ever.
  if (w->active && w->step_limit != 0 && w->words >= w->step_limit) {
    w->error = 1;
    finish(w, ops, ctx);
  }
}

}  // namespace

void dma_gpu_ll_start(DmaGpuLl* walk, uint32_t address, uint32_t step_limit) {
  *walk = DmaGpuLl{};
  walk->active = 1;
  walk->phase = 1;
  walk->start_addr = walk->cur_addr = address;
  walk->countdown = 1;
  walk->step_limit = step_limit;
  walk->ot_rank = -1;
}

void dma_gpu_ll_cancel(DmaGpuLl* walk) { *walk = DmaGpuLl{}; }

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLl* walk) {
  if (!walk->active) return 0xFFFFFFFFu;
  return walk->countdown ? walk->countdown : 1;
}

void dma_gpu_ll_advance(DmaGpuLl* walk, uint32_t cycles, const DmaGpuLlOps* ops, void* ctx) {
  if (!walk->active || cycles == 0 || !ops || !ops->read_word) return;
  if (cycles < walk->countdown) {
    walk->countdown -= cycles;
    return;
  }
  uint32_t budget = cycles - walk->countdown;
  step(walk, ops, ctx);
  while (walk->active && budget > 0) {
    --budget;
    step(walk, ops, ctx);
  }
  if (walk->active) walk->countdown = 1;
}

namespace psx_dma {
namespace {

// ---- Host draw ranges ----

struct HostDrawRange {
  uint32_t base;
  uint32_t size;
};
HostDrawRange s_host_draw[2];
const uint8_t* s_host_draw_view[2];
uint64_t s_host_draw_nodes = 0;
uint64_t s_host_draw_words = 0;

int host_range_of(uint32_t a) {
  for (int r = 0; r < 2; ++r) {
    const HostDrawRange& h = s_host_draw[r];
    if (h.size >= 4 && s_host_draw_view[r] && a >= h.base &&
        static_cast<uint64_t>(a) <= static_cast<uint64_t>(h.base) + h.size - 4)
      return r;
  }
  return -1;
}

uint32_t view_word(int r, uint32_t a) {
  const uint8_t* p = s_host_draw_view[r] + (a - s_host_draw[r].base);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// ---- Statistics ----

GpuOtStats gpu_ot_stats;
uint64_t gpu_ot_start_cycle = 0;
uint64_t gpu_ot_polls_this_walk = 0;
DmaHoldStats s_hold_stats;
DmaHoldRecord s_hold_ring[kDmaHoldRing];
const psx::FillingStorage kHoldStorage(s_hold_ring, sizeof s_hold_ring);

uint32_t sat32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// ---- The operations that feed the GPU ----

uint32_t gpu_ll_resolve_address(void*, uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }

uint32_t gpu_ll_read_word(void*, uint32_t a) {
  const int r = host_range_of(a);
  if (r >= 0) return view_word(r, a);
  uint32_t word;
  return psx_read_word_plain_ram(a, &word) ? word : psx_read_word(a);
}

void gpu_ll_observe_header(void*, uint32_t a, uint32_t header) {
  gpu_ws_validate_linked_list_header(a, header);
}

int gpu_ll_begin_node(void*, uint32_t a, uint32_t n) {
  gpu_ws_validate_linked_list_node(a, n);
  gpu_set_gp0_linked_list_node(a, n);
  return 1;
}

void gpu_ll_emit_word(void*, uint32_t a, uint32_t word) {
  g_dma_cur_madr = a;
  gpu_set_gp0_source(a);
  gpu_write_gp0(word);
}

void gpu_ll_complete(void*, int error) {
  const DmaGpuLl& w = gpu_linked_list;
  GpuOtStats& s = gpu_ot_stats;
  ++s.completes;
  s.nodes_last = w.nodes;
  s.words_last = w.words;
  if (w.nodes > s.nodes_max) s.nodes_max = w.nodes;
  if (w.words > s.words_max) s.words_max = w.words;
  s.cycles_last = psx_get_cycle_count() - gpu_ot_start_cycle;
  if (s.cycles_last > s.cycles_max) s.cycles_max = s.cycles_last;
  g_gpu_links.debug->gpu_timeline_note(5, w.nodes, w.words);
  channels[2].madr = error ? w.cur_addr & 0xFFFFFFu : 0xFFFFFFu;
  gpu_ws_end_linked_list();
  complete_transfer(2);
}

bool walk_may_run() {
  return gpu_linked_list.active && (channels[2].chcr & kBusy) && channel_enabled(2);
}

// While the walk holds the CPU (hold_cpu), nothing reads the list's words or
// sees the walk's steps but the walk itself: no guest code runs, and the
// steps only feed GP0. When GP0 takes the words untimed, no other transfer of
// the unit runs beside the walk and the list lies in RAM, the walk's next
// event is its end (counted over the list's headers as they stand), and the
// service moves its steps in one go, each at its own cycle. Another device's
// event still comes first where it falls; after it the list is counted
// again.
bool s_walk_held = false;

bool held_walk_streams() {
  return s_walk_held && dma_spans_on() && walk_may_run() && s_host_draw[0].size == 0 && s_host_draw[1].size == 0 &&
         !gpu_block.active && !mdec_async[0].active && !mdec_async[1].active && !cdrom_async.active &&
         !dsm_source_mode() && !g_psx_render_pass_active && *g_psx_links.exec->g_ls_mode == 0 &&
         gpu_queue_untimed();
}

// Cycles until the walk's end as the list stands, counted step by step as
// walk_step takes them (at most kMaxCount; short of the end where a header
// lies outside RAM).
uint32_t held_walk_cycles() {
  constexpr uint32_t kMaxCount = 0x100000u;
  const DmaGpuLl& w = gpu_linked_list;
  uint8_t phase = w.phase;
  uint32_t cur = w.cur_addr, next = w.next_addr, n = w.node_words, pos = w.node_pos, words = w.words;
  uint32_t steps = 0;
  for (;;) {
    if (steps >= kMaxCount) break;
    if (phase == 1) {
      // A header the GPU-DMA arena answers lies above RAM; one in RAM is an
      // aligned RAM index, read as the peek reads it.
      const uint32_t a = gpu_ll_resolve_address(nullptr, cur);
      if (a > g_psx_ram_size - 4) break;
      uint32_t header;
      std::memcpy(&header, g_psx_ram + a, 4);
      ++steps;
      ++words;
      n = header >> 24;
      pos = 0;
      next = header & kEndLink;
      if (n > 0) {
        phase = 3;
      } else if (next == kEndLink) {
        break;
      } else {
        cur = next;
      }
    } else if (phase == 2) {
      ++steps;
      phase = 3;
    } else if (phase == 3) {
      // The node's words to its last, a step each, taken at once: the count's
      // cap stops them before a step, the step limit after the step that
      // reaches it.
      const uint32_t left = pos < n ? n - pos : 1;
      uint32_t k = std::min(left, kMaxCount - steps);
      bool stop = k < left;
      if (w.step_limit != 0) {
        const uint32_t to_limit = w.step_limit > words ? w.step_limit - words : 1;
        if (to_limit <= k) {
          k = to_limit;
          stop = true;
        }
      }
      steps += k;
      words += k;
      pos += k;
      if (stop || next == kEndLink) break;
      phase = 1;
      cur = next;
      continue;
    } else {
      ++steps;
      break;
    }
    if (w.step_limit != 0 && words >= w.step_limit) break;
  }
  if (steps == 0) return dma_gpu_ll_cycles_to_event(&w);
  return (w.countdown ? w.countdown : 1) + (steps - 1);
}

bool fifo_blocks_walk() { return gpu_linked_list.phase == 3 && !gpu_queue_has_space(); }

// Moves guest time forward by c cycles and brings the devices (the walk
// among them) to the present.
void move_clock(uint32_t c) {
  psx_advance_cycles(c);
  psx_devices_service_to_now();
}

// Inside a hold: walks whole nodes that lie in a host draw range at once,
// without moving time. True when it advanced the walk.
bool host_draw_fast_step() {
  DmaGpuLl& w = gpu_linked_list;
  if (s_host_draw[0].size == 0 && s_host_draw[1].size == 0) return false;
  if (w.phase < 1 || w.phase > 3) return false;
  const uint32_t a = psx_mod_gpu_dma_resolve_address(w.cur_addr);
  const int r = host_range_of(a);
  if (r < 0) return false;
  const uint64_t end = static_cast<uint64_t>(s_host_draw[r].base) + s_host_draw[r].size;
  const uint32_t n = view_word(r, a) >> 24;
  if ((static_cast<uint64_t>(n) + 1) * 4 > end - a) return false;
  uint32_t steps;
  if (n == 0) {
    if (w.phase != 1) return false;
    steps = 1;
  } else {
    // Only nodes of whole packets the fast path knows.
    for (uint32_t i = 0; i < n;) {
      const uint32_t op = view_word(r, a + 4 + 4 * i) >> 24;
      uint32_t len;
      if (op >= 0xE1 && op <= 0xE6) {
        len = 1;
      } else if (op >= 0x20 && op <= 0x3F) {
        const bool quad = op & 8;
        len = (op & 0x10) ? (quad ? 8 : 6) : (quad ? 5 : 4);
        if (op & 4) len += quad ? 4 : 3;
      } else {
        return false;
      }
      if (len > n - i) return false;
      i += len;
    }
    if (w.phase == 1)
      steps = n + 1;
    else if (w.node_pos < n)
      steps = n - w.node_pos;
    else
      return false;
  }
  const uint32_t words_before = w.words;
  const uint32_t pay = w.countdown ? w.countdown : 1;
  dma_gpu_ll_advance(&w, steps - 1 + pay, &gpu_ll_ops, nullptr);
  ++s_host_draw_nodes;
  s_host_draw_words += w.words - words_before;
  return true;
}

// Holds the guest CPU while the walk runs: the clock moves straight to each
// step of the walk (to the walk's or another device's next event while the
// held walk streams) until it ends or stalls.
void hold_cpu() {
  DmaGpuLl& w = gpu_linked_list;
  const uint64_t start_cycle = psx_get_cycle_count();
  const auto wall_start = std::chrono::steady_clock::now();
  const uint32_t start_words = w.words;
  uint32_t steps = 0;
  s_walk_held = true;
  bool deadline_set = false;
  while (w.active) {
    if (!(channels[2].chcr & kBusy) || !channel_enabled(2) || w.nodes > 524287 ||
        fifo_blocks_walk())
      break;
    if (host_draw_fast_step()) continue;
    const uint32_t words_before = w.words;
    uint32_t cycles = dma_gpu_ll_cycles_to_event(&w);
    if (held_walk_streams()) {
      // The devices asked at the present set the deadline: no event of
      // theirs or of the walk lies before it.
      if (!deadline_set) psx_devices_service_to_now();
      deadline_set = true;
      const uint64_t now = psx_get_cycle_count();
      if (psx_next_service_cycle > now) cycles = static_cast<uint32_t>(std::min<uint64_t>(psx_next_service_cycle - now, held_walk_cycles()));
    }
    move_clock(cycles);
    ++steps;
    if (!w.active || w.words == words_before) break;
  }
  s_walk_held = false;
  const uint64_t held = psx_get_cycle_count() - start_cycle;
  const uint64_t us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - wall_start)
                                                .count());
  const bool in_exc = psx_get_in_exception() != 0;
  DmaHoldStats& s = s_hold_stats;
  DmaHoldRecord& rec = s_hold_ring[s.count & (kDmaHoldRing - 1)];
  rec = DmaHoldRecord{};
  rec.seq = s.count;
  rec.cycle = start_cycle;
  rec.held_cycles = sat32(held);
  rec.words = w.words - start_words;
  rec.steps = steps;
  rec.host_us = sat32(us);
  rec.frame = frame_low();
  rec.kick_pc = last_store_pc();
  rec.madr = channels[2].madr;
  rec.in_exc = in_exc ? 1 : 0;
  rec.still_active = w.active ? 1 : 0;
  ++s.count;
  s.held_cycles += held;
  s.host_us += us;
  s.words += w.words - start_words;
  s.steps += steps;
  if (in_exc) {
    ++s.exc_count;
    s.exc_held_cycles += held;
    s.exc_host_us += us;
  }
}

}  // namespace

void gpu_ll_kick() {
  DmaChannel& c = channels[2];
  const uint32_t pc = last_store_pc();
  s_dma_ch_initiator_pc[2] = pc;
  DmaContextScope ctx(2, c.madr, c.bcr, pc);
  DmaGpuLl& w = gpu_linked_list;
  if (!w.active) {
    if ((c.madr & 0x800000u) &&
        !psx_mod_gpu_dma_memory_contains((c.madr & 0xFFFFFCu) | 0x80000000u, 4)) {
      // Bus error: the list lies outside everything channel 2 can read.
      const uint32_t old = dicr;
      c.chcr &= ~(kBusy | kTrigger);
      dicr |= 0x8000u;
      raise_on_master_edge(old);
      return;
    }
    const uint32_t addr = psx_mod_gpu_dma_resolve_address(c.madr);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(addr);
    dma_gpu_ll_start(&w, addr, kDmaGpuLlStepLimit);
    g_gpu_links.debug->gpu_timeline_note(4, addr, 0);
    g_psx_links.debug->event_ring_record_aux(8, 2, c.chcr);
    ++gpu_ot_stats.starts;
    gpu_ot_polls_this_walk = 0;
    gpu_ot_start_cycle = psx_get_cycle_count();
  } else if (c.madr != w.cur_addr) {
    ++gpu_ot_stats.starts_dropped;
  }
  psx_next_service_cycle = 0;
  // A render pass draws the whole list at once, without guest time.
  while (w.active && g_psx_render_pass_active)
    dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
  if (psx_in_device_service || *g_psx_links.exec->g_ls_replay_active || g_psx_guest_time_frozen)
    return;
  hold_cpu();
}

void gpu_ll_service(uint32_t cycles) {
  DmaGpuLl& w = gpu_linked_list;
  if (!walk_may_run()) return;
  DmaContextScope ctx(2, w.cur_addr, channels[2].bcr, s_dma_ch_initiator_pc[2]);
  // Each step of the walk is taken with the clock at its own cycle.
  const uint64_t end = psx_cycle_count;
  uint64_t at = end - cycles;
  uint32_t budget = cycles;
  while (budget > 0 && w.active && !fifo_blocks_walk()) {
    const uint32_t next = dma_gpu_ll_cycles_to_event(&w);
    const uint32_t step = next < budget ? next : budget;
    at += step;
    psx_cycle_count = at;
    dma_gpu_ll_advance(&w, step, &gpu_ll_ops, nullptr);
    budget -= step;
  }
  psx_cycle_count = end;
}

uint32_t gpu_ll_next_event() {
  if (!walk_may_run()) return kNoEvent;
  if (fifo_blocks_walk()) return gpu_queue_cycles_to_event();
  if (held_walk_streams()) return held_walk_cycles();
  return dma_gpu_ll_cycles_to_event(&gpu_linked_list);
}

void gpu_ll_chcr_write(uint32_t value, uint32_t mask) {
  DmaChannel& c = channels[2];
  DmaGpuLl& w = gpu_linked_list;
  const uint32_t old = c.chcr;
  const uint32_t merged = (old & ~mask) | (value & mask);
  if (!(mask & kBusy) || (!(old & kBusy) && !(value & kBusy))) {
    c.chcr = merged;
    return;
  }
  if (channel_enabled(2) && !(value & kBusy) && w.phase == 3) {
    // A stop in the middle of a node first lets the node's remaining words
    // reach the GPU.
    const uint32_t node = w.cur_addr;
    while (w.active && w.phase == 3 && w.cur_addr == node) {
      const bool space = gpu_queue_has_space() != 0;
      const uint32_t cycles = space ? 1 : gpu_queue_cycles_to_event();
      if (cycles == kNoEvent) {
        psx_next_service_cycle = 0;
        c.chcr = merged;
        c.madr = w.cur_addr & 0xFFFFFFu;
        return;
      }
      const uint32_t words_before = w.words;
      move_clock(cycles);
      // Time that cannot move (a frozen clock, a service in progress) must
      // not spin here: the node then stays where it is.
      if (space && w.words == words_before) break;
    }
    if (w.active && w.phase == 1) c.madr = w.cur_addr & 0xFFFFFFu;
  }
  if (old & kBusy) {
    c.chcr = merged;
    if (merged & kBusy)
      try_execute(2);
    else
      cancel_async_transfer(2);
    return;
  }
  if ((merged & kBusy) && (sync_mode(merged) != 2 || c.madr != w.cur_addr))
    cancel_async_transfer(2);
  c.chcr = merged;
  if (merged & kBusy)
    try_execute(2);
  else
    cancel_async_transfer(2);
}

void gpu_ll_cancel_walk() {
  const DmaGpuLl& w = gpu_linked_list;
  GpuOtStats& s = gpu_ot_stats;
  GpuOtCancel& e = s.cancel_ring[s.cancel_ring_count & 7];
  e.pc = last_store_pc();
  e.chcr = channels[2].chcr;
  e.nodes = w.nodes;
  e.words = w.words;
  e.cycles = sat32(psx_get_cycle_count() - gpu_ot_start_cycle);
  e.polls = sat32(gpu_ot_polls_this_walk);
  ++s.cancel_ring_count;
  ++s.cancels;
  gpu_ws_end_linked_list();
  dma_gpu_ll_cancel(&gpu_linked_list);
}

void gpu_ll_reset() {
  dma_gpu_ll_cancel(&gpu_linked_list);
  for (int r = 0; r < 2; ++r) {
    s_host_draw[r] = HostDrawRange{};
    s_host_draw_view[r] = nullptr;
  }
}

void gpu_ll_note_chcr_read(uint64_t n) {
  gpu_ot_stats.reads_total += n;
  if (gpu_linked_list.active) {
    gpu_ot_stats.reads_in_walk += n;
    gpu_ot_polls_this_walk += n;
  }
}

}  // namespace psx_dma

using namespace psx_dma;

const DmaGpuLlOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                                gpu_ll_begin_node, gpu_ll_emit_word, gpu_ll_complete};

int psx_mod_set_host_gpu_draw_range(uint32_t index, uint32_t address, uint32_t size) {
  if (index > 1 || address > 0xBFFFFFFFu) return 0;
  if (g_gpu_links.mod->psx_mod_host_output_scope()) return 0;
  if (size == 0) {
    s_host_draw[index] = HostDrawRange{};
    s_host_draw_view[index] = nullptr;
    return 1;
  }
  if ((address & 3) || (size & 3)) return 0;
  if (!psx_mod_gpu_dma_memory_contains(address, size)) return 0;
  const uint8_t* view = psx_mod_gpu_dma_read_view(address, size);
  if (!view) return 0;
  s_host_draw[index] = HostDrawRange{address & 0xFFFFFFu, size};
  s_host_draw_view[index] = view;
  return 1;
}

GpuOtStats* dma_debug_get_gpu_ot_stats(GpuOtStats* dst) {
  if (!dst) return nullptr;
  *dst = gpu_ot_stats;
  dst->active = gpu_linked_list.active ? 1 : 0;
  dst->initiator_pc = s_dma_ch_initiator_pc[2];
  return dst;
}

void dma_debug_get_gpu_hold(DmaHoldStats* stats, const DmaHoldRecord** ring) {
  if (stats) *stats = s_hold_stats;
  if (ring) *ring = s_hold_ring;
}

void dma_debug_host_draw(uint64_t* nodes, uint64_t* words) {
  if (nodes) *nodes = s_host_draw_nodes;
  if (words) *words = s_host_draw_words;
}
