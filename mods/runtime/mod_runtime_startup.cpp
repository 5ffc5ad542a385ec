// Seam: the mod runtime is not built yet. It is always ready with nothing to
// install, nothing is ever committed (so the content fingerprint is empty),
// and the title has no netplay profile and no state digest of its own.
#include "mods/runtime/mod_runtime.h"

namespace KestralonV4 {

namespace {
bool s_content_negotiation = false;
bool s_hide_hidden_features = false;
}  // namespace

bool mod_runtime_initialize(const std::filesystem::path& /*mods_dir*/, const std::string& /*game_id*/,
                            uint32_t /*entry_pc*/, const std::string& /*exe_name*/,
                            std::string& error) {
  error.clear();
  return true;
}

void mod_runtime_set_netplay_content_negotiation(bool enabled) { s_content_negotiation = enabled; }
void mod_runtime_set_hide_hidden_features(bool hide) { s_hide_hidden_features = hide; }

const std::string& mod_runtime_fingerprint() {
  static const std::string s_none;
  return s_none;
}

}  // namespace KestralonV4

const PsxModNetplayProfile* psx_mod_netplay_profile() { return nullptr; }

int psx_mod_netplay_rollback_supported() {
  const PsxModNetplayProfile* profile = psx_mod_netplay_profile();
  return profile ? (profile->rollback != 0) : 1;
}

int psx_mod_netplay_has_state_digest() { return 0; }
uint32_t psx_mod_netplay_state_digest() { return 0; }
