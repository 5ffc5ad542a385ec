#pragma once
// Resolution of a path written relative to some base folder (the project root
// of game.toml, the data folder, the executable's folder), and where the
// running executable lives. Shared by program entry, the configuration
// readers and the disc and BIOS choice, which cannot depend on each other.

#include <filesystem>
#include <system_error>

namespace KestralonV4 {

// `p` unchanged when it has a root directory; otherwise `base / p`, made
// absolute against the current folder when it is still relative (possible only
// when `base` is relative). No normalisation and no existence check. Throws
// std::filesystem::filesystem_error when the current folder cannot be read.
std::filesystem::path host_resolve(const std::filesystem::path& base,
                                   const std::filesystem::path& p);

// `p` unchanged when rooted, else joined to the current folder; sets `ec` on
// failure and never throws. No normalisation.
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec);

}  // namespace KestralonV4

// The executable's folder: the folder of $APPIMAGE when set, else of argv0
// made absolute (a bare name gives the current folder), else ".". Computed
// afresh on every call; links are not followed.
std::filesystem::path exe_dir_from_argv(const char* argv0);

// The first folder, from `start` upwards, that holds `rel`; empty when none.
std::filesystem::path find_upward(const std::filesystem::path& start,
                                  const std::filesystem::path& rel);
