// The memory-card slots in a LAN room this process hosts: the host's card
// offer and the guest card option reach a seated guest in the room's update.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "net/lobby/ae_np.h"
#include "net/lobby/ae_np_lan.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_client.h"
#include "tests/net/znet/netns/netns_rig.h"

namespace {

// A guest's socket on 127.0.0.1 that pumps the host while it waits.
struct Guest {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  Guest() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Guest() { ::close(fd); }
  void send(int port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The datagrams that arrive within `ms`, pumping the host meanwhile.
  std::vector<std::string> gather(int ms) {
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

// The last "QARN5 UPDATE" among `msgs` as lines (empty when none).
std::vector<std::string> last_update5(const std::vector<std::string>& msgs) {
  std::vector<std::string> lines;
  for (const std::string& m : msgs) {
    if (m.rfind("QARN5 UPDATE\n", 0) != 0) continue;
    lines.clear();
    std::istringstream in(m);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  return lines;
}

TEST(LanOffers, HostCardOfferAndGuestCardOptionReachTheGuest) {
  g_lnch_lan_dir = rig::scratch_dir("lan-offers");
  g_lnch_netplay_game_name = "Marrowhelm";
  psx_lobby_set_game("Marrowhelm", "0.1.1");
  psx_lobby_set_display_name("Ann");
  psx_lobby_set_memcard_offer(nullptr);
  const int guest_card = g_lnch_guest_memcard;
  g_lnch_guest_memcard = 1;
  const int port = 47830;
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Cards", endpoint, "", nullptr, 1, 2), 0);
  Guest b;
  b.send(port,
         "QARN3 JOIN\nid-b\nBo\n\nopenbios\n1\n0\n0\n0\n\n0.1.1\nMarrowhelm\n");
  ASSERT_FALSE(last_update5(b.gather(300)).empty());

  // Header: seat count, host seat, started, session, guest card; then nine
  // lines per seat, the card's present, has_card and share last.
  ASSERT_EQ(ae_np_memcard_offer_set(nullptr, 1, 0), 0);
  std::vector<std::string> u = last_update5(b.gather(300));
  ASSERT_GE(u.size(), 6u + 18u);
  EXPECT_EQ(u[5], "1");  // guest card on
  EXPECT_EQ(u[6 + 1], "Ann");
  EXPECT_EQ(u[6 + 6], "1");
  EXPECT_EQ(u[6 + 7], "1");
  EXPECT_EQ(u[6 + 8], "0");
  // The same offer again sends nothing.
  ASSERT_EQ(ae_np_memcard_offer_set(nullptr, 1, -1), 0);
  EXPECT_TRUE(last_update5(b.gather(150)).empty());

  // The host turns the guest card off: the update says so, and the slot reads it.
  ASSERT_EQ(ae_np_guest_memcard_set(nullptr, 0), 0);
  u = last_update5(b.gather(300));
  ASSERT_GE(u.size(), 6u);
  EXPECT_EQ(u[5], "0");
  EXPECT_EQ(ae_np_guest_memcard_get(nullptr), 0);

  ae_np_leave(nullptr);
  psx_lobby_set_memcard_offer(nullptr);
  g_lnch_guest_memcard = guest_card;
  g_lnch_lan_dir.clear();
}

}  // namespace
