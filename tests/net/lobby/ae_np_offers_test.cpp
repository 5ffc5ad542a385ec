// The memory-card slots in a LAN room this process hosts: the host's card
// offer and the guest card option reach a seated guest in the room's update.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "net/lobby/ae_np.h"
#include "net/lobby/ae_np_lan.h"
#include "net/lobby/ae_np_lan_net.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_client.h"
#include "tests/net/lobby/lan_room_fixture.h"

namespace {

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

// The host's card offer starts empty and the guest card option on; both are
// put back afterwards.
struct LanOffers : lantest::LanRoomTest {
  LanOffers() : LanRoomTest("lan-offers") {}
  int guest_card = 0;
  void SetUp() override {
    LanRoomTest::SetUp();
    psx_lobby_set_memcard_offer(nullptr);
    guest_card = g_lnch_guest_memcard;
    g_lnch_guest_memcard = 1;
  }
  void TearDown() override {
    LanRoomTest::TearDown();
    psx_lobby_set_memcard_offer(nullptr);
    g_lnch_guest_memcard = guest_card;
  }
};

TEST_F(LanOffers, HostCardOfferAndGuestCardOptionReachTheGuest) {
  const int port = 47830;
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Cards", endpoint, "", nullptr, 1, 2), 0);
  lantest::LanGuest b;
  b.send(port, lantest::join_datagram("id-b", "Bo"));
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
}

// A guest on another machine: the host's QARN5 UPDATE gives the room's
// guest-card option, which the guest's guest-card slot shows; the guest's
// seat takes its own card offer, and when the host's view of that seat
// differs the guest tells the host its offer (MEMCARD).
TEST_F(LanOffers, AGuestSeesTheRoomsCardOptionAndTellsItsOffer) {
  lantest::LanGuest host;  // stands in for the room's host
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(host.fd, reinterpret_cast<sockaddr*>(&a), &len);
  g_lnch_joined_lan = g_lnch_remote_lan = 1;
  g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  g_lnch_remote_lan_state = AeLanLobbyState{};
  g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
  ASSERT_TRUE(ae_np_lan_udp_ensure(false, 0));
  const PsxLobbyMemcardOffer card_was = g_lnch_memcard_offer;
  g_lnch_memcard_offer = PsxLobbyMemcardOffer{1, 1, 1};
  const std::string me = ae_np_lan_local_player_id();
  auto update = [&](int option, const char* my_card) {
    return "QARN5 UPDATE\n2\n0\n0\n4\n" + std::to_string(option) + "\nid-host\nHank\n1\n1\n1\n0\n0\n0\n0\n" + me +
           "\nAnn\n0\n1\n1\n0\n" + my_card;
  };
  auto memcards = [&] {
    std::vector<std::string> got;
    char buf[512];
    for (int i = 0; i < 20; ++i) {
      for (ssize_t n; (n = ::recv(host.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        if (std::string(buf, size_t(n)).rfind("QARN5 MEMCARD\n", 0) == 0) got.emplace_back(buf, size_t(n));
      ::usleep(5000);
    }
    return got;
  };
  ae_np_lan_guest_handle(update(1, "0\n0\n0\n"));
  EXPECT_EQ(g_lnch_lan_my_slot, 1);
  EXPECT_EQ(ae_np_guest_memcard_get(nullptr), 1) << "the room allows the guest card";
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].present, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].share, 1);
  std::vector<std::string> told = memcards();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "QARN5 MEMCARD\n" + me + "\n1\n1\n");
  // The host holds the offer and turns the option off: nothing to tell.
  ae_np_lan_guest_handle(update(0, "1\n1\n1\n"));
  EXPECT_EQ(ae_np_guest_memcard_get(nullptr), 0);
  EXPECT_TRUE(memcards().empty());
  g_lnch_memcard_offer = card_was;
}

}  // namespace
