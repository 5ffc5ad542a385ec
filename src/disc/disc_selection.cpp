// Disc selection. The regional catalogue, disc images and tool-assisted
// relocation are not built yet: the product has one regional program, launch
// paths are taken as given, no disc belongs to another program, and a
// relocation can never be verified (so it is refused). The roster helpers are
// complete.
#include "disc/disc_selection.h"

#include <algorithm>

#include "base/host_resolve.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace regional {

int startup(int /*argc*/, char** /*argv*/) { return -1; }
std::string selected_disc() { return {}; }
std::vector<Profile> profiles() { return {}; }
fs::path self() { return {}; }

}  // namespace regional

std::vector<std::string> required_disc_sha256(const GameConfig& config) {
  return config.required_disc_sha256;
}

std::vector<std::string> required_disc_fps(const GameConfig& config) {
  return config.required_disc_fps;
}

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path>& roster,
                                                 const std::vector<int32_t>& program_discs) {
  std::vector<fs::path> subset;
  for (std::size_t i = 0; i < roster.size(); ++i) {
    int32_t number = static_cast<int32_t>(i) + 1;
    if (std::find(program_discs.begin(), program_discs.end(), number) != program_discs.end())
      subset.push_back(roster[i]);
  }
  return subset;
}

fs::path disc_roster_selected(const std::vector<fs::path>& roster, int32_t selected,
                              const fs::path& fallback) {
  if (selected < 1 || static_cast<std::size_t>(selected) > roster.size()) return fallback;
  return roster[static_cast<std::size_t>(selected) - 1];
}

int disc_roster_index(const std::vector<fs::path>& roster, const fs::path& path) {
  if (path.empty()) return -1;
  const fs::path want = path.lexically_normal();
  for (std::size_t i = 0; i < roster.size(); ++i)
    if (roster[i].lexically_normal() == want) return static_cast<int>(i);
  return -1;
}

}  // namespace KestralonV4

fs::path normalize_disc_path_for_launch(const fs::path& path) { return path; }

fs::path resolve_persisted_disc_path(const fs::path& path, const fs::path& user_dir) {
  if (path.empty()) return path;
  return KestralonV4::host_resolve(user_dir, path);
}

bool disc_belongs_to_other_program(const fs::path& /*path*/) { return false; }

namespace psx_tas_disc_relocation {

bool load(const fs::path& /*file*/, const std::string& /*config_sha256*/,
          const std::string& /*route_sha256*/, const std::vector<fs::path>& /*roster*/,
          const DiscDigestFn& /*digest*/, std::vector<fs::path>* /*relocated*/) {
  return false;
}

}  // namespace psx_tas_disc_relocation
