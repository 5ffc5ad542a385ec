// Seam: the overlay loader is not built yet. It is not initialised, holds no
// candidate, has loaded nothing and counted no dispatch, miss or write;
// nothing is frozen or running natively.
#include "exec/overlay_loader_report.h"

namespace {
template <typename T>
void put(T* out, T value) {
  if (out) *out = value;
}
}  // namespace

void overlay_loader_get_status(uint32_t* active, uint32_t* valid_count, uint32_t* regions_checked,
                               char* cache_dir, int cache_dir_size, char* game_id, int game_id_size,
                               uint32_t*, int, int32_t* checked_count, uint32_t* last_crc,
                               uint32_t* last_file_found) {
  put<uint32_t>(active, 0);
  put<uint32_t>(valid_count, 0);
  put<uint32_t>(regions_checked, 0);
  if (cache_dir && cache_dir_size > 0) cache_dir[0] = '\0';
  if (game_id && game_id_size > 0) game_id[0] = '\0';
  put<int32_t>(checked_count, 0);
  put<uint32_t>(last_crc, 0);
  put<uint32_t>(last_file_found, 0);
}

void overlay_loader_get_counters(int32_t* libraries, int32_t* invalidations, int32_t* unregistered,
                                 uint64_t* native_dispatches, uint64_t* misses,
                                 uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size,
                                 int32_t* libraries_again, int32_t* revalidations) {
  put<int32_t>(libraries, 0);
  put<int32_t>(invalidations, 0);
  put<int32_t>(unregistered, 0);
  put<uint64_t>(native_dispatches, 0);
  put<uint64_t>(misses, 0);
  put<uint64_t>(stale_blocked, 0);
  put<uint32_t>(last_write_pc, 0);
  put<uint32_t>(last_write_addr, 0);
  put<uint32_t>(last_write_size, 0);
  put<int32_t>(libraries_again, 0);
  put<int32_t>(revalidations, 0);
}

void overlay_loader_get_miss_reasons(uint64_t above_kernel[13], uint64_t kernel[13]) {
  for (int i = 0; i < 13; ++i) {
    if (above_kernel) above_kernel[i] = 0;
    if (kernel) kernel[i] = 0;
  }
}

void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* misses) {
  put<uint64_t>(native, 0);
  put<uint64_t>(misses, 0);
}

uint32_t overlay_loader_registered_count() { return 0; }
int overlay_loader_load_frozen() { return 0; }
uint32_t overlay_loader_get_inprogress() { return 0; }
