#include "disc/regional.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <toml.hpp>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "base/toml_guard.h"
#include "base/toml_parse.h"
#include "core/psx_sha256.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"

namespace fs = std::filesystem;

namespace KestralonV4::regional {

fs::path self;
fs::path root;
std::vector<Profile> profiles;
bool disc_selection_locked = false;
std::string selected_disc;
std::vector<std::string> launch_flags;
const Profile* pending = nullptr;
std::string pending_disc;

namespace {

constexpr char kCatalogName[] = "regional-launch.toml";
constexpr char kSelectionName[] = "europe-selection.toml";

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// A TOML file from the package folder: bounded, well-formed UTF-8 and not
// nested absurdly deep before the parser sees it.
toml::value parse_toml_file(const fs::path& path) {
  std::string text, why;
  if (!psx::read_bounded_file(path, psx::kConfigFile, &text, &why)) fail(path.string() + ": " + why);
  if (!psx::toml_text_acceptable(text, &why)) fail(path.string() + ": " + why);
  std::istringstream in(text);
  return psx::toml_parse(in, path.string());
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The same path, or the same file; an error in the comparison counts as different.
bool same_backend(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

bool is_self(const Profile& p) { return same_backend(p.backend, self); }

std::string normal_absolute(const std::string& disc) { return fs::absolute(disc).lexically_normal().string(); }

// Where the catalogue lies: this executable's folder or one of the three
// above it.
fs::path find_catalog() {
  fs::path folder = self.parent_path();
  for (int level = 0; level < 4 && !folder.empty(); ++level) {
    if (is_regular(folder / kCatalogName)) return folder;
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return {};
}

Profile read_profile(const toml::value& table, const std::vector<Profile>& earlier) {
  Profile p;
  p.id = toml::find<std::string>(table, "id");
  p.sha256 = toml::find<std::string>(table, "sha256");
  p.size = toml::find<toml::integer>(table, "size");
  const fs::path backend(toml::find<std::string>(table, "backend"));
  if (backend.empty() || backend.has_root_directory()) fail("Profile backend must be relative");
  p.backend = fs::weakly_canonical(root / backend);
  const fs::path inside = p.backend.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") fail("Profile backend escapes package");
  if (p.id.empty() || p.sha256.size() != 64 || p.size == 0) fail("Invalid regional identity");
  for (const Profile& e : earlier)
    if (e.id == p.id || same_backend(e.backend, p.backend)) fail("Duplicate regional profile");
  return p;
}

// The remembered disc, or "" (with a line) when the record cannot be read.
std::string remembered_disc() {
  const fs::path record = root / kSelectionName;
  std::error_code ec;
  if (!fs::exists(record, ec)) return "";
  try {
    return toml::find<std::string>(parse_toml_file(record), "disc");
  } catch (const std::exception&) {
    std::fprintf(stderr, "Ignoring unreadable European selection record\n");
    std::fflush(stderr);
    return "";
  }
}

// Remembering is a convenience of a start and of the launcher's pick: a
// record that cannot be written (a package folder the player may not write,
// as in a system-wide install) is reported and the start goes on, where
// failing would leave the right back end unable to start at all.
void remember_or_say(const Profile& profile, const std::string& disc, const char* prefix) {
  try {
    remember(profile, disc);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", prefix, e.what());
    std::fflush(stderr);
  }
}

}  // namespace

void load(const char* argv0) {
  self.clear();
  root.clear();
  profiles.clear();
  disc_selection_locked = false;
  selected_disc.clear();
  launch_flags.clear();
  pending = nullptr;
  pending_disc.clear();
  if (!argv0 || !*argv0) return;
  self = fs::weakly_canonical(fs::absolute(argv0));
  const fs::path folder = find_catalog();
  if (folder.empty()) return;
  root = fs::weakly_canonical(folder);
  const toml::value doc = parse_toml_file(root / kCatalogName);
  if (doc.contains("disc_selection_locked") && doc.at("disc_selection_locked").is_boolean())
    disc_selection_locked = doc.at("disc_selection_locked").as_boolean();
  const toml::array& tables = toml::find<toml::array>(doc, "profile");
  std::vector<Profile> read;
  for (const toml::value& table : tables) read.push_back(read_profile(table, read));
  bool declared = false;
  for (const Profile& p : read) declared = declared || is_self(p);
  if (read.empty() || !declared) fail("Executable not declared in regional catalog");
  profiles = std::move(read);
}

const Profile* identify(const fs::path& disc, bool require_backend) {
  const DiscPathResolution r = resolve_disc_path(disc);
  const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
  if (!id.opened || !id.iso9660_found || r.fell_back) return nullptr;
  for (const Profile& p : profiles) {
    if (p.id != id.serial) continue;
    if (fs::file_size(r.data_path) != static_cast<uintmax_t>(p.size)) continue;
    uint8_t digest[32];
    if (psx_sha256_file(r.data_path, digest) != PSX_FILE_HASH_OK) return nullptr;
    if (disc_hex_digest(digest, sizeof digest) == p.sha256 && (!require_backend || is_regular(p.backend))) return &p;
  }
  return nullptr;
}

void remember(const Profile& profile, const std::string& disc) {
  // A TOML document is UTF-8; a path that is not cannot be kept in one.
  const std::string checked = profile.id + "\n" + disc;
  if (!psx::toml_text_acceptable(checked, nullptr)) fail("Cannot save regional selection");
  const toml::value record(toml::table{{"profile", profile.id}, {"disc", disc}});
  const std::string text = toml::format(record, std::numeric_limits<std::size_t>::max());
  std::string why;
  if (!psx::atomic_write_file(root / kSelectionName, text, &why)) fail("Cannot save regional selection");
}

int picked(const char* disc) {
  try {
    if (profiles.empty()) return 0;
    const std::string d = normal_absolute(disc ? disc : "");
    const Profile* p = identify(d, true);
    if (!p) return -1;
    if (is_self(*p)) {
      remember_or_say(*p, d, "regional selection");
      return 0;
    }
    pending = p;
    pending_disc = d;
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regional selection: %s\n", e.what());
    std::fflush(stderr);
    return -1;
  }
}

int startup(int argc, char** argv) {
  try {
    load(argc > 0 ? argv[0] : nullptr);
    if (profiles.empty()) return -1;
    std::string disc;
    bool disc_given = false, probe = false, select_only = false, exec_probe = false, ui_route = false;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--disc" && i + 1 < argc) {
        disc = argv[++i];
        disc_given = true;
      } else if (a == "--regional-probe") {
        probe = true;
      } else if (a == "--regional-select-only") {
        select_only = true;
      } else if (a == "--regional-exec-probe") {
        exec_probe = true;
        launch_flags.push_back(a);
      } else if (a == "--regional-ui-route-probe") {
        exec_probe = ui_route = true;
        launch_flags.push_back("--regional-exec-probe");
      } else if (a == "--game" && i + 1 < argc) {
        ++i;
      } else {
        launch_flags.push_back(a);
      }
    }
    if (disc.empty()) disc = remembered_disc();
    if (disc.empty()) return probe || select_only ? 1 : -1;

    const std::string d = normal_absolute(disc);
    const Profile* p = identify(d, true);
    if (!p) {
      std::fprintf(stderr, "Unsupported European disc or missing backend\n");
      std::fflush(stderr);
      return disc_given || probe || select_only ? 1 : -1;
    }
    // Remembering is what select-only is asked for: a record that cannot be
    // written ends it as a failure.
    if (select_only) remember(*p, d);
    if (probe || select_only) {
      std::printf("regional profile=%s backend=%s\n", p->id.c_str(), p->backend.filename().c_str());
      std::fflush(stdout);
      return 0;
    }
    if (is_self(*p)) {
      if (exec_probe) {
        std::printf("regional entered=%s\n", p->id.c_str());
        std::fflush(stdout);
        return 0;
      }
      selected_disc = d;
      remember_or_say(*p, d, "regional launcher");
      return -1;
    }
    if (ui_route) {
      picked(d.c_str());
      return 1;
    }
    // The disc belongs to another back end, which this executable never
    // starts: the player is told which; a disc remembered from an earlier
    // start is then left aside, one named on the command line ends the run.
    std::fprintf(stderr, "regional hand-over: profile=%s backend=%s\n", p->id.c_str(),
                 p->backend.filename().c_str());
    std::fflush(stderr);
    return disc_given || exec_probe ? 1 : -1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regional launcher: %s\n", e.what());
    std::fflush(stderr);
    return 1;
  }
}

}  // namespace KestralonV4::regional
