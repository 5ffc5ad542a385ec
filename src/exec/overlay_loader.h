#pragma once
// The compiled-overlay loader, as the memory bus's write watch uses it.

#include <cstdint>

// Advances the watched-code generation (a watched page was written, or RAM
// was restored).
void overlay_loader_note_code_write();
// Blacklists active overlays whose code [phys, phys + size) overwrites.
void overlay_loader_active_write_check(uint32_t phys, uint32_t size);
// After guest RAM was restored: every overlay rehashes its bytes on next use.
void overlay_loader_resync_validation_after_restore();
