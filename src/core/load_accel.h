#pragma once
// VSync-query acceleration: a native stand-in for the game's vertical-blank
// query (the library routine that, called with -1, returns the vertical-blank
// counter), which games call in tight loops while the disc loads. It
// reproduces the routine's query path with the routine's own timing (fetches,
// instruction issues, loads, stores, interrupt checks) without interpreting
// it, and at listed call sites it may also move guest time to the next event
// while a load is in progress (the event horizon), which shortens loading.
//
// Everything is off until configured and switched on: nothing enters the
// replacement unless psx_vsync_query_hle_configure named the routine and the
// switches are on. The call-site lists, switches and statistics are live (the
// debug server's `vsync_query_hle` command sets and reads them).

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

// The routine's address and the addresses of the variables it reads: the
// vertical-blank counter, the one holding GPUSTAT's address, the one holding
// root counter 1's address, and the cached counter-1 value.
void psx_vsync_query_hle_configure(uint32_t routine, uint32_t counter, uint32_t status_ptr,
                                   uint32_t counter1_ptr, uint32_t counter1_cache);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
// Return addresses of calls that may take the event horizon (48 each; 0, a
// duplicate or a 49th site is ignored).
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address);

// At the configured routine's address: 1 when the replacement ran (the CPU
// then stands at the routine's return address, or where an interrupt it
// checked sent it), 0 when the guest code must run normally.
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);
// The same checks and counts with the addresses given (no PC comparison).
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t routine, uint32_t counter,
                              uint32_t status_ptr, uint32_t counter1_ptr, uint32_t counter1_cache);

// The statistics as JSON members (no braces).
void psx_vsync_query_hle_stats_json(char* buffer, std::size_t size);
// Hits and cycles of both kinds of horizon together (null outputs skipped).
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
// Forgets the configuration, switches, sites and statistics (session start
// and tests).
void psx_vsync_query_hle_reset();
