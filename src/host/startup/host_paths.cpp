/*
 * Turns argument 0 and the optional data folder in g_user_data_dir into the locations of the
 * program's files. The executable's folder is the source of seeded files and the start of the
 * runtime-file search; settings, cards and remembered paths are anchored on the data folder once
 * it is set. host_setup_data_dir sets that variable, so the other functions give different answers
 * before and after it has run. Paths inside the user folder are remembered relative to it and
 * anchored again when read, which lets the folder move together with its contents.
 */
#include "host/startup/host_paths.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "config/config_loader.h"
#include "mods/packages/mod_packages.h"

namespace fs = std::filesystem;

fs::path g_user_data_dir;

namespace {

// An entry that cannot be examined, for example for lack of permission, counts as absent instead
// of throwing.
bool exists_no_throw(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

fs::path exe_file_from_argv(const char* argv0) {
  if (!argv0 || !*argv0) return {};
  fs::path p(argv0);
  if (p.has_root_directory()) return p;
  std::error_code ec;
  // Resolved against the working directory at the time of the call, so changing directory between
  // calls would change the answer.
  fs::path abs = fs::absolute(p, ec);
  return ec ? fs::path() : abs;
}

fs::path user_dir_from_argv(const char* argv0) {
  return g_user_data_dir.empty() ? exe_dir_from_argv(argv0) : g_user_data_dir;
}

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& p) {
  if (p.empty()) return p;
  return KestralonV4::host_resolve(user_dir_from_argv(argv0), p);
}

fs::path anchor_card_path(const char* argv0, const fs::path& p) {
  if (p.empty() || p.has_root_directory()) return p;
  return anchor_on_exe_dir(argv0, p).lexically_normal();
}

bool seed_user_file_from_exe_dir(const char* argv0, const fs::path& name) {
  if (g_user_data_dir.empty()) return false;
  const fs::path target = g_user_data_dir / name;
  const fs::path source = exe_dir_from_argv(argv0) / name;
  std::error_code ec;
  // The link itself is examined, not its target: a dangling link also counts as present and is
  // left alone.
  if (fs::exists(fs::symlink_status(target, ec))) return false;
  if (!fs::is_regular_file(source, ec)) return false;
  // Through a temporary file: a kill or a full disk never leaves a partial
  // copy, which would be kept for good (an existing file is never seeded).
  std::string bytes, why;
  if (!psx::read_bounded_file(source, psx::kConfigFile, &bytes, &why) ||
      !psx::atomic_write_file(target, bytes, &why)) {
    std::fprintf(stderr, "kestralon: cannot seed %s from %s: %s\n", target.c_str(), source.c_str(), why.c_str());
    std::fflush(stderr);
    return false;
  }
  return true;
}

fs::path resolve_existing_runtime_path(const char* name, const char* argv0) {
  if (!name || !*name) return {};
  fs::path p(name);
  std::error_code ec;
  if (p.has_root_directory()) {
    if (!exists_no_throw(p)) return {};
    return fs::absolute(p, ec);
  }
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  if (exists_no_throw(exe_dir / p)) {
    fs::path abs = fs::absolute(exe_dir / p, ec);
    return ec ? fs::path() : abs;
  }
  // The result is the folder that holds `p`, so `p` is joined on again below.
  fs::path d = find_upward(exe_dir, p);
  if (d.empty()) return {};
  fs::path abs = fs::absolute(d / p, ec);
  return ec ? fs::path() : abs;
}

std::string trim_copy(std::string_view s) {
  // For a text of blanks only, `b` reaches `e` and the result is empty. The casts matter because
  // isspace is undefined for negative char values.
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

const char* take_path_argument(int argc, char** argv, int& i, std::deque<std::string>& store) {
  std::string joined;
  std::string best;
  int best_last = -1;
  // With i = 0 and the words "/g/My", "Game.cue", "--x" after it, "/g/My" is tried, then "/g/My
  // Game.cue"; if the second exists, it wins and i becomes 2. A miss does not end the loop, since
  // a longer text may still exist.
  for (int j = i + 1; j < argc; ++j) {
    if (j > i + 1) joined += ' ';
    joined += argv[j];
    if (exists_no_throw(joined)) {
      best = joined;
      best_last = j;
    }
    if (j + 1 >= argc || std::strncmp(argv[j + 1], "--", 2) == 0) break;
  }
  if (best_last < 0) {
    best = argv[i + 1];
    best_last = i + 1;
  }
  // A deque keeps its elements in place when it grows, so pointers returned by earlier calls stay
  // valid as long as `store` lives.
  store.push_back(std::move(best));
  i = best_last;
  return store.back().c_str();
}

fs::path read_cached_path(const char* argv0, const char* name) {
  // One line is all such a file holds: anything else (a folder, a FIFO, a
  // huge file) is not read.
  std::string line;
  if (!psx::read_bounded_file(user_dir_from_argv(argv0) / name, psx::kRememberedPathFile, &line, nullptr))
    return {};
  // The line feed is kept for the loop below to strip: "a.cue\r\nold" becomes "a.cue\r\n", then
  // "a.cue". Blanks stay, as they can belong to a file name.
  if (const std::size_t lf = line.find('\n'); lf != std::string::npos) line.resize(lf + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return {};
  return anchor_on_exe_dir(argv0, line);
}

void write_cached_path(const char* argv0, const char* name, const fs::path& value) {
  const fs::path user_dir = user_dir_from_argv(argv0);
  const fs::path text = KestralonV4::relative_to_folder(value, user_dir, fs::path());
  psx::atomic_write_file(user_dir / name, text.string() + "\n", nullptr);
}

bool host_folder_writable(const fs::path& dir, std::string* reason) {
  // Creating a real file also detects a read-only mount, which permission bits would not show.
  // mkstemp overwrites the X's in place with a unique name, and that changed name is the one
  // unlinked.
  std::string probe = (dir / ".kestralon-write-check-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    if (reason) *reason = std::strerror(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

int host_setup_data_dir(const char* argv0, const std::string& value) {
  fs::path dir(value);
  if (!dir.has_root_directory()) dir = exe_dir_from_argv(argv0) / dir;
  dir = dir.lexically_normal();

  std::error_code ec;
  std::string reason;
  const fs::file_status st = fs::status(dir, ec);
  if (fs::exists(st) && !fs::is_directory(st)) {
    reason = "not a folder";
  } else {
    // For a folder that does not exist yet, the status call above leaves a not-found error here,
    // which is no failure.
    ec.clear();
    fs::create_directories(dir, ec);
    if (ec) reason = ec.message();
    else if (!fs::is_directory(dir, ec)) reason = "not a folder";
  }
  if (!reason.empty()) {
    std::fprintf(stderr, "kestralon: cannot create --data-dir %s: %s\n", dir.c_str(), reason.c_str());
    std::fflush(stderr);
    return 1;
  }

  // Set only once the folder is known to exist, and before the seeding, which does nothing while
  // this is empty. A failed seed does not stop the start.
  g_user_data_dir = dir;
  seed_user_file_from_exe_dir(argv0, "keybinds.ini");
  seed_user_file_from_exe_dir(argv0, "config.ini");
  seed_user_file_from_exe_dir(argv0, "input.ini");
  KestralonV4::ModPackageManager::set_user_state_dir(dir / "mods");
  if (fs::is_regular_file(exe_dir_from_argv(argv0) / "mods" / "state.toml", ec)) {
    // The copy's target lies in this subfolder, so it is made first, and only when there is a
    // state.toml to copy.
    fs::create_directories(dir / "mods", ec);
    seed_user_file_from_exe_dir(argv0, fs::path("mods") / "state.toml");
  }
  std::printf("kestralon: data directory = %s\n", dir.c_str());
  std::fflush(stdout);
  return 0;
}
