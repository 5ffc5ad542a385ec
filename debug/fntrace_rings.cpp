/*
 * Holds the storage and counters of the function entry, exit and call-focus rings, and writes the
 * entry ring as JSON for a freeze dump. A start resets the counters and the address filter, then
 * lets PSX_FN_FILTER narrow the filter and switch tracing on. The ring pointers begin as null, and
 * the clearing and dump code accepts that.
 */
#include "debug/fntrace_rings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/sig_format.h"
#include "debug/freeze_dump_rings.h"

FnEntryRecord* s_fn_entry = nullptr;
FnExitRecord* s_fn_exit = nullptr;
uint64_t s_fn_entry_seq = 0, s_fn_exit_seq = 0;
uint32_t s_fn_stack_top = 0;
uint64_t s_fn_unmatched_returns = 0, s_fn_stack_overflows = 0, s_fn_tail_calls = 0, s_fn_direct_seen = 0,
         s_fn_direct_no_cpu = 0, s_fn_direct_filtered = 0;
int s_fn_trace_active = 0;
uint32_t s_fn_trace_filter_lo = 0, s_fn_trace_filter_hi = 0xFFFFFFFFu;
CallFocusRecord* s_call_focus = nullptr;
uint64_t s_call_focus_seq = 0;
psx::RelaxedGlobal<uint32_t> g_psx_last_fn_entry{0};

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

void filter_from_env() {
  const char* v = std::getenv("PSX_FN_FILTER");
  if (!v || !*v) return;
  char* end = nullptr;
  // strtoul reports overflow through errno and does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const unsigned long lo = std::strtoul(v, &end, 0);
  if (end == v || errno) return;
  const char* p = end;
  while (blank(*p)) ++p;
  if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return;
  ++p;
  while (blank(*p)) ++p;
  const char* hi_text = p;
  const unsigned long hi = std::strtoul(hi_text, &end, 0);
  if (end == hi_text || errno) return;
  // Nothing is stored before this point, so a malformed, equal or reversed pair leaves the
  // defaults whole. "0x1000-0x2000" passes and sets lo 0x1000, hi 0x2000 and the active flag.
  if (lo < hi) {
    s_fn_trace_active = 1;
    s_fn_trace_filter_lo = static_cast<uint32_t>(lo);
    s_fn_trace_filter_hi = static_cast<uint32_t>(hi);
  }
}

// Leaves the filter and the active flag alone, so fntrace_rings_clear empties the records without
// changing what is selected.
void reset_counters() {
  s_fn_entry_seq = s_fn_exit_seq = 0;
  s_fn_stack_top = 0;
  s_fn_unmatched_returns = s_fn_stack_overflows = s_fn_tail_calls = 0;
  s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
}

}  // namespace

void debug_server_log_call_entry_fn(uint32_t addr) { g_psx_last_fn_entry = addr; }
void debug_server_log_call_entry_cpu(CPUState*) {}

void fntrace_rings_on_start() {
  reset_counters();
  s_fn_trace_active = 0;
  s_fn_trace_filter_lo = 0;
  s_fn_trace_filter_hi = 0xFFFFFFFFu;
  // Must follow the defaults above, which would otherwise overwrite the range just read.
  filter_from_env();
  s_call_focus_seq = 0;
}

void fntrace_rings_clear() {
  reset_counters();
  if (s_fn_entry) std::memset(s_fn_entry, 0, sizeof(FnEntryRecord) * kFnRingSize);
  if (s_fn_exit) std::memset(s_fn_exit, 0, sizeof(FnExitRecord) * kFnRingSize);
}

void call_focus_reset() {
  s_call_focus_seq = 0;
  if (s_call_focus) std::memset(s_call_focus, 0, sizeof(CallFocusRecord) * kCallFocusSize);
}

int debug_server_freeze_dump_fn_entry_json(int fd, uint32_t cap) {
  const uint64_t total = s_fn_entry_seq;
  const uint64_t oldest = total >= kFnRingSize ? total - kFnRingSize : 0;
  // Picks the later of the oldest held record and total - cap; testing cap < total first keeps the
  // subtraction from wrapping. With 40 records, all still held, and cap 10, start is 30. A cap of
  // 0 gives start == total and so an empty array.
  const uint64_t start = (cap < total && oldest < total - cap) ? total - cap : oldest;
  if (!s_fn_entry || start >= total) return freeze_dump_put(fd, "[]", 2) ? 0 : -1;
  if (!freeze_dump_put(fd, "[", 1)) return -1;
  bool any = false;
  char line[512];
  for (uint64_t pos = start; pos < total; ++pos) {
    const FnEntryRecord& r = s_fn_entry[pos % kFnRingSize];
    // A slot whose stored number differs from its expected position does not hold that record, so
    // it is skipped and not printed under the wrong place.
    if (r.seq != pos) continue;
    const size_t n = psx::sig_snprintf(
        line, sizeof line,
        "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
        any ? "," : "", static_cast<unsigned long long>(r.seq), r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1,
        r.frame);
    if (!freeze_dump_put(fd, line, n < sizeof line ? n : sizeof line - 1)) return -1;
    // Set only after a record has gone out, so slots skipped at the front cannot cause a leading
    // comma.
    any = true;
  }
  return freeze_dump_put(fd, "]", 1) ? 0 : -1;
}
