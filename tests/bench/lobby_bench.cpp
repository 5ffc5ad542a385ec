// The lobby pump while the host's STUN discovery waits on a silent server
// (target: the worst of 1,000 passes at most 2 ms). The benchmark enters
// its own user and network namespace, so the stand-in lobby and the silent
// STUN socket live on a 127.0.0.1 of their own.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/bench_summary.h"
#include "net/lobby/psx_lobby_client.h"
#include "tests/net/lobby/lobby_test_util.h"

namespace {

using lobbytest::count_of;
using lobbytest::pump_until;

void BM_LobbyPumpDuringStunDiscovery(benchmark::State& state) {
  const std::string dir = rig::scratch_dir("bench-lobby");
  lobbytest::Standin lobby(dir + "/standin.log", 8841, true,
                           {"--turn-secret", "bench", "--host-endpoint", "198.51.100.9:7777"});
  // The lobby names 127.0.0.1:3478 as its STUN server: bound, never answering.
  const int silent = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3478);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!lobby.ready || silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("no stand-in lobby or STUN socket");
    return;
  }
  psx_lobby_set_display_name("Bench");
  psx_lobby_set_game_identity("G", "0.1.1");
  if (psx_lobby_connect("ws://127.0.0.1:8841") != 0 ||
      !pump_until([] { return psx_lobby_ws_open() && psx_lobby_turn_credentials()->valid; }, 20)) {
    state.SkipWithError("lobby not reached");
    close(silent);
    return;
  }
  double worst_ms = 0;
  int rooms = 0;
  for (auto _ : state) {
    if (psx_lobby_create("Bench", "", "", "", "127.0.0.1:7841", nullptr) != 0) {
      state.SkipWithError("create refused");
      break;
    }
    // 1,000 passes two milliseconds apart: discovery (two silent attempts
    // of 750 ms and two without a server) lasts through most of them.
    for (int i = 0; i < 1000; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      psx_lobby_pump();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      worst_ms = std::max(worst_ms, ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The discovery did run: it ended in the advertisement of the kept endpoint.
    const size_t adverts = count_of(lobby.p.output(), "\"op\":\"set_host_endpoint\"");
    psx_lobby_leave();
    pump_until([] { return psx_lobby_in_lobby() == 0; }, 5);
    if (adverts != size_t(++rooms)) {
      state.SkipWithError("the STUN discovery did not end within the passes");
      break;
    }
  }
  state.counters["worst_pump_ms"] = worst_ms;
  psx_lobby_disconnect();
  close(silent);
}
BENCHMARK(BM_LobbyPumpDuringStunDiscovery)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!rig::enter_private_network()) {
    std::fprintf(stderr, "cannot enter a private user and network namespace\n");
    return 1;
  }
  return kestralon_bench_main(argc, argv,
                              {{"BM_LobbyPumpDuringStunDiscovery/iterations:3/real_time", "worst_pump_ms",
                                "worst of 1,000 lobby pumps during STUN discovery", 2.0, 1.0, "ms", true}});
}
