/*
 * Drives guest execution from one loop and moves guest threads in and out of their control blocks.
 * A pass of the loop reads g_sched_escape, either resumes at the PC it names or loads the
 * registers of the guest kernel's current TCB, and then dispatches guest code. Code that has to
 * leave its host stack fills g_sched_escape and long-jumps back; a cleanup then resets the state
 * the lost frames would have restored. A resume requested outside the loop is kept by
 * g_sched_resume_armed until the next run. The save and restore routines share one TCB layout.
 */
#include "core/traps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "base/process_exit.h"
#include "core/cpu_state.h"
#include "core/crash_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"

PsxSchedEscape g_sched_escape = {};
jmp_buf g_scheduler_jmpbuf;
int g_in_scheduler_run = 0;
int g_sched_resume_armed = 0;
// One-shot: the next resume at a PC runs the interrupt check before its first dispatch.
int g_sched_restore_edge_check = 0;
int g_sched_top_level_resume = 0;
uint32_t g_sched_return_tcb = 0;
int g_return_to_lobby_req = 0;
PsxSchedEscapeRecord g_sched_escape_ring[kSchedEscapeRingSize];
uint64_t g_sched_escape_seq = 0;

PsxThreadCtxRecord g_thread_ctx_ring[kThreadCtxRingSize];
uint64_t g_thread_ctx_ring_seq = 0;

int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_psx_bail_anomaly = 0;

namespace {

constexpr uint32_t kPcbPointer = 0x108;
constexpr uint32_t kTcbTableBase = 0x110;
constexpr uint32_t kTcbTableSize = 0x114;

int s_hle_default = 1;
int s_hle_decided = -1;

uint32_t frame_low() { return static_cast<uint32_t>(*g_psx_links.host->s_frame_count); }

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The subtraction is unsigned, so an address below the base becomes a huge offset and fails the
// size test. With 4 TCBs the size is 768: offset 384 passes, 256 fails because 256 % 192 is 64.
// Addresses are compared as they are, so another segment's alias of a TCB does not match.
bool tcb_in_table(uint32_t tcb, uint32_t base, uint32_t size) {
  if (base == 0 || size == 0) return false;
  const uint32_t off = tcb - base;
  return off < size && off % kPsxTcbBytes == 0;
}

void thread_event(uint32_t code, CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
  g_psx_links.debug->debug_server_log_thread_event(code, cpu, a, b, c);
}

void ctx_record(const CPUState* cpu, uint8_t op, uint32_t tcb, uint32_t resume, uint32_t sr) {
  // The mask works as a modulo only while the ring size is a power of two. The sequence number
  // counts on past 256, so the newest record is at (seq - 1) & 255.
  PsxThreadCtxRecord& r = g_thread_ctx_ring[g_thread_ctx_ring_seq & (kThreadCtxRingSize - 1)];
  r.seq = static_cast<uint32_t>(g_thread_ctx_ring_seq);
  r.frame = frame_low();
  r.op = op;
  r.tcb = tcb;
  r.resume_pc = resume;
  r.sp = cpu->gpr[29];
  r.ra = cpu->gpr[31];
  r.sr = sr;
  r.epc = cpu->cop0[kPsxCop0Epc];
  ++g_thread_ctx_ring_seq;
}


void arm_resume(uint32_t pc) {
  g_sched_escape = {kSchedEscapeResumeAt, 0, pc};
  g_sched_top_level_resume = 1;
  g_sched_restore_edge_check = 1;
  psx_irq_arm_compiled_resume_pc(pc);
}

// Owners of per-call state reset it when an escape lands in the loop: the
// frames the long jump skipped never got to.
void escape_cleanup() {
  const PsxExecLink& x = *g_psx_links.exec;
  psx_snapshot_host_call_reset();
  const PsxModEntryContext zero = {};
  g_psx_links.mod->mod_runtime_function_entry_context_restore(&zero);
  x.overlay_loader_shadow_scheduler_escape_fixup();
  *x.g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  *x.g_precise_mode = 0;
  psx_in_device_service = 0;
  *x.g_call_unit_depth = 0;
  // The interpreter frames the jump left never restored their flags.
  *x.g_dirty_interp_active = 0;
  *x.g_exec_phase = 0;
  // Batched cycles of the abandoned frames are dropped, not charged.
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
}

}  // namespace

void psx_sched_escape_record(const CPUState* cpu, uint32_t kind, uint32_t a, uint32_t b,
                             uint32_t c) {
  PsxSchedEscapeRecord& r = g_sched_escape_ring[g_sched_escape_seq & (kSchedEscapeRingSize - 1)];
  r.seq = static_cast<uint32_t>(g_sched_escape_seq);
  r.frame = frame_low();
  r.kind = kind;
  r.a = a;
  r.b = b;
  r.c = c;
  r.pc = cpu ? cpu->pc : 0;
  r.ra = cpu ? cpu->gpr[31] : 0;
  r.sp = cpu ? cpu->gpr[29] : 0;
  ++g_sched_escape_seq;
}

// ---- The run loop ---------------------------------------------------------------

// Every escape lands here through g_scheduler_jmpbuf. The jump skips the
// destructors of every frame between this loop and the code that escaped, so
// those frames (compiled code, the interpreter, the device service, the
// interrupt check) hold only trivially destructible objects; this function
// itself keeps none. Escapes never cross guest-thread fibers.
void psx_scheduler_run(CPUState* cpu_arg) {
  // The pointer itself is volatile, so after a long jump it is read from memory, not from a
  // register whose content the jump need not keep.
  CPUState* volatile cpu = cpu_arg;
  const PsxBiosBackend* backend = psx_bios_active_backend();
  if (!backend || !backend->dispatch) {
    std::fprintf(stderr,
                 "kestralon: no BIOS back end is active: there is no code to run the guest, so "
                 "the session cannot start\n");
    std::fflush(stderr);
    psx_exit(1);
  }

  g_in_scheduler_run = 1;
  // An unarmed start must drop the old code: the last run leaves kSchedEscapeEndOfRun or
  // kSchedEscapeLobby behind, which would end this run at once.
  if (g_sched_resume_armed)
    g_sched_resume_armed = 0;
  else
    g_sched_escape.code = kSchedEscapeNone;

  for (;;) {
    // Set again on each pass. The direct return gives 0 and skips the cleanup, which also holds
    // after a `continue` below, where no host frame was abandoned; psx_scheduler_escape_longjmp
    // gives 1.
    if (setjmp(g_scheduler_jmpbuf) != 0) escape_cleanup();

    const uint32_t code = g_sched_escape.code;
    bool resumed = false;
    if (code == kSchedEscapeEndOfRun || code == kSchedEscapeLobby) {
      g_in_scheduler_run = 0;
      return;
    }
    if (code == kSchedEscapeFatal) {
      g_in_scheduler_run = 0;
      trap_crash("scheduler: structured FATAL escape");
    }
    if (code == kSchedEscapeResumeAt && g_sched_escape.pc != 0) {
      const uint32_t pc = g_sched_escape.pc;
      g_sched_escape.code = kSchedEscapeNone;
      cpu->pc = pc;
      psx_irq_arm_compiled_resume_pc(pc);
      // The flag goes down before the call, so an escape out of the interrupt check does not
      // repeat the check on the next pass.
      if (g_sched_restore_edge_check) {
        g_sched_restore_edge_check = 0;
        psx_check_interrupts_dispatch_entry(cpu, pc);
      }
      resumed = true;
    }

    if (!resumed) {
      // Follow the guest kernel's current thread.
      const uint32_t tcb = psx_sched_current_tcb(cpu);
      // With no valid current TCB, as before the guest kernel has built its table, dispatch goes
      // on from cpu->pc with the registers as they are. A valid TCB replaces them, so whatever the
      // registers held is lost unless it was saved first.
      if (psx_sched_tcb_valid(cpu, tcb)) {
        const uint32_t resume = psx_restore_context_from_tcb(cpu, tcb);
        if (!psx_is_dispatchable(resume)) {
          char text[112];
          std::snprintf(text, sizeof text,
                        "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, resume);
          trap_crash(text);
        }
        g_sched_escape.code = kSchedEscapeNone;
        cpu->pc = resume;
      } else {
        g_sched_escape.code = kSchedEscapeNone;
      }
    }

    psx_dispatch(cpu, cpu->pc);

    // The top-level call returned: go back to the thread a switch left.
    const uint32_t ret = g_sched_return_tcb;
    if (psx_sched_tcb_valid(cpu, ret) && psx_sched_current_tcb(cpu) != ret) {
      // Cleared first, so this return is made once. The finished thread's registers are not saved;
      // the thread-switch code has no branch of its own and leads the next pass to load the TCB
      // just made current.
      g_sched_return_tcb = 0;
      psx_sched_set_current_tcb(cpu, ret);
      g_sched_escape.code = kSchedEscapeThreadSwitch;
      psx_sched_escape_record(cpu, 1, psx_sched_current_tcb(cpu), ret, 0);
      continue;
    }
    uint32_t recovered = 0;
    if (g_psx_links.netplay->psx_netplay_rb_recover_null_pc(cpu, &recovered) && recovered != 0) {
      g_sched_escape = {kSchedEscapeResumeAt, 0, recovered};
      continue;
    }
    g_sched_escape.code = kSchedEscapeEndOfRun;
    g_in_scheduler_run = 0;
    return;
  }
}

void psx_scheduler_escape_longjmp() { longjmp(g_scheduler_jmpbuf, 1); }

void psx_scheduler_resume_at(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) {
    char text[96];
    std::snprintf(text, sizeof text, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
    trap_crash(text);
  }
  arm_resume(pc);
  // Outside the loop there is no stack to leave: the resume waits for the
  // next run, as an armed one does.
  if (!g_in_scheduler_run) {
    g_sched_resume_armed = 1;
    return;
  }
  psx_scheduler_escape_longjmp();
}

int psx_scheduler_arm_resume(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) return 0;
  arm_resume(pc);
  g_sched_resume_armed = 1;
  return 1;
}

int psx_scheduler_can_resume_at(uint32_t pc) {
  return (g_in_scheduler_run && psx_is_dispatchable(pc) && psx_hle_scheduler_enabled()) ? 1 : 0;
}

// The current TCB is looked up only for the record. The mask turns a segment address into a
// physical one, 0x8000E000 into 0xE000, and a failed read logs 0. Unlike arm_resume, this sets
// neither the interrupt check nor the top-level flag.
void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t origin) {
  uint32_t pcb = 0, tcb = 0;
  if (psx_peek_word(kPcbPointer, &pcb) && pcb != 0) {
    if (!psx_peek_word(pcb & 0x1FFFFFFFu, &tcb)) tcb = 0;
  }
  g_psx_links.debug->psx_publish_note(7, pc, origin);
  g_sched_escape = {kSchedEscapeResumeAt, 0, pc};
  psx_sched_escape_record(cpu, 2, tcb, 0, pc);
  if (g_in_scheduler_run) psx_scheduler_escape_longjmp();
}

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }
uint32_t psx_scheduler_return_tcb() { return g_sched_return_tcb; }
void psx_scheduler_set_return_tcb(uint32_t tcb) { g_sched_return_tcb = tcb; }

void psx_request_return_to_lobby() {
  g_return_to_lobby_req = 1;
  if (!g_in_scheduler_run) return;
  g_sched_escape = {kSchedEscapeLobby, 0, 0};
  psx_scheduler_escape_longjmp();
}

int psx_return_to_lobby_requested() { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

int psx_is_dispatchable(uint32_t pc) {
  return (pc != 0 && pc != kPsxExceptionSentinel) ? 1 : 0;
}

// ---- Snapshot section ----------------------------------------------------------------

int psx_scheduler_snapshot_write(void* buf, std::size_t size) {
  if (!buf || size != kSchedulerSnapshotBytes) return 0;
  uint8_t* p = static_cast<uint8_t*>(buf);
  std::memset(p, 0, size);
  // Written byte by byte, so the layout does not depend on the host: 0x8000E1EC is stored as EC E1
  // 00 80. The zeroed rest is what the readers demand of the reserved words.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(g_sched_return_tcb >> (8 * i));
  return 1;
}

int psx_scheduler_snapshot_validate(const void* data, std::size_t size, const uint8_t* ram,
                                    std::size_t ram_size) {
  if (!data || size != kSchedulerSnapshotBytes) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (le32(p + 4) || le32(p + 8) || le32(p + 12)) return 0;
  const uint32_t tcb = le32(p);
  if (tcb == 0) return 1;
  // The table words end at 0x118, so a smaller image cannot be checked. Return TCB 0 means no
  // thread and passes without a table.
  if (!ram || ram_size < kTcbTableSize + 4) return 0;
  return tcb_in_table(tcb, le32(ram + kTcbTableBase), le32(ram + kTcbTableSize)) ? 1 : 0;
}

int psx_scheduler_snapshot_read(const void* data, std::size_t size, CPUState* cpu) {
  if (!data || size != kSchedulerSnapshotBytes || !cpu) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (le32(p + 4) || le32(p + 8) || le32(p + 12)) return 0;
  const uint32_t tcb = le32(p);
  // Checked against the table in the CPU's live memory, so RAM has to be restored before this
  // section. No state changes until the checks have passed.
  if (tcb != 0 && !psx_sched_tcb_valid(cpu, tcb)) return 0;
  g_sched_escape = {};
  g_sched_return_tcb = tcb;
  g_sched_top_level_resume = 0;
  return 1;
}

// ---- The idle debugger interface --------------------------------------------------------

void interp_init() {}
void interp_break_clear_all() {}
void interp_trace_enable(int) {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint(uint32_t) { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
int interp_trace_count() { return 0; }
int interp_trace_get(int, uint32_t*) { return 0; }
int psx_build_idle_wait_configure() { return -1; }

// ---- Thread control blocks ---------------------------------------------------------------

uint32_t psx_sched_current_tcb(CPUState* cpu) {
  const uint32_t pcb = cpu->read_word(kPcbPointer);
  return pcb ? cpu->read_word(pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
  const uint32_t pcb = cpu->read_word(kPcbPointer);
  if (pcb) cpu->write_word(pcb, tcb);
}

int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb) {
  return tcb_in_table(tcb, cpu->read_word(kTcbTableBase), cpu->read_word(kTcbTableSize)) ? 1 : 0;
}

void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
  // Checked before the first write, so a bad resume PC leaves the TCB untouched.
  if (resume_pc == kPsxExceptionSentinel) trap_sentinel_in_tcb(tcb, "save_context_to_tcb");
  // Register i lies at 8 + 4 * i: register 1 at 12, register 31 at 132, right before the resume PC
  // at 136. Register 26 (k0) is left out because the restore fills it with the resume PC.
  for (uint32_t i = 1; i < 32; ++i)
    if (i != 26) cpu->write_word(tcb + 8 + 4 * i, cpu->gpr[i]);
  const uint32_t sr = cpu->cop0[kPsxCop0Sr];
  cpu->write_word(tcb + kPsxTcbResumePc, resume_pc);
  cpu->write_word(tcb + 140, cpu->hi);
  cpu->write_word(tcb + 144, cpu->lo);
  // SR is stored as an exception entry would have left it, and the restore pops it again; the ring
  // gets the unpushed value.
  cpu->write_word(tcb + 148, psx_sr_push(sr));
  cpu->write_word(tcb + 152, cpu->cop0[kPsxCop0Cause]);
  ctx_record(cpu, 0, tcb, resume_pc, sr);
  thread_event(1, cpu, tcb, 0, resume_pc);
}

void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
  psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
  for (uint32_t i = 1; i < 32; ++i)
    if (i != 26) cpu->gpr[i] = cpu->read_word(tcb + 8 + 4 * i);
  cpu->gpr[0] = 0;
  cpu->hi = cpu->read_word(tcb + 140);
  cpu->lo = cpu->read_word(tcb + 144);
  cpu->cop0[kPsxCop0Sr] = psx_sr_tcb_pop(cpu->read_word(tcb + 148));
  cpu->cop0[kPsxCop0Cause] = cpu->read_word(tcb + 152);
  // Has to follow the load of Cause, which would overwrite what the refresh sets there; the saved
  // word holds the interrupt state of the time of the save.
  psx_irq_refresh_cause_ip2();
  const uint32_t resume = cpu->read_word(tcb + kPsxTcbResumePc);
  cpu->gpr[26] = resume;
  if (resume == kPsxExceptionSentinel) trap_sentinel_in_tcb(tcb, "restore_context_from_tcb");
  ctx_record(cpu, 1, tcb, resume, cpu->cop0[kPsxCop0Sr]);
  thread_event(2, cpu, 0, tcb, resume);
  return resume;
}

int psx_hle_scheduler_enabled() {
  if (s_hle_decided < 0) {
    const char* v = psx::env_get("PSX_HLE_SCHEDULER");
    // Only the first character counts: "0" and "0x" turn it off, "off" turns it on. Unset or empty
    // takes the default.
    s_hle_decided = (v && *v) ? (v[0] != '0' ? 1 : 0) : s_hle_default;
  }
  return s_hle_decided;
}

// Has an effect only before the first psx_hle_scheduler_enabled call, which fixes the answer.
void psx_hle_scheduler_set_default(int on) { s_hle_default = on ? 1 : 0; }

[[noreturn]] void trap_sentinel_in_tcb(uint32_t tcb, const char* site) {
  char text[160];
  std::snprintf(text, sizeof text,
                "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                kPsxExceptionSentinel, tcb, site);
  trap_crash(text);
}
