// Function-trace commands: the ring of dispatched functions and its arming
// table, the function entry and exit rings with their filter and counters,
// the call-focus ring, and the small reports of the same family (the mod
// runtime's function overrides, the stack-use profile, the chain trace and
// the call-entry profile).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/report_links.h"
#include "debug/ce_profile.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/fntrace_rings.h"
#include "exec/fntrace.h"
#include "mods/runtime/func_override.h"

namespace {

using ull = unsigned long long;

// ---- The function-trace ring -------------------------------------------------------------

void handle_fntrace_arm(int id, const char* request) {
  uint32_t target = 0;
  if (!json_get_hex(request, "target", &target)) return debug_server_send_error(id, "missing target");
  // Target 0 is not armed as an address: it empties the arming table and is answered with the
  // plain acknowledgement, without the target and armed fields.
  if (target == 0) {
    fntrace_arm_clear();
    return debug_send_ok(id);
  }
  fntrace_arm(target);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void handle_fntrace_arm_clear(int id, const char*) {
  fntrace_arm_clear();
  debug_send_ok(id);
}

void handle_fntrace_armed(int id, const char*) {
  DebugReplyText r;
  if (!r.reserve(2048)) return debug_server_send_error(id, "oom");
  // Read once, so that the count in the header and the number of targets listed agree.
  const uint32_t count = fntrace_arm_count();
  r.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, count);
  for (uint32_t i = 0; i < count; ++i) r.add("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_fntrace_clear(int id, const char*) {
  fntrace_clear();
  debug_send_ok(id);
}

void handle_fntrace_dump(int id, const char* request) {
  // The range includes target_lo and excludes target_hi, so these defaults take in every target
  // below 0xFFFFFFFF.
  uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
  json_get_hex(request, "target_lo", &target_lo);
  json_get_hex(request, "target_hi", &target_hi);
  uint64_t seq_lo = 0, seq_hi = 0;
  const bool has_lo = json_get_num(request, "seq_lo", &seq_lo);
  const bool has_hi = json_get_num(request, "seq_hi", &seq_hi);
  const int count = std::clamp(json_get_int(request, "count", 256), 1, static_cast<int>(kFntraceRingSize));
  // Without a ring the total counts as 0 whatever the sequence counter says. That leaves no
  // positions to visit below, so the null ring is never indexed.
  const uint64_t total = g_fntrace_ring ? g_fntrace_seq : 0;
  const uint64_t available = std::min<uint64_t>(total, kFntraceRingSize);
  // Sequence numbers run from 0, and the ring keeps the latest ones. If it held 1000 records and
  // 1500 had been made, available would be 1000 and the oldest readable number 500.
  const uint64_t oldest = total - available;
  // With neither sequence bound given, the scan runs backwards from the newest record and the
  // reply shows seq_lo and seq_hi as 0. Giving either bound switches to ascending order.
  const bool newest = !has_lo && !has_hi;
  uint64_t lo = 0, hi = 0;
  if (!newest) {
    // An upper bound of 0 or one past the end means "up to the newest".
    hi = (has_hi && seq_hi != 0 && seq_hi <= total) ? seq_hi : total;
    // Raised to the oldest record still held, then lowered to hi, so hi - lo cannot wrap. With
    // oldest 500 and seq_hi 300, lo becomes 300 and the range is empty.
    lo = std::min(std::max(has_lo ? seq_lo : 0, oldest), hi);
  }
  constexpr size_t kBuffer = 4194304;
  // Sits 256 bytes below the 4 MiB buffer size, kept for one more entry and the closing text, as
  // the size is tested before an entry is written.
  constexpr size_t kStopAt = 4194048;
  DebugReplyText r;
  // Small requests reserve 256 bytes per entry plus 512 for the header; from a count of 16382 on,
  // the 4 MiB limit applies.
  if (!r.reserve(std::min<size_t>(kBuffer, 512 + static_cast<size_t>(count) * 256)))
    return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
        "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
        id, ull(total), ull(available), ull(lo), ull(hi), target_lo, target_hi, fntrace_arm_count());
  int emitted = 0;
  const uint64_t positions = newest ? available : hi - lo;
  // The count limits the entries written, not the positions visited, so a narrow target range may
  // scan the whole ring to find its matches.
  for (uint64_t i = 0; i < positions && emitted < count; ++i) {
    // With total 1500, the newest-first scan visits 1499, 1498 and so on; the other one climbs
    // from lo.
    const uint64_t pos = newest ? total - 1 - i : lo + i;
    const FntraceRecord& e = g_fntrace_ring[pos % kFntraceRingSize];
    if (e.target < target_lo || e.target >= target_hi) continue;
    if (r.text.size() > kStopAt) break;
    // The sequence number printed is the position being scanned, not a field of the record.
    r.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
          emitted ? "," : "", ull(pos), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
    ++emitted;
  }
  r.add("],\"emitted\":%d}\n", emitted);
  debug_server_send_line(r.text.c_str());
}

// ---- Function entry and exit ---------------------------------------------------------------

void handle_fn_stats(int id, const char*) {
  // The two totals are running sequence counters and may exceed the capacities; the rings hold no
  // more than kFnRingSize records each, whatever the totals say.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
      "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
      "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
      "\"direct_filtered\":%llu}\n",
      id, ull(s_fn_entry_seq), ull(s_fn_exit_seq), static_cast<int>(s_fn_stack_top), ull(s_fn_unmatched_returns),
      ull(s_fn_stack_overflows), ull(s_fn_tail_calls), ull(kFnRingSize), ull(kFnRingSize), s_fn_trace_filter_lo,
      s_fn_trace_filter_hi, s_fn_trace_active, ull(s_fn_direct_seen), ull(s_fn_direct_no_cpu),
      ull(s_fn_direct_filtered));
}

void handle_fn_clear(int id, const char*) {
  fntrace_rings_clear();
  debug_send_ok(id);
}

void handle_fn_disable(int id, const char*) {
  // Only the flag changes. The rings and the filter bounds are left alone, so what was recorded
  // can still be dumped afterwards.
  s_fn_trace_active = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

// Setting a filter is also what switches the trace on; fn_disable is its counterpart.
void handle_fn_filter(int id, const char* request) {
  // The bounds are parsed straight into the live filter, and the reply prints them as they stand
  // afterwards, so the caller sees the range really in force.
  json_get_hex(request, "lo", &s_fn_trace_filter_lo);
  json_get_hex(request, "hi", &s_fn_trace_filter_hi);
  s_fn_trace_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id,
                        s_fn_trace_filter_lo, s_fn_trace_filter_hi, s_fn_trace_active);
}

// The records a ring holds (none while it does not exist).
uint64_t entry_total() { return s_fn_entry ? s_fn_entry_seq : 0; }
uint64_t exit_total() { return s_fn_exit ? s_fn_exit_seq : 0; }
// The first sequence number a ring can still hold. The test keeps the subtraction from wrapping:
// with size 8, a total of 10 gives 2 and a total of 5 gives 0.
uint64_t ring_oldest(uint64_t total, uint64_t size) { return total >= size ? total - size : 0; }

// Writes one entry record for both fn_entry_tail and fn_entry_dump, so their common fields cannot
// drift apart. `first` suppresses the comma before the first element.
void append_entry(DebugReplyText& r, bool first, const FnEntryRecord& e, bool with_depth) {
  r.add("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\"",
        first ? "" : ",", ull(e.seq), e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2, e.s3);
  // The text so far leaves the object open; each branch must add the closing brace itself.
  if (with_depth)
    r.add(",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}", e.depth, e.frame, ull(e.exit_seq));
  else
    r.add(",\"frame\":%u}", e.frame);
}

void handle_fn_entry_tail(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 64), 1, 256);
  const uint64_t total = entry_total();
  const uint64_t oldest = ring_oldest(total, kFnRingSize);
  const uint64_t n = static_cast<uint64_t>(count);
  // Starts n records before the end, or at the oldest one if fewer are held. With oldest 0 and
  // count 64, a total of 100 starts at 36 and a total of 40 at 0. Testing n < total first keeps
  // total - n from wrapping.
  const uint64_t start = (n < total && oldest < total - n) ? total - n : oldest;
  // Lies 512 bytes under the reserved size, which is room for one more entry and the closing text.
  // The count is at least 1, so the subtraction cannot go below 256.
  const size_t limit = static_cast<size_t>(count) * 512 - 256;
  DebugReplyText r;
  if (!r.reserve(static_cast<size_t>(count) * 512 + 256)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  int emitted = 0;
  for (uint64_t pos = start; pos < total && r.text.size() < limit; ++pos) {
    const FnEntryRecord& e = s_fn_entry[pos % kFnRingSize];
    // A slot whose stored number differs from the position holds some other record, so it is
    // passed over. The reply may therefore list fewer entries than asked for, and `emitted` gives
    // the true number.
    if (e.seq != pos) continue;
    append_entry(r, emitted == 0, e, false);
    ++emitted;
  }
  r.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(r.text.c_str());
}

// The request of fn_entry_dump and fn_exit_dump, limited to the ring.
struct FnDumpRequest {
  // Both ranges exclude their upper end. After fn_dump_parse, seq_lo is not below oldest and
  // seq_hi not above total.
  uint64_t total, oldest, seq_lo, seq_hi;
  uint32_t addr_lo, addr_hi;
  int count;
};

// Fills in defaults, lets the request override them and only then limits the result, so bounds
// sent by the caller pass through the same limits as the defaults.
FnDumpRequest fn_dump_parse(const char* request, uint64_t total) {
  FnDumpRequest q{};
  q.total = total;
  q.oldest = ring_oldest(total, kFnRingSize);
  // By default the window covers the last 1048576 records: a total of 1500000 gives 451424. The
  // limit to the ring further down may raise it again.
  q.seq_lo = total >= 1048576 ? total - 1048576 : 0;
  q.seq_hi = total;
  json_get_num(request, "seq_lo", &q.seq_lo);
  json_get_num(request, "seq_hi", &q.seq_hi);
  q.addr_lo = 0;
  q.addr_hi = 0xFFFFFFFFu;
  json_get_hex(request, "addr_lo", &q.addr_lo);
  json_get_hex(request, "addr_hi", &q.addr_hi);
  q.count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
  // Records before `oldest` have been overwritten and those from `total` on do not exist yet. The
  // two bounds may still end up crossed; fn_dump then lists nothing.
  q.seq_lo = std::max(q.seq_lo, q.oldest);
  q.seq_hi = std::min(q.seq_hi, total);
  return q;
}

// Shared by the entry and exit dumps. Record needs a `func` field for the address filter, `write`
// must put the comma before every element but the first, and per_record has to be no less than the
// longest text `write` can produce, because the size limits are built on it.
template <typename Record, typename Write>
void fn_dump(int id, const FnDumpRequest& q, const Record* ring, size_t per_record, Write write) {
  const size_t cap = static_cast<size_t>(q.count) * per_record + 256;
  DebugReplyText r;
  if (!r.reserve(cap)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
        ull(q.total), ull(q.oldest), ull(q.seq_lo), ull(q.seq_hi));
  int emitted = 0;
  // A ring that does not exist gives an empty list rather than an error.
  for (uint64_t pos = q.seq_lo; ring && pos < q.seq_hi; ++pos) {
    // Stops while there is still room for one whole entry. For a count of 1 at 640 bytes, cap is
    // 896 and writing may begin up to a text size of 255.
    if (emitted >= q.count || r.text.size() >= cap - per_record) break;
    const Record& e = ring[pos % kFnRingSize];
    // Filtered records do not use up the count.
    if (e.func < q.addr_lo || e.func >= q.addr_hi) continue;
    write(r, emitted == 0, e);
    ++emitted;
  }
  r.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_fn_entry_dump(int id, const char* request) {
  // The total and the ring passed here must belong together, as the total sets the positions at
  // which that ring is read. The same holds for the exit dump.
  fn_dump(id, fn_dump_parse(request, entry_total()), s_fn_entry, 640,
          [](DebugReplyText& r, bool first, const FnEntryRecord& e) { append_entry(r, first, e, true); });
}

void handle_fn_exit_dump(int id, const char* request) {
  fn_dump(id, fn_dump_parse(request, exit_total()), s_fn_exit, 512,
          [](DebugReplyText& r, bool first, const FnExitRecord& e) {
            r.add("%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                  "\"depth\":%u,\"frame\":%u}",
                  first ? "" : ",", ull(e.seq), ull(e.entry_seq), e.func, e.v0, e.v1, e.depth, e.frame);
          });
}

// ---- Call focus ---------------------------------------------------------------------------

uint64_t call_focus_total() { return s_call_focus ? s_call_focus_seq : 0; }

void handle_call_focus_reset(int id, const char*) {
  call_focus_reset();
  debug_send_ok(id);
}

void handle_call_focus_stats(int id, const char*) {
  // Taken once, so that all the figures in the reply describe the same moment even though three of
  // them are derived from it.
  const uint64_t total = call_focus_total();
  // newest_seq is 0 both for an empty ring and for one with a single record; total tells the two
  // apart.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
      ull(total), static_cast<int>(kCallFocusSize), ull(ring_oldest(total, kCallFocusSize)),
      ull(total ? total - 1 : 0));
}

// The reply keys of a call-focus record, in record order; true marks a
// value written in hexadecimal.
struct FocusKey {
  const char* name;
  bool hex;
};
// Position is the only link between a key and its value: entry k names v[k] of a record. The order
// must follow the recorder, and the dump's filters also rely on index 0 being the function and
// index 3 the frame. Missing entries at the end would compile, but leave null names.
constexpr FocusKey kFocusKeys[kCallFocusValues] = {
    {"func", true},     {"ra", true},       {"pc", true},       {"frame", false},   {"sp", true},
    {"v0", true},       {"v1", true},       {"a0", true},       {"a1", true},       {"a2", true},
    {"a3", true},       {"t0", true},       {"t1", true},       {"s0", true},       {"s1", true},
    {"s2", true},       {"s3", true},       {"stk10", true},    {"stk14", true},    {"stk18", true},
    {"stk20", true},    {"stk40", true},    {"obj", true},      {"obj10", true},    {"obj14", true},
    {"obj18", true},    {"obj30", true},    {"obj30_0", false}, {"obj30_1", false}, {"obj34", false},
    {"obj35", false},   {"obj36", false},   {"obj37", false},   {"obj38", false},   {"obj3c", true},
    {"obj40", true},    {"obj44", false},   {"obj45", false},   {"obj46", false},   {"obj49", false},
    {"obj4a", false},   {"obj50", false},   {"obje0", false},   {"obje3", false},   {"obje4", false},
    {"obje5", false},   {"obje6", false},   {"obje8", false},   {"obje9", false},   {"objea", false}};

void handle_call_focus_dump(int id, const char* request) {
  const uint64_t total = call_focus_total();
  const uint64_t oldest = ring_oldest(total, kCallFocusSize);
  // These defaults select every record held; the request may narrow them.
  uint64_t seq_lo = oldest, seq_hi = total;
  json_get_num(request, "seq_lo", &seq_lo);
  json_get_num(request, "seq_hi", &seq_hi);
  // Limits both bounds to the records held. std::clamp needs its lower limit not to exceed its
  // upper one, which ring_oldest guarantees, as it never returns more than total.
  seq_lo = std::clamp(seq_lo, oldest, total);
  seq_hi = std::clamp(seq_hi, oldest, total);
  uint32_t func_lo = 0, func_hi = 0xFFFFFFFFu, func = 0;
  // An exact function takes precedence over func_lo and func_hi, which are then not read. It
  // becomes a range of one address: 0x80010000 turns into 0x80010000 up to, but excluding,
  // 0x80010001.
  if (json_get_hex(request, "func", &func)) {
    func_lo = func;
    func_hi = func + 1;
  } else {
    json_get_hex(request, "func_lo", &func_lo);
    json_get_hex(request, "func_hi", &func_hi);
  }
  uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  json_get_num(request, "frame_lo", &frame_lo);
  json_get_num(request, "frame_hi", &frame_hi);
  const int count = std::clamp(json_get_int(request, "count", 128), 1, 512);
  // Besides the order, this decides which matches survive when the count cuts the list: the latest
  // ones or the earliest ones.
  const bool newest = json_get_int(request, "newest", 0) != 0;
  // Leaves 1280 bytes below the reserved size, the allowance for one record with all its keys.
  const size_t limit = static_cast<size_t>(count) * 1280 - 1024;
  DebugReplyText r;
  if (!r.reserve(static_cast<size_t>(count) * 1280 + 256)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
        "\"entries\":[",
        id, ull(total), ull(total - oldest), ull(oldest), ull(seq_lo), ull(seq_hi));
  int emitted = 0;
  // Crossed bounds would wrap the unsigned difference into a huge scan, so they count as an empty
  // range.
  const uint64_t n = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
  for (uint64_t i = 0; i < n && emitted < count && r.text.size() < limit; ++i) {
    // For the range 10 to 15, newest-first visits 14 down to 10, the other order 10 up to 14.
    const uint64_t pos = newest ? seq_hi - 1 - i : seq_lo + i;
    const CallFocusRecord& e = s_call_focus[pos % kCallFocusSize];
    // Besides applying the filters, drops a slot whose stored number is not the one expected at
    // this position, since it belongs to another record.
    if (e.seq != pos || e.v[0] < func_lo || e.v[0] >= func_hi || e.v[3] < frame_lo || e.v[3] >= frame_hi) continue;
    r.add("%s{\"seq\":%llu", emitted ? "," : "", ull(e.seq));
    // Both formats take the key and one 32-bit value, so the table's flag changes only the
    // notation. Decimal values are written as unsigned.
    for (int k = 0; k < kCallFocusValues; ++k)
      r.add(kFocusKeys[k].hex ? ",\"%s\":\"0x%08X\"" : ",\"%s\":%u", kFocusKeys[k].name, e.v[k]);
    r.add("}");
    ++emitted;
  }
  r.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(r.text.c_str());
}

// ---- Reports of the family ---------------------------------------------------------------

void handle_func_override(int id, const char*) {
  constexpr size_t kBuffer = 16384;
  // Tested after each entry: once the text is longer than this the list is closed, leaving some
  // 250 bytes of the 16 KiB for the overrun and the brackets. `count` in the header still gives
  // the full number.
  constexpr size_t kCloseAfter = 16127;
  DebugReplyText r;
  if (!r.reserve(kBuffer)) return debug_server_send_error(id, "oom");
  r.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", id, func_override_count());
  for (int i = 0; i < func_override_count(); ++i) {
    char name[64] = {};
    uint32_t addr = 0;
    uint64_t calls = 0, misses = 0;
    int guarded = 0, credit = 0;
    // A failed lookup ends the list; the entries written before it are still sent.
    if (!func_override_get_ex(i, name, sizeof name, &addr, &calls, &misses, &guarded, &credit)) break;
    // Mod-given names are escaped: a quote in one must not end the string.
    char escaped[2 * sizeof name];
    json_escape_string(escaped, sizeof escaped, name);
    // Holds a finished JSON value, quotes included, because the entry inserts it unquoted. A
    // credit of -1 appears as "self" and a credit of 3 as the bare number 3.
    char credit_text[16];
    if (credit < 0)
      std::snprintf(credit_text, sizeof credit_text, "\"self\"");
    else
      std::snprintf(credit_text, sizeof credit_text, "%d", credit);
    r.add("%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%d,\"credit\":%s}",
          i ? "," : "", escaped, addr, ull(calls), ull(misses), guarded, credit_text);
    if (r.text.size() > kCloseAfter) break;
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_chain_trace(int id, const char* request) {
  (void)json_get_int(request, "count", 200);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
  debug_server_send_line("]}");
}

// Static storage keeps these 72 KiB off the stack. Each run of a command overwrites what the
// previous one left, so the handlers using them must not run at the same time.
char s_ce_buf[49152];
char s_stack_buf[24576];

void handle_ce_profile(int id, const char*) {
  ce_profile_json(s_ce_buf, sizeof s_ce_buf);
  // The profile text is inserted as it is, without quotes or escaping, so it has to be one
  // complete JSON value.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, s_ce_buf);
}

void handle_stack_profile(int id, const char*) {
  // Emptied first, so that text from an earlier call cannot pass for a new result. An empty buffer
  // after the call is what selects the fallback below.
  s_stack_buf[0] = '\0';
  g_psx_report_links.host->stack_profile_json(s_stack_buf, sizeof s_stack_buf);
  // Without the host's profile (a run without a host frame) nothing was
  // sampled.
  if (s_stack_buf[0] == '\0')
    std::snprintf(s_stack_buf, sizeof s_stack_buf,
                  "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, s_stack_buf);
}

}  // namespace

// The null pair ends the table; a command placed after it would not be part of the list.
const DebugCommand kFnTraceCommands[] = {
    {"fntrace_arm", handle_fntrace_arm},
    {"fntrace_arm_clear", handle_fntrace_arm_clear},
    {"fntrace_armed", handle_fntrace_armed},
    {"fntrace_clear", handle_fntrace_clear},
    {"fntrace_dump", handle_fntrace_dump},
    {"fn_stats", handle_fn_stats},
    {"fn_clear", handle_fn_clear},
    {"fn_disable", handle_fn_disable},
    {"fn_filter", handle_fn_filter},
    {"fn_entry_tail", handle_fn_entry_tail},
    {"fn_entry_dump", handle_fn_entry_dump},
    {"fn_exit_dump", handle_fn_exit_dump},
    {"call_focus_reset", handle_call_focus_reset},
    {"call_focus_stats", handle_call_focus_stats},
    {"call_focus_dump", handle_call_focus_dump},
    {"func_override", handle_func_override},
    {"chain_trace", handle_chain_trace},
    {"ce_profile", handle_ce_profile},
    {"stack_profile", handle_stack_profile},
    {nullptr, nullptr}};
