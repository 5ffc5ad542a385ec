#pragma once
// The compiled-overlay services that a match holds and shutdown stops: the
// execution tiers (overlay_tier.h), the auto-compiler and automatic capture.

#include <cstdint>
#include <string>

#include "exec/overlay_tier.h"

// Stops the auto-compiler and its watch thread.
void autocompile_shutdown();
// One step of automatic capture of new guest code (main thread, per frame).
void overlay_autocapture_tick();
// Stops automatic overlay capture.
void overlay_autocapture_shutdown();
// Waits until the capture writers have written every pending capture.
void overlay_capture_wait_pending();
// Writes the capture index file of the run: 1 written, 0 nothing to write
// (capture is not active yet), -1 when it could not be written (`why`, when
// given, receives the reason).
int overlay_capture_write_json(std::string* why = nullptr);
