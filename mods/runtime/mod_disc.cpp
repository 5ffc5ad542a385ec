// Seam: mod plans with disc changes are not built yet. No plan appends data
// extents or CD audio tracks or patches a sector, so every disc service gives
// its neutral answer; the effective disc is the session's (empty: no plan
// builds a patched image yet). The services live alone in
// this unit so a test can stand in a table of its own for all of them.
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/mod_disc.h"
#include "mods/runtime/mod_runtime_state.h"

uint32_t mod_runtime_disc_extent_start() { return 0; }
uint32_t mod_runtime_disc_sector_count(uint32_t base) { return base; }
int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, uint32_t) { return 0; }
void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, uint32_t) {}
int mod_runtime_cdda_track_count() { return 0; }
uint32_t mod_runtime_cdda_track_start(int) { return 0; }
int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, uint32_t, int*) { return 0; }

namespace KestralonV4 {

const std::string& mod_runtime_effective_disc_path() { return state().effective_disc; }

}  // namespace KestralonV4

// No plugin provides disc requests yet (disc services for plugins are not
// built): no request ever stands and there is no provider to clear.
int mod_runtime_disc_request(int* requested) {
  if (requested) *requested = 0;
  return 0;
}

namespace KestralonV4 {
void clear_disc_request_provider() {}
}  // namespace KestralonV4
