#pragma once
// Wires the test BIOS back end (test_bios.h) to this run-time: its host
// table gets the guest code dispatch, the handling of jumps without code,
// the interrupt check and the cycle charge.

#include "core/psx_abi.h"

// Fills the back end's host table (idempotent) and registers the back end in
// the BIOS registry as the bundled one. Returns its descriptor.
const PsxBiosBackend* kestralon_test_bios_install();
// A function the back end calls between two dispatches (null: none); a test
// driver uses it to stop a run that exceeds its budget.
void kestralon_test_bios_set_poll(void (*poll)(CPUState* cpu));
