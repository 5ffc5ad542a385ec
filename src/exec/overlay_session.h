#pragma once
// The compiled-overlay services that a match holds and shutdown stops: the
// execution tiers, the auto-compiler and automatic capture.

#include <cstdint>

// Keeps the tier (1 = compiled overlays) resident while held; non-zero on
// success.
int overlay_loader_tier_hold(int tier);
// Releases one hold; the last release restores native execution.
void overlay_loader_tier_release(int tier);
// Stops the auto-compiler and its watch thread.
void autocompile_shutdown();
// One step of automatic capture of new guest code (main thread, per frame).
void overlay_autocapture_tick();
// Stops automatic overlay capture.
void overlay_autocapture_shutdown();
// Waits until the capture writers have written every pending capture.
void overlay_capture_wait_pending();
// Writes the capture index file of the run.
void overlay_capture_write_json();

// ---- What the loader asks of the tier holds and the load freeze ----------------

// 1 while a tier hold pins the guest onto the interpreter.
int overlay_tier_hold_active();
// 1 while a hold is active or library admission is frozen.
int overlay_loader_load_frozen();
// The witness of a hold: a refused library admission, a refused native
// dispatch at a physical address, a refused request to turn native execution
// back on, and a counter that saturated.
void overlay_tier_witness_admission_blocked();
void overlay_tier_witness_dispatch_blocked(uint32_t phys);
void overlay_tier_witness_flag_change_blocked();
void overlay_tier_witness_overflow();
