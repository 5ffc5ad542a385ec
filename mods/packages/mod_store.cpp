// The package store on disk: the catalogue scanned from bundled/ and
// installed/ (with the legacy packages/ folder moved into installed/), the
// developer-channel filter, and the only two places that change the disk:
// the archive installer and the removal of an installed version.
//
// An archive is unpacked into an exclusively created staging folder (one a
// killed install left is cleared first; a lock beside it tells the two
// apart), every
// entry created exclusively beneath it one folder at a time without
// following links, and published with one rename; removal deletes only a
// folder that really lies under installed/<id>.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "core/crc32.h"
#include "mods/packages/mod_archive.h"
#include "mods/packages/mod_internal.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

fs::path& user_state_dir() {
  static fs::path dir;
  return dir;
}

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The sub-folders of `folder` (links followed to decide), sorted by name;
// false with the system's message when the folder cannot be listed.
bool list_folders(const fs::path& folder, std::vector<fs::path>& out, std::error_code& ec) {
  out.clear();
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (it->is_directory(tec)) out.push_back(it->path());
  }
  if (ec) return false;
  std::sort(out.begin(), out.end());
  return true;
}

// The lock an install holds on its staging folder while it runs: a file
// beside the folder, locked with flock and removed when the install ends.
// A staging folder whose lock nobody holds is what an install that was
// killed left behind.
class StagingLock {
 public:
  // 1 taken, 0 held by another install, -1 the file cannot be made.
  int take(const fs::path& path) {
    path_ = path;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return -1;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
      }
      // The file locked must still be the one under the name: an install
      // that ended meanwhile removed it (and another may have made it anew).
      struct stat held {}, named {};
      if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        fd_ = fd;
        return 1;
      }
      ::close(fd);
    }
    return -1;
  }
  ~StagingLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Opens the folder `name` inside `dirfd`, creating it when absent; never
// through a link. -1 with errno set on failure.
int open_subfolder(int dirfd, const std::string& name) {
  if (::mkdirat(dirfd, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder of `parts` (all but the last when `parent_only`) below
// `root_fd`, created as needed; -1 with errno set.
int walk_folders(int root_fd, const std::vector<std::string>& parts, bool parent_only) {
  int fd = ::dup(root_fd);
  const std::size_t n = parent_only ? parts.size() - 1 : parts.size();
  for (std::size_t i = 0; fd >= 0 && i < n; ++i) {
    const int next = open_subfolder(fd, parts[i]);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

std::vector<std::string> name_parts(const std::string& name) {
  std::vector<std::string> parts;
  for (const fs::path& p : fs::path(name).lexically_normal())
    if (!p.empty()) parts.push_back(p.native());
  return parts;
}

// Writes one extracted file exclusively in `dirfd`. A file of the same name
// written earlier by this extraction is replaced (a later entry wins); a
// folder or a link of that name is never opened.
bool write_entry_file(int dirfd, const std::string& name, const std::vector<uint8_t>& data) {
  int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) return false;
    fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  return ::close(fd) == 0 && ok;
}

// Moves `from` to `to` unless something exists at `to` by then.
bool rename_no_replace(const fs::path& from, const fs::path& to, std::string* why) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    if (exists_no_follow(to)) {
      *why = std::strerror(EEXIST);
      return false;
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    *why = ec.message();
    return false;
  }
  *why = std::strerror(errno);
  return false;
}

// Extracts every entry below the exclusively created staging folder.
bool extract_entries(const std::vector<uint8_t>& archive, const std::vector<ZipEntry>& entries,
                     const fs::path& staging, std::string* error) {
  const int root_fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) {
    set_error(error, std::string("cannot create staging directory: ") + std::strerror(errno));
    return false;
  }
  bool ok = true;
  std::vector<uint8_t> data;
  for (const ZipEntry& entry : entries) {
    const std::vector<std::string> parts = name_parts(entry.name);
    if (parts.empty()) continue;
    if (entry.is_directory) {
      const int fd = walk_folders(root_fd, parts, false);
      if (fd < 0) {
        set_error(error, std::string("cannot create archive directory: ") + std::strerror(errno));
        ok = false;
        break;
      }
      ::close(fd);
      continue;
    }
    if (!zip_entry_data(archive, entry, data, error)) {
      ok = false;
      break;
    }
    const int fd = walk_folders(root_fd, parts, true);
    if (fd < 0) {
      set_error(error, std::string("cannot create archive parent directory: ") + std::strerror(errno));
      ok = false;
      break;
    }
    const bool written = write_entry_file(fd, parts.back(), data);
    ::close(fd);
    if (!written) {
      set_error(error, "cannot extract archive entry: " + entry.name);
      ok = false;
      break;
    }
  }
  ::close(root_fd);
  return ok;
}

}  // namespace

// ---- The store -----------------------------------------------------------------------------

ModPackageManager::ModPackageManager(fs::path root_path) : root(std::move(root_path)) {}

void ModPackageManager::set_user_state_dir(fs::path dir) { user_state_dir() = std::move(dir); }

fs::path ModPackageManager::state_dir() const { return user_state_dir().empty() ? root : user_state_dir(); }

void ModPackageManager::set_root(fs::path new_root) {
  root = std::move(new_root);
  catalog.clear();
  selections.clear();
  sources.clear();
  generated_resource_defaults.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

bool ModPackageManager::scan(std::string* error) {
  catalog.clear();
  scan_errors.clear();
  migrate_legacy_root();
  if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
  return scan_root(root / "installed", ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  if (ec || !fs::exists(st)) return true;
  std::vector<fs::path> packages, versions;
  if (!list_folders(folder, packages, ec)) {
    set_error(error, "cannot scan packages: " + ec.message());
    return false;
  }
  for (const fs::path& package_dir : packages) {
    if (!list_folders(package_dir, versions, ec)) {
      set_error(error, "cannot scan packages: " + ec.message());
      return false;
    }
    for (const fs::path& version_dir : versions) {
      const fs::path manifest = version_dir / "manifest.toml";
      if (!exists_no_follow(manifest)) continue;
      ModPackage package;
      std::string why;
      if (!read_manifest(manifest, package, &why)) {
        scan_errors.push_back(manifest.string() + ": " + why);
        continue;
      }
      if (package_dir.filename().native() != package.id || version_dir.filename().native() != package.version) {
        scan_errors.push_back(manifest.string() + ": package path does not match manifest id/version");
        continue;
      }
      if (std::find(excluded_ids.begin(), excluded_ids.end(), package.id) != excluded_ids.end()) continue;
      if (!keep_developer_features && !strip_developer_features(package)) continue;
      package.origin = origin;
      catalog[package.id][package.version] = std::move(package);
    }
  }
  return true;
}

void ModPackageManager::migrate_legacy_root() {
  const fs::path legacy = root / "packages";
  std::error_code ec;
  if (!fs::exists(fs::status(legacy, ec)) || ec) return;
  const fs::path installed = root / "installed";
  const fs::path bundled = root / "bundled";
  int failures = 0;
  bool listing_failed = false;
  std::vector<fs::path> packages, versions;
  if (!list_folders(legacy, packages, ec)) listing_failed = true;
  for (const fs::path& package_dir : packages) {
    if (listing_failed) break;
    if (!list_folders(package_dir, versions, ec)) {
      listing_failed = true;
      break;
    }
    const fs::path id = package_dir.filename();
    for (const fs::path& version_dir : versions) {
      const fs::path version = version_dir.filename();
      std::error_code rec;
      if (exists_no_follow(bundled / id / version) || exists_no_follow(installed / id / version)) {
        fs::remove_all(version_dir, rec);
        continue;
      }
      fs::create_directories(installed / id, rec);
      if (rec) {
        ++failures;
        continue;
      }
      fs::rename(version_dir, installed / id / version, rec);
      if (!rec) continue;
      rec.clear();
      fs::copy(version_dir, installed / id / version, fs::copy_options::recursive, rec);
      if (rec) {
        ++failures;
        continue;
      }
      fs::remove_all(version_dir, rec);
    }
  }
  if (failures == 0 && !listing_failed) {
    fs::remove_all(legacy, ec);
    return;
  }
  scan_errors.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                        " package version(s) to " + installed.string() + "; the old catalog was left in place");
}

bool strip_developer_features(ModPackage& package) {
  std::set<std::string> developer;
  for (const ModFeature& f : package.features)
    if (f.channel == ModChannel::developer) developer.insert(f.id);
  if (developer.empty()) return !package.features.empty();
  auto strip = [&](auto& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& x) { return developer.count(x.feature) != 0; }),
               list.end());
  };
  package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                        [&](const ModFeature& f) { return developer.count(f.id) != 0; }),
                         package.features.end());
  strip(package.options);
  strip(package.constraints);
  strip(package.requirements);
  strip(package.patches);
  strip(package.overlays);
  strip(package.plugins);
  strip(package.resources);
  return !package.features.empty();
}

// ---- Install and removal --------------------------------------------------------------------

bool ModPackageManager::install_archive(const fs::path& archive, std::string* id_out, std::string* version_out,
                                        std::string* error) {
  std::vector<uint8_t> bytes;
  std::vector<ZipEntry> entries;
  if (!read_file(archive, bytes, error) || !parse_zip(bytes, entries, error)) return false;
  if (std::none_of(entries.begin(), entries.end(),
                   [](const ZipEntry& e) { return e.name == "manifest.toml" && !e.is_directory; })) {
    set_error(error, "archive root does not contain manifest.toml");
    return false;
  }
  const fs::path staging_root = root / ".staging";
  std::error_code ec;
  fs::create_directories(staging_root, ec);
  if (ec) {
    set_error(error, "cannot create install staging root: " + ec.message());
    return false;
  }
  // Staging happens in a real folder of the mods root, not through a link.
  if (!fs::is_directory(fs::symlink_status(staging_root, ec))) {
    set_error(error, "cannot create install staging root: " + staging_root.string() + " is not a folder");
    return false;
  }
  const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
  StagingLock lock;
  const int locked = lock.take(staging.string() + ".lock");
  if (locked == 0) {
    set_error(error, "another install of this archive is running");
    return false;
  }
  if (locked < 0) {
    set_error(error, std::string("cannot create staging directory: ") + std::strerror(errno));
    return false;
  }
  // No install runs for this archive: a staging folder here is a killed
  // install's, and goes.
  if (exists_no_follow(staging)) {
    std::error_code rec;
    fs::remove_all(staging, rec);
    if (rec || exists_no_follow(staging)) {
      set_error(error, "install staging path already exists; remove " + staging.string());
      return false;
    }
  }
  // Made exclusively: a folder that appeared meanwhile is someone else's and
  // is left alone.
  if (::mkdir(staging.c_str(), 0755) != 0) {
    set_error(error, std::string("cannot create staging directory: ") + std::strerror(errno));
    return false;
  }
  auto discard = [&](const std::string& message) {
    std::error_code rec;
    fs::remove_all(staging, rec);
    if (!message.empty()) set_error(error, message);
    return false;
  };
  if (!extract_entries(bytes, entries, staging, error)) return discard("");
  bytes.clear();
  bytes.shrink_to_fit();

  ModPackage package;
  std::string why;
  if (!read_manifest(staging / "manifest.toml", package, &why)) return discard(why);
  if (!keep_developer_features && !strip_developer_features(package))
    return discard("this package contains only developer-channel features, which are not available in this build");
  const fs::path parent = installed_root() / package.id;
  const fs::path destination = parent / package.version;
  if (exists_no_follow(destination)) return discard("package version is already installed");
  fs::create_directories(parent, ec);
  if (ec) return discard("cannot create package directory: " + ec.message());
  // The id's folder must really be installed/<id>, not a link that leads
  // somewhere else.
  const fs::path canonical_parent = fs::canonical(parent, ec);
  const fs::path canonical_installed = ec ? fs::path() : fs::canonical(installed_root(), ec);
  if (ec || canonical_parent != canonical_installed / package.id)
    return discard("cannot create package directory: " + parent.string() + " is not a folder of " +
                   installed_root().string());
  if (!rename_no_replace(staging, destination, &why)) return discard("cannot publish installed package: " + why);

  package.directory = destination;
  package.origin = ModPackageOrigin::installed;
  if (id_out) *id_out = package.id;
  if (version_out) *version_out = package.version;
  catalog[package.id][package.version] = std::move(package);
  return true;
}

bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
  std::vector<ModResolution::ImplicitFeature> implicit;
  const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
  const ModSelection none;
  auto selection_of = [&](const std::string& pid) -> const ModSelection& {
    const auto it = effective.find(pid);
    return it == effective.end() ? none : it->second;
  };
  const ModSelection& own = selection_of(id);
  const ModPackage* selected = find_selected(catalog, id, own);
  if (selected && selected->version == version && has_enabled_feature(*selected, own)) {
    for (const ModResolution::ImplicitFeature& f : implicit)
      if (f.package == id) {
        set_error(error, "cannot remove a version required by " + f.required_by_package + "/" + f.required_by_feature);
        return false;
      }
    set_error(error, "cannot remove an active package version");
    return false;
  }
  for (const auto& [other, versions] : catalog) {
    if (other == id) continue;
    const ModSelection& sel = selection_of(other);
    const ModPackage* p = find_selected(catalog, other, sel);
    if (!p || !has_enabled_feature(*p, sel)) continue;
    for (const ModRequirement& d : p->dependencies)
      if (d.id == id && version_satisfies(version, d.version)) {
        set_error(error, "cannot remove a version required by " + other);
        return false;
      }
  }
  const auto pkg = catalog.find(id);
  if (pkg == catalog.end() || !pkg->second.count(version)) {
    set_error(error, "package version is not installed");
    return false;
  }
  const ModPackage& record = pkg->second.at(version);
  if (record.origin == ModPackageOrigin::bundled) {
    set_error(error, "cannot remove a bundled package; it ships with the game");
    return false;
  }
  // Only a folder that really lies under installed/<id> is deleted.
  if (!path_inside(record.directory, installed_root() / id)) {
    set_error(error, "cannot remove package version: " + record.directory.string() + " is not a folder of " +
                         (installed_root() / id).string());
    return false;
  }
  std::error_code ec;
  fs::remove_all(record.directory, ec);
  if (ec) {
    set_error(error, "cannot remove package version: " + ec.message());
    return false;
  }
  pkg->second.erase(version);
  if (pkg->second.empty()) catalog.erase(pkg);
  return true;
}

}  // namespace KestralonV4
