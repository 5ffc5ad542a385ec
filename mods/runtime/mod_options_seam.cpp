// Seam: mod features and their options are not built yet. No feature is
// selected or active, no option value can be read, nothing changes live,
// and every change is refused (nothing to save).
#include "mods/runtime/mod_options.h"
#include "mods/runtime/mod_runtime_state.h"

int psx_mod_feature_selected(const char*, const char*) { return 0; }
int psx_mod_feature_active(const char*, const char*) { return 0; }
int psx_mod_option_value(const char*, const char*, const char*, char* out, size_t size) {
  if (out && size) out[0] = '\0';
  return 0;
}
int psx_mod_option_live_capable(const char*, const char*) { return 0; }
int psx_mod_option_live_host_only(const char*, const char*) { return 0; }
int psx_mod_feature_set_option(const char*, const char*, const char*, const char*) { return 0; }
int psx_mod_set_option_live(const char*, const char*, const char*, const char*) { return 0; }
int psx_mod_feature_enable(const char*, const char*, int) { return 0; }
void psx_mod_save_selection() {}

namespace KestralonV4 {
// No live option is overridden, so there is nothing to reset.
void reset_live_option_overrides() {}
}  // namespace KestralonV4
