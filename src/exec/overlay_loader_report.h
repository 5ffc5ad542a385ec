#pragma once
// The overlay loader's status and counters, as the run report, the debug
// server and the performance overlay read them.

#include <cstdint>

// Initialised flag, candidates in state 0, regions checked, the cache
// folder and game id (copied with at most size - 1 characters), the checked
// region list (up to checked_max entries; both checked and checked_count
// must be given), the CRC of the last rehash and whether the last library
// file was found. Every output may be null.
void overlay_loader_get_status(uint32_t* active, uint32_t* valid_count, uint32_t* regions_checked,
                               char* cache_dir, int cache_dir_size, char* game_id, int game_id_size,
                               uint32_t* checked, int checked_max, int32_t* checked_count,
                               uint32_t* last_crc, uint32_t* last_file_found);
// Libraries, invalidations, unregistered (always 0), native dispatches,
// misses (all 26 miss counters summed), stale-blocked dispatches, the last
// self-modifying write (store PC, address, size), libraries loaded again,
// revalidations. Every output may be null.
void overlay_loader_get_counters(int32_t* libraries, int32_t* invalidations, int32_t* unregistered,
                                 uint64_t* native_dispatches, uint64_t* misses,
                                 uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size,
                                 int32_t* libraries_again, int32_t* revalidations);
// Valid candidates, self-modification blacklists, candidates, libraries, the
// last rehash CRC, rehashes, rehash misses and the last CRC again.
void overlay_loader_get_reload_debug(int32_t* valid_count, int32_t* self_mod_blacklists,
                                     int32_t* candidates, int32_t* libraries, uint32_t* last_crc,
                                     int32_t* rehashes, int32_t* rehash_misses,
                                     uint32_t* last_crc_again);
void overlay_loader_get_rehash_counts(int32_t* rehashes, int32_t* misses);
// The miss counters per reason, above the kernel window and in it.
void overlay_loader_get_miss_reasons(uint64_t above_kernel[13], uint64_t kernel[13]);
// Native dispatches in the kernel window and the sum of its miss counters.
void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* misses);
// Candidates in state 0.
uint32_t overlay_loader_registered_count();
uint64_t overlay_loader_gen_fastpath();
// The range page lists serve only range mode, which this build does not
// have: no links, never an overflow.
uint32_t overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();
uint64_t overlay_loader_candidate_overflow();
uint64_t overlay_loader_pair_aliases();
uint64_t overlay_loader_segment_alias_interp();
uint64_t overlay_loader_segment_native();
// 1 while a tier hold is active or loading is frozen (overlay_tier.h).
int overlay_loader_load_frozen();
// The native-execution-in-progress word.
uint32_t overlay_loader_get_inprogress();

// The candidate-selection probe of range mode: armed for one physical
// address, it would record how range mode chose a candidate there. This
// loader has no range mode, so an armed probe keeps its cleared results:
// count 0, chosen address 0, candidate index -2 (not dispatched yet), range
// count, match and outcome -1, candidates in range 0.
void overlay_loader_cps_probe_set(uint32_t pc);
// The probe as armed: the address, hits, chosen candidate's address, its
// index, its range count, the match result, the outcome and the candidates
// whose ranges hold the address. Every output may be null.
void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* chosen_addr, uint32_t* ci,
                                  uint32_t* chosen_nranges, uint32_t* crc_matched, uint32_t* outcome,
                                  uint32_t* cands_in_range);

// Overlay images warmed ahead of use: loaded and still pending. This loader
// warms none, so both stay 0.
extern int64_t g_overlay_image_warm_loaded;
extern int64_t g_overlay_image_warm_pending;
