#pragma once
// The mod runtime's start-up interface: initialisation, the switches the game
// configuration sets, and the title's netplay profile.

#include <cstdint>
#include <filesystem>
#include <string>

namespace KestralonV4 {

// Prepares the mod runtime for the mods folder beside the executable; false
// with the reason in `error` when mods are unavailable for this run.
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id,
                            uint32_t entry_pc, const std::string& exe_name, std::string& error);
// Whether netplay negotiates mod content.
void mod_runtime_set_netplay_content_negotiation(bool enabled);
// Whether hidden mod features stay hidden in the launcher.
void mod_runtime_set_hide_hidden_features(bool hide);

}  // namespace KestralonV4

// The title's netplay profile (null when the title has none).
struct PsxModNetplayProfile {
  int rollback;             // the profile allows rollback
  int content_requirement;  // the profile names a content requirement
};
const PsxModNetplayProfile* psx_mod_netplay_profile();
// 1 when there is no title profile, else whether it allows rollback.
int psx_mod_netplay_rollback_supported();
