// The overlay loader's status and counters for the reports.
#include "exec/overlay_loader_report.h"

#include <cstdio>

#include "exec/overlay_cache.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_tier.h"

using namespace ovl;

namespace {

// T is deduced from both arguments, so they must agree exactly; callers spell it out, as in
// put<uint32_t>, to convert a counter of another type. The null test is what lets a caller ask for
// some outputs and skip the rest.
template <typename T>
void put(T* out, T value) {
  if (out) *out = value;
}

// The size test comes before the cast because a negative int would turn into a huge size_t. A size
// of 0 or less leaves the buffer untouched; otherwise the copy is cut to fit and terminated. The
// text goes through "%s", so a percent sign in a folder name is copied literally.
void copy_text(char* out, int size, const char* text) {
  if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", text);
}

// Row 0 holds the misses above the kernel window and row 1 those in it, the split
// overlay_loader_get_miss_reasons hands out.
uint64_t row_sum(int row) {
  uint64_t sum = 0;
  for (uint64_t v : s_disp_miss[row]) sum += v;
  return sum;
}

}  // namespace

void overlay_loader_get_status(uint32_t* active, uint32_t* valid_count, uint32_t* regions_checked,
                               char* cache_dir, int cache_dir_size, char* game_id, int game_id_size,
                               uint32_t* checked, int checked_max, int32_t* checked_count,
                               uint32_t* last_crc, uint32_t* last_file_found) {
  put<uint32_t>(active, static_cast<uint32_t>(s_active));
  put<uint32_t>(valid_count, static_cast<uint32_t>(s_valid_count));
  // Called with no buffer, this asks for the number of regions alone.
  const int regions = lazy_checked_regions(nullptr, 0);
  put<uint32_t>(regions_checked, static_cast<uint32_t>(regions));
  copy_text(cache_dir, cache_dir_size, overlay_loader_cache_dir());
  copy_text(game_id, game_id_size, overlay_loader_game_id());
  // The list is fetched by a second call, with a negative checked_max passed on as 0. The reported
  // count is capped at checked_max: with room for 4, a returned 10 is reported as 4, and with
  // checked_max -1 the count is 0. If either pointer is null, neither is written.
  if (checked && checked_count) {
    const int n = lazy_checked_regions(checked, checked_max > 0 ? checked_max : 0);
    *checked_count = n < checked_max ? n : (checked_max > 0 ? checked_max : 0);
  }
  put<uint32_t>(last_crc, s_last_crc);
  put<uint32_t>(last_file_found, s_last_file_found);
}

void overlay_loader_get_counters(int32_t* libraries, int32_t* invalidations, int32_t* unregistered,
                                 uint64_t* native_dispatches, uint64_t* misses,
                                 uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size,
                                 int32_t* libraries_again, int32_t* revalidations) {
  put<int32_t>(libraries, s_ndlls);
  put<int32_t>(invalidations, s_invalidations);
  put<int32_t>(unregistered, 0);
  put<uint64_t>(native_dispatches, s_disp_native);
  put<uint64_t>(misses, row_sum(0) + row_sum(1));
  put<uint64_t>(stale_blocked, s_stale_blocked);
  put<uint32_t>(last_write_pc, s_last_write_pc);
  put<uint32_t>(last_write_addr, s_last_write_addr);
  put<uint32_t>(last_write_size, s_last_write_size);
  put<int32_t>(libraries_again, s_ndlls);
  put<int32_t>(revalidations, s_revalidations);
}

void overlay_loader_get_reload_debug(int32_t* valid_count, int32_t* self_mod_blacklists,
                                     int32_t* candidates, int32_t* libraries, uint32_t* last_crc,
                                     int32_t* rehashes, int32_t* rehash_misses,
                                     uint32_t* last_crc_again) {
  put<int32_t>(valid_count, s_valid_count);
  put<int32_t>(self_mod_blacklists, s_selfmod);
  put<int32_t>(candidates, s_cand_count);
  put<int32_t>(libraries, s_ndlls);
  put<uint32_t>(last_crc, s_last_crc);
  put<int32_t>(rehashes, s_rehashes);
  put<int32_t>(rehash_misses, s_rehash_miss);
  put<uint32_t>(last_crc_again, s_last_crc);
}

void overlay_loader_get_rehash_counts(int32_t* rehashes, int32_t* misses) {
  put<int32_t>(rehashes, s_rehashes);
  put<int32_t>(misses, s_rehash_miss);
}

// Array parameters are plain pointers, so the 13 is not enforced: a non-null array needs room for
// kMissReasons values, and either one may be null.
void overlay_loader_get_miss_reasons(uint64_t above_kernel[13], uint64_t kernel[13]) {
  for (int i = 0; i < kMissReasons; ++i) {
    if (above_kernel) above_kernel[i] = s_disp_miss[0][i];
    if (kernel) kernel[i] = s_disp_miss[1][i];
  }
}

// These are subsets of the totals from overlay_loader_get_counters: run_native raises
// s_disp_native for a kernel window call too, and the total misses include row 1. Subtract them to
// get the figures above the window.
void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* misses) {
  put<uint64_t>(native, s_disp_native_kernel);
  put<uint64_t>(misses, row_sum(1));
}

uint32_t overlay_loader_registered_count() { return static_cast<uint32_t>(s_valid_count); }
uint64_t overlay_loader_gen_fastpath() { return s_gen_fastpath; }
uint32_t overlay_loader_range_link_count() { return 0; }
int overlay_loader_range_index_overflow() { return 0; }
uint64_t overlay_loader_candidate_overflow() { return s_cand_overflow; }
uint64_t overlay_loader_pair_aliases() { return s_pair_aliases; }
uint64_t overlay_loader_segment_alias_interp() { return s_segment_alias_interp; }
uint64_t overlay_loader_segment_native() { return s_segment_native; }

// ---- The candidate-selection probe -------------------------------------------------------

namespace {
// The fields are unsigned but hold negative markers, so -2 is stored as 0xFFFFFFFE and -1 as
// 0xFFFFFFFF; a reader has to cast back to int32_t to see them.
struct CpsProbe {
  uint32_t pc;
  uint64_t count;
  uint32_t chosen_addr, ci, chosen_nranges, crc_matched, outcome, cands_in_range;
};
// The same cleared values as overlay_loader_cps_probe_set stores, in field order; a new field must
// be added in both places.
CpsProbe s_cps_probe{0, 0, 0, static_cast<uint32_t>(-2), static_cast<uint32_t>(-1),
                     static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 0};
}  // namespace

// The mask drops the three segment bits, so 0x80012340 and 0xA0012340 both arm the probe for
// 0x00012340. The whole record is replaced, so nothing from an earlier arming remains.
void overlay_loader_cps_probe_set(uint32_t pc) {
  s_cps_probe = CpsProbe{pc & 0x1FFFFFFFu, 0, 0, static_cast<uint32_t>(-2), static_cast<uint32_t>(-1),
                         static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 0};
}

void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* chosen_addr, uint32_t* ci,
                                  uint32_t* chosen_nranges, uint32_t* crc_matched, uint32_t* outcome,
                                  uint32_t* cands_in_range) {
  // No type is named in these calls, so a field whose type no longer matches its output parameter
  // fails to compile instead of being narrowed silently.
  put(pc, s_cps_probe.pc);
  put(count, s_cps_probe.count);
  put(chosen_addr, s_cps_probe.chosen_addr);
  put(ci, s_cps_probe.ci);
  put(chosen_nranges, s_cps_probe.chosen_nranges);
  put(crc_matched, s_cps_probe.crc_matched);
  put(outcome, s_cps_probe.outcome);
  put(cands_in_range, s_cps_probe.cands_in_range);
}

int64_t g_overlay_image_warm_loaded = 0;
int64_t g_overlay_image_warm_pending = 0;
