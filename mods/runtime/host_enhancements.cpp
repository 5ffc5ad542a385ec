// Seam: the built-in enhancement plugins are not built yet. No plugin asks
// for anything: every request is unset, no mod overrides the texture filter,
// the internal resolution or the vblank rate, and no disc is requested.
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/mod_runtime_state.h"

#include <cstring>

int g_mod_texfilter = -1;
int g_mod_native_vblank_rate = 0;

namespace {
void (*s_live_applier)() = nullptr;
bool (*s_resolution_applier)() = nullptr;
}  // namespace

void psx_host_enh_requests(PSXHostEnhRequests* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
}

void psx_host_enh_set_live_applier(void (*applier)()) { s_live_applier = applier; }
void psx_host_enh_set_resolution_applier(bool (*applier)()) { s_resolution_applier = applier; }

int32_t psx_mod_internal_resolution_request() { return 0; }

int mod_runtime_disc_request(int* requested) {
  if (requested) *requested = 0;
  return 0;
}

namespace KestralonV4 {
// No plugin provides disc requests, so there is no provider to clear.
void clear_disc_request_provider() {}
}  // namespace KestralonV4
