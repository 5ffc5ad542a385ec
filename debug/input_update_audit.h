#pragma once
// Two diagnostics of a digital route file preloaded by the debug server:
// the input-update audit (PSX_INPUT_UPDATE_CLOCK), which decides at each pad
// poll which route word the game sees and ends the process with exit code 4
// at the first inconsistency, and the instruction histogram
// (PSX_INPUT_HISTOGRAM_RANGE), which counts instruction-cache fetches per
// guest PC for up to eight frames and writes a table per frame. Both write
// through the input-route observer's output folder. Emulator thread only.

#include <cstdint>
#include <cstdio>

struct InputRouteDigitalStep;

// Reads the audit's settings for a digital route of `steps` (frames in all);
// *horizon takes the last frame a decision may name. 0 on any invalid
// setting (nothing is printed).
int input_update_audit_configure(const InputRouteDigitalStep* steps, uint32_t count, uint32_t frames,
                                 uint32_t* horizon);
int input_update_audit_enabled();
// Opens "update-clock.jsonl" with `open_output` (the observer's); 0 when
// it cannot be opened.
int input_update_audit_open_log(std::FILE* (*open_output)(const char* name));
// The route delivery's watchdog, once per frame.
void input_update_audit_watchdog();

// The histogram's settings; 1 on success (also when none is set).
int input_instruction_histogram_configure();
// A frame boundary (-1 at process exit): closes the open window, opens one
// for `frame` when it lies in the configured range.
void input_instruction_histogram_boundary(int64_t frame);
