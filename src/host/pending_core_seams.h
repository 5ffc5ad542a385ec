#pragma once
// TEMPORARY: guest machine core names that program start-up calls and that the
// core does not provide yet. Each has a neutral body in pending_core_seams.cpp;
// this file goes away when the core provides them.

#include <cstdint>

// Idle skip: the store-counter extension and what the loop detector is given.
extern int g_idle_skip_ext;
void psx_idle_skip_set_host_writer(void (*writer)(uint32_t address, uint32_t value));
void psx_idle_skip_set_store_tracker(int* enable, uint32_t* last_address, uint32_t* last_value);
void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int count);

// Vsync-query high-level emulation sites.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address);
