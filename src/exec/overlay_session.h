#pragma once
// The compiled-overlay services that a match holds and shutdown stops: the
// execution tiers, the auto-compiler and automatic capture.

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
