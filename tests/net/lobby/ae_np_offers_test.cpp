// The memory-card slots in a LAN room this process hosts: the host's card
// offer and the guest card option reach a seated guest in the room's update.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "net/lobby/ae_np.h"
#include "net/lobby/ae_np_lan.h"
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

}  // namespace
