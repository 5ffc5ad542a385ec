#pragma once
// High-level BIOS event calls and the boot-shell skip.
//
// Two optional shortcuts around the compiled BIOS back end, both carried out
// by one hook that the back end calls at the A0, B0 and C0 call vectors and at
// the boot shell's entry (the hook is published in g_psx_bios_hle_hook, whose
// address the BIOS module receives in its host table):
//
// - Event-call HLE: the kernel's event functions of the B0 table
//   (DeliverEvent, OpenEvent, CloseEvent, TestEvent, EnableEvent,
//   DisableEvent) act on the kernel's event control blocks in guest RAM
//   directly, with a fixed cycle charge, instead of running the BIOS's code.
// - Boot-shell skip: the BIOS's logo and menu program is not run; the GPU is
//   put into the display state the shell would have left and the boot goes on.
//
// Every call through the hook is kept in a ring for the debug server.
// Main thread only.

#include <cstdint>

#include "core/psx_abi.h"

// The hook itself: 1 handled (the back end returns to ra with the registers
// as the hook left them), 0 the back end runs the BIOS's own code. `vector` is
// 0xA0, 0xB0, 0xC0 or the boot shell's entry address.
int bios_hle_dispatch(CPUState* cpu, uint32_t vector);
// The published hook: bios_hle_dispatch while either shortcut is on, else
// null.
extern PsxBiosHleHookFn g_psx_bios_hle_hook;

// Event-call HLE := hle when the active image has a DeliverEvent return
// address; boot-shell skip := skip when it has a shell entry anchor. Also
// re-arms the skip (it happens at most once per configuration).
void psx_bios_hle_configure(int hle, int skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
// The skip is on and the game's own code has not started yet.
int psx_bios_hle_boot_turbo_active();
// "HLE (LLE fallback)" while event-call HLE is on, else "LLE (recompiled BIOS)".
const char* psx_bios_hle_backend_name();

// What the session asks for and what the image allows, turned into the two
// modes to configure and the two notes to print.
struct PsxBiosHlePlan {
  int hle;                   // event-call HLE on
  int boot_skip;             // boot-shell skip on
  int hle_unavailable;       // HLE asked for, but the image has no DeliverEvent anchor
  int boot_skip_unavailable; // the skip asked for and allowed, but the image has no shell anchor
};
// Inputs: HLE requested; HLE keeps the intro (HLE then does not imply the
// skip); boot skip requested; HLE available; boot skip available; boot skip
// allowed (the game's entry is known).
PsxBiosHlePlan psx_bios_hle_plan(int hle_requested, int hle_keeps_intro, int boot_skip_requested,
                                 int hle_available, int boot_skip_available, int boot_skip_allowed);

// ---- The call ring ------------------------------------------------------------------

inline constexpr uint32_t kPsxHleRingSize = 16384;

// Routes of a ring entry.
enum PsxHleRoute : uint8_t {
  kPsxHleRouteBios = 0,     // the BIOS's own code ran
  kPsxHleRouteHandled = 1,  // carried out at high level
  kPsxHleRouteShellSkip = 2 // the boot shell was skipped
};

struct PsxHleRingEntry {
  uint64_t seq;
  uint64_t cycle;       // first sight
  uint64_t cycle_last;  // last repeat
  uint32_t vec;         // 0xA0, 0xB0, 0xC0 or the shell entry address
  uint32_t fn;          // t1 at the call
  uint32_t a0, a1, a2, a3, ra;
  uint32_t v0;          // the result (0 when the BIOS code ran)
  uint32_t repeat;      // identical calls folded into this entry
  uint32_t tcb;         // the current thread control block
  uint8_t route;
  uint8_t in_exception;
};

// Entries ever added (the newest has seq - 1).
uint64_t psx_hle_ring_seq();
// Copies entry `seq` into *out: 1, or 0 (out untouched) when seq is not below
// the counter or has been overwritten (more than 16384 behind it).
int psx_hle_ring_entry(uint64_t seq, PsxHleRingEntry* out);

// Forgets the ring, the modes and the skip (tests only).
void psx_bios_hle_reset_for_tests();
