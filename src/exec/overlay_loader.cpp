// Seam: the overlay loader is not built yet, so no overlay is loaded, there
// is nothing to invalidate and no shadow comparison ever runs.
#include "exec/overlay_loader.h"

void overlay_loader_note_code_write() {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore() {}

int32_t g_call_unit_depth = 0;
void overlay_loader_shadow_escape_fixup(uint64_t) {}
void overlay_loader_shadow_scheduler_escape_fixup() {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }

// No overlay is loaded: every dispatch and call is a miss and no resident
// overlay covers any address.
int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
uint32_t overlay_loader_resident_crc(uint32_t, uint8_t* found) {
  if (found) *found = 0;
  return 0;
}
