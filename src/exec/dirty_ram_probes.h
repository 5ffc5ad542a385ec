#pragma once
// Execution probes of the guest code dispatch, as the run report reads them.

// The three per-site dispatch counter records as JSON members of their own
// (each `  "name": {...},` and a newline); the length written.
int dirty_ram_re954_json(char* buf, int size);
// The boundary-crossing probe report; the length written.
int dirty_ram_xprobe_json(char* buf, int size);
