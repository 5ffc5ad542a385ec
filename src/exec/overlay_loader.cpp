// Seam: the overlay loader is not built yet, so no overlay is loaded and
// there is nothing to invalidate.
#include "exec/overlay_loader.h"

void overlay_loader_note_code_write() {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore() {}
