// Guest thread, restore, BIOS-call and VRAM-transfer traces: the server's
// thread-event, restore-event and BIOS-call rings, and the rings of the guest
// machine core (thread contexts, high-level BIOS calls, the TTY) and of the
// GPU (VRAM-to-CPU and CPU-to-VRAM copies) that these commands read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/bios_hle.h"
#include "core/guest_tty.h"
#include "core/traps.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/thread_trace.h"
#include "gpu/gpu_diag.h"

namespace {

using ull = unsigned long long;

// ---- Thread events ---------------------------------------------------------------------

void append_thread_entry(DebugReplyText& r, bool first, const ThreadTraceRecord& e) {
  // The arguments must follow the order and the types of the conversions exactly; the 64-bit
  // sequence number is cast to match %llu. The caller says whether this is the first entry, since
  // filtered records leave gaps and a loop index could not place the commas.
  r.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
        "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
        "\"s3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\","
        "\"saved_a2\":\"0x%08X\",\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\","
        "\"saved_s2\":\"0x%08X\",\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\","
        "\"saved_pc\":\"0x%08X\",\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\","
        "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
        "\"frame\":%u,\"in_exc\":%u}",
        first ? "" : ",", ull(e.seq), e.kind, thread_event_name(e.kind), e.current_tcb, e.target_tcb,
        e.current_state, e.target_state, e.current_ptr, e.target_pc, e.func, e.store_pc, e.ra, e.sp, e.a0, e.a1,
        e.a2, e.a3, e.s0, e.s1, e.s2, e.s3, e.sr, e.epc, e.saved_a0, e.saved_a1, e.saved_a2, e.saved_a3, e.saved_s0,
        e.saved_s1, e.saved_s2, e.saved_s3, e.saved_sp, e.saved_ra, e.saved_pc, e.saved_sr, e.task_ptr,
        e.task_state, e.task_mode, e.task_submode, e.istat, e.imask, e.frame, static_cast<unsigned>(e.in_exc));
}

void handle_thread_trace(int id, const char* request) {
  // Without an allocated ring the total counts as 0. Everything below derives from it, so the loop
  // then has no positions to visit and the null pointer is not indexed.
  const uint64_t total = s_thread_trace ? s_thread_trace_seq : 0;
  const uint64_t available = std::min<uint64_t>(total, kThreadTraceSize);
  // Sequence numbers run on forever while the ring keeps only the latest ones. With a ring of 8
  // and 20 records written, 12 to 19 are held and the oldest is 12.
  const uint64_t oldest = total - available;
  // The clamp has to come before the cast, since a negative count would turn into an enormous
  // unsigned one. A count below zero gives an empty list.
  uint64_t count = static_cast<uint64_t>(std::clamp(json_get_int(request, "count", 200), 0, 2048));
  count = std::min(count, available);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  // The frame bounds start at values that let every 32-bit frame through, and the results of their
  // two reads are ignored, so a missing key has to leave these defaults in place.
  uint64_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, current = 0, target = 0, tcb = 0;
  const bool has_seq_lo = json_get_num(request, "seq_lo", &seq_lo);
  json_get_num(request, "frame_lo", &frame_lo);
  json_get_num(request, "frame_hi", &frame_hi);
  const bool has_kind = json_get_num(request, "kind", &kind);
  const bool has_current = json_get_num(request, "current_tcb", &current);
  const bool has_target = json_get_num(request, "target_tcb", &target);
  const bool has_tcb = json_get_num(request, "tcb", &tcb);
  // Frame bounds equal to the defaults do not count as a filter, even if the request spells them
  // out. The flag matters twice: for the starting position and for the shortcut in the test.
  const bool filtering = has_kind || has_current || has_target || has_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
  uint64_t h;
  if (has_seq_lo) {
    // A start that has already been overwritten moves up to the oldest held record, and one beyond
    // the end yields nothing. With records 12 to 19 held, seq_lo 5 starts at 12, while seq_lo 30
    // gives h = 20 and a count of 0.
    h = std::clamp(seq_lo, oldest, total);
    count = std::min(count, total - h);
  } else {
    // A filtered search must begin at the oldest record, because matches may lie anywhere.
    // Unfiltered, it begins just far enough back to end with the newest: a total of 300 and a
    // count of 200 give positions 100 to 299.
    h = filtering ? oldest : total - count;
  }
  const size_t buffer = static_cast<size_t>(count) * 1152 + 256;
  // The limit lies 1152 characters, one entry's allowance, below the reserved size: for 200
  // entries 229504 of 230656. A count of 0 is handled apart because the subtraction would wrap
  // around.
  const size_t limit = count ? static_cast<size_t>(count) * 1152 - 896 : 0;
  DebugReplyText r;
  if (!r.reserve(buffer)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(available));
  // All given filters must hold together, and both frame bounds are inclusive. The "tcb" key
  // matches a record on either side of a switch, while "current_tcb" and "target_tcb" each look at
  // one side only.
  auto passes = [&](const ThreadTraceRecord& e) {
    if (!filtering) return true;
    if (e.frame < frame_lo || e.frame > frame_hi) return false;
    if (has_kind && e.kind != kind) return false;
    if (has_current && e.current_tcb != current) return false;
    if (has_target && e.target_tcb != target) return false;
    if (has_tcb && e.current_tcb != tcb && e.target_tcb != tcb) return false;
    return true;
  };
  uint64_t emitted = 0;
  const uint64_t lowest = std::max(h, oldest);
  // This is the number of positions to look at, not of entries to print. The comparisons before
  // each subtraction keep the unsigned result from wrapping.
  const uint64_t n = newest ? (total > lowest ? total - lowest : 0) : (total > h ? total - h : 0);
  for (uint64_t i = 0; i < n; ++i) {
    // The count applies to matches, so records that fail the filter do not use it up.
    if (emitted >= count || r.text.size() > limit) break;
    // The direction decides which matches survive the count. With "newest" the walk goes down from
    // total - 1, so the latest matches come first; otherwise it goes up from h and the earliest
    // matches win.
    const uint64_t pos = newest ? total - 1 - i : h + i;
    const ThreadTraceRecord& e = s_thread_trace[pos % kThreadTraceSize];
    if (!passes(e)) continue;
    append_thread_entry(r, emitted == 0, e);
    ++emitted;
  }
  // A client that pages with seq_lo can compare its next position with "oldest_seq": if it is
  // smaller, the records in between have been overwritten.
  r.add("],\"emitted\":%d,\"oldest_seq\":%llu}", static_cast<int>(emitted), ull(oldest));
  debug_server_send_line(r.text.c_str());
}

void handle_thread_trace_clear(int id, const char*) {
  thread_trace_clear();
  debug_send_ok(id);
}

void handle_thread_ctx_ring(int id, const char* request) {
  const uint64_t total = g_thread_ctx_ring_seq;
  const uint64_t available = std::min<uint64_t>(total, kThreadCtxRingSize);
  // At most 256 records are returned, 64 by default, and never more than the ring holds, so total
  // - count below cannot go under zero.
  const uint64_t count =
      std::min<uint64_t>(static_cast<uint64_t>(std::clamp(json_get_int(request, "count", 64), 0, 256)), available);
  DebugReplyText r;
  if (!r.reserve(static_cast<size_t>(count) * 240 + 256)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(available));
  for (uint64_t pos = total - count; pos < total; ++pos) {
    const PsxThreadCtxRecord& e = g_thread_ctx_ring[pos % kThreadCtxRingSize];
    // The comma test is false only at the first position. With a total of 100 and a count of 64
    // the loop starts at 36, where 36 + 64 equals 100; at 37 the sum is 101 and a comma is
    // written. Every op other than 0 is shown as "restore".
    r.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
          "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
          pos + count > total ? "," : "", e.seq, e.frame, e.op == 0 ? "save" : "restore", e.tcb, e.resume_pc, e.sp,
          e.ra, e.sr, e.epc);
  }
  r.add("]}\n");
  debug_server_send_line(r.text.c_str());
}

// ---- Restore events -----------------------------------------------------------------------

void append_restore_entry(DebugReplyText& r, bool first, const RestoreTraceRecord& e) {
  // Both restore dumps build their entries here, so a change to the fields shows up in each of
  // them. The window dump skips records, which is why the comma depends on a flag and not on the
  // position.
  r.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
        "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        first ? "" : ",", ull(e.seq), e.kind, restore_event_name(e.kind), e.jmp, e.target, e.cpu_pc, e.func,
        e.store_pc, e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.sr, e.epc, e.istat,
        e.imask, e.frame, static_cast<unsigned>(e.in_exc));
}

// Returns 0 while the ring is not allocated. Both dumps take their loop bounds from this value,
// which keeps them from indexing a null pointer.
uint64_t restore_total() { return s_restore_trace ? s_restore_trace_seq : 0; }

void handle_restore_trace(int id, const char* request) {
  const uint64_t total = restore_total();
  const uint64_t available = std::min<uint64_t>(total, kRestoreTraceSize);
  const uint64_t count = std::min<uint64_t>(
      static_cast<uint64_t>(std::clamp(json_get_int(request, "count", 200), 0, static_cast<int>(kRestoreTraceSize))),
      available);
  const size_t buffer = static_cast<size_t>(count) * 512 + 256;
  DebugReplyText r;
  if (!r.reserve(buffer)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(available));
  bool first = true;
  // Records go out from old to new. The walk also ends once the text has passed the buffer size
  // less 512 characters: for 200 records that is 102144 of 102656.
  for (uint64_t pos = total - count; pos < total && r.text.size() <= buffer - 512; ++pos) {
    append_restore_entry(r, first, s_restore_trace[pos % kRestoreTraceSize]);
    first = false;
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_restore_trace_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  // The default of -1 stands for a missing key, so a negative byte_seq gets the same error.
  // Sequence 0 is a valid centre.
  if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
  const uint32_t before = static_cast<uint32_t>(std::max(json_get_int(request, "before", 8), 0));
  const uint32_t after = static_cast<uint32_t>(std::max(json_get_int(request, "after", 16), 0));
  const uint32_t centre = static_cast<uint32_t>(byte_seq);
  // The lower edge stops at 0 instead of wrapping: byte_seq 5 with the default 8 before and 16
  // after covers 0 to 21. The upper edge needs no such check, as two non-negative ints always fit
  // their sum into 32 unsigned bits.
  const uint32_t lo = before >= centre ? 0 : centre - before;
  const uint32_t hi = centre + after;
  const uint64_t total = restore_total();
  const uint64_t available = std::min<uint64_t>(total, kRestoreTraceSize);
  // This is 512 characters short of 4 MiB. The window has no count limit of its own, so the text
  // size is what bounds the reply.
  constexpr size_t kStopBeyond = 4193792;
  DebugReplyText r;
  if (!r.reserve(65536)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id, ull(total),
        ull(available), byte_seq);
  int emitted = 0;
  // Records are chosen by their byte_seq field and not by ring position, so the whole ring is
  // searched and a record outside the window is skipped without ending the loop.
  for (uint64_t pos = total - available; pos < total; ++pos) {
    const RestoreTraceRecord& e = s_restore_trace[pos % kRestoreTraceSize];
    if (e.byte_seq < lo || e.byte_seq > hi) continue;
    if (r.text.size() > kStopBeyond) break;
    append_restore_entry(r, emitted == 0, e);
    ++emitted;
  }
  r.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_restore_trace_clear(int id, const char*) {
  restore_trace_clear();
  debug_send_ok(id);
}

// ---- BIOS calls -------------------------------------------------------------------------

void handle_bioscall_dump(int id, const char* request) {
  // The tail selects between two views: without a positive value the reply holds a count for each
  // distinct call, otherwise the latest single calls. The filters below apply to both.
  const int tail = json_get_int(request, "tail", 0);
  const int index = json_get_int(request, "index", -1);
  uint64_t table = 0;
  const bool has_table = json_get_num(request, "table", &table);
  // A missing table or a negative index matches everything. The table is compared in its low 32
  // bits, the width of the recorded value.
  auto passes = [&](uint32_t t, uint32_t i) {
    if (has_table && t != static_cast<uint32_t>(table)) return false;
    return index < 0 || i == static_cast<uint32_t>(index);
  };
  const uint64_t total = s_bioscall_ring ? s_bioscall_seq : 0;
  DebugReplyText r;
  if (!r.reserve(65536)) return debug_server_send_error(id, "oom");
  if (tail <= 0) {
    // Both "total" and "unique" are figures from before filtering, so they can exceed what the
    // listed entries add up to.
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, ull(total),
          static_cast<int>(s_bioscall_unique_count));
    bool first = true;
    for (const BiosCallSlot& s : s_bioscall_unique) {
      // A slot with a count of 0 has recorded no call and is passed over.
      if (s.count == 0 || !passes(s.table, s.index)) continue;
      if (r.text.size() > 2096896) break;
      r.add("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", s.table, s.index, ull(s.count));
      first = false;
    }
  } else {
    // The filter runs after this choice, so the tail says how many calls are examined, not how
    // many are printed. A tail of 50 with an index filter may list three entries and still report
    // "tail" as 50.
    const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(tail), kBiosCallRingSize, total});
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, ull(total), static_cast<int>(n));
    bool first = true;
    for (uint64_t pos = total - n; pos < total; ++pos) {
      const BiosCallRecord& e = s_bioscall_ring[pos % kBiosCallRingSize];
      if (!passes(e.table, e.index)) continue;
      if (r.text.size() > 2096640) break;
      r.add("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
            "\"in_exc\":%u,\"frame\":%u}",
            first ? "" : ",", ull(e.seq), e.table, e.index, e.func, e.a0, e.a1, e.a2, e.a3, e.ra, e.current_func,
            static_cast<unsigned>(e.in_exc), e.frame);
      first = false;
    }
  }
  r.add("]}\n");
  debug_server_send_line(r.text.c_str());
}

// ---- High-level BIOS calls and the TTY ---------------------------------------------------

void handle_hle_dump(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  const int fn = json_get_int(request, "fn", -1);
  const int route = json_get_int(request, "route", -1);
  const int since = json_get_int(request, "since", -1);
  const uint64_t total = psx_hle_ring_seq();
  // Without a positive tail only the state of the backend is returned. This also holds when
  // "since" is given, so a client that polls by position has to send a tail as well.
  if (tail <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                          "\"total\":%llu}\n",
                          id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                          psx_bios_hle_boot_turbo_active(), ull(total));
    return;
  }
  constexpr uint64_t kRing = 16384;
  uint64_t start;
  // Given a "since", the tail's size no longer matters and the dump runs from that position to the
  // end. A position that has left the ring is moved up: with a total of 20000, since 1000 starts
  // at 3616, while since 10000 is kept.
  if (since < 0)
    start = total - std::min<uint64_t>({static_cast<uint64_t>(tail), kRing, total});
  else
    start = static_cast<uint64_t>(since) + kRing < total ? total - kRing : static_cast<uint64_t>(since);
  constexpr size_t kStopBeyond = 8388096;
  DebugReplyText r;
  if (!r.reserve(65536)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, ull(total), ull(start));
  int truncated = 0;
  bool first = true;
  for (uint64_t pos = start; pos < total; ++pos) {
    PsxHleRingEntry e{};
    // An entry that cannot be fetched is skipped, so the sequence numbers in the reply may have
    // gaps even without a filter.
    if (!psx_hle_ring_entry(pos, &e)) continue;
    if ((fn >= 0 && e.fn != static_cast<uint32_t>(fn)) || (route >= 0 && e.route != static_cast<uint32_t>(route)))
      continue;
    // The size test comes after the filters, so "truncated" is set only when at least one more
    // matching entry was left out.
    if (r.text.size() > kStopBeyond) {
      truncated = 1;
      break;
    }
    r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
          "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
          first ? "" : ",", ull(e.seq), ull(e.cycle), ull(e.cycle_last), e.vec, e.fn, e.a0, e.a1, e.a2, e.a3, e.ra,
          e.v0, e.repeat, e.tcb, static_cast<unsigned>(e.in_exception), static_cast<unsigned>(e.route));
    first = false;
  }
  r.add("],\"truncated\":%d}\n", truncated);
  debug_server_send_line(r.text.c_str());
}

void handle_guest_tty_dump(int id, const char* request) {
  const int tail = std::clamp(json_get_int(request, "tail", 4096), 0, 65536);
  std::vector<char> bytes;
  DebugReplyText r;
  try {
    bytes.resize(static_cast<size_t>(tail));
  } catch (...) {
    return debug_server_send_error(id, "oom");
  }
  uint64_t total = 0;
  // With a tail of 0 no buffer is passed and the call serves only to fetch the total. The reply's
  // "tail" is the number of bytes obtained, which can be lower than the number requested.
  const uint64_t got = psx_guest_tty_snapshot(tail > 0 ? bytes.data() : nullptr, static_cast<uint64_t>(tail), &total);
  if (!r.reserve(static_cast<size_t>(got) * 2 + 160)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, ull(total), ull(got));
  static const char kDigits[] = "0123456789abcdef";
  for (uint64_t i = 0; i < got; ++i) {
    // Without the unsigned cast a byte from 0x80 up could become negative and index in front of
    // the digit table. The high half goes first: 0x4A is written as 4a. Hex also keeps control
    // bytes and quotes in the output from breaking the JSON.
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    r.text += kDigits[b >> 4];
    r.text += kDigits[b & 15];
  }
  r.text += "\"}\n";
  debug_server_send_line(r.text.c_str());
}

// ---- VRAM copies ----------------------------------------------------------------------------

void handle_c0_history(int id, const char*) {
  // "count" is the number of copies the history reports, not the number listed: the loop can end
  // sooner, on a failed read or on the size limit.
  const uint32_t count = gpu_get_c0_count();
  DebugReplyText r(65536);
  r.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, static_cast<int>(count),
        ull(gpu_get_c0_total()));
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
    if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) break;
    r.add("%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
          "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
          i ? "," : "", static_cast<int>(i), gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, fw0, fw1,
          static_cast<int>(reads));
    // Tested after an entry has been added, so the first one always goes out.
    if (r.text.size() > 65235) break;
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_a0_history(int id, const char*) {
  DebugReplyText r;
  if (!r.reserve(65536)) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    return;
  }
  const uint32_t count = gpu_get_a0_count();
  r.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, static_cast<int>(count));
  for (uint32_t i = 0; i < count && r.text.size() < 65036; ++i) {
    // Declared inside the loop so that each round starts from zeros; a value that a getter leaves
    // unset then reads 0 and not the previous upload's figure.
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
    uint32_t stk[10] = {};
    // One upload is put together from three calls, which must all be given the same index. Their
    // results are not checked.
    gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
    gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
    gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
    r.add("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
          "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
          i ? "," : "", static_cast<int>(i), x, y, w, h, fw0, fw1, static_cast<int>(words), func, sp, ra, s1, s2, a0,
          a1, frame);
    // The ten rounds match the size of stk, and both have to change together.
    for (int k = 0; k < 10; ++k) r.add("%s\"0x%08X\"", k ? "," : "", stk[k]);
    r.add("]}");
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

}  // namespace

// Lookup by name needs each string to match what clients send, so renaming one breaks them. The
// null row closes the table and has to stay last.
const DebugCommand kThreadCommands[] = {
    {"thread_trace", handle_thread_trace},
    {"thread_trace_clear", handle_thread_trace_clear},
    {"thread_ctx_ring", handle_thread_ctx_ring},
    {"restore_trace", handle_restore_trace},
    {"restore_trace_window", handle_restore_trace_window},
    {"restore_trace_clear", handle_restore_trace_clear},
    {"bioscall_dump", handle_bioscall_dump},
    {"hle_dump", handle_hle_dump},
    {"guest_tty_dump", handle_guest_tty_dump},
    {"c0_history", handle_c0_history},
    {"a0_history", handle_a0_history},
    {nullptr, nullptr}};
