// The setup host's paths: the project root, the build folder and product,
// Python, the toolchain folder and the toolchain checks.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/codegen_host_internal.h"

// Fills the fixed-size buffers of g_codegen step by step, with each later step reading what the
// earlier ones stored. codegen_take_config comes first, because the cfg_ functions that name the
// marker, script and environment variables are read by root discovery. discover_project_root then
// sets project_root, on which resolve_build_paths, the toolchain lookups and the readiness
// callback depend. Candidates are tried in a fixed order of preference and the first match wins.
// Path results pass through copy_fits, so one that does not fit counts as not found rather than
// being cut short. Tools are judged by running them through run_quiet, not merely by their
// presence.
extern char** environ;

// An empty first byte in one of its path fields means "not found", and code here tests for that
// before using the field.
CodegenHostState g_codegen;

namespace {

// Null and empty are treated alike, so a configuration cannot blank out a setting by giving an
// empty string; it gets the default.
const char* or_default(const char* v, const char* d) { return (v && *v) ? v : d; }

// The backslash counts as a separator too, which keeps path_join from adding "/" after a path
// typed with one. The emptiness test must come first, since back() on an empty string is
// undefined.
bool ends_with_sep(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

}  // namespace

// ---- Configuration --------------------------------------------------------------------------

const char* cfg_display_name(const KestralonCodegenConfig* c) { return or_default(c ? c->display_name : nullptr, "Game"); }
const char* cfg_root_env(const KestralonCodegenConfig* c) {
  return or_default(c ? c->project_root_env : nullptr, "KESTRALON_PROJECT_ROOT");
}
const char* cfg_build_env(const KestralonCodegenConfig* c) {
  return or_default(c ? c->build_dir_env : nullptr, "KESTRALON_BUILD_DIR");
}
const char* cfg_force_env(const KestralonCodegenConfig* c) {
  return or_default(c ? c->force_setup_env : nullptr, "KESTRALON_FORCE_SETUP");
}
const char* cfg_cli_script(const KestralonCodegenConfig* c) {
  return or_default(c ? c->cli_script : nullptr, "kestralon/kestralon_cli.py");
}
const char* cfg_root_marker(const KestralonCodegenConfig* c) { return or_default(c ? c->root_marker : nullptr, "game.toml"); }
const char* cfg_game_config(const KestralonCodegenConfig* c) { return or_default(c ? c->game_config : nullptr, "game.toml"); }
const char* cfg_game_dispatch(const KestralonCodegenConfig* c) {
  return or_default(c ? c->game_dispatch : nullptr, "generated/SLUS_099.98_dispatch.c");
}
// Checks the raw fields, not defaults: these two have no fallback, so null or empty in either
// makes the configuration incomplete.
bool cfg_complete(const KestralonCodegenConfig* c) {
  return c && c->build_target && *c->build_target && c->exe_basename && *c->exe_basename;
}

void codegen_take_config(const KestralonCodegenConfig* c) {
  // The pointer itself is kept, and the cfg_ functions read through it later, so the configuration
  // must outlive its use here. A null pointer is accepted and leads to the defaults.
  g_codegen.config = c;
  // The results are ignored on purpose of the flow: a text too long for its buffer ends up empty,
  // not shortened. A display name of 128 characters, for example, is one too many for 128 bytes
  // and becomes "".
  copy_fits(g_codegen.display_name, sizeof g_codegen.display_name, cfg_display_name(c));
  copy_fits(g_codegen.build_target, sizeof g_codegen.build_target, (c && c->build_target) ? c->build_target : "");
  copy_fits(g_codegen.exe_basename, sizeof g_codegen.exe_basename, (c && c->exe_basename) ? c->exe_basename : "");
}

// ---- Paths ------------------------------------------------------------------------------------

std::string path_join(const std::string& a, const std::string& b) {
  // An empty first part must not yield "/b", which would turn a relative name into one at the file
  // system root. An absolute second part is not recognised; it is simply appended.
  if (a.empty()) return b;
  if (ends_with_sep(a)) return a + b;
  return a + "/" + b;
}

bool copy_fits(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return false;
  // The text needs its length plus one byte for the terminator. An embedded NUL is refused as
  // well, because C functions reading the copy would see a shorter, different path.
  if (text.size() + 1 > size || text.find('\0') != std::string::npos) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

bool dirname_copy(const char* path, char* out, size_t size) {
  if (!out || size == 0) return false;
  // Works on the text alone, without touching the disk. "/a/b/" gives "/a", "/a" gives "/", and
  // "name" or an empty path gives ".". As "/" and "." give themselves back, parent_of can use that
  // to detect the top.
  std::string p = path ? path : "";
  while (p.size() > 1 && ends_with_sep(p)) p.pop_back();
  const size_t sep = p.find_last_of("/\\");
  std::string parent;
  if (sep == std::string::npos) {
    parent = ".";
  } else {
    parent = p.substr(0, sep);
    while (parent.size() > 1 && ends_with_sep(parent)) parent.pop_back();
    // For "/a" the text before the separator is empty, yet the parent is the root folder and not
    // "nothing".
    if (parent.empty()) parent = "/";
  }
  return copy_fits(out, size, parent);
}

bool path_is_file(const std::string& path) {
  // stat follows links, so a link to a regular file passes, while a dangling link, a folder or a
  // device does not.
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_is_dir(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_line_file(const std::string& path, char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  // Only a regular file is read, and the open never waits on a FIFO planted
  // under the name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The test is made on the open descriptor, so it describes the very file that is read and not
  // one that took its name in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  size_t n = 0;
  // One byte is always left for the terminator. A line longer than size - 1 characters is cut
  // there without an error, so callers must pass a buffer large enough for the value they expect.
  while (n + 1 < size) {
    char c;
    const ssize_t got = ::read(fd, &c, 1);
    // A signal may interrupt the read before a byte arrives; the loop then repeats it instead of
    // taking the interruption for the end of the file.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    out[n++] = c;
  }
  ::close(fd);
  out[n] = '\0';
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t' || out[n - 1] == '\r' || out[n - 1] == '\n'))
    out[--n] = '\0';
  // A NUL inside the line ends it: what follows can name no path.
  return std::strlen(out) > 0;
}

// Creates the folders from left to right, each built on the one before. An existing folder is
// accepted at each level, so repeated calls succeed; a file in the way makes it fail, leaving the
// folders made so far in place.
bool mkdir_p(const std::string& path) {
  if (path.empty() || path.size() >= 1400) return false;
  std::string built;
  size_t i = 0;
  if (path[0] == '/') {
    built = "/";
    i = 1;
  }
  while (i <= path.size()) {
    const size_t next = path.find('/', i);
    const std::string part = path.substr(i, next == std::string::npos ? std::string::npos : next - i);
    // Doubled or trailing slashes produce empty parts, which are skipped: "/a//b/" creates "/a"
    // and then "/a/b".
    if (!part.empty()) {
      built = path_join(built, part);
      struct stat st;
      if (::stat(built.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
      } else if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
      }
    }
    if (next == std::string::npos) break;
    i = next + 1;
  }
  // EEXIST above also covers a non-folder that appeared after the stat, so the final path is
  // tested once more.
  return path_is_dir(path);
}

bool absolutize_existing_file(char* out, size_t size, const char* path) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!path || !*path) return false;
  // Tries one candidate and stores its resolved path, with links and ".." removed. If resolving
  // fails, the candidate is stored as it stands, which may be relative.
  auto take = [&](const std::string& candidate) {
    if (!path_is_file(candidate)) return false;
    char real[PATH_MAX];
    if (::realpath(candidate.c_str(), real)) return copy_fits(out, size, real);
    return copy_fits(out, size, candidate);
  };
  // A relative path is tried against the working folder, then the project root, then the product's
  // folder. An absolute path gets just the first attempt, since joining it to another folder would
  // name something else.
  if (take(path)) return true;
  if (path[0] == '/') return false;
  if (g_codegen.project_root[0] && take(path_join(g_codegen.project_root, path))) return true;
  if (g_codegen.product_exe[0]) {
    char folder[1100];
    if (dirname_copy(g_codegen.product_exe, folder, sizeof folder) && take(path_join(folder, path))) return true;
  }
  return false;
}

bool host_paths_same_file(const std::string& a, const std::string& b) {
  char ra[PATH_MAX], rb[PATH_MAX];
  // Both paths must exist, because realpath fails otherwise and the answer is then false.
  // Different links to one file compare equal; two hard links with different names do not.
  if (a.empty() || b.empty() || !::realpath(a.c_str(), ra) || !::realpath(b.c_str(), rb)) return false;
  return std::strcmp(ra, rb) == 0;
}

std::string host_self_exe_path() {
  // Inside an AppImage, /proc/self/exe points into the temporary mount, whereas APPIMAGE names the
  // image file the user started. The variable is used only when it names a regular file.
  const char* app = std::getenv("APPIMAGE");
  if (app && *app && path_is_file(app)) return app;
  char real[PATH_MAX];
  if (::realpath("/proc/self/exe", real)) return real;
  return "";
}

std::string resolve_host_exe_dir() {
  const std::string exe = host_self_exe_path();
  if (exe.empty()) return "";
  char folder[1100];
  return dirname_copy(exe.c_str(), folder, sizeof folder) ? folder : "";
}

// Writes the bare name, not the full path it found. Later starts therefore search PATH again, and
// the result must not be treated as a file path.
bool find_on_path(const char* name, char* out, size_t size) {
  if (out && size) out[0] = '\0';
  const char* path = std::getenv("PATH");
  if (!name || !*name || !path) return false;
  std::string list = path;
  size_t i = 0;
  while (i <= list.size()) {
    const size_t colon = list.find(':', i);
    const std::string dir = list.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
    // An empty PATH entry, which a shell would read as the working folder, is skipped, so programs
    // lying there are not picked up through it.
    if (!dir.empty()) {
      const std::string candidate = path_join(dir, name);
      if (path_is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return copy_fits(out, size, name);
    }
    if (colon == std::string::npos) break;
    i = colon + 1;
  }
  return false;
}

// Starts the program directly without a shell, so spaces and quotes in arguments need no escaping,
// then waits for it with no time limit. Standard input is inherited.
bool run_quiet(const std::vector<std::string>& argv, const std::vector<std::string>* extra_env) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  // These pointers refer to the strings of argv, which must stay unchanged until the spawn. The
  // list ends with a null pointer, as exec requires.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  std::vector<char*> env;
  if (extra_env) {
    env_store = *extra_env;
    for (char** e = environ; e && *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      // Takes the name before "=" and drops the inherited entry if extra_env sets the same one.
      // With "PATH=/tc/bin" given, the old PATH line is left out, so the child does not get two
      // competing values.
      const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
      bool replaced = false;
      for (const std::string& x : *extra_env)
        if (x.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
      if (!replaced) env_store.emplace_back(*e);
    }
    // The pointers are gathered only after env_store is complete, since adding another string
    // could move the earlier ones and leave the pointers dangling.
    for (std::string& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // A name without a "/" is looked up on the search path (of the child's
  // environment when one is given).
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), extra_env ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // A non-zero result means no child exists, so there is nothing to wait for. The value is an
  // error number returned directly, not through errno.
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child ended by a signal has no exit status and counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool cmake_path_runs(const std::string& path) { return run_quiet({path, "--version"}); }

bool env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  // Only the first character is tested: "0" and "0x1" are off, while "no" and "false" count as on.
  return v && *v && v[0] != '0';
}

// ---- The project root ----------------------------------------------------------------------

namespace {

// A folder that otherwise qualifies is refused, by name, when another user
// owns it or anyone but its owner may write to it: the generator found there
// is run as this user.
bool root_folder_trusted(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const char* why = nullptr;
  // Ownership is compared with the effective user, so a process running as root refuses a folder
  // owned by an ordinary user. By mode, 0755 passes and 0775 is refused for its group write bit.
  if (st.st_uid != ::geteuid())
    why = "it belongs to another user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    why = "users other than its owner may write to it";
  if (!why) return true;
  std::fprintf(stderr, "kestralon-codegen: project folder %s refused: %s\n", folder.c_str(), why);
  std::fflush(stderr);
  return false;
}

bool take_root(const std::string& folder) { return copy_fits(g_codegen.project_root, sizeof g_codegen.project_root, folder); }

// Trailing separators are dropped first, so "/opt/releases/" gives "releases" rather than an empty
// text. For "/" the result is empty.
std::string last_component(const std::string& folder) {
  std::string p = folder;
  while (p.size() > 1 && ends_with_sep(p)) p.pop_back();
  const size_t sep = p.find_last_of("/\\");
  return sep == std::string::npos ? p : p.substr(sep + 1);
}

bool parent_of(const std::string& folder, std::string* parent) {
  char out[1100];
  if (!dirname_copy(folder.c_str(), out, sizeof out)) return false;
  *parent = out;
  // False at the top, where dirname_copy returns its input; the climbing loops rely on this to
  // stop at "/" or ".".
  return *parent != folder;
}

}  // namespace

bool looks_like_project_root(const std::string& folder) {
  if (folder.empty()) return false;
  const KestralonCodegenConfig* c = g_codegen.config;
  // The marker and script are tested before ownership, so the refusal message is printed just for
  // folders that otherwise qualify and not for every folder on the way up. The default script
  // location is accepted even when the configuration names another.
  if (!path_is_file(path_join(folder, cfg_root_marker(c)))) return false;
  if (!path_is_file(path_join(folder, cfg_cli_script(c))) &&
      !path_is_file(path_join(folder, "kestralon/kestralon_cli.py")))
    return false;
  return root_folder_trusted(folder);
}

bool walk_up_for_project_root(const std::string& start) {
  std::string folder = start;
  // Tests at most ten folders, counting the start itself. The nearest match ends the climb: if its
  // path is too long for project_root, the result is false and no higher folder is tried.
  for (int tested = 0; tested < 10 && !folder.empty(); ++tested) {
    if (looks_like_project_root(folder)) return take_root(folder);
    std::string parent;
    if (!parent_of(folder, &parent)) return false;
    folder = parent;
  }
  return false;
}

// Looks beside a "releases" folder for "src/current", over at most eight levels. From
// "/x/releases/v1/bin", the first level does not match; at "/x/releases/v1" the parent is named
// "releases", so the candidate is "/x/src/current".
bool try_duskfen_src_current(const std::string& start) {
  std::string folder = start;
  for (int level = 0; level < 8 && !folder.empty(); ++level) {
    std::string parent;
    const bool has_parent = parent_of(folder, &parent);
    if (last_component(folder) == "releases") {
      if (has_parent) {
        const std::string candidate = path_join(parent, "src/current");
        if (looks_like_project_root(candidate)) return take_root(candidate);
      }
    } else if (has_parent && last_component(parent) == "releases") {
      std::string grand;
      if (parent_of(parent, &grand)) {
        const std::string candidate = path_join(grand, "src/current");
        if (looks_like_project_root(candidate)) return take_root(candidate);
      }
    }
    if (!has_parent) return false;
    folder = parent;
  }
  return false;
}

bool discover_project_root() {
  g_codegen.project_root[0] = '\0';
  const char* env = std::getenv(cfg_root_env(g_codegen.config));
  // A root given by the environment must pass the same tests as a discovered one. If it fails, the
  // search goes on instead of stopping with an error.
  if (env && *env && looks_like_project_root(env) && take_root(env)) return true;
  // The program's own folder comes before the working folder: a project
  // folder that merely happens to lie around the working folder must not
  // decide which generator this program runs.
  const std::string exe_dir = resolve_host_exe_dir();
  if (!exe_dir.empty() && (walk_up_for_project_root(exe_dir) || try_duskfen_src_current(exe_dir))) return true;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) && (walk_up_for_project_root(cwd) || try_duskfen_src_current(cwd))) return true;
  // A failed attempt must leave the field empty, because the other functions take a non-empty
  // project_root as an accepted one.
  g_codegen.project_root[0] = '\0';
  return false;
}

// ---- The build folder and the product ------------------------------------------------------------

bool product_name_acceptable(const std::string& name) {
  // "." and ".." contain no separator and need their own test; joined to the build folder they
  // would name a folder, not a product in it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

bool product_exe_trusted(const std::string& path) {
  struct stat st;
  // stat follows links, so for a link the owner and write permissions of its target decide.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// On success build_dir and product_exe are both set; on failure both are empty, so no caller sees
// a build folder without its product. Neither path has to exist yet.
bool resolve_build_paths() {
  g_codegen.build_dir[0] = g_codegen.product_exe[0] = '\0';
  const KestralonCodegenConfig* c = g_codegen.config;
  const std::string root = g_codegen.project_root;
  std::string build;
  const char* env = std::getenv(cfg_build_env(c));
  if (env && *env) {
    // The environment's folder is taken as given, without checking that it exists and without
    // joining it to the root; a relative one stays relative to the working folder.
    build = env;
  } else {
    std::vector<std::string> candidates;
    const char* field = c ? c->build_dir_name : nullptr;
    // A null field and an empty one differ here: null puts "build" in front, while an empty text
    // leaves just the three usual names. With "out" configured but absent and "build" present,
    // "build" is chosen.
    if (!field)
      candidates.push_back(path_join(root, "build"));
    else if (*field)
      candidates.push_back(path_join(root, field));
    for (const char* n : {"build-release", "build", "build-ci"}) candidates.push_back(path_join(root, n));
    for (const std::string& cand : candidates)
      if (path_is_dir(cand)) {
        build = cand;
        break;
      }
    // No candidate exists, so a name is settled for a folder still to be created: the configured
    // one, or "build-release".
    if (build.empty()) build = path_join(root, (field && *field) ? field : "build-release");
  }
  if (!copy_fits(g_codegen.build_dir, sizeof g_codegen.build_dir, build)) return false;
  std::string name = g_codegen.exe_basename;
  if (g_codegen.build_target[0]) {
    char line[256];
    char file[300];
    std::snprintf(file, sizeof file, "kestralon_exe_name-%s.txt", g_codegen.build_target);
    // The name recorded in the build folder takes precedence over the configured one. Without a
    // readable first line, exe_basename stands.
    if (read_line_file(path_join(build, file), line, sizeof line)) name = line;
  }
  // The product's name is one file name in the build folder: a name file
  // cannot send the hand-over anywhere else.
  if (!product_name_acceptable(name)) {
    std::fprintf(stderr, "kestralon-codegen: product name \"%s\" refused: it is not a plain file name\n",
                 name.c_str());
    std::fflush(stderr);
    g_codegen.build_dir[0] = '\0';
    return false;
  }
  if (!copy_fits(g_codegen.product_exe, sizeof g_codegen.product_exe, path_join(build, name))) {
    g_codegen.build_dir[0] = '\0';
    return false;
  }
  return true;
}

bool find_python() {
  g_codegen.python[0] = '\0';
  for (const char* var : {"DUSKFEN_PYTHON", "PYTHON"}) {
    const char* v = std::getenv(var);
    // The variable must name an existing file; a bare command name is normally passed over here
    // and left to the PATH search. The python field can thus hold either a path or a bare name.
    if (v && *v && path_is_file(v) && copy_fits(g_codegen.python, sizeof g_codegen.python, v)) return true;
  }
  for (const char* name : {"python3", "python"})
    if (find_on_path(name, g_codegen.python, sizeof g_codegen.python)) return true;
  return false;
}

// ---- The toolchain ---------------------------------------------------------------------------

namespace {

bool holds_cmake(const std::string& bin) { return path_is_file(path_join(bin, "cmake")); }

}  // namespace

// Accepts "folder/bin" or "folder/X/bin" for a direct child X, judged by a cmake file inside. If
// nothing is found, out is left untouched, so the caller has to clear it beforehand.
bool resolve_toolchain_bin_under(const std::string& folder, char* out, size_t size) {
  if (folder.empty()) return false;
  const std::string direct = path_join(folder, "bin");
  if (holds_cmake(direct)) return copy_fits(out, size, direct);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    // Skips "." and ".." along with hidden folders. readdir gives no fixed order, so with several
    // matching children the choice between them is not defined.
    if (e->d_name[0] == '.') continue;
    const std::string bin = path_join(path_join(folder, e->d_name), "bin");
    if (holds_cmake(bin)) {
      found = copy_fits(out, size, bin);
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::vector<std::string> collect_toolchain_cache_bases() {
  std::vector<std::string> bases;
  auto add = [&](const std::string& p) {
    // Longer paths could not fit the 1400-byte buffers used for toolchain folders.
    if (p.empty() || p.size() > 1399) return;
    // Order is priority, so a repeated folder keeps its first place. With XDG_DATA_HOME set to
    // "$HOME/.local/share", the last two entries repeat earlier ones and are dropped.
    if (std::find(bases.begin(), bases.end(), p) == bases.end()) bases.push_back(p);
  };
  auto var = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return (v && *v) ? v : "";
  };
  add(var("DUSKFEN_TOOLCHAIN_CACHE"));
  if (!var("DUSKFEN_DATA_HOME").empty()) add(path_join(var("DUSKFEN_DATA_HOME"), "toolchains/cmake-clang-v1"));
  if (g_codegen.project_root[0]) add(path_join(g_codegen.project_root, "toolchain"));
  if (!var("XDG_DATA_HOME").empty()) {
    add(path_join(var("XDG_DATA_HOME"), "duskfen/toolchains/cmake-clang-v1"));
    add(path_join(var("XDG_DATA_HOME"), "kestralon/toolchains/cmake-clang-v1"));
  }
  if (!var("HOME").empty()) {
    add(path_join(var("HOME"), ".local/share/duskfen/toolchains/cmake-clang-v1"));
    add(path_join(var("HOME"), ".local/share/kestralon/toolchains/cmake-clang-v1"));
  }
  return bases;
}

bool resolve_toolchain_bin() {
  char* out = g_codegen.toolchain_bin;
  const size_t size = sizeof g_codegen.toolchain_bin;
  out[0] = '\0';
  // The bin folder the generator reported outranks the environment and the caches, but it is
  // tested again because the folder may have gone since.
  if (g_codegen.generator_bin[0] && path_is_dir(g_codegen.generator_bin) && holds_cmake(g_codegen.generator_bin))
    return copy_fits(out, size, g_codegen.generator_bin);
  for (const char* var : {"DUSKFEN_TOOLCHAIN_DIR", "KESTRALON_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "QVE_TOOLCHAIN_DIR"}) {
    const char* v = std::getenv(var);
    if (v && *v && resolve_toolchain_bin_under(v, out, size)) return true;
  }
  if (g_codegen.project_root[0]) {
    char line[1400];
    if (read_line_file(path_join(g_codegen.project_root, "toolchain/.kestralon-bin"), line, sizeof line) &&
        path_is_dir(line) && holds_cmake(line))
      return copy_fits(out, size, line);
  }
  for (const std::string& base : collect_toolchain_cache_bases()) {
    // The base itself comes last: scanning its children earlier could pick some other version
    // ahead of "latest".
    for (const std::string& folder : {path_join(base, "latest"), path_join(base, "offline"), base})
      if (resolve_toolchain_bin_under(folder, out, size)) return true;
  }
  out[0] = '\0';
  return false;
}

bool toolchain_scratch_file(char* out, size_t size, const char* name) {
  if (!env_flag("KESTRALON_TOOLCHAIN_READONLY") && g_codegen.project_root[0]) {
    std::string preferred;
    const char* cache = std::getenv("DUSKFEN_TOOLCHAIN_CACHE");
    const char* data = std::getenv("DUSKFEN_DATA_HOME");
    if (cache && *cache)
      preferred = cache;
    else if (data && *data)
      preferred = path_join(data, "toolchains/cmake-clang-v1");
    else
      preferred = path_join(g_codegen.project_root, "toolchain");
    const std::string own = path_join(g_codegen.project_root, "toolchain");
    struct stat st;
    // The project's own toolchain folder is used only when no cache setting points elsewhere and
    // it is not a link, which would put the file outside the project. lstat is needed to see the
    // link itself. The file gets a leading dot there, but not in the temporary folder.
    if (preferred == own && !(::lstat(own.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) && mkdir_p(own))
      return copy_fits(out, size, path_join(own, std::string(".") + name));
  }
  const char* tmp = std::getenv("TMPDIR");
  return copy_fits(out, size, path_join((tmp && *tmp) ? tmp : "/tmp", name));
}

bool host_system_toolchain_ready() {
  // Shared by the steps below: first_of writes the name it found and the run_quiet right after it
  // uses that name, so each pair must stay together and in this order.
  char found[64];
  auto first_of = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (find_on_path(n, found, sizeof found)) return true;
    return false;
  };
  // The first name found decides. If python3 is on PATH but does not run, python is not tried and
  // the answer is false.
  if (!first_of({"python3", "python"}) || !run_quiet({found, "--version"})) return false;
  if (!first_of({"ninja"}) || !run_quiet({found, "--version"})) return false;
  if (!first_of({"cc", "gcc", "clang"}) || !run_quiet({found, "--version"})) return false;
  if (!first_of({"c++", "g++", "clang++"}) || !run_quiet({found, "--version"})) return false;
  return true;
}

bool toolchain_manifest_version(const char* text, char* out, size_t size) {
  if (out && size) out[0] = '\0';
  if (!text || !out || size == 0) return false;
  // A plain text search, not a JSON parse. The opening quote is part of the pattern, so a key such
  // as "schema_version" does not match.
  const char* key = std::strstr(text, "\"version\"");
  if (!key) return false;
  // Nine characters are skipped to get past the key with its quotes. In "version": "1.2.3" the
  // next quote opens the value, and the five characters up to the following quote are copied.
  const char* open = std::strchr(key + 9, '"');
  if (!open) return false;
  const char* close = std::strchr(open + 1, '"');
  if (!close) return false;
  const size_t n = static_cast<size_t>(close - open - 1);
  if (n == 0 || n > 63 || n + 1 > size) return false;
  std::memcpy(out, open + 1, n);
  out[n] = '\0';
  return true;
}

bool toolchain_version_acceptable(const char* installed, const char* minimum) {
  auto skip_v = [](const char* s) {
    // A leading "v" is dropped only before a digit, so "v1.2" reads as "1.2".
    if ((s[0] == 'v' || s[0] == 'V') && std::isdigit(static_cast<unsigned char>(s[1]))) return s + 1;
    return s;
  };
  const char* a = skip_v(installed ? installed : "");
  const char* b = skip_v(minimum ? minimum : "");
  auto component = [](const char*& s, unsigned long long* value) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    unsigned long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
      // The value stops growing once it exceeds 100000000000, so a very long run of digits cannot
      // overflow and wrap round to a small number.
      v = v > 100000000000ull ? v : v * 10 + static_cast<unsigned>(*s - '0');
      ++s;
    }
    *value = v;
    return true;
  };
  // Compares component by component as numbers, not text: "1.0.9" fails against "1.0.14" because 9
  // is below 14. "1.0" also fails against "1.0.0", as it runs out first, while "1.0.14-rc1" passes
  // against "1.0.14" because the minimum ends there.
  for (;;) {
    unsigned long long va = 0, vb = 0;
    const bool ha = component(a, &va);
    const bool hb = component(b, &vb);
    if (!hb) return true;   // the minimum has no component left
    if (!ha) return false;  // the installed version ran out first
    if (va > vb) return true;
    if (va < vb) return false;
    // Components end at their first non-digit; one "." joins them.
    if (*a == '.') ++a;
    if (*b == '.') ++b;
  }
}

// Runs the cheap checks before the costly ones: folder, manifest version, required files, then a
// real compile and link. The last step shows that clang and the linker work together, which their
// presence alone does not.
bool portable_toolchain_ready() {
  if (!resolve_toolchain_bin()) return false;
  const std::string bin = g_codegen.toolchain_bin;
  char root[1400];
  if (!dirname_copy(bin.c_str(), root, sizeof root)) return false;
  const char* min = std::getenv("DUSKFEN_TOOLCHAIN_MIN_VERSION");
  std::string minimum = (min && *min) ? min : "1.0.14";
  std::string lowered = minimum;
  for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // "0", "off" and "none" in any letter case switch off the version test, and the manifest is then
  // not opened at all.
  const bool skip_version = minimum == "0" || lowered == "off" || lowered == "none";
  if (!skip_version) {
    // The manifest's first 4095 bytes, from a regular file only.
    const std::string manifest = path_join(root, "duskfen-toolchain.json");
    const int fd = ::open(manifest.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char text[4096];
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_t got = 0;
      // A read may return fewer bytes than asked for, so it is repeated until the buffer is full
      // or the file ends. One byte stays free for the terminator set below.
      while (got < sizeof text - 1) {
        const ssize_t r = ::read(fd, text + got, sizeof text - 1 - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      n = static_cast<ssize_t>(got);
    } else {
      n = -1;
    }
    ::close(fd);
    if (n < 0) return false;
    text[n] = '\0';
    char version[64];
    if (!toolchain_manifest_version(text, version, sizeof version)) return false;
    if (!toolchain_version_acceptable(version, minimum.c_str())) return false;
  }
  const std::string cmake = path_join(bin, "cmake"), clang = path_join(bin, "clang"), lld = path_join(bin, "ld.lld");
  if (!path_is_file(cmake) || !cmake_path_runs(cmake) || !path_is_file(clang) || !path_is_file(lld)) return false;
  if (!run_quiet({clang, "--version"})) return false;
  char name[64], src[1400], exe[1400];
  // The process number in the name keeps two launchers probing at once from overwriting each
  // other's files.
  std::snprintf(name, sizeof name, "kestralon-tc-probe-%d.c", static_cast<int>(::getpid()));
  if (!toolchain_scratch_file(src, sizeof src, name)) return false;
  std::snprintf(name, sizeof name, "kestralon-tc-probe-%d", static_cast<int>(::getpid()));
  if (!toolchain_scratch_file(exe, sizeof exe, name)) return false;
  bool ok = false;
  // O_NOFOLLOW makes the open fail if the last part of the path is a link, so the probe text
  // cannot overwrite the link's target.
  const int fd = ::open(src, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    static const char kProbe[] = "int main(void) { return 0; }\n";
    const bool written = ::write(fd, kProbe, sizeof kProbe - 1) == static_cast<ssize_t>(sizeof kProbe - 1);
    ::close(fd);
    const char* path = std::getenv("PATH");
    // The toolchain's bin goes in front of the inherited PATH, so that its own ld.lld is found
    // before one installed on the system. The program built here is not run; a successful link is
    // enough.
    const std::vector<std::string> env = {"PATH=" + bin + (path && *path ? std::string(":") + path : "")};
    ok = written && run_quiet({clang, "-fuse-ld=lld", src, "-o", exe}, &env);
  }
  ::unlink(src);
  ::unlink(exe);
  return ok;
}

// ---- The toolchain callbacks of the launcher -----------------------------------------------------

int host_toolchain_is_ready() {
  if (!g_codegen.project_root[0]) return 0;
  // Each check that gets this far drops an earlier note, so it cannot outlast the state it
  // described.
  g_codegen.repair_note[0] = '\0';
  // Also fills the cmake field with the bare command name, so a successful check leaves it ready
  // for use.
  if (!find_on_path("cmake", g_codegen.cmake, sizeof g_codegen.cmake)) return 0;
  return cmake_path_runs(g_codegen.cmake) && host_system_toolchain_ready() ? 1 : 0;
}

// Installs nothing: it checks the tools and returns 1 when they are ready, or 0 with a message for
// the user. progress and error may be null, and the first two arguments are ignored.
int host_ensure_toolchain_with_progress(int32_t, const char*, char* error, size_t error_size,
                                        ZelvarLauncherCProgressFn progress, void* user) {
  if (error && error_size) error[0] = '\0';
  if (!g_codegen.project_root[0]) {
    if (error && error_size) std::snprintf(error, error_size, "Project root is not available.");
    return 0;
  }
  if (progress) progress(user, 0.02f, "Checking native build tools\xE2\x80\xA6");
  if (host_toolchain_is_ready()) return 1;
  if (error && error_size)
    std::snprintf(error, error_size,
                  "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your "
                  "package manager, then check tools again.");
  return 0;
}

int host_toolchain_update_available(char* current, size_t current_size, char* latest, size_t latest_size) {
  (void)std::getenv("DUSKFEN_TOOLCHAIN_SKIP_UPDATE");
  if (current && current_size) current[0] = '\0';
  if (latest && latest_size) latest[0] = '\0';
  // No update is ever reported; both texts are emptied so that the caller does not show old
  // contents.
  return 0;
}

// Returns null rather than an empty text when there is no note. The pointer leads into g_codegen,
// so the next readiness check can empty the text behind it.
const char* host_toolchain_repair_note() { return g_codegen.repair_note[0] ? g_codegen.repair_note : nullptr; }

// Assigning a fresh object restores every default, including the null configuration, so
// codegen_take_config has to be called again afterwards.
void codegen_host_reset_for_tests() { g_codegen = CodegenHostState{}; }
