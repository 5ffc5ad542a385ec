#pragma once
// Interrupt delivery to compiled code.
//
// Compiled code and the interpreter call `psx_check_interrupts` at safe
// points. Before the call the caller stores the guest address where execution
// resumes (the resume-PC protocol); afterwards `pc` = 0 means nothing
// changed, the same physical address means continue, any other address means
// an interrupt or exception redirected execution and the caller dispatches
// there. The check is also where the main thread polls savestate, rewind,
// netplay-snapshot, self-check and debug-server requests.
//
// A delivery enters the guest exception state as the CPU would (Cause, SR,
// EPC), runs the guest handler to completion through `psx_dispatch` as a
// nested host call, and either returns to the interrupted code with its
// register context or leaves it by a long jump into the scheduler.

#include <csetjmp>
#include <cstdint>

#include "base/relaxed_global.h"
#include "core/psx_abi.h"

inline constexpr uint32_t kPsxExceptionSentinel = 0x80000048u;

// ---- The check and its variants --------------------------------------------

void psx_check_interrupts(CPUState* cpu);
// The check with the compiled resume latch temporarily set to pc.
void psx_check_interrupts_at(CPUState* cpu, uint32_t pc);
// As _at, skipped when this cycle and pc were already examined.
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
// As psx_interrupts_checked_at_current_cycle, or a delivery's handler came
// back to pc at this cycle: execution at pc has not moved on since, so a
// check there would be a second one at the same place and moment.
int psx_interrupts_examined_here(uint32_t pc);
// The interpreter's pump at `resume` before its own check: 2 when the check
// already ran at this cycle for this address (it does not run again); 1 when
// the check had nothing to do but count itself (no interrupt to deliver, no
// deferred switch, no poll due) and has been counted; 0 when the full check
// must run (nothing was done but folding the cycle batch into the clock).
int psx_check_interrupts_pump_quiet(CPUState* cpu, uint32_t resume);
// For the interpreter's repeat of a loop whose passes each made one check
// with nothing to do: how many more such checks could be made now before
// the periodic polls are due (0 when a check would not take that path now).
uint64_t psx_check_interrupts_quiet_room(CPUState* cpu);
// Set by the room's answer: under netplay each of those checks must still
// record where it was made, with psx_check_interrupts_lease_record (pc, the
// resume PC the check would see) before it is counted; its 0 means that
// check must take the whole rule instead.
extern int g_psx_quiet_lease_records;
int psx_check_interrupts_lease_record(uint32_t pc);
// Counts n such checks (n no more than the room).
void psx_check_interrupts_count_quiet(CPUState* cpu, uint64_t n);
// A check at a branch delay slot a (the branch is at a - 4); 1 when an
// interrupt was delivered.
int psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t a, uint32_t value, int taken,
                                    uint32_t insn);
// Whether a check would have work.
int psx_interrupt_delivery_needed(CPUState* cpu);
// In exact GPU timing mode, 0 when the instruction at pc is a COP2 one.
int psx_irq_opcode_eligible(uint32_t pc);
int psx_interrupt_cooldown_active();

// ---- Leaving a running handler ---------------------------------------------

// Leaves the running handler with value 1.
void psx_exception_longjmp();
// When a handler runs, leaves it with value 2 (a state restore); otherwise
// nothing.
void psx_restore_state_escape();
// Compiled code executed RFE; returns the in-exception flag.
int psx_rfe_mark_escape();
// Completes a pending RFE.
void psx_rfe_escape_check(CPUState* cpu);
// An RFE escape waits for psx_rfe_escape_check (read by the interpreter's
// fast path, which calls the check only then).
extern int g_rfe_escape_pending;
// Leaves the running handler by a long jump with `value`; a jump requested
// on a fiber that does not own the handler is handed to the owner fiber.
void deferred_exception_longjmp(int value);
// On the owner fiber: takes a jump that another fiber handed over.
void psx_exception_take_pending_longjmp();
// ChangeThread left the running handler through the current TCB: the escape
// reason becomes 2 and a pending RFE escape is dropped (the caller then
// leaves with psx_exception_longjmp).
void psx_exception_note_left_through_tcb();

// ---- Resume-PC latches ------------------------------------------------------

void psx_irq_clear_resume_latches();
// Ignored for 0 or unaligned values; also sets the last-check PC.
void psx_irq_arm_compiled_resume_pc(uint32_t pc);

// Host calls during which a snapshot is unsafe.
void psx_snapshot_host_call_begin();
void psx_snapshot_host_call_end();
void psx_snapshot_host_call_reset();
int psx_snapshot_host_call_depth();
void psx_snapshot_host_call_restore(int depth);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe();

// ---- Getters ----------------------------------------------------------------

int psx_get_in_exception();
// The flag itself, for a profiler thread that reads it as a relaxed atomic.
const psx::RelaxedGlobal<int>* psx_in_exception_flag();
int psx_exception_nest_depth();
uint64_t psx_exception_setjmp_epoch();
uint32_t psx_last_irq_check_pc();
uint64_t psx_last_irq_check_cycle();  // all ones: none
uint32_t psx_compiled_irq_resume_pc();
uint64_t psx_interrupt_total_checks();
uint64_t psx_interrupt_fast_maintenance();
int psx_defer_switch_pending();
uint32_t psx_irq_resume_context_snapshot_pc();
uint32_t psx_irq_resume_context_snapshot_site();
uint64_t psx_exception_entries_total();
uint64_t psx_exception_deliveries();

struct PsxFreezeDiag {
  uint64_t total_checks;
  uint32_t dispatch_count;
  int in_exception;
  uint64_t cooldown_cycles_left;
  uint64_t exception_entries;
  uint64_t reentry_blocks;
};
void psx_get_freeze_diag(PsxFreezeDiag* out);
struct PsxDeliveryDiag {
  uint64_t deferred_needed, interrupt_needed, skipped_none, skipped_sr, skipped_cooldown,
      skipped_nested;
};
void psx_interrupt_delivery_diag(PsxDeliveryDiag* out);
struct PsxCheckPathDiag {
  uint64_t entries, fast_sr, fast_none, total_checks, evaluations, deliveries;
};
void psx_interrupt_check_path_diag(PsxCheckPathDiag* out);
// Interrupt deliveries and the cycles spent in their handlers, in all and by
// source (interrupt lines 0..10; 11 a delivery with no line pending), the
// handler exits, and the deliveries with the vertical blank pending.
struct PsxExcStats {
  uint64_t deliveries, exits, cycles, vblank_deliveries;
  uint64_t src_deliveries[12];
  uint64_t src_cycles[12];
};
void psx_exc_stats(PsxExcStats* out);

// ---- The IRQ-context ring ---------------------------------------------------

struct PsxIrqCtx {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame, istat, imask, sr, d44, cdrom_active, vblank, dma_depth;
  uint32_t take_pc, real_epc, exit_pc, exit_reason, same_thread, restored;
  uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved, redirects, entry_sp,
      pump_site;
  uint64_t exit_cycle;
};
inline constexpr uint32_t kIrqCtxRingSize = 4096;
extern PsxIrqCtx g_irqctx_ring[kIrqCtxRingSize];
extern uint64_t g_irqctx_seq;

// ---- State shared with the vblank clock and the restore paths ---------------

// Zeroes every latch, flag and counter of the delivery (session start).
void interrupts_delivery_reset();
// Clears the per-run delivery state after a restore.
void interrupts_delivery_resync();
// Resets the per-frame dispatch counter (each vblank edge).
void interrupts_delivery_frame_reset();
uint64_t psx_interrupt_cooldown_until();
void psx_interrupt_set_cooldown_until(uint64_t cycle);
// ChangeThread switched threads inside the running handler; read when the
// handler returns.
void psx_irq_note_in_handler_switch();
// The source IRQ slot: PC, value, cause bits.
void psx_irq_source_slot_get(uint32_t out[3]);
void psx_irq_source_slot_set(const uint32_t in[3]);
// The deferred thread switch.
void psx_defer_switch_get(uint32_t* from, uint32_t* target, int* pending);
void psx_defer_switch_set(uint32_t from, uint32_t target, int pending);
