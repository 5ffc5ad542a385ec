// DMA, MDEC, timer, interrupt and video-timing commands: the DMA channels and
// the GPU ordering-table walk, the DMA transfer trace and the CPU holds of GPU
// transfers, the MDEC decoder and its event trace, the root counters, the
// interrupt controller and the exception deliveries it causes, the
// interrupt-mask write trace and the video timing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory_control.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu_diag.h"
#include "gpu/mdec.h"
#include "input/sio.h"

namespace {

using namespace dbgring;

// The two clear commands answer with this, since they have no data to return.
void ok_reply(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// ---- DMA ---------------------------------------------------------------------------

void handle_dma_state(int id, const char*) {
  // Two separate calls fill these zeroed structures: one supplies the control and channel
  // registers, the other the counters of the ordering-table walk. The reply joins both, so one
  // request shows the channel registers beside the walk's last and largest sizes and its cancels.
  DmaDebugState s{};
  dma_debug_get_state(&s);
  GpuOtStats ot{};
  dma_debug_get_gpu_ot_stats(&ot);
  DebugReplyText r(4096);
  r.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
  // The size test stops new entries once the text holds 3904 characters, 192 below the 4096 given
  // to the constructor. An entry begun just under that limit is still written whole, because the
  // test runs only between entries; the cancel list below uses the same limit.
  for (int c = 0; c < 7 && r.text.size() < 3904; ++c) {
    const DmaDebugChannel& ch = s.ch[c];
    // The comma goes in front of every entry but the first, so the list is valid JSON wherever the
    // loop ends.
    r.add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
          "\"remaining_words\":%u,\"cycles_accum\":%u}",
          c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.active, ch.remaining_words, ch.cycles_accum);
  }
  r.add("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
        "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
        "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
        "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
        ull(ot.starts), ull(ot.starts_dropped), ull(ot.completes), ull(ot.cancels), ot.nodes_last, ot.nodes_max,
        ot.words_last, ot.words_max, ull(ot.cycles_last), ull(ot.cycles_max), ot.active, ull(ot.reads_total),
        ull(ot.reads_in_walk), ot.cancel_ring_count, ot.initiator_pc);
  // cancel_ring_count keeps growing while the ring holds 8 cancels, so n is the number of slots
  // worth reading. Starting at count - n lists them oldest first: a count of 11 gives n = 8 and
  // slots 3, 4, 5, 6, 7, 0, 1, 2, while a count of 3 gives n = 3 and slots 0, 1, 2.
  const uint32_t n = std::min<uint32_t>(ot.cancel_ring_count, 8);
  for (uint32_t i = 0; i < n && r.text.size() < 3904; ++i) {
    const GpuOtCancel& c = ot.cancel_ring[(ot.cancel_ring_count - n + i) % 8];
    r.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}", i ? "," : "",
          c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_dma_trace_dump(int id, const char* request) {
  // The ring size is passed as the upper bound because older records have been overwritten. The
  // count also has to be positive, as it is converted to an unsigned size and multiplied just
  // below.
  const int count = count_key(request, "count", 256, 1, static_cast<int>(kDmaTraceRing));
  // Allows 512 characters per entry, plus 256 in the reservation. The loop stops when the text
  // comes within 256 of the budget, so a count of 1 gives a budget of 512 and lets its entry start
  // while the text is shorter than 256, which the header stays under.
  const size_t budget = static_cast<size_t>(count) * 512;
  DebugReplyText r;
  if (!reserve_reply(&r, budget + 256, id)) return;
  const DmaTraceRecord* ring = nullptr;
  const uint64_t total = dma_debug_get_trace(&ring);
  // Sequence numbers start at 0 and total is the next one to be given out, so the records that can
  // still be in the ring are oldest to total - 1.
  const uint64_t oldest = total > kDmaTraceRing ? total - kDmaTraceRing : 0;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
  uint32_t emitted = 0;
  // Takes the newest count records but does not go back past oldest. The comparison before the
  // subtraction matters because the numbers are unsigned: with total 100 and count 256, total -
  // count would wrap to a huge value instead of starting at 0. With total 1000 and count 256 the
  // window starts at 744.
  const uint64_t start = std::max<uint64_t>(oldest, total > static_cast<uint64_t>(count) ? total - count : 0);
  for (uint64_t seq = start; ring && seq < total && r.text.size() + 256 < budget; ++seq) {
    const DmaTraceRecord& e = ring[seq % kDmaTraceRing];
    // A slot is trusted only if it carries the sequence number being looked for; otherwise it
    // holds some other record and is left out. This is why emitted is counted apart from seq and
    // also decides where commas go.
    if (e.seq != seq) continue;
    r.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,", emitted ? "," : "", ull(e.seq),
          e.frame, dma_trace_kind_name(e.kind), static_cast<int32_t>(e.channel), e.words);
    // Continues the object opened by the call above, which ended in a comma. The two calls must
    // stay together, as only this one closes the brace. The before and after pairs let a reader
    // see from one entry which DICR and I_STAT bits changed.
    r.add("\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
          "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\","
          "\"pc\":\"0x%08X\"}",
          e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func, e.pc);
    ++emitted;
  }
  r.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_dma_trace_clear(int id, const char*) {
  dma_debug_clear_trace();
  ok_reply(id);
}

void handle_dma_hold_stats(int id, const char*) {
  DmaHoldStats s{};
  // Passing nullptr for the ring asks for the totals alone; the ring command below passes a
  // pointer to get the records as well.
  dma_debug_get_gpu_hold(&s, nullptr);
  // The host drawing totals come from a call of their own and are merged into the same reply.
  uint64_t nodes = 0, words = 0;
  dma_debug_host_draw(&nodes, &words);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
      "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu,\"host_draw_nodes\":%llu,"
      "\"host_draw_words\":%llu}",
      id, ull(s_frame_count), ull(s.count), ull(s.held_cycles), ull(s.host_us), ull(s.words), ull(s.steps),
      ull(s.exc_count), ull(s.exc_held_cycles), ull(s.exc_host_us), ull(nodes), ull(words));
}

void handle_dma_hold_ring(int id, const char* request) {
  const int count = count_key(request, "count", 256, 1, static_cast<int>(kDmaHoldRing));
  // -1 stands for a bound that the request does not give; in_range receives it unchanged.
  const int frame_lo = json_get_int(request, "frame_lo", -1);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  DmaHoldStats s{};
  const DmaHoldRecord* ring = nullptr;
  dma_debug_get_gpu_hold(&s, &ring);
  DebugReplyText r;
  if (!reserve_reply(&r, static_cast<size_t>(count) * 260 + 256, id)) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(s.count));
  // Limiting n to s.count keeps the start, s.count - n, from wrapping below zero when few holds
  // have been recorded.
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), s.count);
  uint32_t emitted = 0;
  // The window is fixed before the frame filter is applied, so the filter narrows the newest count
  // holds and does not search further back. With 1000 holds and a count of 256, only 744 to 999
  // are looked at; a hold at 500 in the wanted frame is not listed unless the count is raised.
  for (uint64_t seq = s.count - n; ring && seq < s.count; ++seq) {
    const DmaHoldRecord& e = ring[seq % kDmaHoldRing];
    if (e.seq != seq || !in_range(e.frame, frame_lo, frame_hi)) continue;
    r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,\"host_us\":%u,"
          "\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
          emitted ? "," : "", ull(e.seq), ull(e.cycle), e.frame, e.held_cycles, e.words, e.steps, e.host_us,
          e.kick_pc, e.madr, e.in_exc, e.still_active);
    ++emitted;
  }
  r.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(r.text.c_str());
}

// ---- MDEC --------------------------------------------------------------------------

void handle_mdec_state(int id, const char*) {
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  // trace_total is not part of the decoder snapshot but is read from the event trace while the
  // reply is built. It is the exclusive upper end for seq_hi in the trace command, so a client can
  // note it before an action and ask for the events from there on.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
      "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
      "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
      "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
      "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
      "\"trace_total\":%llu}",
      id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth, s.output_signed,
      s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status, s.decode_macroblocks,
      s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end, s.dma_in_words, s.dma_out_words,
      s.dma_read_underflows, ull(mdec_debug_get_event_total()));
}

void handle_mdec_trace(int id, const char* request) {
  const int count = count_key(request, "count", 256, 1, 4096);
  const uint64_t total = mdec_debug_get_event_total();
  // The event history is treated as 4096 entries deep, the same number that limits the count
  // above. The two have to change together.
  const uint64_t oldest = total > 4096 ? total - 4096 : 0;
  // The defaults, the newest 256 events, are set before the request is read so that a key in the
  // request can replace either end. The result is then clamped to what exists. With total 5000,
  // oldest is 904 and the default range is 4744 to 5000; a requested seq_lo of 100 is raised to
  // 904.
  uint64_t lo = total > 256 ? total - 256 : 0, hi = total;
  base_key(request, "seq_lo", &lo);
  base_key(request, "seq_hi", &hi);
  lo = std::max(lo, oldest);
  hi = std::min(hi, total);
  // hi is exclusive. The comparison handles an empty or reversed range, where hi - lo would wrap
  // around as an unsigned number; such a request gets a normal reply with no entries.
  const uint32_t records = lo < hi ? static_cast<uint32_t>(std::min<uint64_t>(hi - lo, count)) : 0;
  std::vector<MdecTraceEvent> events;
  DebugReplyText r;
  // Both allocations grow with the number of records, so a failure in either is turned into an
  // error reply here instead of leaving the handler as an exception.
  try {
    events.resize(std::max<uint32_t>(records, 1));
    r.text.reserve(static_cast<size_t>(records) * 384 + 256);
  } catch (...) {
    return debug_server_send_error(id, "oom");
  }
  // The copy reports how many events it delivered, and the loop below goes by that number, so
  // elements of the vector that were not filled are not printed.
  const uint32_t copied = records ? mdec_debug_copy_events(lo, hi, events.data(), records) : 0;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
        ull(total), ull(oldest), ull(lo), ull(hi));
  const size_t budget = static_cast<size_t>(records) * 384;
  // Stops within 128 characters of the 384 allowed per record. The budget excludes the extra 256
  // that were reserved, which remain for the end of the reply.
  for (uint32_t i = 0; i < copied && r.text.size() + 128 < budget; ++i) {
    const MdecTraceEvent& e = events[i];
    r.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\",\"input_count\":%u,"
          "\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,\"blocks\":%u,"
          "\"stop_reason\":%u,\"underruns\":%u}",
          i ? "," : "", ull(e.seq), e.frame, mdec_debug_event_name(e.kind), e.value, e.command, e.input_count,
          e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks, e.stop_reason, e.underruns);
  }
  r.add("],\"emitted\":%u}", copied);
  debug_server_send_line(r.text.c_str());
}

void handle_mdec_trace_clear(int id, const char*) {
  mdec_debug_clear();
  ok_reply(id);
}

// ---- Timers, interrupts and video timing -------------------------------------------

void handle_timers_state(int id, const char*) {
  uint16_t counts[3] = {}, targets[3] = {};
  uint32_t modes[3] = {}, lines[3] = {}, fracs[3] = {};
  // The snapshot takes the modes before the targets, which is not the order of the declarations
  // above.
  timers_get_snapshot(counts, modes, targets, lines, fracs);
  std::string list;
  for (int t = 0; t < 3; ++t) {
    char item[160];
    // The mode is cut to its low 13 bits, which fit the four hex digits. With every number at its
    // widest an item is under 100 characters, so the 160-byte buffer does not truncate it; a new
    // field has to be checked against that size.
    std::snprintf(item, sizeof item,
                  "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}",
                  t ? "," : "", t, counts[t], modes[t] & 0x1FFFu, targets[t], lines[t], fracs[t]);
    list += item;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"timers\":[%s]}", id, list.c_str());
}

void handle_cycles_to_next_event(int id, const char*) {
  // The mask is read once, so the value in the reply is the one the four per-device queries were
  // given. cycles_to_next_event takes no mask and works out its result by itself.
  const uint32_t mask = i_mask;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
      "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
      id, i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask),
      dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

void handle_vblank_rate(int id, const char*) {
  // The reply sets vblanks raised beside vblanks delivered as exceptions, which come from
  // different modules. Both are running totals, so a rate is the difference between two replies.
  PsxExcStats exc{};
  psx_exc_stats(&exc);
  int32_t doff_min = 0, doff_max = 0, doff_cnt = 0;
  gpu_get_draw_offset_span(&doff_min, &doff_max, &doff_cnt);
  // The timing values are read live and depend on the video standard. The generation number shows
  // whether the standard was changed between two replies, in which case their cycle figures should
  // not be compared directly.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
      "\"doff_max\":%d,\"doff_cnt\":%d,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
      "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      id, ull(g_psx_vblank_raise_count), ull(exc.vblank_deliveries), ull(gpu_pollhack_vblank_count()), doff_min,
      doff_max, doff_cnt, psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles,
      g_psx_lines_per_frame, psx_video_timing_generation());
}

void handle_irq_state(int id, const char*) {
  // Register 12 of coprocessor 0 is the status register. Without a CPU pointer it is reported as
  // 0, so IEc, IM2 and BEV then read 0 as well and say nothing about the guest.
  const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
  // pending is the set of requests that the mask lets through: i_stat 0x9 with i_mask 0x8 gives
  // 0x8. The CPU takes such an interrupt only while IEc (bit 0) and IM2 (bit 10) are both set. A
  // status of 0x00400401 decodes to IEc 1, IM2 1 and BEV 1.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
      "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u, dma_get_dpcr(),
      dma_get_dicr());
}

void handle_irq_exc_stats(int id, const char*) {
  // The position is the index into src_deliveries and src_cycles. The first eleven names follow
  // the bit order of I_STAT, from vblank at bit 0 to lightpen at bit 10; the last is an extra slot
  // after them. The loop limit of 12 has to match this table.
  static const char* const kSources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
  PsxExcStats s{};
  psx_exc_stats(&s);
  DebugReplyText r(2048);
  r.add("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,"
        "\"src\":{",
        id, ull(psx_get_cycle_count()), ull(s_frame_count), ull(s.deliveries), ull(s.exits), ull(s.cycles));
  for (int i = 0; i < 12; ++i)
    r.add("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i], ull(s.src_deliveries[i]),
          ull(s.src_cycles[i]));
  r.add("}}");
  debug_server_send_line(r.text.c_str());
}

void handle_irqctx_ring(int id, const char* request) {
  const int frame_lo = json_get_int(request, "frame_lo", -1);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  const int count = count_key(request, "count", 128, 1, static_cast<int>(kIrqCtxRingSize));
  const uint64_t total = g_irqctx_seq;
  // The smallest of the three limits the window to records that were written, are still in the
  // ring and were asked for. As n cannot exceed total, total - n does not wrap.
  const uint64_t n = std::min<uint64_t>({total, kIrqCtxRingSize, static_cast<uint64_t>(count)});
  const size_t budget = static_cast<size_t>(n) * 480;
  DebugReplyText r;
  if (!reserve_reply(&r, budget + 512, id)) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  uint32_t emitted = 0;
  for (uint64_t seq = total - n; seq < total && r.text.size() < budget; ++seq) {
    const PsxIrqCtx& e = g_irqctx_ring[seq % kIrqCtxRingSize];
    // As in the hold ring, the frame filter works inside the chosen window, so a narrow frame
    // range may need a larger count to reach older entries.
    if (!in_range(e.frame, frame_lo, frame_hi)) continue;
    r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
          "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
          "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,",
          emitted ? "," : "", ull(e.seq), ull(e.cycle), e.frame, e.vblank, e.d44, e.cdrom_active,
          static_cast<int32_t>(e.dma_depth), e.sr, e.istat, e.imask, e.take_pc, e.real_epc, e.exit_pc, e.exit_reason,
          e.same_thread, e.restored);
    // Second half of the object begun above. For v0, v1 and ra the value at the exit stands next
    // to the saved one, so a register that differs between the two can be seen in a single entry.
    r.add("\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
          "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
          "\"exit_cycle\":%llu}",
          e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved, e.ra_exit, e.ra_saved, e.redirects, e.entry_sp, e.pump_site,
          ull(e.exit_cycle));
    ++emitted;
  }
  r.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_imask_trace(int id, const char* request) {
  const int requested = json_get_int(request, "count", 64);
  const bool only_b7c = json_get_int(request, "only_b7c", 0) != 0;
  uint32_t next = 0, total = 0;
  const PsxImaskTraceRecord* ring = memory_get_imask_trace(&next, &total);
  // A zero or negative request becomes 0 before the cast, since -1 as an unsigned number would ask
  // for the whole ring. The limit by total keeps slots that have not been written yet out of the
  // reply.
  const uint32_t count =
      requested <= 0 ? 0 : std::min<uint32_t>({static_cast<uint32_t>(requested), total, kPsxImaskTraceSize});
  // This reply is sent in pieces instead of being collected in a buffer: the opening here, then
  // each entry, then the closing brackets. Nothing else may be sent in between. count is the
  // number of records examined, so with only_b7c fewer entries can follow.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%u,\"count\":%u,"
                        "\"entries\":[",
                        id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, count);
  uint32_t emitted = 0;
  for (uint32_t i = 0; ring && i < count; ++i) {
    // next is the slot to be written next, so the newest record is just before it. Adding the ring
    // size first keeps the unsigned subtraction from wrapping. With next = 1 and count = 3, the
    // last two slots of the ring are read and then slot 0, oldest first.
    const PsxImaskTraceRecord& e = ring[(next + kPsxImaskTraceSize - count + i) % kPsxImaskTraceSize];
    if (only_b7c && !e.bit7_clear) continue;
    // The separator depends on the entries sent, not on i, because the filter may have skipped the
    // first records.
    if (emitted++) debug_server_send_line(",");
    // Eleven bits are kept, one for each interrupt source in I_MASK, which fit three hex digits.
    debug_server_send_fmt(
        "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,\"b7s\":%u,\"b7c\":%u,"
        "\"exc\":%u}",
        e.old_mask & 0x7FFu, e.new_mask & 0x7FFu, e.func_addr, e.store_pc, e.width, e.bit7_set, e.bit7_clear,
        e.in_exception);
  }
  debug_server_send_line("]}");
}

}  // namespace

// Maps the command names to the handlers above, which are local to this file, so a new handler
// needs a row here. The null pair marks the end and has to stay last.
const DebugCommand kDeviceCommands[] = {{"dma_state", handle_dma_state},
                                        {"dma_trace_dump", handle_dma_trace_dump},
                                        {"dma_trace_clear", handle_dma_trace_clear},
                                        {"dma_hold_stats", handle_dma_hold_stats},
                                        {"dma_hold_ring", handle_dma_hold_ring},
                                        {"mdec_state", handle_mdec_state},
                                        {"mdec_trace", handle_mdec_trace},
                                        {"mdec_trace_clear", handle_mdec_trace_clear},
                                        {"timers_state", handle_timers_state},
                                        {"cycles_to_next_event", handle_cycles_to_next_event},
                                        {"vblank_rate", handle_vblank_rate},
                                        {"irq_state", handle_irq_state},
                                        {"irq_exc_stats", handle_irq_exc_stats},
                                        {"irqctx_ring", handle_irqctx_ring},
                                        {"imask_trace", handle_imask_trace},
                                        {nullptr, nullptr}};
