// Seam: overlay tiers, the auto-compiler and automatic capture are not built
// yet. Nothing is held, compiled or captured, so there is nothing to stop or
// write.
#include "exec/overlay_session.h"

int overlay_loader_tier_hold(int) { return 0; }
void overlay_loader_tier_release(int) {}
void autocompile_shutdown() {}
void overlay_autocapture_tick() {}
void overlay_autocapture_shutdown() {}
void overlay_capture_wait_pending() {}
void overlay_capture_write_json() {}
