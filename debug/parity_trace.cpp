// The parity trace (see parity_trace.h).
#include "debug/parity_trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/guest_trace.h"
#include "core/psx_cycles.h"
#include "debug/store_checks.h"

int g_parity_trace_armed = 0;

namespace {

// The last store seen to touch a watched word, one entry per watch slot; every record takes a copy
// of all entries.
struct Writer {
  uint32_t pc;
  uint64_t cycle;
  uint32_t frame;
  uint32_t tcb;
};

int s_frozen = 0;
// Records taken since the last reset, which is also the next seq; modulo the capacity it gives the
// slot.
uint64_t s_total = 0;
ParityTraceRecord* s_ring = nullptr;
uint32_t s_tcb = 0;
uint32_t s_trigger = 0;
uint32_t s_epc_offset = 0;
uint32_t s_state_offset = 0;
int s_watch_count = 0;
uint32_t s_watch[kParityWatchMax] = {};
Writer s_writers[kParityWatchMax] = {};
uint32_t s_last_tcb = 0;

// Drops the segment bits so that mirrors compare equal: 0x80001000 and 0xA0001000 both become
// 0x00001000.
constexpr uint32_t kAddr29 = 0x1FFFFFFFu;

}  // namespace

void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count) {
  s_tcb = tcb;
  s_trigger = trigger;
  s_epc_offset = epc_offset;
  s_state_offset = state_offset;
  s_watch_count = watch ? std::clamp(count, 0, kParityWatchMax) : 0;
  for (int i = 0; i < kParityWatchMax; ++i) s_watch[i] = i < s_watch_count ? watch[i] : 0;
  // The slots may now stand for other addresses, so their old writers no longer apply.
  std::memset(s_writers, 0, sizeof s_writers);
  // Called after each change to the state parity_trace_watching() reads: the armed flag, the
  // freeze and the watch count.
  debug_store_checks_refresh();
}

void parity_trace_arm(int armed) {
  // The ring must exist before the flag is set, since parity_trace_record indexes it without a
  // null test. A failed allocation leaves the trace disarmed.
  if (armed && !s_ring) {
    s_ring = static_cast<ParityTraceRecord*>(std::calloc(kParityTraceRecords, sizeof(ParityTraceRecord)));
    if (!s_ring) armed = 0;
  }
  g_parity_trace_armed = armed ? 1 : 0;
  debug_store_checks_refresh();
}

void parity_trace_reset() {
  // Only slots written since the last reset need clearing, at most the whole ring.
  if (s_ring)
    std::memset(static_cast<void*>(s_ring), 0,
                static_cast<size_t>(std::min<uint64_t>(s_total, kParityTraceRecords)) * sizeof(ParityTraceRecord));
  s_total = 0;
  s_frozen = 0;
  std::memset(s_writers, 0, sizeof s_writers);
  s_last_tcb = 0;
  debug_store_checks_refresh();
}

int parity_trace_is_armed() { return g_parity_trace_armed; }
int parity_trace_is_frozen() { return s_frozen; }
uint64_t parity_trace_total() { return s_total; }
int parity_trace_watching() { return g_parity_trace_armed && !s_frozen && s_watch_count > 0 ? 1 : 0; }

void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWord read_word, void* user) {
  if (!g_parity_trace_armed || s_frozen || !read_word) return;
  // Two reads lead to the current TCB: the word at 0x108 is a pointer, and the word it points to
  // is the TCB. A zero pointer gives TCB 0.
  const uint32_t current = read_word(user, 0x108);
  const uint32_t tcb = current ? read_word(user, current) : 0;
  // Kept before the filter below, so a later store is credited to the latest thread seen even when
  // that thread's records are dropped. A configured TCB of 0 lets all threads through.
  s_last_tcb = tcb;
  if (s_tcb && tcb != s_tcb) return;
  ParityTraceRecord& r = s_ring[s_total % kParityTraceRecords];
  r.seq = s_total;
  r.frame = parity_host_frame();
  r.kind = static_cast<uint32_t>(kind);
  r.cycle = parity_host_cycle();
  r.cur_tcb = tcb;
  r.pc = pc;
  r.ra = ra;
  r.sp = sp;
  r.target = target;
  r.epc = s_tcb ? read_word(user, s_tcb + s_epc_offset) : 0;
  r.state = s_tcb ? read_word(user, s_tcb + s_state_offset) : 0;
  for (int i = 0; i < kParityWatchMax; ++i) {
    r.w[i] = i < s_watch_count && s_watch[i] ? read_word(user, s_watch[i]) : 0;
    r.wwpc[i] = s_writers[i].pc;
    r.wwcy[i] = s_writers[i].cycle;
    r.wwf[i] = s_writers[i].frame;
    r.wwt[i] = s_writers[i].tcb;
  }
  ++s_total;
  // The triggering record is stored first, then relabelled as kind 6, "trigger". The freeze makes
  // it the last one in the ring until parity_trace_reset.
  if (s_trigger && target == s_trigger) {
    s_frozen = 1;
    r.kind = 6;
    debug_store_checks_refresh();
  }
}

void parity_trace_note_write(uint32_t address, uint32_t width, uint32_t writer_pc) {
  if (!g_parity_trace_armed || s_frozen || s_watch_count == 0) return;
  const uint64_t lo = address & kAddr29;
  // 64-bit ends cannot wrap at the top of the address space, and a width of 0 counts as one byte.
  const uint64_t hi = lo + (width ? width : 1);
  for (int i = 0; i < s_watch_count; ++i) {
    if (!s_watch[i]) continue;
    const uint64_t w = s_watch[i] & kAddr29;
    // Overlap test of two half-open ranges. For a watch at 0x1000, a byte store at 0x1003 spans
    // 0x1003 to 0x1004 and hits, while one at 0x1004 misses.
    if (lo < w + 4 && w < hi)
      s_writers[i] = {writer_pc, parity_host_cycle(), parity_host_frame(), s_last_tcb};
  }
}

uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t count) {
  if (!out || !s_ring) return 0;
  const uint64_t n = std::min<uint64_t>({count, s_total, kParityTraceRecords});
  // Copies the newest n records, oldest first.
  for (uint64_t i = 0; i < n; ++i) out[i] = s_ring[(s_total - n + i) % kParityTraceRecords];
  return static_cast<uint32_t>(n);
}

uint32_t parity_host_frame() { return static_cast<uint32_t>(s_frame_count); }
uint64_t parity_host_cycle() { return psx_get_cycle_count(); }

const char* parity_kind_str(uint32_t kind) {
  static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}
