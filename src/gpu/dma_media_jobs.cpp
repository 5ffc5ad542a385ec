// The DMA controller: registers, the DICR interrupt rule, starting and
// stopping channels, the transfers of every channel but the channel 2 linked
// list (dma_gpu_ll.cpp), completion timing, the device service and the
// diagnostics records.
#include "gpu/dma_media_jobs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "base/zero_pages.h"
#include "cdrom/cdrom.h"
#include "cdrom/spu.h"
#include "core/crash_trace.h"
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/timers_source.h"
#include "exec/overlay_capture.h"
#include "gpu/dma_gpu_ll.h"
#include "gpu/dma_internal.h"
#include "gpu/dma_source.h"
#include "gpu/gpu.h"
#include "gpu/gpu_links.h"
#include "gpu/mdec.h"

int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t s_dma_ch_initiator_pc[7] = {};

namespace {
// PSX_DMA_SPANS=0: every transfer's word or step is an event of its own, as
// before the spans (the same results, for comparisons).
bool s_spans_off_for_tests = false;
}  // namespace

namespace psx_dma {

bool dma_spans_on() {
  static const bool on = psx::env_first("PSX_DMA_SPANS") != '0';
  return on && !s_spans_off_for_tests;
}

DmaChannel channels[7];
uint32_t dpcr = 0x07654321u;
uint32_t dicr = 0;
DmaAsyncTransfer mdec_async[2];
DmaAsyncTransfer gpu_block;
DmaAsyncTransfer cdrom_async;
DmaDelayedCompletion delayed_complete[7];

namespace {

constexpr uint32_t kDmaBase = 0x1F801080u;
constexpr uint32_t kDpcrAddr = 0x1F8010F0u;
constexpr uint32_t kDicrAddr = 0x1F8010F4u;
constexpr uint32_t kInsaneWords = 524288;
constexpr uint32_t kSpuCyclesPerWord = 48;
// Event-ring kinds of the diagnostics.
constexpr uint32_t kEvKick = 5, kEvDone = 6, kEvSched = 8, kEvEnq = 9, kEvDeq = 10;

DmaTraceRecord s_trace[kDmaTraceRing];
const psx::FillingStorage kTraceStorage(s_trace, sizeof s_trace);
// Whether a record was written since the ring was last cleared: a ring still
// all zero (as it is at start-up) is not cleared again.
bool s_trace_written = false;
// Set by dma_found_idle when nothing is in flight; cleared by everything that
// can start a transfer (register writes, dma_init).
bool s_idle_known = false;
// The CD source machine moves channel 3's words itself (chosen at dma_init).
bool s_cd_source_machine = false;
uint64_t dma_trace_seq = 0;

DmaTraceRecord& next_trace_record() {
  DmaTraceRecord& r = s_trace[dma_trace_seq & (kDmaTraceRing - 1)];
  s_trace_written = true;
  r = DmaTraceRecord{};
  r.seq = dma_trace_seq++;
  r.cycle = psx_get_cycle_count();
  r.frame = frame_low();
  r.dpcr = dpcr;
  r.func = g_debug_current_func_addr;
  r.pc = g_debug_last_store_pc;
  return r;
}

uint32_t ram_start(uint32_t madr) { return madr & g_psx_ram_mask & 0x7FFFFCu; }
uint32_t ram_step(uint32_t addr, uint32_t chcr) {
  return ((chcr & kStepBack) ? addr - 4 : addr + 4) & g_psx_ram_mask & 0x7FFFFFu;
}

// Words a started transfer moves, from its BCR and CHCR.
uint32_t transfer_words(int ch) {
  const DmaChannel& c = channels[ch];
  const uint32_t size = c.bcr & 0xFFFFu;
  const uint32_t count = c.bcr >> 16;
  if (sync_mode(c.chcr) == 1) return (size ? size : 65536u) * (count ? count : 1u);
  if (ch == 3 && size == 0) return cdrom_dma_sector_word_count();
  return size ? size : 65536u;
}

void schedule_completion(int ch, uint32_t words, uint32_t cycles) {
  delayed_complete[ch] = DmaDelayedCompletion{1, words, cycles};
  g_psx_links.debug->event_ring_record_aux(kEvSched, static_cast<uint32_t>(ch), channels[ch].chcr);
}

// ---- Channel 3: sector data from the drive into RAM ----

// min(words x 4, RAM size - address): the bytes a transfer from `addr` can
// land in RAM.
uint32_t cd_ram_span(uint32_t addr, uint32_t words) {
  const uint64_t want = static_cast<uint64_t>(words) * 4;
  const uint64_t room = addr < g_psx_ram_size ? g_psx_ram_size - addr : 0;
  return static_cast<uint32_t>(want < room ? want : room);
}

void advance_cdrom_channel(uint32_t cycles) {
  DmaChannel& c = channels[3];
  // The CD source machine moves the words of its transfers itself.
  if (s_cd_source_machine) return;
  if (!cdrom_async.active || !(c.chcr & kBusy) || !channel_enabled(3) || (c.chcr & kFromRam) ||
      !cdrom_dma_ready())
    return;
  DmaContextScope ctx(3, c.madr, c.bcr, s_dma_ch_initiator_pc[3]);
  uint64_t budget;
  if (static_cast<uint64_t>(cdrom_async.cycles_accum) + cycles > 0xFFFFFFFFu) {
    cdrom_async.cycles_accum = 0xFFFFFFFFu;
    budget = UINT64_MAX;
  } else {
    cdrom_async.cycles_accum += cycles;
    budget = cdrom_async.cycles_accum;
  }
  uint32_t addr = ram_start(c.madr);
  if (cdrom_async.remaining_words == cdrom_async.requested_words) {
    if (budget == 0) return;
    // Compiled code about to be overwritten by the load is kept first.
    if (!cd_protected_window(addr)) overlay_capture_before_dma(addr, cd_ram_span(addr, cdrom_async.requested_words));
  }
  uint32_t moved = 0;
  while (cdrom_async.remaining_words > 0 && moved < budget && cdrom_dma_ready()) {
    const uint32_t word = cdrom_dma_read();
    g_dma_cur_madr = addr;
    psx_write_word(addr, word);
    cdrom_dma_history_word(word);
    dirty_ram_mark_executable_range(addr, 4);
    addr = ram_step(addr, c.chcr);
    --cdrom_async.remaining_words;
    ++moved;
  }
  if (moved == 0) return;
  cdrom_async.cycles_accum -= moved;
  c.madr = addr;
  if (cdrom_async.remaining_words == 0) finish_async_cdrom_transfer(addr);
}

// ---- Channels 0 and 1: the MDEC ----

void end_mdec_transfer(int ch) {
  if (ch == 0)
    mdec_debug_dma_in_end(channels[0].madr, mdec_async[0].requested_words);
  else
    mdec_debug_dma_out_end();
  cancel_async_transfer(ch);
  complete_transfer(ch);
}

// An MDEC transfer runs on channel ch (the channel's advance does nothing
// otherwise).
inline bool mdec_may_run(int ch) {
  return mdec_async[ch].active && (channels[ch].chcr & kBusy) && channel_enabled(ch);
}

void advance_mdec_channel(int ch, uint32_t cycles) {
  DmaAsyncTransfer& rec = mdec_async[ch];
  DmaChannel& c = channels[ch];
  if (!mdec_may_run(ch)) return;
  const bool from_ram = (c.chcr & kFromRam) != 0;
  if ((ch == 0) != from_ram) {
    end_mdec_transfer(ch);
    return;
  }
  if (ch == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) return;
  const uint32_t cost = ch == 0 ? 1 : 14;
  uint32_t allowance;
  if (static_cast<uint64_t>(rec.cycles_accum) + cycles > 0xFFFFFFFFu) {
    rec.cycles_accum = 0xFFFFFFFFu;
    allowance = 0xFFFFFFFFu;
  } else {
    rec.cycles_accum += cycles;
    allowance = rec.cycles_accum / cost;
    // Words move in batches of at least 32 (or the rest).
    const uint32_t batch = rec.remaining_words < 32 ? rec.remaining_words : 32;
    if (allowance < batch) return;
  }

  uint32_t addr = ram_start(c.madr);
  uint32_t moved = 0;
  if (ch == 0 && !(c.chcr & kStepBack)) {
    // Ascending input: runs of words straight from guest RAM.
    while (rec.remaining_words > 0 && moved < allowance && mdec_dma_write_ready()) {
      const uint32_t left_in_ram = addr < g_psx_ram_size ? (g_psx_ram_size - addr) / 4 : 0;
      if (left_in_ram == 0) break;
      uint32_t n = allowance - moved;
      if (n > rec.remaining_words) n = rec.remaining_words;
      if (n > left_in_ram) n = left_in_ram;
      const uint32_t* src = reinterpret_cast<const uint32_t*>(memory_get_ram_ptr() + addr);
      const uint32_t took = mdec_dma_write_words(src, n);
      if (took == 0) break;
      moved += took;
      rec.remaining_words -= took;
      addr = (addr + 4 * took) & g_psx_ram_mask & 0x7FFFFFu;
    }
  } else if (ch == 0) {
    while (rec.remaining_words > 0 && moved < allowance && mdec_dma_write_ready()) {
      mdec_dma_write_word(psx_read_word(addr));
      addr = ram_step(addr, c.chcr);
      --rec.remaining_words;
      ++moved;
    }
  } else {
    DmaContextScope ctx(1, c.madr, c.bcr, s_dma_ch_initiator_pc[1]);
    // Ascending output from the built-in decoder: blocks of words at once
    // where the store path allows (the same effects as word by word).
    const bool blocks = !(c.chcr & kStepBack) && !mdec_source_active();
    while (rec.remaining_words > 0 && moved < allowance && mdec_dma_read_ready()) {
      if (blocks) {
        uint32_t buf[256];
        uint32_t n = allowance - moved;
        if (n > rec.remaining_words) n = rec.remaining_words;
        if (n > 256) n = 256;
        n = psx_dma_ram_block_words(addr, n);
        if (n > 0) {
          const uint32_t got = mdec_dma_read_words(buf, n);
          psx_dma_store_ram_words(addr, buf, got);
          g_dma_cur_madr = addr + 4 * (got - 1);
          addr = (addr + 4 * got) & g_psx_ram_mask & 0x7FFFFFu;
          rec.remaining_words -= got;
          moved += got;
          continue;
        }
      }
      g_dma_cur_madr = addr;
      psx_write_word(addr, mdec_dma_read_word());
      addr = ram_step(addr, c.chcr);
      --rec.remaining_words;
      ++moved;
    }
  }
  if (moved == 0) return;
  rec.cycles_accum -= moved * cost;
  c.madr = addr;
  if (rec.remaining_words == 0) end_mdec_transfer(ch);
}

// ---- Channel 2 block transfers ----

// A block streams a word a cycle. While it is the only transfer of our own,
// GP0 takes its words untimed and its source words lie in RAM in one run,
// the unit's next event is the block's end instead of its next word: the
// words move at the services between, each read and delivered with the
// clock at its own cycle, and every store into the words still to read
// (psx_dma_source_watch_set) brings the unit to the present first. Nothing
// else sees a word before its service: the unit's registers and GPUSTAT
// bring it along when read (MADR is not stationary meanwhile), and no other
// device's advance reads the GPU's state.
bool gpu_block_streams_alone() {
  return dma_spans_on() && gpu_block.active && (channels[2].chcr & kBusy) && g_dma_source_hi != g_dma_source_lo &&
         !mdec_async[0].active && !mdec_async[1].active && !cdrom_async.active && !gpu_linked_list.active &&
         !dsm_source_mode() && !g_psx_render_pass_active && *g_psx_links.exec->g_ls_mode == 0 &&
         gpu_queue_untimed();
}

}  // namespace

// The RAM words a started block still reads, watched (nothing when they do
// not lie in one run of RAM without a wrap).
void gpu_block_rewatch() {
  psx_dma_source_watch_clear();
  const DmaChannel& c = channels[2];
  if (!gpu_block.active || gpu_block.remaining_words == 0) return;
  const uint64_t addr = c.madr & 0x1FFFFCu;
  const uint64_t span = static_cast<uint64_t>(gpu_block.remaining_words) * 4;
  if ((c.chcr & kStepBack) && span > addr + 4) return;
  const uint64_t lo = (c.chcr & kStepBack) ? addr + 4 - span : addr;
  const uint64_t hi = lo + span;
  if (hi > 0x200000u || (lo & g_psx_ram_mask) != lo || ((hi - 1) & g_psx_ram_mask) != hi - 1) return;
  psx_dma_source_watch_set(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
}

namespace {

void advance_gpu_block(uint32_t cycles) {
  DmaChannel& c = channels[2];
  if (!gpu_block.active || !channel_enabled(2) || !(c.chcr & kBusy)) return;
  DmaContextScope ctx(2, c.madr, c.bcr, s_dma_ch_initiator_pc[2]);
  // Word i of the step moves at its own cycle, the clock reading it then.
  const uint64_t end = psx_cycle_count;
  const uint64_t first = end - cycles + 1;
  // Pixel data of an upload streaming alone goes to GP0 in runs straight from
  // RAM (nothing reads the clock or the words' own reads: no read watch), up
  // to the word before the block's last or the upload's.
  const bool runs = !(c.chcr & kStepBack) && gpu_block_streams_alone() &&
                    *g_psx_links.debug->g_ram_read_watch_active == 0;
  for (uint32_t i = 0; i < cycles && gpu_block.remaining_words > 0; ++i) {
    if (runs && gpu_block.remaining_words > 1) {
      const uint32_t addr = c.madr & 0x1FFFFCu;
      const uint32_t index = addr & g_psx_ram_mask;
      uint32_t n = std::min(cycles - i, gpu_block.remaining_words - 1);
      if (index == addr && index < g_psx_ram_size) n = std::min(n, (g_psx_ram_size - index) / 4);
      else n = 0;
      n = std::min<uint32_t>(n, (0x200000u - addr) / 4);
      const uint32_t took =
          n > 1 ? gpu_write_gp0_pixel_words(reinterpret_cast<const uint32_t*>(memory_get_ram_ptr() + index), n) : 0;
      if (took > 0) {
        const uint32_t last = addr + 4 * (took - 1);
        g_dma_cur_madr = last;
        gpu_set_gp0_source(last);
        c.madr = (last + 4) & 0x1FFFFCu;
        gpu_block.remaining_words -= took;
        i += took - 1;
        continue;
      }
    }
    psx_cycle_count = first + i;
    if (!gpu_queue_has_space()) break;
    const uint32_t addr = c.madr & 0x1FFFFCu;
    g_dma_cur_madr = addr;
    gpu_set_gp0_source(addr);
    gpu_write_gp0(psx_read_word(addr));
    c.madr = ((c.chcr & kStepBack) ? addr - 4 : addr + 4) & 0x1FFFFCu;
    if (--gpu_block.remaining_words == 0) {
      gpu_block.active = 0;
      psx_dma_source_watch_clear();
      complete_transfer(2);
      break;
    }
  }
  psx_cycle_count = end;
}

void advance_delayed_completions(uint32_t cycles) {
  if (!completion_pending()) return;
  for (int ch = 0; ch < 7; ++ch) {
    DmaDelayedCompletion& d = delayed_complete[ch];
    if (!d.pending) continue;
    if (d.cycles_left > cycles) {
      d.cycles_left -= cycles;
    } else {
      d = DmaDelayedCompletion{};
      complete_transfer(ch);
    }
  }
}

// ---- Starting a channel ----

[[noreturn]] void insane_length(int ch, uint32_t words) {
  const DmaChannel& c = channels[ch];
  char msg[160];
  std::snprintf(msg, sizeof msg,
                "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                ch, words, c.madr, c.bcr, c.chcr);
  psx_fatal_halt(msg);
}

void run_gpu_channel(uint32_t words) {
  DmaChannel& c = channels[2];
  if (c.chcr & kFromRam) {
    gpu_block = DmaAsyncTransfer{};
    gpu_block.active = 1;
    gpu_block.requested_words = gpu_block.remaining_words = words;
    gpu_block_rewatch();
    psx_next_service_cycle = 0;
    return;
  }
  if (sync_mode(c.chcr) != 1) {
    complete_transfer(2);
    return;
  }
  // GPUREAD to RAM: size x count words at once (no zero substitution).
  const uint32_t n = (c.bcr & 0xFFFFu) * (c.bcr >> 16);
  uint32_t addr = ram_start(c.madr);
  for (uint32_t i = 0; i < n; ++i) {
    g_dma_cur_madr = addr;
    psx_write_word(addr, gpu_read_gpuread());
    addr = ram_step(addr, c.chcr);
  }
  c.madr = addr;
  if (n == 0 || g_psx_render_pass_active)
    complete_transfer(2);
  else
    schedule_completion(2, n, n);
}

void run_spu_channel(uint32_t words) {
  DmaChannel& c = channels[4];
  const uint32_t start = ram_start(c.madr);
  uint32_t addr = start;
  const bool to_spu = (c.chcr & kFromRam) != 0;
  for (uint32_t i = 0; i < words; ++i) {
    g_dma_cur_madr = addr;
    if (to_spu)
      spu_dma_write(psx_read_word(addr));
    else
      psx_write_word(addr, spu_dma_read());
    addr = ram_step(addr, c.chcr);
  }
  c.madr = addr;
  audio_trace_event(to_spu ? 8 : 11, words, start);
  if (g_psx_render_pass_active) {
    complete_transfer(4);
    return;
  }
  const uint64_t cycles = static_cast<uint64_t>(words) * kSpuCyclesPerWord;
  schedule_completion(4, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles));
}

void run_pio_channel(uint32_t words) {
  DmaChannel& c = channels[5];
  uint32_t addr = ram_start(c.madr);
  for (uint32_t i = 0; i < words; ++i) {
    g_dma_cur_madr = addr;
    if (c.chcr & kFromRam)
      (void)psx_read_word(addr);
    else
      psx_write_word(addr, 0);
    addr = ram_step(addr, c.chcr);
  }
  c.madr = addr;
  complete_transfer(5);
}

// Ordering-table clear: each word links to the one below it, the last ends
// the list. Always downwards; MADR stays.
void run_otc_channel() {
  const DmaChannel& c = channels[6];
  const uint32_t size = c.bcr & 0xFFFFu;
  const uint32_t count = size ? size : 65536u;
  uint32_t addr = ram_start(c.madr);
  for (uint32_t i = 0; i < count; ++i) {
    g_dma_cur_madr = addr;
    psx_write_word(addr, i + 1 == count ? 0xFFFFFFu : (addr - 4) & 0xFFFFFFu);
    addr = (addr - 4) & g_psx_ram_mask & 0x7FFFFFu;
  }
  complete_transfer(6);
}

void run_mdec_channel(int ch, uint32_t words) {
  DmaAsyncTransfer& rec = mdec_async[ch];
  if (rec.active) return;
  rec = DmaAsyncTransfer{};
  rec.active = 1;
  rec.requested_words = rec.remaining_words = words;
  if (ch == 0)
    mdec_debug_dma_in_start(channels[0].madr);
  else
    mdec_debug_dma_out_start(channels[1].madr);
  rec.started = 1;
}

// ---- Register writes ----

void dicr_write(uint32_t value, uint32_t mask) {
  const uint32_t old = dicr;
  const uint32_t before = dicr_read();
  const uint32_t istat_before = i_stat;
  dicr = ((((old ^ value) & mask & 0x00FF807Fu) ^ old) & ~(value & mask & 0x7F000000u)) &
         0x7FFFFFFFu;
  raise_on_master_edge(old);
  DmaTraceRecord& r = next_trace_record();
  r.kind = kDmaTraceWrite;
  r.channel = 0xFFFFFFFFu;
  r.reg_address = kDicrAddr;
  r.value = value;
  r.mask = mask;
  r.dicr_before = before;
  r.dicr_after = dicr_read();
  r.i_stat_before = istat_before;
  r.i_stat_after = i_stat;
}

void chcr_write(int ch, uint32_t value, uint32_t mask) {
  if (ch == 2 && gpu_linked_list.active) {
    gpu_ll_chcr_write(value, mask);
    return;
  }
  DmaChannel& c = channels[ch];
  c.chcr = (c.chcr & ~mask) | (value & mask);
  if (!(mask & kBusy)) return;
  if (c.chcr & kBusy)
    try_execute(ch);
  else
    cancel_async_transfer(ch);
}

}  // namespace

uint32_t last_store_pc() { return g_debug_last_store_pc; }

uint32_t frame_low() {
  const uint64_t* frames = g_psx_links.host->s_frame_count;
  return frames ? static_cast<uint32_t>(*frames) : 0;
}

DmaContextScope::DmaContextScope(int ch, uint32_t madr, uint32_t bcr, uint32_t initiator_pc) {
  g_dma_cur_ch = ch;
  g_dma_cur_madr = madr;
  g_dma_cur_bcr = bcr;
  g_dma_initiator_pc = initiator_pc;
  ++g_dma_exec_depth;
}

DmaContextScope::~DmaContextScope() { --g_dma_exec_depth; }

void raise_on_master_edge(uint32_t old_dicr) {
  if (!master_flag(old_dicr) && master_flag(dicr)) psx_irq_raise(3, (dicr >> 24) & 0x7Fu);
}

void trace_dma(uint32_t kind, int ch, uint32_t words, uint32_t dicr_before,
               uint32_t i_stat_before) {
  DmaTraceRecord& r = next_trace_record();
  r.kind = kind;
  r.channel = static_cast<uint32_t>(ch);
  r.words = words;
  r.madr = channels[ch].madr;
  r.bcr = channels[ch].bcr;
  r.chcr = channels[ch].chcr;
  r.dicr_before = dicr_before;
  r.dicr_after = dicr_read();
  r.i_stat_before = i_stat_before;
  r.i_stat_after = i_stat;
}

void finish_async_cdrom_transfer(uint32_t final_addr) {
  cdrom_dma_history_close(final_addr, 1);
  const uint32_t begin = cdrom_async.start_addr;
  if (!(channels[3].chcr & kStepBack) && cdrom_async.requested_words != 0 && !cd_protected_window(begin)) {
    const uint32_t len = cd_ram_span(begin, cdrom_async.requested_words);
    const int32_t lba = cdrom_get_setloc_lba();
    if (lba >= 0) cd_dma_log_append(lba, begin, len);
    overlay_capture_on_dma(begin, len, memory_get_ram_ptr() + begin);
  }
  channels[3].madr = final_addr & 0xFFFFFFu;
  const uint32_t start = cdrom_async.start_addr;
  cdrom_async = DmaAsyncTransfer{};
  cdrom_async.start_addr = start;
  delayed_complete[3] = DmaDelayedCompletion{};
  complete_transfer(3);
}

void start_async_cdrom_transfer() {
  if (cdrom_async.active) return;
  const DmaChannel& c = channels[3];
  uint32_t w = c.bcr & 0xFFFFu;
  if (w == 0)
    w = cdrom_dma_sector_word_count();
  else if (sync_mode(c.chcr) == 1)
    w *= (c.bcr >> 16) ? (c.bcr >> 16) : 1u;
  cdrom_async = DmaAsyncTransfer{};
  cdrom_async.active = 1;
  cdrom_async.start_addr = ram_start(c.madr);
  cdrom_async.requested_words = cdrom_async.remaining_words = w;
  cdrom_dma_history_open();
  if (w == 0) finish_async_cdrom_transfer(c.madr);
}

void complete_transfer(int ch) {
  const uint32_t old = dicr;
  const uint32_t before = dicr_read();
  const uint32_t istat_before = i_stat;
  channels[ch].chcr &= 0xEEFFFFFFu;
  const uint32_t enable = 1u << (16 + ch);
  // In source-model mode the channel's enable alone flags it (the master
  // enable still decides the interrupt).
  if ((dicr & enable) && ((dicr & 0x800000u) || dsm_source_mode())) {
    dicr |= 1u << (24 + ch);
    raise_on_master_edge(old);
  }
  trace_dma(kDmaTraceComplete, ch, 0, before, istat_before);
  g_psx_links.debug->event_ring_record_aux(kEvDone, static_cast<uint32_t>(ch), channels[ch].chcr);
  g_psx_links.debug->event_ring_record_aux(kEvDeq, static_cast<uint32_t>(ch + 1), channels[ch].chcr);
}

void try_execute(int ch) {
  DmaChannel& c = channels[ch];
  if (!(c.chcr & kBusy)) return;
  const bool source_mode = dsm_source_mode() != 0;
  if (source_mode && ch == 5) return;
  if (const int row = dsm_kick_machine(ch); row >= 0) {
    dsm_start(row);
    return;
  }
  if (!channel_enabled(ch)) return;
  if (ch == 6 && !(c.chcr & kTrigger)) return;
  if (!source_mode) c.chcr &= ~kTrigger;
  const uint32_t words = transfer_words(ch);
  trace_dma(kDmaTraceStart, ch, words, dicr_read(), i_stat);
  g_psx_links.debug->event_ring_record_aux(kEvKick, static_cast<uint32_t>(ch), c.chcr);
  g_psx_links.debug->event_ring_record_aux(kEvEnq, static_cast<uint32_t>(ch + 1), words);
  if (ch == 2 && sync_mode(c.chcr) == 2) {
    if (c.chcr & kFromRam)
      gpu_ll_kick();
    else
      complete_transfer(2);
    return;
  }
  if (words > kInsaneWords) insane_length(ch, words);

  const uint32_t pc = last_store_pc();
  s_dma_ch_initiator_pc[ch] = pc;
  DmaContextScope ctx(ch, c.madr, c.bcr, pc);
  switch (ch) {
    case 0:
    case 1: run_mdec_channel(ch, words); break;
    case 2: run_gpu_channel(words); break;
    case 3:
      if (c.chcr & kFromRam)
        c.chcr &= ~(kBusy | kTrigger);
      else
        start_async_cdrom_transfer();
      break;
    case 4: run_spu_channel(words); break;
    case 5: run_pio_channel(words); break;
    case 6: run_otc_channel(); break;
    default: break;
  }
}

void cancel_async_transfer(int ch) {
  if (ch == 0 || ch == 1) mdec_async[ch] = DmaAsyncTransfer{};
  if (ch == 3) {
    if (cdrom_async.active) cdrom_dma_history_close(channels[3].madr, 0);
    const uint32_t start = cdrom_async.start_addr;
    cdrom_async = DmaAsyncTransfer{};
    cdrom_async.start_addr = start;
  }
  if (ch == 2) {
    gpu_block = DmaAsyncTransfer{};
    psx_dma_source_watch_clear();
    if (gpu_linked_list.active) gpu_ll_cancel_walk();
  }
  delayed_complete[ch] = DmaDelayedCompletion{};
}

}  // namespace psx_dma

using namespace psx_dma;

int dma_init() {
  s_idle_known = false;
  dsm_select_models();
  s_cd_source_machine = dsm_kick_machine(3) >= 0;
  std::memset(channels, 0, sizeof channels);
  mdec_async[0] = mdec_async[1] = gpu_block = cdrom_async = DmaAsyncTransfer{};
  psx_dma_source_watch_clear();
  for (DmaDelayedCompletion& d : delayed_complete) d = DmaDelayedCompletion{};
  gpu_ll_reset();
  dpcr = dsm_source_mode() ? 0 : 0x07654321u;
  dicr = 0;
  dma_debug_clear_trace();
  dma_debug_clear_cdrom_history();
  return 0;
}

uint32_t dma_read(uint32_t address) {
  const uint32_t off = address - kDmaBase;
  if (off < 0x70) {
    const DmaChannel& c = channels[off / 16];
    switch (off % 16) {
      case 0: return c.madr;
      case 4: return c.bcr;
      case 8:
        if (off / 16 == 2) gpu_ll_note_chcr_read(1);
        return c.chcr;
      case 12: return dsm_source_mode() ? c.chcr : 0;
      default: return 0;
    }
  }
  if (address == kDpcrAddr) return dpcr;
  if (address == kDicrAddr) return dicr_read();
  ++g_io_openbus_reads;
  return 0;
}

int dma_read_stationary(uint32_t address) {
  // The reference machines serve their rows on 128-cycle edges that are not
  // all events, and publish CPU read waits and halts as they go: their
  // registers are read pass by pass.
  if (dsm_source_mode()) return 0;
  // Our own transfers move their words, and complete, at the unit's events
  // (MDEC batches, a list's steps, a delayed completion when they are due);
  // until then they only count cycles. A GPU block moves channel 2's MADR a
  // word a cycle between its events. A read changes nothing but channel 2's
  // CHCR read counts. The two unused words are open bus (counted).
  if (address == kDmaBase + 0x20 && gpu_block.active) return 0;
  return address - kDmaBase < 0x70 || address == kDpcrAddr || address == kDicrAddr ? 1 : 0;
}

void dma_reads_repeated(uint32_t address, uint64_t n) {
  if (address == kDmaBase + 0x28) gpu_ll_note_chcr_read(n);
}

void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

namespace {

void write_register(uint32_t address, uint32_t value, uint32_t mask, bool source_mode) {
  const uint32_t off = address - kDmaBase;
  if (off < 0x70) {
    const int ch = static_cast<int>(off / 16);
    DmaChannel& c = channels[ch];
    switch (off % 16) {
      case 0: c.madr = ((c.madr & ~mask) | (value & mask)) & 0xFFFFFFu; break;
      case 4: c.bcr = (c.bcr & ~mask) | (value & mask); break;
      case 8:
      case 12:
        // In source-model mode offset 12 is a second address of CHCR.
        if (off % 16 == 12 && !source_mode) break;
        if (!source_mode || !dsm_chcr_write(ch, value, mask)) chcr_write(ch, value, mask);
        break;
      default: break;
    }
    return;
  }
  if (address == kDpcrAddr) {
    dpcr = (dpcr & ~mask) | (value & mask);
    return;
  }
  if (address == kDicrAddr) {
    dicr_write(source_mode ? value & ~0x40u : value, mask);
    return;
  }
  ++g_io_openbus_writes;
}

}  // namespace

void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
  s_idle_known = false;
  if (!dsm_source_mode()) {
    write_register(address, value, mask, false);
    return;
  }
  bool outer = false;
  dsm_write_begin(&outer);
  write_register(address, value, mask, true);
  dsm_write_end(outer);
}

uint32_t dma_get_dicr() { return dicr_read(); }
uint32_t dma_get_dpcr() { return dpcr; }
uint32_t dma_channels_busy_mask() {
  uint32_t m = 0;
  for (int ch = 0; ch < 7; ++ch)
    if (channels[ch].chcr & kBusy) m |= 1u << ch;
  return m;
}

namespace {

// No block, MDEC or CD-ROM transfer and no list walk of our own runs.
inline bool own_transfers_stopped() {
  return (gpu_block.active | mdec_async[0].active | mdec_async[1].active | cdrom_async.active |
          gpu_linked_list.active) == 0;
}

// No transfer of our own in flight: none runs and no completion is pending
// (the source machines aside).
inline bool own_transfers_idle() {
  static_assert(sizeof delayed_complete / sizeof delayed_complete[0] == 7);
  return own_transfers_stopped() && !completion_pending();
}

// Nothing in flight (own_idle: own_transfers_idle() now): no transfer or walk
// runs and no completion is pending, so an advance moves nothing and no
// internal event is due. The device service asks on every step. Only a
// register write (or dma_init) starts anything, so once found idle the unit
// stays idle until the next one. The source machines are served on their own
// edges while the model runs.
bool dma_found_idle(bool own_idle) {
  if (!own_idle || dsm_source_mode()) return false;
  s_idle_known = true;
  return true;
}

}  // namespace

void dma_set_spans_for_tests(int on) { s_spans_off_for_tests = on == 0; }

void dma_advance(uint32_t cycles) {
  if (s_idle_known) {
    g_dma_cur_ch = -1;
    return;
  }
  bool own_idle = own_transfers_idle();
  if (dma_found_idle(own_idle)) {
    g_dma_cur_ch = -1;
    return;
  }
  ++g_dma_exec_depth;
  // Serving the source machines may end or start our own transfers; a
  // service deferred while no machine runs changes nothing of ours.
  if (!gpu_link_source_gpu_active() && !dsm_service_edges_deferrable(psx_get_cycle_count()))
    own_idle = own_transfers_idle();
  // Under the source machines our own transfers mostly stand still; each step
  // below would return at once (the device service advances the DMA several
  // times per event).
  if (!own_idle) {
    // A channel without its transfer running returns at once: that first
    // test is made here, without the call (mostly one channel runs).
    if (mdec_may_run(0)) advance_mdec_channel(0, cycles);
    if (mdec_may_run(1)) advance_mdec_channel(1, cycles);
    if (gpu_linked_list.active) gpu_ll_service(cycles);
    advance_gpu_block(cycles);
    advance_cdrom_channel(cycles);
    advance_delayed_completions(cycles);
  }
  --g_dma_exec_depth;
  g_dma_cur_ch = -1;
}

namespace {

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The block's next word (as an interrupt term, what the unit answers while
// a word moves every cycle).
uint32_t gpu_block_term() {
  if (!gpu_block.active || !channel_enabled(2)) return kNoEvent;
  return gpu_queue_has_space() ? 1 : gpu_queue_cycles_to_event();
}

// The block's next event: its end while it streams alone, else its next word.
uint32_t gpu_block_event() {
  if (gpu_block_streams_alone() && channel_enabled(2)) return gpu_block.remaining_words;
  return gpu_block_term();
}

uint32_t mdec_term(int ch) {
  const DmaAsyncTransfer& rec = mdec_async[ch];
  const DmaChannel& c = channels[ch];
  if (!rec.active || rec.remaining_words == 0 || !(c.chcr & kBusy) || !channel_enabled(ch))
    return kNoEvent;
  if ((ch == 0) != ((c.chcr & kFromRam) != 0)) return 1;
  if (ch == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) return kNoEvent;
  const uint32_t n = (rec.remaining_words < 32 ? rec.remaining_words : 32) * (ch == 0 ? 1 : 14);
  return rec.cycles_accum < n ? n - rec.cycles_accum : 1;
}

uint32_t cdrom_term() {
  const DmaChannel& c = channels[3];
  if (s_cd_source_machine) return kNoEvent;
  if (!cdrom_async.active || cdrom_async.remaining_words == 0 || !(c.chcr & kBusy) ||
      !channel_enabled(3))
    return kNoEvent;
  if (c.chcr & kFromRam) return 1;
  return cdrom_dma_ready() ? 1 : kNoEvent;
}

uint32_t words_left_term(const DmaAsyncTransfer& rec) {
  if (!rec.active || rec.remaining_words == 0) return kNoEvent;
  return rec.cycles_accum >= rec.remaining_words ? 0 : rec.remaining_words - rec.cycles_accum;
}

bool dicr_enables(uint32_t bits) { return (dicr & bits) == bits; }

// The interrupt terms; with `deliverable`, each counts only while DICR would
// flag its channel.
uint32_t irq_terms(bool deliverable) {
  const auto on = [deliverable](int ch) {
    return !deliverable || dicr_enables(0x800000u | (1u << (16 + ch)));
  };
  uint32_t next = kNoEvent;
  if (on(2)) {
    next = min_u32(next, gpu_block_term());
    next = min_u32(next, gpu_linked_list.active ? dma_gpu_ll_cycles_to_event(&gpu_linked_list)
                                                : kNoEvent);
  }
  if (on(0)) next = min_u32(next, words_left_term(mdec_async[0]));
  if (on(1)) next = min_u32(next, words_left_term(mdec_async[1]));
  if (on(3)) next = min_u32(next, words_left_term(cdrom_async));
  for (int ch = 0; ch < 7; ++ch)
    if (delayed_complete[ch].pending && on(ch))
      next = min_u32(next, delayed_complete[ch].cycles_left);
  return min_u32(next, dsm_irq_edge());
}

// The nearest delayed completion.
uint32_t delayed_completion_term() {
  uint32_t next = kNoEvent;
  for (const DmaDelayedCompletion& d : delayed_complete)
    if (d.pending) next = min_u32(next, d.cycles_left);
  return next;
}

// The source machines' next edge. Under the GPU timing model the machines
// are served at its DMA steps, which it answers itself, and an advance of
// the unit does nothing at their edges: a stop there would only split the
// other devices' steps, which matters only while reference timer 1 does not
// add up across them.
uint32_t source_machine_edge_term() {
  return gpu_link_source_gpu_active() && timers_source_timer1_steps_add() ? kNoEvent : dsm_cycles_to_edge();
}

}  // namespace

uint32_t dma_cycles_to_internal_event() {
  if (s_idle_known) return kNoEvent;
  // (Asking the drive, the GPU queue or the MDEC below completes or schedules
  // nothing of ours: what is pending now is pending at the end.)
  const bool pending = completion_pending();
  const bool own_idle = !pending && own_transfers_stopped();
  if (dma_found_idle(own_idle)) return kNoEvent;
  const uint32_t edge = source_machine_edge_term();
  // Every term of our own transfers is then "none" (the source machines run).
  if (own_idle) return edge;
  // The drive is asked whenever a CD-ROM transfer waits on it (asking may
  // fill its data buffer from the sector ring).
  uint32_t next = cdrom_term();
  next = min_u32(next, gpu_block_event());
  // Every other term but a delayed completion is at least one cycle away: a
  // GPU block transfer streaming (a word a cycle) needs none of them.
  if (next > 1) {
    next = min_u32(next, mdec_term(0));
    next = min_u32(next, mdec_term(1));
    next = min_u32(next, gpu_ll_next_event());
  }
  if (pending) next = min_u32(next, delayed_completion_term());
  return min_u32(next, edge);
}

uint32_t dma_cycles_to_seen_event(uint32_t* out_lo, uint32_t* out_hi) {
  *out_lo = *out_hi = 0;
  // The MDEC's output batches go from the decoder to RAM only. While the
  // input channel waits for the output to drain (or does not run), the
  // batches that drain what the decoder holds follow one another as the
  // unit's events, each within 448 cycles of the last, and a pass that reads
  // neither the words they write nor the channels' addresses nor the
  // MDEC's registers sees them only when the output is drained or the
  // transfer ends (both events of the unit, past the soonest cycle they can
  // come at: every word takes its 14 cycles). Anything else answers every
  // event, and nothing is asked (0): the reference machines, the source
  // MDEC, a channel stepping back or wrapping at the end of RAM, a CD-ROM
  // transfer (whose words are asked of the drive, which may fill its buffer
  // when asked), a GPU block or list (which ask the GP0 queue, standing at
  // a cycle of its own).
  if (s_idle_known || dsm_source_mode() || mdec_source_active() || *g_psx_links.exec->g_ls_mode != 0 ||
      cdrom_async.active || delayed_complete[3].pending || gpu_block.active || gpu_linked_list.active ||
      !mdec_may_run(1))
    return 0;
  const DmaChannel& c = channels[1];
  const DmaAsyncTransfer& rec = mdec_async[1];
  if ((c.chcr & (kStepBack | kFromRam)) || (mdec_may_run(0) && mdec_dma_write_ready())) return 0;
  const uint32_t held = mdec_dma_read_words_held();
  const uint32_t words = std::min(held, rec.remaining_words);
  const uint64_t lo = ram_start(c.madr);
  const uint64_t hi = lo + 4ull * rec.remaining_words;
  if (words == 0 || hi > g_psx_ram_size) return 0;
  const uint32_t every = dma_cycles_to_internal_event();
  const uint64_t need = 14ull * words;
  uint32_t next = rec.cycles_accum >= need ? 1 : static_cast<uint32_t>(std::min<uint64_t>(need - rec.cycles_accum, kNoEvent - 1));
  next = min_u32(next, mdec_term(0));
  next = min_u32(next, delayed_completion_term());
  next = min_u32(next, source_machine_edge_term());
  *out_lo = static_cast<uint32_t>(lo);
  *out_hi = static_cast<uint32_t>(hi);
  return next < every ? every : next;
}

uint32_t dma_cycles_to_irq(uint32_t i_mask) {
  if (!(i_mask & 8)) return kNoEvent;
  return irq_terms(false);
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask) {
  if (!(i_mask & 8)) return kNoEvent;
  return irq_terms(true);
}

uint32_t dma_read_reach(uint32_t address) {
  // A register that keeps its value until the unit's next event reads the
  // same wherever the unit stands between its events, and the read changes
  // nothing the unit's advance reads (only statistics): it brings no device
  // along. On the lazy path of the synchronisation no device has an event
  // before the clock, so the unit catches up at its next synchronisation as
  // it would after any other access it is not reached by; without the lazy
  // rule every access brings every device along anyway. (A transfer's
  // polls of its channel's CHCR are most of the unit's register reads.)
  if (dma_read_stationary(address)) return 0;
  // A CD-ROM transfer reads the drive's sector buffer (and the drive asks
  // whether one runs), a GPU block or list transfer feeds the GP0 queue, and
  // the source machines may serve either. Without them the DMA unit's advance
  // neither reads nor changes another timed device (the MDEC is not one), and
  // no other device's advance reads the DMA unit's state, so the others may
  // catch up later: only a register write starts a transfer again, and every
  // write brings every device along first.
  const bool cd = cdrom_async.active || delayed_complete[3].pending;
  const bool gpu = gpu_block.active || gpu_linked_list.active || delayed_complete[2].pending;
  if (cd || gpu || dsm_source_mode()) return kPsxDevMedia;
  return kPsxDevDma;
}

int dma_cdrom_transfer_active() {
  const uint32_t chcr = channels[3].chcr;
  return cdrom_async.active && (chcr & kBusy) && channel_enabled(3) && !(chcr & kFromRam) ? 1 : 0;
}

int dma_gpu_linked_list_active() { return (gpu_linked_list.active || dsm_list_running()) ? 1 : 0; }

uint64_t dma_debug_get_trace(const DmaTraceRecord** out) {
  if (out) *out = s_trace;
  return dma_trace_seq;
}

void dma_debug_clear_trace() {
  if (s_trace_written) std::memset(s_trace, 0, sizeof s_trace);
  s_trace_written = false;
  dma_trace_seq = 0;
}

const char* dma_trace_kind_name(uint32_t kind) {
  switch (kind) {
    case kDmaTraceStart: return "start";
    case kDmaTraceWrite: return "write";
    case kDmaTraceComplete: return "complete";
    default: return "unknown";
  }
}

void dma_debug_get_state(DmaDebugState* out) {
  if (!out) return;
  *out = DmaDebugState{};
  out->dpcr = dpcr;
  out->dicr = dicr_read();
  for (int ch = 0; ch < 7; ++ch) {
    DmaDebugChannel& d = out->ch[ch];
    d.madr = channels[ch].madr;
    d.bcr = channels[ch].bcr;
    d.chcr = channels[ch].chcr;
    const DmaAsyncTransfer* rec = ch < 2 ? &mdec_async[ch] : ch == 3 ? &cdrom_async : nullptr;
    if (rec && rec->active) {
      d.active = 1;
      d.remaining_words = rec->remaining_words;
      d.cycles_accum = rec->cycles_accum;
    } else if (ch == 2 && gpu_linked_list.active) {
      d.active = 1;
      d.remaining_words = gpu_linked_list.node_words - gpu_linked_list.node_pos;
      d.cycles_accum = gpu_linked_list.countdown;
    } else {
      d.active = delayed_complete[ch].pending != 0;
      d.remaining_words = delayed_complete[ch].words;
      d.cycles_accum = delayed_complete[ch].cycles_left;
    }
  }
}
