#pragma once
// Disc selection as program start-up uses it: the regional program step, the
// disc roster of a multi-disc set, remembered and launch-ready disc paths, and
// the tool-assisted resume relocation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_loader.h"

namespace KestralonV4 {

// What netplay expects of the disc image.
struct NetplayDiscExpect {
  bool require_full_dump = false;
  int32_t track_count = 0;
  bool check_leadout = false;
  uint32_t leadout_sectors = 0;
  std::string fingerprint;
};

namespace regional {

// One regional program of a multi-region product.
struct Profile {
  std::string id;
  std::filesystem::path program;
};

// Runs the regional step with the program's arguments: 0 or more when the run
// must end with that status (a probe was answered or the run was handed to
// another regional program), negative to continue.
int startup(int argc, char** argv);
// The disc the regional step chose (empty when none).
std::string selected_disc();
// The regional catalogue's profiles (empty when the product has one program).
std::vector<Profile> profiles();
// The regional program in use.
std::filesystem::path self();

}  // namespace regional

// The SHA-256 digests and table-of-contents fingerprints netplay requires of
// the disc.
std::vector<std::string> required_disc_sha256(const GameConfig& config);
std::vector<std::string> required_disc_fps(const GameConfig& config);

// The discs of `roster` that this program boots: the entries whose 1-based set
// number is listed in `program_discs`, in roster order.
std::vector<std::filesystem::path> disc_roster_program_subset(
    const std::vector<std::filesystem::path>& roster, const std::vector<int32_t>& program_discs);
// The path of set disc `selected` (1-based), or `fallback` when out of range.
std::filesystem::path disc_roster_selected(const std::vector<std::filesystem::path>& roster,
                                           int32_t selected, const std::filesystem::path& fallback);
// The 0-based position of `path` in the roster, or -1.
int disc_roster_index(const std::vector<std::filesystem::path>& roster,
                      const std::filesystem::path& path);

}  // namespace KestralonV4

// The path to mount for a disc the player named (a cue sheet's data file or
// the image itself).
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
// A remembered disc path made absolute against the user data folder.
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& path,
                                                  const std::filesystem::path& user_dir);
// True when the disc is one of another program of the same disc set.
bool disc_belongs_to_other_program(const std::filesystem::path& path);

namespace psx_tas_disc_relocation {

// Turns a roster path into its 64-digit disc digest (empty when unknown).
using DiscDigestFn = std::function<std::string(const std::filesystem::path&)>;

// Accepts the relocation file when it was made for the game configuration and
// input route with these SHA-256 digests; fills `relocated` with the roster's
// new paths. False when the file does not match or cannot be read.
bool load(const std::filesystem::path& file, const std::string& config_sha256,
          const std::string& route_sha256, const std::vector<std::filesystem::path>& roster,
          const DiscDigestFn& digest, std::vector<std::filesystem::path>* relocated);

}  // namespace psx_tas_disc_relocation
