// A rollback match of the demo disc on loopback, two players each the
// product flavour of the program run headless (build/bin/kestralon_bundled)
// in rollback mode with input delay 5, over a link the datagram layer
// impairs (20% loss, 40 ms latency, 40 ms jitter), the guest's pad
// scripted and a forced rewind every 120 ticks on the host: the ticks a
// second the match keeps (from tick 0's live digest line to the last one
// seen on the slower player), and the episodes it committed on the way.
// Argument 0 admits the ticks in lockstep (PSX_RB_PREDICT=0), 1 predicts
// late remote inputs (the default) and repairs a wrong prediction with an
// episode.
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
#include "netplay_bench_player.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 1800;
const std::string kDigest = "kestralon: rb live dig local sim=";

using netplay_bench::now_s;

// One player, the times of tick 0's live digest line and of its latest tick,
// and the episodes it committed.
struct Player : netplay_bench::Player {
  double tick0 = 0, last = 0;
  uint32_t last_tick = 0;
  uint32_t commits = 0;

  bool start(const fs::path& dir, int slot, uint16_t bind, uint16_t peer, bool predict) {
    on_line = [this](const std::string& line, double t) {
      if (line.rfind(kDigest, 0) == 0) {
        const uint32_t tick = static_cast<uint32_t>(std::strtoul(line.c_str() + kDigest.size(), nullptr, 10));
        if (tick == 0 && !tick0) tick0 = t;
        if (tick > last_tick) {
          last_tick = tick;
          last = t;
        }
      }
      if (line.rfind("kestralon: rb commit epoch=", 0) == 0) ++commits;
    };
    std::vector<std::pair<std::string, std::string>> env = {
        {"PSX_EXIT_AFTER_FRAMES", std::to_string(kFrames)}, {"PSX_NET_MODE", "rb"},
        {"ZNET_SIM_LOSS_PCT", "20"}, {"ZNET_SIM_LATENCY_MS", "40"}, {"ZNET_SIM_JITTER_MS", "40"},
        {"PSX_NET_ADMIT_STALL_MS", "3000"}, {"PSX_RB_PREDICT", predict ? "1" : "0"}};
    if (slot == 0) {
      env.emplace_back("PSX_RB_DET_SELFTEST", "120");
    } else {
      env.emplace_back("PSX_NET_TEST_INPUT_SEED", "9");
      env.emplace_back("PSX_NET_TEST_INPUT_FROM", "100");
    }
    return netplay_bench::Player::start(dir, slot, bind, peer, env, {"--net-delay", "5"});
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
    const bool predict = state.range(0) != 0;
    if (!host.start(dir / "host", 0, host_port, guest_port, predict) ||
        !guest.start(dir / "guest", 1, guest_port, host_port, predict)) {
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
BENCHMARK(BM_RollbackLoopbackMatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return kestralon_bench_main(
      argc, argv,
      {{"BM_RollbackLoopbackMatch/0/iterations:1/real_time", "ticks_s",
        "headless rollback match on loopback, 20% loss, 40 ms + 40 ms jitter, forced rewinds, lockstep admission",
        60.0, 1.0, "ticks/s"},
       {"BM_RollbackLoopbackMatch/1/iterations:1/real_time", "ticks_s",
        "headless rollback match on loopback, 20% loss, 40 ms + 40 ms jitter, forced rewinds, predicted inputs", 60.0,
        1.0, "ticks/s"}});
}
