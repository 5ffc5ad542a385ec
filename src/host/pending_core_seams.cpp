// TEMPORARY neutral bodies of guest machine core names that the core does not
// provide yet (see pending_core_seams.h): no store-counter loop is skipped and
// no vsync-query site is emulated.
#include "host/pending_core_seams.h"

int g_idle_skip_ext = 0;

void psx_idle_skip_set_host_writer(void (*)(uint32_t, uint32_t)) {}
void psx_idle_skip_set_store_tracker(int*, uint32_t*, uint32_t*) {}
void psx_idle_skip_set_store_counter_sites(const uint32_t*, int) {}

void psx_vsync_query_hle_add_event_horizon_site(uint32_t) {}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t) {}
