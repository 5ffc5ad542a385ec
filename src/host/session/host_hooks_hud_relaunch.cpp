// The HUD draw callback, the menu's disc operations, self-relaunch and
// command-line quoting (see host_hooks_hud_relaunch.h).
#include "host/session/host_hooks_hud_relaunch.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Spin lock over the callback and its user pointer, so a draw can never pair a new function with
// an old context.
std::atomic<int32_t> s_hud_lock{0};
PsxHostHudDrawFn s_hud_fn = nullptr;
void* s_hud_ctx = nullptr;
std::atomic<int32_t> s_hud_inflight{0};
thread_local int32_t t_in_hud_draw = 0;

const void* s_disc = nullptr;

void hud_lock() {
  int32_t expected = 0;
  while (!s_hud_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange stores the value it saw in expected. Left at 1, the next try would swap 1
    // for 1 and enter while the lock is held.
    expected = 0;
    std::this_thread::yield();
  }
}
void hud_unlock() { s_hud_lock.store(0, std::memory_order_release); }

}  // namespace

void psx_host_set_hud_draw_cb(PsxHostHudDrawFn fn, void* user) {
  hud_lock();
  s_hud_fn = fn;
  s_hud_ctx = user;
  hud_unlock();
  // The calling draw is itself counted in s_hud_inflight, so waiting from inside it would never
  // end.
  if (t_in_hud_draw) return;
  while (s_hud_inflight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void psx_host_hud_draw(int width, int height) {
  if (width <= 0 || height <= 0) return;
  hud_lock();
  const PsxHostHudDrawFn fn = s_hud_fn;
  void* const ctx = s_hud_ctx;
  // Counted before the unlock: a setter that takes the lock afterwards sees this draw and waits
  // for it.
  s_hud_inflight.fetch_add(1, std::memory_order_acq_rel);
  hud_unlock();
  if (fn) {
    t_in_hud_draw = 1;
    fn(width, height, ctx);
    t_in_hud_draw = 0;
  }
  s_hud_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_menu_set_disc_ops(const void* ops) { s_disc = ops; }
const void* psx_menu_disc_ops() { return s_disc; }

void psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_count) {
  if (!argv || !argv[0]) return;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const char* path = argv[0];
  if (n > 0) {
    exe[n] = '\0';
    path = exe;
  }
  // Interval timers and the signal mask survive execv while handlers do not, so a timer left
  // running could kill the new image by the default action.
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  setitimer(ITIMER_VIRTUAL, &off, nullptr);
  setitimer(ITIMER_PROF, &off, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // execv discards unflushed stdio buffers.
  std::fflush(nullptr);
  if (extra && extra_count > 0) {
    std::vector<char*> args;
    args.reserve(static_cast<size_t>(argc) + static_cast<size_t>(extra_count) + 1);
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    for (int i = 0; i < extra_count; ++i) args.push_back(const_cast<char*>(extra[i]));
    args.push_back(nullptr);
    execv(path, args.data());
    return;  // the built array goes with the vector
  }
  // argv is passed on as it is, so it must end with a null entry.
  execv(path, argv);
}

void psx_relaunch_self(int argc, char** argv) { psx_relaunch_self_with(argc, argv, nullptr, 0); }

size_t psx_win_cmdline_quote(const char* arg, char* out, size_t size) {
  const char* a = arg ? arg : "";
  std::string q;
  if (*a && !std::strpbrk(a, " \t\n\v\"")) {
    q = a;
  } else {
    q += '"';
    size_t backslashes = 0;
    for (const char* p = a;; ++p) {
      if (*p == '\\') {
        ++backslashes;
        continue;
      }
      if (*p == '\0') {
        q.append(backslashes * 2, '\\');
        break;
      }
      if (*p == '"') {
        q.append(backslashes * 2 + 1, '\\');
        q += '"';
      } else {
        q.append(backslashes, '\\');
        q += *p;
      }
      backslashes = 0;
    }
    q += '"';
  }
  if (out && size > 0) {
    const size_t k = q.size() < size - 1 ? q.size() : size - 1;
    std::memcpy(out, q.data(), k);
    out[k] = '\0';
  }
  return q.size();
}

char* psx_win_cmdline_join(int argc, const char* const* argv) {
  // Starts at 1 for the terminator. The arguments a and b c need 1 + 1 + (5 + 1) = 8 bytes, the
  // second being quoted and preceded by a blank.
  size_t total = 1;
  for (int i = 0; i < argc; ++i) total += psx_win_cmdline_quote(argv[i], nullptr, 0) + (i ? 1 : 0);
  char* line = static_cast<char*>(std::malloc(total));
  if (!line) return nullptr;
  size_t at = 0;
  for (int i = 0; i < argc; ++i) {
    if (i) line[at++] = ' ';
    at += psx_win_cmdline_quote(argv[i], line + at, total - at);
  }
  line[at] = '\0';
  return line;
}
