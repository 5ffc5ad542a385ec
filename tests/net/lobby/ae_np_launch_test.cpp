// The launch record of an online room, as the launcher's callbacks build it:
// the host's start (the guest memory card, the settled BIOS) through the
// stand-in lobby, and the records a game process fills from a handed-off
// room (spectators and their relay slot, a host that only watches, the seat
// plan by the host's player id, the transport inferred from endpoints).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "include/zelvar_launcher_c.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_client.h"
#include "tests/net/lobby/lobby_test_util.h"

namespace {

using lobbytest::count_of;
using lobbytest::pump_until;

class OnlineLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_lobby_disconnect();
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    psx_lobby_set_mod_offer(nullptr);
    saved_handoff_ = psx_lobby_handoff_active();
    saved_guest_card_ = g_lnch_guest_memcard;
    saved_relay_host_ = g_lnch_relay_host;
  }
  void TearDown() override {
    ae_np_clear_launch_pending(nullptr);
    psx_lobby_disconnect();
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    psx_lobby_set_mod_offer(nullptr);
    psx_lobby_handoff_set_for_tests(saved_handoff_);
    g_lnch_guest_memcard = saved_guest_card_;
    g_lnch_relay_host = saved_relay_host_;
    ae_np_set_session_bios_token(nullptr, 0);
  }
  // A handed-off room: this process is `me`; `seat` is the joined message's
  // remaining keys, `seats` the seat arrays (the launch lists them too),
  // `launch` the launch's other keys.
  static std::string record(const std::string& me, const std::string& seat, const std::string& seats,
                            const std::string& launch, const char* op = "joined") {
    return R"({"handoff_player_id":")" + me +
           R"(","handoff_lobby_url":"ws://127.0.0.1:9000","handoff_server_ip":"127.0.0.1",)"
           R"("handoff_seat":{"op":")" + op + R"(","lobby_id":"R1","host_player_id":"H1",)" +
           seat + "," + seats + R"(},"handoff_launch":{"op":"launch","match_caps":{"v":1,"input_delay":4},)" +
           launch + "," + seats + "}}";
  }
  static bool fill(const std::string& rec, ZelvarLauncherCNetplayLaunch* out, std::string* err = nullptr) {
    char error[256] = "";
    if (ae_np_ingest_launch(nullptr, rec.c_str(), error, sizeof error) != 0) {
      ADD_FAILURE() << "not ingested: " << error;
      return false;
    }
    *out = ZelvarLauncherCNetplayLaunch{};
    if (err) ::testing::internal::CaptureStderr();
    const bool ok = ae_np_fill_launch(nullptr, out) != 0;
    if (err) *err = ::testing::internal::GetCapturedStderr();
    return ok;
  }
  bool saved_handoff_ = false;
  int saved_guest_card_ = 1;
  int saved_relay_host_ = 1;
};

// The host's start through the stand-in, whose second member offers its
// card: the second player's card is slot 2 for everyone, the settled BIOS is
// logged, and the launch record carries both.
TEST_F(OnlineLaunch, HostStartSharesTheSecondPlayersCard) {
  const std::string dir = rig::scratch_dir("online-launch-start");
  lobbytest::Standin s(dir + "/standin.log", 8831, true, {"--bot", "--bot-openbios", "--launch-endpoints"});
  ASSERT_TRUE(s.ready);
  psx_lobby_set_display_name("Hosty");
  psx_lobby_set_game_identity("G", "0.1.1");
  g_lnch_guest_memcard = 1;
  g_lnch_relay_host = 0;
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8831"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  char endpoint[96] = "0.0.0.0:7777";
  ASSERT_EQ(ae_np_create(nullptr, "Room", endpoint, "", nullptr, 0, 0), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }, 10));

  ::testing::internal::CaptureStdout();
  const int started = ae_np_request_start(nullptr, nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(started, 0) << psx_lobby_last_error();
  EXPECT_NE(out.find("kestralon: lobby guest memcard (P2 card as slot 2) = on\n"), std::string::npos) << out;
  EXPECT_NE(out.find("kestralon: lobby settled session BIOS = openbios\n"), std::string::npos) << out;
  ASSERT_TRUE(pump_until([] { return ae_np_launch_pending(nullptr) != 0; }, 10)) << psx_lobby_last_error();

  ZelvarLauncherCNetplayLaunch l{};
  ASSERT_EQ(ae_np_fill_launch(nullptr, &l), 1);
  EXPECT_EQ(l.valid, 1);
  EXPECT_EQ(l.slot, 0);
  EXPECT_EQ(l.guest_memcard, 1);
  EXPECT_EQ(l.spectator, 0);
  EXPECT_EQ(l.host_spectates, 0);
  EXPECT_EQ(l.players, 2);
  EXPECT_EQ(l.occupied_mask, 0x3u);
  EXPECT_EQ(l.port_of_slot[0], 0);
  EXPECT_EQ(l.port_of_slot[1], 1);
  EXPECT_STREQ(g_lnch_session_bios, "openbios");

  // Without the option the card stays each player's own.
  ae_np_clear_launch_pending(nullptr);
  g_lnch_guest_memcard = 0;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(ae_np_request_start(nullptr, nullptr), 0);
  const std::string off = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(off.find("kestralon: lobby guest memcard (P2 card as slot 2) = off\n"), std::string::npos) << off;
  ASSERT_TRUE(pump_until([] { return ae_np_launch_pending(nullptr) != 0; }, 10));
  ASSERT_EQ(ae_np_fill_launch(nullptr, &l), 1);
  EXPECT_EQ(l.guest_memcard, 0);

  psx_lobby_disconnect();
  s.p.stop();
  const std::string log = s.p.output();
  EXPECT_EQ(count_of(log, R"("guest_memcard_active":true)"), 1u) << log;
}

// A spectator launches on its relay slot: the room's spectator relay base
// plus its place. Without a relay base it is refused with the reason.
TEST_F(OnlineLaunch, SpectatorTakesItsRelaySlot) {
  const std::string seat =
      R"("local_slot":65,"player_count":2,"max_slots":2,"host_endpoint":"127.0.0.1:7777",)"
      R"("guest_endpoint":"127.0.0.1:7778")";
  const std::string seats =
      R"("slots":[{"slot":0,"player_id":"H1"},{"slot":1,"player_id":"P2"}],)"
      R"("spectators":[{"slot":64,"player_id":"S0"},{"slot":65,"player_id":"S1"}])";
  const std::string launch = R"("transport":"host","host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778")";
  ZelvarLauncherCNetplayLaunch l{};
  ASSERT_TRUE(fill(record("S1", seat, seats + R"(,"spectator_relay_base":3)", launch), &l));
  EXPECT_EQ(l.spectator, 1);
  EXPECT_EQ(l.relay_slot, 4);
  EXPECT_EQ(l.slot, 65) << "a spectator keeps its room seat";
  EXPECT_EQ(l.players, 2);
  EXPECT_EQ(l.port_of_slot[0], 0);
  EXPECT_EQ(l.port_of_slot[1], 1);
  EXPECT_EQ(l.input_delay, 4);

  std::string err;
  ae_np_clear_launch_pending(nullptr);
  psx_lobby_disconnect();
  EXPECT_FALSE(fill(record("S1", seat, seats, launch), &l, &err));
  EXPECT_NE(err.find("netplay: refusing to launch as a spectator - the host published no spectator relay slot "
                     "(lobby seat 65)\n"),
            std::string::npos)
      << err;
}

// A host that only watches runs the match as session slot 0 from the
// spectator table, with one seat more; its guests count that seat too.
TEST_F(OnlineLaunch, HostThatSpectatesIsSlotZero) {
  const std::string seat =
      R"("local_slot":64,"player_count":2,"max_slots":2,"host_endpoint":"127.0.0.1:7777",)"
      R"("guest_endpoint":"127.0.0.1:7778")";
  const std::string seats =
      R"("host_spectates":true,"slots":[{"slot":0,"player_id":"P1"},{"slot":1,"player_id":"P2"}],)"
      R"("spectators":[{"slot":64,"player_id":"H1"}])";
  const std::string launch = R"("transport":"host","host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778")";
  ZelvarLauncherCNetplayLaunch l{};
  ASSERT_TRUE(fill(record("H1", seat, seats, launch, "created"), &l));
  EXPECT_EQ(l.host_spectates, 1);
  EXPECT_EQ(l.spectator, 0);
  EXPECT_EQ(l.slot, 0);
  EXPECT_EQ(l.relay_slot, 0);
  EXPECT_EQ(l.seats, 3);

  ae_np_clear_launch_pending(nullptr);
  psx_lobby_disconnect();
  ASSERT_TRUE(fill(record("P2", "\"local_slot\":1,\"max_slots\":2", seats, launch), &l));
  EXPECT_EQ(l.host_spectates, 1);
  EXPECT_EQ(l.seats, 3);
  EXPECT_EQ(l.spectator, 0);
}

// A peer-to-peer launch without the server's relay is refused with its code
// and the line that says why.
TEST_F(OnlineLaunch, PeerToPeerNeedsTheServersRelay) {
  const std::string rec = record("G1", R"("local_slot":1,"max_slots":2)",
                                 R"("slots":[{"slot":0,"player_id":"H1"},{"slot":1,"player_id":"G1"}])",
                                 R"("transport":"ice_p2p","host_endpoint":"127.0.0.1:7777")");
  char error[256] = "";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ae_np_ingest_launch(nullptr, rec.c_str(), error, sizeof error), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(error, "the match could not be joined: sfu_required");
  EXPECT_NE(err.find("psx_lobby: launch transport=ice_p2p refused \u2014 online lobbies require SFU (\u00a7108; upgrade "
                     "lobby server)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0);
}

// Signals for the game session are queued from an accepted launch while the
// match it started runs, and no longer once the players are back in the
// waiting room.
TEST_F(OnlineLaunch, SignalsFollowTheLaunchIntoTheMatchAndStopAfter) {
  const std::string seats = R"("slots":[{"slot":0,"player_id":"H1"},{"slot":1,"player_id":"G1"}])";
  const std::string rec = record("G1", R"("local_slot":1,"max_slots":2)", seats,
                                 R"("transport":"direct","host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778")");
  ZelvarLauncherCNetplayLaunch l{};
  ASSERT_TRUE(fill(rec, &l));
  auto signal_reaches_the_game = [] {
    psx_lobby_clear_signals();
    psx_lobby_handle_server_json(R"({"op":"signal","type":7,"flag":0,"text":"cand","from_player_id":"H1"})");
    int type = 0;
    uint8_t flag = 0;
    char text[64];
    return psx_lobby_poll_signal(&type, &flag, text, sizeof text) == 1 && type == 7;
  };
  EXPECT_TRUE(signal_reaches_the_game());
  ae_np_clear_launch_pending(nullptr);
  EXPECT_TRUE(signal_reaches_the_game()) << "the launch was taken: the match still signals";
  // The other player leaves during the match: the waiting room has no probe
  // to feed, so once the match is over nothing takes the signals.
  psx_lobby_handle_server_json(R"({"op":"lobby_update","slots":[{"slot":1,"player_id":"G1"}]})");
  EXPECT_TRUE(signal_reaches_the_game());
  ae_np_match_ended();
  EXPECT_FALSE(signal_reaches_the_game()) << "back in the waiting room";
}

// The member rows mark the host by its player id, wherever it sits.
TEST_F(OnlineLaunch, MemberRowsMarkTheHostByItsId) {
  const std::string seats =
      R"("slots":[{"slot":0,"player_id":"G1","display_name":"Gus"},{"slot":2,"player_id":"H1","display_name":"Hal"}])";
  const std::string rec = record("G1", R"("local_slot":0,"max_slots":4)", seats,
                                 R"("transport":"direct","host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778")");
  ZelvarLauncherCNetplayLaunch l{};
  ASSERT_TRUE(fill(rec, &l));
  ASSERT_EQ(ae_np_member_count(nullptr), 2);
  ZelvarLauncherCNetplayMember row{};
  ASSERT_EQ(ae_np_member_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.display_name, "Gus");
  EXPECT_EQ(row.is_host, 0);
  EXPECT_EQ(row.is_self, 1);
  ASSERT_EQ(ae_np_member_get(nullptr, 1, &row), 1);
  EXPECT_STREQ(row.display_name, "Hal");
  EXPECT_EQ(row.is_host, 1);
  EXPECT_EQ(row.is_self, 0);
}

// The seat plan finds the host by its player id, wherever the member list
// puts it, and the transport is inferred from the endpoints.
TEST_F(OnlineLaunch, SeatPlanAndTransport) {
  struct Case {
    const char* what;
    const char* me;
    const char* slots;
    const char* endpoints;
    int slot, players;
    int ports[3];
    int force_relay;
  } cases[] = {
      {"host on seat 2, listed after the guest", "G1",
       R"([{"slot":0,"player_id":"G1"},{"slot":2,"player_id":"H1"}])",
       R"("host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778")", 1, 2, {2, 0, -1}, 0},
      {"the only other member on seat 5", "G1", R"([{"slot":0,"player_id":"H1"},{"slot":5,"player_id":"G1"}])",
       R"("host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778")", 1, 2, {0, 5, -1}, 0},
      {"three players, the local one last", "G3",
       R"([{"slot":3,"player_id":"G3"},{"slot":0,"player_id":"H1"},{"slot":1,"player_id":"G2"}])",
       R"("host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778")", 2, 3, {0, 1, 3}, 0},
      {"one endpoint for both", "G1", R"([{"slot":0,"player_id":"H1"},{"slot":1,"player_id":"G1"}])",
       R"("host_endpoint":"127.0.0.1:7790","guest_endpoint":"127.0.0.1:7790")", 1, 2, {0, 1, -1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ae_np_clear_launch_pending(nullptr);
    const std::string seats = std::string(R"("slots":)") + c.slots;
    const std::string launch = std::string(R"("transport":"direct","player_count":)") +
                               std::to_string(c.players) + "," + c.endpoints;
    ZelvarLauncherCNetplayLaunch l{};
    ASSERT_TRUE(fill(record(c.me, R"("local_slot":1,"max_slots":4)", seats, launch), &l));
    EXPECT_EQ(l.slot, c.slot);
    EXPECT_EQ(l.players, c.players);
    EXPECT_EQ(l.occupied_mask, (1u << c.players) - 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.port_of_slot[i], c.ports[i]) << i;
    EXPECT_EQ(l.force_input_relay, c.force_relay);
  }
}

}  // namespace

namespace {

// The lobby address the launcher shows as the default: the environment's
// when set and not empty, else the built-in one.
TEST(LobbyDefaultUrl, EnvironmentFirst) {
  const char* was = std::getenv("PSX_NET_LOBBY_URL");
  const std::string saved = was ? was : "";
  ::unsetenv("PSX_NET_LOBBY_URL");
  const std::string builtin = psx_lobby_default_url();
  EXPECT_EQ(builtin.rfind("ws://", 0), 0u) << builtin;
  EXPECT_NE(builtin.find(":8765"), std::string::npos) << builtin;
  ::setenv("PSX_NET_LOBBY_URL", "ws://127.0.0.1:9123", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:9123");
  ::setenv("PSX_NET_LOBBY_URL", "", 1);
  EXPECT_EQ(std::string(psx_lobby_default_url()), builtin);
  if (was)
    ::setenv("PSX_NET_LOBBY_URL", saved.c_str(), 1);
  else
    ::unsetenv("PSX_NET_LOBBY_URL");
}

}  // namespace
