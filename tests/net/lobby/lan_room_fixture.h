#pragma once
// What the LAN room tests share: a fixture that starts each test outside any
// room with a room-file folder of its own, a raw UDP socket on 127.0.0.1
// playing a guest against this process's host, a JOIN datagram, a free UDP
// port (tests/support/test_ports.h) and pumping the room until a condition.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/zelvar_launcher_c.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/ae_np_lan.h"
#include "net/lobby/psx_lobby_client.h"
#include "tests/net/znet/netns/netns_rig.h"
#include "tests/support/test_ports.h"

namespace lantest {

// Each test starts outside any room, as "Ann" in Marrowhelm 0.1.1, with a
// room-file folder of its own (`scratch` names it); it leaves the room it
// made at the end.
struct LanRoomTest : ::testing::Test {
  explicit LanRoomTest(const char* scratch) : scratch_(scratch) {}
  std::string dir;
  void SetUp() override {
    dir = rig::scratch_dir(scratch_);
    g_lnch_lan_dir = dir;
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = 0;
    g_lnch_netplay_game_name = "Marrowhelm";
    psx_lobby_set_game_identity("Marrowhelm", "0.1.1");
    psx_lobby_set_display_name("Ann");
  }
  void TearDown() override {
    ae_np_leave(nullptr);
    // The chat notes that this player left (as the launcher's next frame
    // does), so the next room entered starts with an empty chat.
    ae_np_chat_count(nullptr);
    g_lnch_lan_dir.clear();
  }

 private:
  const char* scratch_;
};

// A raw UDP socket on 127.0.0.1 playing a guest against this process's host.
struct LanGuest {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  LanGuest() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~LanGuest() { ::close(fd); }
  LanGuest(const LanGuest&) = delete;
  LanGuest& operator=(const LanGuest&) = delete;
  void send(int port, const std::string& text) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram beginning with `head`, pumping the host meanwhile; ""
  // when none came within `ms`.
  std::string await(const char* head, int ms = 1500) const {
    for (int waited = 0; waited < ms; waited += 5) {
      ae_np_pump(nullptr);
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        std::string got(buf, static_cast<size_t>(n));
        if (got.compare(0, std::strlen(head), head) == 0) return got;
        continue;
      }
      ::usleep(5000);
    }
    return {};
  }
  // Every datagram that arrives within `ms`, pumping the host meanwhile.
  std::vector<std::string> gather(int ms) const {
    std::vector<std::string> got;
    for (int waited = 0; waited < ms; waited += 5) {
      ae_np_pump(nullptr);
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.emplace_back(buf, size_t(n));
      ::usleep(5000);
    }
    return got;
  }
};

// A guest's JOIN: its id, name, password answer and build version.
inline std::string join_datagram(const std::string& id, const std::string& name, const std::string& pass = "",
                                 const char* version = "0.1.1") {
  return "QARN3 JOIN\n" + id + "\n" + name + "\n" + pass + "\nopenbios\n1\n0\n0\n0\n\n" + version +
         "\nMarrowhelm\n";
}

using testports::free_udp_port;

// Pumps the room until `done` or `ms` pass (a safety bound, not a timing
// check); whether `done` held.
template <typename F>
bool pump_room_until(F done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    ae_np_pump(nullptr);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace lantest
