// Room operations of the lobby client: the session BIOS settlement, seats
// and seat swaps, the BIOS and memory-card offers in set_ready, missing
// mods, server chat, online players, the host's caps and start, and a
// launch record replayed in a game process. The wire tests run against our
// stand-in lobby on 127.0.0.1 with a connectionless member (--bot).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_bios.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/znet/znet_host_ice.h"
#include "tests/net/lobby/lobby_test_util.h"

namespace {

using lobbytest::count_of;
using lobbytest::pump_until;

TEST(SessionBios, SettlementRule) {
  using E = NetplayBiosSettleEntry;
  constexpr uint32_t k1001 = 0x37157331u, k5500 = 0xFF3EEB8Cu;
  struct Case {
    const char* what;
    E a, b;
    int choice;
    uint32_t crc;
  } cases[] = {
      // present, can_openbios, can_scph1001, prefer_openbios, crc, is_host
      {"common retail image", {1, 1, 1, 0, k1001, 1}, {1, 1, 1, 0, k1001, 0}, 1, k1001},
      {"guest prefers Open BIOS, host retail", {1, 1, 1, 0, k1001, 1}, {1, 1, 1, 1, k1001, 0}, 1, k1001},
      {"both prefer Open BIOS", {1, 1, 1, 1, k1001, 1}, {1, 1, 1, 1, k1001, 0}, 0, 0},
      {"images differ, both have Open BIOS", {1, 1, 1, 0, k1001, 1}, {1, 1, 1, 0, k5500, 0}, 0, 0},
      {"images differ, one lacks Open BIOS", {1, 1, 1, 0, k1001, 1}, {1, 0, 1, 0, k5500, 0}, 2, 0},
      {"one absent, one lacks Open BIOS", {0, 0, 0, 0, 0, 1}, {1, 0, 1, 0, k1001, 0}, 2, 0},
      {"no retail image anywhere", {1, 1, 0, 1, 0, 1}, {1, 1, 0, 1, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    const E entries[2] = {c.a, c.b};
    const NetplayBiosSettleResult r = netplay_bios_settle(entries, 2);
    EXPECT_EQ(r.choice, c.choice) << c.what;
    EXPECT_EQ(r.retail_crc, c.crc) << c.what;
  }
  EXPECT_EQ(netplay_bios_settle(nullptr, 0).choice, 0);
  // The refusal texts: both images named in entry order, or the general one.
  const E differ[2] = {{1, 1, 1, 0, k1001, 1}, {1, 0, 1, 0, k5500, 0}};
  char text[256];
  netplay_bios_describe_refusal(netplay_bios_settle(differ, 2), differ, 2, text, sizeof text);
  EXPECT_STREQ(text,
               "Players use different BIOS images (SCPH-1001 and SCPH-5500), and not everyone has Open BIOS. Use "
               "the same BIOS dump.");
  const E absent[2] = {{0, 0, 0, 0, 0, 1}, {1, 0, 1, 0, k1001, 0}};
  netplay_bios_describe_refusal(netplay_bios_settle(absent, 2), absent, 2, text, sizeof text);
  EXPECT_STREQ(text,
               "A player has no usable BIOS dump for this game (or an older build), and not everyone has Open BIOS.");
  netplay_bios_describe_crc(0x12345678u, text, sizeof text);
  EXPECT_STREQ(text, "BIOS 12345678");
}

// A game process restoring its room from a launch record (no connection).
// Whether this process was handed a room lives for the process; each test
// starts as a process that was not, and gives the flag back.
class LobbyRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_lobby_disconnect();
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    saved_handoff_ = psx_lobby_handoff_active();
    psx_lobby_handoff_set_for_tests(false);
  }
  void TearDown() override {
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    psx_lobby_disconnect();
    psx_lobby_clear_launch_pending();
    psx_lobby_handoff_set_for_tests(saved_handoff_);
  }
  bool saved_handoff_ = false;
  // A guest's record: its seat in a two-player room whose host offers
  // SCPH-1001 only.
  static std::string record(const std::string& launch) {
    std::string r =
        R"({"handoff_player_id":"G1","handoff_lobby_url":"ws://127.0.0.1:9000","handoff_server_ip":"127.0.0.1",)"
        R"("handoff_seat":{"op":"joined","lobby_id":"R1","local_slot":1,"host_player_id":"H1",)"
        R"("host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778","player_count":2,)"
        R"("slots":[{"slot":0,"player_id":"H1","display_name":"Host","ready":true,)"
        R"("bios_offer":{"v":1,"prefer":"scph1001","can_openbios":false,"can_scph1001":true,"retail_crc":"37157331"}},)"
        R"({"slot":1,"player_id":"G1","display_name":"Guest","ready":true,)"
        R"("memcard_offer":{"v":1,"has_card":true,"share":true}}]})";
    if (!launch.empty()) r += R"(,"handoff_launch":)" + launch;
    return r + "}";
  }
};

TEST_F(LobbyRecord, ReplayedRoomSettlesAndLaunches) {
  char error[256];
  ASSERT_EQ(psx_lobby_replay_room(record("").c_str(), error, sizeof error), 0) << error;
  EXPECT_STREQ(psx_lobby_player_id(), "G1");
  EXPECT_TRUE(psx_lobby_in_lobby());
  EXPECT_FALSE(psx_lobby_is_host());
  ASSERT_EQ(psx_lobby_member_count(), 2);
  PsxLobbyMember host{}, self{};
  ASSERT_EQ(psx_lobby_member_get(0, &host), 1);
  ASSERT_EQ(psx_lobby_member_get(1, &self), 1);
  EXPECT_EQ(host.bios_present, 1);
  EXPECT_EQ(host.bios_can_openbios, 0);
  EXPECT_EQ(host.bios_retail_crc, 0x37157331u);
  EXPECT_EQ(self.memcard_present, 1);
  EXPECT_EQ(self.memcard_share, 1);
  EXPECT_EQ(psx_lobby_local_ready(), 1);
  EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);

  // This machine offers Open BIOS only: with the host lacking it and no
  // common retail image, the settlement refuses.
  const PsxLobbyBiosOffer open_only{1, 1, 0, 1, 0};
  psx_lobby_set_bios_offer(&open_only);
  char token[16];
  uint32_t crc = 1;
  EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, error, sizeof error), 1);
  EXPECT_NE(std::string(error).find("no usable BIOS dump"), std::string::npos) << error;
  EXPECT_EQ(psx_lobby_settle_session_bios(token, 8, &crc, error, sizeof error), -1);
  // With the same retail image (and Open BIOS preferred here) the host's
  // retail choice wins.
  const PsxLobbyBiosOffer both{1, 1, 1, 1, 0x37157331u};
  psx_lobby_set_bios_offer(&both);
  EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, error, sizeof error), 0) << error;
  EXPECT_STREQ(token, "scph1001");
  EXPECT_EQ(crc, 0x37157331u);

  // A record without a seat, without a player, or that is not JSON.
  EXPECT_EQ(psx_lobby_replay_room(R"({"handoff_player_id":"G1"})", error, sizeof error), -1);
  EXPECT_STREQ(error, "the launch record has no seat");
  EXPECT_EQ(psx_lobby_replay_room(R"({"handoff_seat":{"op":"joined"}})", error, sizeof error), -1);
  EXPECT_STREQ(error, "the launch record names no player");
  EXPECT_EQ(psx_lobby_replay_room("{\"handoff_player_id\":", error, sizeof error), -1);
  EXPECT_STREQ(error, "the launch record names no player");
  EXPECT_FALSE(psx_lobby_handoff_active());

  // The whole record with a direct launch: pending, and the hand-off active.
  EXPECT_EQ(psx_lobby_ingest_record(record("").c_str(), error, sizeof error), -1);
  EXPECT_STREQ(error, "the launch record has no launch");
  const std::string launch =
      R"({"op":"launch","transport":"direct","host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778"})";
  ASSERT_EQ(psx_lobby_ingest_record(record(launch).c_str(), error, sizeof error), 0) << error;
  EXPECT_TRUE(psx_lobby_launch_pending());
  EXPECT_TRUE(psx_lobby_handoff_active());
  EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "127.0.0.1:7777");
  // Read into the launch, the hand-off is over: the process's next launch
  // (from its own launcher) is not one.
  psx_lobby_clear_handoff_active();
  EXPECT_FALSE(psx_lobby_handoff_active());
  // A launch the client refuses names the code.
  ASSERT_EQ(psx_lobby_ingest_record(record(R"({"op":"launch","transport":"ice_p2p"})").c_str(), error, sizeof error),
            -1);
  EXPECT_STREQ(error, "the match could not be joined: sfu_required");
}

// A game process handed a record never created or joined the room: a
// host-relay launch binds where the launcher's create (host) or join (guest)
// would have, and the guest talks to the host's endpoint.
TEST_F(LobbyRecord, AHandedOffLaunchBindsWhereTheRoomWouldHave) {
  const std::string launch =
      R"({"op":"launch","transport":"host","host_endpoint":"10.70.1.2:7777","guest_endpoint":"10.70.2.2:7778",)"
      R"("player_count":2,"max_slots":2,"session_id":1})";
  char error[256];
  ASSERT_EQ(psx_lobby_ingest_record(record(launch).c_str(), error, sizeof error), 0) << error;
  EXPECT_STREQ(psx_lobby_join_info()->local_bind, "0.0.0.0:7778");
  EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "10.70.1.2:7777");
  psx_lobby_disconnect();
  const std::string host =
      R"({"handoff_player_id":"H1","handoff_seat":{"op":"created","lobby_id":"R1","session_id":1,"local_slot":0,)"
      R"("host_player_id":"H1","max_slots":2,"host_endpoint":"10.70.1.2:7777",)"
      R"("slots":[{"slot":0,"player_id":"H1","display_name":"Host","ready":true}]},)"
      R"("handoff_room":{"op":"lobby_update","player_count":2,"host_player_id":"H1",)"
      R"("slots":[{"slot":0,"player_id":"H1","display_name":"Host","ready":true},)"
      R"({"slot":1,"player_id":"G1","display_name":"Guest","ready":true}]},"handoff_launch":)" + launch + "}";
  ASSERT_EQ(psx_lobby_ingest_record(host.c_str(), error, sizeof error), 0) << error;
  EXPECT_TRUE(psx_lobby_is_host());
  EXPECT_STREQ(psx_lobby_join_info()->local_bind, "0.0.0.0:7777");
}

TEST_F(LobbyRecord, ServerMessagesForTheRoom) {
  char error[256];
  ASSERT_EQ(psx_lobby_replay_room(record("").c_str(), error, sizeof error), 0) << error;
  // A seat swap asked of this player; a result without "accept" declines.
  psx_lobby_handle_server_json(R"({"op":"seat_swap_ask","asker_player_id":"H1","asker_name":"Host","from_slot":0})");
  char name[64];
  int from = -2;
  ASSERT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &from), 1);
  EXPECT_STREQ(name, "Host");
  EXPECT_EQ(from, 0);
  // Answering needs a connection, but the request is cleared first.
  EXPECT_EQ(psx_lobby_seat_swap_respond(1), -1);
  EXPECT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &from), 0);
  psx_lobby_handle_server_json(R"({"op":"seat_swap_result"})");
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), -1);
  psx_lobby_handle_server_json(R"({"op":"seat_swap_result","accept":true})");
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 2);
  psx_lobby_seat_swap_clear();
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);

  // Server texts are read as JSON: a lobby written in Python escapes every
  // name beyond ASCII as \u sequences, which arrive as the characters they
  // stand for (taken as bare letters, "Zo\u00eb" would show as "Zou00eb");
  // and each key is read where the message places it, so a member named
  // like a key of the message changes nothing but its own name.
  psx_lobby_chat_clear();
  psx_lobby_handle_server_json(R"({"op":"chat","from_player_id":"G2","from":"Zo\u00eb","text":"caf\u00e9 \ud83d\ude00"})");
  ASSERT_EQ(psx_lobby_chat_count(), 1);
  PsxLobbyChatLine line{};
  ASSERT_EQ(psx_lobby_chat_get(0, &line), 1);
  EXPECT_STREQ(line.from, "Zo\xc3\xab");
  EXPECT_STREQ(line.text, "caf\xc3\xa9 \xf0\x9f\x98\x80");
  const int room_seq = line.seq;
  const std::string host_before = psx_lobby_host_player_id();
  const std::string update =
      R"({"op":"lobby_update","slots":[{"slot":1,"display_name":"host_player_id","player_id":"G2"}],)"
      R"("host_player_id":")" + host_before + R"("})";
  psx_lobby_handle_server_json(update.c_str());
  EXPECT_EQ(psx_lobby_host_player_id(), host_before);
  psx_lobby_chat_clear();

  // Missing mods: a well-formed list, then a malformed one leaves none.
  psx_lobby_handle_server_json(
      R"({"op":"error","code":"need_mods","can_transfer":true,"need_mods":[{"id":"hud","ver":"1.2","name":"HUD"}]})");
  ASSERT_EQ(psx_lobby_need_mods_count(), 1);
  PsxLobbyModPkg pkg{};
  ASSERT_EQ(psx_lobby_need_mods_get(0, &pkg), 1);
  EXPECT_STREQ(pkg.id, "hud");
  EXPECT_STREQ(pkg.ver, "1.2");
  EXPECT_FALSE(psx_lobby_need_mods_can_transfer());
  EXPECT_EQ(psx_lobby_join_info()->valid, 0);
  psx_lobby_handle_server_json(R"({"op":"error","code":"need_mods","need_mods":[{"id":"bad id!"}]})");
  EXPECT_EQ(psx_lobby_need_mods_count(), 0);
  psx_lobby_handle_server_json(R"({"op":"error","code":"need_mods","need_mods":[{"id":"a"}]})");
  EXPECT_EQ(psx_lobby_need_mods_count(), 1);
  psx_lobby_handle_server_json(R"({"op":"error","code":"full"})");
  EXPECT_EQ(psx_lobby_need_mods_count(), 0);

  // Server chat: 70 lines keep the last 64, filtered, sequence rising.
  for (int i = 0; i < 70; ++i)
    psx_lobby_handle_server_json(
        ("{\"op\":\"server_chat\",\"text\":\"line " + std::to_string(i) + "\",\"from_player_id\":\"G1\"}").c_str());
  psx_lobby_handle_server_json(R"({"op":"server_chat","text":""})");
  ASSERT_EQ(psx_lobby_server_chat_count(), 64);
  PsxLobbyChatLine first{}, last{};
  ASSERT_EQ(psx_lobby_server_chat_get(0, &first), 1);
  ASSERT_EQ(psx_lobby_server_chat_get(63, &last), 1);
  EXPECT_STREQ(first.text, "line 6");
  EXPECT_EQ(first.is_self, 1);
  EXPECT_EQ(last.seq, first.seq + 63);
  EXPECT_EQ(psx_lobby_server_chat_get(64, &last), 0);
  EXPECT_EQ(psx_lobby_server_chat_get(0, nullptr), 0);
  EXPECT_EQ(psx_lobby_chat_count(), 0);
  // The room's ring the same way, with its own sequence: the server's lines
  // took none of its numbers.
  for (int i = 0; i < 70; ++i)
    psx_lobby_handle_server_json(
        ("{\"op\":\"chat\",\"text\":\"room " + std::to_string(i) + "\",\"from_player_id\":\"H1\"}").c_str());
  ASSERT_EQ(psx_lobby_chat_count(), 64);
  ASSERT_EQ(psx_lobby_chat_get(0, &first), 1);
  EXPECT_STREQ(first.text, "room 6");
  EXPECT_EQ(first.seq, room_seq + 7);
  ASSERT_EQ(psx_lobby_chat_get(63, &last), 1);
  EXPECT_STREQ(last.text, "room 69");
  EXPECT_EQ(psx_lobby_chat_get(-1, &last), 0);
  psx_lobby_chat_clear();

  // Online players: another game's and nameless players are not kept.
  psx_lobby_set_game_identity("G", "0.1.1");
  psx_lobby_handle_server_json(
      R"({"op":"lobby_list","lobbies":[],"players":[{"display_name":"A","game_name":"G","hosting":true},)"
      R"({"display_name":"B","game_name":"Z"},{"display_name":"","game_name":"G"},{"display_name":"C"}]})");
  ASSERT_EQ(psx_lobby_online_count(), 2);
  PsxLobbyOnlinePlayer p{};
  ASSERT_EQ(psx_lobby_online_get(1, &p), 1);
  EXPECT_STREQ(p.display_name, "C");
  ASSERT_EQ(psx_lobby_online_get(0, &p), 1);
  EXPECT_EQ(p.hosting, 1);

  // Seats: players 0..7 and the spectator seats from the room's base.
  EXPECT_TRUE(psx_lobby_seat_valid(7));
  EXPECT_FALSE(psx_lobby_seat_valid(8));
  EXPECT_TRUE(psx_lobby_seat_valid(67));
  EXPECT_FALSE(psx_lobby_seat_valid(68));
  psx_lobby_handle_server_json(R"({"op":"lobby_update","spectator_slot_base":100,"slots":[]})");
  EXPECT_EQ(psx_lobby_spectator_slot(3), 103);
  EXPECT_FALSE(psx_lobby_seat_valid(64));

  // Leaving never fails, even with no lobby to tell (a game process holding
  // a replayed room, a LAN player): the room is left at once; the room's
  // id and chat go with the server's answer.
  psx_lobby_handle_server_json(R"({"op":"chat","from_player_id":"H1","text":"bye"})");
  EXPECT_EQ(psx_lobby_leave(), 0);
  EXPECT_FALSE(psx_lobby_in_lobby());
  EXPECT_FALSE(psx_lobby_is_host());
  EXPECT_EQ(psx_lobby_member_count(), 0);
  EXPECT_STREQ(psx_lobby_host_player_id(), "");
  EXPECT_EQ(psx_lobby_chat_count(), 1);
  psx_lobby_handle_server_json(R"({"op":"left"})");
  EXPECT_EQ(psx_lobby_chat_count(), 0);
  EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "");
  EXPECT_EQ(ae_np_leave(nullptr), 0);
}

// The launcher's spectator rows: the online room's values, nothing in a LAN
// room or outside a room.
TEST_F(LobbyRecord, SpectatorSlotsForTheLauncher) {
  EXPECT_EQ(ae_np_spectator_slot(nullptr, 0), -1) << "outside a room";
  EXPECT_EQ(ae_np_lobby_allow_spectators(nullptr), 0);
  char error[256];
  ASSERT_EQ(psx_lobby_replay_room(record("").c_str(), error, sizeof error), 0) << error;
  psx_lobby_handle_server_json(
      R"({"op":"lobby_update","allow_spectators":true,"max_spectators":4,"spectator_count":1,"spectator_slot_base":0,)"
      R"("slots":[{"slot":0,"player_id":"H1"}],"spectators":[{"slot":64,"player_id":"G1"}]})");
  EXPECT_EQ(ae_np_lobby_allow_spectators(nullptr), 1);
  EXPECT_EQ(ae_np_lobby_max_spectators(nullptr), 4);
  EXPECT_EQ(ae_np_lobby_spectator_count(nullptr), 1);
  EXPECT_EQ(ae_np_local_is_spectator(nullptr), 1);
  EXPECT_EQ(ae_np_host_can_spectate(nullptr), 0) << "a guest";
  EXPECT_EQ(ae_np_spectator_slot(nullptr, 0), 64);  // a base of 0 is 64
  EXPECT_EQ(ae_np_spectator_slot(nullptr, 3), 67);
  EXPECT_EQ(ae_np_spectator_slot(nullptr, 4), -1);
  EXPECT_EQ(ae_np_spectator_slot(nullptr, -1), -1);
  psx_lobby_handle_server_json(R"({"op":"lobby_update","spectator_slot_base":100,"slots":[]})");
  EXPECT_EQ(ae_np_spectator_slot(nullptr, 1), 101);
  EXPECT_EQ(ae_np_lobby_max_spectators(nullptr), 4) << "kept when not given";
  const int hosting = g_lnch_hosting_lan;
  g_lnch_hosting_lan = 1;
  EXPECT_EQ(ae_np_lobby_allow_spectators(nullptr), 0);
  EXPECT_EQ(ae_np_lobby_max_spectators(nullptr), 0);
  EXPECT_EQ(ae_np_lobby_spectator_count(nullptr), 0);
  EXPECT_EQ(ae_np_local_is_spectator(nullptr), 0);
  EXPECT_EQ(ae_np_spectator_slot(nullptr, 0), -1);
  EXPECT_EQ(ae_np_host_can_spectate(nullptr), 0);
  EXPECT_EQ(ae_np_allow_spectators_set(nullptr, 1), -1);
  g_lnch_hosting_lan = hosting;
}

TEST_F(LobbyRecord, ReadyAndStartMessages) {
  char text[9700];
  ASSERT_EQ(psx_lobby_ready_message(1, text, sizeof text), 0);
  EXPECT_STREQ(text, R"({"op":"set_ready","ready":true})");
  // A retail image without a CRC is sent with an empty one; a present offer
  // that can run nothing offers Open BIOS.
  const PsxLobbyBiosOffer no_crc{1, 0, 1, 0, 0};
  psx_lobby_set_bios_offer(&no_crc);
  const PsxLobbyMemcardOffer card{1, 1, 0};
  psx_lobby_set_memcard_offer(&card);
  ASSERT_EQ(psx_lobby_ready_message(0, text, sizeof text), 0);
  EXPECT_STREQ(text,
               R"({"op":"set_ready","ready":false,"bios_offer":{"v":1,"prefer":"scph1001","can_openbios":false,)"
               R"("can_scph1001":true,"retail_crc":""},"memcard_offer":{"v":1,"has_card":true,"share":false}})");
  const PsxLobbyBiosOffer nothing{1, 0, 0, 0, 0};
  psx_lobby_set_bios_offer(&nothing);
  EXPECT_EQ(psx_lobby_bios_offer()->can_openbios, 1);
  EXPECT_EQ(psx_lobby_ready_message(1, text, 20), -1);
  EXPECT_STREQ(text, "");

  PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(nullptr);
  ASSERT_EQ(psx_lobby_start_message(&caps, text, sizeof text), 0);
  EXPECT_EQ(std::string(text).rfind(R"({"op":"start","match_caps":{"v":1,)", 0), 0u) << text;
  ASSERT_EQ(psx_lobby_start_message(nullptr, text, sizeof text), 0);
  EXPECT_STREQ(text, R"({"op":"start"})");

  // The launcher's match options reach the caps clamped.
  g_lnch_lobby_input_delay = 1;
  g_lnch_lobby_input_prediction = 30;
  caps = ae_netplay_caps_from_settings(nullptr);
  EXPECT_EQ(caps.input_delay, 2);
  EXPECT_EQ(caps.input_prediction, 16);
  g_lnch_lobby_input_delay = 25;
  EXPECT_EQ(ae_netplay_caps_from_settings(nullptr).input_delay, 20);
  g_lnch_lobby_input_delay = 6;
  g_lnch_lobby_input_prediction = 10;

  PsxLobbyModOffer many{};
  many.present = 1;
  many.count = 20;
  psx_lobby_set_mod_offer(&many);
  EXPECT_EQ(psx_lobby_mod_offer()->count, 12);
  many.count = -3;
  psx_lobby_set_mod_offer(&many);
  EXPECT_EQ(psx_lobby_mod_offer()->count, 0);
  psx_lobby_set_mod_offer(nullptr);
}

class LobbyRoomOps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = rig::scratch_dir(std::string("lobby-room-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    psx_lobby_set_display_name("Hosty");
    psx_lobby_set_game_identity("G", "0.1.1");
    // Offers another suite's test left behind would read as unchanged.
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    psx_lobby_set_mod_offer(nullptr);
  }
  void TearDown() override {
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    psx_lobby_set_mod_offer(nullptr);
    psx_lobby_disconnect();
  }
  std::string dir_;
};

TEST_F(LobbyRoomOps, HostRunsTheRoomThroughTheStandin) {
  lobbytest::Standin s(dir_ + "/standin.log", 8820, true, {"--bot", "--launch-endpoints"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8820"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  // Nothing of the room's operations goes out before there is a room.
  EXPECT_EQ(psx_lobby_kick(1), -1);
  EXPECT_EQ(psx_lobby_seat_move_self(2), -1);
  EXPECT_EQ(psx_lobby_set_match_caps(nullptr), -1);

  // Online players and the lobby's chat need no room.
  ASSERT_EQ(psx_lobby_request_list(), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_online_count() >= 1; }, 10));
  PsxLobbyOnlinePlayer me{};
  ASSERT_EQ(psx_lobby_online_get(0, &me), 1);
  EXPECT_STREQ(me.display_name, "Hosty");
  EXPECT_EQ(psx_lobby_online_count(), 1);
  ASSERT_EQ(psx_lobby_send_server_chat("hello lobby"), 0);
  EXPECT_EQ(psx_lobby_send_server_chat(""), -1);
  ASSERT_TRUE(pump_until([] { return psx_lobby_server_chat_count() == 1; }, 10));
  PsxLobbyChatLine said{};
  ASSERT_EQ(psx_lobby_server_chat_get(0, &said), 1);
  EXPECT_STREQ(said.text, "hello lobby");
  EXPECT_EQ(said.is_self, 1);

  // The room: the bot joins with a retail BIOS offer only, ready, and asks
  // to swap seats.
  PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(nullptr);
  caps.relay = 0;
  ASSERT_EQ(psx_lobby_create("Room", "", "", "", nullptr, &caps), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }, 10));
  char name[64];
  int from = -1;
  ASSERT_TRUE(pump_until([&] { return psx_lobby_seat_swap_incoming(name, sizeof name, &from) == 1; }, 10));
  EXPECT_STREQ(name, "Bot");
  EXPECT_EQ(from, 1);
  EXPECT_EQ(psx_lobby_seat_swap_respond(0), 0);
  EXPECT_EQ(psx_lobby_seat_swap_respond(0), -1);
  // Seat operations: the host's, a swap of its own (a second request while
  // one is pending is refused), and the ones a seat rule refuses.
  EXPECT_EQ(psx_lobby_move_member(1, 1), -1);
  EXPECT_EQ(psx_lobby_kick(8), -1);
  EXPECT_EQ(psx_lobby_move_member(1, 3), 0);
  EXPECT_EQ(psx_lobby_seat_move_self(64), 0);
  EXPECT_EQ(psx_lobby_seat_swap_request(1), 0);
  EXPECT_EQ(psx_lobby_seat_swap_request(2), -1);
  ASSERT_TRUE(pump_until([] { return psx_lobby_seat_swap_outgoing() == 2; }, 10));
  ASSERT_TRUE(pump_until([] {
    PsxLobbyMember m{};
    return psx_lobby_member_get(1, &m) && m.slot == 3;
  }, 10));

  // The host's caps to the room.
  caps.input_delay = 4;
  ASSERT_EQ(psx_lobby_set_match_caps(&caps), 0);
  EXPECT_EQ(psx_lobby_match_caps()->input_delay, 4);

  // Ready with this machine's offers: Open BIOS only. The bot has no Open
  // BIOS and this machine no retail image, so the start is refused before
  // anything is sent, with the reason kept.
  const PsxLobbyBiosOffer open_only{1, 1, 0, 1, 0};
  psx_lobby_set_bios_offer(&open_only);
  const PsxLobbyMemcardOffer card{1, 1, 1};
  psx_lobby_set_memcard_offer(&card);
  ASSERT_EQ(psx_lobby_set_ready(1), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_local_ready() == 1; }, 10));
  EXPECT_EQ(psx_lobby_request_start(&caps), -1);
  EXPECT_NE(std::string(psx_lobby_last_error()).find("not everyone has Open BIOS"), std::string::npos)
      << psx_lobby_last_error();
  // With the same retail image the start settles on it and the launch
  // carries it back.
  const PsxLobbyBiosOffer retail{1, 1, 1, 0, 0x37157331u};
  psx_lobby_set_bios_offer(&retail);
  psx_lobby_set_last_error(nullptr);
  ASSERT_EQ(psx_lobby_request_start(&caps), 0);
  EXPECT_STREQ(psx_lobby_match_caps()->session_bios, "scph1001");
  ASSERT_TRUE(pump_until([] { return psx_lobby_last_error()[0] || psx_lobby_launch_pending(); }, 10));
  EXPECT_TRUE(psx_lobby_launch_pending()) << psx_lobby_last_error();
  EXPECT_STREQ(psx_lobby_match_caps()->session_bios, "scph1001");
  EXPECT_EQ(psx_lobby_match_caps()->session_bios_crc, 0x37157331u);

  // The kick of the bot.
  psx_lobby_clear_launch_pending();
  ASSERT_EQ(psx_lobby_kick(3), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 1; }, 10));

  psx_lobby_disconnect();
  s.p.stop();
  const std::string log = s.p.output();
  EXPECT_NE(log.find(R"(msg {"op":"seat_swap_answer","accept":false,"asker_player_id":"BOT"})"), std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(msg {"op":"move","from_slot":1,"to_slot":3})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(msg {"op":"seat_move","to_slot":64})"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "msg {\"op\":\"seat_swap_request\""), 1u) << log;
  EXPECT_NE(log.find(R"(msg {"op":"set_match_caps","match_caps":{"v":1,)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("bios_offer":{"v":1,"prefer":"openbios","can_openbios":true,"can_scph1001":false,)"
                     R"("retail_crc":""},"memcard_offer":{"v":1,"has_card":true,"share":true}})"),
            std::string::npos)
      << log;
  EXPECT_EQ(count_of(log, "msg {\"op\":\"start\""), 1u) << log;
  EXPECT_NE(log.find(R"("session_bios":"scph1001","session_bios_crc":"37157331")"), std::string::npos) << log;
  EXPECT_NE(log.find("to bot kicked"), std::string::npos) << log;
  EXPECT_EQ(log.find("bad json"), std::string::npos) << log;
  EXPECT_EQ(log.find("bad message"), std::string::npos) << log;
}

// Blocked accounts and the spectator preference, set through the launcher's
// slots: ids out of range skipped, each id sent as a JSON string of its own
// (a quote in an id cannot add keys), nothing while offline; a created room
// carries the preference.
// The host's ICE hub runs while the room relays over it, and is told so on
// every pass: once the player has left the room it stops, and no longer
// reaches out to the players of a room it is not in.
TEST_F(LobbyRoomOps, TheIceHubStopsWhenThePlayerLeavesTheRoom) {
  if (!psx_lobby_ice_available()) GTEST_SKIP() << "no libnice";
  lobbytest::Standin s(dir_ + "/standin.log", 8826, true, {"--bot", "--probe-port", "8827"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8826"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(nullptr);
  caps.relay = 1;
  caps.relay_via_ice = 1;
  ASSERT_EQ(psx_lobby_create("Hub", "", "", "", nullptr, &caps), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }, 10));
  ZNetHostIceStatus st{};
  EXPECT_TRUE(pump_until([&] { return psx_lobby_host_ice_status(&st) != 0 && st.peers_listed == 1; }, 10));
  ASSERT_EQ(psx_lobby_leave(), 0);
  EXPECT_TRUE(pump_until([&] { return psx_lobby_host_ice_status(&st) == 0; }, 5)) << "mode " << st.mode;
  EXPECT_TRUE(psx_lobby_connected());
}

TEST_F(LobbyRoomOps, BlockedAccountsAndSpectatorPreference) {
  EXPECT_EQ(ae_np_set_blocks(nullptr, "a"), -1);  // offline
  lobbytest::Standin s(dir_ + "/standin.log", 8822, true, {});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8822"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  const std::string too_long(40, 'z');
  const std::string list = "acc1;;" + too_long + ";x\"y,\"op\":\"kick;" + std::string(39, 'k');
  ASSERT_EQ(ae_np_set_blocks(nullptr, list.c_str()), 0);
  ASSERT_EQ(ae_np_set_blocks(nullptr, nullptr), 0);
  // Many ids: the array stops growing before 10,495 characters.
  std::string many;
  for (int i = 0; i < 400; ++i) many += std::string(30, static_cast<char>('a' + i % 26)) + std::to_string(i) + ";";
  ASSERT_EQ(ae_np_set_blocks(nullptr, many.c_str()), 0);
  EXPECT_EQ(ae_np_allow_spectators_get(nullptr), 0);
  ASSERT_EQ(ae_np_allow_spectators_set(nullptr, 7), 0);
  EXPECT_EQ(ae_np_allow_spectators_get(nullptr), 1);
  ASSERT_EQ(psx_lobby_create("Watch", "", "", "", nullptr, nullptr), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() != 0; }, 10));
  ASSERT_TRUE(pump_until([&] { return s.p.output().find("create allow_spectators=true") != std::string::npos; }, 10))
      << s.p.output();
  ASSERT_TRUE(pump_until(
      [&] { return s.p.output().find(R"("op":"set_blocks","accounts":["aaa)") != std::string::npos; }, 10));
  const std::string log = s.p.output();
  const std::string first = std::string(R"(msg {"op":"set_blocks","accounts":["acc1","x\"y,\"op\":\"kick",")") +
                            std::string(39, 'k') + "\"]}";
  EXPECT_NE(log.find(first), std::string::npos) << log;
  EXPECT_NE(log.find(R"(msg {"op":"set_blocks","accounts":[]})"), std::string::npos) << log;
  const size_t at = log.find(R"("op":"set_blocks","accounts":["aaa)");
  const size_t array_start = log.find('[', at);
  const size_t array_end = log.find(']', array_start);
  ASSERT_NE(array_end, std::string::npos);
  EXPECT_LE(array_end - array_start + 1, 10495u);
  EXPECT_GT(array_end - array_start + 1, 10000u);
  EXPECT_EQ(log.find("bad json"), std::string::npos) << log;
  psx_lobby_set_allow_spectators(0);
}

// The memory-card slots in an online room: a changed card offer is sent at
// once in set_ready, the same offer again sends nothing, a negative share
// keeps the stored one; the host's guest-card option is published in the
// caps and read back from the room.
TEST_F(LobbyRoomOps, MemcardOfferAndGuestCardOption) {
  const int guest_card = g_lnch_guest_memcard;
  const PsxLobbyMemcardOffer launcher_offer = g_lnch_memcard_offer;
  g_lnch_memcard_offer = PsxLobbyMemcardOffer{};
  EXPECT_EQ(ae_np_guest_memcard_set(nullptr, 0), 0);  // outside a room: stored
  EXPECT_EQ(ae_np_guest_memcard_get(nullptr), 0);
  EXPECT_EQ(ae_np_guest_memcard_set(nullptr, 1), 0);
  lobbytest::Standin s(dir_ + "/standin.log", 8823, true, {});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8823"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(nullptr);
  ASSERT_EQ(psx_lobby_create("Cards", "", "", "", nullptr, &caps), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() != 0; }, 10));
  auto count = [&](const std::string& what) {
    const std::string log = s.p.output();
    int n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  const std::string offer_on = R"("memcard_offer":{"v":1,"has_card":true,"share":true})";
  ASSERT_EQ(ae_np_memcard_offer_set(nullptr, 5, 1), 0);
  ASSERT_TRUE(pump_until([&] { return count(offer_on) == 1; }, 10)) << s.p.output();
  ASSERT_EQ(ae_np_memcard_offer_set(nullptr, 1, -1), 0);  // the same offer: nothing sent
  const std::string offer_kept = R"("memcard_offer":{"v":1,"has_card":false,"share":true})";
  ASSERT_EQ(ae_np_memcard_offer_set(nullptr, 0, -1), 0);  // share kept
  ASSERT_TRUE(pump_until([&] { return count(offer_kept) == 1; }, 10)) << s.p.output();
  EXPECT_EQ(count(offer_on), 1);
  EXPECT_EQ(psx_lobby_memcard_offer()->share, 1);
  EXPECT_EQ(psx_lobby_memcard_offer()->has_card, 0);
  // The host turns the guest card off: the room's caps say so, and the room
  // read back says so once the stand-in's answer has come (the stand-in logs
  // the caps it was sent before the client has read its answer).
  ASSERT_EQ(ae_np_guest_memcard_set(nullptr, 0), 0);
  ASSERT_TRUE(pump_until([&] { return count(R"("guest_memcard":false)") >= 1; }, 10)) << s.p.output();
  EXPECT_TRUE(pump_until([] { return ae_np_guest_memcard_get(nullptr) == 0; }, 10));
  EXPECT_EQ(ae_np_guest_memcard_get(nullptr), 0);
  // A new connection starts the lobby client without offers; the launcher's
  // own copy gives the card offer back, unannounced, when the room screen
  // states it again, and the next ready carries it.
  psx_lobby_disconnect();
  EXPECT_EQ(psx_lobby_memcard_offer()->present, 0);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8823"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  ASSERT_EQ(psx_lobby_create("Cards again", "", "", "", nullptr, &caps), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() != 0; }, 10));
  ASSERT_EQ(ae_np_memcard_offer_set(nullptr, 0, -1), 0);
  EXPECT_EQ(psx_lobby_memcard_offer()->present, 1);
  EXPECT_EQ(psx_lobby_memcard_offer()->share, 1);
  ASSERT_EQ(psx_lobby_set_ready(1), 0);
  ASSERT_TRUE(pump_until([&] { return count(offer_kept) == 2; }, 10)) << s.p.output();
  g_lnch_guest_memcard = guest_card;
  g_lnch_memcard_offer = launcher_offer;
  psx_lobby_set_memcard_offer(nullptr);
}

TEST_F(LobbyRoomOps, JoinCarriesTheModOffer) {
  lobbytest::Standin s(dir_ + "/standin.log", 8821, true, {"--rooms", "1"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8821"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  PsxLobbyModOffer offer{};
  offer.present = 1;
  offer.count = 1;
  std::snprintf(offer.pkgs[0].id, sizeof offer.pkgs[0].id, "hud");
  std::snprintf(offer.pkgs[0].ver, sizeof offer.pkgs[0].ver, "1.0");
  psx_lobby_set_mod_offer(&offer);
  ASSERT_EQ(psx_lobby_join("L00", ""), 0);
  // A package that fails its checks fails the join before anything is sent.
  std::snprintf(offer.pkgs[0].id, sizeof offer.pkgs[0].id, "bad id!");
  psx_lobby_set_mod_offer(&offer);
  EXPECT_EQ(psx_lobby_join("L00", ""), -1);
  ASSERT_TRUE(pump_until([&] { return s.p.output().find("msg {\"op\":\"join\"") != std::string::npos; }, 10));
  psx_lobby_disconnect();
  s.p.stop();
  const std::string log = s.p.output();
  EXPECT_EQ(count_of(log, "msg {\"op\":\"join\""), 1u) << log;
  EXPECT_NE(log.find(R"(,"mod_offer":{"pkgs":[{"id":"hud","ver":"1.0")"), std::string::npos) << log;
}

}  // namespace
