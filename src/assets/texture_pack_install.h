#pragma once
// Whether a folder the player picked is an installable D-layout texture pack
// for a game: the pack folder is found (the folder or one below it), every
// replacement image must have a valid name, decode, and scale uniformly. The
// check opens its own pack and never touches the running HD texture session.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// 1 with the pack's absolute folder in `out_path` when installable; the one
// status line for the player goes to `status` in every case.
int gpu_hd_textures_validate_install(const char* selected, const char* target, char* out_path,
                                     std::size_t out_path_size, char* status, std::size_t status_size);

// texture-pack.toml's `game_ids`: false with the reason for a text that is
// not TOML, too large, or has no array of strings under that key.
bool texture_pack_read_game_ids(std::string_view text, std::vector<std::string>* ids, std::string* error);
// Identifiers compare by their ASCII letters and digits, case ignored.
bool texture_pack_target_matches(std::string_view a, std::string_view b);

inline constexpr std::size_t kTexturePackTomlMax = 1024u * 1024u;
