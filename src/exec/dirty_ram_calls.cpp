// Calls from interpreted code: a called function is first offered to
// compiled code (a mod's override, then a compiled overlay), so that a call
// from patched or loaded code into compiled functions runs natively and
// returns into the interpreter; a callee that neither side holds runs as a
// nested call through the top-level dispatcher.
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_links.h"
#include "exec/overlay_loader.h"

int g_nl_exit_code = 0;
uint32_t g_callret_lo = 0;
uint32_t g_callret_hi = 0;
uint64_t g_callret_seq = 0;

CallRetRecord g_callret_ring[64];
int g_callret_pending = 0;

namespace {

// Watched calls the interpreter goes on with in place: each completes when
// execution returns to its return address with its stack pointer.
struct PendingCall {
  CallRetRecord* rec;
  uint64_t seq;
  uint32_t ra, sp;
};
PendingCall s_pending[8];

bool in_span(uint32_t pc) {
  uint32_t lo = 0, hi = 0;
  dirty_ram_span_get(&lo, &hi);
  const uint32_t p = pc & 0x1FFFFFFFu;
  return lo < hi && p >= lo && p < hi;
}

uint32_t ram_index_of(uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  return (address & 0x1F800000u) == 0x1F800000u ? phys : (phys & g_psx_ram_mask);
}

// Whether a call from pc goes on at its target at once, whatever the target:
// in the precise or replay modes, or inside the span.
bool call_goes_on_at_once(uint32_t pc) { return g_precise_mode || g_ls_replay_active || in_span(pc); }

// Whether a callee no host code ran is interpreted in place rather than
// called nested: dirty RAM above the low 64 KiB (RAM index `index`).
bool callee_in_dirty_ram(uint32_t target, uint32_t index) { return index > 0xFFFFu && dirty_ram_is_dirty(target); }

// Whether the word at RAM index `index`, a JAL's callee, looks like code (not
// erased memory, decodable): only then is a dirty callee interpreted in place.
bool callee_looks_like_code(uint32_t index) {
  uint32_t word = 0xFFFFFFFFu;
  if (index + 4 <= g_psx_ram_size) std::memcpy(&word, g_psx_ram + index, 4);
  return word != 0xFFFFFFFFu && word != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(word);
}

CallRetRecord* probe_open(CPUState* cpu, uint32_t pc, uint32_t target) {
  if (!callret_armed() || pc < g_callret_lo || pc >= g_callret_hi) return nullptr;
  CallRetRecord& rec = g_callret_ring[g_callret_seq & 63u];
  ++g_callret_seq;
  rec = CallRetRecord{};
  rec.cycle = psx_cycle_count;
  rec.frame = static_cast<uint32_t>(s_frame_count);
  rec.call_pc = pc;
  rec.target = target;
  rec.sp = cpu->gpr[29];
  rec.ra = cpu->gpr[31];
  rec.s0 = cpu->gpr[16];
  rec.s3 = cpu->gpr[19];
  rec.blocks_run = static_cast<uint32_t>(g_dirty_ram_blocks_run);
  rec.static_hits = static_cast<uint32_t>(g_dispatch_static_hits);
  return &rec;
}

void probe_close(CallRetRecord* rec, CPUState* cpu, uint32_t code) {
  if (!rec) return;
  rec->exit_code = code;
  rec->exit_pc = cpu->pc;
  rec->exit_ra = cpu->gpr[31];
  rec->exit_sp = cpu->gpr[29];
  rec->exit_s0 = cpu->gpr[16];
  rec->exit_s3 = cpu->gpr[19];
  rec->exit_result = cpu->gpr[2];
  rec->bail = static_cast<uint32_t>(g_psx_call_bail);
  rec->in_exception = static_cast<uint32_t>(psx_get_in_exception());
  rec->blocks_run = static_cast<uint32_t>(g_dirty_ram_blocks_run) - rec->blocks_run;
  rec->static_hits = static_cast<uint32_t>(g_dispatch_static_hits) - rec->static_hits;
  rec->current_function = g_debug_current_func_addr;
}

// A call the interpreter continues in place at its target: the record is
// completed on its return (callret_note_return).
void probe_defer(CallRetRecord* rec, uint32_t ra, uint32_t sp) {
  if (!rec) return;
  if (g_callret_pending >= 8) {
    std::memmove(s_pending, s_pending + 1, sizeof s_pending - sizeof s_pending[0]);
    --g_callret_pending;
  }
  s_pending[g_callret_pending++] = {rec, g_callret_seq - 1, ra, sp};
}

}  // namespace

void callret_note_return(uint32_t target, CPUState* cpu) {
  const PendingCall& top = s_pending[g_callret_pending - 1];
  if (target != top.ra || cpu->gpr[29] != top.sp) return;
  // A record reused by a newer call (64 later) or a window re-armed since
  // is not completed.
  if (g_callret_seq > top.seq && g_callret_seq - top.seq <= 64) probe_close(top.rec, cpu, 14);
  --g_callret_pending;
}

int callret_armed() { return g_callret_lo < g_callret_hi ? 1 : 0; }

int psx_call_contract(CPUState* cpu, uint32_t ra, uint32_t saved_sp) {
  if (g_psx_call_bail) {
    if (ra == cpu->pc && saved_sp == cpu->gpr[29]) {
      cpu->pc = 0;
      ++g_psx_bail_resolved;
      g_psx_call_bail = 0;
      return 0;
    }
    return 1;
  }
  if (cpu->gpr[29] == saved_sp && cpu->gpr[31] == ra) return 0;
  ++g_psx_bail_first;
  g_psx_call_bail = 1;
  psx_bail_record(ra, saved_sp, cpu->gpr[31], cpu->gpr[29]);
  cpu->pc = cpu->gpr[31];
  return 1;
}

int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ra, uint32_t* next) {
  cpu->pc = 0;
  const int saved_phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(cpu, target, ra);
  g_exec_phase = saved_phase;
  if (g_psx_call_bail) {
    g_nl_exit_code = 11;
    return 1;
  }
  if (cpu->pc != 0) {
    g_nl_exit_code = 12;
    return 1;
  }
  cpu->pc = ra;
  g_nl_exit_code = 13;
  if (!psx_interrupts_checked_at_current_cycle(ra)) {
    if (dirty_ram_pump_boundary(cpu, ra, kPumpCallReturn)) return 1;
  } else if (g_psx_call_bail) {
    return 1;
  }
  cpu->pc = 0;
  *next = ra;
  return 0;
}

// (Follows dirty_ram_call's order for a JAL: no call probe; the modes that
// go on at once; the override hook, which would run host code, and the
// overlay loader, unless it would pass the callee by without deciding; a
// dirty callee that looks like code.)
int dirty_ram_call_goes_on_at(uint32_t pc, uint32_t target) {
  if (call_goes_on_at_once(pc)) return 1;
  if (g_psx_func_override_hook || !overlay_loader_call_passes_by(target)) return 0;
  const uint32_t index = ram_index_of(target);
  return callee_in_dirty_ram(target, index) && callee_looks_like_code(index) ? 1 : 0;
}

int dirty_ram_call(CPUState* cpu, uint32_t pc, uint32_t target, int is_jalr, uint32_t rd,
                   uint32_t* next) {
  CallRetRecord* rec = is_jalr ? probe_open(cpu, pc, target) : nullptr;
  if (call_goes_on_at_once(pc)) {
    cpu->pc = target;
    probe_close(rec, cpu, 1);
    return 1;
  }
  if (is_jalr && rd != 31) {
    cpu->pc = target;
    probe_defer(rec, cpu->gpr[rd], cpu->gpr[29]);
    return 1;
  }
  const uint32_t ra = pc + 8;
  const uint32_t saved_sp = cpu->gpr[29];
  int ran = 0;
  uint32_t native_code = 10;
  if (g_psx_func_override_hook) {
    cpu->pc = 0;
    ran = g_psx_func_override_hook(cpu, target & 0x1FFFFFFFu);
    if (ran) native_code = 6;
  }
  if (!ran) {
    cpu->pc = 0;
    ran = overlay_loader_call_native(cpu, target);
  }
  if (ran) {
    if (g_psx_call_bail || cpu->pc != 0) {
      probe_close(rec, cpu, native_code == 6 ? 6 : (g_psx_call_bail ? 7 : 8));
      return 1;
    }
    if (psx_call_contract(cpu, ra, saved_sp)) {
      probe_close(rec, cpu, native_code == 6 ? 6 : 9);
      return 1;
    }
    cpu->pc = ra;
    if (dirty_ram_pump_boundary(cpu, ra, kPumpCallReturn)) {
      probe_close(rec, cpu, native_code + 0x100);
      return 1;
    }
    cpu->pc = 0;
    *next = ra;
    probe_close(rec, cpu, native_code);
    return 0;
  }
  // Neither ran it: interpret a dirty callee in place, else call it nested.
  const uint32_t index = ram_index_of(target);
  if (callee_in_dirty_ram(target, index)) {
    if (is_jalr || callee_looks_like_code(index)) {
      cpu->pc = target;
      probe_defer(rec, ra, saved_sp);
      return 1;
    }
  }
  const int r = dispatch_nonlocal_call(cpu, target, ra, next);
  probe_close(rec, cpu, static_cast<uint32_t>(g_nl_exit_code));
  return r;
}
