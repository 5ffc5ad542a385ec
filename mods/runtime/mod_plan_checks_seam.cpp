// Seam: overlay verification against the stock disc and derived discs are
// not built yet. Overlay ranges pass unchecked; a plan that carries a derived
// disc is refused, since no image can be built for it.
#include "mods/runtime/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

bool verify_overlay_stock_ranges(const ModResolution&, std::string*) { return true; }

bool build_derived_disc(const ModResolution& plan, fs::path& output, std::string* error) {
  output.clear();
  if (plan.derived_discs.empty()) return true;
  if (error) *error = plan.derived_discs.front().package + ": derived discs are not supported in this build";
  return false;
}

}  // namespace KestralonV4
