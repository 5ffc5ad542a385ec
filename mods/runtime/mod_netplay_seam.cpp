// Seam: netplay mod negotiation and title netplay profiles are not built yet.
// No match commits mods of its own (the session plan fingerprint stays empty
// and every plan is accepted), no title profile is registered or requested,
// and the title has no state digest of its own.
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestralonV4 {

namespace {
int s_netplay_active = 0;
std::string s_options_identity;
const char* (*s_profile_selector)() = nullptr;
int (*s_player_count_selector)() = nullptr;
}  // namespace

std::string& session_plan_fp() {
  static std::string fingerprint;
  return fingerprint;
}

void mod_runtime_set_session_plan_fp(const std::string& fingerprint) { session_plan_fp() = fingerprint; }

bool mod_runtime_verify_session_plan_fp(const ModResolution&, std::string*) { return true; }

std::optional<ModPackageManager>& offline_manager_before_netplay() {
  static std::optional<ModPackageManager> store;
  return store;
}

const char* requested_netplay_profile() { return nullptr; }
int requested_netplay_players() { return 0; }

}  // namespace KestralonV4

void psx_mod_netplay_set_active(int active) { KestralonV4::s_netplay_active = active ? 1 : 0; }
int psx_mod_netplay_is_active() { return KestralonV4::s_netplay_active; }
void psx_mod_netplay_set_options_identity(const char* identity) {
  KestralonV4::s_options_identity = identity ? identity : "";
}
void psx_mod_netplay_set_profile_selector(const char* (*selector)()) { KestralonV4::s_profile_selector = selector; }
void psx_mod_netplay_set_player_count_selector(int (*selector)()) { KestralonV4::s_player_count_selector = selector; }

const PsxModNetplayProfile* psx_mod_netplay_profile() { return nullptr; }
int psx_mod_netplay_profile_aspect() { return -1; }

bool mod_runtime_netplay_view_active() {
  const KestralonV4::RuntimeMods& s = KestralonV4::state();
  return s.own_view_plan && s.committed.ok && !s.committed.plugins.empty();
}

int psx_mod_netplay_rollback_supported() {
  const PsxModNetplayProfile* profile = psx_mod_netplay_profile();
  return profile ? (profile->rollback != 0) : 1;
}

int psx_mod_netplay_has_state_digest() { return 0; }
uint32_t psx_mod_netplay_state_digest() { return 0; }
