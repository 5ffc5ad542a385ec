// A rollback match of the demo disc on loopback, two players each the
// product flavour of the program run headless (build/bin/kestralon_bundled)
// in rollback mode with input delay 5, over a link the datagram layer
// impairs (20% loss, 40 ms latency, 40 ms jitter), the guest's pad
// scripted and a forced rewind every 120 ticks on the host: the ticks a
// second the match keeps (from tick 0's live digest line to the last one
// seen on the slower player), and the episodes it committed on the way.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>

#include "bench_summary.h"
#include "net/znet/znet_test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 1800;
const std::string kBuild = KESTRALON_TEST_BINARY_DIR;
const std::string kDigest = "kestralon: rb live dig local sim=";

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Player {
  pid_t pid = -1;
  int out = -1;
  std::string pending;
  double tick0 = 0, last = 0;
  uint32_t last_tick = 0;
  uint32_t commits = 0;
  bool done = false;

  bool start(const fs::path& dir, int slot, uint16_t bind, uint16_t peer) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(fds[0]);
      if (chdir(dir.c_str()) != 0) _exit(126);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(kFrames).c_str(), 1);
      setenv("PSX_NET_MODE", "rb", 1);
      setenv("ZNET_SIM_LOSS_PCT", "20", 1);
      setenv("ZNET_SIM_LATENCY_MS", "40", 1);
      setenv("ZNET_SIM_JITTER_MS", "40", 1);
      setenv("PSX_NET_ADMIT_STALL_MS", "3000", 1);
      if (slot == 0) {
        setenv("PSX_RB_DET_SELFTEST", "120", 1);
      } else {
        setenv("PSX_NET_TEST_INPUT_SEED", "9", 1);
        setenv("PSX_NET_TEST_INPUT_FROM", "100", 1);
      }
      const std::string b = "127.0.0.1:" + std::to_string(bind), p = "127.0.0.1:" + std::to_string(peer);
      const std::string exe = kBuild + "/bin/kestralon_bundled", rom = kBuild + "/guest/demo_loader.rom",
                        disc = kBuild + "/demo/demo.cue", data = (dir / "data").string(), s = std::to_string(slot);
      execl(exe.c_str(), exe.c_str(), "--headless", "--no-launcher", "--bios", rom.c_str(), "--disc", disc.c_str(),
            "--data-dir", data.c_str(), "--netplay", "--net-slot", s.c_str(), "--net-bind", b.c_str(), "--net-peer",
            p.c_str(), "--net-delay", "5", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out = fds[0];
    return true;
  }

  void read_lines() {
    char buf[65536];
    const ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) {
      done = true;
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    const double t = now_s();
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.rfind(kDigest, 0) == 0) {
        const uint32_t tick = static_cast<uint32_t>(std::strtoul(line.c_str() + kDigest.size(), nullptr, 10));
        if (tick == 0 && !tick0) tick0 = t;
        if (tick > last_tick) {
          last_tick = tick;
          last = t;
        }
      }
      if (line.rfind("kestralon: rb commit epoch=", 0) == 0) ++commits;
    }
  }

  int finish() {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) != pid) return -1;
    if (out >= 0) close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

void BM_RollbackLoopbackMatch(benchmark::State& state) {
  for (auto _ : state) {
    char pattern[] = "/tmp/kestralon_rollback_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) {
      state.SkipWithError("no private folder");
      return;
    }
    const fs::path dir = made;
    fs::create_directories(dir / "host");
    fs::create_directories(dir / "guest");
    const uint16_t host_port = znet_test::free_port(), guest_port = znet_test::free_port();
    Player host, guest;
    if (!host.start(dir / "host", 0, host_port, guest_port) || !guest.start(dir / "guest", 1, guest_port, host_port)) {
      state.SkipWithError("the players did not start");
      return;
    }
    const double deadline = now_s() + 600;
    while ((!host.done || !guest.done) && now_s() < deadline) {
      pollfd fds[2] = {{host.done ? -1 : host.out, POLLIN, 0}, {guest.done ? -1 : guest.out, POLLIN, 0}};
      if (poll(fds, 2, 100) <= 0) continue;
      if (fds[0].revents) host.read_lines();
      if (fds[1].revents) guest.read_lines();
    }
    if (!host.done) kill(host.pid, SIGKILL);
    if (!guest.done) kill(guest.pid, SIGKILL);
    const int hs = host.finish(), gs = guest.finish();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (hs != 0 || gs != 0 || !host.tick0 || !guest.tick0 || host.last_tick < 512 || guest.last_tick < 512) {
      state.SkipWithError("the match did not run to its end");
      return;
    }
    // The slower player's reach, over the time since the later tick 0.
    const Player& slow = host.last_tick <= guest.last_tick ? host : guest;
    const double span = slow.last - std::max(host.tick0, guest.tick0);
    state.counters["ticks_s"] = span > 0 ? slow.last_tick / span : 0.0;
    state.counters["episodes"] = static_cast<double>(std::min(host.commits, guest.commits));
  }
}
BENCHMARK(BM_RollbackLoopbackMatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const char* name = "BM_RollbackLoopbackMatch/iterations:1/real_time";
  return kestralon_bench_main(
      argc, argv,
      {{name, "ticks_s", "headless rollback match on loopback, 20% loss, 40 ms + 40 ms jitter, forced rewinds", 60.0,
        1.0, "ticks/s"}});
}
