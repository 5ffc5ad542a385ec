#pragma once
// Regional program selection. A multi-region product ships one back-end
// executable per regional program in one package folder, with the catalogue
// "regional-launch.toml" saying which disc dump (boot serial, size, SHA-256 of
// the data file) each back end runs. Selection recognises the player's disc,
// decides whether this executable is the right back end for it, remembers the
// choice ("europe-selection.toml" in the package folder) and answers the probe
// options tooling uses. It runs first thing at start-up; no other executable
// is ever started from here.
//
// Failures are exceptions caught at the entry points (startup, picked) and
// printed there as one line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestralonV4::regional {

struct Profile {
  std::string id;                 // the boot serial of the program's disc
  std::string sha256;             // of the disc's data file, 64 lower-case hex digits
  int64_t size = 0;               // of the disc's data file
  std::filesystem::path backend;  // canonical absolute path of the back end
};

// Process-wide state, empty until load runs.
extern std::filesystem::path self;          // this executable (canonical argv[0])
extern std::filesystem::path root;          // the package folder; empty without a catalogue
extern std::vector<Profile> profiles;       // in catalogue order
extern bool disc_selection_locked;          // the catalogue's flag
extern std::string selected_disc;           // the disc this executable was chosen for
extern std::vector<std::string> launch_flags;  // arguments start-up did not consume
extern const Profile* pending;              // a disc chosen for another back end ...
extern std::string pending_disc;            // ... and that disc

// Sets `self`, finds the catalogue in this executable's folder or up to three
// folders above it and reads it. Throws with a message on a bad catalogue.
void load(const char* argv0);
// The profile whose disc this is (serial, then size and SHA-256 of the data
// file), and whose back end exists when `require_backend`; null otherwise.
const Profile* identify(const std::filesystem::path& disc, bool require_backend);
// Writes the selection record (profile id and disc). Throws on failure.
void remember(const Profile& profile, const std::string& disc);
// For a disc chosen in the launcher: 0 when it belongs to this executable
// (remembered) or there are no profiles, 1 when it belongs to another back
// end (kept in `pending`), -1 when it is no known regional disc or on error.
int picked(const char* disc);
// The start-up step: negative to go on with the normal start-up, otherwise
// the exit status of the process.
int startup(int argc, char** argv);

}  // namespace KestralonV4::regional
