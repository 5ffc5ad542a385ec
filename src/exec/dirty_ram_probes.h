#pragma once
// Execution probes of the guest code dispatch: how execution moves between
// compiled and interpreted code. None of them changes guest state.
//
// - The boundary-crossing probe ("xprobe") counts calls that compiled code
//   makes into watched guest addresses, per frame, and can halt the run at an
//   armed per-frame threshold (PSX_XPROBE_WATCH, PSX_XPROBE_FRAME_TRIP,
//   PSX_XPROBE_STK_KB, PSX_XPROBE_WARMUP).
// - Per-frame dispatch counters of two fixed guest call sites (0x8001A954,
//   0x80046264) for the crash report.
// - The precise-boundary watch (SD_WATCH_PC) prints the interpreter's
//   interrupt deliverability at one address to standard error.
// - A marker in the debug server's instruction log.
//
// Main thread only.

#include <cstdint>

#include "core/psx_abi.h"

// The three per-site dispatch counter records as JSON members of their own
// (each `  "name": {...},` and a newline); the length written.
int dirty_ram_re954_json(char* buf, int size);
// The boundary-crossing probe report; the length written.
int dirty_ram_xprobe_json(char* buf, int size);

// A call made by compiled code's probed call dispatch (kind 0 the call, 1
// its return).
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t source, int kind);
// 1 while dirty_ram_xprobe_call_note does nothing (its watch list was read
// and is empty).
int dirty_ram_xprobe_idle();
// Sets the thresholds (crossings per frame that halt, host stack in KiB,
// first frame that may halt) and clears the tripped flag.
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
// Replaces the watch list (physical addresses; at most 32) with the numbers
// of `list` (separated by tabs, blanks, commas or semicolons; parsing stops
// at the first token that is no number); null empties it.
void dirty_ram_xprobe_watch_set(const char* list);
// 1 and the address when index is within the list, else 0.
int dirty_ram_xprobe_watch_get(int index, uint32_t* out);
int dirty_ram_xprobe_watch_count();

// The dispatcher's per-site counting: a dispatch of physical address phys.
void dirty_ram_probe_site_dispatch(uint32_t phys);

// The precise-boundary watch: `name` of the caller, the status register, the
// PC and the result (the deliverability, -1 for COP2 instructions).
void dirty_ram_sd_watch(const char* name, uint32_t sr, uint32_t pc, int result);
// Whether SD_WATCH_PC is set: -1 before the first watch read the switch, 0
// off (callers may skip the call), 1 on.
extern int g_dirty_ram_sd_watch_state;

// Overwrites the instruction log's last record with a marker (unless the
// log is frozen): the next sequence number, pc, value, the frame and
// code - 56.
void dirty_ram_log_marker(uint32_t pc, uint32_t value, int code);

// Forgets every probe and the watch list (tests only).
void dirty_ram_probes_reset_for_tests();
