// Load/store record and replay: the trace, the bus hooks and the shadow
// interface the overlay shadow diff uses.
#include "exec/dirty_ram_ls_shadow.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/guest_trace.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "exec/dirty_ram_interp.h"
#include "exec/lockstep.h"
#include "exec/slice_handoff.h"

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
int g_ls_leader_wanted = 0;
uint32_t g_ls_leave_mark = 0;

namespace {

LsTraceEntry s_ls_trace[kLsTraceCap];
uint32_t s_ls_trace_n = 0;
uint32_t s_ls_trace_idx = 0;
// The operation the last recorded access appended (kLsNone: none), which the
// clock note after the access completes.
constexpr uint32_t kLsNone = 0xFFFFFFFFu;
uint32_t s_ls_last = kLsNone;
int s_ls_overflow = 0;
int s_ls_unreplayable = 0;
int s_ls_replay_done = 0;
int s_ls_mismatch = 0;
int32_t s_ls_m_kind = 0;
uint32_t s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;
uint32_t s_ls_cur_pc = 0;
int s_ls_shadow_owner = 0;  // 0 none, 1 shadow recording, 2 shadow replay
int s_ls_shadow_saw_exception = 0;

// The block check.
int s_ls_frame_lo = 0, s_ls_frame_hi = 0;
int s_ls_record_only = 0;
uint32_t s_ls_block = 0;
CPUState s_ls_R0;
int s_ls_prev_valid = 0;
int s_ls_block_saw_exception = 0;  // the recorded block's stretch entered an exception
uint32_t s_ls_block_length = 0;    // the recorded block's straight length (0 unknown)
uint32_t s_ls_block_leave = 0;     // g_ls_leave_mark at its leader
LsDivergence s_ls_div = {};
LsTraceEntry s_ls_div_trace[kLsDivTrace];
uint32_t s_ls_div_trace_n = 0;
uint32_t s_ls_div_idx = 0;

// The function check.
int s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
int s_lsf_record_only = 0;
int s_lsf_active = 0, s_lsf_recording = 0, s_lsf_saw_irq = 0;
uint32_t s_lsf_dispatch_entry = 0, s_lsf_entry = 0;
uint32_t s_lsf_frame = 0;
CPUState s_lsf_R0;
LsfDivergence s_lsf_div = {};
LsTraceEntry s_lsf_div_trace[kLsDivTrace];
uint32_t s_lsf_div_trace_n = 0;
uint32_t s_lsf_div_idx = 0;

void append(uint8_t write, uint32_t address, uint32_t size, uint32_t value) {
  if (s_ls_trace_n >= kLsTraceCap) {
    s_ls_overflow = 1;
    s_ls_last = kLsNone;
    return;
  }
  s_ls_last = s_ls_trace_n;
  s_ls_trace[s_ls_trace_n++] = LsTraceEntry{write, static_cast<uint8_t>(size), 0, address, value, 0};
}

// A replayed operation's recorded clock movement, charged where the replay
// consumes it (only a cycle-replay scope moves the clock during a replay).
void charge_held(const LsTraceEntry& e) {
  if (e.held) psx_advance_cycles(e.held);
}

void note_mismatch(int32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
  if (s_ls_mismatch) return;
  s_ls_mismatch = 1;
  s_ls_m_kind = kind;
  s_ls_m_pc = s_ls_cur_pc;
  s_ls_m_addr = address;
  s_ls_m_exp = expected;
  s_ls_m_act = actual;
}

}  // namespace

uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value) {
  if (g_ls_mode == 1) {
    append(0, address, size, value);
    return value;
  }
  if (g_ls_mode != 2) return value;
  if (s_ls_trace_idx >= s_ls_trace_n) {
    s_ls_replay_done = 1;
    return 0;
  }
  const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
  if (!e.write && e.size == size && e.address == address) {
    ++s_ls_trace_idx;
    charge_held(e);
    return e.value;
  }
  note_mismatch(1, address, address, e.address);
  return 0;
}

void ls_write_hook(uint32_t address, uint32_t size, uint32_t value) {
  if (g_ls_mode == 1) {
    append(1, address, size, value);
    return;
  }
  if (g_ls_mode != 2) return;
  if (s_ls_trace_idx >= s_ls_trace_n) {
    s_ls_replay_done = 1;
    return;
  }
  const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
  if (e.write && e.size == size && e.address == address) {
    if (e.value != value) note_mismatch(3, address, value, e.value);
    ++s_ls_trace_idx;
    charge_held(e);
    return;
  }
  note_mismatch(2, address, address, e.address);
}

void ls_note_access(uint64_t cycles, uint32_t bus_wait) {
  const uint32_t last = s_ls_last;
  s_ls_last = kLsNone;
  if (g_ls_mode != 1 || last == kLsNone) return;
  if (cycles > 0xFFFFFFFFu || bus_wait > 0xFFFFu) {
    // Beyond what an operation keeps: the replay could not charge it.
    ls_shadow_record_unreplayable();
    return;
  }
  LsTraceEntry& e = s_ls_trace[last];
  e.held = static_cast<uint32_t>(cycles);
  if (!e.write) e.bus_wait = static_cast<uint16_t>(bus_wait);
}

uint32_t ls_replay_bus_wait(uint32_t live) {
  if (g_ls_mode != 2 || s_ls_trace_idx >= s_ls_trace_n) return live;
  const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
  return e.write ? live : e.bus_wait;
}

void ls_shadow_record_unreplayable() {
  if (s_ls_shadow_owner == 1) s_ls_unreplayable = 1;
}

void ls_note_exception_entry() {
  if (s_lsf_active) s_lsf_saw_irq = 1;
  if (s_ls_prev_valid && g_ls_mode == 1) s_ls_block_saw_exception = 1;
  if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = 1;
}

int ls_shadow_record_begin() {
  if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || s_ls_prev_valid) return 0;
  s_ls_trace_n = 0;
  s_ls_last = kLsNone;
  s_ls_trace_idx = 0;
  s_ls_overflow = 0;
  s_ls_unreplayable = 0;
  s_ls_mismatch = 0;
  s_ls_replay_done = 0;
  s_ls_shadow_saw_exception = 0;
  s_ls_shadow_owner = 1;
  g_ls_mode = 1;
  return 1;
}

int ls_shadow_record_end(uint32_t* count, int* saw_exception) {
  if (s_ls_shadow_owner != 1) return 0;
  g_ls_mode = 0;
  s_ls_shadow_owner = 0;
  if (count) *count = s_ls_trace_n;
  if (saw_exception) *saw_exception = s_ls_shadow_saw_exception;
  return !s_ls_overflow && !s_ls_unreplayable;
}

int ls_shadow_replay_begin() {
  if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_ls_overflow ||
      s_ls_unreplayable)
    return 0;
  s_ls_trace_idx = 0;
  s_ls_mismatch = 0;
  s_ls_replay_done = 0;
  s_ls_m_kind = 0;
  s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
  s_ls_shadow_owner = 2;
  g_ls_replay_active = 1;
  g_ls_mode = 2;
  return 1;
}

int ls_shadow_replay_end(uint32_t* index, int32_t* kind, uint32_t* pc, uint32_t* address,
                         uint32_t* expected, uint32_t* actual) {
  if (s_ls_shadow_owner != 2) return 0;
  const int ok = !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_ls_shadow_owner = 0;
  if (index) *index = s_ls_trace_idx;
  if (kind) *kind = s_ls_m_kind;
  if (pc) *pc = s_ls_m_pc;
  if (address) *address = s_ls_m_addr;
  if (expected) *expected = s_ls_m_exp;
  if (actual) *actual = s_ls_m_act;
  return ok;
}

void ls_shadow_abort() {
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_ls_shadow_owner = 0;
  s_ls_shadow_saw_exception = 0;
}

void ls_suppress_begin() { ++g_ls_suppress_record; }
void ls_suppress_end() {
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

void ls_set_current_pc(uint32_t pc) { s_ls_cur_pc = pc; }
uint32_t ls_trace_count() { return s_ls_trace_n; }
const LsTraceEntry* ls_trace() { return s_ls_trace; }

// ---- The lockstep checkers ------------------------------------------------------

namespace {

inline uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// Whether a block leader has anything to step: a block window without a
// divergence yet, or an armed function check.
void refresh_leader_wanted() {
  g_ls_leader_wanted = ((s_ls_frame_hi != 0 && !s_ls_div.found) || s_lsf_active) ? 1 : 0;
}
inline bool in_window(int lo, int hi) {
  const uint64_t f = s_frame_count;
  return f >= static_cast<uint64_t>(lo < 0 ? 0 : lo) && f <= static_cast<uint64_t>(hi < 0 ? 0 : hi);
}

void reset_trace() {
  s_ls_trace_n = 0;
  s_ls_last = kLsNone;
  s_ls_trace_idx = 0;
  s_ls_overflow = 0;
  s_ls_unreplayable = 0;
  s_ls_mismatch = 0;
  s_ls_replay_done = 0;
  s_ls_m_kind = 0;
  s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

uint32_t fetch_for_replay(uint32_t pc) {
  const bool exact = g_psx_links.source_gpu->source_gpu_runtime_active() != 0;
  if (exact && psx_icache_on() && pc <= 0x9FFFFFFFu) {
    const uint32_t line = (pc >> 2) & (kPsxIcacheWords - 1);
    if (g_psx_icache_tv[line] == pc && g_psx_icache_held[line]) return g_psx_icache_data[line];
  }
  uint32_t w = 0;
  if ((pc & 0x1F800000u) == 0) {
    std::memcpy(&w, g_psx_ram + (pc & 0x1FFFFFFFu & g_psx_ram_mask & ~3u), 4);
  } else if (!memory_peek_instruction_word(pc & ~3u, &w)) {
    w = 0;
  }
  return w;
}

// The interrupt side of a replayed step: under the GPU timing model, outside
// a precise run, an interrupt deliverable before the instruction is
// delivered to the copy. True when one was.
bool replay_interrupt(CPUState* copy, uint32_t pc) {
  if (!g_psx_links.source_gpu->source_gpu_runtime_active() || g_precise_mode) return false;
  if (!psx_precise_irq_before_public(copy, pc)) return false;
  const uint64_t before = psx_exception_deliveries();
  copy->pc = pc;
  psx_check_interrupts(copy);
  return psx_exception_deliveries() != before;
}

struct ReplayEnd {
  uint32_t pc;       // the next pc
  uint32_t steps;
  bool reached;      // the end address (with every operation consumed, for functions)
  bool unsupported;
  uint32_t insn;     // the unsupported instruction
  bool returned;     // the replayed function returned (a JR RA outside any call it made)
};

// How an instruction moves the replay's call depth: +1 a call (JAL, JALR,
// a taken BLTZAL/BGEZAL that does not just fetch its own pc), -1 a JR RA,
// 0 anything else.
int call_step(uint32_t insn, uint32_t pc, uint32_t next) {
  const uint32_t op = insn >> 26;
  if (op == 3) return 1;
  if (op == 0 && (insn & 0x3Fu) == 9) return 1;
  if (op == 0 && (insn & 0x3Fu) == 8) return ((insn >> 21) & 31u) == 31 ? -1 : 0;
  if (op == 1 && (((insn >> 16) & 0x1Eu) == 0x10u)) return next != pc + 8 ? 1 : 0;
  return 0;
}

// Replays from the copy at `start` up to `limit` instructions, in mode 2,
// until a mismatch, an exhausted trace, an interrupt, an unsupported
// instruction, a stop of the step, or the end address (physical).
//
// With `need_all` (a function) the call depth is followed too: a JR RA taken
// outside every call the function made is its return, and the replay ends
// there whatever the address (`returned`), so that a return elsewhere or one
// that leaves recorded operations unconsumed is seen where it happens rather
// than as a later mismatch in the caller's code.
ReplayEnd replay(CPUState* copy, uint32_t start, uint32_t end_phys, uint32_t limit, bool need_all, bool stop_on_step) {
  ReplayEnd out{start, 0, false, false, 0, false};
  uint32_t pc = start;
  int depth = 0;
  for (uint32_t i = 0; i < limit; ++i) {
    if (s_ls_mismatch || s_ls_replay_done) break;
    s_ls_cur_pc = pc;
    if (replay_interrupt(copy, pc)) break;
    const uint32_t insn = fetch_for_replay(pc);
    uint32_t next = 0;
    g_unsupported_seen = 0;
    const int r = exec_one_fetched_context(copy, pc, insn, &next, 0, 0, 0);
    if (g_unsupported_seen) {
      out.unsupported = true;
      out.insn = insn;
      out.pc = pc;
      return out;
    }
    ++out.steps;
    const uint32_t from = pc;
    pc = r ? copy->pc : next;
    out.pc = pc;
    if ((pc & 0x1FFFFFFFu) == end_phys && (!need_all || s_ls_trace_idx == s_ls_trace_n)) {
      out.reached = true;
      return out;
    }
    if (need_all) {
      depth += call_step(insn, from, pc);
      if (depth < 0) {
        out.returned = true;
        return out;
      }
    }
    if (r && stop_on_step) return out;
    if (r && pc == 0) return out;
  }
  return out;
}

// Runs `body` with the trace in replay mode and the interpreter's reports
// kept as they were.
template <typename Body>
void with_replay(Body body) {
  const int saved_seen = g_unsupported_seen;
  const uint32_t saved_upc = g_unsupported_pc, saved_uinsn = g_unsupported_insn;
  const char* const saved_reason = g_unsupported_reason;
  const uint32_t saved_store_pc = g_debug_last_store_pc;
  s_ls_trace_idx = 0;
  s_ls_mismatch = 0;
  s_ls_replay_done = 0;
  g_ls_replay_active = 1;
  g_ls_mode = 2;
  body();
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  g_unsupported_seen = saved_seen;
  g_unsupported_pc = saved_upc;
  g_unsupported_insn = saved_uinsn;
  g_unsupported_reason = saved_reason;
  g_debug_last_store_pc = saved_store_pc;
}

void keep_trace(LsTraceEntry* out, uint32_t* n) {
  *n = s_ls_trace_n < kLsDivTrace ? s_ls_trace_n : kLsDivTrace;
  std::memcpy(out, s_ls_trace, *n * sizeof(LsTraceEntry));
}

constexpr uint32_t kLsBlockStepLimit = 512;

// The block replay, then its verdict against the compiled run's state at
// the next leader (`now`). `straight`: the compiled stretch is known to have
// reached that leader within the replay's step limit (it ran straight
// through a block of known length), so a replay that uses up the limit
// without reaching it went another way.
void ls_replay_and_compare(uint32_t frame, uint32_t end, const CPUState* now, bool straight) {
  CPUState copy = s_ls_R0;
  ReplayEnd e{};
  with_replay([&] {
    e = replay(&copy, s_ls_block | 0x80000000u, end & 0x1FFFFFFFu, kLsBlockStepLimit, false, true);
  });
  ++s_ls_div.blocks_checked;
  if (s_ls_div.found) return;
  uint32_t kind = 0, pc = e.pc, addr = 0, expected = 0, actual = 0, reg = 0;
  if (s_ls_mismatch) {
    kind = s_ls_m_kind == 1 ? 5u : s_ls_m_kind == 2 ? 6u : 4u;
    pc = s_ls_m_pc;
    addr = s_ls_m_addr;
    expected = s_ls_m_exp;
    actual = s_ls_m_act;
  } else if (s_ls_replay_done) {
    // The interpreter asked for more operations than the compiled block made.
    kind = 7;
    pc = s_ls_cur_pc;
    expected = s_ls_trace_n;
    actual = s_ls_trace_idx;
  } else if (!e.reached && !e.unsupported && e.steps == kLsBlockStepLimit && straight) {
    // The interpreter went on past the limit where the compiled block
    // reached the next leader: another path.
    kind = 9;
    expected = end;
    actual = e.pc;
  } else if (e.reached && s_ls_trace_idx < s_ls_trace_n) {
    // It reached the next leader with recorded operations it never made:
    // the compiled block made more.
    kind = 8;
    expected = s_ls_trace_idx;
    actual = s_ls_trace_n;
  } else if (e.reached) {
    // The registers at the next leader.
    // A load still in its delay slot counts as landed on either side.
    CPUState compiled = *now;
    psx_cpu_commit_pending_load(&copy);
    psx_cpu_commit_pending_load(&compiled);
    for (uint32_t r = 1; r < 32 && !kind; ++r)
      if (copy.gpr[r] != compiled.gpr[r]) {
        kind = 1;
        reg = r;
        expected = copy.gpr[r];
        actual = compiled.gpr[r];
      }
    if (!kind && copy.hi != compiled.hi) {
      kind = 2;
      expected = copy.hi;
      actual = compiled.hi;
    } else if (!kind && copy.lo != compiled.lo) {
      kind = 3;
      expected = copy.lo;
      actual = compiled.lo;
    }
  }
  if (!kind) return;
  s_ls_div.found = 1;
  s_ls_div.kind = kind;
  s_ls_div.pc = pc;
  s_ls_div.addr = addr;
  s_ls_div.interp_expected = expected;
  s_ls_div.compiled_actual = actual;
  s_ls_div.frame = frame;
  s_ls_div.block = s_ls_block;
  s_ls_div.reg = reg;
  keep_trace(s_ls_div_trace, &s_ls_div_trace_n);
  s_ls_div_idx = s_ls_trace_idx;
}

void lsf_record(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t expected, uint32_t actual, uint32_t reg,
                uint32_t steps) {
  s_lsf_div.found = 1;
  s_lsf_div.kind = kind;
  s_lsf_div.frame = s_lsf_frame;
  s_lsf_div.entry = s_lsf_entry;
  s_lsf_div.pc = pc;
  s_lsf_div.addr = addr;
  s_lsf_div.interp_expected = expected;
  s_lsf_div.compiled_actual = actual;
  s_lsf_div.reg = reg;
  s_lsf_div.trace_ops = s_ls_trace_n;
  s_lsf_div.replay_ops = s_ls_trace_idx;
  s_lsf_div.steps = steps;
  keep_trace(s_lsf_div_trace, &s_lsf_div_trace_n);
  s_lsf_div_idx = s_ls_trace_idx;
}

void lsf_replay_and_compare(const CPUState* exit_state) {
  const uint32_t target = exit_state->pc;
  CPUState copy = s_lsf_R0;
  ReplayEnd end{};
  with_replay([&] { end = replay(&copy, s_lsf_entry, target & 0x1FFFFFFFu, kLsfStepLimit, true, false); });
  ++s_lsf_div.segments_checked;
  if (s_lsf_div.found) return;
  if (s_ls_mismatch) {
    const uint32_t kind = s_ls_m_kind == 1 ? 6u : s_ls_m_kind == 2 ? 7u : 5u;
    return lsf_record(kind, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, 0, end.steps);
  }
  if (s_ls_replay_done) return lsf_record(8, end.pc, 0, s_ls_trace_n, s_ls_trace_idx, 0, end.steps);
  if (end.unsupported) return lsf_record(11, end.pc, 0, 0, end.insn, 0, end.steps);
  if (end.returned) {
    // The interpreter returned elsewhere than the compiled call did, or
    // returned with recorded operations it never made.
    if ((end.pc & 0x1FFFFFFFu) != (target & 0x1FFFFFFFu)) return lsf_record(4, end.pc, 0, end.pc, target, 0, end.steps);
    return lsf_record(9, end.pc, 0, s_ls_trace_idx, s_ls_trace_n, 0, end.steps);
  }
  if (!end.reached) return lsf_record(10, end.pc, 0, target, end.pc, 0, end.steps);
  for (uint32_t r = 0; r < 32; ++r)
    if (copy.gpr[r] != exit_state->gpr[r]) return lsf_record(1, end.pc, 0, copy.gpr[r], exit_state->gpr[r], r, end.steps);
  if (copy.hi != exit_state->hi) return lsf_record(2, end.pc, 0, copy.hi, exit_state->hi, 0, end.steps);
  if (copy.lo != exit_state->lo) return lsf_record(3, end.pc, 0, copy.lo, exit_state->lo, 0, end.steps);
}

const char* const kBlockKinds[] = {"none", "reg", "hi", "lo", "write-val", "read-addr", "write-addr",
                                   "trace-exhausted", "compiled-extra-ops", "path-cap"};
const char* const kFuncKinds[] = {"none", "gpr", "hi", "lo", "pc", "write-val", "read-addr", "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

// Appends to buf within size (NUL included); the length written so far.
struct Out {
  char* buf;
  int size;
  int n = 0;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (n >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int w = std::vsnprintf(buf + n, static_cast<size_t>(size - n), fmt, ap);
    va_end(ap);
    if (w < 0) return;
    n = w < size - n ? n + w : size - 1;
  }
};

void add_trace(Out& o, const LsTraceEntry* t, uint32_t count) {
  o.add(",\"trace\":[");
  for (uint32_t i = 0; i < count && o.n < o.size - 48; ++i)
    o.add("%s\"%c%d:%08X=%08X\"", i ? "," : "", t[i].write ? 'W' : 'R', t[i].size, t[i].address, t[i].value);
  o.add("]}");
}

}  // namespace

void ls_set_record_only(int on) { s_ls_record_only = on != 0 ? 1 : 0; }
void ls_func_set_record_only(int on) { s_lsf_record_only = on != 0 ? 1 : 0; }
void ls_set_window(int first_frame, int last_frame) {
  s_ls_frame_lo = first_frame;
  s_ls_frame_hi = last_frame;
  refresh_leader_wanted();
}
void ls_func_set_window(int first_frame, int last_frame) {
  s_lsf_frame_lo = first_frame;
  s_lsf_frame_hi = last_frame;
}

void ls_at_leader(uint32_t block, CPUState* cpu, uint32_t length) {
  if (s_lsf_active) {
    // The function check's first leader starts its recording.
    if (!s_lsf_recording && !s_lsf_div.found && g_ls_mode == 0 && cpu) {
      s_lsf_R0 = *cpu;
      reset_trace();
      s_lsf_entry = block | 0x80000000u;
      s_lsf_recording = 1;
      g_ls_mode = 1;
    }
    return;
  }
  if (s_ls_frame_hi == 0 || s_ls_div.found || !cpu || g_ls_mode == 2 || s_ls_shadow_owner != 0) return;
  if (!in_window(s_ls_frame_lo, s_ls_frame_hi)) {
    if (s_ls_prev_valid) g_ls_mode = 0;
    s_ls_prev_valid = 0;
    return;
  }
  // The same leader again with nothing done since (a native call's entry is
  // stepped by its caller and by the compiled code's own first label): one
  // block, not an empty one.
  if (s_ls_prev_valid && g_ls_mode == 1 && block == s_ls_block && s_ls_trace_n == 0 &&
      std::memcmp(cpu->gpr, s_ls_R0.gpr, sizeof cpu->gpr) == 0 && cpu->hi == s_ls_R0.hi && cpu->lo == s_ls_R0.lo) {
    if (length != 0 && g_ls_leave_mark == s_ls_block_leave) s_ls_block_length = length;
    return;
  }
  // A stretch that entered an exception is not replayed: the replay does
  // not take the interrupt (outside the GPU timing model) and the handler's
  // operations were never recorded, so it would follow another path. While
  // the recorder is held back (inside a handler, or while the debug server
  // serves a request) no block is recorded.
  if (s_ls_prev_valid && g_ls_mode == 1 && (s_ls_block_saw_exception || g_ls_suppress_record > 0)) {
    g_ls_mode = 0;
    s_ls_prev_valid = 0;
  }
  if (g_ls_suppress_record > 0) return;
  if (s_ls_prev_valid && g_ls_mode == 1) {
    g_ls_mode = 0;
    if (s_ls_record_only) {
      ++s_ls_div.blocks_checked;
    } else {
      const bool straight = s_ls_block_length != 0 && s_ls_block_length <= kLsBlockStepLimit &&
                            g_ls_leave_mark == s_ls_block_leave;
      ls_replay_and_compare(frame_now(), block, cpu, straight);
      if (s_ls_div.found) {
        s_ls_prev_valid = 0;
        refresh_leader_wanted();
        return;
      }
    }
  }
  s_ls_prev_valid = 0;
  // No recording while the interpreter observes dirty pages, nor of a leader
  // outside RAM above the low 64 KiB.
  if (g_dirty_ram_page_observation) return;
  const uint32_t phys = block & 0x1FFFFFFFu;
  if (phys < 0x10000u || phys >= g_psx_ram_size) return;
  s_ls_block = block;
  s_ls_R0 = *cpu;
  reset_trace();
  s_ls_block_saw_exception = 0;
  s_ls_block_length = length;
  s_ls_block_leave = g_ls_leave_mark;
  s_ls_prev_valid = 1;
  g_ls_mode = 1;
}

void ls_func_enter(uint32_t func, int enabled) {
  if (s_lsf_frame_hi == 0 || s_lsf_div.found || !enabled) return;
  if (g_ls_replay_active || g_ls_mode != 0 || s_lsf_active || s_ls_shadow_owner != 0) {
    ++s_lsf_div.skipped_conflict;
    return;
  }
  if (psx_get_in_exception()) {
    ++s_lsf_div.skipped_irq;
    return;
  }
  if (!in_window(s_lsf_frame_lo, s_lsf_frame_hi)) {
    ++s_lsf_div.skipped_disabled;
    return;
  }
  if ((func & 0x1FFF0000u) == 0 || (func & 0x1FFFFFFFu) >= g_psx_ram_size) return;
  s_lsf_dispatch_entry = func;
  s_lsf_frame = frame_now();
  s_lsf_saw_irq = 0;
  s_lsf_active = 1;
  s_lsf_recording = 0;
  refresh_leader_wanted();
}

void ls_func_exit(uint32_t func, CPUState* cpu, int completed) {
  if (!s_lsf_active) return;
  g_ls_mode = 0;
  s_lsf_active = 0;
  refresh_leader_wanted();
  const int recording = s_lsf_recording;
  s_lsf_recording = 0;
  if (func != s_lsf_dispatch_entry) {
    ++s_lsf_div.skipped_conflict;
    return;
  }
  if (!recording || !completed || !cpu) {
    ++s_lsf_div.skipped_unhandled;
  } else if (s_lsf_saw_irq) {
    ++s_lsf_div.skipped_irq;
  } else if (s_ls_overflow) {
    ++s_lsf_div.skipped_overflow;
  } else if (s_lsf_record_only) {
    ++s_lsf_div.segments_checked;
  } else {
    lsf_replay_and_compare(cpu);
  }
}

int ls_get_diverge_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  Out o{buf, size};
  buf[0] = '\0';
  const LsDivergence& d = s_ls_div;
  o.add("{\"found\":%u,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"blocks_checked\":%llu,"
        "\"window\":[%d,%d],\"div_idx\":%u",
        d.found, kBlockKinds[d.kind <= 9 ? d.kind : 0], d.frame, d.block, d.pc, d.addr, d.interp_expected,
        d.compiled_actual, d.reg, static_cast<unsigned long long>(d.blocks_checked), s_ls_frame_lo, s_ls_frame_hi,
        s_ls_div_idx);
  add_trace(o, s_ls_div_trace, s_ls_div_trace_n);
  return o.n;
}

int ls_get_func_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  Out o{buf, size};
  buf[0] = '\0';
  const LsfDivergence& d = s_lsf_div;
  using ull = unsigned long long;
  o.add("{\"found\":%u,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%d,%d],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%u",
        d.found, kFuncKinds[d.kind <= 11 ? d.kind : 0], d.frame, d.entry, d.pc, d.addr, d.interp_expected,
        d.compiled_actual, d.reg, static_cast<ull>(d.segments_checked), static_cast<ull>(d.skipped_irq),
        static_cast<ull>(d.skipped_overflow), static_cast<ull>(d.skipped_unhandled),
        static_cast<ull>(d.skipped_conflict), static_cast<ull>(d.skipped_disabled), s_lsf_frame_lo, s_lsf_frame_hi,
        d.trace_ops, d.replay_ops, d.steps, s_lsf_div_idx);
  add_trace(o, s_lsf_div_trace, s_lsf_div_trace_n);
  return o.n;
}

void ls_checkers_reset_for_tests() {
  ls_shadow_abort();
  reset_trace();
  s_ls_frame_lo = s_ls_frame_hi = 0;
  s_ls_record_only = 0;
  s_ls_prev_valid = 0;
  s_ls_div = LsDivergence{};
  s_ls_div_trace_n = s_ls_div_idx = 0;
  s_lsf_frame_lo = s_lsf_frame_hi = 0;
  s_lsf_record_only = 0;
  s_lsf_active = s_lsf_recording = s_lsf_saw_irq = 0;
  s_lsf_div = LsfDivergence{};
  s_lsf_div_trace_n = s_lsf_div_idx = 0;
  refresh_leader_wanted();
}
