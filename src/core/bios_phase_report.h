#pragma once
// BIOS phase report: one line on standard output that measures the boot, by
// counting the interpreted dispatches of the dispatch's per-address table per
// region of the BIOS boot (kernel, shell, shell tail, other). Printed at the
// game's entry, or at exit when the game never started; at most one line per
// run.

#include <cstdint>

#include "core/interp_report.h"
#include "core/report_links.h"

// Per place (0 kernel, 1 shell, 2 shell_tail, 3 other): hits, number of PCs,
// lowest and highest physical PC.
struct BiosPhaseCounts {
  uint64_t hits[4];
  uint32_t pcs[4];
  uint32_t lo[4];
  uint32_t hi[4];
};

// The first call installs the game-entry hook and registers the exit
// handler, returning the registration's result (0 on success); later calls
// return 1 and do nothing.
int bios_phase_report_install();
// At the game's entry (through the hook), before the dispatch closes its
// game-start record: the "game_entry" line, unless a line was printed.
void bios_phase_on_game_entry();
// Exit handler: the "exit_no_game_entry" line, or the short
// "latch_without_entry" line when the game started without the hook.
void bios_phase_on_exit();
// Lines printed so far.
uint32_t bios_phase_report_lines();

// The place of an already masked physical address.
int bios_phase_place(uint32_t phys);
// Fills the counts from a table (nothing when counts is null); `used`, when
// given, is the table's used-slot bitmap (see psx_interp_for_each_slot).
void bios_phase_count_table(const PsxInterpPcEntry* table, uint32_t count, BiosPhaseCounts* counts,
                            const uint64_t* used = nullptr);
// The line for `end` ("?" when null) at `frame`; the short form without
// counts. Its length, or -1 (buf emptied) when it does not fit; -1 without a
// buffer or with size 0.
int bios_phase_format(char* buf, uint32_t size, const char* end, uint64_t frame,
                      const BiosPhaseCounts* counts);

// The hook installed into the game-start actions while the report is
// installed; null before.
PsxGameEntryHook bios_phase_report_game_entry_hook();
