// Execution probes of the guest code dispatch.
#include "exec/dirty_ram_probes.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "core/crash_trace.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/psx_cycles.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/insn_log.h"

namespace {

// ---- Bounded text ----------------------------------------------------------------------

// Appends into a fixed buffer; text that does not fit is dropped whole, so
// the buffer always holds complete items.
struct Text {
  char* buf;
  int size;
  int len = 0;

  // A null buffer or a size of zero or less gives size 0, which turns each later add into a no-op.
  Text(char* b, int s) : buf(b), size(b && s > 0 ? s : 0) {
    if (size > 0) buf[0] = '\0';
  }
  int room() const { return size - len; }
  // The format attribute counts the implicit this as argument 1, so fmt is 2 and the variadic
  // arguments start at 3.
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (size <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, static_cast<std::size_t>(room()), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the text needs without its terminator, so with 10 bytes of room
    // 9 characters fit and 10 do not. A text that was cut is hidden again by putting the
    // terminator back at len.
    if (n < 0 || n >= room()) {
      buf[len] = '\0';
      return;
    }
    len += n;
  }
};

uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// ---- Per-site dispatch counters --------------------------------------------------------

struct SiteHistory {
  uint32_t frame;
  uint32_t count;
  uint64_t cycle;
};

// history is a ring of finished frames, indexed by seq modulo 32; cur_frame and cur_count describe
// the frame still being counted, and cur_frame is -1 before the first dispatch.
struct SiteCounter {
  const char* name;
  SiteHistory history[32];
  uint64_t seq;
  uint32_t cur_count;
  int32_t cur_frame;
  uint32_t max;
};

// The first record is kept for the report's shape; nothing updates it.
SiteCounter s_sites[3] = {{"reentry_interp_8001A954", {}, 0, 0, -1, 0},
                          {"dispatch_8001A954", {}, 0, 0, -1, 0},
                          {"dispatch_80046264", {}, 0, 0, -1, 0}};

// A frame is closed only by the first dispatch of a later frame. Dispatches in frames 10, 10 and
// 12 store {10, 2} when frame 12 begins, stamped with the cycle of that moment rather than the end
// of frame 10. The max covers closed frames only.
void site_count(SiteCounter& s) {
  const uint32_t frame = frame_now();
  if (s.cur_frame != -1 && static_cast<uint32_t>(s.cur_frame) == frame) {
    ++s.cur_count;
    return;
  }
  if (s.cur_frame != -1) {
    s.history[s.seq & 31u] = SiteHistory{static_cast<uint32_t>(s.cur_frame), s.cur_count,
                                          psx_get_cycle_count()};
    ++s.seq;
    if (s.cur_count > s.max) s.max = s.cur_count;
  }
  s.cur_frame = static_cast<int32_t>(frame);
  s.cur_count = 1;
}

// ---- Boundary-crossing probe -------------------------------------------------------------

constexpr int kWatchMax = 32;
constexpr uint32_t kSummarySize = 512;
constexpr uint32_t kDetailSize = 16384;
constexpr uint32_t kSite954 = 0x0001A954u;

// One record per frame that had a watched call; frames without one leave no record.
struct XSummary {
  uint32_t frame;
  uint32_t crossings;
  uint32_t a954;
  int32_t dmax;
  uint32_t stk;
  uint32_t pad;
  uint64_t cycles;
};
static_assert(sizeof(XSummary) == 32, "a summary record is 32 bytes");

// One record per watched call or return. The explicit pads keep the 64-bit cycle aligned and bring
// the size to 56.
struct XDetail {
  uint32_t frame;
  uint32_t pad0;
  uint64_t cycle;
  uint32_t source, target, extra, sp, ra, stack;
  uint32_t istat, imask;
  uint16_t depth;
  uint8_t op;
  uint8_t site;
  uint32_t pad1;
};
static_assert(sizeof(XDetail) == 56, "a detail record is 56 bytes");

const char* const kOpNames[7] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

// Physical addresses, so that one entry matches a routine through whichever segment it is called.
uint32_t s_watch[kWatchMax];
int s_watch_count = 0;
// Set once the list came from the environment or from dirty_ram_xprobe_watch_set; after that the
// environment is not read for it again until the test reset.
bool s_watch_consulted = false;

int s_frame_trip = 0;
int s_stk_kb_trip = 0;
int s_warmup = 0;
bool s_thresholds_read = false;
// Latched by the first trip. No threshold is checked while it is set; arming clears it.
int s_tripped = 0;

int32_t s_cur_frame = -1;
uint32_t s_crossings = 0;
uint32_t s_a954 = 0;
int32_t s_dmax = 0;
uint32_t s_stk_max_kb = 0;
uint64_t s_frame_start_cycle = 0;
// Depth of interleaved compiled and interpreted calls; nothing raises it in
// this run-time, so it stays 0 and the first-depth latch stays open.
int32_t g_mixed_depth = 0;
int32_t s_first_depth_frame = -1;
uint64_t s_first_depth_cycle = 0;

XSummary g_xsum[kSummarySize];
// The sequence numbers count all records ever pushed. The slot is the number modulo the ring size,
// and the smaller of the two is how many records can be read.
uint64_t s_xsum_seq = 0;
XDetail g_xdet[kDetailSize];
uint64_t s_xdet_seq = 0;

bool is_separator(char c) { return c == '\t' || c == ' ' || c == ',' || c == ';'; }

void parse_watch(const char* list) {
  s_watch_count = 0;
  if (!list) return;
  const char* p = list;
  while (*p && s_watch_count < kWatchMax) {
    while (*p && is_separator(*p)) ++p;
    if (!*p) break;
    char* end = nullptr;
    // Base 0 takes hexadecimal only with a 0x prefix; a leading 0 means octal and anything else
    // decimal. "0x8001A954,0x80046264" yields 0x0001A954 and 0x00046264 after the mask.
    const unsigned long long v = std::strtoull(p, &end, 0);
    // A token that is no number (or has junk after its digits) ends the list.
    if (end == p || (*end && !is_separator(*end))) break;
    s_watch[s_watch_count++] = static_cast<uint32_t>(v) & 0x1FFFFFFFu;
    p = end;
  }
}

// The argument must already be masked to a physical address, as the list entries are.
bool watched(uint32_t phys) {
  for (int i = 0; i < s_watch_count; ++i)
    if (s_watch[i] == phys) return true;
  return false;
}

// Needs a current frame (s_cur_frame not -1). The cycles run from that frame's first watched call
// to this push, so they include the time until the next frame with a watched call.
void push_summary() {
  XSummary& s = g_xsum[s_xsum_seq % kSummarySize];
  s = XSummary{static_cast<uint32_t>(s_cur_frame), s_crossings, s_a954, s_dmax, s_stk_max_kb, 0,
               psx_get_cycle_count() - s_frame_start_cycle};
  ++s_xsum_seq;
}

void read_thresholds() {
  if (s_thresholds_read) return;
  s_thresholds_read = true;
  auto read = [](const char* name, int* out) {
    // An unset or empty variable leaves the threshold as it is, so a value armed earlier survives
    // it.
    const char* v = psx::env_get(name);
    if (v && *v) *out = static_cast<int>(std::strtol(v, nullptr, 10));
  };
  read("PSX_XPROBE_FRAME_TRIP", &s_frame_trip);
  read("PSX_XPROBE_STK_KB", &s_stk_kb_trip);
  read("PSX_XPROBE_WARMUP", &s_warmup);
}

// Clears *first even when the text did not fit, so callers check the room before each call to keep
// the commas right.
void add_detail_json(Text& t, const XDetail& d, bool extended, bool* first) {
  const char* op = extended ? (d.op < 6 ? kOpNames[d.op] : "?") : (d.op < 7 ? kOpNames[d.op] : "?");
  if (extended)
    t.add("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
          "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\","
          "\"imk\":\"0x%X\"}",
          *first ? "" : ",", d.frame, static_cast<unsigned long long>(d.cycle), op, d.site, d.source,
          d.target, d.extra, d.sp, d.ra, d.depth, d.stack, d.istat, d.imask);
  else
    t.add("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
          "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u}",
          *first ? "" : ",", d.frame, static_cast<unsigned long long>(d.cycle), op, d.site, d.source,
          d.target, d.extra, d.sp, d.ra, d.depth, d.stack);
  *first = false;
}

}  // namespace

// ---- Per-site counters ------------------------------------------------------------------------

void dirty_ram_probe_site_dispatch(uint32_t phys) {
  if (phys == kSite954)
    site_count(s_sites[1]);
  else if (phys == 0x00046264u)
    site_count(s_sites[2]);
}

int dirty_ram_re954_json(char* buf, int size) {
  Text t(buf, size);
  for (const SiteCounter& s : s_sites) {
    t.add("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", s.name,
          s.max, static_cast<uint32_t>(s.cur_frame), s.cur_count);
    // With seq 40 the ring holds records 8 to 39, written oldest first.
    const uint64_t n = s.seq < 32 ? s.seq : 32;
    for (uint64_t i = 0; i < n && t.room() >= 96; ++i) {
      const SiteHistory& h = s.history[(s.seq - n + i) & 31u];
      t.add("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", h.frame, h.count,
            static_cast<unsigned long long>(h.cycle));
    }
    t.add("]},\n");
  }
  return t.len;
}

// ---- Boundary-crossing probe ---------------------------------------------------------------------

void dirty_ram_xprobe_watch_set(const char* list) {
  // Marked even for a null list, otherwise the next call note would refill the emptied list from
  // the environment.
  s_watch_consulted = true;
  s_watch_count = 0;
  if (list) parse_watch(list);
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* out) {
  if (index < 0 || index >= s_watch_count) return 0;
  if (out) *out = s_watch[index];
  return 1;
}

int dirty_ram_xprobe_watch_count() { return s_watch_count; }

// The crossings already counted in the running frame are kept and count towards the new threshold.
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
  s_frame_trip = frame_trip;
  s_stk_kb_trip = stk_kb;
  s_warmup = warmup;
  s_tripped = 0;
}

// Answers 0 until the list has been consulted, because the first call note is what reads it from
// the environment.
int dirty_ram_xprobe_idle() { return s_watch_consulted && s_watch_count == 0; }

// Counts first, then records, then checks the threshold, so the call that trips is already in the
// detail ring. A call and its return each count as one crossing.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t source, int kind) {
  if (!s_watch_consulted) {
    s_watch_consulted = true;
    parse_watch(psx::env_get("PSX_XPROBE_WATCH"));
  }
  const uint32_t phys = target & 0x1FFFFFFFu;
  if (s_watch_count == 0 || !watched(phys)) return;

  const uint32_t frame = frame_now();
  const bool new_frame = s_cur_frame == -1 || static_cast<uint32_t>(s_cur_frame) != frame;
  if (!new_frame) {
    ++s_crossings;
    if (phys == kSite954) ++s_a954;
    if (g_mixed_depth > s_dmax) s_dmax = g_mixed_depth;
    if (g_mixed_depth != 0 && s_first_depth_frame == -1) {
      s_first_depth_frame = static_cast<int32_t>(frame);
      s_first_depth_cycle = psx_get_cycle_count();
    }
  } else {
    // The old frame must be pushed before its counters are overwritten below.
    if (s_cur_frame != -1) push_summary();
    s_cur_frame = static_cast<int32_t>(frame);
    // The new frame starts at 1 because this call belongs to it.
    s_crossings = 1;
    s_a954 = phys == kSite954 ? 1 : 0;
    s_dmax = 0;
    s_stk_max_kb = 0;
    s_frame_start_cycle = psx_get_cycle_count();
    g_mixed_depth = 0;
  }

  XDetail& d = g_xdet[s_xdet_seq % kDetailSize];
  ++s_xdet_seq;
  // The slot may hold an older record; clearing it keeps stale values out of the fields not set
  // below.
  d = XDetail{};
  d.frame = frame;
  d.cycle = psx_get_cycle_count();
  d.source = source;
  d.target = target;
  // By the MIPS calling convention, register 4 holds the first argument at the call and register 2
  // the result at the return.
  d.extra = (kind & 0xFF) != 0 ? cpu->gpr[2] : cpu->gpr[4];
  d.sp = cpu->gpr[29];
  d.ra = cpu->gpr[31];
  d.istat = i_stat;
  d.imask = i_mask;
  d.depth = new_frame ? 0 : static_cast<uint16_t>(g_mixed_depth > 0xFFFF ? 0xFFFF : g_mixed_depth);
  d.op = 6;
  // 20 marks a call and 21 its return.
  d.site = static_cast<uint8_t>(kind + 20);

  read_thresholds();
  // Compared in 64 bits because the frame is unsigned and the warmup signed; a negative warmup
  // holds nothing back.
  if (s_tripped || static_cast<int64_t>(frame) < s_warmup) return;
  // The threshold itself is still allowed: with 100 armed, crossing 101 halts. Zero or less
  // switches the check off.
  if (s_frame_trip > 0 && s_crossings > static_cast<uint32_t>(s_frame_trip)) {
    s_tripped = 1;
    psx_fatal_halt(
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
        "threshold \xE2\x80\x94 see xprobe rings)");
  }
}

int dirty_ram_xprobe_json(char* buf, int size) {
  // A frame is otherwise pushed only when a later one begins, so the running frame would be
  // missing from the summary.
  if (s_cur_frame != -1) push_summary();
  Text t(buf, size);
  // trip_frame is the frame of the latest watched call, whether or not the probe tripped; before
  // any call it prints as 4294967295.
  t.add("{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n", s_tripped,
        static_cast<uint32_t>(s_cur_frame), g_mixed_depth);
  t.add("    \"first_depth_frame\": %u, \"first_depth_cycle\": %llu,\n",
        static_cast<uint32_t>(s_first_depth_frame), static_cast<unsigned long long>(s_first_depth_cycle));
  t.add("    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n", s_frame_trip, s_stk_kb_trip,
        s_warmup);

  const uint64_t det_n = s_xdet_seq < kDetailSize ? s_xdet_seq : kDetailSize;
  // After 20000 records the ring holds numbers 3616 to 19999.
  const uint64_t det_first = s_xdet_seq - det_n;
  t.add("    \"watched\": [");
  bool first = true;
  // No record reaches 240 characters, so the loop stops before one would be dropped.
  for (uint64_t i = det_first; i < s_xdet_seq && t.room() >= 240; ++i) {
    const XDetail& d = g_xdet[i % kDetailSize];
    // Records with op 6 were matched against the list when they were made, so they are shown even
    // if the list has changed since.
    if (d.op == 6 || watched(d.target & 0x1FFFFFFFu)) add_detail_json(t, d, false, &first);
  }
  t.add("],\n");

  const uint64_t sum_n = s_xsum_seq < kSummarySize ? s_xsum_seq : kSummarySize;
  t.add("    \"summary\": [");
  for (uint64_t i = s_xsum_seq - sum_n; i < s_xsum_seq && t.room() >= 160; ++i) {
    const XSummary& s = g_xsum[i % kSummarySize];
    t.add("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
          i == s_xsum_seq - sum_n ? "" : ",", s.frame, s.crossings, s.a954, s.dmax, s.stk,
          static_cast<unsigned long long>(s.cycles));
  }
  t.add("],\n");

  // The detail of the current frame, with the 24 records before it.
  uint64_t cur_first = s_xdet_seq;
  for (uint64_t i = det_first; i < s_xdet_seq; ++i) {
    if (s_cur_frame != -1 && g_xdet[i % kDetailSize].frame == static_cast<uint32_t>(s_cur_frame)) {
      cur_first = i;
      break;
    }
  }
  uint64_t from;
  if (cur_first == s_xdet_seq)
    from = s_xdet_seq - (det_n < 24 ? det_n : 24);
  else
    from = cur_first - det_first >= 24 ? cur_first - 24 : det_first;
  t.add("    \"detail\": [");
  first = true;
  for (uint64_t i = from; i < s_xdet_seq && t.room() >= 240; ++i)
    add_detail_json(t, g_xdet[i % kDetailSize], true, &first);
  t.add("]\n  }");
  return t.len;
}

// ---- Precise-boundary watch ------------------------------------------------------------------------

int g_dirty_ram_sd_watch_state = -1;

void dirty_ram_sd_watch(const char* name, uint32_t sr, uint32_t pc, int result) {
  // The switch is read once, on the first call, which also publishes the state callers test. A
  // separate flag is kept because 0 is a possible address.
  static const struct Watch {
    bool on;
    uint32_t pc;
  } watch = [] {
    const char* v = psx::env_get("SD_WATCH_PC");
    const Watch w = (!v || !*v) ? Watch{false, 0} : Watch{true, static_cast<uint32_t>(std::strtoul(v, nullptr, 16))};
    g_dirty_ram_sd_watch_state = w.on ? 1 : 0;
    return w;
  }();
  // At most 8 lines are printed in the life of the process.
  static int printed = 0;
  if (!watch.on || pc != watch.pc || printed >= 8) return;
  ++printed;
  std::fprintf(stderr,
               "[sd-watch] %s pc=%08X cycle=%llu precise=%d istat=%08X imask=%08X sr=%08X inexc=%d "
               "cooldown=%d result=%d\n",
               name, pc, static_cast<unsigned long long>(psx_get_cycle_count()), g_precise_mode, i_stat,
               i_mask, sr, psx_get_in_exception(), psx_interrupt_cooldown_active(), result);
}

// ---- Instruction-log marker -------------------------------------------------------------------------

void dirty_ram_log_marker(uint32_t pc, uint32_t value, int code) {
  if (g_insn_log_frozen) return;
  g_dirty_ram_insn_log = DirtyRamInsnLogRecord{};
  // The marker takes a sequence number of its own although it replaces the last record, so the
  // number it overwrote goes missing from the log.
  g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq++;
  g_dirty_ram_insn_log.pc = pc;
  g_dirty_ram_insn_log.insn = value;
  g_dirty_ram_insn_log.frame = frame_now();
  g_dirty_ram_insn_log.transferred = static_cast<uint8_t>(code - 56);
}

// The two rings keep their old contents; zeroing their sequence numbers is enough, since the
// report reads only records below them.
void dirty_ram_probes_reset_for_tests() {
  for (SiteCounter& s : s_sites) {
    std::memset(s.history, 0, sizeof s.history);
    s.seq = 0;
    s.cur_count = 0;
    // -1 and not 0, because 0 is a real frame number and would be taken for a frame in progress.
    s.cur_frame = -1;
    s.max = 0;
  }
  s_watch_count = 0;
  // Makes the next call note read the watch list from the environment again.
  s_watch_consulted = false;
  s_frame_trip = s_stk_kb_trip = s_warmup = 0;
  s_thresholds_read = false;
  s_tripped = 0;
  s_cur_frame = -1;
  s_crossings = s_a954 = 0;
  s_dmax = 0;
  s_stk_max_kb = 0;
  s_frame_start_cycle = 0;
  g_mixed_depth = 0;
  s_first_depth_frame = -1;
  s_first_depth_cycle = 0;
  s_xsum_seq = 0;
  s_xdet_seq = 0;
}
