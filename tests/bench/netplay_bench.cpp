// Two players of the demo disc over netplay on loopback, each the product
// flavour of the program run headless (build/bin/kestralon_bundled) with a
// scripted pad, 3,600 frames: the match's start (from the later player's
// "started" line to the tick-0 live digest line on both), the UDP payload a
// peer sends for a match running at 60 frames a second on a clean link
// (counted by a relay of this program between the two), and the speed of the
// headless lockstep match (ticks 0..3584 by the live digest lines' times, as
// a multiple of real time, 59.94 frames a second).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_summary.h"
#include "net/znet/znet_test_util.h"
#include "netplay_bench_player.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 3600;
constexpr uint32_t kLastDigestTick = 3584;

using netplay_bench::now_s;

// One player and the times of its lines: its start, tick 0's live digest and
// the last tick's.
struct Player : netplay_bench::Player {
  double started = 0, tick0 = 0, last = 0;

  bool start(const fs::path& dir, int slot, uint16_t bind, uint16_t peer, uint32_t seed) {
    on_line = [this](const std::string& line, double t) {
      if (!started && line.rfind("psx_netplay: started ", 0) == 0) started = t;
      if (!tick0 && line.rfind("kestralon: rb live dig local sim=0 ", 0) == 0) tick0 = t;
      if (!last && line.rfind("kestralon: rb live dig local sim=" + std::to_string(kLastDigestTick) + " ", 0) == 0)
        last = t;
    };
    return netplay_bench::Player::start(dir, slot, bind, peer,
                                        {{"PSX_EXIT_AFTER_FRAMES", std::to_string(kFrames)},
                                         {"PSX_NET_TEST_INPUT_SEED", std::to_string(seed)},
                                         {"PSX_NET_TEST_INPUT_FROM", "100"}});
  }
};

void BM_NetplayLoopbackMatch(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path dir = bench_private_folder(state, "kestralon_netplay_bench");
    if (dir.empty()) return;
    fs::create_directories(dir / "host");
    fs::create_directories(dir / "guest");
    // The relay: the host talks to A, the guest to B; what arrives on one
    // leaves by the other, counted.
    uint16_t port_a = 0, port_b = 0;
    const int relay_a = znet_test::loopback_socket(&port_a), relay_b = znet_test::loopback_socket(&port_b);
    const uint16_t host_port = znet_test::free_port(), guest_port = znet_test::free_port();
    Player host, guest;
    if (!host.start(dir / "host", 0, host_port, port_a, 7) || !guest.start(dir / "guest", 1, guest_port, port_b, 9)) {
      state.SkipWithError("the players did not start");
      return;
    }
    sockaddr_in to_host{}, to_guest{};
    to_host.sin_family = to_guest.sin_family = AF_INET;
    to_host.sin_addr.s_addr = to_guest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_host.sin_port = htons(host_port);
    to_guest.sin_port = htons(guest_port);
    uint64_t host_bytes = 0, guest_bytes = 0;
    const double deadline = now_s() + 600;
    while ((!host.done || !guest.done) && now_s() < deadline) {
      pollfd fds[4] = {{relay_a, POLLIN, 0}, {relay_b, POLLIN, 0}, {host.done ? -1 : host.out, POLLIN, 0},
                       {guest.done ? -1 : guest.out, POLLIN, 0}};
      if (poll(fds, 4, 100) <= 0) continue;
      uint8_t datagram[2048];
      for (;;) {
        const ssize_t n = recv(relay_a, datagram, sizeof datagram, 0);
        if (n <= 0) break;
        host_bytes += static_cast<uint64_t>(n);
        sendto(relay_b, datagram, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to_guest), sizeof to_guest);
      }
      for (;;) {
        const ssize_t n = recv(relay_b, datagram, sizeof datagram, 0);
        if (n <= 0) break;
        guest_bytes += static_cast<uint64_t>(n);
        sendto(relay_a, datagram, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to_host), sizeof to_host);
      }
      if (fds[2].revents) host.read_lines();
      if (fds[3].revents) guest.read_lines();
    }
    if (!host.done) kill(host.pid, SIGKILL);
    if (!guest.done) kill(guest.pid, SIGKILL);
    const int hs = host.finish(), gs = guest.finish();
    close(relay_a);
    close(relay_b);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (hs != 0 || gs != 0 || !host.tick0 || !guest.tick0 || !host.last || !guest.last) {
      state.SkipWithError("the match did not run to its end");
      return;
    }
    const double second_start = std::max(host.started, guest.started);
    const double first_tick = std::max(host.tick0, guest.tick0);
    const double ticks_s = std::max(host.last, guest.last) - first_tick;
    state.counters["start_ms"] = (first_tick - second_start) * 1000.0;
    const double frames = static_cast<double>(kFrames);
    state.counters["payload_kib_s"] = static_cast<double>(std::max(host_bytes, guest_bytes)) / frames * 60.0 / 1024.0;
    state.counters["x_realtime"] = ticks_s > 0 ? kLastDigestTick / ticks_s / 59.94 : 0.0;
  }
}
BENCHMARK(BM_NetplayLoopbackMatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const char* name = "BM_NetplayLoopbackMatch/iterations:1/real_time";
  return kestralon_bench_main(
      argc, argv,
      {{name, "start_ms", "netplay match start: the later \"started\" line to tick 0's live digest on both", 750.0,
        1.0, "ms", true},
       {name, "payload_kib_s", "netplay UDP payload a peer sends at 60 frames a second, clean link", 48.0, 1.0,
        "KiB/s", true},
       {name, "x_realtime", "headless lockstep netplay match on loopback, ticks 0..3584", 5.0, 1.0,
        "x real time"}});
}
