// Dispatch diagnostics: jumps to addresses without code, segment misses, the
// static-dispatch counter and the dispatch set.
#include <algorithm>
#include <cstdint>

#include "core/report_links.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/dispatch_trace.h"
#include "debug/segment_miss.h"
#include "exec/exec_links.h"

namespace {

using ull = unsigned long long;

// The least room reserved for a tail reply. The per-entry estimate, 256 + n * 160, overtakes it
// from n = 13106 entries.
constexpr size_t kUnknownBuffer = 2097152;

// The summary form: the most frequent addresses since start (or since the
// previous summary), after which the table is counted again from the ring.
void unknown_summary(int id) {
  // Running out of memory must be reported before any slot is touched: the listing below zeroes
  // counts, and an early return after that would skip the rebuild that restores them.
  DebugReplyText r;
  if (!r.reserve(65536)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, ull(crash_trace_unknown_seq_get()),
        static_cast<int>(unknown_dispatch_unique_count()));
  UnknownDispatchSlot* slots = unknown_dispatch_unique_slots();
  for (int listed = 0; listed < 200 && r.text.size() <= 2097024; ++listed) {
    // Selection by repeated maximum: each pass scans the whole table and takes the highest count
    // left. The comparison is strict, so equal counts come out in slot order: counts 5, 9, 9 in
    // slots 0, 1, 2 are listed as slots 1, 2, 0.
    UnknownDispatchSlot* best = nullptr;
    for (uint32_t i = 0; i < kUnknownUniqueSlots; ++i)
      if (slots[i].phys != 0 && slots[i].count > 0 && (!best || slots[i].count > best->count)) best = &slots[i];
    // No slot has a count left, so fewer than 200 addresses were there to list.
    if (!best) break;
    r.add("%s{\"phys\":\"0x%08X\",\"count\":%llu}", listed ? "," : "", best->phys, ull(best->count));
    // Zeroing marks the slot as listed. Without it every pass would find the same address again.
    best->count = 0;
  }
  // The reported slots now hold zero counts, so the table has to be rebuilt before anyone reads it
  // again.
  unknown_dispatch_rebuild_from_ring();
  r.add("]}\n");
  debug_server_send_line(r.text.c_str());
}

// Chooses between two replies: a tail of 1 or more lists the newest single records, anything else
// gives the summary. Only the summary alters the table.
void handle_unknown_dispatch_log(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  if (tail < 1) return unknown_summary(id);
  const uint64_t total = crash_trace_unknown_seq_get();
  // Bounded by what was asked for, by the ring and by what was recorded, so total - n below cannot
  // wrap under zero: a tail of 100 with 30 records gives n = 30 and starts at position 0.
  const int n = static_cast<int>(std::min<uint64_t>({static_cast<uint64_t>(tail), kUnknownRingSize, total}));
  // Room for every entry the reply announces: the whole ring (65,536 entries
  // of up to 160 bytes) does not fit in 2 MiB.
  const size_t buffer = std::max<size_t>(kUnknownBuffer, 256 + static_cast<size_t>(n) * 160);
  // The size is tested after an entry is added, so the last 256 bytes are kept for that entry's
  // overrun and the closing brackets.
  const size_t stop_beyond = buffer - 256;
  DebugReplyText r;
  if (!r.reserve(buffer)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id, ull(total),
        static_cast<int>(unknown_dispatch_unique_count()), n);
  for (uint64_t pos = total - static_cast<uint64_t>(n); pos < total; ++pos) {
    PsxUnknownDispatchRecord e{};
    crash_trace_unknown_get(&e, static_cast<uint32_t>(pos));
    // The separator test is false only at the first position, total - n. With total 100 and n 10,
    // position 90 gives 100 > 100 and no comma, while 91 gives 101 > 100 and a comma.
    r.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"frame\":%u}",
          pos + n > total ? "," : "", ull(e.seq), e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
    if (r.text.size() > stop_beyond) break;
  }
  r.add("]}\n");
  debug_server_send_line(r.text.c_str());
}

// Offers the same two forms as unknown_dispatch_log, but here the summary is copied out into local
// arrays and nothing in this function resets a count.
void handle_segment_misses(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  const uint64_t total = psx_segment_miss_total();
  DebugReplyText r;
  if (!r.reserve(65536)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, ull(total), psx_segment_miss_unique());
  if (tail <= 0) {
    constexpr uint32_t kMax = 200;
    uint32_t pcs[kMax], homes[kMax];
    uint64_t counts[kMax];
    int kinds[kMax];
    // The four arrays run in parallel: index i in each describes the same miss, and only the first
    // `got` elements may be read, as the rest are uninitialised.
    const uint32_t got = psx_segment_miss_summary(pcs, homes, counts, kinds, kMax);
    r.add("\"summary\":[");
    for (uint32_t i = 0; i < got; ++i) {
      r.add("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i],
            homes[i], ull(counts[i]), psx_segment_miss_kind_name(kinds[i]));
      // Ends the list 112 bytes short of 512 KiB, which leaves room for the closing brackets.
      if (r.text.size() >= 524176) break;
    }
  } else {
    // As in the other tail form, the bound by total keeps the start position from wrapping below
    // zero; with no misses recorded the list is simply empty.
    const int n = static_cast<int>(std::min<uint64_t>({static_cast<uint64_t>(tail), total, kSegmentMissRingSize}));
    r.add("\"tail\":%d,\"entries\":[", n);
    for (uint64_t pos = total - static_cast<uint64_t>(n); pos < total; ++pos) {
      SegmentMissRecord e{};
      psx_segment_miss_get(&e, static_cast<uint32_t>(pos));
      r.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,"
            "\"kind\":\"%s\"}",
            pos + n > total ? "," : "", ull(e.seq), e.pc, e.home, e.ra, e.sp, e.frame,
            psx_segment_miss_kind_name(static_cast<int>(e.kind)));
      if (r.text.size() > 524127) break;
    }
  }
  r.add("]}\n");
  debug_server_send_line(r.text.c_str());
}

// Gives totals only. The miss figures come from the same counters that head the
// unknown_dispatch_log and segment_misses replies, so the three can be compared.
void handle_dispatch_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
      "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
      id, ull(g_dispatch_static_hits), ull(crash_trace_unknown_seq_get()),
      static_cast<int>(unknown_dispatch_unique_count()), ull(psx_segment_miss_total()), psx_segment_miss_unique());
}

void handle_dispatch_tail(int id, const char* request) {
  char count[32];
  (void)json_get_str(request, "count", count, sizeof count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[]}",
                        id, ull(crash_trace_dispatch_seq_get()), 0);
}

void handle_dispatch_check(int id, const char* request) {
  uint64_t addr = 0;
  json_get_num(request, "addr", &addr);
  // Only the low 32 bits are looked up, and the reply echoes that value: 0x180010000 is tested and
  // reported as 0x80010000.
  const uint32_t a = static_cast<uint32_t>(addr);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, a,
                        dispatch_set_contains(a) ? "true" : "false", ull(crash_trace_dispatch_seq_get()));
}

}  // namespace

// Pairs each command name with its handler. The null pair marks the end, so new commands go above
// it.
const DebugCommand kDispatchCommands[] = {
    {"unknown_dispatch_log", handle_unknown_dispatch_log},
    {"segment_misses", handle_segment_misses},
    {"dispatch_stats", handle_dispatch_stats},
    {"dispatch_tail", handle_dispatch_tail},
    {"dispatch_check", handle_dispatch_check},
    {nullptr, nullptr}};
