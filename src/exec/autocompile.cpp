// Automatic overlay compilation: the compile child, its watch thread, the
// failure classes and result line it prints, the back-off, and the gcc code
// provider.
#include "exec/autocompile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_write.h"
#include "base/command_words.h"
#include "base/file_identity.h"
#include "core/psx_sha256.h"
#include "exec/exec_links.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_loader.h"

extern char** environ;

namespace {

constexpr std::size_t kCommandMax = 8192;  // with the terminator: 8,191 characters
constexpr std::size_t kTailMax = 8192;
constexpr std::size_t kLineMax = 1024;     // 1,023 characters
constexpr int kClassMax = 8;
constexpr std::size_t kClassName = 32;
constexpr std::size_t kClassText = 240;
constexpr uint64_t kRetryCapMs = 300000;

enum State { kIdle = 0, kRunning = 1, kDone = 2 };

// ---- Configuration ---------------------------------------------------------------------

std::string s_command;              // as printed
std::vector<std::string> s_argv;    // what runs
std::string s_cwd;
std::string s_cache_dir;
std::string s_captures;
char s_degraded[600] = "";
int s_configured = 0;
// The child's environment: this process's at configuration time with the
// overlay variables set; built before any fork, never changed after.
std::vector<std::string> s_env_strings;
std::vector<char*> s_envp;

// ---- Runs ------------------------------------------------------------------------------

std::atomic<int> s_state{kIdle};
// The watch thread and its lock are never destroyed: the process may exit
// (a fatal halt) while a child still runs.
std::mutex& s_out_mutex = *new std::mutex;  // tail, line buffer, child id, per-run counters and results
// The watch thread's end of a run (the state leaving kRunning), for a
// shutdown that waits for it.
std::mutex& s_done_mutex = *new std::mutex;
std::condition_variable& s_done_cv = *new std::condition_variable;
std::string s_tail;
char s_line[kLineMax];
std::size_t s_line_len = 0;
bool s_line_overflow = false;
pid_t s_child = 0;
int s_exit_code = -1;
struct ShardResult {
  int seen = 0;
  uint32_t ok = 0;
  uint32_t failed = 0;
  uint32_t skipped = 0;
};
ShardResult s_result;
uint32_t s_publish_drops = 0;
uint32_t s_unparsable = 0;
uint32_t s_publish_load_failures = 0;
std::thread& s_watch = *new std::thread;

uint32_t s_runs = 0;
uint32_t s_fails = 0;
uint32_t s_rescans = 0;
uint32_t s_consecutive = 0;
uint64_t s_retry_not_before = 0;
uint32_t s_runs_with_result = 0;
uint32_t s_units_compiled = 0;
uint32_t s_units_failed = 0;
uint32_t s_units_skipped = 0;
uint32_t s_stopped_at_quit = 0;
uint64_t s_last_wait_ms = 0;
int s_broken_reported = 0;

struct FailureClass {
  char name[kClassName];
  uint32_t count;
  char first[kClassText];
  char first_error[kClassText];
};
FailureClass s_classes[kClassMax];
int s_class_count = 0;
uint32_t s_fail_lines = 0;
uint32_t s_fail_lines_unnamed = 0;
char s_pending_error[kClassText] = "";
bool s_after_compile_error = false;
bool s_overflow_printed = false;

uint64_t mono_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void copy_cut(char* dst, std::size_t cap, const char* src, std::size_t n) {
  if (n > cap - 1) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void set_degraded(const char* fmt, ...) {
  if (s_degraded[0]) return;  // the first reason stays
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_degraded, sizeof s_degraded, fmt, ap);
  va_end(ap);
}

void set_child_env(const char* name, const std::string& value) {
  const std::string prefix = std::string(name) + "=";
  for (std::string& e : s_env_strings)
    if (e.compare(0, prefix.size(), prefix) == 0) {
      e = prefix + value;
      return;
    }
  s_env_strings.push_back(prefix + value);
}

void build_child_env() {
  s_env_strings.clear();
  for (char** e = environ; e && *e; ++e) s_env_strings.emplace_back(*e);
  if (!s_cache_dir.empty()) set_child_env("PSX_OVERLAY_CACHE_DIR", s_cache_dir);
  if (!s_captures.empty()) set_child_env("PSX_OVERLAY_CAPTURES", s_captures);
  set_child_env("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
  set_child_env("PSX_OVERLAY_FLAVOR", "0");
  set_child_env("PSX_OVERLAY_ARCH_ABI", "linux-x64");
  s_envp.clear();
  for (std::string& e : s_env_strings) s_envp.push_back(e.data());
  s_envp.push_back(nullptr);
}

// The child environment's PATH.
std::string child_path_var() {
  for (const std::string& e : s_env_strings)
    if (e.compare(0, 5, "PATH=") == 0) return e.substr(5);
  return "/usr/local/bin:/usr/bin:/bin";
}

// The program to execute: argv[0] itself when it holds a slash, else the
// first executable file of that name on the child's search path (resolved
// before the fork, where nothing may allocate).
std::string resolve_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const std::string path = child_path_var();
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return name;  // execve fails: exit status 127
}

// ---- Output lines --------------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool parse_number(const char*& p, uint32_t* out) {
  if (!is_digit(*p)) return false;
  uint64_t v = 0;
  while (is_digit(*p)) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    ++p;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool parse_field(const char*& p, const char* name, uint32_t* out) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(p, name, n) != 0) return false;
  p += n;
  return parse_number(p, out);
}

// "PSX_SHARD_RESULT ok=N failed=N skipped=N" followed only by blanks and
// further name=digits pairs, each after a blank.
bool parse_result_line(const char* p, ShardResult* out) {
  if (std::strncmp(p, "PSX_SHARD_RESULT", 16) != 0) return false;
  p += 16;
  ShardResult r;
  const char* const names[3] = {"ok=", "failed=", "skipped="};
  uint32_t* const fields[3] = {&r.ok, &r.failed, &r.skipped};
  for (int i = 0; i < 3; ++i) {
    if (!is_blank(*p) || *p == '\r') return false;
    while (*p == ' ' || *p == '\t') ++p;
    if (!parse_field(p, names[i], fields[i])) return false;
  }
  for (;;) {
    if (!*p) break;
    if (!is_blank(*p)) return false;
    while (is_blank(*p)) ++p;
    if (!*p) break;
    const char* name = p;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || is_digit(*p) || *p == '_') ++p;
    if (p == name || *p != '=') return false;
    ++p;
    uint32_t ignored;
    if (!parse_number(p, &ignored)) return false;
  }
  r.seen = 1;
  *out = r;
  return true;
}

FailureClass* find_class(const char* name) {
  for (int i = 0; i < s_class_count; ++i)
    if (std::strcmp(s_classes[i].name, name) == 0) return &s_classes[i];
  return nullptr;
}

void classify_line(const char* line) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (std::strncmp(p, "SHARD FAIL [", 12) == 0) {
    const char* name = p + 12;
    const char* close = std::strchr(name, ']');
    if (close && close != name) {
      ++s_fail_lines;
      char cls[kClassName];
      copy_cut(cls, sizeof cls, name, static_cast<std::size_t>(close - name));
      if (FailureClass* c = find_class(cls)) {
        ++c->count;
      } else if (s_class_count < kClassMax) {
        FailureClass& c2 = s_classes[s_class_count++];
        std::memcpy(c2.name, cls, sizeof cls);
        c2.count = 1;
        copy_cut(c2.first, sizeof c2.first, line, std::strlen(line));
        std::memcpy(c2.first_error, s_pending_error, sizeof c2.first_error);
        std::fprintf(stderr, "kestralon: overlay compile: a unit failed and runs interpreted: %s%s%s\n", c2.first,
                     c2.first_error[0] ? " | " : "", c2.first_error);
      } else {
        ++s_fail_lines_unnamed;
        if (!s_overflow_printed) {
          s_overflow_printed = true;
          std::fprintf(stderr,
                       "kestralon: overlay compile: more than %d failure classes; later classes are counted, "
                       "not named\n",
                       kClassMax);
        }
      }
      s_pending_error[0] = '\0';
      s_after_compile_error = false;
    }
  } else if (std::strncmp(p, "COMPILE ERROR", 13) == 0 || std::strncmp(p, "TCC COMPILE ERROR", 17) == 0) {
    s_after_compile_error = true;
    s_pending_error[0] = '\0';
    if (const char* colon = std::strchr(p, ':')) {
      const char* text = colon + 1;
      while (*text == ' ' || *text == '\t') ++text;
      if (*text) copy_cut(s_pending_error, sizeof s_pending_error, text, std::strlen(text));
    }
  } else if (*p && s_after_compile_error) {
    if (!s_pending_error[0] || (!std::strstr(s_pending_error, "error") && std::strstr(line, "error")))
      copy_cut(s_pending_error, sizeof s_pending_error, line, std::strlen(line));
  }
  ShardResult r;
  if (parse_result_line(line, &r)) s_result = r;
}

// One byte of output through the line splitter (under the output lock).
void feed_byte(char c) {
  if (c == '\r') return;
  if (c != '\n') {
    if (s_line_len < kLineMax - 1)
      s_line[s_line_len++] = c;
    else
      s_line_overflow = true;
    return;
  }
  if (s_line_overflow) {
    ++s_unparsable;
  } else {
    s_line[s_line_len] = '\0';
    classify_line(s_line);
  }
  s_line_len = 0;
  s_line_overflow = false;
}

struct WatchRecord {
  int fd;
  pid_t pid;
};

void watch_main(WatchRecord* rec) {
  pthread_setname_np(pthread_self(), "ovl-autocompile");
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(rec->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(s_out_mutex);
    for (ssize_t i = 0; i < n; ++i) feed_byte(buf[i]);
    s_tail.append(buf, static_cast<std::size_t>(n));
    if (s_tail.size() > kTailMax) s_tail.erase(0, s_tail.size() - kTailMax);
  }
  ::close(rec->fd);
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(rec->pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  int code = -1;
  if (w == rec->pid) {
    if (WIFEXITED(status))
      code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      code = 128 + WTERMSIG(status);
  }
  {
    std::lock_guard<std::mutex> lock(s_out_mutex);
    if (s_line_len > 0) ++s_unparsable;  // a partial last line
    s_line_len = 0;
    if (s_child == rec->pid) s_child = 0;
    s_exit_code = code;
  }
  delete rec;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  s_state.store(kDone, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  {
    // Taken between the store and the notice, so that a waiter that saw the
    // run still going is already waiting when the notice comes.
    std::lock_guard<std::mutex> lock(s_done_mutex);
  }
  s_done_cv.notify_all();
}

// Waits up to `ms` for the running run to end (at once when none runs).
void wait_run_end(long ms) {
  std::unique_lock<std::mutex> lock(s_done_mutex);
  s_done_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return s_state.load() != kRunning; });
}

// ---- Failures ---------------------------------------------------------------------------

std::string tail_copy(std::size_t max) {
  std::lock_guard<std::mutex> lock(s_out_mutex);
  return s_tail.size() > max ? s_tail.substr(s_tail.size() - max) : s_tail;
}

void broken_report() {
  if (s_broken_reported || s_consecutive <= 2) return;
  s_broken_reported = 1;
  set_degraded(
      "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native code, "
      "so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: "
      "every path in it must resolve from the process working directory.",
      s_consecutive, s_exit_code);
  const std::string tail = tail_copy(kTailMax - 1);
  const char* first = tail.empty() ? "    (no output captured)\n" : tail.c_str();
  const char* second = (!tail.empty() && tail.back() != '\n') ? "\n" : "";
  std::printf(
      "kestralon: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
      "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
      "  frame times will be far worse than this build is capable of.\n"
      "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
      "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
      "  Last compiler output:\n%s%s",
      s_consecutive, s_exit_code, first, second);
  std::fflush(stdout);
}

void failed_run() {
  ++s_fails;
  if (s_consecutive <= 30) ++s_consecutive;
  uint64_t wait = 1000;
  if (s_consecutive > 1) {
    const uint32_t shift = s_consecutive - 1 < 18 ? s_consecutive - 1 : 18;
    wait = 1000ull << shift;
  }
  if (wait > kRetryCapMs) wait = kRetryCapMs;
  s_last_wait_ms = wait;
  s_retry_not_before = mono_ms() + wait;
  broken_report();
}

void add_result_to_totals(const ShardResult& r) {
  if (!r.seen) return;
  ++s_runs_with_result;
  s_units_failed += r.failed;
  s_units_compiled += r.ok;
  s_units_skipped += r.skipped;
}

// The result of a run that printed none while streaming: the last result
// line in the output tail.
void result_from_tail() {
  std::lock_guard<std::mutex> lock(s_out_mutex);
  if (s_result.seen) return;
  const std::size_t at = s_tail.rfind("PSX_SHARD_RESULT");
  if (at == std::string::npos) return;
  std::size_t end = s_tail.find('\n', at);
  if (end == std::string::npos) end = s_tail.size();
  std::string line = s_tail.substr(at, end - at);
  if (line.size() > 255) line.resize(255);
  ShardResult r;
  if (parse_result_line(line.c_str(), &r)) s_result = r;
}

// ---- JSON -------------------------------------------------------------------------------------

// Escapes `src` into out (at most `cap` bytes with the terminator), stopping 8
// bytes before the end.
void json_escape(char* out, std::size_t cap, const char* src, std::size_t n) {
  std::size_t o = 0;
  const std::size_t stop = cap > 8 ? cap - 8 : 0;
  for (std::size_t i = 0; i < n && o < stop; ++i) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (c == '"' || c == '\\') {
      out[o++] = '\\';
      out[o++] = static_cast<char>(c);
    } else if (c == '\n') {
      out[o++] = '\\';
      out[o++] = 'n';
    } else if (c == '\t') {
      out[o++] = '\\';
      out[o++] = 't';
    } else if (c == '\r') {
      continue;
    } else if (c < 0x20 || c >= 0x80) {
      o += static_cast<std::size_t>(std::snprintf(out + o, cap - o, "\\u%04x", c));
    } else {
      out[o++] = static_cast<char>(c);
    }
  }
  if (cap) out[o < cap ? o : cap - 1] = '\0';
}

const char* state_name(int s) {
  switch (s) {
    case kRunning: return "running";
    case kDone: return "done";
    default: return "idle";
  }
}

void kill_group(pid_t pid, int sig) {
  if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

// ---- Cache answers -------------------------------------------------------------------------
//
// A run that succeeded leaves a note in the cache folder: the key of what it
// was given (the capture store's bytes, the command, the child's working
// folder and environment, and the identity of every file the command names
// and of the compiler it finds on the search path) and the identity of every
// library and manifest the cache held afterwards. A later request with the
// same key, every one of those files still in place and unchanged, would get
// nothing from a child that the cache does not already hold: the loader
// rescans instead and no child is started. Anything else (no note, another
// capture, another command or toolchain file, a library gone or replaced, a
// folder too large to list) runs the child as before.

constexpr std::size_t kAnswerWalkMax = 20000;  // files listed per folder walk
constexpr std::size_t kAnswerNoteMax = 4u << 20;
constexpr const char* kAnswerFolder = ".autocompile-answers";

std::string s_pending_key;  // the key of the run in progress ("" : none)
uint32_t s_cache_answers = 0;

std::string hex32(const uint8_t d[32]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// "path dev ino size mtime ctime" of a regular file with these attributes.
std::string identity_of(const std::string& path, const struct stat& st) { return path + " " + psx::stat_identity(st); }

// "path dev ino size mtime ctime" of a regular file (links followed); "" for
// anything else.
std::string file_identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return identity_of(path, st);
}

// ---- The capture store's digest ------------------------------------------------------------
//
// A request is keyed twice (when it starts a child, and once the child has
// ended, to check that the store still holds what the child was given), and
// the key holds the SHA-256 of the capture store, a file of megabytes. The
// digest is remembered with the identity the store had (device, inode, size,
// modification and change times); a key whose store has that identity again
// takes it. A digest is remembered only where no change could hide under the
// same identity: the capture writer's own commit (the digest of the bytes it
// moved into place, taken on its thread), or a file whose last change lies
// more than two seconds before it was read (a write in the same tick of the
// file system's clock could leave every time as it was).

constexpr int64_t kStoreSettledNs = 2000000000;

std::mutex& s_store_mutex = *new std::mutex;
std::string s_store_path;      // the store the requests are keyed by, for the writer's thread
std::string s_store_identity;  // "" : none remembered
uint8_t s_store_digest[32];
uint32_t s_store_hashes = 0;  // stores hashed on the main thread

int64_t ns_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

void remember_store_digest(const std::string& identity, const uint8_t digest[32]) {
  std::lock_guard<std::mutex> lock(s_store_mutex);
  s_store_identity = identity;
  std::memcpy(s_store_digest, digest, sizeof s_store_digest);
}

// The store's SHA-256 now; false when it cannot be read.
bool store_digest(uint8_t out[32]) {
  struct stat st;
  if (::stat(s_captures.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string identity = identity_of(s_captures, st);
  {
    std::lock_guard<std::mutex> lock(s_store_mutex);
    if (!s_store_identity.empty() && s_store_identity == identity) {
      std::memcpy(out, s_store_digest, sizeof s_store_digest);
      return true;
    }
  }
  struct timespec start;
  ::clock_gettime(CLOCK_REALTIME, &start);
  ++s_store_hashes;
  if (psx_sha256_file(s_captures, out) != PSX_FILE_HASH_OK) return false;
  if (ns_of(st.st_ctim) < ns_of(start) - kStoreSettledNs && file_identity(s_captures) == identity)
    remember_store_digest(identity, out);
  return true;
}

// The identities of the regular files beneath `folder` (sorted, one a line),
// leaving out `skip` and what is beneath it and keeping only names `keep`
// accepts; false when the folder cannot be listed or holds too many files.
template <typename Keep>
bool list_folder(const std::string& folder, const std::string& skip, Keep keep, std::string* out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> lines;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string path = it->path().string();
    if (!skip.empty() && (path == skip || path.compare(0, skip.size() + 1, skip + "/") == 0)) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!keep(path)) continue;
    std::string id = file_identity(path);
    if (id.empty()) continue;
    if (lines.size() >= kAnswerWalkMax) return false;
    lines.push_back(std::move(id));
  }
  if (ec) return false;
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) *out += l + "\n";
  return true;
}

std::string with_captures_named(std::string text) {
  if (s_captures.empty()) return text;
  for (std::size_t at = text.find(s_captures); at != std::string::npos; at = text.find(s_captures, at + 10))
    text.replace(at, s_captures.size(), "<captures>");
  return text;
}

// The key of a request now; "" when there is none to take (no cache folder
// or capture store, or a file or folder that cannot be identified).
std::string answer_key() {
  if (s_cache_dir.empty() || s_captures.empty() || s_argv.empty()) return "";
  uint8_t digest[32];
  if (!store_digest(digest)) return "";
  std::string key = "captures " + hex32(digest) + "\ncwd " + s_cwd + "\n";
  for (const std::string& a : s_argv) key += "arg " + with_captures_named(a) + "\n";
  // The shell's record of its folders says nothing to the child, which runs
  // in its own working folder.
  for (const std::string& e : s_env_strings)
    if (e.compare(0, 4, "PWD=") != 0 && e.compare(0, 7, "OLDPWD=") != 0 && e.compare(0, 2, "_=") != 0)
      key += "env " + with_captures_named(e) + "\n";
  const std::string cache = std::filesystem::path(s_cache_dir).lexically_normal().string();
  const std::string program = resolve_program(s_argv.front());
  std::vector<std::string> named{program, resolve_program("gcc"), resolve_program("cc")};
  named.insert(named.end(), s_argv.begin() + 1, s_argv.end());
  for (const std::string& a : named) {
    if (a.empty() || a == s_captures) continue;
    struct stat st;
    if (::stat(a.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      key += "file " + file_identity(a) + "\n";
    } else if (S_ISDIR(st.st_mode)) {
      const std::string folder = std::filesystem::path(a).lexically_normal().string();
      if (folder == cache) continue;
      std::string listing;
      if (!list_folder(folder, cache, [](const std::string&) { return true; }, &listing)) return "";
      key += "folder " + folder + "\n" + listing;
    }
  }
  return key;
}

// The key holds the program's environment, which may carry secrets: a note
// keeps only the key's digest, never its text.
// A request's key is digested up to four times (its note's name and head,
// when the request is made and when the run is recorded): the last one is
// kept with its key.
std::string answer_key_digest(const std::string& key) {
  static std::string last_key, last_digest;
  if (last_digest.empty() || key != last_key) {
    uint8_t digest[32];
    psx_sha256_compute(key.data(), key.size(), digest);
    last_key = key;
    last_digest = hex32(digest);
  }
  return last_digest;
}

std::string answer_note_head(const std::string& key) { return "key " + answer_key_digest(key) + "\n--\n"; }

std::string answer_note_path(const std::string& key) {
  return s_cache_dir + "/" + kAnswerFolder + "/" + answer_key_digest(key);
}

bool is_cache_output(const std::string& path) {
  auto ends = [&](const char* tail) {
    const std::size_t n = std::strlen(tail);
    return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
  };
  return ends(".so") || ends(".ranges");
}

std::string cache_listing(bool* ok) {
  std::string listing;
  *ok = list_folder(s_cache_dir, s_cache_dir + "/" + kAnswerFolder, is_cache_output, &listing);
  return listing;
}

// Whether the note for `key` is there and every file it lists is unchanged.
bool cache_answers(const std::string& key) {
  const std::string note_path = answer_note_path(key);
  struct stat st;
  if (::stat(note_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kAnswerNoteMax))
    return false;
  std::ifstream in(note_path, std::ios::binary);
  std::string note((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string head = answer_note_head(key);
  if (note.compare(0, head.size(), head) != 0) return false;
  std::size_t at = head.size();
  while (at < note.size()) {
    const std::size_t end = note.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = note.substr(at, end - at);
    // The path runs up to the fifth blank from the end.
    std::size_t cut = line.size();
    for (int i = 0; i < 5 && cut != std::string::npos; ++i) cut = cut == 0 ? std::string::npos : line.rfind(' ', cut - 1);
    if (cut == std::string::npos || file_identity(line.substr(0, cut)) != line) return false;
    at = end + 1;
  }
  return true;
}

// After a successful run: the note, when the capture store still holds what
// the child was given.
void record_answer(const std::string& key) {
  if (key.empty() || answer_key() != key) return;
  bool ok = false;
  const std::string listing = cache_listing(&ok);
  if (!ok) return;
  std::error_code ec;
  std::filesystem::create_directories(s_cache_dir + "/" + kAnswerFolder, ec);
  if (ec) return;
  psx::atomic_write_file(answer_note_path(key), answer_note_head(key) + listing, nullptr);
}

const CodeProvider kGccProvider = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                   autocompile_poll_main};
const CodeProvider* s_provider = &kGccProvider;

}  // namespace

// ---- Configuration --------------------------------------------------------------------------

void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path) {
  s_cache_dir = cache_dir ? std::string(cache_dir).substr(0, 511) : "";
  s_captures = captures_path ? std::string(captures_path).substr(0, 511) : "";
  std::lock_guard<std::mutex> lock(s_store_mutex);
  s_store_path = s_captures;
  s_store_identity.clear();
}

void autocompile_note_store_commit(const std::string& path, const std::string& bytes, uint64_t dev, uint64_t ino) {
  {
    std::lock_guard<std::mutex> lock(s_store_mutex);
    if (s_store_path.empty() || s_store_path != path) return;
  }
  uint8_t digest[32];
  psx_sha256_compute(bytes.data(), bytes.size(), digest);
  // Still the file this writer moved into place (another commit may have
  // replaced it since): its identity now goes with the bytes.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != dev ||
      static_cast<uint64_t>(st.st_ino) != ino || static_cast<uint64_t>(st.st_size) != bytes.size())
    return;
  remember_store_digest(identity_of(path, st), digest);
}

uint32_t autocompile_store_hashes_for_tests() { return s_store_hashes; }

void autocompile_configure(const char* command, const char* cwd) {
  const std::string text = command ? command : "";
  std::vector<std::string> argv;
  psx::CommandSplitError error = psx::CommandSplitError::none;
  char c = 0;
  if (text.size() < kCommandMax && !psx::split_command_words(text, &argv, &error, &c)) {
    if (error == psx::CommandSplitError::needs_shell)
      std::fprintf(stderr,
                   "kestralon: overlay autocompile command runs without a shell, so '%c' would not work there; "
                   "autocompile DISABLED. Quote it to pass it as text.\n",
                   c);
    else
      std::fprintf(stderr, "kestralon: overlay autocompile command has an unclosed quote or a lone backslash; "
                           "autocompile DISABLED.\n");
    s_command.clear();
    s_argv.clear();
    s_cwd = cwd ? cwd : "";
    return;
  }
  autocompile_configure_argv(text, argv, cwd);
}

void autocompile_configure_argv(const std::string& command, const std::vector<std::string>& argv,
                                const char* cwd) {
  const std::string folder = cwd ? std::string(cwd).substr(0, 511) : "";
  if (command.size() > kCommandMax - 1) {
    std::fprintf(stderr,
                 "kestralon: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                 "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying "
                 "on truncation.\n",
                 command.size(), kCommandMax - 1);
    s_command.clear();
    s_argv.clear();
    s_cwd = folder;
    return;
  }
  s_command = command;
  s_argv = argv;
  s_cwd = folder;
  s_configured = 1;
  build_child_env();
  if (s_argv.empty()) return;
  std::string word = s_argv.front().substr(0, 1023);
  if (word.find('/') == std::string::npos) return;  // found on the search path
  if (::access(word.c_str(), X_OK) != 0) {
    set_degraded(
        "overlay autocompile interpreter \"%s\" is missing or not executable; every compile run will fail and "
        "overlay execution will stay in the interpreter.",
        word.c_str());
    std::printf("kestralon: overlay autocompile interpreter '%s' is missing or not executable — every compile "
                "run will fail.\n",
                word.c_str());
  } else {
    std::printf("kestralon: overlay autocompile interpreter: %s\n", word.c_str());
  }
  std::fflush(stdout);
}

int autocompile_check_toolchain_hash(const char* folder, uint32_t expected_hash) {
  if (!folder || !*folder || expected_hash == 0) return 1;
  std::string path = std::string(folder) + "/overlay_codegen_hash.h";
  if (path.size() > 1023) path.resize(1023);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 1;
  struct stat st;
  char buf[1024];
  ssize_t n = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do {
      n = ::read(fd, buf, 1023);
    } while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  if (n <= 0) return 1;
  buf[n] = '\0';
  const std::string text(buf, static_cast<std::size_t>(n));
  const std::size_t at = text.find("PSX_OVERLAY_CODEGEN_HASH");
  if (at == std::string::npos) return 1;
  const char* p = text.c_str() + at + 24;
  while (*p == ' ' || *p == '\t') ++p;
  if (!is_digit(*p)) return 1;
  const unsigned long value = std::strtoul(p, nullptr, 0);
  if (static_cast<uint32_t>(value) == expected_hash) return 1;
  set_degraded(
      "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so compiled "
      "shards would land in a cache directory the runtime never reads and every overlay would stay interpreted. "
      "Restage overlay_toolchain/ from the framework this runtime was built against (kestralon_cli.py rebuild, or "
      "tools/release_stage.py).",
      path.c_str(), value, expected_hash);
  return 0;
}

// Whether a compiler is on the search path: looked up at the first ask and
// kept (-1 until then; the test reset forgets it).
static std::atomic<int> s_toolchain_available{-1};

int autocompile_toolchain_available() {
  if (const int known = s_toolchain_available.load(); known >= 0) return known;
  const int available = [] {
    const char* path = std::getenv("PATH");
    if (!path) return 0;
    const std::string list(path);
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = list.find(':', start);
      const bool last = colon == std::string::npos;
      const std::string dir = list.substr(start, last ? std::string::npos : colon - start);
      if (dir.empty() || dir.size() >= 480) {
        if (last) return 0;
      } else {
        for (const char* name : {"gcc", "cc", "clang"}) {
          const std::string candidate = dir + "/" + name;
          if (FILE* f = std::fopen(candidate.c_str(), "r")) {
            std::fclose(f);
            return 1;
          }
        }
      }
      if (last) return 0;
      start = colon + 1;
    }
  }();
  s_toolchain_available.store(available);
  return available;
}

// ---- Runs ---------------------------------------------------------------------------------

int autocompile_request() {
  const uint64_t span = g_exec_links.debug->host_span_begin();
  if (s_argv.empty() || s_state.load() != kIdle) return 0;
  if (s_retry_not_before != 0 && mono_ms() < s_retry_not_before) return 0;
  s_pending_key = answer_key();
  if (!s_pending_key.empty() && cache_answers(s_pending_key)) {
    s_pending_key.clear();
    ++s_cache_answers;
    overlay_loader_rescan();
    ++s_rescans;
    s_consecutive = 0;
    s_retry_not_before = 0;
    g_exec_links.debug->host_span_end(9, span, 0);
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(s_out_mutex);
    s_publish_drops = s_unparsable = s_publish_load_failures = 0;
    s_line_len = 0;
    s_line_overflow = false;
    s_tail.clear();
    s_result = ShardResult{};
    s_exit_code = -1;
  }
  // Everything the child needs is ready before the fork: after it, only
  // async-signal-safe calls are made.
  const std::string program = resolve_program(s_argv.front());
  std::vector<char*> argv;
  for (std::string& a : s_argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* cwd = s_cwd.empty() ? nullptr : s_cwd.c_str();
  const pid_t parent = ::getpid();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    failed_run();
    return 0;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    failed_run();
    return 0;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::setpriority(PRIO_PROCESS, 0, 10);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(125);
    if (cwd && ::chdir(cwd) != 0) ::_exit(126);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execve(program.c_str(), argv.data(), s_envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(fds[1]);
  WatchRecord* rec = new (std::nothrow) WatchRecord{fds[0], pid};
  bool started = false;
  if (rec) {
    {
      std::lock_guard<std::mutex> lock(s_out_mutex);
      s_child = pid;
    }
    s_state.store(kRunning);
    ++s_runs;
    try {
      s_watch = std::thread(watch_main, rec);
      started = true;
    } catch (...) {
    }
  }
  if (!started) {
    kill_group(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    delete rec;
    {
      std::lock_guard<std::mutex> lock(s_out_mutex);
      s_child = 0;
    }
    s_state.store(kIdle);
    failed_run();
    return 0;
  }
  g_exec_links.debug->host_span_end(9, span, 0);
  return 1;
}

namespace {
bool run_succeeded() {
  return s_result.seen && s_result.failed == 0 && s_publish_drops == 0 && s_unparsable == 0 &&
         s_publish_load_failures == 0 && s_exit_code == 0;
}
}  // namespace

void autocompile_poll_main() {
  if (!s_configured || s_state.load(std::memory_order_seq_cst) != kDone) return;
  if (s_watch.joinable()) s_watch.join();
  result_from_tail();
  add_result_to_totals(s_result);
  s_state.store(kIdle);
  overlay_loader_rescan();
  ++s_rescans;
  if (run_succeeded()) {
    s_consecutive = 0;
    s_retry_not_before = 0;
    record_answer(s_pending_key);
    s_pending_key.clear();
  } else {
    s_pending_key.clear();
    failed_run();
  }
}

int autocompile_busy() { return s_state.load() != kIdle ? 1 : 0; }

int autocompile_configured() { return s_configured && !s_argv.empty() ? 1 : 0; }

void autocompile_shutdown() {
  if (!s_configured) return;
  {
    // No request keys the store any more: the store written at the end is
    // not digested.
    std::lock_guard<std::mutex> lock(s_store_mutex);
    s_store_path.clear();
  }
  pid_t child;
  {
    std::lock_guard<std::mutex> lock(s_out_mutex);
    child = s_child;
  }
  // PSX_OVERLAY_AUTOCOMPILE_EXIT_WAIT_MS: how long a run still compiling at
  // program end may go on before it is stopped (0 by default). A run made
  // only to fill the cache (the benchmark's warm-up) sets it, so that a slow
  // compile on a loaded machine is not cut off at exit.
  if (const char* wait = std::getenv("PSX_OVERLAY_AUTOCOMPILE_EXIT_WAIT_MS")) {
    const long ms = std::strtol(wait, nullptr, 10);
    if (ms > 0 && ms <= 600000) wait_run_end(ms);
  }
  const bool was_running = s_state.load() == kRunning;
  if (child > 0) {
    kill_group(child, SIGTERM);
    // The group is usually gone within a few milliseconds; the quit goes on
    // the moment the watch thread has seen it end (at most 3 s).
    wait_run_end(3000);
    if (s_state.load() == kRunning) kill_group(child, SIGKILL);
  }
  if (s_watch.joinable()) s_watch.join();
  if (s_state.load() != kIdle) {
    if (was_running) ++s_stopped_at_quit;
    result_from_tail();
    add_result_to_totals(s_result);
    // A run that ended by itself while the program waited for it (the
    // warm-up runs that fill the cache) answers later requests too.
    if (!was_running && run_succeeded()) record_answer(s_pending_key);
  }
  s_pending_key.clear();
  s_state.store(kIdle);
}

// ---- Reports ------------------------------------------------------------------------------

const char* autocompile_degraded_reason() { return s_degraded[0] ? s_degraded : nullptr; }

void autocompile_status_json(char* buf, int size) {
  if (!buf || size <= 0) return;
  char reason[720];
  json_escape(reason, sizeof reason, s_degraded, std::strlen(s_degraded));
  char tail[2048];
  const std::string t = s_configured ? tail_copy(900) : std::string();
  json_escape(tail, sizeof tail, t.data(), t.size());
  ShardResult r;
  {
    std::lock_guard<std::mutex> lock(s_out_mutex);
    r = s_result;
  }
  const uint64_t now = mono_ms();
  const unsigned long long retry = s_retry_not_before > now ? s_retry_not_before - now : 0;
  std::snprintf(buf, static_cast<std::size_t>(size),
                "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,"
                "\"fails\":%u,\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,"
                "\"shard_ok\":%u,\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,"
                "\"shard_result_seen\":%d,\"publish_ready\":%u,\"publish_ready_highwater\":%u,"
                "\"publish_preparing\":%u,\"publish_prepare_count\":%u,\"publish_prepare_fail\":%u,"
                "\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,\"publish_prepare_total_us\":%llu,"
                "\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,\"output_tail\":\"%s\"}",
                s_degraded[0] ? 1 : 0, reason, autocompile_configured(), state_name(s_state.load()), s_runs, s_fails,
                s_rescans, s_exit_code, s_consecutive, retry, r.ok, r.failed, r.skipped, s_units_failed, r.seen, 0u,
                0u, 0u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, tail);
}

int autocompile_report_json(char* buf, int size) {
  if (!buf || size < 3) return 0;
  std::unique_lock<std::mutex> lock(s_out_mutex, std::try_to_lock);
  const int consistent = (!s_configured || lock.owns_lock()) ? 1 : 0;
  uint32_t runs_with_result = s_runs_with_result;
  uint32_t compiled = s_units_compiled, failed = s_units_failed, skipped = s_units_skipped;
  if (s_state.load() == kDone && s_result.seen) {
    ++runs_with_result;
    compiled += s_result.ok;
    failed += s_result.failed;
    skipped += s_result.skipped;
  }
  std::string out;
  char tmp[1024];
  std::snprintf(tmp, sizeof tmp,
                "{\"configured\":%d,\"consistent\":%d,\"state\":\"%s\",\"runs\":%u,\"runs_failed\":%u,"
                "\"runs_with_result\":%u,\"units_attempted\":%u,\"units_compiled\":%u,\"units_failed\":%u,"
                "\"units_skipped\":%u,\"fail_lines\":%u,\"runs_stopped_at_quit\":%u,\"failure_classes_max\":%d,"
                "\"failure_text_max\":%d,\"fail_lines_in_unnamed_classes\":%u,\"failure_classes\":[",
                autocompile_configured(), consistent, state_name(s_state.load()), s_runs, s_fails, runs_with_result,
                compiled + failed, compiled, failed, skipped, s_fail_lines, s_stopped_at_quit, kClassMax,
                static_cast<int>(kClassText - 1), s_fail_lines_unnamed);
  out += tmp;
  for (int i = 0; i < s_class_count; ++i) {
    const FailureClass& c = s_classes[i];
    char name[80], first[512], error[512];
    json_escape(name, sizeof name, c.name, std::strlen(c.name));
    json_escape(first, sizeof first, c.first, std::strlen(c.first));
    json_escape(error, sizeof error, c.first_error, std::strlen(c.first_error));
    char obj[1400];
    std::snprintf(obj, sizeof obj, "%s{\"class\":\"%s\",\"count\":%u,\"first\":\"%s\",\"first_error\":\"%s\"}",
                  i ? "," : "", name, c.count, first, error);
    out += obj;
  }
  std::string t;
  if (lock.owns_lock() || !s_configured) {
    t = s_tail.size() > 2000 ? s_tail.substr(s_tail.size() - 2000) : s_tail;
  }
  std::vector<char> tail(2000 * 6 + 16);
  json_escape(tail.data(), tail.size(), t.data(), t.size());
  std::snprintf(tmp, sizeof tmp, "],\"output_tail_max\":%d,\"output_tail\":\"", 2000);
  out += tmp;
  out += tail.data();
  out += "\"}";
  if (out.size() + 1 > static_cast<std::size_t>(size)) {
    std::memcpy(buf, "{}", 3);
    return 2;
  }
  std::memcpy(buf, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

// ---- The code provider ---------------------------------------------------------------------

void code_provider_init(const char* backend, int gcc_available) {
  overlay_backend_resolve(backend, gcc_available);
  s_provider = &kGccProvider;
}

const CodeProvider* code_provider_active() { return s_provider; }

void autocompile_reset_for_tests() {
  s_toolchain_available.store(-1);
  if (s_configured) autocompile_shutdown();
  if (s_watch.joinable()) s_watch.join();
  s_state.store(kIdle);
  s_command.clear();
  s_argv.clear();
  s_cwd.clear();
  s_cache_dir.clear();
  s_captures.clear();
  {
    std::lock_guard<std::mutex> lock(s_store_mutex);
    s_store_path.clear();
    s_store_identity.clear();
  }
  s_store_hashes = 0;
  s_degraded[0] = '\0';
  s_configured = 0;
  s_env_strings.clear();
  s_envp.clear();
  {
    std::lock_guard<std::mutex> lock(s_out_mutex);
    s_tail.clear();
    s_line_len = 0;
    s_line_overflow = false;
    s_child = 0;
    s_exit_code = -1;
    s_result = ShardResult{};
    s_publish_drops = s_unparsable = s_publish_load_failures = 0;
  }
  s_runs = s_fails = s_rescans = s_consecutive = 0;
  s_retry_not_before = 0;
  s_pending_key.clear();
  s_cache_answers = 0;
  s_runs_with_result = s_units_compiled = s_units_failed = s_units_skipped = s_stopped_at_quit = 0;
  s_broken_reported = 0;
  s_last_wait_ms = 0;
  s_class_count = 0;
  s_fail_lines = s_fail_lines_unnamed = 0;
  s_pending_error[0] = '\0';
  s_after_compile_error = false;
  s_overflow_printed = false;
  s_provider = &kGccProvider;
}

uint64_t autocompile_last_wait_ms_for_tests() { return s_last_wait_ms; }
void autocompile_skip_wait_for_tests() { s_retry_not_before = 0; }

uint32_t autocompile_cache_answers() { return s_cache_answers; }
