#pragma once
// The game-start marker and the dispatch traces.
//
// The run-time must know the moment the game's own program starts, after
// the BIOS boot: CD-ROM speed, the boot-state capture, the text-image
// baseline, the miss report and several gates behave differently before and
// after. The compiled BIOS back end reports every function it dispatches to
// fntrace_record, which feeds the diagnostic rings, lets mods apply their
// main-executable writes and marks the game started when its entry is
// dispatched; the interpreter's dispatcher checks the marker too.
//
// Main thread only.

#include <cstdint>

#include "core/psx_abi.h"

// ---- Game start ------------------------------------------------------------------

// Arms the marker for this boot: not started, the entry (compared
// physically). The second argument is not used.
void fntrace_set_game_range(uint32_t entry, uint32_t reserved);
// Non-zero once the game's own code has started.
int fntrace_is_game_started();
// Sets the flag as a restored snapshot had it, without the start actions.
void fntrace_restore_game_started(int flag);
// Runs the start actions the first time the game's entry is dispatched.
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc);
// Runs the start actions unless the game already started.
void fntrace_mark_game_started(CPUState* cpu);
// Called first by the start actions with (cpu, pc, physical pc); null when
// unset. The BIOS phase report installs it.
extern void (*g_fntrace_game_entry_hook)(CPUState* cpu, uint32_t pc, uint32_t phys);

// ---- The dispatch hook -------------------------------------------------------------

// Every guest function the compiled BIOS back end dispatches (pc as
// dispatched): mod writes, the dispatch-tail and stack-domain rings, text
// translation, the parity trace, the bail ledger, the game-start marker, the
// instruction-log freeze and the function trace.
void fntrace_record(CPUState* cpu, uint32_t pc);
// 1 while fntrace_record of an address outside the first 64 bytes of a
// segment only feeds the dispatch-tail and stack-domain rings: the mods'
// dispatch hook idle, text translation idle, the parity trace and the
// function trace unarmed, no new bail, the game started (or no entry set).
int fntrace_dispatch_quiet();
// fntrace_record while fntrace_dispatch_quiet holds: the two rings only.
void fntrace_record_quiet(CPUState* cpu, uint32_t pc);

// The last 128 dispatches.
struct DispTailRecord {
  uint64_t cycle;
  uint32_t pc, ra, sp;
  uint32_t pad;
};
static_assert(sizeof(DispTailRecord) == 24, "a dispatch-tail record is 24 bytes");
inline constexpr uint32_t kDispTailSize = 128;
extern DispTailRecord g_disp_tail[kDispTailSize];
extern uint64_t g_disp_tail_seq;

// Changes of the stack's upper 16 bits between dispatches (a guest thread or
// stack switch), the last 512.
struct SpdomRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t prev_sp, new_sp, pc, ra;
  uint32_t thread;  // the current thread control block, or the process block pointer
  uint32_t frame;
};
static_assert(sizeof(SpdomRecord) == 40, "a stack-domain record is 40 bytes");
inline constexpr uint32_t kSpdomRingSize = 512;
extern SpdomRecord g_spdom_ring[kSpdomRingSize];
extern uint64_t g_spdom_seq;

// ---- The function trace ---------------------------------------------------------------

// One traced call: frame, the dispatched address, ra, a0..a3, s3, sp.
struct FntraceRecord {
  uint32_t frame;
  uint32_t target;
  uint32_t ra;
  uint32_t a0;
  uint32_t a1;
  uint32_t a2;
  uint32_t a3;
  uint32_t s3;
  uint32_t sp;
};
static_assert(sizeof(FntraceRecord) == 36, "a trace record is 36 bytes");
inline constexpr uint64_t kFntraceRingSize = 4194304;
// Records written since the last clear (record n is at n % kFntraceRingSize).
extern uint64_t g_fntrace_seq;
// The ring (144 MiB) exists only once tracing was armed; null before.
extern const FntraceRecord* g_fntrace_ring;

// Arming: 0 clears the table and record-all; 0xFFFFFFFF turns record-all on;
// any other address is appended unless already armed or 32 are armed.
// Armed addresses are compared exactly as dispatched.
void fntrace_arm(uint32_t address);
void fntrace_arm_clear();
uint32_t fntrace_arm_count();
// The i-th armed address, 0 when i is not below the count.
uint32_t fntrace_arm_get(uint32_t i);
// Arms from an environment variable: tokens separated by blanks, commas or
// semicolons; "ALL" (any case) sets record-all, numbers (base 0) arm as
// fntrace_arm does.
void fntrace_arm_from_env(const char* name);
// Forgets the records written (the ring keeps its bytes).
void fntrace_clear();

// ---- Game-text queries --------------------------------------------------------------------

// Whether a guest address lies in the game's text, whether compiled code may
// run a word of it natively (the overlay callbacks' game-text slot), and the
// same question the overlay loader asks for every word of a candidate over
// the text image (nonzero refuses it). This run-time keeps the game's text
// under the text-image guard instead, so none of them looks at its argument:
// all answer 0.
int psx_game_address_in_text(uint32_t address);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
// Whether psx_game_text_native_ok_full may refuse any address at all (0
// here): the overlay loader skips its per-word question while it cannot.
int psx_game_text_guard_refuses_any(void);
// Page CRCs of the compiled source image: none are built in, so every output
// is 0 and so is the result.
int psx_game_source_page_crc32(uint32_t* out1, uint32_t* out2, uint32_t* out3);

// Forgets the marker, the rings and the arming (tests only).
void fntrace_reset_for_tests();
