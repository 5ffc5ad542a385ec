#pragma once
// The guest scheduler and run loop, the guest kernel's thread control blocks
// (TCBs) as the host sees them, and the trap bookkeeping the run loop resets.
//
// All guest execution happens inside `psx_scheduler_run` on the main thread.
// Whatever must abandon the current host call stack (a guest thread switch, a
// restore that resumes elsewhere, an RFE that returns to a thread's saved PC,
// a return to the lobby) long-jumps back into the loop with an *escape* that
// says what to do next. Long jumps skip C++ destructors: every host frame
// between the loop and the code that escapes must hold only trivially
// destructible objects, and no jump may cross guest-thread fibers.
//
// Guest kernel words: 0x108 points at the process control block, whose first
// word is the current TCB; 0x110 is the TCB table's base, 0x114 its size in
// bytes. A TCB is 192 bytes.

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

inline constexpr uint32_t kPsxTcbBytes = 192;
inline constexpr uint32_t kPsxTcbStatusActive = 0x4000;
inline constexpr uint32_t kPsxTcbStatusFree = 0x1000;
inline constexpr uint32_t kPsxTcbResumePc = 136;

// ---- Escapes ------------------------------------------------------------------

enum PsxSchedEscapeCode : uint32_t {
  kSchedEscapeNone = 0,
  kSchedEscapeThreadSwitch = 1,
  kSchedEscapeResumeAt = 2,
  kSchedEscapeEndOfRun = 3,
  kSchedEscapeLobby = 4,
  kSchedEscapeFatal = 5,
};
struct PsxSchedEscape {
  uint32_t code;
  uint32_t tcb;
  uint32_t pc;
};
extern PsxSchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
extern int g_in_scheduler_run;
extern int g_sched_resume_armed;
extern int g_sched_restore_edge_check;
extern int g_sched_top_level_resume;
extern uint32_t g_sched_return_tcb;
extern int g_return_to_lobby_req;

// Kind 1 thread switch (a, b = new current and return TCB when the loop
// switches; return and target TCB when a system call does), kind 2 RFE
// resume (a = current TCB, c = resume PC).
struct PsxSchedEscapeRecord {
  uint32_t seq, frame, kind, a, b, c, pc, ra, sp;
};
inline constexpr uint32_t kSchedEscapeRingSize = 256;
extern PsxSchedEscapeRecord g_sched_escape_ring[kSchedEscapeRingSize];
extern uint64_t g_sched_escape_seq;
void psx_sched_escape_record(const CPUState* cpu, uint32_t kind, uint32_t a, uint32_t b,
                             uint32_t c);

// ---- The run loop ---------------------------------------------------------------

// Runs the guest from cpu->pc until its top-level code returns (with no
// thread to go back to), a return to the lobby is requested, or a fatal
// condition halts emulation. Without an active BIOS back end nothing could
// run the guest: that is refused with an error and exit status 1.
void psx_scheduler_run(CPUState* cpu);
// Resumes the loop at pc after a restore (does not return while the loop
// runs; outside it, the resume is armed for the next run). A PC of 0 or the
// exception sentinel is fatal.
void psx_scheduler_resume_at(uint32_t pc);
// Prepares a resume at pc for the next run without jumping; 0 refused.
int psx_scheduler_arm_resume(uint32_t pc);
int psx_scheduler_can_resume_at(uint32_t pc);
// Records the RFE resume and escapes to pc (does not return while the loop
// runs).
void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t origin);
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();
uint32_t psx_scheduler_return_tcb();
void psx_scheduler_set_return_tcb(uint32_t tcb);
// Sets the request; inside the loop, leaves it at once (does not return).
void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();
// Neither 0 nor the exception sentinel 0x80000048.
int psx_is_dispatchable(uint32_t pc);
// Long-jumps into the loop with the escape already set.
[[noreturn]] void psx_scheduler_escape_longjmp();

// The scheduler section of the machine snapshot: the return TCB and three
// reserved words (0), 16 bytes.
inline constexpr std::size_t kSchedulerSnapshotBytes = 16;
int psx_scheduler_snapshot_write(void* buf, std::size_t size);
// `ram` is the snapshot's own RAM image (its words at 0x110 and 0x114 give
// the TCB table).
int psx_scheduler_snapshot_validate(const void* data, std::size_t size, const uint8_t* ram,
                                    std::size_t ram_size);
int psx_scheduler_snapshot_read(const void* data, std::size_t size, CPUState* cpu);

// The interpreter control interface of the debugger, which has no work to
// do: guest stepping goes through the run loop and the interpreter.
void interp_init();
void interp_break_clear_all();
void interp_trace_enable(int on);
int interp_step(CPUState* cpu);
int interp_run(CPUState* cpu, uint32_t max_steps);
int interp_hit_breakpoint(uint32_t pc);
int interp_break_add(uint32_t pc);
int interp_break_remove(uint32_t pc);
int interp_trace_count();
int interp_trace_get(int index, uint32_t* pc);
// No idle-wait family is selected at build time: -1.
int psx_build_idle_wait_configure();

// ---- Thread control blocks -------------------------------------------------------

// The current TCB: the word at the process control block, 0 when none.
uint32_t psx_sched_current_tcb(CPUState* cpu);
// Writes tcb into the process control block (when the pointer at 0x108 is
// not 0).
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
// tcb lies on a 192-byte boundary inside a non-empty TCB table.
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb);
// Saves registers 1..31 except 26, the resume PC, hi, lo, SR in push form
// and Cause into the TCB. A resume PC of 0x80000048 is fatal.
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
// Loads a TCB's context (SR through the TCB pop, k0 := the resume PC) and
// returns its resume PC.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);

struct PsxThreadCtxRecord {
  uint32_t seq, frame;
  uint8_t op;  // 0 save, 1 restore
  uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
inline constexpr uint32_t kThreadCtxRingSize = 256;
extern PsxThreadCtxRecord g_thread_ctx_ring[kThreadCtxRingSize];
extern uint64_t g_thread_ctx_ring_seq;

// Whether guest threads switch through the scheduler (decided once, from
// PSX_HLE_SCHEDULER, else the default).
int psx_hle_scheduler_enabled();
void psx_hle_scheduler_set_default(int on);

// ChangeThread (SYSCALL with a0 = 3, target TCB in a1; cpu->pc = the
// SYSCALL's address): through the scheduler (HLE thread scheduler on) or a
// fiber switch; result and pc as for psx_syscall.
int psx_change_thread(CPUState* cpu);
// Resets the guest-thread fiber slots for a new session: fibers left by the
// previous one are destroyed and the main thread becomes the running fiber
// again (a session may have ended on a guest thread's fiber).
void psx_thread_fibers_reset();
// ChangeThread inside a guest exception handler: switches made, calls to the
// running thread, calls not taken; the first switch's EPC, target TCB and
// frame.
void psx_changethread_in_handler_stats(uint32_t out[6]);
// A ChangeThread switched threads inside the running handler (read by the
// interrupt check when the handler returns).
void psx_note_changethread_in_handler_switch();
// Fiber stack size of guest threads in KiB (PSX_FIBER_STACK_KB, default
// 1024, at least 256).
uint32_t psx_fiber_stack_kb();

// ---- System calls, breaks and CPU traps ------------------------------------------------

// Every SYSCALL of guest code: n = a0 selects EnterCriticalSection (1),
// ExitCriticalSection (2), ChangeThread (3, target TCB in a1) or a guest
// exception. cpu->pc holds the SYSCALL's address; the result and pc follow
// the pc-as-a-signal convention (0 / pc 0: continue after the SYSCALL).
int psx_syscall(CPUState* cpu, uint32_t code);
// PSX_SYSCALL_MODEL is exactly "guest-exception".
int psx_guest_syscalls_active();
// BREAK: "BREAK @ PC=0x%08X, code=0x%05X" to psx_crash.txt, then the fatal
// halt.
[[noreturn]] void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
// BREAK in compiled game code: the guest break vector when it can be entered
// (1), else psx_break.
int psx_game_break(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector);
// Enters the guest's break vector when a jump stub at 0x80000080 leads into
// RAM; 1 entered, 0 not possible.
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc);
// {entries, first PC, first BREAK code}.
void psx_break_guest_vector_stats(uint32_t out[3]);
[[noreturn]] void psx_arith_overflow(CPUState* cpu);
[[noreturn]] void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
// A jump to an address without code: resolves the known trampoline shapes
// into pc, skips (pc 0) or stops the run (fail-fast, the default).
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys);
// One line to psx_crash.txt, then the fatal halt.
[[noreturn]] void trap_crash(const char* text);
// The exception sentinel was found as a thread's resume PC (where it was
// found: site): a fatal halt with the crash line.
[[noreturn]] void trap_sentinel_in_tcb(uint32_t tcb, const char* site);
// The CPU's word read for the parity trace (user = the CPUState).
uint32_t traps_parity_rw(void* user, uint32_t address);

// ---- Call-bail bookkeeping ----------------------------------------------------------

// 1 while native code must unwind to the dispatcher.
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_psx_bail_anomaly;

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
// The entry with the highest count (first found on ties); zeros when empty.
// Each output may be null.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp,
                         uint32_t* guest_sp, uint64_t* count, uint32_t* distinct);
// Latches once when ra becomes 1 from something else.
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site);
