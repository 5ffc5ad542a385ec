// Generator runs: the child-process runner, the --json-progress line
// protocol, the generate and rebuild steps, and the headless progress
// printer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "launcher/codegen_host_internal.h"
#include "launcher/progress_text.h"

// Runs the external generator as a child process and turns its output into progress reports, error
// text and state in the shared g_codegen. The generate and rebuild steps check their
// preconditions, build an argument list and hand it to run_cli_posix, which spawns the child,
// reads its merged output through read_run_lines and reaps it. Each line passes through
// handle_cli_line, which forwards progress and remembers the text that cli_failure_text may need
// later. The running child's process group sits in one atomic, so another thread can cancel the
// run while the caller is blocked in it. host_prepare_progress stands at the listening end and
// prints reports as plain lines on stdout.
extern char** environ;

namespace {

// The process group of the running child, 0 when none runs.
std::atomic<pid_t> s_running_group{0};

// Formats into the caller's buffer and does nothing when it is null or has no size, so callers
// pass their own error arguments through unchecked. A text that vsnprintf had to shorten may end
// inside a UTF-8 sequence, which the trim then removes.
void set_error(char* error, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void set_error(char* error, size_t size, const char* fmt, ...) {
  if (!error || size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(error, size, fmt, ap);
  va_end(ap);
  trim_incomplete_utf8(error);
}

// Copies at most size - 1 bytes of `text`, never cutting a UTF-8 sequence.
void copy_text(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
  trim_incomplete_utf8(out);
}

// The first letter is left off some words so that one entry matches both cases: "rror" finds
// "Error" and "error", "ailed" finds "Failed" and "failed". The match is on substrings anywhere in
// the text.
bool contains_failure_word(const char* text) {
  for (const char* w : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
    if (std::strstr(text, w)) return true;
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at p; -1 when they are not there.
long hex4(const char* p) {
  // The loop stops at the first byte that is not a hexadecimal digit, and the terminating NUL is
  // one, so a short string is never read past its end.
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Writes one to four bytes without a terminator and returns how many, so `out` must hold four. For
// example 0x20AC lies below 0x10000 and becomes the three bytes E2 82 AC.
size_t utf8_encode(unsigned long cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

// Removes a multi-byte character that was cut at the end of the text and leaves a complete one
// alone. Text ending in E2 80 has one continuation byte where the lead E2 needs two, so it is cut
// at E2; text ending in E2 80 94 has both and stays.
void trim_incomplete_utf8(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  if (n == 0) return;
  // Look back over at most three continuation bytes for the lead byte.
  size_t i = n;
  int cont = 0;
  while (i > 0 && cont < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++cont;
  }
  // Nothing but continuation bytes was found back to the start, so there is no lead byte to judge
  // and the text stays as it is.
  if (i == 0) return;
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  int need = 0;
  if ((lead & 0xE0) == 0xC0)
    need = 1;
  else if ((lead & 0xF0) == 0xE0)
    need = 2;
  else if ((lead & 0xF8) == 0xF0)
    need = 3;
  else
    return;  // an ASCII byte (or a stray byte) ends the text
  if (cont < need) text[i - 1] = '\0';
}

// Looks for the first "key":" in the line by plain text search rather than parsing, so a space
// after the colon means no match, and nesting is not considered. Returns 1 only when at least one
// byte was stored: a missing key and an empty value both give 0 and an empty `out`. A value too
// long for `out` is shortened and still counts as found.
int json_get_string(const char* line, const char* key, char* out, size_t size) {
  if (out && size) out[0] = '\0';
  if (!line || !key || !out || size == 0) return 0;
  const std::string needle = std::string("\"") + key + "\":\"";
  const char* p = std::strstr(line, needle.c_str());
  if (!p) return 0;
  p += needle.size();
  size_t n = 0;
  auto put = [&](const char* bytes, size_t count) {
    // Stores a whole unit or nothing, keeping one byte for the terminator, so the encoded form of
    // an escape is never split when space runs out.
    if (n + count + 1 > size) return false;
    std::memcpy(out + n, bytes, count);
    n += count;
    return true;
  };
  while (*p && *p != '"') {
    char buf[4];
    size_t len = 0;
    if (*p != '\\') {
      buf[0] = *p++;
      len = 1;
    } else {
      ++p;
      const char e = *p;
      // The line ends right after a backslash; stepping further would pass the terminator.
      if (!e) break;
      if (e == 'u') {
        const long cp = hex4(p + 1);
        // Without four digits after it, the 'u' is kept as an ordinary letter and the bytes that
        // follow are read as normal text.
        if (cp < 0) {
          buf[0] = 'u';
          len = 1;
          ++p;
        } else if (cp >= 0xD800 && cp <= 0xDBFF && p[5] == '\\' && p[6] == 'u' && hex4(p + 7) >= 0xDC00 &&
                   hex4(p + 7) <= 0xDFFF) {
          const unsigned long full = 0x10000ul + ((static_cast<unsigned long>(cp) - 0xD800) << 10) +
                                     (static_cast<unsigned long>(hex4(p + 7)) - 0xDC00);
          len = utf8_encode(full, buf);
          p += 11;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
          // Half of a surrogate pair on its own has no valid UTF-8 form, so a question mark takes
          // its place.
          buf[0] = '?';
          len = 1;
          p += 5;
        } else if (cp < 32) {
          buf[0] = ' ';
          len = 1;
          p += 5;
        } else {
          len = utf8_encode(static_cast<unsigned long>(cp), buf);
          p += 5;
        }
      } else {
        // Escaped line breaks and tabs turn into spaces, which keeps a message on one line; an
        // escaped quote, backslash or slash stands for itself.
        buf[0] = (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') ? ' ' : e;
        len = 1;
        ++p;
      }
    }
    if (!put(buf, len)) break;
  }
  out[n] = '\0';
  return n > 0 ? 1 : 0;
}

// Returns -1 when there is no number, the same value the progress path uses for "text only,
// position unchanged". The number itself is not checked for range here.
float json_get_pct(const char* line) {
  const char* p = line ? std::strstr(line, "\"pct\":") : nullptr;
  if (!p) return -1.0f;
  p += 6;
  while (*p == ' ') ++p;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  if (end == p) return -1.0f;
  return static_cast<float>(v);
}

// Sorts one output line: a leading '{' marks a protocol event, anything else is plain text from
// the tool or the programs it starts. Either kind can update last_line and failure, from which the
// error text is built if the run fails.
void handle_cli_line(const char* line, CliRunLines* run, ZelvarLauncherCProgressFn progress, void* user) {
  if (!line || !run) return;
  if (line[0] == '{') {
    char event[64];
    json_get_string(line, "event", event, sizeof event);
    if (std::strcmp(event, "result") == 0) {
      char bin[1400];
      if (json_get_string(line, "toolchain_bin", bin, sizeof bin) && path_is_dir(bin) &&
          copy_fits(g_codegen.generator_bin, sizeof g_codegen.generator_bin, bin)) {
        char parent[1400];
        // Child processes are spawned with this process's environment, so runs started later see
        // the variable.
        if (dirname_copy(bin, parent, sizeof parent)) ::setenv("KESTRALON_TOOLCHAIN_DIR", parent, 1);
      }
    } else if (std::strcmp(event, "phase") == 0) {
      if (progress) {
        char message[240], phase[64];
        const char* text = nullptr;
        if (json_get_string(line, "message", message, sizeof message))
          text = message;
        else if (json_get_string(line, "phase", phase, sizeof phase))
          text = phase;
        progress(user, json_get_pct(line), text);
      }
    } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
      char message[480];
      // The -1 shows the message without moving the position or starting a new step in
      // relay_progress.
      if (progress && json_get_string(line, "message", message, sizeof message)) progress(user, -1.0f, message);
    }
    // Once set, the flag holds for the rest of the run; run_cli_posix copies it to g_codegen after
    // the child has ended.
    if (std::strstr(line, "\"event\":\"error\"") && std::strstr(line, "\"refused_given_disc\":true"))
      run->refused = true;
    char message[480];
    if (!json_get_string(line, "message", message, sizeof message)) return;
    copy_text(run->last_line, sizeof run->last_line, message);
    // An error event's message is taken as the failure whatever its wording, while other messages
    // must contain a failure word. The latest match wins in both cases.
    if (std::strcmp(event, "error") == 0) {
      copy_text(run->failure, sizeof run->failure, message);
      return;
    }
    if (contains_failure_word(message)) copy_text(run->failure, sizeof run->failure, message);
    return;
  }
  // A blank line must not wipe out the last useful text.
  if (!line[0]) return;
  copy_text(run->last_line, sizeof run->last_line, line);
  if (contains_failure_word(line)) copy_text(run->failure, sizeof run->failure, line);
}

void cli_failure_text(long status, bool signalled, const CliRunLines& run, const char* label, char* error,
                      size_t error_size) {
  // The last line that looked like a failure explains more than whatever happened to be printed
  // last, so last_line is only the fallback.
  const char* detail = run.failure[0] ? run.failure : run.last_line;
  // A child ended by a signal has no exit code of its own and is reported as 1, so it cannot be
  // taken for the disc verification result, which is exit code 3.
  if (signalled) status = 1;
  if (status == 3 && !signalled) {
    if (detail[0])
      set_error(error, error_size, "Disc verification failed: %s", detail);
    else
      set_error(error, error_size, "Disc verification failed (wrong dump).");
    return;
  }
  if (detail[0])
    set_error(error, error_size, "%s failed (exit %ld): %s", label, status, detail);
  else
    set_error(error, error_size, "%s failed (exit %ld).", label, status);
}

namespace {

double now_seconds() { return progress_clock_seconds(); }

// The last step a run reported, heard by the caller's progress callback.
struct StepRelay {
  ZelvarLauncherCProgressFn progress = nullptr;
  void* user = nullptr;
  // Stays negative until the first report with a position, which also keeps the heartbeat quiet
  // until then.
  float fraction = -1.0f;
  std::string text;
  double step_started = 0.0;
};

// Notes the current step on the way to the caller's callback. The step clock restarts only when
// the text or the fraction changes, so a repeated report does not reset the time shown. Reports
// with a negative fraction pass through without touching the step.
void relay_progress(void* user, float fraction, const char* text) {
  StepRelay* r = static_cast<StepRelay*>(user);
  if (fraction >= 0.0f) {
    const std::string now = text ? text : "";
    if (now != r->text || fraction != r->fraction) r->step_started = now_seconds();
    r->fraction = fraction;
    r->text = now;
  }
  if (r->progress) r->progress(r->user, fraction, text);
}

// Reads the run's output line by line until it closes. A step that prints
// nothing for a while (a long compile) is told again every heartbeat, with
// its time so far, so that a player never watches a silent minute (the
// listener adds its estimate of what is left).
void read_run_lines(int fd, CliRunLines* run, ZelvarLauncherCProgressFn progress, void* user) {
  StepRelay relay;
  relay.progress = progress;
  relay.user = user;
  relay.step_started = now_seconds();
  // Kept apart from the step clock: any output or heartbeat moves last_heard, but only a new step
  // moves step_started.
  double last_heard = relay.step_started;
  std::string pending;
  char chunk[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout wakes the loop four times a second even when the child is silent, which is what
    // gives the heartbeat its chance to run.
    const int ready = ::poll(&p, 1, 250);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero means that every holder of the pipe's write end has closed it, including processes
      // the child started that inherited its output.
      if (n <= 0) break;
      pending.append(chunk, static_cast<size_t>(n));
      std::size_t end;
      // Complete lines are taken out one by one and an unfinished tail waits for the next read.
      // The size limit keeps output without any newline from growing the buffer without end.
      while ((end = pending.find('\n')) != std::string::npos || pending.size() >= 16383) {
        // A longer line arrives as several.
        const std::size_t take = end == std::string::npos ? 16383 : end;
        std::string line = pending.substr(0, take);
        // A line that ended in a newline drops that byte too; a piece cut at the size limit has
        // none to drop.
        pending.erase(0, end == std::string::npos ? take : take + 1);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        handle_cli_line(line.c_str(), run, progress ? relay_progress : nullptr, &relay);
      }
      last_heard = now_seconds();
      continue;
    }
    const double now = now_seconds();
    // Nothing to tell before the first step, nor once the run said it is
    // complete (what is left is the process ending).
    if (!progress || relay.fraction < 0.0f || relay.fraction >= 1.0f ||
        (now - last_heard) * 1000.0 < g_codegen.heartbeat_ms)
      continue;
    // Counts as hearing something, so the next heartbeat comes a full interval later and not on
    // the next wake-up.
    last_heard = now;
    const std::string text =
        relay.text + " \xE2\x80\x94 " + progress_duration_text(now - relay.step_started) + " in this step";
    // Calls the listener directly. Through relay_progress the altered text would look like a new
    // step and restart the very clock it shows.
    progress(user, relay.fraction, text.c_str());
  }
  // The last line may come without a newline before the output closes, and it is often the one
  // that explains a failure.
  if (!pending.empty()) {
    while (!pending.empty() && pending.back() == '\r') pending.pop_back();
    handle_cli_line(pending.c_str(), run, progress ? relay_progress : nullptr, &relay);
  }
}

}  // namespace

// Blocks until the child has closed its output and been reaped. Returns 1 only for exit code 0;
// otherwise `error` holds the reason. `progress` may be null, and the output is then still read
// for the failure text.
int run_cli_posix(const std::vector<std::string>& argv, ZelvarLauncherCProgressFn progress, void* user,
                  char* error, size_t error_size, const char* label) {
  if (error && error_size) error[0] = '\0';
  // Both results are reset first, so after a failed spawn the caller does not read those of an
  // earlier run. -1 means that no exit code was obtained.
  g_codegen.last_exit = -1;
  g_codegen.refused_given_disc = false;
  if (argv.empty()) {
    set_error(error, error_size, "Failed to spawn %s: %s", label, std::strerror(EINVAL));
    return 0;
  }
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other programs started meanwhile; the copies that
  // dup2 makes for the child's output do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    set_error(error, error_size, "pipe() failed: %s", std::strerror(errno));
    return 0;
  }
  std::vector<char*> args;
  // The pointers borrow from argv's strings, which stay unchanged until the spawn has returned.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams share one pipe, so plain error output reaches handle_cli_line along with the
  // protocol lines.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The child leads a process group of its own, so that everything it
  // starts can be ended together when the launcher closes under it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 asks for a group numbered like the child's own pid, which is why the pid can be stored
  // below as the group to signal.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  // The write end is closed next whether or not the spawn worked: while this process held it open,
  // reading would never reach the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawnp returns its error number directly, so rc is used here and not errno.
    set_error(error, error_size, "Failed to spawn %s: %s", label, std::strerror(rc));
    return 0;
  }
  s_running_group.store(pid);
  CliRunLines run;
  // The output must be drained before waiting. A child blocked on a full pipe would never exit,
  // and waitpid would never return.
  read_run_lines(fds[0], &run, progress, user);
  ::close(fds[0]);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Clearing this after the child is reaped also tells a waiting cancel call that the run is over.
  s_running_group.store(0);
  if (waited < 0) {
    set_error(error, error_size, "waitpid failed: %s", std::strerror(errno));
    return 0;
  }
  g_codegen.refused_given_disc = run.refused;
  const bool signalled = !WIFEXITED(status);
  g_codegen.last_exit = signalled ? 1 : WEXITSTATUS(status);
  if (!signalled && WEXITSTATUS(status) == 0) return 1;
  cli_failure_text(g_codegen.last_exit, signalled, run, label, error, error_size);
  return 0;
}

// Meant for a different thread from the one inside run_cli_posix, since only that function clears
// the group this one waits on. It asks with SIGTERM, waits up to 40 times 50 ms, about two
// seconds, and then sends SIGKILL to the whole group.
void kestralon_codegen_host_cancel_running() {
  const pid_t group = s_running_group.load();
  // With 0 the negated value would address the launcher's own process group, so no signal may be
  // sent then.
  if (group <= 0) return;
  ::kill(-group, SIGTERM);
  // A child that ignores the request is ended after a short grace.
  for (int i = 0; i < 40 && s_running_group.load() == group; ++i) {
    struct timespec ts = {0, 50 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
  }
  // Comparing with the stored group leaves a finished run alone, and also a different one started
  // in the meantime.
  if (s_running_group.load() == group) ::kill(-group, SIGKILL);
}

bool host_preflight_project_root(char* error, size_t error_size) {
  const std::string probe = path_join(g_codegen.project_root, ".kestralon_write_probe");
  // Creating a real file tests what the later steps need. O_NOFOLLOW makes the open fail on a
  // symbolic link of that name, so the truncation cannot hit the file it points to.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    set_error(error, error_size,
              "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
              "folder) or fix its permissions, then retry.",
              g_codegen.project_root);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

void host_write_generate_stamp() {
  char text[32];
  std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(std::time(nullptr)));
  // Holds the time in whole seconds and a newline. The outcome of the write is not looked at, so a
  // missing stamp does not fail a finished generate.
  psx::atomic_write_file(path_join(g_codegen.project_root, ".kestralon_last_generate"), std::string(text), nullptr);
}

namespace {

// Python, once more after the toolchain check when it is missing; false with
// the error text.
bool python_for_run(char* error, size_t error_size, ZelvarLauncherCProgressFn progress, void* user) {
  g_codegen.toolchain_bin[0] = '\0';
  if (find_python()) return true;
  if (!host_ensure_toolchain_with_progress(0, nullptr, error, error_size, progress, user)) return false;
  g_codegen.toolchain_bin[0] = '\0';
  if (find_python()) return true;
  set_error(error, error_size,
            "No usable Python. Install the portable toolchain step (includes CPython under python/), or set "
            "DUSKFEN_PYTHON.");
  return false;
}

void record_disc_set(ZelvarLauncherCProgressFn progress, void* user) {
  // A single disc needs no set. Every early return here is silent, because the generate run goes
  // ahead with the boot disc in any case.
  if (g_codegen.wizard_disc_count <= 1 || !g_codegen.python[0] || !g_codegen.cli_path[0]) return;
  char folder[1100];
  if (!dirname_copy(g_codegen.cli_path, folder, sizeof folder)) return;
  const std::string script = path_join(folder, "tools/new_project_layout/update_disc_set.py");
  if (!path_is_file(script)) return;
  std::vector<std::string> argv = {g_codegen.python, script, "--game-toml", g_codegen.game_toml};
  size_t total = 0;
  for (const std::string& a : argv) total += a.size() + 1;
  for (int i = 0; i < g_codegen.wizard_disc_count; ++i) {
    // One empty slot drops the whole recording, so a partial set is never passed on.
    if (!g_codegen.wizard_discs[i][0]) return;
    argv.emplace_back(g_codegen.wizard_discs[i]);
    total += argv.back().size() + 1;
  }
  // The total counts each argument plus one byte for its terminator; a set that goes over is
  // skipped as a whole, not shortened.
  if (total > 4095) return;
  if (progress) progress(user, 0.03f, "Recording the disc set\xE2\x80\xA6");
  char ignored[256];
  // Runs without a listener, and its failure shows only as a progress message. It also sets
  // last_exit and refused_given_disc, so it has to come before the generate run, which resets them
  // for its own outcome.
  if (!run_cli_posix(argv, nullptr, nullptr, ignored, sizeof ignored, "disc set"))
    if (progress) progress(user, 0.03f, "Could not record every disc \xE2\x80\x94 continuing with the boot disc.");
}

std::string last_path_component(const char* path) {
  const std::string p = path ? path : "";
  // Both slash styles count as separators: "gen/out\\a.c" gives "a.c". A path that ends in a
  // separator gives an empty string.
  const size_t sep = p.find_last_of("/\\");
  return sep == std::string::npos ? p : p.substr(sep + 1);
}

}  // namespace

// Expects a non-null disc, which host_prepare_generate checks before calling; the path goes
// straight into the argument list. On success `out` receives that same disc path.
int host_generate_body(const char* disc, char* out, size_t out_size, char* error, size_t error_size,
                       ZelvarLauncherCProgressFn progress, void* user) {
  if (out && out_size) out[0] = '\0';
  if (!python_for_run(error, error_size, progress, user)) return 0;
  if (progress) progress(user, 0.02f, "Starting kestralon generate\xE2\x80\xA6");
  record_disc_set(progress, user);
  char bios[1100] = {};
  // A staged BIOS must exist or the step fails. With none staged, one is looked up only if no
  // explicit choice was made. If `bios` is still empty, the --bios arguments are left out.
  if (g_codegen.wizard_bios[0]) {
    if (!absolutize_existing_file(bios, sizeof bios, g_codegen.wizard_bios)) {
      set_error(error, error_size, "Staged BIOS not found: %s", g_codegen.wizard_bios);
      return 0;
    }
  } else if (!g_codegen.explicit_choice) {
    resolve_bios_arg(bios, sizeof bios);
  }
  host_persist_setup(nullptr, disc, bios);
  std::fprintf(stderr, "kestralon-codegen: generate disc=%s bios=%s\n", disc, bios[0] ? bios : "(Open BIOS)");
  std::fflush(stderr);
  std::vector<std::string> argv = {g_codegen.python, g_codegen.cli_path, "generate", "--project-root",
                                   g_codegen.project_root, "--config", g_codegen.game_toml, "--disc", disc};
  if (bios[0]) {
    argv.insert(argv.end(), {"--bios", bios, "--bios-stem", kCodegenBiosStem});
  }
  argv.insert(argv.end(), {"--gen-marker", last_path_component(cfg_game_dispatch(g_codegen.config)), "--json-progress"});
  if (!run_cli_posix(argv, progress, user, error, error_size, "kestralon generate")) {
    // The disc is remembered as refused only when the error event said so and the exit code is 3
    // as well, so other failures do not mark it. A later success clears the mark.
    if (g_codegen.refused_given_disc && g_codegen.last_exit == 3 && disc && *disc)
      copy_fits(g_codegen.refused_disc, sizeof g_codegen.refused_disc, disc);
    return 0;
  }
  g_codegen.refused_disc[0] = '\0';
  host_write_generate_stamp();
  copy_text(out, out_size, disc);
  if (progress) progress(user, 1.0f, "Generate complete");
  return 1;
}

// Checks the cheap conditions first, and the project folder is proved writable before any
// toolchain work or long run begins.
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* error, size_t error_size,
                          ZelvarLauncherCProgressFn progress, void* user) {
  if (out && out_size) out[0] = '\0';
  if (error && error_size) error[0] = '\0';
  if (!g_codegen.ready) {
    set_error(error, error_size, "Local codegen tools are not available.");
    return 0;
  }
  if (!disc || !*disc) {
    set_error(error, error_size, "No disc selected.");
    return 0;
  }
  if (!host_preflight_project_root(error, error_size)) return 0;
  return host_generate_body(disc, out, out_size, error, error_size, progress, user);
}

int host_rebuild_game_ex(const char* disc, bool pgo, bool diagnostic, char* out, size_t out_size, char* error,
                         size_t error_size, ZelvarLauncherCProgressFn progress, void* user) {
  if (out && out_size) out[0] = '\0';
  if (error && error_size) error[0] = '\0';
  if (pgo) {
    // The project root is searched for only when none is set yet. If the configuration is
    // incomplete or no root is found, the missing-sources check is skipped.
    if (cfg_complete(g_codegen.config) && (g_codegen.project_root[0] || discover_project_root()) &&
        kestralon_codegen_host_sources_missing(g_codegen.config)) {
      set_error(error, error_size,
                "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
      return 0;
    }
    if (!disc || !path_is_file(disc)) {
      set_error(error, error_size, "Select a playable disc image before optimizing FMV.");
      return 0;
    }
  }
  if (!host_ensure_toolchain_with_progress(0, nullptr, error, error_size, progress, user)) return 0;
  if (!python_for_run(error, error_size, progress, user)) return 0;
  if (progress)
    progress(user, 0.05f, pgo ? "Starting FMV PGO optimize\xE2\x80\xA6" : "Starting rebuild (cmake)\xE2\x80\xA6");
  std::vector<std::string> argv = {g_codegen.python, g_codegen.cli_path, "rebuild", "--project-root",
                                   g_codegen.project_root, "--config", g_codegen.game_toml, "--build-dir",
                                   g_codegen.build_dir, "--target", g_codegen.build_target, "--exe-basename",
                                   g_codegen.exe_basename};
  // The disc is optional for a plain or diagnostic build; only the PGO form insisted on one above.
  if (disc && *disc) argv.insert(argv.end(), {"--disc", disc});
  const char* label = "kestralon rebuild";
  // The diagnostic form takes precedence over `pgo` when choosing arguments and builds into a
  // folder of its own under the project root.
  if (diagnostic) {
    argv.insert(argv.end(), {"--diagnostic-only", "--diagnostic-dir",
                             path_join(g_codegen.project_root, "build-diagnostic"), "--json-progress"});
  } else if (pgo) {
    argv.insert(argv.end(), {"--force-pgo", "--pgo-video", "--json-progress"});
    label = "kestralon PGO optimize";
  } else {
    argv.insert(argv.end(), {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"});
  }
  if (!run_cli_posix(argv, progress, user, error, error_size, label)) return 0;
  // The diagnostic form builds only the diagnostic product, so that is the
  // one that must exist afterwards.
  char product[1300];
  if (diagnostic) {
    // An empty path cannot be a file, so an unresolved diagnostic product ends in the "binary
    // missing" error below.
    if (!resolve_diagnostic_exe_path(product, sizeof product)) product[0] = '\0';
  } else {
    copy_fits(product, sizeof product, g_codegen.product_exe);
  }
  // Exit code 0 alone is not taken as success; the product has to be on disk before its path is
  // handed back.
  if (!path_is_file(product)) {
    set_error(error, error_size, "Build succeeded but binary missing: %s", product);
    return 0;
  }
  copy_text(out, out_size, product);
  if (progress) progress(user, 1.0f, pgo ? "FMV optimize complete" : "Build complete");
  return 1;
}

namespace {

// The launcher's build jobs need the build environment found at start-up.
int rebuild_when_ready(const char* disc, bool pgo, char* out, size_t out_size, char* error, size_t error_size,
                       ZelvarLauncherCProgressFn progress, void* user) {
  // host_rebuild_game_ex is not reached on this path, so `out` has to be emptied here.
  if (!g_codegen.ready || !g_codegen.build_dir[0]) {
    if (out && out_size) out[0] = '\0';
    set_error(error, error_size, "CMake build environment is not available.");
    return 0;
  }
  return host_rebuild_game_ex(disc, pgo, false, out, out_size, error, error_size, progress, user);
}

}  // namespace

int host_rebuild_game(const char* disc, char* out, size_t out_size, char* error, size_t error_size,
                      ZelvarLauncherCProgressFn progress, void* user) {
  return rebuild_when_ready(disc, false, out, out_size, error, error_size, progress, user);
}

int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* error, size_t error_size,
                      ZelvarLauncherCProgressFn progress, void* user) {
  return rebuild_when_ready(disc, true, out, out_size, error, error_size, progress, user);
}

// Prints one report as a "progress" line. The fraction is limited to 0..1 and then placed in its
// share of the whole: offset 0.5 and scale 0.4 turn 0.25 into 0.60. A null mapping uses the
// fraction directly.
void host_prepare_progress(void* mapping, float fraction, const char* text) {
  float value = fraction < 0.0f ? 0.0f : fraction > 1.0f ? 1.0f : fraction;
  const ProgressMapping* m = static_cast<const ProgressMapping*>(mapping);
  if (m) value = m->offset + value * m->scale;
  // The printed value never goes back. A text-only report arrives as -1, becomes 0 and then the
  // offset, and is lifted here to the highest value reached so far.
  if (value < g_codegen.headless_mark) value = g_codegen.headless_mark;
  g_codegen.headless_mark = value;
  char shown[300];
  std::snprintf(shown, sizeof shown, "%s", text ? text : "");
  // A line break inside the text would split one report into two lines for whoever reads the
  // output.
  for (char* p = shown; *p; ++p)
    if (*p == '\r' || *p == '\n') *p = ' ';
  // A numbered step says which it is, how long the preparation has taken
  // and about how long it has left.
  std::string where;
  if (m && m->count > 0) {
    const double now = now_seconds();
    // The clock starts at the first numbered step and then runs on across all of them, so the time
    // shown is for the whole preparation.
    if (g_codegen.prepare_started_s <= 0.0) g_codegen.prepare_started_s = now;
    const double elapsed = now - g_codegen.prepare_started_s;
    char step[96];
    std::snprintf(step, sizeof step, " [step %d of %d%s%s, %s so far", m->step, m->count, m->name ? ": " : "",
                  m->name ? m->name : "", progress_duration_text(elapsed).c_str());
    where = step;
    const std::string left = progress_estimate_next(&g_codegen.prepare_estimate, elapsed, value);
    if (!left.empty()) where += ", " + left;
    where += "]";
  }
  // A step told again with nothing new (a run's own "Build complete" and the
  // host's after checking the product) is one line.
  char line[320];
  // The comparison leaves out the step and time part. Elapsed time changes between reports, and
  // with it included a repeat would hardly ever match.
  std::snprintf(line, sizeof line, "%.2f %s", static_cast<double>(value), shown);
  if (g_codegen.prepare_last_line == line) return;
  g_codegen.prepare_last_line = line;
  std::printf("progress %.2f %s%s\n", static_cast<double>(value), shown, where.c_str());
  // Output to a pipe is buffered in blocks, so without the flush a reader would get progress late
  // and in bursts.
  std::fflush(stdout);
}
