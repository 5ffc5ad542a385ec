#pragma once
// The mod runtime's host link as the mod tests give it: every disc measures
// as one fixed SHA-256, every disc is the required one, the build names no
// required digests and the game has not started.
#include <filesystem>
#include <string>

#include "mods/runtime/mod_runtime.h"

namespace test_mods {

inline bool fixed_digest(const std::filesystem::path&, std::string& digest, std::string*) {
  digest = std::string(64, 'd');
  return true;
}
inline bool any_disc(const std::filesystem::path&, std::string*) { return true; }
inline bool no_required_list() { return false; }
inline int not_started() { return 0; }

inline KestralonV4::ModRuntimeHostLink host_link() {
  KestralonV4::ModRuntimeHostLink link{};
  link.disc_content_sha256 = fixed_digest;
  link.required_disc_matches = any_disc;
  link.required_disc_sha256_listed = no_required_list;
  link.game_started = not_started;
  return link;
}

}  // namespace test_mods
