#pragma once
// Tier holds and the load freeze.
//
// Replays and netplay need every run of the game to execute the same guest
// code the same way. Whether an address runs compiled or interpreted changes
// timing, and which libraries are loaded depends on the machine's cache, so a
// tier hold pins the guest onto the interpreter: while any holder holds,
// native execution is off, no library is admitted, and every attempt to
// change that is refused and counted in a witness that proves afterwards that
// nothing changed during the hold. Holders: 0 replay, 1 netplay; holds of one
// holder nest by count.
//
// The load freeze stops library admission without touching native execution
// (the netplay self-check uses it around its state loads).
//
// Main thread only.

#include <cstdint>

inline constexpr uint32_t kOverlayTierHolderReplay = 0;
inline constexpr uint32_t kOverlayTierHolderNetplay = 1;

// Violation bits of the witness, each compared with the state at the
// beginning of the hold.
inline constexpr uint32_t kTierViolationNativeOn = 1;
inline constexpr uint32_t kTierViolationCandidates = 2;
inline constexpr uint32_t kTierViolationLibraries = 4;
inline constexpr uint32_t kTierViolationNativeCalls = 8;

// The machine's execution tier at one moment.
struct OverlayTierPoint {
  uint64_t frame;
  uint64_t cycle;
  uint32_t candidates;
  uint32_t dlls;
  uint64_t native_entries;
};

// The witness of every hold of the run. A counter that is already all ones
// is not incremented; `overflow` is set instead.
struct OverlayTierWitness {
  uint32_t holders_replay;
  uint32_t holders_netplay;
  uint64_t intervals;
  uint64_t admission_checks;
  uint64_t blocked_admissions;
  uint64_t dispatch_checks;
  uint64_t blocked_dispatches;
  uint64_t blocked_flag_changes;
  OverlayTierPoint begin;  // the current or last hold
  OverlayTierPoint end;    // the last hold that ended (during a hold: now)
  uint32_t violations;
  uint64_t first_violation_frame;
  uint64_t first_violation_cycle;
  uint32_t first_violation_pc;  // physical dispatch address, 0 outside a dispatch
  uint32_t overflow;
  // The present state, filled by overlay_loader_tier_witness.
  uint32_t native_exec;
  uint32_t load_frozen;
  uint32_t candidates;
  uint32_t dlls;
  uint64_t native_entries;
};

// Takes a hold for `holder` (0 or 1): 1 taken, 0 refused (another holder
// value, or a hold count that is already all ones).
int overlay_loader_tier_hold(uint32_t holder);
// Releases one hold of `holder`; the last release restores native execution
// to what it was when the first hold began.
void overlay_loader_tier_release(uint32_t holder);
// Sets or lifts the load freeze (a lift during a hold is counted as a
// blocked flag change, and still lifts it).
void overlay_loader_set_load_freeze(int freeze);
// 1 while a tier hold is active or library admission is frozen.
int overlay_loader_load_frozen();
// 1 while a tier hold pins the guest onto the interpreter (asked at every
// transfer the interpreter makes, so kept as a flag the holds set).
extern int g_overlay_tier_held;
inline int overlay_tier_hold_active() { return g_overlay_tier_held; }
// Copies the witness with the present state (nothing for null).
void overlay_loader_tier_witness(OverlayTierWitness* out);
// The witness as one JSON object: its length, or 0 with an empty text when it
// does not fit (0 for a null buffer or a size of 0 or less).
int overlay_loader_tier_witness_json(char* buf, int size);

// What the loader reports to the witness during a hold: a refused library
// admission, a refused native dispatch at a physical address, a refused
// request to turn native execution back on, and a counter that saturated.
void overlay_tier_witness_admission_blocked();
void overlay_tier_witness_dispatch_blocked(uint32_t phys);
// `n` refused dispatches at phys with nothing run between them (the repeats
// of an interpreted loop's pass): witnessed as n single ones would be.
void overlay_tier_witness_dispatches_blocked(uint32_t phys, uint64_t n);
void overlay_tier_witness_flag_change_blocked();
void overlay_tier_witness_overflow();

// Whether rollback netplay is replaying ticks (nothing is admitted then).
int overlay_loader_netplay_resimulating();

// Forgets every hold, the freeze and the witness (tests only).
void overlay_tier_reset_for_tests();
