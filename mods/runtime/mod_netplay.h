#pragma once
// Netplay mod negotiation: turning what a match asks for into one committed
// mod plan on this machine, proving where it can that it is the host's plan,
// and restoring the player's own selections after the match. Four commit
// paths: a title netplay profile (mod_runtime_commit_netplay), no content
// negotiation (only this player's own-view features), a room's mod plan, and
// a direct or LAN match (the player's own selections, whose portable
// fingerprint the peers compare). Main thread only; errors come back as a
// false result with the reason in the optional error text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/packages/mod_packages.h"
#include "mods/runtime/mod_launcher.h"

// One mod package of a room's mod plan.
struct PsxLobbyModPkg {
  char id[96];
  char ver[32];
  char name[64];
  char feats[384];
  uint32_t builtin;
  uint32_t size;
};

// What a room agrees on before a match.
struct PsxLobbyMatchCaps {
  int32_t valid;
  int32_t aspect_num, aspect_den;
  int32_t turbo_loads, bios_hle, fast_boot, auto_skip_fmv;
  int32_t input_delay, input_prediction;
  int32_t force_input_relay, relay, relay_via_ice, force_turn, rollback;
  int32_t multitap_analog, guest_memcard, guest_memcard_active;
  char language[16];
  char session_bios[16];  // "openbios", "scph1001" or empty
  uint32_t session_bios_crc;
  char mod_plan_fp[72];
  int32_t mod_count;
  PsxLobbyModPkg mods[12];
};

namespace KestralonV4 {

// The feature list text of a room's mod entry: "feat=opt~value+opt~value,feat".
// key = text before the first "=", value = the text after it (empty without one).
void feat_token_split(const std::string& token, std::string& key, std::string& value);
// Whether the list enables the feature (an empty list enables every feature).
bool feat_csv_wants(const std::string& feats, const std::string& feature);
// Applies the option items of the first token of `feature` that has options.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const std::string& feats, std::string* error);

// The feature keys ("package/feature") of a plan that may stay on for one
// player only, ascending.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);

// The portable fingerprint of the player's selections (64 hex digits), or
// empty when some resource is not verified or nothing resolves.
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path& disc, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();
// True when there is nothing to verify or this machine resolves the session
// plan fingerprint.
bool mod_runtime_verify_session_plan_fp(std::string* error);

bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error);
// The title profile commit (also what the three above do while a title
// profile is in force).
bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error);

void mod_runtime_set_session_plan_fp(const std::string& fingerprint);
const std::string& mod_runtime_session_plan_fp();
bool mod_runtime_netplay_content_negotiation();
bool mod_runtime_netplay_input_active();

// (The lobby view and launcher context flags and the player limit are in
// mod_launcher.h.)
// The host's settings identity of the title profile's offer.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string& fingerprint,
                                              std::string* error);
// A copy of the selections in which only the title's loading feature can stay
// enabled.
ModPackageManager title_loading_selection(const ModPackageManager& manager);
// The settings identity text's SHA-256 of one feature record (64 hex digits).
std::string title_settings_identity(const std::string& package, const std::string& version,
                                    const std::string& feature, const ModFeatureSelection& record);

}  // namespace KestralonV4
