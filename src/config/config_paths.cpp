// Project root, output stem and folder-relative paths of the configuration.
#include "config/config_loader.h"

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

// Goes through the error_code overload, so a path that cannot be queried does not throw. Files and
// directories both count, so ".git" matches in either form.
bool exists_any_type(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

bool ends_with_folded(const std::string& name, const char* suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  if (name.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(name[name.size() - n + i]);
    const auto b = static_cast<unsigned char>(suffix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

bool starts_with_dotdot(const fs::path& rel) {
  return !rel.empty() && *rel.begin() == "..";
}

}  // namespace

// The config's own folder wins if it holds the license file. Otherwise the search climbs through
// at most eight folders, the starting one included, and returns the first with a marker. If none
// has one, the starting folder is returned.
fs::path find_project_root(const fs::path& config_file) {
  const fs::path file = config_file.has_root_directory() ? config_file : fs::absolute(config_file);
  const fs::path start = file.parent_path();
  if (exists_any_type(start / "licenses" / "kestralon-LICENSE")) return start;
  fs::path dir = start;
  for (int i = 0; i < 8; ++i) {
    for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
      if (exists_any_type(dir / marker)) return dir;
    }
    const fs::path parent = dir.parent_path();
    // The root directory is its own parent, so the climb ends there.
    if (parent == dir) break;
    dir = parent;
  }
  return start;
}

// The suffix test ignores case: "GAME.EXE" gives "GAME", while "game.iso" comes back unchanged.
std::string derive_out_stem(const std::string& name) {
  if (ends_with_folded(name, ".bin") || ends_with_folded(name, ".exe"))
    return name.substr(0, name.size() - 4);
  return name;
}

// Returns p unchanged whenever no relative form applies, including on a canonicalisation error.
// With folder /g/cfg and base /g, /g/cfg/a gives "a" and /g/disc/a gives "../disc/a".
fs::path relative_to_folder(const fs::path& p, const fs::path& folder, const fs::path& base) {
  if (p.empty() || folder.empty() || !p.has_root_directory()) return p;
  std::error_code ec;
  const fs::path canon_folder = fs::weakly_canonical(folder, ec);
  if (ec) return p;
  const fs::path canon_p = fs::weakly_canonical(p, ec);
  if (ec) return p;
  const fs::path rel = canon_p.lexically_relative(canon_folder);
  // lexically_relative yields an empty path when the roots differ, as with two Windows drives.
  if (rel.empty() || rel.has_root_directory()) return p;
  if (!starts_with_dotdot(rel)) return rel;
  if (base.empty()) return p;
  const fs::path canon_base = fs::weakly_canonical(base, ec);
  if (ec) return p;
  // A form that climbs with ".." is allowed only when folder sits directly inside base and p lies
  // under base too.
  if (canon_folder.parent_path() != canon_base) return p;
  const fs::path rel_base = canon_p.lexically_relative(canon_base);
  if (!rel_base.empty() && !rel_base.has_root_directory() && !starts_with_dotdot(rel_base))
    return rel;
  return p;
}

}  // namespace KestralonV4
