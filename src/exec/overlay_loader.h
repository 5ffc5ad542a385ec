#pragma once
// The compiled-overlay loader, as the guest machine core uses it.

#include <cstdint>

#include "core/psx_abi.h"

// Advances the watched-code generation (a watched page was written, or RAM
// was restored).
void overlay_loader_note_code_write();
// Blacklists active overlays whose code [phys, phys + size) overwrites.
void overlay_loader_active_write_check(uint32_t phys, uint32_t size);
// After guest RAM was restored: every overlay rehashes its bytes on next use.
void overlay_loader_resync_validation_after_restore();

// Depth of native calls made on behalf of the interpreter (unit calls).
extern int32_t g_call_unit_depth;
// After an exception escape left compiled code: flushes pending cycles and
// cleans up a shadow run of this epoch or later.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
// After a scheduler escape: flushes pending cycles and cleans up a shadow run.
void overlay_loader_shadow_scheduler_escape_fixup();
// Before a guest thread switch: 1 when a shadow run's native half must
// unwind instead of switching.
int overlay_loader_shadow_native_thread_switch_bail();


// Runs compiled overlay code for addr when a valid candidate exists: 1 ran
// (cpu->pc as the code left it), 0 miss (the address is interpreted).
int overlay_loader_dispatch(CPUState* cpu, uint32_t addr);
// A call from interpreted code to addr: 1 when compiled code ran it.
int overlay_loader_call_native(CPUState* cpu, uint32_t addr);
// CRC of the resident overlay that covers addr; 0 and *found = 0 when none.
uint32_t overlay_loader_resident_crc(uint32_t addr, uint8_t* found);
