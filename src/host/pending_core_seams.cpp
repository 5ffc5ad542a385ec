// TEMPORARY neutral bodies of guest machine core names that the core does not
// provide yet (see pending_core_seams.h): no handlers, no report, nothing
// skipped or scheduled differently.
#include "host/pending_core_seams.h"

int g_idle_skip_enabled = 0;
int g_idle_skip_ext = 0;

void psx_crash_trace_install_handlers() {}
void bios_phase_report_install() {}
void psx_crash_trace_note_settings(int, int, int) {}
void psx_crash_trace_set_exit_origin(const char*) {}

void psx_idle_skip_set_host_writer(void (*)(uint32_t, uint32_t)) {}
void psx_idle_skip_set_store_tracker(int*, uint32_t*, uint32_t*) {}
void psx_idle_skip_set_store_counter_sites(const uint32_t*, int) {}
int psx_build_idle_wait_configure() { return -1; }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t) {}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t) {}

void psx_hle_scheduler_set_default(int) {}
