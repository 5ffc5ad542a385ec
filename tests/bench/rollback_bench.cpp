// A rollback match of the demo disc on loopback, two players each the
// product flavour of the program run headless (build/bin/kestralon_bundled)
// in rollback mode with input delay 5, over a link the datagram layer
// impairs (20% loss, 40 ms latency, 40 ms jitter), the guest's pad
// scripted and a forced rewind every 120 ticks on the host, whose XA music
// (media, during which rollback holds lockstep) is switched off over its
// debug port first (Triangle twice, each while it is paused): the ticks a
// second the match keeps from tick 600 on (the media's lockstep is over by
// then) to the last one seen on the slower player, and the episodes it
// committed on the way. Argument 0 admits the ticks in lockstep
// (PSX_RB_PREDICT=0), 1 predicts late remote inputs (the default) and
// repairs a wrong prediction with an episode.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <thread>

#include "bench_process.h"
#include "bench_summary.h"
#include "debug/debug_test_util.h"
#include "net/znet/znet_test_util.h"
#include "netplay_bench_player.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 2400;
constexpr uint32_t kFrom = 600;
const std::string kDigest = "kestralon: rb live dig local sim=";

using netplay_bench::now_s;

// One request on a debug port; the parsed reply (discarded on failure).
nlohmann::json ask(int port, const nlohmann::json& request) {
  return nlohmann::json::parse(dbgtest::exchange(port, request.dump() + "\n"), nullptr, false);
}

// Triangle on port 1 of the host at its frames 150 and 210, each pressed
// while the host stands paused there: the demo's XA music stops (CD audio
// or silence follows). False when a step did not answer in time.
bool music_off(int port, const std::atomic<bool>& stop) {
  for (const int frame : {150, 210}) {
    if (!ask(port, {{"cmd", "host_pause"}, {"id", 1}, {"on", 1}, {"at_frame", frame}}).value("ok", false))
      return false;
    const double deadline = now_s() + 120;
    for (;;) {
      if (stop || now_s() > deadline) return false;
      if (ask(port, {{"cmd", "host_pause"}, {"id", 2}}).value("depth", 0) > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool pressed =
        ask(port, {{"cmd", "press"}, {"id", 3}, {"port", 1}, {"buttons", 0xFFFF & ~0x1000}, {"frames", 3}})
            .value("ok", false);
    if (!ask(port, {{"cmd", "host_pause"}, {"id", 4}, {"on", 0}}).value("ok", false) || !pressed) return false;
  }
  return true;
}

// One player, the times it first reached tick kFrom and its latest tick,
// and the episodes it committed.
struct Player : netplay_bench::Player {
  double from = 0, last = 0;
  uint32_t last_tick = 0;
  uint32_t commits = 0;
  std::atomic<bool> listening{false};

  bool start(const fs::path& dir, int slot, uint16_t bind, uint16_t peer, bool predict, int debug_port) {
    on_line = [this](const std::string& line, double t) {
      if (line.find("debug server LISTENING") != std::string::npos) listening = true;
      if (line.rfind(kDigest, 0) == 0) {
        const uint32_t tick = static_cast<uint32_t>(std::strtoul(line.c_str() + kDigest.size(), nullptr, 10));
        if (tick >= kFrom && !from) from = t;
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
        {"PSX_NET_ADMIT_STALL_MS", "8000"}, {"PSX_NET_LIVENESS_MS", "60000"},
        {"PSX_RB_PREDICT", predict ? "1" : "0"}};
    std::vector<std::string> args = {"--net-delay", "5"};
    if (slot == 0) {
      env.emplace_back("PSX_RB_DET_SELFTEST", "120");
      env.emplace_back("PSX_DEBUG_SERVER", "1");
      args.insert(args.end(), {"--debug-port", std::to_string(debug_port)});
    } else {
      env.emplace_back("PSX_NET_TEST_INPUT_SEED", "9");
      env.emplace_back("PSX_NET_TEST_INPUT_FROM", "100");
    }
    return netplay_bench::Player::start(dir, slot, bind, peer, env, args);
  }
};

void BM_RollbackLoopbackMatch(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path dir = bench_private_folder(state, "kestralon_rollback_bench");
    if (dir.empty()) return;
    fs::create_directories(dir / "host");
    fs::create_directories(dir / "guest");
    const uint16_t host_port = znet_test::free_port(), guest_port = znet_test::free_port();
    const int debug_port = dbgtest::free_port();
    Player host, guest;
    const bool predict = state.range(0) != 0;
    if (!host.start(dir / "host", 0, host_port, guest_port, predict, debug_port) ||
        !guest.start(dir / "guest", 1, guest_port, host_port, predict, 0)) {
      state.SkipWithError("the players did not start");
      return;
    }
    // The music is switched off beside the reading of the players' output
    // (a player blocked on a full pipe would answer nothing).
    std::atomic<bool> stop{false}, silenced{false};
    std::thread driver([&] {
      const double until = now_s() + 120;
      while (!host.listening && !stop && now_s() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      silenced = host.listening && music_off(debug_port, stop);
    });
    const double deadline = now_s() + 600;
    while ((!host.done || !guest.done) && now_s() < deadline) {
      pollfd fds[2] = {{host.done ? -1 : host.out, POLLIN, 0}, {guest.done ? -1 : guest.out, POLLIN, 0}};
      if (poll(fds, 2, 100) <= 0) continue;
      if (fds[0].revents) host.read_lines();
      if (fds[1].revents) guest.read_lines();
    }
    stop = true;
    if (!host.done) kill(host.pid, SIGKILL);
    if (!guest.done) kill(guest.pid, SIGKILL);
    driver.join();
    const int hs = host.finish(), gs = guest.finish();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!silenced) {
      state.SkipWithError("the host's music was not switched off over its debug port");
      return;
    }
    if (hs != 0 || gs != 0 || !host.from || !guest.from || host.last_tick < kFrom + 512 ||
        guest.last_tick < kFrom + 512) {
      state.SkipWithError("the match did not run to its end");
      return;
    }
    // The slower player's reach past kFrom, over the time since the later
    // of the two reached it.
    const Player& slow = host.last_tick <= guest.last_tick ? host : guest;
    const double span = slow.last - std::max(host.from, guest.from);
    state.counters["ticks_s"] = span > 0 ? (slow.last_tick - kFrom) / span : 0.0;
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
        "headless rollback match on loopback, 20% loss, 40 ms + 40 ms jitter, music off, forced rewinds, lockstep "
        "admission",
        60.0, 1.0, "ticks/s"},
       {"BM_RollbackLoopbackMatch/1/iterations:1/real_time", "ticks_s",
        "headless rollback match on loopback, 20% loss, 40 ms + 40 ms jitter, music off, forced rewinds, predicted "
        "inputs",
        60.0,
        1.0, "ticks/s"}});
}
