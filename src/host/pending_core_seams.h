#pragma once
// TEMPORARY: guest machine core names that program start-up calls and that the
// core does not provide yet. Each has a neutral body in pending_core_seams.cpp;
// this file goes away when the core provides them.

#include <cstdint>

// Crash and exit reporting.
void psx_crash_trace_install_handlers();
void bios_phase_report_install();
void psx_crash_trace_note_settings(int settings_format, int current_format, int legacy_dropped);
void psx_crash_trace_set_exit_origin(const char* origin);

// Idle skip.
extern int g_idle_skip_enabled;
extern int g_idle_skip_ext;
void psx_idle_skip_set_host_writer(void (*writer)(uint32_t address, uint32_t value));
void psx_idle_skip_set_store_tracker(int* enable, uint32_t* last_address, uint32_t* last_value);
void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int count);
// 0 or more when the build selected an idle-wait family, negative otherwise.
int psx_build_idle_wait_configure();

// Vsync-query high-level emulation sites.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address);

// The game's default for the high-level guest thread scheduler.
void psx_hle_scheduler_set_default(int enabled);
