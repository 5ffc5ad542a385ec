#pragma once
// The debug server's thread-event, restore-event and BIOS-call rings.
//
// The guest machine core reports every guest thread event (a context saved
// or restored, a ChangeThread taken or refused, a fiber entered or left, a
// switch from an exception handler) and every exception handler left by an
// escape or resumed after one. While the server listens these are recorded,
// each ring allocated at its first event (a run without the server, or
// without guest threads, never holds them). The BIOS-call ring is filled by
// psx_bioscall_record, which nothing in this run-time calls; it too is
// allocated at its first record.
//
// Emulator thread only (the freeze dumps run on the thread that halts or
// takes the crash signal).

#include <cstdint>

#include "core/psx_abi.h"

inline constexpr uint32_t kThreadTraceSize = 65536;
inline constexpr uint32_t kRestoreTraceSize = 65536;
inline constexpr uint32_t kBiosCallRingSize = 65536;
inline constexpr uint32_t kBiosCallUniqueSlots = 2048;

struct ThreadTraceRecord {
  uint64_t seq;
  uint32_t kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func,
      store_pc, ra, sp, a0, a1, a2, a3, s0, s1, s2, s3, sr, epc, saved_a0, saved_a1, saved_a2,
      saved_a3, saved_s0, saved_s1, saved_s2, saved_s3, saved_sp, saved_ra, saved_pc, saved_sr,
      task_ptr, task_state, task_mode, task_submode, istat, imask, frame;
  uint8_t in_exc;
};

struct RestoreTraceRecord {
  uint64_t seq;
  uint32_t kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0,
      s1, sr, epc, istat, imask, frame;
  uint8_t in_exc;
};

struct BiosCallRecord {
  uint64_t seq;
  uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
  uint8_t in_exc;
};
struct BiosCallSlot {
  uint32_t table, index;
  uint64_t count;  // 0: empty
};

// ---- Hooks of the guest machine core ---------------------------------------------------

// A thread event: its kind (thread_event_name), the current and the target
// TCB (0 when the event has none) and a PC or reason (0 for none). A context
// save names the saved TCB as current and its resume PC as the value; a
// restore names the restored TCB as target and its resume PC.
void debug_server_log_thread_event(uint32_t kind, CPUState* cpu, uint32_t current_tcb,
                                   uint32_t target_tcb, uint32_t value);
// An exception handler left by an escape (kind 1 the restore-state escape,
// 2 the exception long jump) or the scheduler's resume after one (3, 4);
// target is the CPU's PC, jmp the long-jump value (2 for kinds 1 and 3, 1
// for 2 and 4).
void debug_server_log_restore_event(uint32_t kind, uint32_t target, uint32_t jmp);
// Appends a BIOS call (table, index and function address) and counts the
// (table, index) pair; a full pair table drops the count.
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                         uint32_t a2, uint32_t a3, uint32_t ra);

// ---- The rings (null until their first record) -----------------------------------------

extern ThreadTraceRecord* s_thread_trace;
extern uint64_t s_thread_trace_seq;
extern RestoreTraceRecord* s_restore_trace;
extern uint64_t s_restore_trace_seq;
extern BiosCallRecord* s_bioscall_ring;
extern uint64_t s_bioscall_seq;
extern BiosCallSlot s_bioscall_unique[kBiosCallUniqueSlots];
extern uint32_t s_bioscall_unique_count;

// "save", "restore", ... for the kinds of the core; "unknown" otherwise.
const char* thread_event_name(uint32_t kind);
// "restore_escape", "rfe_escape", "restore_resume", "rfe_resume", "unknown".
const char* restore_event_name(uint32_t kind);
// Empty the ring (zero-filled when it exists) and its sequence.
void thread_trace_clear();
void restore_trace_clear();
