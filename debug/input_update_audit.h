#pragma once
// Two diagnostics of a digital route file preloaded by the debug server:
// the input-update audit (PSX_INPUT_UPDATE_CLOCK), which decides at each pad
// poll which route word the game sees and ends the process with exit code 4
// at the first inconsistency, and the instruction histogram
// (PSX_INPUT_HISTOGRAM_RANGE), which counts instruction-cache fetches per
// guest PC for up to eight frames and writes a table per frame. Both write
// through the input-route observer's output folder. Emulator thread only.

#include <cstddef>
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
// The word pad poll `port` (0 = port 1) sees: the port's own word unless
// the audit runs.
uint16_t input_update_audit_poll(int port, uint16_t word, int non_digital);
// Logs the failure, prints "accepted-update replay failed: <reason>" and
// ends the process with exit code 4.
[[noreturn]] void update_fail(const char* reason);
// The readers of the context file (bytes) and the decisions file (text;
// `horizon` is the last frame a decision may name): 1 when valid.
int input_update_contexts_parse(const uint8_t* bytes, size_t size, uint32_t frames);
int input_update_decisions_parse(const char* text, size_t size, uint32_t horizon);

// The histogram's settings, its files opened with `open_output`; 1 on
// success (also when none is set).
int input_instruction_histogram_configure(std::FILE* (*open_output)(const char* name));
// The recorder of instruction-cache fetches.
void input_instruction_histogram_record(uint32_t pc);
// A frame boundary (-1 at process exit): closes the open window, opens one
// for `frame` when it lies in the configured range.
void input_instruction_histogram_boundary(int64_t frame);

// Tests only: the audit off, the histogram unconfigured.
void input_update_audit_reset_for_tests();
