#pragma once
// The parity trace: guest function dispatches and thread changes with the
// current BIOS thread, the saved state of one watched thread and the values
// of up to six watched guest words, each with the last store that wrote it;
// it freezes itself when a record's target is the trigger address.
//
// The ring holds the last 131,072 records (record n in slot n modulo the
// size) and is allocated at the first arming; disarmed, each hook costs one
// flag test. Emulator thread only.

#include <cstdint>

// The reader of guest words the trace takes (ParityReadWord) is declared
// with guest code execution's links, which hand the trace to the interpreter.
#include "exec/exec_links.h"

inline constexpr uint32_t kParityTraceRecords = 131072;
inline constexpr int kParityWatchMax = 6;

// Kinds: 0 dispatch, 1 changethread, 2 rfe, 3 yield, 4 save, 5 restore,
// 6 trigger (replaces the kind of the record that fired the trigger).
struct ParityTraceRecord {
  uint64_t seq;
  uint32_t frame;
  uint32_t kind;
  uint64_t cycle;
  uint32_t cur_tcb, pc, ra, sp, epc, state, target;
  uint32_t w[kParityWatchMax];
  uint32_t wwpc[kParityWatchMax];
  uint64_t wwcy[kParityWatchMax];
  uint32_t wwf[kParityWatchMax];
  uint32_t wwt[kParityWatchMax];
};

// Stores the configuration: the watched thread control block (0: every
// thread), the trigger address (0: none), the byte offsets of the saved EPC
// and of the state word in a thread control block, and up to six watched
// guest addresses (count clamped to 0..6; the rest, or all with a null list,
// become 0). Clears the last-writer table; the ring and flags stay.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count);
// Arms (non-zero) or disarms; the first arming allocates the ring (when that
// fails the trace stays disarmed).
void parity_trace_arm(int armed);
// Total 0, unfrozen, ring, last-writer table and last current thread
// cleared; the configuration and the armed flag stay.
void parity_trace_reset();
// The armed flag the interpreter reads before every dispatch (and the same
// as a call).
extern int g_parity_trace_armed;
int parity_trace_is_armed();
int parity_trace_is_frozen();
uint64_t parity_trace_total();
// Whether a RAM store may change anything now: armed, not frozen, watching.
int parity_trace_watching();
// Records a dispatch (kind 0: pc and target the dispatched address) or a
// thread change (kind 3: target the new thread's control block); guest
// words are read through read_word(user, address).
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWord read_word, void* user);
// A store of `width` bytes (0 counts as 1) at physical address `address`:
// notes the writer of every watched word it overlaps.
void parity_trace_note_write(uint32_t address, uint32_t width, uint32_t writer_pc);
// The newest min(count, total, 131,072) records, oldest first; the number
// copied.
uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t count);
// The low half of the frame counter, and the emulated cycle count.
uint32_t parity_host_frame();
uint64_t parity_host_cycle();
// "dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger";
// "?" otherwise.
const char* parity_kind_str(uint32_t kind);
