/*
 * Runs a desktop dialog program as a child process and turns its exit code and printed line into a
 * result of 1, 0 or -1. The public pick functions funnel into run_pick, which joins the patterns,
 * chooses between zenity and kdialog, has the matching argument builder lay out the command line
 * and hands it to linux_spawn_capture. An open pick is then checked against the patterns again,
 * and a refused type brings up a warning box. The calls block until the dialog closes, and no
 * state is kept between them.
 */
#include "launcher/host/launcher_files.h"

#include <errno.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <string>
#include <vector>

#include "launcher/host/launcher_spawn.h"

namespace {

// The kind selects the flags and the default title; a folder pick passes no file filter to either
// program.
enum class Pick { kOpen, kSave, kFolder };

// An empty needle matches any non-empty text, and an empty hay matches nothing. strncasecmp stops
// at the terminator, so a needle longer than what is left of hay is not read past its end.
bool contains_ci(const char* hay, const char* needle) {
  const size_t n = std::strlen(needle);
  for (const char* p = hay; *p; ++p)
    if (strncasecmp(p, needle, n) == 0) return true;
  return false;
}

// Joins the patterns with spaces, so "*.cue" and "*.bin" give "*.cue *.bin". Null and empty
// entries are skipped, and with nothing to join the result is "*", which lets everything through.
std::string linux_append_patterns(const char* const* patterns, int count) {
  char text[256] = {};
  size_t used = 0;
  for (int i = 0; patterns && i < count; ++i) {
    if (!patterns[i] || !*patterns[i]) continue;
    const size_t n = std::strlen(patterns[i]) + (used ? 1 : 0);
    // n already counts the separating space, and >= keeps a byte for the terminator. The list ends
    // before the first pattern that does not fit, so a pattern is never passed on half written.
    if (used + n >= sizeof text) break;
    std::snprintf(text + used, sizeof text - used, "%s%s", used ? " " : "", patterns[i]);
    used += n;
  }
  return used ? std::string(text) : std::string("*");
}

std::string cut(const std::string& s, size_t bytes) { return s.size() > bytes ? s.substr(0, bytes) : s; }

// The escaped bytes are a dash in UTF-8, printed only when there is detail to follow. A null
// program stands for an empty argument list.
void fail_line(const char* program, const std::string& reason, const std::string& detail) {
  std::fprintf(stderr, "[launcher] file picker: %s %s; falling back to the built-in browser%s%s\n",
               program ? program : "(picker)", reason.c_str(), detail.empty() ? "" : " \xE2\x80\x94 ",
               detail.c_str());
}

// Runs args[0] with the rest as its arguments and waits for it. Returns 1 with the first line of
// its standard output in out, 0 when it exits with 1, and -1 after one log line for the other
// outcomes. out is written only when the result is 1.
int linux_spawn_capture(const std::vector<std::string>& args, char* out, size_t out_size) {
  const char* program = args.empty() ? nullptr : args[0].c_str();
  int po[2], pe[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copies made by adddup2 onto 1
  // and 2 do not carry the flag, so they are what the child writes to.
  if (::pipe2(po, O_CLOEXEC) != 0) {
    fail_line(program, "could not be piped", std::strerror(errno));
    return -1;
  }
  if (::pipe2(pe, O_CLOEXEC) != 0) {
    fail_line(program, "could not be piped", std::strerror(errno));
    ::close(po[0]), ::close(po[1]);
    return -1;
  }
  posix_spawn_file_actions_t fa;
  bool prepared = posix_spawn_file_actions_init(&fa) == 0;
  prepared = prepared && posix_spawn_file_actions_adddup2(&fa, po[1], 1) == 0 &&
             posix_spawn_file_actions_adddup2(&fa, pe[1], 2) == 0;
  if (!prepared) {
    fail_line(program, "could not be prepared", "");
    for (int fd : {po[0], po[1], pe[0], pe[1]}) ::close(fd);
    return -1;
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn call has
  // returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  LauncherChildEnv env(kLinuxSpawnDropPrefixes, kLinuxSpawnDropPrefixCount);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, so the message below is made
  // from rc.
  const int rc = program ? posix_spawnp(&pid, program, &fa, nullptr, argv.data(), env.envp()) : EINVAL;
  // The parent has to give up its write ends as well: while it held one, read would never report
  // the end of the output and the loop below would not finish.
  posix_spawn_file_actions_destroy(&fa);
  ::close(po[1]);
  ::close(pe[1]);
  if (rc != 0) {
    ::close(po[0]), ::close(pe[0]);
    fail_line(program, "could not be started", std::strerror(rc));
    return -1;
  }
  std::string so, se;
  pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
  bool done[2] = {false, false};
  // Both pipes are drained together. Reading one to its end first could leave the child blocked on
  // the other once that pipe is full.
  while (!done[0] || !done[1]) {
    // poll ignores a negative descriptor, so a finished pipe no longer wakes it; left in place,
    // its hang-up would be reported again at once on each turn.
    for (int i = 0; i < 2; ++i) fds[i].fd = done[i] ? -1 : (i ? pe[0] : po[0]);
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (done[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[1024];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::string& s = i ? se : so;
        const size_t cap = i ? 511 : 4095;
        // Bytes beyond the cap are read and dropped rather than left in the pipe, so a talkative
        // child can still run to its end.
        if (s.size() < cap) s.append(buf, std::min(static_cast<size_t>(n), cap - s.size()));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        done[i] = true;
      }
    }
  }
  ::close(po[0]);
  ::close(pe[0]);
  int status = 0;
  pid_t got;
  // A signal may interrupt the wait. It is repeated so that the child is reaped and status is
  // really filled in.
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got < 0) {
    fail_line(program, "could not be waited on", std::strerror(errno));
    return -1;
  }
  while (!se.empty() && std::strchr(" \t\r\n", se.back())) se.pop_back();
  char reason[64];
  if (WIFSIGNALED(status)) {
    std::snprintf(reason, sizeof reason, "was killed by signal %d", WTERMSIG(status));
    fail_line(program, reason, se);
    return -1;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) {
    // Only the first line counts: "/games/a.cue\n" gives "/games/a.cue". Without a line break the
    // whole output is taken.
    const std::string line = so.substr(0, so.find_first_of("\r\n"));
    if (!line.empty()) {
      std::snprintf(out, out_size, "%s", line.c_str());
      return 1;
    }
    fail_line(program, "exited 0 without printing a path", se);
    return -1;
  }
  // Both programs exit with 1 when the user cancels. That is an answer and not a failure, so
  // nothing is logged and run_pick does not try the other program.
  if (code == 1) return 0;
  std::snprintf(reason, sizeof reason, "exited %d", code);
  fail_line(program, reason, se);
  return -1;
}

// Builds zenity's command line. start is used for folder and save picks only, and have_patterns
// tells whether patterns came from the caller or are just the "*" stand-by.
std::vector<std::string> zenity_args(Pick kind, const char* title, const std::string& patterns, const char* filter,
                                     bool have_patterns, const char* start) {
  std::vector<std::string> a = {"zenity", "--file-selection"};
  if (kind == Pick::kFolder) {
    a.push_back("--directory");
    a.push_back(cut(std::string("--title=") + title, 639));
    // The trailing slash makes zenity open inside the folder instead of selecting it in its
    // parent; without a start folder this becomes "./".
    a.push_back(cut(std::string("--filename=") + (start && *start ? start : ".") + "/", 4199));
    return a;
  }
  if (kind == Pick::kSave) {
    a.push_back("--save");
    a.push_back("--confirm-overwrite");
    if (start && *start) a.push_back(cut(std::string("--filename=") + start, 4199));
  }
  a.push_back(cut(std::string("--title=") + title, 639));
  // zenity wants the label first: "Discs" with "*.cue *.bin" becomes "--file-filter=Discs | *.cue
  // *.bin".
  if (filter && *filter)
    a.push_back(cut(std::string("--file-filter=") + filter + " | " + patterns, 767));
  else
    a.push_back(cut("--file-filter=" + patterns, 767));
  if (!have_patterns) a.push_back("--file-filter=All files | *");
  return a;
}

// Builds kdialog's command line, where the start path is a positional argument and must come
// before the filter. "." takes its place when there is none, since leaving it out would make the
// filter the start path.
std::vector<std::string> kdialog_args(Pick kind, const char* title, const std::string& patterns, const char* filter,
                                      const char* start) {
  if (kind == Pick::kFolder)
    return {"kdialog", "--getexistingdirectory", cut(start && *start ? start : ".", 4095), "--title", cut(title, 511)};
  std::vector<std::string> a = {"kdialog", kind == Pick::kSave ? "--getsavefilename" : "--getopenfilename",
                                kind == Pick::kSave && start && *start ? cut(start, 4095) : std::string(".")};
  // The order is the reverse of zenity's, patterns before label: "*.cue *.bin | Discs".
  a.push_back(cut(filter && *filter ? patterns + " | " + filter : patterns, 767));
  a.push_back("--title");
  a.push_back(cut(title, 511));
  return a;
}

// Shared by all the pickers. out is emptied first and again unless the result is 1, so a caller
// never finds an old path there after a cancel or a failure.
int run_pick(Pick kind, const char* title, const char* const* patterns, int count, const char* filter,
             const char* start, char* out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = '\0';
  const char* def = kind == Pick::kOpen ? "Select file" : kind == Pick::kSave ? "Save file" : "Select folder";
  if (!title || !*title) title = def;
  const std::string joined = linux_append_patterns(patterns, count);
  bool have = false;
  for (int i = 0; patterns && i < count; ++i) have = have || (patterns[i] && *patterns[i]);
  const bool zen = linux_have_cmd("zenity"), kde = linux_have_cmd("kdialog");
  const bool prefer_kde = linux_desktop_prefers_kdialog();
  int r = -1;
  // The desktop's own program goes first, and the other one is tried only after -1. A cancel (0)
  // ends the pick, or the user would have to dismiss a second dialog. With neither program found,
  // r stays -1 and nothing is started.
  if (prefer_kde && kde) {
    r = linux_spawn_capture(kdialog_args(kind, title, joined, filter, start), out, out_size);
    if (r == -1 && zen) r = linux_spawn_capture(zenity_args(kind, title, joined, filter, have, start), out, out_size);
  } else {
    if (zen) r = linux_spawn_capture(zenity_args(kind, title, joined, filter, have, start), out, out_size);
    if (r == -1 && kde && !prefer_kde) r = linux_spawn_capture(kdialog_args(kind, title, joined, filter, start), out, out_size);
  }
  if (r != 1) out[0] = '\0';
  return r;
}

// The desktop's warning box for a refused file type: zenity's warning, or
// kdialog's where that is the desktop's program or the only one there.
void warn_type(const char* title) {
  static const char kText[] =
      "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
      "discs, select the .cue sheet).";
  const bool zen = linux_have_cmd("zenity"), kde = linux_have_cmd("kdialog");
  std::vector<std::string> args;
  if (kde && (!zen || linux_desktop_prefers_kdialog()))
    args = {"kdialog", "--title", cut(title, 511), "--sorry", kText};
  else if (zen)
    args = {"zenity", "--warning", cut(std::string("--title=") + title, 639), std::string("--text=") + kText};
  else
    return;
  // The box only informs: it is waited for, and how it ends means nothing.
  std::vector<char*> argv;
  // Taken only now that args is complete: assigning to it later would leave these pointers
  // dangling.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return;
  // Input and output go to /dev/null because nothing here reads an answer; standard error stays
  // the launcher's own.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  LauncherChildEnv env(kLinuxSpawnDropPrefixes, kLinuxSpawnDropPrefixCount);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.envp());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Looks for an executable name in the PATH folders, in the way posix_spawnp will later find it.
bool linux_have_cmd(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path || !name || !*name) return false;
  char copy[4096];
  // strtok_r writes terminators into its text, and the string from getenv is the live environment,
  // so a copy is split.
  std::snprintf(copy, sizeof copy, "%s", path);
  char* save = nullptr;
  for (char* dir = strtok_r(copy, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
    char full[512];
    const int n = std::snprintf(full, sizeof full, "%s/%s", dir, name);
    if (n > 0 && n < static_cast<int>(sizeof full) && ::access(full, X_OK) == 0) return true;
  }
  return false;
}

// The session variable decides when it is set and not empty; only otherwise is the current-desktop
// one read. "plasma" or "KDE" in any case counts, "ubuntu:GNOME" does not.
bool linux_desktop_prefers_kdialog() {
  const char* d = std::getenv("XDG_SESSION_DESKTOP");
  if (!d || !*d) d = std::getenv("XDG_CURRENT_DESKTOP");
  return d && (contains_ci(d, "KDE") || contains_ci(d, "plasma") || contains_ci(d, "LXQt"));
}

bool launcher_native_file_picker_available() { return linux_have_cmd("zenity") || linux_have_cmd("kdialog"); }

// Compares the last extension of the file name, ignoring case: "/g/Disc.CUE" passes "*.cue". Only
// "*", "*.*" and the "*.ext" form are understood, and an empty list allows nothing, which is why
// launcher_try_pick_file skips the check when it has no patterns.
bool launcher_pick_type_allowed(const char* path, const char* const* patterns, int count) {
  if (!path) return false;
  const char* slash = std::strrchr(path, '/');
  // The dot is looked for after the last slash, so the folder in "/games.d/rom" does not lend the
  // file an extension.
  const char* name = slash ? slash + 1 : path;
  const char* dot = std::strrchr(name, '.');
  for (int i = 0; patterns && i < count; ++i) {
    const char* p = patterns[i];
    if (!p) continue;
    if (!std::strcmp(p, "*") || !std::strcmp(p, "*.*")) return true;
    if (p[0] == '*' && p[1] == '.' && p[2] && dot && strcasecmp(p + 2, dot + 1) == 0) return true;
  }
  return false;
}

// The dialog's filter does not bind what it returns, so the path is checked here. A refused type
// is reported as 0, not -1, so the caller does not go on to open the built-in browser.
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_text,
                           char* out, size_t out_size) {
  const int r = run_pick(Pick::kOpen, title, patterns, count, filter_text, nullptr, out, out_size);
  bool any = false;
  for (int i = 0; patterns && i < count; ++i) any = any || patterns[i];
  if (r == 1 && any && !launcher_pick_type_allowed(out, patterns, count)) {
    warn_type(title && *title ? title : "Select file");
    out[0] = '\0';
    return 0;
  }
  return r;
}

// Unlike an open pick, the chosen name is returned without a type check.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_text,
                                char* out, size_t out_size) {
  return run_pick(Pick::kSave, title, patterns, count, filter_text, nullptr, out, out_size);
}

int launcher_try_pick_save_file_as(const char* title, const char* const* patterns, int count, const char* filter_text,
                                   const char* start_path, char* out, size_t out_size) {
  return run_pick(Pick::kSave, title, patterns, count, filter_text, start_path, out, out_size);
}

int launcher_try_pick_folder_in(const char* title, const char* start, char* out, size_t out_size) {
  return run_pick(Pick::kFolder, title, nullptr, 0, nullptr, start, out, out_size);
}

int launcher_try_pick_folder(const char* title, char* out, size_t out_size) {
  return launcher_try_pick_folder_in(title, nullptr, out, out_size);
}

// The bool forms fold cancel and failure into false. A caller that must know when to show the
// built-in browser needs the launcher_try_ functions.
bool launcher_pick_rom(char* out, size_t out_size) {
  return launcher_try_pick_file("Select game file", nullptr, 0, nullptr, out, out_size) == 1;
}
bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_text,
                        char* out, size_t out_size) {
  return launcher_try_pick_file(title, patterns, count, filter_text, out, out_size) == 1;
}
bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_text,
                             char* out, size_t out_size) {
  return launcher_try_pick_save_file(title, patterns, count, filter_text, out, out_size) == 1;
}
bool launcher_pick_folder(const char* title, char* out, size_t out_size) {
  return launcher_try_pick_folder(title, out, out_size) == 1;
}

// Unset, empty, "0" and "false" leave the test off. Otherwise it opens a real dialog and blocks
// until that is closed.
bool launcher_file_picker_selftest() {
  const char* v = std::getenv("ZELVAR_UI_PICKER_SELFTEST");
  if (!v || !*v || !std::strcmp(v, "0") || !std::strcmp(v, "false")) return false;
  const bool available = launcher_native_file_picker_available();
  std::printf("[picker-selftest] native_available=%d\n", available ? 1 : 0);
  // Flushed before the dialog opens, so the first line can be read while the test is waiting.
  std::fflush(stdout);
  char path[4096] = {};
  const int r = available ? launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path) : -1;
  std::printf("[picker-selftest] result=%d path=[%s]\n", r, path);
  std::printf("[picker-selftest] builtin_fallback=%s\n", r == -1 ? "yes" : "no");
  std::fflush(stdout);
  return true;
}
