// Guest threads: the ChangeThread system call, either through the scheduler
// (HLE thread scheduler on: the caller is saved into its TCB and the loop
// resumes the target on a fresh host stack) or as a switch between host
// fibers (off: every guest thread keeps its own host stack).
#include <cstdio>

#include "base/env_switch.h"
#include "core/cpu_state.h"
#include "core/data_shards.h"
#include "core/interrupts_delivery.h"
#include "core/psx_bios_backend.h"
#include "core/psx_fiber.h"
#include "core/psx_links.h"
#include "core/traps.h"

namespace {

constexpr uint32_t kSlots = 32;

// Ties a guest thread's TCB address to the host fiber that runs it. return_fiber and return_tcb
// name whoever switched to it last, which is where it goes when its code ends. owns_fiber is 0 for
// the host's main fiber, which must not be destroyed. finished means the next switch to this TCB
// needs a new fiber.
struct ThreadSlot {
  uint32_t tcb;
  PsxFiber* fiber;
  PsxFiber* return_fiber;
  uint32_t return_tcb;
  CPUState* cpu;
  int in_use;
  int owns_fiber;
  int finished;
};
ThreadSlot s_slots[kSlots];

struct InHandlerStats {
  uint32_t switches, to_running, not_taken, first_epc, first_target, first_frame;
} s_handler_stats = {};

// Stops at 0xFFFFFFFF instead of wrapping. A wrapped switches count would read 0 again and make
// change_thread_in_handler overwrite the first_* values.
void bump(uint32_t& counter) {
  if (counter != 0xFFFFFFFFu) ++counter;
}

void thread_event(uint32_t code, CPUState* cpu, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  g_psx_links.debug->debug_server_log_thread_event(code, cpu, a, b, c);
}

// A thread change about to hand control over, for the parity trace (while it
// is armed): the yielding thread's pc, ra and sp and the new thread's block.
void parity_note_yield(CPUState* cpu, uint32_t target) {
  const PsxDebugLink& d = *g_psx_links.debug;
  if (d.parity_trace_armed && *d.parity_trace_armed && d.parity_trace_record)
    d.parity_trace_record(3, cpu->pc, cpu->gpr[31], cpu->gpr[29], target, traps_parity_rw, cpu);
}

uint32_t tcb_status(CPUState* cpu, uint32_t tcb) { return cpu->read_word(tcb); }

// Step L: leaves through the current TCB (registers 1..31 including k0).
int leave_through_current_tcb(CPUState* cpu) {
  const uint32_t t = psx_sched_current_tcb(cpu);
  if (t) {
    // Register i is stored at t + 8 + 4 * i, so register 1 is at offset 12 and register 31 at 132;
    // hi, lo and SR follow at 140, 144 and 148.
    for (uint32_t i = 1; i < 32; ++i) cpu->gpr[i] = cpu->read_word(t + 8 + 4 * i);
    cpu->gpr[0] = 0;
    cpu->hi = cpu->read_word(t + 140);
    cpu->lo = cpu->read_word(t + 144);
    cpu->pc = cpu->read_word(t + kPsxTcbResumePc);
    cpu->cop0[kPsxCop0Sr] = psx_sr_tcb_pop(cpu->read_word(t + 148));
    if (psx_get_in_exception()) {
      psx_exception_note_left_through_tcb();
      psx_exception_longjmp();
    }
    return 1;
  }
  cpu->cop0[kPsxCop0Sr] = psx_sr_pop(cpu->cop0[kPsxCop0Sr]);
  cpu->pc = cpu->cop0[kPsxCop0Epc];
  return 1;
}

ThreadSlot* slot_of(uint32_t tcb) {
  for (ThreadSlot& s : s_slots)
    if (s.in_use && s.tcb == tcb) return &s;
  return nullptr;
}

// Clears and claims a slot in one step, so a second call cannot hand out the same one. Slots are
// given back by psx_thread_fibers_reset alone; a finished thread keeps its slot for the next run
// of the same TCB. A 33rd distinct TCB therefore ends in trap_crash.
ThreadSlot* free_slot() {
  for (ThreadSlot& s : s_slots) {
    if (!s.in_use) {
      s = ThreadSlot{};
      s.in_use = 1;
      return &s;
    }
  }
  trap_crash("BIOS thread fiber table full");
}

// The entry of every thread fiber: runs the thread from its TCB until its
// top-level code returns, then goes back to the fiber that switched to it.
void thread_fiber_entry(void* arg, PsxFiber*) {
  ThreadSlot* slot = static_cast<ThreadSlot*>(arg);
  CPUState* cpu = slot->cpu;
  thread_event(10, cpu, slot->tcb);
  psx_sched_set_current_tcb(cpu, slot->tcb);
  if (cpu->read_word(slot->tcb + kPsxTcbResumePc) == kPsxExceptionSentinel)
    trap_sentinel_in_tcb(slot->tcb, "thread_fiber_entry dispatch");
  const uint32_t resume = psx_restore_context_from_tcb(cpu, slot->tcb);
  g_pc0_reason = 0;
  if (resume != 0) psx_dispatch(cpu, resume);
  thread_event(psx_get_in_exception() ? 26 : 13, cpu, slot->tcb);
  thread_event(11, cpu, slot->tcb);
  // Must be set before the switch away: if change_thread_fiber reused this fiber, it would
  // continue after psx_fiber_switch below and run into trap_crash. A fiber cannot free the stack
  // it runs on, so a later switch or the reset destroys it.
  slot->finished = 1;
  if (slot->return_fiber) {
    if (psx_sched_tcb_valid(cpu, slot->return_tcb)) {
      psx_sched_set_current_tcb(cpu, slot->return_tcb);
      psx_restore_context_from_tcb(cpu, slot->return_tcb);
    }
    thread_event(12, cpu, slot->return_tcb);
    psx_fiber_switch(slot->return_fiber);
  }
  trap_crash("BIOS thread fiber returned with no scheduler target");
}

int change_thread_in_handler(CPUState* cpu, uint32_t target, uint32_t pc) {
  const uint32_t current = psx_sched_current_tcb(cpu);
  if (current == target) {
    bump(s_handler_stats.to_running);
    return leave_through_current_tcb(cpu);
  }
  // The switch needs two valid TCBs, the HLE scheduler and a nest depth of exactly 1. Otherwise it
  // is counted as not taken and the handler leaves through the TCB that was current.
  if (psx_sched_tcb_valid(cpu, current) && psx_sched_tcb_valid(cpu, target) &&
      psx_hle_scheduler_enabled() && psx_exception_nest_depth() == 1) {
    if (g_psx_links.exec->overlay_loader_shadow_native_thread_switch_bail()) return 1;
    if (s_handler_stats.switches == 0) {
      s_handler_stats.first_epc = cpu->cop0[kPsxCop0Epc];
      s_handler_stats.first_target = target;
      s_handler_stats.first_frame = static_cast<uint32_t>(*g_psx_links.host->s_frame_count);
    }
    bump(s_handler_stats.switches);
    // The yielding thread resumes one instruction past pc: 0x80010000 is saved as 0x80010004.
    psx_save_context_to_tcb(cpu, current, pc + 4);
    // Bits 2 to 6 of Cause hold the exception code; the mask clears them and 0x20 puts in 8 (8 <<
    // 2), the MIPS code for a system call.
    cpu->write_word(current + 152, (cpu->cop0[kPsxCop0Cause] & 0xFFFFFF83u) | 0x20u);
    // Offset 16 is register 2 (8 + 4 * 2), so the thread sees 1 as the call's result when it is
    // resumed. This follows the save, which would otherwise store the old register over it.
    cpu->write_word(current + 16, 1);
    psx_sched_set_current_tcb(cpu, target);
    psx_note_changethread_in_handler_switch();
    thread_event(34, cpu, current, target);
    return leave_through_current_tcb(cpu);
  }
  bump(s_handler_stats.not_taken);
  return leave_through_current_tcb(cpu);
}

int change_thread_hle(CPUState* cpu, uint32_t target) {
  const uint32_t r = psx_sched_current_tcb(cpu);
  thread_event(3, cpu, r, target);
  if (!psx_sched_tcb_valid(cpu, r) || !psx_sched_tcb_valid(cpu, target)) {
    thread_event(4, cpu, r, target);
    return leave_through_current_tcb(cpu);
  }
  if (target == r) {
    thread_event(5, cpu, r);
    cpu->pc = 0;
    return 0;
  }
  if (tcb_status(cpu, target) != kPsxTcbStatusActive) {
    thread_event(7, cpu, target);
    return leave_through_current_tcb(cpu);
  }
  if (g_psx_links.exec->overlay_loader_shadow_native_thread_switch_bail()) return 1;
  parity_note_yield(cpu, target);
  const uint32_t status = tcb_status(cpu, r);
  if (status == kPsxTcbStatusActive || status == kPsxTcbStatusFree)
    psx_save_context_to_tcb(cpu, r, cpu->gpr[31]);
  psx_sched_set_current_tcb(cpu, target);
  g_sched_return_tcb = r;
  // The escape record and the return TCB must be complete before the longjmp at the end, since
  // they carry the target out of the host stack being abandoned.
  g_sched_escape = {kSchedEscapeThreadSwitch, target, 0};
  psx_sched_escape_record(cpu, 1, r, target, 0);
  thread_event(8, cpu, r, target);
  psx_scheduler_escape_longjmp();
}

int change_thread_fiber(CPUState* cpu, uint32_t target) {
  const uint32_t e = psx_sched_current_tcb(cpu);
  ds_note_thread_switch();
  thread_event(3, cpu, e, target);
  if (!psx_sched_tcb_valid(cpu, e) || !psx_sched_tcb_valid(cpu, target)) {
    thread_event(4, cpu, e, target);
    return leave_through_current_tcb(cpu);
  }
  if (target == e) {
    thread_event(5, cpu, e);
    g_pc0_reason = 1;
    cpu->pc = 0;
    return 0;
  }
  if (g_psx_links.exec->overlay_loader_shadow_native_thread_switch_bail()) return 1;
  PsxFiber* main_fiber = psx_fiber_convert_thread();
  if (!main_fiber) trap_crash("psx_fiber_convert_thread failed");

  ThreadSlot* mine = slot_of(e);
  if (!mine) mine = free_slot();
  PsxFiber* running = psx_fiber_current();
  mine->tcb = e;
  mine->fiber = running;
  mine->cpu = cpu;
  mine->in_use = 1;
  mine->owns_fiber = running != main_fiber ? 1 : 0;
  mine->finished = 0;

  bool resumable = false;
  const uint32_t status = tcb_status(cpu, e);
  if (status == kPsxTcbStatusActive || status == kPsxTcbStatusFree) {
    psx_save_context_to_tcb(cpu, e, cpu->gpr[31]);
    resumable = status == kPsxTcbStatusActive;
  }
  // A thread that yields while its TCB is free is not continued: a later switch to the same TCB
  // must start a new fiber, not go on with this stack.
  if (status == kPsxTcbStatusFree) mine->finished = 1;
  if (!resumable) thread_event(6, cpu, e);

  // Checked after the save, so for an active or free caller the way out reloads the context just
  // stored instead of an older one.
  if (tcb_status(cpu, target) != kPsxTcbStatusActive) {
    thread_event(7, cpu, target);
    return leave_through_current_tcb(cpu);
  }

  ThreadSlot* slot = slot_of(target);
  const bool reuse = slot && slot->fiber && !slot->finished;
  if (!reuse) {
    if (slot && slot->fiber && slot->finished && slot->owns_fiber && slot->fiber != running) {
      psx_fiber_destroy(slot->fiber);
      slot->fiber = nullptr;
    }
    if (!slot) slot = free_slot();
    slot->tcb = target;
    slot->cpu = cpu;
    slot->return_fiber = nullptr;
    slot->return_tcb = 0;
    slot->owns_fiber = 1;
    slot->finished = 0;
    slot->fiber = psx_fiber_create(static_cast<std::size_t>(psx_fiber_stack_kb()) * 1024,
                                   thread_fiber_entry, slot);
    if (!slot->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
  }
  // Set at each switch, also for a reused fiber. If A starts B and C later switches to B, the end
  // of B returns to C.
  slot->return_tcb = e;
  slot->return_fiber = running;
  parity_note_yield(cpu, target);
  psx_sched_set_current_tcb(cpu, target);
  psx_restore_context_from_tcb(cpu, target);
  thread_event(8, cpu, e, target);
  // Execution stops here until another fiber switches back to this one. e and resumable survive on
  // this host stack, but the guest threads share the CPUState, so the registers have to be
  // reloaded from the TCB.
  psx_fiber_switch(slot->fiber);

  // This thread runs again.
  if (resumable && psx_sched_tcb_valid(cpu, e)) {
    psx_sched_set_current_tcb(cpu, e);
    psx_restore_context_from_tcb(cpu, e);
  }
  psx_exception_take_pending_longjmp();
  thread_event(9, cpu, e);
  g_pc0_reason = 2;
  cpu->pc = 0;
  return 0;
}

}  // namespace

uint32_t psx_fiber_stack_kb() {
  // Read from the environment once, at the first call; later changes have no effect. The value is
  // held between 256 and 1048576, so 100 gives 256.
  static const uint32_t kb = [] {
    const long long v = psx::env_int("PSX_FIBER_STACK_KB", 1024);
    return static_cast<uint32_t>(v < 256 ? 256 : (v > 1048576 ? 1048576 : v));
  }();
  return kb;
}

int psx_change_thread(CPUState* cpu) {
  const uint32_t target = cpu->gpr[5];
  const uint32_t pc = cpu->pc;
  const int in_handler = psx_get_in_exception();
  thread_event(in_handler ? 24 : 20, cpu, psx_sched_current_tcb(cpu), target);
  if (in_handler) return change_thread_in_handler(cpu, target, pc);
  if (psx_hle_scheduler_enabled()) return change_thread_hle(cpu, target);
  return change_thread_fiber(cpu, target);
}

void psx_note_changethread_in_handler_switch() { psx_irq_note_in_handler_switch(); }

void psx_changethread_in_handler_stats(uint32_t out[6]) {
  out[0] = s_handler_stats.switches;
  out[1] = s_handler_stats.to_running;
  out[2] = s_handler_stats.not_taken;
  out[3] = s_handler_stats.first_epc;
  out[4] = s_handler_stats.first_target;
  out[5] = s_handler_stats.first_frame;
}

// Goes back to the main fiber before the loop, because destroying the fiber in use would free the
// stack under this call. The cleared slots make TCB addresses from before the reset match nothing.
void psx_thread_fibers_reset() {
  psx_fiber_resume_main_after_longjmp();
  for (ThreadSlot& s : s_slots) {
    if (s.in_use && s.owns_fiber && s.fiber) psx_fiber_destroy(s.fiber);
    s = ThreadSlot{};
  }
}
