// Seam: the auto-compiler and automatic capture are not built yet. Nothing
// is compiled or captured, so there is nothing to stop or write.
#include "exec/overlay_session.h"

void autocompile_shutdown() {}
void overlay_autocapture_tick() {}
void overlay_autocapture_shutdown() {}
void overlay_capture_wait_pending() {}
void overlay_capture_write_json() {}
