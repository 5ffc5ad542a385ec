#pragma once
// Wires the test BIOS back end (test_bios.h) to this run-time the way a BIOS
// module is wired: it receives the overlay callbacks table and the host table
// the module loader fills.

#include "core/psx_abi.h"

// Hands the back end its two tables (idempotent) and registers it in the BIOS
// registry as the bundled one. Returns its descriptor.
const PsxBiosBackend* kestralon_test_bios_install();
// A function called before each dispatch of the test back end (null: none);
// a test driver uses it to stop a run that exceeds its budget. It rides on
// the host table's per-dispatch trace slot, which the back end calls there.
void kestralon_test_bios_set_poll(void (*poll)(CPUState* cpu));
