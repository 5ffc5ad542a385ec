// Probe commands: the I/O traces and their read ranges, the PC probe and the
// cycle watch, the call-return watch, the cross-call probe, the store ring of
// word 0x79D44, and the register snapshot probes with the saved-register
// trace.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory_control.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/mmio_trace.h"
#include "debug/pc_probe.h"
#include "debug/reg_probes.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_probes.h"

namespace {

using ull = unsigned long long;


// --- I/O traces ---------------------------------------------------------------------

void handle_rtrace_arm(int id, const char* request) {
  // Ranges are appended, and the table is checked for space before the bounds are read.
  // rtrace_clear empties the recorded entries but leaves the ranges in place.
  if (s_mmio_rtrace_range_count >= kMmioRtraceMaxRanges) return debug_server_send_error(id, "max ranges reached");
  uint32_t lo = 0, hi = 0;
  if (!json_get_hex(request, "lo", &lo)) return debug_server_send_error(id, "missing lo");
  if (!json_get_hex(request, "hi", &hi)) return debug_server_send_error(id, "missing hi");
  // The slot is taken only after both bounds have parsed, so a faulty request uses none up.
  const int slot = s_mmio_rtrace_range_count++;
  // The mask drops the segment bits of a MIPS address, so 0x80079D44 and 0xA0079D44 are both
  // stored as 0x00079D44. The reply shows the masked bounds.
  s_mmio_rtrace_ranges[slot] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                        s_mmio_rtrace_ranges[slot].lo, s_mmio_rtrace_ranges[slot].hi);
}

void handle_rtrace_ranges(int id, const char*) {
  // The reply goes out in pieces, and it is complete JSON only after the closing piece. Nothing
  // may return early between them.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_mmio_rtrace_range_count);
  for (int i = 0; i < s_mmio_rtrace_range_count; ++i) {
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_mmio_rtrace_ranges[i].lo,
                          s_mmio_rtrace_ranges[i].hi);
  }
  debug_server_send_line("]}");
}

// A trace without a buffer counts as empty whatever its counter says.
uint64_t rtrace_total() { return s_mmio_rtrace ? s_mmio_rtrace_seq : 0; }

void handle_rtrace_stats(int id, const char*) {
  // While the ring is not full the oldest sequence is 0, afterwards total - capacity. With no
  // entries the newest is also given as 0 to avoid wrapping below zero, so a client tells empty
  // from one entry by "total".
  const uint64_t total = rtrace_total();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}", id,
      ull(total), static_cast<int>(kMmioTraceCapacity), ull(total < kMmioTraceCapacity ? 0 : total - kMmioTraceCapacity),
      ull(total ? total - 1 : 0), s_mmio_rtrace_range_count);
}

// Both I/O traces share this dump; the callers differ only in the ring, counter and head they
// pass. It walks the ring from either end, applies the filters and stops at count matches, at the
// end of the held entries or at the size limit.
void mmio_ring_dump(int id, const char* request, const MmioTraceRecord* ring, uint64_t seq, uint32_t head) {
  uint32_t match = 0;
  const bool exact = json_get_hex(request, "addr", &match);
  const int frame_lo = json_get_int(request, "frame_lo", -1);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  const int requested = json_get_int(request, "count", 65536);
  const int count = std::clamp(requested, 1, static_cast<int>(kMmioTraceCapacity));
  // A limited request gets a text cap in proportion: count 100 gives 100 * 512 + 256 = 51456
  // bytes. A request for the whole ring or more gets a fixed 128 MiB instead.
  const size_t cap = requested < static_cast<int>(kMmioTraceCapacity) ? static_cast<size_t>(count) * 512 + 256 : 134217728;
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t total = ring ? seq : 0;
  const uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(total, kMmioTraceCapacity));
  DebugReplyText r;
  try {
    // At most 1 MiB is reserved ahead; a longer reply grows as it is written.
    r.text.reserve(std::min<size_t>(cap, 1 << 20));
  } catch (...) {
    return debug_server_send_error(id, "oom");
  }
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(total), available);
  uint32_t emitted = 0;
  // head is the slot the next record will use. The newest record lies just before it, and adding
  // the capacity first keeps head 0 from wrapping: it gives the last slot. The oldest record is in
  // slot 0 until the ring has filled, and at head from then on.
  uint32_t slot = newest ? (head + kMmioTraceCapacity - 1) % kMmioTraceCapacity
                         : (total < kMmioTraceCapacity ? 0 : head);
  for (uint32_t i = 0; i < available && emitted < static_cast<uint32_t>(count) && r.text.size() < cap - 256; ++i) {
    const MmioTraceRecord& m = ring[slot];
    // The step is taken before the filters, because a rejected record jumps straight to the next
    // round and would otherwise be read again.
    slot = newest ? (slot + kMmioTraceCapacity - 1) % kMmioTraceCapacity : (slot + 1) % kMmioTraceCapacity;
    // The address is compared as given, without the mask that rtrace_arm applies to its ranges.
    if (exact && m.addr != match) continue;
    // The unsigned frame is widened to a signed 64-bit value so that it compares correctly with an
    // int bound. Both bounds are inclusive, and a negative one is no bound.
    if (frame_lo >= 0 && static_cast<int64_t>(m.frame) < frame_lo) continue;
    if (frame_hi >= 0 && static_cast<int64_t>(m.frame) > frame_hi) continue;
    r.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
          "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
          emitted ? "," : "", ull(m.seq), m.addr, m.val, m.func, m.pc, m.cpu_pc, m.ra, m.sp, m.a0, m.a1, m.a2, m.a3,
          m.sr, m.epc, m.i_stat, m.i_mask, m.frame, static_cast<unsigned>(m.w));
    ++emitted;
  }
  r.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_rtrace_dump(int id, const char* request) {
  mmio_ring_dump(id, request, s_mmio_rtrace, s_mmio_rtrace_seq, s_mmio_rtrace_head);
}
void handle_mmio_dump(int id, const char* request) {
  mmio_ring_dump(id, request, s_mmio_trace, s_mmio_trace_seq, s_mmio_trace_head);
}

void handle_rtrace_clear(int id, const char*) {
  if (s_mmio_rtrace) std::memset(s_mmio_rtrace, 0, sizeof(MmioTraceRecord) * kMmioTraceCapacity);
  // Counter and head go back together because the dump derives its start from both. With the
  // counter at 0 and head at 10, it would begin at slot 0 while new records arrived from slot 10.
  s_mmio_rtrace_seq = 0;
  s_mmio_rtrace_head = 0;
  debug_send_ok(id);
}

void handle_mmio_clear(int id, const char*) {
  if (s_mmio_trace) std::memset(s_mmio_trace, 0, sizeof(MmioTraceRecord) * kMmioTraceCapacity);
  // As for the read trace, counter and head must be reset as a pair.
  s_mmio_trace_seq = 0;
  s_mmio_trace_head = 0;
  debug_send_ok(id);
}

// --- PC probe and cycle watch -------------------------------------------------------

void handle_pc_probe_arm(int id, const char* request) {
  char pcs[512];
  const bool has_pcs = json_get_str(request, "pcs", pcs, sizeof pcs) != nullptr;
  const int nd = json_get_int(request, "nd_intro", 0);
  const int n = json_get_int(request, "n", 32);
  // The old probes are dropped before the new list is built, so a request that turns out to name
  // no probe has still discarded the earlier set.
  pc_probe_reset();
  // The sample limit is held between 1 and the size of the sample array; the dump prints from that
  // array.
  s_pc_probe_sample_max = static_cast<uint32_t>(std::clamp(n, 1, kPcProbeSamples));
  // A preset and an explicit list add up: the preset's addresses go in first, then those from
  // "pcs".
  if (nd != 0) {
    int count = 0;
    const uint32_t* list = pc_probe_preset(nd, &count);
    for (int i = 0; i < count; ++i) pc_probe_add(list[i]);
  }
  if (has_pcs && pcs[0]) pc_probe_parse_list(pcs);
  if (s_pc_probe_n == 0) return debug_server_send_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
  // The armed flag is set last, when the probe list is complete and known not to be empty.
  s_pc_probe_armed = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"nd_intro\":%d}", id,
                        s_pc_probe_n, s_pc_probe_sample_max, nd);
}

void handle_pc_probe_dump(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[",
                        id, s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
  for (int i = 0; i < s_pc_probe_n; ++i) {
    const PcProbeSlot& s = s_pc_probe[i];
    debug_server_send_fmt(
        "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
        "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
        "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
        i ? "," : "", s.pc, ull(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0, s.last_mode,
        s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
  }
  debug_server_send_line("],\"samples\":[");
  // "samples_n" in the header is the raw counter, but the loop also stops at the array's size.
  for (uint32_t i = 0; i < s_pc_probe_sample_n && i < static_cast<uint32_t>(kPcProbeSamples); ++i) {
    const PcProbeSample& s = s_pc_probe_samples[i];
    debug_server_send_fmt(
        "%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\",\"mode\":\"0x%08X\","
        "\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
        i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
  }
  debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*) {
  pc_probe_reset();
  debug_send_ok(id);
}

// One text buffer serves both addresses, so pc has to be converted before "end" is read over it.
void handle_cyc_watch(int id, const char* request) {
  char text[64];
  if (!json_get_str(request, "pc", text, sizeof text)) return debug_server_send_error(id, "cyc_watch requires pc");
  const uint32_t anchor = debug_parse_hex(text);
  // Without "end" the value stays 0. The reply decides "region" from the physical end that
  // cyc_watch_arm has stored, which is why it is built after arming.
  uint32_t end = 0;
  if (json_get_str(request, "end", text, sizeof text)) end = debug_parse_hex(text);
  const int n = std::clamp(json_get_int(request, "n", 16), 1, static_cast<int>(kCycWatchLog));
  cyc_watch_arm(anchor, end, static_cast<uint32_t>(n));
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
      "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
      id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys,
      s_cyc_watch_end_phys != 0 ? 1 : 0, s_cyc_watch_max_hits);
}

void handle_cyc_watch_dump(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
      "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
      id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys,
      s_cyc_watch_end_phys != 0 ? 1 : 0, s_cyc_watch_armed, s_cyc_watch_max_hits, s_cyc_watch_hits);
  // The hit counter may run past the log, so no more than kCycWatchLog entries are read.
  const uint32_t stored = std::min<uint32_t>(s_cyc_watch_hits, kCycWatchLog);
  for (uint32_t i = 0; i < stored; ++i)
    debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "",
                          s_cyc_watch_ring[i].hit_index, s_cyc_watch_ring[i].pc, ull(s_cyc_watch_ring[i].cycles));
  debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char*) {
  cyc_watch_clear();
  debug_send_ok(id);
}

// --- Call-return watch, cross-call probe, store ring -------------------------------------

void handle_callret_watch(int id, const char* request) {
  // Taken before anything changes. Only the dump and the refusal print it, and both leave the
  // window alone, so it is still correct there.
  const char* armed = callret_armed() ? "true" : "false";
  if (json_get_int(request, "disarm", 0) != 0) {
    // The window, the sequence and the pending mark are cleared together here, as in the other
    // branches that change the window. Entries from an earlier window then no longer appear in a
    // dump.
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    g_callret_pending = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
    return;
  }
  uint32_t lo = 0, hi = 0;
  const bool has_lo = json_get_hex(request, "lo", &lo);
  const bool has_hi = json_get_hex(request, "hi", &hi);
  if (!has_lo) {
    // The ring has 64 slots, matching the mask 63 below; an older entry has been overwritten.
    const uint64_t k = std::min<uint64_t>(g_callret_seq, 64);
    // Without entries this is 512, and cap - 600 would wrap around. The loop tests i < k first, so
    // the subtraction is not evaluated in that case.
    const size_t cap = static_cast<size_t>(k + 1) * 512;
    DebugReplyText r;
    r.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
          armed, g_callret_lo, g_callret_hi, ull(g_callret_seq));
    for (uint64_t i = 0; i < k && r.text.size() < cap - 600; ++i) {
      // Oldest of the kept entries first: with sequence 100 and k 64, i = 0 reads 36 & 63 = slot
      // 36, and i = 63 reads 99 & 63 = slot 35.
      const CallRetRecord& c = g_callret_ring[(g_callret_seq - k + i) & 63u];
      r.add("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
            "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
            "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
            "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
            i ? "," : "", ull(c.cycle), c.frame, c.call_pc, c.target, c.exit_code, c.sp, c.ra, c.s0, c.s3, c.exit_pc,
            c.exit_ra, c.exit_sp, c.exit_s0, c.exit_s3, c.exit_result, c.bail, c.rfe_escape, c.escape_reason,
            c.in_exception, c.static_hits, c.blocks_run, c.exceptions, c.current_function);
    }
    r.add("]}");
    debug_server_send_line(r.text.c_str());
    return;
  }
  // The window is stored even when hi does not lie above lo. callret_armed is asked afterwards,
  // and the reply adds a note when the new window records nothing.
  if (has_hi) {
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
    g_callret_pending = 0;
    const bool on = callret_armed() != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                          on ? "true" : "false", on ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    return;
  }
  // A start without an end is refused with "ok" false, and the bounds in the reply are those still
  // in force.
  if (lo != 0) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
        "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n",
        id, armed, g_callret_lo, g_callret_hi);
    return;
  }
  // Only lo=0 without hi gets this far, and it is treated as a disarm request.
  g_callret_lo = g_callret_hi = 0;
  g_callret_seq = 0;
  g_callret_pending = 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
      "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
      id);
}

void handle_xprobe_watch(int id, const char* request) {
  char targets[512];
  // Targets are replaced only when the key is present; otherwise the current list is just
  // reported.
  if (json_get_str(request, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
  const int count = dirty_ram_xprobe_watch_count();
  std::string list;
  for (int i = 0; i < count; ++i) {
    uint32_t t = 0;
    if (!dirty_ram_xprobe_watch_get(i, &t)) continue;
    char item[16];
    std::snprintf(item, sizeof item, "%s\"0x%08X\"", list.empty() ? "" : ",", t);
    // An address takes 12 characters, or 13 with its comma, so 59 fit in 768. "count" still gives
    // the full number when the list is cut.
    if (list.size() + std::strlen(item) > 768) break;
    list += item;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list.c_str(),
                        count ? ""
                              : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of "
                                "what the game calls; pass targets=0x... to watch\"");
}

void handle_xprobe_arm(int id, const char* request) {
  const int frame_trip = json_get_int(request, "frame_trip", 0);
  const int stk_kb = json_get_int(request, "stk_kb", 0);
  const int warmup = json_get_int(request, "warmup", 0);
  // The three values are passed on as they came, with 0 for a missing one, and the reply echoes
  // the request.
  dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                        stk_kb, warmup);
}

void handle_xprobe(int id, const char*) {
  std::string buf(56000, '\0');
  const int n = dirty_ram_xprobe_json(buf.data(), static_cast<int>(buf.size()));
  // The returned length may be zero, negative or larger than the buffer. It is reduced to at most
  // the buffer's size less one, dropping the terminator.
  buf.resize(n > 0 ? std::min<size_t>(static_cast<size_t>(n), buf.size() - 1) : 0);
  // An empty result would leave "xprobe" without a value, so an empty object stands in.
  if (buf.empty()) buf = "{}";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, buf.c_str());
}

void handle_d44_ring(int id, const char*) {
  char buf[8192];
  // The counter is read once, so that the header, the entry count and the slot arithmetic agree.
  const uint64_t total = g_d44_seq;
  int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  const uint64_t k = std::min<uint64_t>(total, kPsxD44RingSize);
  // An entry is started only while at least 257 bytes of the 8192 are left, so a long ring ends
  // early but with room to close the list.
  for (uint64_t i = 0; i < k && n <= 7935; ++i) {
    const PsxD44Record& r = g_d44_ring[(total - k + i) % kPsxD44RingSize];
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n),
                       "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                       "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                       i ? "," : "", ull(r.seq), r.frame, r.old_value, r.value, r.store_pc, r.dma_depth,
                       static_cast<int>(r.dma_ch), r.dma_madr, r.dma_bcr);
  }
  // snprintf returns the length it wanted, which can exceed the buffer. Without this test the size
  // argument would wrap to a huge number.
  if (n < static_cast<int>(sizeof buf)) std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "]}");
  debug_server_send_line(buf);
}

// --- Register probes ------------------------------------------------------------------

void handle_ra_load_watch(int id, const char* request) {
  // A new value clears the valid flag, so that a snapshot taken for the previous value is not
  // mistaken for a hit. The captured registers themselves are not cleared and mean something only
  // when "valid" is set. Without "value" the request is a query.
  uint32_t value = 0;
  if (json_get_hex(request, "value", &value)) {
    g_ra_load_watch = value;
    g_ra_load_snap_valid = 0;
  }
  DebugReplyText r;
  r.add("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
        "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
        id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
        g_ra_load_snap_srcaddr);
  for (int i = 0; i < 32; ++i) r.add("%s\"%s\":\"0x%08X\"", i ? "," : "", kGprNames[i], g_ra_load_snap_gpr[i]);
  r.add("}}\n");
  debug_server_send_line(r.text.c_str());
}

void handle_s3_smear_watch(int id, const char* request) {
  uint32_t lo = 0;
  // "lo" decides whether anything changes. When it is present, a missing "hi" or "excl" is stored
  // as 0 and does not keep its old value, so lo=0x80010000 alone leaves hi at 0 and the reply says
  // "armed" false.
  if (json_get_hex(request, "lo", &lo)) {
    uint32_t hi = 0, excl = 0;
    json_get_hex(request, "hi", &hi);
    json_get_hex(request, "excl", &excl);
    g_s3_smear_lo = lo;
    g_s3_smear_hi = hi;
    g_s3_smear_excl = excl;
    g_s3_smear_valid = 0;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
      "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
      "\"frame\":%u}\n",
      id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl,
      static_cast<int>(g_s3_smear_valid), g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new,
      g_s3_smear_tgt, g_s3_smear_frame);
}

void handle_probe_trace(int id, const char* request) {
  // A count of 0 is allowed and returns just the totals.
  const uint64_t count = static_cast<uint64_t>(std::clamp(json_get_int(request, "count", 200), 0, 65536));
  // A null trace gives total 0, so the loop below does not run and the pointer is not used.
  const uint64_t total = s_probe_trace ? s_probe_trace_seq : 0;
  const uint64_t available = std::min<uint64_t>(total, kProbeTraceCapacity);
  const uint64_t n = std::min(count, available);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total),
                        ull(available));
  // Sequence numbers map to slots by modulo, oldest first. With total 1000 and n 200 the walk runs
  // from 800 to 999, and s + n equals total only for 800, the entry that gets no comma.
  for (uint64_t s = total - n; s < total; ++s) {
    const ProbeTraceRecord& p = s_probe_trace[s % kProbeTraceCapacity];
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
        "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        s + n == total ? "" : ",", ull(p.seq), p.pc, p.func, p.store_pc, p.byte_seq, p.ra, p.sp, p.v0, p.v1, p.a0, p.a1,
        p.a2, p.a3, p.sr, p.epc, p.istat, p.imask, p.frame, static_cast<unsigned>(p.in_exc));
  }
  debug_server_send_line("]}\n");
}

void handle_probe_clear(int id, const char*) {
  probe_trace_clear();
  debug_send_ok(id);
}

// Besides reporting, this protects sreg_at: callers that find 0 here have no sequence to look up
// and do not reach the null pointer.
uint64_t sreg_total() { return s_sreg_trace ? s_sreg_trace_seq : 0; }

void handle_sreg_trace_stats(int id, const char*) {
  const uint64_t total = sreg_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id, ull(total),
                        ull(std::min<uint64_t>(total, kSregTraceCapacity)), kSregTraceCapacity);
}

// The slot is trusted only if its record carries the requested sequence number; otherwise the
// result is null and callers skip it. The trace must exist, which a nonzero sreg_total
// establishes.
const SregTraceRecord* sreg_at(uint64_t seq) {
  const SregTraceRecord& r = s_sreg_trace[seq % kSregTraceCapacity];
  return r.seq == seq ? &r : nullptr;
}

// The range of sequence numbers is chosen first, then walked in either direction. Filters apply
// during the walk, and count limits the records printed.
void handle_sreg_trace_dump(int id, const char* request) {
  const uint64_t c = sreg_total();
  const uint64_t available = std::min<uint64_t>(c, kSregTraceCapacity);
  const uint64_t oldest = c - available;
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 4096);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  uint64_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
  const bool has_seq_lo = json_get_num(request, "seq_lo", &seq_lo);
  const bool has_tcb = json_get_hex(request, "tcb", &tcb);
  const bool has_func_lo = json_get_hex(request, "func_lo", &func_lo);
  const bool has_func_hi = json_get_hex(request, "func_hi", &func_hi);
  const bool has_frame_lo = json_get_num(request, "frame_lo", &frame_lo);
  const bool has_frame_hi = json_get_num(request, "frame_hi", &frame_hi);
  // Bounds given at their widest value, such as func_lo 0, do not count as filters. A tcb does
  // whenever it is present, 0 included.
  const bool filtering = has_tcb || (has_func_lo && func_lo != 0) || (has_frame_lo && frame_lo != 0) ||
                         (has_func_hi && func_hi != 0xFFFFFFFFu) || (has_frame_hi && frame_hi != 0xFFFFFFFFu);
  uint64_t start;
  // An explicit start wins and is pulled into the held range; one past the end gives an empty
  // list. With filters the walk starts at the oldest record, since matches may lie far back.
  // Otherwise the last count records suffice: total 1000 and count 256, with everything still
  // held, start at 744.
  if (has_seq_lo)
    start = std::clamp(seq_lo, oldest, c);
  else if (filtering)
    start = oldest;
  else
    start = static_cast<uint64_t>(count) <= available ? c - static_cast<uint64_t>(count) : oldest;
  // The text limit follows count: 256 records give 256 * 1024 - 768 = 261376 bytes. It is tested
  // before a record is added.
  const size_t limit = static_cast<size_t>(count) * 1024 - 768;
  DebugReplyText r;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id, ull(c),
        ull(available), ull(oldest));
  int emitted = 0;
  const uint64_t span = c - start;
  for (uint64_t i = 0; i < span && emitted < count && r.text.size() < limit; ++i) {
    // Both directions cover the same range. When more records match than count allows, the
    // direction also decides which end of them is returned.
    const uint64_t seq = newest ? c - 1 - i : start + i;
    const SregTraceRecord* p = sreg_at(seq);
    if (!p) continue;
    if (has_tcb && p->tcb != tcb) continue;
    // The function range excludes its upper bound, while the frame range includes both ends.
    if (p->func < func_lo || p->func >= func_hi || p->frame < frame_lo || p->frame > frame_hi) continue;
    r.add("%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\","
          "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"s6\":\"0x%08X\","
          "\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\","
          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\","
          "\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\","
          "\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
          "\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
          emitted ? "," : "", ull(p->seq), p->tcb, p->func, p->ra, p->sp, p->s0, p->s1, p->s2, p->s3, p->s4, p->s5,
          p->s6, p->s7, p->prev_s0, p->prev_s1, p->prev_s2, p->prev_s3, p->a0, p->a1, p->a2, p->a3, p->stk10,
          p->stk14, p->stk18, p->stk1c, p->stk20, p->stk28, p->stk40, p->task_ptr, p->task_state, p->task_mode,
          p->task_submode, p->frame, static_cast<unsigned>(p->reason));
    ++emitted;
  }
  r.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(r.text.c_str());
}

// The search finds one record and then prints its neighbours. It runs from the oldest record
// unless "newest" is set, and the first match ends it.
void handle_sreg_trace_find(int id, const char* request) {
  const uint64_t total = sreg_total();
  // An empty or absent trace is answered here, so sreg_at is not called without a buffer.
  if (total == 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
    return;
  }
  uint32_t tcb = 0;
  const bool has_tcb = json_get_hex(request, "tcb", &tcb);
  uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  json_get_num(request, "frame_lo", &frame_lo);
  json_get_num(request, "frame_hi", &frame_hi);
  // Both of these conditions are on by default. A plain request looks for a record whose s0 and s1
  // are 0 and whose func is one of the three addresses below; zero=0 or yield_only=0 lifts one of
  // them.
  const bool zero = json_get_int(request, "zero", 1) != 0;
  const bool yield_only = json_get_int(request, "yield_only", 1) != 0;
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t window = static_cast<uint64_t>(std::clamp(json_get_int(request, "window", 24), 0, 80));
  const uint64_t available = std::min<uint64_t>(total, kSregTraceCapacity);
  const uint64_t oldest = total - available;
  auto matches = [&](uint64_t seq) {
    const SregTraceRecord* p = sreg_at(seq);
    // A record that has been overwritten is no match. This is also what allows the lookup of the
    // matched frame below without a null check.
    if (!p || (has_tcb && p->tcb != tcb) || p->frame < frame_lo || p->frame > frame_hi) return false;
    if (yield_only && p->func != 0x800223E0u && p->func != 0x800171D4u && p->func != 0x8005B40Cu) return false;
    return !zero || (p->s0 == 0 && p->s1 == 0);
  };
  bool found = false;
  uint64_t match = 0;
  for (uint64_t i = 0; i < available && !found; ++i) {
    const uint64_t seq = newest ? total - 1 - i : oldest + i;
    if (matches(seq)) found = true, match = seq;
  }
  DebugReplyText r;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s", id, ull(total),
        ull(available), ull(oldest), found ? "true" : "false");
  if (!found) {
    r.add(",\"entries\":[]}");
    debug_server_send_line(r.text.c_str());
    return;
  }
  r.add(",\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[", ull(match), sreg_at(match)->frame);
  // The default window of 24 spans 49 records, giving 49 * 640 - 128 = 31232 bytes.
  const size_t limit = static_cast<size_t>(2 * window + 1) * 640 - 128;
  // The window is cut at the oldest held record and at the end of the trace. Match 500 of 1000
  // with window 24 prints 476 to 524; match 10 starts at 0 or at the oldest, since 10 - 24 would
  // wrap.
  const uint64_t from = std::max(oldest, match >= window ? match - window : 0);
  const uint64_t to = std::min(match + window + 1, total);
  // A flag is needed for the comma because the first sequence in the window may be skipped.
  bool first = true;
  for (uint64_t seq = from; seq < to && r.text.size() < limit; ++seq) {
    const SregTraceRecord* p = sreg_at(seq);
    // Of the search conditions, only the tcb carries over to the neighbours. The others would hide
    // the very records that show what happened around the match.
    if (!p || (has_tcb && p->tcb != tcb)) continue;
    r.add("%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
          "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
          "\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
          "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
          first ? "" : ",", ull(p->seq), p->frame, p->tcb, p->func, p->ra, p->sp, p->s0, p->s1, p->s2, p->s3,
          p->prev_s0, p->prev_s1, p->stk10, p->stk14, p->stk18, p->stk1c, p->stk20, p->stk40, p->task_state,
          p->task_mode, static_cast<unsigned>(p->reason));
    first = false;
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_sreg_trace_clear(int id, const char*) {
  sreg_trace_clear();
  debug_send_ok(id);
}

}  // namespace

// The table is the one route to these handlers from outside, and the null pair has to stay at its
// end.
const DebugCommand kProbeCommands[] = {{"rtrace_arm", handle_rtrace_arm},
                                       {"rtrace_ranges", handle_rtrace_ranges},
                                       {"rtrace_stats", handle_rtrace_stats},
                                       {"rtrace_dump", handle_rtrace_dump},
                                       {"rtrace_clear", handle_rtrace_clear},
                                       {"mmio_dump", handle_mmio_dump},
                                       {"mmio_clear", handle_mmio_clear},
                                       {"pc_probe_arm", handle_pc_probe_arm},
                                       {"pc_probe_dump", handle_pc_probe_dump},
                                       {"pc_probe_clear", handle_pc_probe_clear},
                                       {"cyc_watch", handle_cyc_watch},
                                       {"cyc_watch_dump", handle_cyc_watch_dump},
                                       {"cyc_watch_clear", handle_cyc_watch_clear},
                                       {"callret_watch", handle_callret_watch},
                                       {"xprobe_watch", handle_xprobe_watch},
                                       {"xprobe_arm", handle_xprobe_arm},
                                       {"xprobe", handle_xprobe},
                                       {"d44_ring", handle_d44_ring},
                                       {"ra_load_watch", handle_ra_load_watch},
                                       {"s3_smear_watch", handle_s3_smear_watch},
                                       {"probe_trace", handle_probe_trace},
                                       {"probe_clear", handle_probe_clear},
                                       {"sreg_trace_stats", handle_sreg_trace_stats},
                                       {"sreg_trace_dump", handle_sreg_trace_dump},
                                       {"sreg_trace_find", handle_sreg_trace_find},
                                       {"sreg_trace_clear", handle_sreg_trace_clear},
                                       {nullptr, nullptr}};
