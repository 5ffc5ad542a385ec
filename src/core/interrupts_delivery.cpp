/*
 * Decides at each check whether a pending interrupt may enter the guest, runs the guest's
 * exception handler to its end, then restores the interrupted context or changes to the thread the
 * handler left current. A check first tries a quiet path that only counts and polls; otherwise a
 * small state machine ends in deliver. Handlers can be left by a long jump into one shared buffer,
 * which may be taken only on the fiber that set it. Callers pass the place of the check through
 * the resume latches, and the exits from a handler leave their reason in shared state that deliver
 * reads afterwards.
 */
#include "core/interrupts_delivery.h"

#include <cstdio>
#include <cstring>

#include "base/env_switch.h"
#include "core/cpu_state.h"
#include "core/crash_trace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_fiber.h"
#include "core/psx_icache.h"
#include "core/psx_idle_skip.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/traps.h"

PsxIrqCtx g_irqctx_ring[kIrqCtxRingSize];
uint64_t g_irqctx_seq = 0;
int g_rfe_escape_pending = 0;

namespace {

constexpr uint32_t kSrIec = 0x1u;
constexpr uint32_t kSrIm2 = 0x400u;
constexpr uint32_t kSrIecIm2 = kSrIec | kSrIm2;
// Counted in checks, not cycles: every 16384th check of a counter runs the periodic polls.
constexpr uint64_t kPollPeriod = 16384;
// Stands for no check or return so far; 0 would not do, because cycle 0 is a real cycle and could
// match.
constexpr uint64_t kNoCycle = ~0ull;
constexpr uint32_t kStoreWatchWord = 0x80079D44u;
constexpr uint32_t kNetplayVblankWaitA = 0x8006CD54u;
constexpr uint32_t kNetplayVblankWaitB = 0x800768C8u;

enum Gate : uint32_t {
  kGateNone = 0,
  kGateDelivered = 0x100,
  kGateNested = 0x201,
  kGateCooldown = 0x202,
  kGateIecClear = 0x203,
  kGateNotEnabled = 0x204,
};

// ---- Latches -----------------------------------------------------------------
uint32_t s_compiled_interrupt_resume_pc = 0;
uint32_t s_last_interrupt_check_pc = 0;
uint64_t s_last_interrupt_check_cycle = kNoCycle;
// Where and when the last delivery's handler came back to the interrupted
// code (0 / none: it left elsewhere, or none yet).
uint32_t s_last_return_pc = 0;
uint64_t s_last_return_cycle = kNoCycle;
// Source IRQ slot: PC, value (JUMPDEST), cause bits (BD, BT, CE).
uint32_t s_slot[3] = {};

// ---- Exception state ---------------------------------------------------------
psx::RelaxedGlobal<int> in_exception{0};
// Handlers now running inside one another; a second one may interrupt the first, and a depth of 2
// blocks further deliveries.
int exception_nest_depth = 0;
uint64_t exception_entries_total = 0;
uint64_t exception_reentry_blocks = 0;
// Absolute cycle before which no new delivery starts; 0 means no cooldown.
uint64_t post_exception_cooldown_until = 0;
// The EPC handed to the guest, or the sentinel address when no usable resume PC was known.
uint32_t g_exception_real_epc = 0;
// How the handler was left: 0 not marked, 1 through an RFE, 2 through a thread's TCB, 3 entered
// without a usable EPC. deliver sets 0 or 3 on entry and reads the result when the handler is
// done.
uint32_t g_exc_escape_reason = 0;
int s_in_handler_switch = 0;
// One buffer serves nested handlers too, so deliver copies the outer contents aside and puts them
// back after each run.
jmp_buf exception_jmpbuf;
// The fiber whose host stack holds the setjmp; a jump asked for on another fiber must be handed to
// it.
PsxFiber* g_exception_owner_fiber = nullptr;
// The value of a jump handed to the owner fiber but not yet taken; 0 means none.
int g_pending_exception_longjmp = 0;
uint64_t g_exc_setjmp_epoch = 0;
CPUState* s_handler_cpu = nullptr;

// ---- Deferred thread switch ---------------------------------------------------
int s_defer_pending = 0;
// TCB of the thread that goes on running for now, and below it the TCB of the thread to change to
// later.
uint32_t s_defer_from = 0;
uint32_t s_defer_target = 0;

// ---- Counters ------------------------------------------------------------------
uint64_t s_total_checks = 0;
uint64_t s_fast_maintenance = 0;
uint32_t s_dispatch_count = 0;
uint64_t s_path_entries = 0, s_path_fast_sr = 0, s_path_fast_none = 0, s_path_evaluations = 0;
PsxDeliveryDiag s_decisions = {};
uint64_t s_deliveries = 0, s_deliveries_vblank = 0, s_deliveries_cdrom = 0;
uint64_t s_gate_depth = 0, s_gate_rfe = 0, s_gate_reason = 0, s_gate_iec = 0;
uint64_t s_exits = 0;
uint64_t s_handler_cycles_total = 0;
// Classes 0 to 10 are the interrupt lines; class 11 holds deliveries with no line pending, that
// is, software interrupts.
uint64_t s_handler_cycles_class[12] = {};
uint64_t s_deliveries_class[12] = {};
uint32_t s_gate_state = kGateNone;
uint32_t s_recorded_istat = 0;
int s_host_call_depth = 0;

const PsxExecLink& exec() { return *g_psx_links.exec; }
const PsxDebugLink& debug() { return *g_psx_links.debug; }

uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
bool same_phys(uint32_t a, uint32_t b) { return phys(a) == phys(b); }
bool exact_mode() { return g_psx_links.source_gpu->source_gpu_runtime_active() != 0; }
uint64_t now() { return psx_cycle_count; }

// Return mode after a handler: 0 never restore, 1 restore when the handler
// returned to the interrupted PC, 2 also on the same thread, 3 only after an
// RFE or TCB escape on the same thread.
int return_mode() {
  static const long long v = psx::env_int("PSX_SAME_THREAD_RESTORE", -1);
  if (v >= 0 && v <= 3) return static_cast<int>(v);
  // Without a valid setting, netplay and the self-check use mode 3 and ordinary play uses mode 1.
  return (g_psx_links.netplay->psx_netplay_active() ||
          g_psx_links.netplay->psx_selfcheck_enabled())
             ? 3
             : 1;
}
bool clear_resume_latch_in_handler() {
  static const bool on = psx::env_int("PSX_EXC_CLEAR_RESUME_LATCH", 1) != 0;
  return on;
}
bool defer_switch_on() {
  static const bool on = psx::env_first("PSX_DEFER_SWITCH") != '0';
  return on;
}

uint32_t safe_resume_pc() { return *exec().g_dirty_safe_resume_pc; }
uint32_t resume_pc() {
  // The safe resume PC wins whenever it is set; the compiled latch is only the fallback, and 0
  // means that neither is known.
  const uint32_t safe = safe_resume_pc();
  return safe ? safe : s_compiled_interrupt_resume_pc;
}

// A save state, rewind or rollback snapshot waits for the next poll: the
// check runs the polls now instead of at the periodic count.
[[gnu::always_inline]] inline bool savestate_pending() {
  return psx_link_savestate_pending() != 0 || psx_link_netplay_snap_wanted();
}

// A deferred vertical-blank present, when one waits (the GPU's flush does
// nothing otherwise).
void flush_present() {
  if (*g_psx_links.gpu->gpu_present_pending > 0) g_psx_links.gpu->gpu_vblank_flush_present();
}
bool cooldown_lasts() {
  return post_exception_cooldown_until != 0 && now() < post_exception_cooldown_until;
}

void set_gate(uint32_t gate) {
  // Only changes are recorded, so a gate that stays shut for thousands of checks adds one ring
  // entry, not thousands.
  if (gate == s_gate_state) return;
  s_gate_state = gate;
  // Numbers the blocking gates from 1: nested 1, cooldown 2, IEc clear 3, not enabled 4. The none
  // and delivered states lie below kGateNested and are not recorded here.
  if (gate >= kGateNested) debug().event_ring_record(2, gate - kGateNested + 1);
}

void note_istat_change() {
  if (i_stat == s_recorded_istat) return;
  s_recorded_istat = i_stat;
  debug().event_ring_record(4, i_stat);
}

void poll_services(CPUState* cpu, uint32_t pc) {
  g_psx_links.state->savestate_poll(cpu, pc);
  g_psx_links.netplay->psx_netplay_poll_snap(cpu, pc);
  g_psx_links.netplay->psx_selfcheck_poll(cpu, pc);
  g_psx_links.state->psx_rewind_poll(cpu, pc);
}

// "The polls": the savestate, netplay-snapshot, self-check and rewind
// services, then the debug server. Every path passes `pc` as where the guest
// goes on after this check (the resume PC the whole rule records), since a
// service that snapshots here resumes its copy there; without it a service
// falls back on older latches, such as the last evaluated check's PC, which
// interpreted code may have left long ago.
void run_polls(CPUState* cpu, uint32_t pc) {
  // A poll may restore a state or serve the debugger: the CPU boundary looks
  // again afterwards.
  g_psx_cpu_step_boundary_wake = 1;
  poll_services(cpu, pc);
  debug().debug_server_poll();
  debug().debug_server_wait_if_paused();
}

void thread_event(uint32_t code, CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
  debug().debug_server_log_thread_event(code, cpu, a, b, c);
}

uint32_t peek_or_zero(uint32_t address, bool* ok = nullptr) {
  uint32_t w = 0;
  const int got = psx_peek_word(address, &w);
  if (ok) *ok = got != 0;
  return got ? w : 0;
}

// True for physical addresses below 0x00800000: 0x801FFFFF passes, while the scratchpad at
// 0x1F800000 and the ROM do not.
bool in_ram(uint32_t a) { return (phys(a) & 0x1F800000u) == 0; }
bool in_rom_window(uint32_t a) { return phys(a) >= 0x1FC00000u && phys(a) <= 0x1FC7FFFFu; }

void lower_ls_suppression() {
  int* s = exec().g_ls_suppress_record;
  // Stops at 0, because a reset or resync may already have zeroed the counter while a check was
  // still under way.
  if (*s > 0) --*s;
}

// Leaves by a long jump into the scheduler with a thread switch to `target`.
[[noreturn]] void switch_thread_escape(uint32_t target) {
  // The target must be in the escape record before the jump, since no code after it runs. The
  // interpreter flag and the compiled resume PC describe the thread being left and must not reach
  // the next one.
  g_sched_escape = {kSchedEscapeThreadSwitch, target, 0};
  *exec().g_dirty_interp_active = 0;
  s_compiled_interrupt_resume_pc = 0;
  psx_scheduler_escape_longjmp();
}

// Performs a pending deferred thread switch when the check stands at a PC the
// thread can resume at (outside any handler, HLE thread scheduler on).
// Returns true when the check must finish.
bool try_deferred_switch(CPUState* cpu) {
  if (!s_defer_pending || !psx_hle_scheduler_enabled()) return false;
  // A deferred switch is worth something only while the thread it was taken from is still current;
  // if that has changed, the request is dropped and logged instead of being applied to the wrong
  // thread.
  if (s_defer_from == 0 || s_defer_target == 0 || psx_sched_current_tcb(cpu) != s_defer_from) {
    s_defer_pending = 0;
    thread_event(33, cpu, s_defer_from, s_defer_target, 0);
    return false;
  }
  const uint32_t pc = s_last_interrupt_check_pc;
  // Here the request stays pending, and a later check at a better PC tries again.
  if (pc == 0 || (pc & 3) || !psx_is_dispatchable(pc) || *exec().g_cosim_dirty_pump_site != 0)
    return false;
  // The request is cleared only below, so this early exit leaves it pending.
  if (exec().overlay_loader_shadow_native_thread_switch_bail()) return true;
  const uint32_t from = s_defer_from, target = s_defer_target;
  s_defer_pending = 0;
  s_defer_from = s_defer_target = 0;
  // The context must be saved into the old TCB before the current thread changes; the check's PC
  // becomes the place where that thread goes on.
  psx_save_context_to_tcb(cpu, from, pc);
  psx_sched_set_current_tcb(cpu, target);
  thread_event(32, cpu, from, target, pc);
  switch_thread_escape(target);
}

void start_irqctx(CPUState* cpu, uint32_t pending) {
  // The mask turns the running sequence number into a ring index, so the newest delivery replaces
  // the oldest record.
  PsxIrqCtx& r = g_irqctx_ring[g_irqctx_seq & (kIrqCtxRingSize - 1)];
  r = PsxIrqCtx{};
  r.seq = g_irqctx_seq;
  r.cycle = now();
  r.frame = static_cast<uint32_t>(*g_psx_links.host->s_frame_count);
  r.istat = i_stat;
  r.imask = i_mask;
  r.sr = cpu->cop0[kPsxCop0Sr];
  r.d44 = peek_or_zero(kStoreWatchWord);
  r.cdrom_active = static_cast<uint32_t>(g_psx_links.dma->dma_cdrom_transfer_active());
  r.vblank = pending & 1u;
  r.dma_depth = static_cast<uint32_t>(*g_psx_links.dma->g_dma_exec_depth);
}
PsxIrqCtx& current_irqctx() { return g_irqctx_ring[g_irqctx_seq & (kIrqCtxRingSize - 1)]; }

// What a delivery keeps of the code it interrupted.
struct Interrupted {
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t sr_before;
};

// Runs the guest handler at h to completion. Long jumps into exception_jmpbuf
// land here: with 2 (a state restore inside the handler) the handler is run
// again from the new pc, with 1 the handler is left. The frames a jump skips
// hold no objects with destructors, and a jump never crosses fibers: one
// requested on another fiber is handed to the owner (deferred_exception_longjmp).
void run_handler(CPUState* cpu, uint32_t handler, PsxModEntryContext* mod_ctx, int host_depth,
                 PsxIrqCtx* rec) {
  // C leaves a plain local that was changed after setjmp undefined once longjmp returns; volatile
  // keeps the handler address readable.
  volatile uint32_t h = handler;
  for (;;) {
    const int v = setjmp(exception_jmpbuf);
    if (v == 0) {
      psx_dispatch(cpu, h);
      return;
    }
    // The jump skipped the frames that would have undone these three, so the values from handler
    // entry are put back by hand.
    g_psx_links.mod->mod_runtime_function_entry_context_restore(mod_ctx);
    s_host_call_depth = host_depth;
    *exec().g_psx_dispatch_depth = 0;
    // A state restored inside the handler has given the CPU a new PC: dispatch starts again there,
    // after a fresh setjmp at the top of the loop, and the exception stays open.
    if (v == 2) {
      rec->redirects += 1;
      debug().debug_server_log_restore_event(3, cpu->pc, 2);
      h = cpu->pc;
      continue;
    }
    if (v == 1) debug().debug_server_log_restore_event(4, cpu->pc, 1);
    return;
  }
}

// The delivery itself: steps from taking the PC to leaving the exception.
// Returns after the interrupted context is back (or long-jumps away).
void deliver(CPUState* cpu, uint32_t pending, bool* finished) {
  const PsxExecLink& x = exec();
  // Take PC.
  uint32_t take = s_slot[0];
  // The order of trust is the delay slot noted by the caller, then the resume latches, and the
  // CPU's own PC only while the scheduler's top-level resume is active.
  if (!take) take = resume_pc();
  if (!take && psx_scheduler_top_level_resume_active() && cpu->pc != 0) take = cpu->pc;
  uint32_t take_insn = 0;
  const bool take_insn_ok = take && memory_peek_instruction_word(take & ~3u, &take_insn);
  // In exact mode no interrupt is taken on a COP2 (GTE) instruction, major opcode 0x12: 0x4A180001
  // >> 26 gives 0x12. Nothing has been changed or counted yet, so the line stays pending for the
  // next check.
  if (exact_mode() && take_insn_ok && (take_insn >> 26) == 0x12) {
    *finished = true;
    return;
  }
  // Exact-mode fetch of the interrupted instruction.
  if (exact_mode() && take && !(take & 3) && (in_ram(take) || in_rom_window(take))) {
    x.dirty_ram_checkpoint_enter(take, s_slot[0] ? 1 : 0, s_slot[0] ? s_slot[1] : 0,
                                 s_slot[0] ? ((s_slot[2] >> 30) & 1) : 0);
    psx_icache_fetch(cpu, take);
    x.dirty_ram_checkpoint_leave();
    // Index 32 serves when there is no real register, and larger numbers are clamped to it. A
    // stall still owed by the checked register is used up by one; without one, the fetch costs a
    // cycle.
    uint8_t& stall = cpu->load_stall[cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32];
    if (stall)
      --stall;
    else
      psx_cyc_charge(1);
    // The load in flight moves one stage on, as it would for an executed instruction: its latency
    // becomes a stall on its register, and load_reg returns to 32, meaning none.
    cpu->load_stall[cpu->load_reg <= 32 ? cpu->load_reg : 32] =
        static_cast<uint8_t>(cpu->load_latency);
    cpu->last_load_reg = cpu->load_reg;
    cpu->stall_check_reg = static_cast<uint8_t>((cpu->load_reg & 31) | cpu->stall_check_reg);
    cpu->load_reg = 32;
    psx_advance_cycles(0);
  }

  // Entry.
  set_gate(kGateDelivered);
  const uint32_t rpc = resume_pc();
  debug().event_ring_record(1, rpc);
  ++s_deliveries;
  if (pending & 1u) ++s_deliveries_vblank;
  if (pending & 4u) ++s_deliveries_cdrom;
  // The total grows by one per delivery, but each pending line gets its own count: pending 0x5
  // adds one to the blank, CD-ROM, class 0 and class 2 counters. The class counts can therefore
  // add up to more than the total.
  if (!(pending & kPsxIrqLines)) ++s_deliveries_class[11];
  for (uint32_t c = 0; c < 11; ++c)
    if (pending & (1u << c)) ++s_deliveries_class[c];
  start_irqctx(cpu, pending);
  // The reference must be taken before the sequence number advances, since current_irqctx would
  // name the next record afterwards.
  PsxIrqCtx& rec = current_irqctx();
  ++g_irqctx_seq;
  x.ls_note_exception_entry();
  const int prev_in_exception = in_exception;
  in_exception = 1;
  ++exception_nest_depth;
  ++exception_entries_total;
  const uint32_t istat_at_entry = i_stat;
  const uint64_t entry_cycle = now();
  uint32_t& cause = cpu->cop0[kPsxCop0Cause];
  // Keeps only the interrupt-pending bits 8 to 15. The exception code becomes 0, which is the MIPS
  // code for an interrupt, and the old delay-slot and coprocessor bits go.
  cause &= 0xFF00u;
  if (s_slot[0]) {
    // The slot is used up by this delivery; left set, a nested check inside the handler would take
    // it for its own place.
    cause |= s_slot[2];
    cpu->cop0[kPsxCop0JumpDest] = s_slot[1];
    s_slot[0] = s_slot[1] = s_slot[2] = 0;
  } else if (exact_mode() && take_insn_ok) {
    // Moves instruction bits 27-26 to the coprocessor field in Cause bits 29-28: 0x8C820000 has
    // both set and yields 0x30000000.
    cause |= (take_insn << 2) & 0x30000000u;
  }
  psx_irq_refresh_cause_ip2();
  g_rfe_escape_pending = 0;
  Interrupted saved;
  // Must be read before the push: the handler address depends on the old BEV bit, and a deferred
  // switch puts this exact value back.
  saved.sr_before = cpu->cop0[kPsxCop0Sr];
  cpu->cop0[kPsxCop0Sr] = psx_sr_push(saved.sr_before);

  // EPC.
  uint32_t p = rpc;
  if (!p && psx_scheduler_top_level_resume_active() && cpu->pc != 0 && !(cpu->pc & 3)) p = cpu->pc;
  // The PC must be known, aligned and in RAM, or in ROM at an address that can be dispatched.
  // 0x80012340 passes and 0x80012342 does not.
  const bool accepted =
      p != 0 && !(p & 3) && (in_ram(p) || (in_rom_window(p) && psx_is_dispatchable(p)));
  if (accepted) {
    g_exception_real_epc = p;
    g_exc_escape_reason = 0;
  } else {
    // With no usable PC the guest gets the sentinel as its EPC, and the word there is zeroed
    // first. Reason 3 then makes deliver restore the registers whatever the return mode says,
    // unless an exit on the way changes the reason.
    psx_host_write_word(kPsxExceptionSentinel, 0);
    g_exception_real_epc = kPsxExceptionSentinel;
    g_exc_escape_reason = 3;
  }
  cpu->cop0[kPsxCop0Epc] = g_exception_real_epc;
  rec.take_pc = take;
  rec.real_epc = g_exception_real_epc;
  rec.entry_sp = cpu->gpr[29];
  rec.pump_site = *x.g_cosim_dirty_pump_site;

  // A load still in flight belongs to the interrupted code. Committed here, its value is part of
  // the registers saved next; later, it would land among the handler's registers.
  psx_cpu_commit_pending_load(cpu);
  std::memcpy(saved.gpr, cpu->gpr, sizeof saved.gpr);
  saved.hi = cpu->hi;
  saved.lo = cpu->lo;
  const uint32_t t0 = psx_sched_current_tcb(cpu);

  // Handler address.
  uint32_t handler = 0xBFC00180u;
  // With BEV set the ROM vector above stays in force; otherwise the address is read from the two
  // instructions at the RAM vector.
  if (!(saved.sr_before & kPsxSrBev)) {
    const uint32_t w0 = cpu->read_word(0x80000080u);
    const uint32_t w1 = cpu->read_word(0x80000084u);
    // Rebuilds what a LUI and ADDIU pair computes, with the low half sign-extended: halves 0x8001
    // and 0x8000 give 0x80010000 - 0x8000 = 0x80008000.
    handler = ((w0 & 0xFFFFu) << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1 & 0xFFFFu)));
    const uint32_t rt = (w1 >> 16) & 31u;
    // Leaves the address in the register the two skipped instructions would have set. The
    // interrupted registers were copied above, so a restore undoes this; register 0 must stay 0.
    if (rt) cpu->gpr[rt] = handler;
  }

  // Run the handler.
  PsxFiber* const saved_owner = g_exception_owner_fiber;
  const int saved_pending_jump = g_pending_exception_longjmp;
  g_exception_owner_fiber = psx_fiber_current();
  g_pending_exception_longjmp = 0;
  if (g_psx_call_bail) {
    ++g_psx_bail_anomaly;
    g_psx_call_bail = 0;
  }
  const int saved_interp = *x.g_dirty_interp_active;
  *x.g_dirty_interp_active = 0;
  const uint32_t saved_safe = *x.g_dirty_safe_resume_pc;
  // True for an outermost delivery out of code without a safe resume PC. It uses the saved copy
  // because the live latch may be cleared two lines below. Only such a delivery may resume
  // elsewhere through the scheduler or switch threads on return.
  const bool d_flag = saved_safe == 0 && !prev_in_exception;
  const bool cleared_safe = clear_resume_latch_in_handler();
  // resume_pc prefers this latch, so if it stayed set, checks made inside the handler would report
  // the interrupted code's PC as their own.
  if (cleared_safe) *x.g_dirty_safe_resume_pc = 0;
  const int saved_phase = *x.g_exec_phase;
  *x.g_exec_phase = 3;
  jmp_buf saved_jmp;
  std::memcpy(saved_jmp, exception_jmpbuf, sizeof(jmp_buf));
  const int saved_depth = *x.g_psx_dispatch_depth;
  *x.g_psx_dispatch_depth = 0;
  PsxModEntryContext mod_ctx = {};
  g_psx_links.mod->mod_runtime_function_entry_context_save(&mod_ctx);
  const int host_depth = s_host_call_depth;
  CPUState* const saved_handler_cpu = s_handler_cpu;
  s_handler_cpu = cpu;
  ++g_exc_setjmp_epoch;

  run_handler(cpu, handler, &mod_ctx, host_depth, &rec);

  // A nested delivery has put its own frame into the shared buffer, and that frame is finished
  // now; the outer handler needs its own back before it can be left by a jump.
  std::memcpy(exception_jmpbuf, saved_jmp, sizeof(jmp_buf));
  s_handler_cpu = saved_handler_cpu;
  if (cleared_safe) *x.g_dirty_safe_resume_pc = saved_safe;
  g_pending_exception_longjmp = saved_pending_jump;
  g_exception_owner_fiber = saved_owner;
  *x.g_exec_phase = saved_phase;
  *x.g_dirty_interp_active = saved_interp;
  *x.g_psx_dispatch_depth = saved_depth;

  // Return decision.
  const int mode = return_mode();
  const uint32_t tn = psx_sched_current_tcb(cpu);
  const uint32_t reason = g_exc_escape_reason;
  const uint32_t e = g_exception_real_epc;
  const uint32_t pc = cpu->pc;
  // A TCB of 0 means the thread is unknown, and two unknown threads do not count as the same one.
  const bool same_tcb = t0 != 0 && t0 == tn;
  const bool reason_rfe_or_tcb = reason == 1 || reason == 2;
  bool s = false;
  // Addresses are compared without their segment bits: in mode 1 a handler entered from 0x80012340
  // that ends at 0x00012340 has returned, and the registers are restored.
  switch (mode) {
    case 1: s = reason != 3 && e != 0 && same_phys(pc, e); break;
    case 2: s = reason != 3 && e != 0 && same_phys(pc, e) && same_tcb; break;
    case 3: s = reason_rfe_or_tcb && same_tcb; break;
    default: s = false; break;
  }
  bool r = s;
  bool rfe_resume = false;
  // The sentinel is no place to go on from. After an RFE or TCB exit on the same thread, the
  // registers come back and the PC is taken from the resume latches while the top-level resume is
  // active; otherwise PC 0 is left.
  if (e == kPsxExceptionSentinel && same_tcb) {
    if (reason_rfe_or_tcb) {
      r = s = true;
      if (psx_scheduler_top_level_resume_active()) {
        if (s_compiled_interrupt_resume_pc)
          cpu->pc = s_compiled_interrupt_resume_pc;
        else if (s_last_interrupt_check_pc)
          cpu->pc = s_last_interrupt_check_pc;
      } else {
        cpu->pc = 0;
      }
    }
  } else if (d_flag && reason_rfe_or_tcb && e != kPsxExceptionSentinel && same_tcb && pc != 0 &&
             !same_phys(pc, e)) {
    bool tcb_ok = false;
    // The handler ended at another PC of the same thread. That counts as a deliberate redirect
    // only if the scheduler can resume there and the thread's TCB holds the very same PC.
    const uint32_t saved_resume = peek_or_zero(phys(tn) + kPsxTcbResumePc, &tcb_ok);
    if (psx_scheduler_can_resume_at(pc) && tcb_ok && saved_resume == pc) {
      bool insn_ok = false;
      const uint32_t insn = peek_or_zero(e & ~3u, &insn_ok);
      // A return to the instruction after a COP2 command is the usual step over that command, not
      // a redirect: with 0x4A180001 at 0x80010000, a handler ending at 0x80010004 is treated as a
      // normal return.
      const bool cop2_resume = same_phys(pc, e + 4) && insn_ok && (insn & 0xFE000000u) == 0x4A000000u;
      if (!cop2_resume) {
        rfe_resume = true;
        // On a redirect the registers the handler left are the new context, so nothing may be
        // restored over them.
        s = r = false;
      }
    }
  }
  if (reason == 3) r = true;
  rec.exit_pc = cpu->pc;
  rec.exit_reason = reason;
  rec.same_thread = s ? 1 : 0;
  rec.restored = r ? 1 : 0;
  rec.v0_exit = cpu->gpr[2];
  rec.v0_saved = saved.gpr[2];
  rec.v1_exit = cpu->gpr[3];
  rec.v1_saved = saved.gpr[3];
  rec.ra_exit = cpu->gpr[31];
  rec.ra_saved = saved.gpr[31];
  rec.exit_cycle = now();
  // Includes handlers nested inside this one. Below, each pending line is charged the full time,
  // so the class figures can exceed the total.
  const uint64_t spent = now() - entry_cycle;
  ++s_exits;
  s_handler_cycles_total += spent;
  const uint32_t classes = pending & kPsxIrqLines;
  if (!classes) s_handler_cycles_class[11] += spent;
  for (uint32_t c = 0; c < 11; ++c)
    if (classes & (1u << c)) s_handler_cycles_class[c] += spent;

  const bool raster = interrupts_raster_comparison_active() != 0;
  // Registers 26 and 27 are k0 and k1, which the MIPS convention leaves to the kernel. After a
  // plain RFE return in mode 1, k0 keeps what the handler put there; the raster comparison keeps
  // both.
  const bool keep_k0 = mode == 1 && r && reason == 1 && d_flag && same_tcb &&
                       e != kPsxExceptionSentinel && same_phys(cpu->pc, e);
  if (r) {
    for (uint32_t i = 0; i < 32; ++i) {
      if (i == 26 && (keep_k0 || raster)) continue;
      if (i == 27 && raster) continue;
      cpu->gpr[i] = saved.gpr[i];
    }
    cpu->hi = saved.hi;
    cpu->lo = saved.lo;
  }

  // Leaving the exception.
  g_rfe_escape_pending = 0;
  const bool switched_in_handler = s_in_handler_switch != 0;
  s_in_handler_switch = 0;
  g_exc_escape_reason = 0;
  // Pops the status stack only while interrupts are still off; if the handler's own exit has
  // already enabled them, a second pop would shift the stack once too often.
  if (!(cpu->cop0[kPsxCop0Sr] & kSrIec)) cpu->cop0[kPsxCop0Sr] = psx_sr_tcb_pop(cpu->cop0[kPsxCop0Sr]);
  in_exception = prev_in_exception;
  if (exception_nest_depth > 0) --exception_nest_depth;
  const bool line7_pending = (i_stat & i_mask & 0x80u) != 0;
  const bool line7_acked = (istat_at_entry & 0x80u) && !(i_stat & 0x80u);
  if ((i_stat & i_mask) != 0 && i_stat == istat_at_entry)
    post_exception_cooldown_until = now() + 8192;
  else if (line7_pending || line7_acked)
    post_exception_cooldown_until = 0;
  else
    post_exception_cooldown_until = now() + 128;
  // Undoes the raise made by the check that started this delivery; after a delivery, that check's
  // finish step leaves the counter alone. It has to happen here because the thread switches below
  // may not return.
  lower_ls_suppression();
  // Execution goes on at the interrupted PC (or where the handler left it):
  // no instruction has run there yet.
  s_last_return_pc = rfe_resume ? 0 : cpu->pc ? cpu->pc : e;
  s_last_return_cycle = psx_get_cycle_count();

  if (rfe_resume) {
    if (x.overlay_loader_shadow_native_thread_switch_bail()) {
      *finished = true;
      return;
    }
    psx_advance_cycles(0);
    s_compiled_interrupt_resume_pc = 0;
    *x.g_dirty_interp_active = 0;
    psx_scheduler_rfe_resume(cpu, cpu->pc, e);
    return;
  }

  // A handler that left another thread current switches to it.
  if (d_flag && psx_hle_scheduler_enabled() && t0 && tn && t0 != tn &&
      (cpu->read_word(tn) == kPsxTcbStatusActive || switched_in_handler)) {
    if (x.overlay_loader_shadow_native_thread_switch_bail()) {
      *finished = true;
      return;
    }
    // Host frames of the interrupted code are still on the stack, so the switch waits. The mask
    // keeps the lowest 64 KiB out: 0x80012340 & 0x1FFF0000 is non-zero, 0x80003000 gives 0. A
    // switch made inside the handler is not deferred.
    if (defer_switch_on() && !switched_in_handler &&
        (*x.g_psx_dispatch_depth != 0 || *x.g_call_unit_depth != 0) && (e & 0x1FFF0000u) &&
        e != 0 && !(e & 3) && e != kPsxExceptionSentinel && psx_is_dispatchable(e)) {
      // Puts the old thread back exactly as it was at the EPC and makes it current again;
      // try_deferred_switch carries out the change at a later check.
      std::memcpy(cpu->gpr, saved.gpr, sizeof saved.gpr);
      cpu->hi = saved.hi;
      cpu->lo = saved.lo;
      cpu->cop0[kPsxCop0Sr] = saved.sr_before;
      cpu->pc = e;
      psx_sched_set_current_tcb(cpu, t0);
      s_defer_from = t0;
      s_defer_target = tn;
      s_defer_pending = 1;
      s_compiled_interrupt_resume_pc = 0;
      thread_event(31, cpu, t0, tn, e);
      *finished = true;
      return;
    }
    thread_event(30, cpu, t0, tn, e);
    switch_thread_escape(tn);
  }
}

}  // namespace

// ---- The check ------------------------------------------------------------------

namespace {

// The check when nothing is pending for delivery and nothing else waits (no
// handler, deferred switch, deferred present, savestate request, software
// interrupt or idle-skip note; under netplay it also records its place, see
// netplay_quiet_record): the counters and the periodic polls of the general
// path below, in its order, without its state machine.
// This is most checks, and the interpreter makes one at every taken branch.
// false: the general path must run (nothing was done). With `no_polls` it
// also declines when the periodic polls are due.
// Which quiet path a check would take now: 0 none (the general path must
// run), 1 the fast none path, 2 the fast SR path.
[[gnu::always_inline]] inline int quiet_path(const CPUState* cpu) {
  // Any of these needs the state machine: a running handler, a waiting thread switch, frozen time,
  // a waiting present, or idle skipping that is on or not yet decided (non-zero).
  if (in_exception || s_defer_pending || g_psx_guest_time_frozen ||
      *g_psx_links.gpu->gpu_present_pending > 0 || g_idle_skip_enabled != 0)
    return 0;
  const uint32_t pending = i_stat & i_mask;
  const uint32_t sr = cpu->cop0[kPsxCop0Sr];
  // A line is pending, but the status register lets it in only with both IEc and IM2 set; with
  // either clear the check is just as quiet as with nothing pending.
  const bool sr_blocks = pending != 0 && (sr & kSrIecIm2) != kSrIecIm2;
  if (pending != 0 && !sr_blocks) return 0;
  // Cause and status bits 8 and 9 are the two software interrupts. They matter only with no line
  // pending, because a blocked line has already settled the path.
  if (!sr_blocks && (sr & cpu->cop0[kPsxCop0Cause] & 0x300u) != 0) return 0;
  return sr_blocks ? 2 : 1;
}

// The counters of n checks on a quiet path (psx_interrupt_delivery_needed's
// decision, the entry, then the fast SR or fast none path).
[[gnu::always_inline]] inline void count_quiet(int path, uint64_t n) {
  if (path == 1)
    s_decisions.skipped_none += n;
  else
    s_decisions.skipped_sr += n;
  s_path_entries += n;
  if (path == 2) {
    s_path_fast_sr += n;
  } else {
    // The status path returns before the evaluate step in the general check, so only the none path
    // counts an evaluation.
    s_path_evaluations += n;
    s_path_fast_none += n;
  }
  s_fast_maintenance += n;
}

// Under netplay every check first records where it was made (the resume
// PC, when there is one), and one made at the game's vertical-blank waits
// with only the vertical blank pending finishes at once: the quiet path
// keeps that record and leaves the waits to the whole rule. False when the
// check at `pc` must take the whole rule.
[[gnu::always_inline]] inline bool netplay_quiet_record(uint32_t pc) {
  const uint32_t last = pc ? pc : s_last_interrupt_check_pc;
  // A refusal comes before the latch is written, so the general path finds the old check PC and
  // decides for itself.
  if ((last == kNetplayVblankWaitA || last == kNetplayVblankWaitB) && (i_stat & i_mask) == 1u) return false;
  s_last_interrupt_check_pc = last;
  return true;
}

// `resume` is the resume PC the whole rule would see (netplay only).
[[gnu::always_inline]] inline bool quiet_check(CPUState* cpu, bool netplay, uint32_t resume, bool no_polls = false) {
  const int path = quiet_path(cpu);
  if (path == 0) return false;
  // The counter is raised before it is tested, so the next value decides: at 16383 this check
  // would be number 16384 and would poll, and a caller that cannot take polls is turned away.
  if (no_polls && (s_fast_maintenance + 1) % kPollPeriod == 0) return false;
  if (savestate_pending()) return false;
  // The last of the refusals. None of this function's counters has moved yet, so the general path
  // can count the same check without doubling it.
  if (netplay && !netplay_quiet_record(resume)) return false;
  count_quiet(path, 1);
  if (s_fast_maintenance % kPollPeriod == 0) run_polls(cpu, resume_pc());
  return true;
}

}  // namespace

// Tries the quiet path first. Otherwise it walks the steps: a running handler goes to service or
// finish, evaluation to an early return, check or service, and both of those to the decision, the
// one step that calls deliver. The call may not return, because a thread switch leaves by a long
// jump.
void psx_check_interrupts(CPUState* cpu) {
  g_psx_cpu_step_boundary_wake = 1;
  if (g_psx_guest_time_frozen) return;
  psx_advance_cycles(0);
  const PsxExecLink& x = exec();
  const bool netplay = psx_link_netplay_active() != 0;
  if (quiet_check(cpu, netplay, netplay ? resume_pc() : 0)) return;
  bool flush = false;
  bool raised_suppression = false;
  bool delivered = false;
  // No savestate was pending when last asked, and nothing since could have
  // asked for one (the answer is taken again after anything that runs guest
  // time or the host).
  bool no_savestate = false;

  if (netplay && resume_pc()) s_last_interrupt_check_pc = resume_pc();
  // The answer is kept for the finish step, which flushes again because a present may have come to
  // wait while a handler ran.
  if (!in_exception && !s_defer_pending) {
    flush_present();
    flush = psx_interrupt_delivery_needed(cpu) != 0;
  }

  // Both the check and the service step record where and when they
  // evaluated, hold the load-store recorder back and count the check.
  auto note_evaluating_check = [&] {
    s_last_interrupt_check_pc = resume_pc();
    s_last_interrupt_check_cycle = now();
    ++*x.g_ls_suppress_record;
    raised_suppression = true;
    ++s_total_checks;
  };

  enum Step { kInHandler, kEvaluate, kCheck, kService, kDecide, kFinish };
  Step step = kEvaluate;
  if (in_exception) {
    ++s_path_entries;
    step = kInHandler;
  } else {
    if (netplay &&
        (s_last_interrupt_check_pc == kNetplayVblankWaitA ||
         s_last_interrupt_check_pc == kNetplayVblankWaitB) &&
        (i_stat & i_mask) == 1u)
      return;
    if (savestate_pending()) {
      g_psx_links.state->savestate_poll(cpu, resume_pc());
      // The poll may have changed the exception state, so the flag is read again before a path is
      // chosen.
      if (in_exception) step = kInHandler;
    } else {
      no_savestate = true;
    }
    ++s_path_entries;
    if (step != kInHandler) {
      // A line is pending but the status register holds it back: count, poll if due and leave,
      // without evaluating anything.
      if (!s_defer_pending && (i_stat & i_mask) != 0 &&
          (cpu->cop0[kPsxCop0Sr] & kSrIecIm2) != kSrIecIm2) {
        ++s_path_fast_sr;
        ++s_fast_maintenance;
        if (s_fast_maintenance % kPollPeriod == 0 || (!no_savestate && savestate_pending()))
          run_polls(cpu, resume_pc());
        return;
      }
    }
  }

  for (;;) {
    switch (step) {
      case kInHandler:
        // A negative value means idle skipping has not been decided yet; asking settles it, and
        // the handler flag is looked at again afterwards.
        if (g_idle_skip_enabled < 0) {
          psx_idle_skip_is_enabled();
          if (!in_exception) {
            step = kEvaluate;
            continue;
          }
        }
        // Exceptions start with interrupts off. Until the handler turns them on itself, nothing
        // can be delivered, and the check costs no more than this test.
        if (!(cpu->cop0[kPsxCop0Sr] & kSrIec)) {
          step = kFinish;
          continue;
        }
        step = kService;
        continue;

      case kEvaluate: {
        ++s_path_evaluations;
        const uint32_t soft = cpu->cop0[kPsxCop0Sr] & cpu->cop0[kPsxCop0Cause] & 0x300u;
        if (!soft && !(i_stat & i_mask) && !s_defer_pending) {
          if (g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled()) {
            s_last_interrupt_check_pc = resume_pc();
            s_last_interrupt_check_cycle = now();
            psx_idle_note_check(cpu, resume_pc());
            // The idle note may let guest time pass and raise a line, so the pending set is read
            // anew before the next step is chosen.
            if ((i_stat & i_mask) != 0)
              step = in_exception ? kInHandler : (s_defer_pending ? kService : kCheck);
            else
              step = kCheck;
            continue;
          }
          ++s_path_fast_none;
          ++s_fast_maintenance;
          if (s_fast_maintenance % kPollPeriod == 0 || (!no_savestate && savestate_pending()))
            run_polls(cpu, resume_pc());
          return;
        }
        // A waiting thread switch or a lone software interrupt needs the service step, which runs
        // the scheduled events and tries the switch; a pending line goes through the lighter check
        // step.
        step = (s_defer_pending || (soft && !(i_stat & i_mask))) ? kService : kCheck;
        continue;
      }

      case kCheck:
        note_evaluating_check();
        if (s_total_checks % kPollPeriod == 0 || savestate_pending())
          run_polls(cpu, s_last_interrupt_check_pc);
        step = kDecide;
        continue;

      case kService:
        note_evaluating_check();
        if (s_total_checks % kPollPeriod == 0) {
          debug().debug_server_poll();
          debug().debug_server_wait_if_paused();
        }
        // Events that have come due may raise lines here; the tests below and the decision read
        // I_STAT after them.
        interrupts_service_scheduled_events();
        if (!(i_stat & i_mask)) psx_idle_note_check(cpu, s_last_interrupt_check_pc);
        if (!in_exception) {
          poll_services(cpu, s_last_interrupt_check_pc);
          // When the switch succeeds it does not return; true means the native code must unwind
          // first, so this check ends without a decision.
          if (try_deferred_switch(cpu)) {
            step = kFinish;
            continue;
          }
          if (!in_exception) ++s_dispatch_count;
        }
        note_istat_change();
        step = kDecide;
        continue;

      case kDecide: {
        const uint32_t pending = i_stat & i_mask;
        const uint32_t sr = cpu->cop0[kPsxCop0Sr];
        const uint32_t soft = sr & cpu->cop0[kPsxCop0Cause] & 0x300u;
        if (!soft && !pending) {
          set_gate(kGateNone);
          step = kFinish;
          continue;
        }
        if (in_exception) {
          const bool depth = exception_nest_depth >= 2;
          // A handler may itself be interrupted once, provided it has turned interrupts on and has
          // not begun to leave. At depth 2, or with an exit already marked, a further delivery
          // would disturb the return in progress.
          if (depth || g_rfe_escape_pending || g_exc_escape_reason || !(sr & kSrIec)) {
            if (depth) ++s_gate_depth;
            else if (g_rfe_escape_pending) ++s_gate_rfe;
            else if (g_exc_escape_reason) ++s_gate_reason;
            else ++s_gate_iec;
            ++exception_reentry_blocks;
            set_gate(kGateNested);
            step = kFinish;
            continue;
          }
        }
        if (cooldown_lasts()) {
          set_gate(kGateCooldown);
          step = kFinish;
          continue;
        }
        // The deadline has passed, so it is cleared; 0 lets later checks skip the comparison.
        post_exception_cooldown_until = 0;
        if (!in_exception && !(sr & kSrIec)) {
          set_gate(kGateIecClear);
          step = kFinish;
          continue;
        }
        // A software interrupt passes by its own mask bits, already part of the value; a hardware
        // line needs IM2 as well.
        if (!soft && !(pending && (sr & kSrIm2))) {
          set_gate(kGateNotEnabled);
          step = kFinish;
          continue;
        }
        bool finished = false;
        // deliver may turn the interrupt down before counting it, as on a COP2 instruction, so the
        // change in the count tells what happened.
        const uint64_t before = s_deliveries;
        deliver(cpu, pending, &finished);
        delivered = s_deliveries != before;
        step = kFinish;
        continue;
      }

      case kFinish:
        if (flush && !s_defer_pending) flush_present();
        // A delivery has already lowered the recorder's suppression on its way out; lowering it
        // again would take away another holder's raise.
        if (!delivered && raised_suppression) lower_ls_suppression();
        return;
    }
  }
}

// Returns 2 when this very cycle and PC were checked before, 1 when the quiet path did the whole
// check, and 0 when the caller must make a full one. With polls due it answers 0 and counts
// nothing.
int psx_check_interrupts_pump_quiet(CPUState* cpu, uint32_t resume) {
  if (psx_interrupts_checked_at_current_cycle(resume)) return 2;
  if (g_psx_guest_time_frozen) return 0;
  psx_advance_cycles(0);
  const bool netplay = psx_link_netplay_active() != 0;
  // The whole rule would run with `resume` as the safe resume PC.
  return quiet_check(cpu, netplay, resume, true) ? 1 : 0;
}

int g_psx_quiet_lease_records = 0;

// How many quiet checks can be made before one has to poll: with the counter at 16380 the answer
// is 3, and at 16383 it is 0. It also sets whether each of them must record its PC, as netplay
// requires.
uint64_t psx_check_interrupts_quiet_room(CPUState* cpu) {
  g_psx_quiet_lease_records = 0;
  if (g_psx_guest_time_frozen) return 0;
  if (quiet_path(cpu) == 0) return 0;
  if (savestate_pending()) return 0;
  g_psx_quiet_lease_records = psx_link_netplay_active() != 0 ? 1 : 0;
  return kPollPeriod - 1 - s_fast_maintenance % kPollPeriod;
}

int psx_check_interrupts_lease_record(uint32_t pc) { return netplay_quiet_record(pc) ? 1 : 0; }

// Books n checks in one step without running polls, so n must stay within the room given by
// psx_check_interrupts_quiet_room. If the quiet path no longer holds, nothing is counted.
void psx_check_interrupts_count_quiet(CPUState* cpu, uint64_t n) {
  const int path = quiet_path(cpu);
  if (path != 0 && n != 0) count_quiet(path, n);
}

void psx_check_interrupts_at(CPUState* cpu, uint32_t pc) {
  const uint32_t saved = s_compiled_interrupt_resume_pc;
  // The PC is lent to the latch for one check only. A thread switch skips the line that puts the
  // old value back, but clears the latch itself before it jumps.
  s_compiled_interrupt_resume_pc = pc;
  psx_check_interrupts(cpu);
  s_compiled_interrupt_resume_pc = saved;
}

void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return;
  psx_check_interrupts_at(cpu, pc);
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
  // Both cycle and place must match: one cycle can cover checks at several PCs, and a loop returns
  // to the same PC at later cycles.
  return (psx_get_cycle_count() == s_last_interrupt_check_cycle &&
          same_phys(pc, s_last_interrupt_check_pc))
             ? 1
             : 0;
}

// Also true right after a handler came back to this PC in the same cycle, since no guest
// instruction has run between.
int psx_interrupts_examined_here(uint32_t pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return 1;
  return psx_get_cycle_count() == s_last_return_cycle && s_last_return_pc != 0 && same_phys(pc, s_last_return_pc)
             ? 1
             : 0;
}

// Checks at a delay slot, whose address is the second argument. MIPS cannot resume inside a slot,
// so the guest is told to restart at the branch four bytes before, with Cause saying so. Returns 1
// if an interrupt was delivered.
int psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t a, uint32_t value, int taken,
                                    uint32_t insn) {
  g_psx_cpu_step_boundary_wake = 1;
  if (exact_mode() && (insn >> 26) == 0x12) return 0;
  s_slot[0] = a;
  s_slot[1] = value;
  // Builds the Cause bits: coprocessor number, BD, and BT if the branch is taken. A taken branch
  // with slot 0x80010004 and instruction 0 gives 0xC0000000, and the resume PC is 0x80010000.
  s_slot[2] = ((insn << 2) & 0x30000000u) | 0x80000000u | (taken ? 0x40000000u : 0);
  const uint32_t b = a - 4;
  cpu->pc = b;
  debug().psx_publish_note(3, b, a);
  uint32_t* safe = exec().g_dirty_safe_resume_pc;
  const uint32_t saved_safe = *safe;
  const uint32_t saved_compiled = s_compiled_interrupt_resume_pc;
  *safe = b;
  s_compiled_interrupt_resume_pc = b;
  const uint64_t before = s_deliveries;
  psx_check_interrupts(cpu);
  *safe = saved_safe;
  s_compiled_interrupt_resume_pc = saved_compiled;
  // A delivery has already used the slot up; after a check without one it must go, or the next
  // check would take it for its own.
  s_slot[0] = 0;
  const int delivered = s_deliveries != before ? 1 : 0;
  // PC 0 means the handler left no place to go on, so the branch is run again.
  if (delivered && cpu->pc == 0) cpu->pc = b;
  return delivered;
}

// Answers whether a check is worth its full cost, without changing interrupt state, though it
// counts the outcome. A waiting thread switch counts as needed even with no line pending, since
// only a check can carry it out.
int psx_interrupt_delivery_needed(CPUState* cpu) {
  if (g_psx_guest_time_frozen) return 0;
  if (s_defer_pending) {
    ++s_decisions.deferred_needed;
    return 1;
  }
  if (!(i_stat & i_mask)) {
    ++s_decisions.skipped_none;
    return 0;
  }
  if ((cpu->cop0[kPsxCop0Sr] & kSrIecIm2) != kSrIecIm2) {
    ++s_decisions.skipped_sr;
    return 0;
  }
  if (cooldown_lasts()) {
    ++s_decisions.skipped_cooldown;
    return 0;
  }
  if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
    ++s_decisions.skipped_nested;
    return 0;
  }
  ++s_decisions.interrupt_needed;
  return 1;
}

int psx_irq_opcode_eligible(uint32_t pc) {
  if (!exact_mode()) return 1;
  uint32_t insn = 0;
  // A word that cannot be read does not hold the interrupt back.
  if (memory_peek_instruction_word(pc & ~3u, &insn) && (insn >> 26) == 0x12) return 0;
  return 1;
}

int psx_interrupt_cooldown_active() { return cooldown_lasts() ? 1 : 0; }

// ---- Leaving a handler -------------------------------------------------------------

void deferred_exception_longjmp(int value) {
  exec().overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  PsxFiber* const owner = g_exception_owner_fiber;
  // A long jump is valid only on the stack that called setjmp. On another fiber the value is left
  // for the owner, which is switched to and jumps through psx_exception_take_pending_longjmp.
  if (owner && owner != psx_fiber_current()) {
    g_pending_exception_longjmp = value;
    psx_fiber_switch(owner);
    // This fiber was resumed after handing the jump over; the jump buffer
    // belongs to another host stack, so it must not be taken here.
    psx_fatal_halt("exception jump resumed on a fiber that does not own the handler");
  }
  longjmp(exception_jmpbuf, value);
}

void psx_exception_take_pending_longjmp() {
  if (!g_pending_exception_longjmp) return;
  if (g_exception_owner_fiber && g_exception_owner_fiber != psx_fiber_current()) return;
  const int value = g_pending_exception_longjmp;
  // Cleared before the jump, since nothing after it runs and a value left behind would be taken a
  // second time.
  g_pending_exception_longjmp = 0;
  longjmp(exception_jmpbuf, value);
}

// Value 1 makes run_handler return, which ends the handler.
void psx_exception_longjmp() {
  debug().debug_server_log_restore_event(2, s_handler_cpu ? s_handler_cpu->pc : 0, 1);
  deferred_exception_longjmp(1);
}

// Value 2 makes run_handler dispatch again from the CPU's new PC. Outside a handler there is
// nothing to leave, and the call returns at once.
void psx_restore_state_escape() {
  if (!in_exception) return;
  debug().debug_server_log_restore_event(1, s_handler_cpu ? s_handler_cpu->pc : 0, 2);
  deferred_exception_longjmp(2);
}

// The thread's saved context has taken over the exit, so a pending RFE escape must not fire as
// well.
void psx_exception_note_left_through_tcb() {
  g_exc_escape_reason = 2;
  g_rfe_escape_pending = 0;
}

int psx_rfe_mark_escape() {
  g_rfe_escape_pending = 1;
  // Reason 3 is kept, so the missing EPC stays known until psx_rfe_escape_check sees the guest at
  // a real address.
  if (in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
  return in_exception;
}

void psx_rfe_escape_check(CPUState* cpu) {
  if (!g_rfe_escape_pending) return;
  const PsxExecLink& x = exec();
  if (in_exception) {
    // At the sentinel the guest has not reached real code yet; the mark stays set, and a later
    // call looks again.
    if (cpu->pc == kPsxExceptionSentinel) return;
    if (g_exception_owner_fiber && g_exception_owner_fiber != psx_fiber_current()) return;
    g_rfe_escape_pending = 0;
    // The guest did reach a real PC, so deliver is to judge this as an ordinary RFE exit.
    if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
    x.overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    longjmp(exception_jmpbuf, 1);
  }
  g_rfe_escape_pending = 0;
  // Outside a handler, a shallow host stack holds no stale frames to drop, and execution simply
  // goes on.
  if (*x.g_psx_dispatch_depth <= 1 && *x.g_call_unit_depth == 0) return;
  if (!psx_scheduler_can_resume_at(cpu->pc)) return;
  bool ok = false;
  const uint32_t tcb = psx_sched_current_tcb(cpu);
  const uint32_t saved = tcb ? peek_or_zero(phys(tcb) + kPsxTcbResumePc, &ok) : 0;
  // The thread's saved PC must agree with the CPU's; otherwise this RFE was not a return into the
  // current thread, and resuming would run the wrong context.
  if (!ok || !same_phys(saved, cpu->pc)) return;
  if (x.overlay_loader_shadow_native_thread_switch_bail()) return;
  psx_advance_cycles(0);
  s_compiled_interrupt_resume_pc = 0;
  *x.g_dirty_interp_active = 0;
  psx_scheduler_rfe_resume(cpu, cpu->pc, 0);
}

// ---- Latches and snapshot safety ----------------------------------------------------

void psx_irq_clear_resume_latches() {
  s_compiled_interrupt_resume_pc = 0;
  s_last_interrupt_check_pc = 0;
  s_last_interrupt_check_cycle = kNoCycle;
  s_last_return_pc = 0;
  s_last_return_cycle = kNoCycle;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
  // A zero or misaligned PC leaves the earlier latches as they are.
  if (pc == 0 || (pc & 3)) return;
  s_compiled_interrupt_resume_pc = pc;
  s_last_interrupt_check_pc = pc;
}

// Counts host calls that are nested at the moment; above 0,
// psx_irq_resume_context_snapshot_safe_at refuses a snapshot, because the host frames cannot be
// part of it.
void psx_snapshot_host_call_begin() { ++s_host_call_depth; }
void psx_snapshot_host_call_end() {
  // An end may follow a reset that has already dropped the count to 0.
  if (s_host_call_depth > 0) --s_host_call_depth;
}
void psx_snapshot_host_call_reset() { s_host_call_depth = 0; }
int psx_snapshot_host_call_depth() { return s_host_call_depth; }
void psx_snapshot_host_call_restore(int depth) { s_host_call_depth = depth < 0 ? 0 : depth; }

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
  if (g_psx_links.mod->psx_mod_function_entry_active() || s_host_call_depth != 0) return 0;
  const PsxExecLink& x = exec();
  const uint32_t site = *x.g_cosim_dirty_pump_site;
  if (site == 0) return 1;
  const uint32_t safe = *x.g_dirty_safe_resume_pc;
  // At a pump site the guest state is complete only if no native unit, deep dispatch or handler is
  // active and the safe resume PC names the place asked about. Segment bits are ignored, so
  // 0x80010000 matches 0x00010000.
  return (*x.g_psx_dispatch_depth <= 1 && pc != 0 && !(pc & 3) && !in_exception &&
          *x.g_call_unit_depth == 0 && safe != 0 && (safe & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu) &&
          ((site >= 1 && site <= 4) || site == 6))
             ? 1
             : 0;
}

int psx_irq_resume_context_snapshot_safe() {
  return psx_irq_resume_context_snapshot_safe_at(*exec().g_dirty_safe_resume_pc);
}

// ---- Getters ------------------------------------------------------------------------------

int psx_get_in_exception() { return in_exception; }
// Points at the live flag, so a holder sees later changes without calling again.
const psx::RelaxedGlobal<int>* psx_in_exception_flag() { return &in_exception; }
int psx_exception_nest_depth() { return exception_nest_depth; }
uint64_t psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }
uint32_t psx_last_irq_check_pc() { return s_last_interrupt_check_pc; }
uint64_t psx_last_irq_check_cycle() { return s_last_interrupt_check_cycle; }
uint32_t psx_compiled_irq_resume_pc() { return s_compiled_interrupt_resume_pc; }
uint64_t psx_interrupt_total_checks() { return s_total_checks; }
uint64_t psx_interrupt_fast_maintenance() { return s_fast_maintenance; }
int psx_defer_switch_pending() { return s_defer_pending; }
uint32_t psx_irq_resume_context_snapshot_pc() { return *exec().g_dirty_safe_resume_pc; }
uint32_t psx_irq_resume_context_snapshot_site() { return *exec().g_cosim_dirty_pump_site; }
uint64_t psx_exception_entries_total() { return exception_entries_total; }
uint64_t psx_exception_deliveries() { return s_deliveries; }

void psx_get_freeze_diag(PsxFreezeDiag* out) {
  if (!out) return;
  out->total_checks = s_total_checks;
  out->dispatch_count = s_dispatch_count;
  out->in_exception = in_exception;
  // The subtraction is made only while the deadline lies ahead, as an expired one would wrap.
  out->cooldown_cycles_left = cooldown_lasts() ? post_exception_cooldown_until - now() : 0;
  out->exception_entries = exception_entries_total;
  out->reentry_blocks = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(PsxDeliveryDiag* out) {
  if (out) *out = s_decisions;
}

void psx_exc_stats(PsxExcStats* out) {
  if (!out) return;
  out->deliveries = s_deliveries;
  out->exits = s_exits;
  out->cycles = s_handler_cycles_total;
  out->vblank_deliveries = s_deliveries_vblank;
  for (uint32_t c = 0; c < 12; ++c) {
    out->src_deliveries[c] = s_deliveries_class[c];
    out->src_cycles[c] = s_handler_cycles_class[c];
  }
}

void psx_interrupt_check_path_diag(PsxCheckPathDiag* out) {
  if (!out) return;
  *out = {s_path_entries, s_path_fast_sr, s_path_fast_none, s_total_checks, s_path_evaluations,
          s_deliveries};
}

// ---- Shared with the vblank clock --------------------------------------------------------

void interrupts_delivery_reset() {
  s_dispatch_count = 0;
  in_exception = 0;
  exception_nest_depth = 0;
  s_in_handler_switch = 0;
  *exec().g_psx_dispatch_depth = 0;
  s_total_checks = 0;
  post_exception_cooldown_until = 0;
  exception_entries_total = 0;
  exception_reentry_blocks = 0;
  s_deliveries = s_deliveries_vblank = s_deliveries_cdrom = 0;
  s_exits = s_handler_cycles_total = 0;
  for (uint32_t c = 0; c < 12; ++c) s_deliveries_class[c] = s_handler_cycles_class[c] = 0;
  s_defer_pending = 0;
  s_defer_from = s_defer_target = 0;
  // Also forgets the last check and return; an old cycle number that came round again could
  // otherwise pass for a check already made.
  psx_irq_clear_resume_latches();
  g_exception_real_epc = 0;
  g_exc_escape_reason = 0;
  g_rfe_escape_pending = 0;
  g_pending_exception_longjmp = 0;
  g_exception_owner_fiber = nullptr;
  s_fast_maintenance = 0;
  *exec().g_dirty_safe_resume_pc = 0;
  *exec().g_cosim_dirty_pump_site = 0;
  // A delivery holds the load/store recorder back until its handler returns;
  // a handler the last machine never finished must not keep this one's
  // recorder silent.
  *exec().g_ls_suppress_record = 0;
  s_slot[0] = s_slot[1] = s_slot[2] = 0;
  s_gate_state = kGateNone;
  s_recorded_istat = 0;
  s_host_call_depth = 0;
}

// Drops what was under way (handler, thread switch, latches, escape marks) but keeps the delivery
// totals, the cooldown deadline and the source slot. The deferred switch is cleared, so
// psx_defer_switch_set must come after this call to have an effect.
void interrupts_delivery_resync() {
  s_dispatch_count = 0;
  in_exception = 0;
  exception_nest_depth = 0;
  s_in_handler_switch = 0;
  s_defer_pending = 0;
  s_defer_from = s_defer_target = 0;
  psx_irq_clear_resume_latches();
  g_exc_escape_reason = 0;
  g_rfe_escape_pending = 0;
  g_pending_exception_longjmp = 0;
  s_fast_maintenance = 0;
  s_total_checks = 0;
  *exec().g_dirty_safe_resume_pc = 0;
  *exec().g_cosim_dirty_pump_site = 0;
  *exec().g_ls_suppress_record = 0;
}

void interrupts_delivery_frame_reset() { s_dispatch_count = 0; }

uint64_t psx_interrupt_cooldown_until() { return post_exception_cooldown_until; }
void psx_interrupt_set_cooldown_until(uint64_t cycle) { post_exception_cooldown_until = cycle; }

// Tells deliver that the handler changed threads on purpose: the switch then goes ahead even if
// the new TCB is not marked active, and it is not deferred. deliver clears the note when it leaves
// the exception.
void psx_irq_note_in_handler_switch() { s_in_handler_switch = 1; }

void psx_irq_source_slot_get(uint32_t out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = s_slot[i];
}
// The three words belong together: address, jump destination and Cause bits. An address of 0 means
// no slot, whatever the other two hold.
void psx_irq_source_slot_set(const uint32_t in[3]) {
  for (int i = 0; i < 3; ++i) s_slot[i] = in[i];
}

// Each output is optional; a null pointer is skipped.
void psx_defer_switch_get(uint32_t* from, uint32_t* target, int* pending) {
  if (from) *from = s_defer_from;
  if (target) *target = s_defer_target;
  if (pending) *pending = s_defer_pending;
}
void psx_defer_switch_set(uint32_t from, uint32_t target, int pending) {
  s_defer_from = from;
  s_defer_target = target;
  // Any non-zero request is stored as 1. The TCBs are taken as given, because try_deferred_switch
  // checks them before use and drops a switch that no longer fits.
  s_defer_pending = pending ? 1 : 0;
}
