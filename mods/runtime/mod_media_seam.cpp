// Seam: mod media loading and media preparers are not built yet. No media
// loads (a plan that needs verified media is refused), no preparer is
// registered, and preparation only measures the disc when asked.
#include "mods/runtime/mod_media.h"
#include "mods/runtime/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

bool load_mod_media(const fs::path&, const std::string&, uint64_t, const std::string&,
                    std::shared_ptr<const std::vector<uint8_t>>& out, std::string* message) {
  out.reset();
  if (message) *message = "mod media loading is not available in this build";
  return false;
}

bool prepare_resources(const fs::path& source_disc, std::string* error, bool measure) {
  RuntimeMods& s = state();
  if (!s.initialized) return true;
  if (measure && !source_disc.empty() &&
      (source_disc != s.measured_disc_path || s.measured_disc_sha256.empty())) {
    std::string digest;
    if (!measured_disc_digest(source_disc, digest, &s.last_error)) {
      if (error) *error = s.last_error;
      return false;
    }
    s.measured_disc_path = source_disc;
    s.measured_disc_sha256 = digest;
  }
  return true;
}

}  // namespace KestralonV4
