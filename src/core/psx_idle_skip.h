#pragma once
// Idle skip: recognises a guest loop that only waits (the same interrupt-check
// point reached again and again with the same registers, or with one counter
// moving by -1 per pass) and moves guest time forward to the next event the
// guest could observe, adjusting the counter so the guest sees what it would
// have seen had it looped. Off unless switched on (PSX_IDLE_SKIP or the game
// configuration), and always off under netplay and the self-check.
//
// The store-counter extension (PSX_IDLE_SKIP_EXT) also follows loops whose
// counter lives in memory, at the guest PCs the game configuration audits:
// one word store per pass, one less each time; the host writer stores the
// skipped value.

#include <cstdint>

#include "core/psx_abi.h"

// -1 until decided, then 0 or 1.
extern int g_idle_skip_enabled;
extern int g_idle_skip_ext;
// Raised by the compiled-code interrupt-check wrapper around checks that must
// not be taken as loop passes.
extern int g_idle_note_suppress;
// What the detector has done: skips, guest cycles skipped, the PC and the
// cycle quantum of the last skip.
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

// After a snapshot restore: forgets the loop being tracked and takes `clock`
// as the cycle of the last note.
void psx_idle_skip_resync(uint64_t clock);
// 0 under netplay or the self-check; otherwise the switch (decided from
// PSX_IDLE_SKIP on first use when still -1).
int psx_idle_skip_is_enabled();
// Writes guest memory for the host (the skipped value of a memory counter).
void psx_idle_skip_set_host_writer(void (*writer)(uint32_t address, uint32_t value));
// The memory bus's request to remember the last word store (a flag it reads)
// and where it keeps the address and value; a null pointer selects a private
// dummy (flag) or "no store" (address).
void psx_idle_skip_set_store_tracker(int* enable, uint32_t* last_address, uint32_t* last_value);
// The audited store-counter sites (guest PCs of interrupt checks); a negative
// count or null pointer clears the list; beyond 16 the first 16 are kept.
void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int count);
// Audited-only mode: only the store-counter sites are followed. Resets the
// detector.
void psx_idle_skip_set_audited_only(int on);
// Called by the interrupt check when no interrupt is pending, with the PC at
// which the check was made; may move guest time forward.
void psx_idle_note_check(CPUState* cpu, uint32_t check_pc);

// What the detector follows now (for tests and diagnostics).
struct PsxIdleSkipState {
  uint32_t tracked_pc;
  int has_snapshot;
  uint32_t streak;
  uint32_t quantum;
  int progress_reg;  // -1 none, -2 no usable pattern, else the register
  int memory_progress;
  uint32_t edges, last_edges;
};
void psx_idle_skip_state(PsxIdleSkipState* out);
