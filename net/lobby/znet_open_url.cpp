// The browser opener: tries xdg-open, gio, sensible-browser and wslview
// along PATH; each runs as a grandchild re-parented away from the program,
// and a watcher reports its exit status through a pipe.
#include "net/lobby/znet_open_url.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* linux_openers[] = {"xdg-open", "gio", "sensible-browser", "wslview"};

// Each entry ends in '=' so that a prefix match means the whole variable name.
// GST_PLUGIN_SYSTEM_PATH= therefore does not cover GST_PLUGIN_SYSTEM_PATH_1_0=, which has its own
// entry.
constexpr const char* appimage_drop[] = {
    "LD_LIBRARY_PATH=",  "LD_PRELOAD=",          "LD_AUDIT=",        "GTK_PATH=",
    "GTK_EXE_PREFIX=",   "GTK_DATA_PREFIX=",     "GTK_IM_MODULE_FILE=", "GDK_PIXBUF_MODULE_FILE=",
    "GDK_PIXBUF_MODULEDIR=", "GIO_MODULE_DIR=",   "GSETTINGS_SCHEMA_DIR=", "GST_PLUGIN_SYSTEM_PATH=",
    "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH=", "QT_PLUGIN_PATH=", "QML2_IMPORT_PATH=",
    "QML_IMPORT_PATH=",  "FONTCONFIG_FILE=",     "FONTCONFIG_PATH=", "PYTHONHOME=",
    "PYTHONPATH=",       "PERLLIB=",             "PERL5LIB=",        "APPDIR=",
    "APPIMAGE=",         "ARGV0=",               "OWD=",             "ZELVAR_HOST_LD_LIBRARY_PATH="};

bool find_opener(const char* name, std::string* path) {
  const char* env = std::getenv("PATH");
  const std::string dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // `end` is at most dirs.size(), so the step to end + 1 goes past it after the last directory and
  // ends the loop. Empty PATH entries are skipped and not taken as the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) {
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (candidate.size() <= 4095 && ::access(candidate.c_str(), X_OK) == 0) {
        *path = candidate;
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

// Returns true when the opener exited with 0 or is still running after two seconds. The caller
// waits only for the short-lived first child and then for the pipe, never for the opener itself.
bool launch(const std::string& program, const char* url, char** env, bool gio_form) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  // The write end must close on exec, or the opener and the browser it starts would inherit it and
  // keep the pipe open.
  if (::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  // Everything the children need is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  if (gio_form) argv.push_back(const_cast<char*>("open"));
  argv.push_back(const_cast<char*>(url));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    ::close(fds[0]);
    const pid_t watcher = ::fork();
    if (watcher < 0) {
      const int32_t failed = -1;
      (void)!::write(fds[1], &failed, sizeof failed);
      ::_exit(127);
    }
    // The first child exits at once, so the parent can reap it without delay and the watcher is
    // re-parented. The opener is then the watcher's child to reap, and this program is left with
    // no zombie.
    if (watcher > 0) ::_exit(0);
    const pid_t opener = ::fork();
    if (opener == 0) {
      ::execve(program.c_str(), argv.data(), env);
      ::_exit(127);
    }
    // -1 stands for a fork that failed or an opener ended by a signal. A failed execve arrives as
    // exit status 127, so both count as failure in the parent.
    int32_t result = -1;
    if (opener > 0) {
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(opener, &status, 0);
      } while (r < 0 && errno == EINTR);
      if (r == opener && WIFEXITED(status)) result = WEXITSTATUS(status);
    }
    (void)!::write(fds[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  // A non-zero status here means the first child could not fork the watcher, so no opener was
  // started.
  if (r != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(fds[0]);
    return false;
  }
  pollfd p{fds[0], POLLIN, 0};
  int pr;
  do {
    pr = ::poll(&p, 1, 2000);
  } while (pr < 0 && errno == EINTR);
  bool ok;
  if (pr < 0) {
    ok = false;
  } else if (pr == 0) {
    ok = true;  // still running, as openers are while a browser starts
  } else {
    int32_t value = -1;
    // If the watcher dies without writing, poll wakes on the hang-up and read returns 0 bytes,
    // which fails the size test.
    ok = ::read(fds[0], &value, sizeof value) == ssize_t(sizeof value) && value == 0;
  }
  ::close(fds[0]);
  return ok;
}

}  // namespace

int znet_open_url(const char* url) {
  if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
    std::fprintf(stderr, "znet_account: refusing to open a non-http(s) URL\n");
    return 0;
  }
  // `env_list` holds pointers into the strings of `built`, so `built` must be complete before line
  // pointers are taken (growth may move the strings) and must live until the last launch.
  std::vector<std::string> built;
  std::vector<char*> env_list;
  char** env = environ;
  const char* host_lib = std::getenv("ZELVAR_HOST_LD_LIBRARY_PATH");
  if (std::getenv("APPIMAGE") || std::getenv("APPDIR") || host_lib) {
    for (char** e = environ; e && *e; ++e) {
      bool drop = false;
      for (const char* prefix : appimage_drop)
        if (std::strncmp(*e, prefix, std::strlen(prefix)) == 0) drop = true;
      if (!drop) built.emplace_back(*e);
    }
    // The inherited LD_LIBRARY_PATH was dropped above, so the host's value can be added without
    // leaving two entries of the same name.
    if (host_lib && host_lib[0]) built.push_back(std::string("LD_LIBRARY_PATH=") + host_lib);
    for (std::string& s : built) env_list.push_back(&s[0]);
    env_list.push_back(nullptr);
    env = env_list.data();
  }
  const bool wsl = std::getenv("WSL_INTEROP") != nullptr;
  std::string path;
  // Under WSL wslview is tried first, and the loop below then skips it so that it is not run
  // twice.
  if (wsl && find_opener("wslview", &path)) {
    if (launch(path, url, env, false)) return 1;
    std::fprintf(stderr, "znet_account: wslview failed; trying another browser opener\n");
  }
  for (const char* name : linux_openers) {
    if (wsl && std::strcmp(name, "wslview") == 0) continue;
    if (!find_opener(name, &path)) continue;
    // gio takes a subcommand, so it is run as `gio open URL`; the other openers get the address as
    // their only argument.
    if (launch(path, url, env, std::strcmp(name, "gio") == 0)) return 1;
    std::fprintf(stderr, "znet_account: %s failed; trying another browser opener\n", name);
  }
  std::fprintf(stderr, "znet_account: could not launch a browser; visit:\n  %s\n", url);
  return 0;
}
