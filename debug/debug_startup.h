#pragma once
// What every start of the debug server prepares for the diagnostics: the
// environment options read before the socket is opened (probes and
// recordings armed from the very first guest instruction), and the reset of
// the diagnostic rings and their default ranges once the I/O thread runs.
//
// No ring is allocated here: a ring with a recorder is allocated at its
// first record (every page of it in memory at once under
// PSX_RESIDENT_RINGS), and the counters of every ring are reset at each
// start.

// Step 2 (before the socket): PSX_RECORD_FRAME, PSX_READ_WATCH, the PC probe
// (ZER_OD_INTRO_PROBE, PSX_PC_PROBE) and PSX_CYC_WATCH. (The pad-type option
// is read by the pad overrides.)
void debug_startup_read_options();
// Step 10 (after the I/O thread has started): the rings' counters, the
// write-trace ranges with PSX_WTRACE_BOOT_RANGES, the function-trace arming
// and filter, the PGXP trace sources, the I/O traces and read ranges, the
// snapshot slots; the widescreen census gets its reader (and records); the
// fixed storage in static memory that fills as the game runs is brought
// into memory under PSX_RESIDENT_RINGS (psx::make_filling_storage_resident),
// and so are the overlay capture's snapshot buffers.
void debug_startup_prepare_rings();

