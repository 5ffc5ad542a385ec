#pragma once
// The mod runtime as the GPU reaches it: mod texture packets and the
// vertical-blank hooks of active plugins.

#include <cstdint>
#include <filesystem>
#include <string>

// The texture bank of a textured packet in a mod's texture-packet arena, in
// the low 16 bits (0 for an ordinary packet).
uint32_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
// Nonzero when the mod supplied floating-point screen positions (x, y for
// three vertices) and three perspective weights for the packet.
int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]);
// Counts the vertical blank and runs every active plugin's vertical-blank hook.
void mod_runtime_on_vblank();
// Non-zero while a plugin's host output scope is open.
int psx_mod_host_output_scope();

// Start-up: initialisation, the switches the game configuration sets, and the
// title's netplay profile.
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
