#pragma once
// Execution probes of the guest code dispatch, as the run report reads them.

#include <cstdint>

#include "core/psx_abi.h"

// The three per-site dispatch counter records as JSON members of their own
// (each `  "name": {...},` and a newline); the length written.
int dirty_ram_re954_json(char* buf, int size);
// The boundary-crossing probe report; the length written.
int dirty_ram_xprobe_json(char* buf, int size);
// A call made by compiled code's probed call dispatch (kind 0 the call, 1
// its return), for the boundary-crossing probe.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t source, int kind);
