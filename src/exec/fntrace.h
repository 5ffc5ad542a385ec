#pragma once
// The function trace: the game-start marker and the ring of guest calls.

#include <cstdint>

#include "core/psx_abi.h"

// Non-zero once the game's own code has started.
int fntrace_is_game_started();
// Sets the flag from a snapshot (as 0 or 1) without running the start actions.
void fntrace_restore_game_started(int flag);
// Runs the start actions the first time the game's entry is dispatched.
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc);
// Marks where the game starts: its entry address, and 0.
void fntrace_set_game_range(uint32_t entry, uint32_t reserved);
// Game-text queries of compiled code: whether a guest address lies in the
// game's text, whether compiled code may run a word of it natively (the
// overlay callbacks' game-text slot), and the same question the overlay
// loader asks for every word of a candidate over the text image (nonzero
// refuses it). None of them looks at its argument: all answer 0.
int psx_game_address_in_text(uint32_t address);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
// Called first by the game-start actions with (cpu, pc, physical pc); null
// when unset. The BIOS phase report installs it.
extern void (*g_fntrace_game_entry_hook)(CPUState* cpu, uint32_t pc, uint32_t phys);

// One traced call.
struct FntraceRecord {
  uint32_t frame;
  uint32_t target;
  uint32_t ra;
  uint32_t a0;
  uint32_t a1;
  uint32_t extra[3];
  uint32_t sp;
};
static_assert(sizeof(FntraceRecord) == 36, "a trace record is 36 bytes");
inline constexpr uint64_t kFntraceRingSize = 4194304;
// Records ever written, and the ring they are kept in (record seq is entry
// seq % kFntraceRingSize); the ring is null while nothing is traced.
extern uint64_t g_fntrace_seq;
extern const FntraceRecord* g_fntrace_ring;
