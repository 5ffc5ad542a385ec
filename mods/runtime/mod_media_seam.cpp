// Seam: mod media loading is not built yet. No media loads (a plan that
// needs verified media is refused).
#include "mods/runtime/mod_media.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

bool load_mod_media(const fs::path&, const std::string&, uint64_t, const std::string&,
                    std::shared_ptr<const std::vector<uint8_t>>& out, std::string* message) {
  out.reset();
  if (message) *message = "mod media loading is not available in this build";
  return false;
}

}  // namespace KestralonV4
