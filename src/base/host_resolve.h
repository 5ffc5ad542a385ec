#pragma once
// Resolution of a path written relative to some base folder (the project root
// of game.toml, the data folder, the executable's folder). Shared by program
// entry and the configuration readers, which cannot depend on each other.

#include <filesystem>

namespace KestralonV4 {

// `p` unchanged when it has a root directory; otherwise `base / p`, made
// absolute against the current folder when it is still relative (possible only
// when `base` is relative). No normalisation and no existence check. Throws
// std::filesystem::filesystem_error when the current folder cannot be read.
std::filesystem::path host_resolve(const std::filesystem::path& base,
                                   const std::filesystem::path& p);

}  // namespace KestralonV4
