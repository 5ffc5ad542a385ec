// LAN rooms: the names a seated player gets, which seat a guest takes, a seat
// swap carrying the seats' peers and offers, the rooms a browse found (merged,
// aged, replaced when the table is full) and the long room update.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>

#include "include/zelvar_launcher_c.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/ae_np_lan.h"
#include "net/lobby/ae_np_lan_net.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/psx_lobby_client.h"
#include "input/host_input.h"
#include "tests/net/znet/netns/netns_rig.h"
#include "tests/net/lobby/lan_room_fixture.h"
#include "tests/net/lobby/lobby_test_util.h"

namespace {

using lantest::free_udp_port;
using lantest::join_datagram;
using lantest::LanGuest;
using lantest::pump_room_until;

AeLanLobbyState room_of(int seats, std::initializer_list<const char*> names) {
  AeLanLobbyState s;
  s.room_name = "Room";
  s.game_name = "Marrowhelm";
  s.host_endpoint = "10.0.0.5:7777";
  s.seat_count = seats;
  int i = 0;
  for (const char* n : names) {
    s.seat_names[i] = n;
    s.seat_ids[i] = n[0] ? std::string("id-") + n : "";
    ++i;
  }
  return s;
}

TEST(LanSeats, NamesAPlayerIsGiven) {
  struct Case {
    const char* what;
    AeLanLobbyState room;
    const char* wanted;
    int ignore;
    const char* name;
  } cases[] = {
      {"free name", room_of(2, {"Ann", ""}), "Bob", -1, "Bob"},
      {"Ann and Ann (2) taken", room_of(3, {"Ann", "Ann (2)", ""}), "Ann", -1, "Ann (3)"},
      {"empty wanted name", room_of(2, {"Ann", ""}), "", -1, "Player"},
      {"Player taken", room_of(2, {"Player", ""}), "", -1, "Player (2)"},
      {"own seat ignored", room_of(2, {"Ann", "Bob"}), "Bob", 1, "Bob"},
      {"names past seat_count not compared", room_of(1, {"Ann", "Bob"}), "Bob", -1, "Bob"},
      {"same bytes only", room_of(2, {"ann", ""}), "Ann", -1, "Ann"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ae_np_lan_unique_display_name(c.room, c.wanted, c.ignore), c.name) << c.what;
}

TEST(LanSeats, AGuestTakesTheFirstFreeSeat) {
  AeLanLobbyState s = room_of(4, {"Host", "B", "", "D"});
  EXPECT_EQ(ae_np_lan_seat_guest(&s, "id-new", "Cat"), 2) << "seats 1 and 3 are taken";
  EXPECT_EQ(s.seat_ids[2], "id-new");
  EXPECT_EQ(s.seat_names[2], "Cat");
  EXPECT_EQ(ae_np_lan_seat_guest(&s, "id-other", "Eve"), -1) << "the room is full";
  // A returning player keeps its seat and may keep its own name.
  EXPECT_EQ(ae_np_lan_seat_guest(&s, "id-D", "D"), 3);
  EXPECT_EQ(s.seat_names[3], "D");
  EXPECT_EQ(ae_np_lan_seat_guest(&s, "id-D", "B"), 3);
  EXPECT_EQ(s.seat_names[3], "B (2)");
  EXPECT_EQ(ae_np_lan_seat_guest(&s, "id-Host", "Host"), -1) << "the host's own id is no guest";
  EXPECT_EQ(ae_np_lan_seat_guest(&s, "", "X"), -1);
  // The host need not sit in seat 0.
  AeLanLobbyState h = room_of(2, {"", "Host"});
  h.host_slot = 1;
  EXPECT_EQ(ae_np_lan_seat_guest(&h, "id-g", "Host"), 0);
  EXPECT_EQ(h.seat_names[0], "Host (2)");
}

// A name is seated with at most 63 bytes, never split inside a character;
// the number that makes it unique comes after the cut name.
// A name from a JOIN is outside input: seated, it holds at most 63 bytes
// (what every row and record that shows one holds), cut where no UTF-8
// sequence is split.
TEST(LanSeats, ANameIsSeatedWithinTheNameLimit) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    const char* what;
    std::string wanted;
    std::string seated;
  } cases[] = {
      {"202 characters", std::string(202, 'n'), std::string(63, 'n')},
      {"63 characters", std::string(63, 'n'), std::string(63, 'n')},
      {"a character across the cut", std::string(62, 'n') + e_acute + "x", std::string(62, 'n')},
      {"a character before the cut", std::string(61, 'n') + e_acute + "x", std::string(61, 'n') + e_acute},
  };
  for (const Case& c : cases) {
    AeLanLobbyState s = room_of(3, {"Host", "", ""});
    ASSERT_EQ(ae_np_lan_seat_guest(&s, "id-a", c.wanted), 1) << c.what;
    EXPECT_EQ(s.seat_names[1], c.seated) << c.what;
    ASSERT_EQ(ae_np_lan_seat_guest(&s, "id-b", c.wanted), 2) << c.what;
    EXPECT_EQ(s.seat_names[2], c.seated + " (2)") << c.what;
  }
}

TEST(LanSeats, StoredBiosOfferAlwaysOffersSomething) {
  ae_np_lan_reset_slot_tables();
  ae_np_lan_store_slot_bios(1, 0, 0, 0, 0x1234u);
  EXPECT_EQ(g_lnch_lan_slot_bios[1].present, 1);
  EXPECT_EQ(g_lnch_lan_slot_bios[1].can_openbios, 1) << "no offer at all reads as the Open BIOS";
  EXPECT_EQ(g_lnch_lan_slot_bios[1].retail_crc, 0u);
  ae_np_lan_store_slot_bios(1, 1, 0, 1, 0xABCDu);
  EXPECT_EQ(g_lnch_lan_slot_bios[1].can_openbios, 0);
  EXPECT_EQ(g_lnch_lan_slot_bios[1].retail_crc, 0xABCDu);
  ae_np_lan_store_slot_bios(8, 1, 1, 1, 1u);  // past the seats: ignored
  ae_np_lan_reset_slot_tables();
}

// Nothing browsed yet, and the list shows LAN rooms.
struct LanHost : lantest::LanRoomTest {
  LanHost() : LanRoomTest("lan-seats") {}
  void SetUp() override {
    LanRoomTest::SetUp();
    g_lnch_lan_discovered_n = 0;
    ae_np_list_scope_set(nullptr, 1);
  }
  void TearDown() override {
    LanRoomTest::TearDown();
    g_lnch_lan_discovered_n = 0;
    ae_np_list_scope_set(nullptr, 0);
    psx_lobby_set_memcard_offer(nullptr);
  }
};

TEST_F(LanHost, SwappingSeatsCarriesTheirPeersAndOffers) {
  const int port = free_udp_port();
  ASSERT_NE(port, 0);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Swap", endpoint, "", nullptr, 1, 2), 0);
  AeLanLobbyState s;
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  ASSERT_EQ(s.host_slot, 0);
  ASSERT_EQ(ae_np_lan_seat_guest(&s, "id-bob", "Bob"), 1);
  ASSERT_TRUE(ae_np_write_lan_state(s));
  ae_np_lan_store_slot_bios(0, 1, 1, 0, 0);
  ae_np_lan_store_slot_bios(1, 0, 1, 1, 0xCAFEu);
  g_lnch_lan_peers[1].sin_family = AF_INET;
  g_lnch_lan_peers[1].sin_port = htons(7778);
  g_lnch_lan_peers[1].sin_addr.s_addr = htonl(0x7F000002u);
  g_lnch_lan_peer_ok[1] = 1;
  g_lnch_lan_slot_memcard[1].present = 1;
  g_lnch_lan_slot_memcard[1].has_card = 1;

  ASSERT_TRUE(ae_np_lan_swap_seats(0, 1));
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_EQ(s.host_slot, 1);
  EXPECT_EQ(s.seat_names[0], "Bob");
  EXPECT_EQ(s.seat_ids[0], "id-bob");
  EXPECT_EQ(s.seat_names[1], "Ann");
  EXPECT_EQ(g_lnch_lan_peer_ok[0], 1);
  EXPECT_EQ(ntohs(g_lnch_lan_peers[0].sin_port), 7778);
  EXPECT_EQ(g_lnch_lan_peer_ok[1], 0);
  EXPECT_EQ(g_lnch_lan_slot_bios[0].retail_crc, 0xCAFEu);
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].has_card, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].present, 0);
  for (const auto& bad : {std::pair{0, 0}, std::pair{-1, 1}, std::pair{0, 2}})
    EXPECT_FALSE(ae_np_lan_swap_seats(bad.first, bad.second)) << bad.first << "," << bad.second;
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_EQ(s.host_slot, 1) << "a refused swap changes nothing";
}

// The table's create: an empty endpoint is 0.0.0.0:7777; a busy port moves an
// online room to the next free one (written back) but refuses a LAN room; an
// online endpoint without a port separator cannot be moved.
TEST_F(LanHost, CreateTakesItsPortOrSaysWhy) {
  char endpoint[96] = "";
  ASSERT_EQ(ae_np_create(nullptr, "Free", endpoint, "", nullptr, 1, 2), 0);
  EXPECT_STREQ(endpoint, "0.0.0.0:7777");
  ae_np_leave(nullptr);
  const int held = testports::hold_udp_port(7777);  // this binary has a network namespace of its own
  ASSERT_GE(held, 0);
  struct Case {
    const char* what;
    const char* given;
    int lan;
    int result;  // -99: whatever the lobby answers
    const char* written;
  } cases[] = {
      {"LAN room on a busy port", "", 1, -4, ""},
      {"online room moves on", "", 0, -99, "0.0.0.0:7778"},
      {"online room, host kept", "127.0.0.1:7777", 0, -99, "127.0.0.1:7778"},
      {"online room without a port separator", "10.0.0.5", 0, -4, "10.0.0.5"},
  };
  for (const Case& c : cases) {
    std::snprintf(endpoint, sizeof endpoint, "%s", c.given);
    const int r = ae_np_create(nullptr, "Busy", endpoint, "", nullptr, c.lan, 2);
    if (c.result != -99) EXPECT_EQ(r, c.result) << c.what;
    EXPECT_STREQ(endpoint, c.written) << c.what;
    EXPECT_FALSE(g_lnch_hosting_lan) << c.what;
    ae_np_leave(nullptr);
  }
  ::close(held);
}

int announcements(const char* text) {
  int n = 0;
  for (int i = 0; i < g_lnch_lan_chat_count; ++i)
    n += std::strstr(g_lnch_lan_chat[(g_lnch_lan_chat_head + i) % 64].text, text) != nullptr;
  return n;
}

// A started room is not offered to browsers but still answers a ping and
// seats a new player (which un-starts it); a player is announced once; a
// LEAVE without a line counts only from the seat's own address.
TEST_F(LanHost, StartedRoomsJoinsAndLeaves) {
  const int port = free_udp_port();
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Ann's room", endpoint, "", nullptr, 1, 2), 0);
  // The chat ring outlives a room: earlier rooms' lines are counted out.
  const int joined_before = announcements("has joined.");
  const int bo_before = announcements("Bo has joined."), bo_left_before = announcements("Bo has left.");
  LanGuest b, stranger;
  b.send(port, join_datagram("id-b", "Bo"));
  ASSERT_NE(b.await("QARN3 UPDATE\n"), "");
  EXPECT_EQ(announcements("Bo has joined."), bo_before + 1);
  b.send(port, join_datagram("id-b", "Bo"));
  b.await("QARN", 200);
  EXPECT_EQ(announcements("has joined."), joined_before + 1) << "a seated player's JOIN announces nothing";

  stranger.send(port, "QARN1 BROWSE\n");
  EXPECT_NE(stranger.await("QARN1 BEACON\n"), "") << "a waiting room answers a browse";
  ASSERT_EQ(ae_np_request_start(nullptr, nullptr), 0);
  ASSERT_NE(b.await("QARN1 START\n"), "");
  stranger.send(port, "QARN1 BROWSE\n");
  EXPECT_EQ(stranger.await("QARN1 BEACON\n", 300), "") << "a started room is not offered";
  stranger.send(port, "QARN1 PING\n");
  EXPECT_EQ(stranger.await("QARN1 PONG\n"), "QARN1 PONG\n");
  stranger.send(port, "QARN1 PING");
  EXPECT_EQ(stranger.await("QARN1 PONG\n"), "QARN1 PONG\n") << "a PING is its first 10 bytes";

  // The lineless LEAVE names the first guest seat with a name: only that
  // seat's address may send it.
  stranger.send(port, "QARN1 LEAVE\n");
  stranger.await("QARN", 200);
  EXPECT_EQ(ae_np_member_count(nullptr), 2);
  AeLanLobbyState s;
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_TRUE(s.started) << "an ignored LEAVE leaves the start alone";
  b.send(port, "QARN1 LEAVE\n");
  for (int i = 0; i < 40 && ae_np_member_count(nullptr) != 1; ++i) b.await("QARN", 10);
  EXPECT_EQ(ae_np_member_count(nullptr), 1);
  EXPECT_EQ(announcements("Bo has left."), bo_left_before + 1);

  // A new player joining a started room un-starts it.
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  s.started = true;
  ASSERT_TRUE(ae_np_write_lan_state(s));
  stranger.send(port, join_datagram("id-c", "Cy"));
  ASSERT_NE(stranger.await("QARN3 UPDATE\n"), "");
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_FALSE(s.started);
  EXPECT_EQ(s.seat_names[1], "Cy");
}

// A guest asks for one seat move at a time: a second request while the first
// is pending is refused; once the launcher has cleared a finished request a
// new one goes out.
TEST_F(LanHost, AGuestAsksForOneSeatMoveAtATime) {
  LanGuest host;  // stands in for the room's host
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(host.fd, reinterpret_cast<sockaddr*>(&a), &len);
  g_lnch_joined_lan = g_lnch_remote_lan = 1;
  g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ASSERT_TRUE(ae_np_lan_udp_ensure(false, 0));
  g_lnch_lan_swap = AeLanSwapPrompt{};
  auto heard = [&] {
    char buf[512];
    for (int i = 0; i < 100; ++i) {
      const ssize_t n = ::recv(host.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) return std::string(buf, static_cast<size_t>(n));
      ::usleep(2000);
    }
    return std::string();
  };
  ASSERT_EQ(ae_np_seat_swap_request(nullptr, 0), 0);
  EXPECT_EQ(heard(), "QARN5 SEATMOVE\n" + std::string(ae_np_lan_local_player_id()) + "\n0\n");
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 1);
  EXPECT_EQ(ae_np_seat_swap_request(nullptr, 0), -1) << "the first request is still pending";
  ae_np_seat_swap_clear(nullptr);
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 1) << "a pending request is not cleared";
  for (int finished : {2, -1}) {
    g_lnch_lan_swap.result = finished;  // the host's answer arrived
    ae_np_seat_swap_clear(nullptr);
    EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 0) << finished;
    ASSERT_EQ(ae_np_seat_swap_request(nullptr, 1), 0) << finished;
    EXPECT_EQ(heard(), "QARN5 SEATMOVE\n" + std::string(ae_np_lan_local_player_id()) + "\n1\n");
  }
  g_lnch_lan_swap = AeLanSwapPrompt{};
}

// A remote guest takes room updates only from its host's address and port:
// the same text from another port of the same machine changes nothing.
TEST_F(LanHost, AGuestHearsOnlyItsHost) {
  LanGuest host, other;
  auto port_of = [](int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return static_cast<int>(ntohs(a.sin_port));
  };
  g_lnch_joined_lan = g_lnch_remote_lan = 1;
  g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(port_of(host.fd));
  g_lnch_remote_lan_state = AeLanLobbyState{};
  g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
  g_lnch_lan_my_slot = -1;
  ASSERT_TRUE(ae_np_lan_udp_ensure(false, 0));
  // The first JOIN gives the unbound socket its port; a JOIN an earlier test
  // sent less than the 400 ms between two JOINs ago holds it until then.
  ASSERT_TRUE(rig::wait_for([&] {
    ae_np_pump(nullptr);
    return port_of(g_lnch_lan_udp) != 0;
  }, 10));
  const int mine = port_of(g_lnch_lan_udp);
  const std::string me = ae_np_lan_local_player_id();
  auto update = [&](uint32_t session) {
    return "QARN4 UPDATE\n2\n0\n0\n" + std::to_string(session) + "\nid-host\nHank\n1\n0\n1\n0\n" + me +
           "\nAnn\n0\n1\n1\n0\n";
  };
  auto pump = [] {
    for (int i = 0; i < 20; ++i) {
      ae_np_pump(nullptr);
      ::usleep(5000);
    }
  };
  other.send(mine, update(41));
  pump();
  EXPECT_EQ(g_lnch_lan_my_slot, -1) << "an update from another port is ignored";
  EXPECT_NE(g_lnch_remote_lan_state.session_id, 41u);
  host.send(mine, update(42));
  pump();
  EXPECT_EQ(g_lnch_lan_my_slot, 1);
  EXPECT_EQ(g_lnch_remote_lan_state.session_id, 42u);
}

// A room this process sits in but whose file cannot be read counts this
// player alone; pads forced digital keep multitap analog off.
TEST_F(LanHost, MemberCountAndMultitapLimits) {
  g_lnch_joined_lan = 1;
  ae_np_lan_remove_file();
  EXPECT_EQ(ae_np_member_count(nullptr), 1);
  g_lnch_joined_lan = 0;
  const int forced = g_force_digital_pads;
  g_force_digital_pads = 1;
  EXPECT_EQ(ae_np_multitap_analog_set(nullptr, 1), 0);
  EXPECT_EQ(ae_np_multitap_analog_get(nullptr), 0);
  EXPECT_EQ(g_lnch_multitap_analog, 0);
  g_force_digital_pads = 0;
  EXPECT_EQ(ae_np_multitap_analog_set(nullptr, 1), 0);
  EXPECT_EQ(ae_np_multitap_analog_get(nullptr), 1);
  ae_np_multitap_analog_set(nullptr, 0);
  g_force_digital_pads = forced;
}

AeLanDiscovered heard(const char* key, int rtt, int64_t ago_ms, int seats = 2) {
  AeLanDiscovered d{};
  std::snprintf(d.key, sizeof d.key, "%s", key);
  std::snprintf(d.room_name, sizeof d.room_name, "Room %s", key);
  std::snprintf(d.game_name, sizeof d.game_name, "Marrowhelm");
  d.players = 1;
  d.seat_count = seats;
  d.rtt_ms = rtt;
  d.last_seen_ms = ae_np_lan_now_ms() - ago_ms;
  return d;
}

int listed_latency(const char* key) {
  for (int i = 0; i < ae_np_list_count(nullptr); ++i) {
    ZelvarLauncherCNetplayLobby row{};
    if (ae_np_list_get(nullptr, i, &row) && std::strcmp(row.id + 4, key) == 0) return row.latency_ms;
  }
  return -1000;
}

TEST_F(LanHost, BrowsedRoomsMergeAgeAndMakeRoom) {
  // Two beacons of one room: one row, the later answer's latency.
  ae_np_lan_discovered_upsert(heard("10.0.0.5:7777", 40, 0));
  ae_np_lan_discovered_upsert(heard("10.0.0.5:7777", 12, 0));
  EXPECT_EQ(ae_np_list_count(nullptr), 1);
  EXPECT_EQ(listed_latency("10.0.0.5:7777"), 12);
  // A room not heard for more than 8 s leaves the list at the next count.
  ae_np_lan_discovered_upsert(heard("10.0.0.6:7777", 5, 8001));
  ae_np_lan_discovered_upsert(heard("10.0.0.7:7777", 6, 7900));
  EXPECT_EQ(ae_np_list_count(nullptr), 2);
  EXPECT_EQ(listed_latency("10.0.0.6:7777"), -1000);
  EXPECT_EQ(listed_latency("10.0.0.7:7777"), 6);
  // A full table: a new room replaces the one heard longest ago, and among
  // equal times the lowest slot.
  g_lnch_lan_discovered_n = 0;
  for (int i = 0; i < 16; ++i) {
    const std::string key = "10.0.1." + std::to_string(i) + ":7777";
    ae_np_lan_discovered_upsert(heard(key.c_str(), i, i == 5 ? 300 : 100));
  }
  ae_np_lan_discovered_upsert(heard("10.0.2.1:7777", 99, 0));
  EXPECT_EQ(g_lnch_lan_discovered_n, 16);
  EXPECT_STREQ(g_lnch_lan_discovered[5].key, "10.0.2.1:7777");
  const int64_t same = ae_np_lan_now_ms();
  for (int i = 0; i < 16; ++i) g_lnch_lan_discovered[i].last_seen_ms = same;
  ae_np_lan_discovered_upsert(heard("10.0.2.2:7777", 98, 0));
  EXPECT_STREQ(g_lnch_lan_discovered[0].key, "10.0.2.2:7777");
  // A beacon row gives the seats the beacon announced.
  g_lnch_lan_discovered_n = 0;
  ae_np_lan_discovered_upsert(heard("10.0.0.8:7777", 3, 0, 4));
  ZelvarLauncherCNetplayLobby row{};
  ASSERT_EQ(ae_np_list_get(nullptr, 0, &row), 1);
  EXPECT_EQ(row.max_players, 4);
}

// A room file of this installation read while nothing was heard: two seats
// shown whatever the file's seat count, latency unknown until measured.
TEST_F(LanHost, AFileRoomIsListedWhenNothingWasHeard) {
  AeLanLobbyState s = room_of(4, {"Host", "B", "", ""});
  ASSERT_TRUE(ae_np_write_lan_state(s));
  g_lnch_lan_latency_ms = -1;
  ASSERT_EQ(ae_np_list_count(nullptr), 1);
  ZelvarLauncherCNetplayLobby row{};
  ASSERT_EQ(ae_np_list_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.id, "lan:10.0.0.5:7777");
  EXPECT_EQ(row.players, 2);
  EXPECT_EQ(row.max_players, 2);
  EXPECT_EQ(row.latency_ms, -1);
  ae_np_lan_remove_file();
}

// The long update stops listing seats once its text has reached 2128
// characters; the header still gives every seat.
TEST(LanMessages, TheLongUpdateStopsAtItsLimit) {
  ae_np_lan_reset_slot_tables();
  AeLanLobbyState s;
  s.host_endpoint = "10.0.0.5:7777";
  s.seat_count = 8;
  for (int i = 0; i < 8; ++i) {
    s.seat_ids[i] = std::string(16, static_cast<char>('a' + i));
    s.seat_names[i] = std::string(300, static_cast<char>('A' + i));
  }
  // 23 header bytes and 332 per seat: six seats end at 2015, the seventh
  // begins below the limit and is cut by the buffer, the eighth is left out.
  const std::string update = ae_np_lan_format_update(s, 5);
  EXPECT_EQ(update.compare(0, 15, "QARN5 UPDATE\n8\n"), 0) << update.substr(0, 40);
  EXPECT_NE(update.find(std::string(16, 'g')), std::string::npos);
  EXPECT_EQ(update.find(std::string(16, 'h')), std::string::npos);
  EXPECT_LE(update.size(), 2303u);
  for (int i = 0; i < 8; ++i) s.seat_names[i] = "P" + std::to_string(i);
  const std::string small = ae_np_lan_format_update(s, 5);
  EXPECT_NE(small.find(std::string(16, 'h') + "\nP7\n"), std::string::npos) << "short names: every seat";
}

// An endpoint text as a socket address, as a launch record's bind and peer
// are read.
TEST(LanLaunch, EndpointTextAsAnAddress) {
  struct Case {
    std::string text;
    int result;
    const char* address;
    int port;
  } cases[] = {
      {"10.0.0.5:7777", 0, "10.0.0.5", 7777},
      {":7777", 0, "0.0.0.0", 7777},
      {"0.0.0.0:65535", 0, "0.0.0.0", 65535},
      {"localhost:9", 0, "127.0.0.1", 9},
      {"10.0.0.5:", -1, "", 0},
      {"10.0.0.5:70000", -1, "", 0},
      {"10.0.0.5", -1, "", 0},
      {"10.0.0.5:77a", -1, "", 0},
      {"10.0.0.5:-1", -1, "", 0},
      {std::string(128, 'a') + ":1", -1, "", 0},
      {"no-such-host.invalid:9", -1, "", 0},
  };
  for (const Case& c : cases) {
    sockaddr_in a{};
    ASSERT_EQ(netplay_hostport_addr(c.text.c_str(), &a), c.result) << c.text;
    if (c.result != 0) continue;
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text), c.address) << c.text;
    EXPECT_EQ(a.sin_family, AF_INET) << c.text;
    EXPECT_EQ(ntohs(a.sin_port), c.port) << c.text;
  }
  EXPECT_EQ(netplay_hostport_addr(nullptr, nullptr), -1);
}

// In an online room the pump tells the room this player is ready: once the
// room shows it ready nothing more is sent; a changed card offer is sent on
// the same pump; a room that no longer shows it ready hears again at most
// once a second. In a LAN room the pump never touches the online flag.
TEST_F(LanHost, TheOnlineRoomHearsReadinessWhenItMatters) {
  lobbytest::Standin server(dir + "/standin.log", 8846, true, {"--game", "Marrowhelm"});
  ASSERT_TRUE(server.ready);
  ae_np_set_lobby_url(nullptr, "ws://127.0.0.1:8846");
  // The room first hears an offer without a card, whatever offer an earlier
  // test left (the pump remembers the last card it saw), so that the card
  // offered below is a change.
  const PsxLobbyMemcardOffer no_card{1, 0, 0};
  psx_lobby_set_memcard_offer(&no_card);
  ASSERT_EQ(ae_np_connect(nullptr), 0);
  auto never = [] { return false; };
  auto sent = [&] { return lobbytest::count_of(server.p.output(), "op set_ready"); };
  ASSERT_TRUE(pump_room_until([] { return ae_np_connected(nullptr) && psx_lobby_player_id()[0]; }, 20000));
  char endpoint[96] = "";
  ASSERT_EQ(ae_np_create(nullptr, "Online", endpoint, "", nullptr, 0, 2), 0);
  ASSERT_TRUE(pump_room_until([] { return ae_np_in_lobby(nullptr) == 1 && ae_np_local_ready(nullptr) == 1; }, 10000));
  pump_room_until(never, 300);
  const size_t settled = sent();
  // The pump tells a room that does not show it ready again once a second:
  // a second and a half holds at least one such turn after the last send.
  pump_room_until(never, 1500);
  EXPECT_EQ(sent(), settled) << "shown ready, offers unchanged: nothing more";

  const PsxLobbyMemcardOffer card{1, 1, 1};
  psx_lobby_set_memcard_offer(&card);
  ae_np_pump(nullptr);
  EXPECT_TRUE(pump_room_until([&] { return sent() == settled + 1; }, 2000)) << "the changed offer goes out at once";

  psx_lobby_set_ready(0);
  const size_t unready = sent();
  pump_room_until(never, 2500);
  const size_t again = sent() - unready;
  EXPECT_GE(again, 1u) << "not shown ready: told again";
  EXPECT_LE(again, 3u) << "at most once a second";

  // The room's capabilities answer the match options, held in their ranges.
  PsxLobbyMatchCaps caps = *psx_lobby_local_match_caps();
  caps.valid = 1;
  caps.input_delay = 30;
  caps.input_prediction = 1;
  psx_lobby_set_local_match_caps(&caps);
  EXPECT_EQ(ae_np_input_delay_get(nullptr), 20);
  EXPECT_EQ(ae_np_input_prediction_get(nullptr), 2);
  psx_lobby_set_local_match_caps(nullptr);

  // A LAN room of the same connected launcher: the pump leaves the online
  // flag alone.
  ae_np_leave(nullptr);
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", free_udp_port());
  ASSERT_EQ(ae_np_create(nullptr, "LAN", endpoint, "", nullptr, 1, 2), 0);
  const size_t in_lan = sent();
  pump_room_until(never, 1500);
  EXPECT_EQ(sent(), in_lan);
  ae_np_leave(nullptr);
  psx_lobby_disconnect();
  server.p.stop();
}

// This binary's own network namespace has only its loopback: the machine
// offers no address to share, and the host's address reads "Unavailable".
TEST(LanAddresses, OnlyALoopbackGivesNoAddress) {
  struct if_nameindex* names = ::if_nameindex();
  ASSERT_NE(names, nullptr);
  int count = 0;
  for (struct if_nameindex* i = names; i->if_index != 0; ++i) ++count;
  ::if_freenameindex(names);
  if (count != 1) GTEST_SKIP() << "not a namespace with only a loopback";
  ZelvarLauncherCNetplayLocalAddress row{};
  EXPECT_EQ(ae_np_local_address_get(nullptr, 0, &row), 0);
  char text[64] = "x";
  EXPECT_EQ(ae_np_local_ip(nullptr, text, sizeof text), 0);
  EXPECT_STREQ(text, "Unavailable");
}

}  // namespace
