// Load/store record and replay: the trace, the bus hooks and the shadow
// interface the overlay shadow diff uses.
#include "exec/dirty_ram_ls_shadow.h"

#include "exec/dirty_ram_interp.h"

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;

namespace {

LsTraceEntry s_ls_trace[kLsTraceCap];
uint32_t s_ls_trace_n = 0;
uint32_t s_ls_trace_idx = 0;
int s_ls_overflow = 0;
int s_ls_unreplayable = 0;
int s_ls_replay_done = 0;
int s_ls_mismatch = 0;
int32_t s_ls_m_kind = 0;
uint32_t s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;
uint32_t s_ls_cur_pc = 0;
int s_ls_shadow_owner = 0;  // 0 none, 1 shadow recording, 2 shadow replay
int s_ls_shadow_saw_exception = 0;

void append(uint8_t write, uint32_t address, uint32_t size, uint32_t value) {
  if (s_ls_trace_n >= kLsTraceCap) {
    s_ls_overflow = 1;
    return;
  }
  s_ls_trace[s_ls_trace_n++] = LsTraceEntry{write, static_cast<uint8_t>(size), address, value};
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
    return;
  }
  note_mismatch(2, address, address, e.address);
}

void ls_shadow_record_unreplayable() {
  if (s_ls_shadow_owner == 1) s_ls_unreplayable = 1;
}

void ls_note_exception_entry() {
  if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = 1;
}

int ls_shadow_record_begin() {
  if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active) return 0;
  s_ls_trace_n = 0;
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
