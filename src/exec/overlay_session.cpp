// Seam: overlay tiers, the load freeze, the auto-compiler and automatic
// capture are not built yet. Nothing is held or frozen (so the witness has
// nothing to record), nothing is compiled or captured, so there is nothing to
// stop or write.
#include "exec/overlay_session.h"

int overlay_loader_tier_hold(int) { return 0; }
void overlay_loader_tier_release(int) {}
void autocompile_shutdown() {}
void overlay_autocapture_tick() {}
void overlay_autocapture_shutdown() {}
void overlay_capture_wait_pending() {}
void overlay_capture_write_json() {}

int overlay_tier_hold_active() { return 0; }
int overlay_loader_load_frozen() { return 0; }
void overlay_tier_witness_admission_blocked() {}
void overlay_tier_witness_dispatch_blocked(uint32_t) {}
void overlay_tier_witness_flag_change_blocked() {}
void overlay_tier_witness_overflow() {}
