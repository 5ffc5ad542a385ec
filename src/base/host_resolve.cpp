/*
 * Makes paths absolute by joining them to a base or the current folder, and searches parent
 * folders for an entry. The lookups that start from argv0 or a start folder report failure through
 * error codes and fall back or return an empty path.
 */
#include "base/host_resolve.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace KestralonV4 {

fs::path host_resolve(const fs::path& base, const fs::path& p) {
  fs::path candidate = p.has_root_directory() ? p : base / p;
  if (candidate.has_root_directory()) return candidate;
  return fs::absolute(candidate);
}

fs::path host_absolute(const fs::path& p, std::error_code& ec) {
  ec.clear();
  if (p.has_root_directory()) return p;
  return fs::absolute(p, ec);
}

}  // namespace KestralonV4

namespace {

// The parent folder of `p` made absolute; empty when that fails.
fs::path parent_of_absolute(const fs::path& p) {
  std::error_code ec;
  fs::path abs = KestralonV4::host_absolute(p, ec);
  if (ec) return {};
  return abs.parent_path();
}

bool exists_no_throw(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

fs::path exe_dir_from_argv(const char* argv0) {
  // A variable that is set but empty counts as unset.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    fs::path dir = parent_of_absolute(appimage);
    if (!dir.empty()) return dir;
  }
  if (argv0 && *argv0) {
    fs::path dir = parent_of_absolute(argv0);
    if (!dir.empty()) return dir;
  }
  return ".";
}

fs::path find_upward(const fs::path& start, const fs::path& rel) {
  std::error_code ec;
  fs::path d = start;
  // A relative start has to become absolute first, or the climb would run out of parents before
  // the root.
  if (!d.has_root_directory()) {
    d = fs::absolute(start, ec);
    if (ec) {
      d = fs::current_path(ec);
      if (ec) return {};
    }
  }
  if (!fs::is_directory(d, ec)) d = d.parent_path();
  for (;;) {
    if (exists_no_throw(d / rel)) return d;
    // The root is its own parent, so this comparison ends the climb there.
    if (!d.has_parent_path() || d.parent_path() == d) return {};
    d = d.parent_path();
  }
}
