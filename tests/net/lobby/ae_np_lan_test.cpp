// LAN rooms and the launcher's netplay callbacks: the room file, room
// passwords, message texts, the session-slot plan, the match options, the
// identity saved in settings.toml, and a host answering JOINs on 127.0.0.1
// (a raw UDP socket plays the guest).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/zelvar_launcher_c.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/ae_np_lan.h"
#include "net/lobby/netplay_lan_version.h"
#include "net/lobby/ae_np_lan_net.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/psx_lobby_client.h"
#include "mods/runtime/mod_runtime.h"
#include "net/znet/znet_host_ice.h"
#include "net/znet/znet_host_relay.h"
#include "net/znet/znet_ice.h"
#include "tests/net/lobby/lan_room_fixture.h"
#include "tests/net/lobby/test_resolver.h"
#include "tests/net/znet/netns/netns_rig.h"
#include "tests/net/znet/pair_game.h"

namespace {

// The join text's version and game lines as the host reads them (64-byte
// buffers).
std::string join_version(const char* text) {
  char out[64];
  netplay_lan_join_version(text, out, sizeof out);
  return out;
}
std::string join_game(const char* text) {
  char out[64];
  netplay_lan_join_game(text, out, sizeof out);
  return out;
}

using lantest::free_udp_port;
using lantest::join_datagram;
using lantest::LanGuest;
using lantest::pump_room_until;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

int count_lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Match options of 6 frames' delay, 10 of prediction, rollback on.
struct LanRoom : lantest::LanRoomTest {
  LanRoom() : LanRoomTest("lan-room") {}
  void SetUp() override {
    LanRoomTest::SetUp();
    g_lnch_lobby_input_delay = 6;
    g_lnch_lobby_input_prediction = 10;
    g_lnch_rollback = 1;
  }
  std::string file() const { return dir + "/netplay_lan_lobby.txt"; }
  // A room hosted on `port` with content negotiated through it, Bo seated
  // from `b`'s socket.
  static ::testing::AssertionResult host_negotiated_room_with_bo(int port, LanGuest& b) {
    KestralonV4::mod_runtime_set_netplay_content_negotiation(true);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
    if (ae_np_create(nullptr, "Ann's room", endpoint, "", nullptr, 1, 2) != 0)
      return ::testing::AssertionFailure() << "no room on " << endpoint;
    b.send(port, join_datagram("id-b", "Bo", ""));
    if (b.await("QARN3 UPDATE\n").empty()) return ::testing::AssertionFailure() << "Bo was not seated";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(LanRoom, FileFormsRead) {
  struct Case {
    const char* what;
    const char* text;
    int seat_count, host_slot;
    uint32_t session;
    const char* seat0;
    const char* seat1;
  } cases[] = {
      {"older nine-line file, host in seat 1", "Room\nGame\n10.0.0.5:7777\nHank\nGus\n0\n1\n\n0\n", 2, 1, 1, "Gus",
       "Hank"},
      {"older nine-line file, host in seat 0", "Room\nGame\n10.0.0.5:7777\nHank\nGus\n1\n0\n\n42\n", 2, 0, 42, "Hank",
       "Gus"},
      {"seat count 9 reads as 2", "R\nG\n1.2.3.4:1\nA\nB\n0\n0\n\n7\n9\nA\nB\nid-a\nid-b\n", 2, 0, 7, "A", "B"},
      {"seat count 1 reads as 2", "R\nG\n1.2.3.4:1\nA\nB\n0\n0\n\n\n1\nA\nB\nid-a\nid-b\n", 2, 0, 1, "A", "B"},
      {"negative host seat reads as 0", "R\nG\n1.2.3.4:1\nA\n\n0\n-3\n\n5\n2\nA\n\nid\n\n", 2, 0, 5, "A", ""},
  };
  for (const Case& c : cases) {
    AeLanLobbyState s;
    EXPECT_TRUE(ae_np_lan_parse_state(c.text, &s)) << c.what;
    EXPECT_EQ(s.seat_count, c.seat_count) << c.what;
    EXPECT_EQ(s.host_slot, c.host_slot) << c.what;
    EXPECT_EQ(s.session_id, c.session) << c.what;
    EXPECT_EQ(s.seat_names[0], c.seat0) << c.what;
    EXPECT_EQ(s.seat_names[1], c.seat1) << c.what;
  }
  AeLanLobbyState none;
  EXPECT_FALSE(ae_np_lan_parse_state("Room\nGame\n\nA\n", &none)) << "an empty endpoint line is no room";
  EXPECT_FALSE(ae_np_lan_parse_state("", &none));
}

TEST_F(LanRoom, FileWrittenWholeAndRepaired) {
  AeLanLobbyState s;
  s.room_name = "Big";
  s.game_name = "Marrowhelm";
  s.host_endpoint = "10.0.0.1:7777";
  s.seat_count = 12;
  s.session_id = 0;
  s.host_name = "Hank";  // host seat empty: takes host_name
  s.seat_names[3] = "Cy";
  ASSERT_TRUE(ae_np_write_lan_state(s));
  const std::string text = slurp(file());
  EXPECT_EQ(count_lines(text), 10 + 2 * 8) << "12 seats are written as 8; no caps line";
  std::istringstream in(text);
  std::string line[11];
  for (std::string& l : line) std::getline(in, l);
  EXPECT_EQ(line[8], "1") << "session id 0 is written as 1";
  EXPECT_EQ(line[9], "8");
  EXPECT_EQ(line[10], "Hank");
  EXPECT_EQ(line[4], "Cy") << "guest_name mirrors the first other seat";
  // No temporary file is left behind; a newline in a value cannot add lines.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  s.room_name = "two\nlines";
  s.match_caps_json = "{\"v\":1}";
  ASSERT_TRUE(ae_np_write_lan_state(s));
  EXPECT_EQ(count_lines(slurp(file())), 10 + 2 * 8 + 1);
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.room_name, "two lines");
  EXPECT_EQ(back.match_caps_json, "{\"v\":1}");
  // A guest on another machine reads its room from memory, and still sees
  // the file's room of this installation.
  g_lnch_joined_lan = g_lnch_remote_lan = 1;
  g_lnch_remote_lan_state = AeLanLobbyState{};
  g_lnch_remote_lan_state.host_endpoint = "10.9.9.9:7777";
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.host_endpoint, "10.9.9.9:7777");
  ASSERT_TRUE(ae_np_read_lan_file_state(&back));
  EXPECT_EQ(back.host_endpoint, "10.0.0.1:7777");
  EXPECT_TRUE(g_lnch_remote_lan) << "the remote flag is as it was";
  g_lnch_joined_lan = g_lnch_remote_lan = 0;
  g_lnch_remote_lan_state = AeLanLobbyState{};
  // A file too large for a room, or a folder in its place, reads as no room.
  spit(file(), std::string(70 * 1024, 'x'));
  EXPECT_FALSE(ae_np_read_lan_state(&back));
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_FALSE(ae_np_read_lan_state(&back));
  EXPECT_FALSE(ae_np_write_lan_state(s)) << "a folder is never replaced";
}

// The room keeps a password as the 64 lower-case hexadecimal digits of its
// SHA-256 (the file's eighth line and what a joiner's text is compared
// with); an open room keeps the empty text and takes only an empty password.
TEST(LanPassword, DigestOfTheText) {
  const std::string d = ae_np_lan_password_digest("hunter2");
  EXPECT_EQ(d, "f52fbd32b2b3b86ff88ef6c490628285f482af15ddcb29541f94bcf526a3f6c7");
  EXPECT_EQ(ae_np_lan_password_digest(""), "");
  EXPECT_TRUE(ae_np_lan_password_matches(d, "hunter2"));
  EXPECT_FALSE(ae_np_lan_password_matches(d, "hunter3"));
  EXPECT_FALSE(ae_np_lan_password_matches(d, ""));
  EXPECT_TRUE(ae_np_lan_password_matches("", ""));
  EXPECT_FALSE(ae_np_lan_password_matches("", "x")) << "an open room takes only an empty password";
}

// The launcher's room rows: online rooms first, every field the lobby
// server's list gives; then the rooms heard on the LAN, whose beacon carries
// no version, country or spectators.
TEST(LanRoomRows, OnlineThenLanFields) {
  // The client lists only rooms of its own game and version: G 0.1.1 here,
  // whatever game an earlier test played.
  psx_lobby_set_game_identity("G", "0.1.1");
  psx_lobby_handle_server_json(
      R"({"op":"lobby_list","lobbies":[)"
      R"({"lobby_id":"L1","name":"Fen's room","game_name":"G","game_version":"0.1.1","player_count":1,)"
      R"("max_slots":2,"host_country":"nl","allow_spectators":true,"max_spectators":4,"spectator_count":3},)"
      R"({"lobby_id":"L2","name":"Night owls","game_name":"G","game_version":"0.1.1","player_count":2,)"
      R"("max_slots":2,"has_password":true}]})");
  ASSERT_EQ(psx_lobby_list_count(), 2);
  g_lnch_lan_discovered_n = 2;
  AeLanDiscovered lan[2] = {};
  std::snprintf(lan[0].key, sizeof lan[0].key, "10.0.0.5:7777");
  std::snprintf(lan[0].room_name, sizeof lan[0].room_name, "Ann's Lobby");
  lan[0].players = 1, lan[0].seat_count = 2, lan[0].rtt_ms = 7;
  std::snprintf(lan[1].key, sizeof lan[1].key, "10.0.0.6:7790");
  lan[1].players = 2, lan[1].seat_count = 2, lan[1].has_password = 1, lan[1].rtt_ms = -1;
  for (int i = 0; i < 2; ++i) {
    lan[i].last_seen_ms = ae_np_lan_now_ms();
    g_lnch_lan_discovered[i] = lan[i];
  }
  struct Row {
    const char *id, *name, *game, *version, *country;
    int players, max_players, locked, latency, spectate, max_spectators, spectators;
  };
  const Row rows[] = {
      {"L1", "Fen's room", "G", "0.1.1", "nl", 1, 2, 0, -1, 1, 4, 3},
      {"L2", "Night owls", "G", "0.1.1", "", 2, 2, 1, -1, 0, 0, 0},
      {"lan:10.0.0.5:7777", "LAN - Ann's Lobby", "PSX", "", "", 1, 2, 0, 7, 0, 0, 0},
      {"lan:10.0.0.6:7790", "LAN - Lobby", "PSX", "", "", 2, 2, 1, -1, 0, 0, 0},
  };
  ae_np_list_scope_set(nullptr, 0);
  ASSERT_EQ(ae_np_list_count(nullptr), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].id);
    // Filled over a row of another room: every field is written.
    ZelvarLauncherCNetplayLobby r;
    std::memset(&r, 0x5a, sizeof r);
    ASSERT_TRUE(ae_np_list_get(nullptr, i, &r));
    // The LAN path leaves country and spectators as they were (the launcher
    // zero-fills each record before a fetch).
    if (i >= 2) {
      std::memset(r.country, 0, sizeof r.country);
      r.allow_spectators = r.max_spectators = r.spectators = 0;
    }
    EXPECT_STREQ(r.id, rows[i].id);
    EXPECT_STREQ(r.name, rows[i].name);
    EXPECT_STREQ(r.game, rows[i].game);
    EXPECT_STREQ(r.game_version, rows[i].version);
    EXPECT_STREQ(r.country, rows[i].country);
    EXPECT_EQ(r.players, rows[i].players);
    EXPECT_EQ(r.max_players, rows[i].max_players);
    EXPECT_EQ(r.has_password, rows[i].locked);
    EXPECT_EQ(r.latency_ms, rows[i].latency);
    EXPECT_EQ(r.allow_spectators, rows[i].spectate);
    EXPECT_EQ(r.max_spectators, rows[i].max_spectators);
    EXPECT_EQ(r.spectators, rows[i].spectators);
  }
  ZelvarLauncherCNetplayLobby r{};
  EXPECT_FALSE(ae_np_list_get(nullptr, 4, &r));
  // Online only: the LAN rooms are not listed.
  ae_np_list_scope_set(nullptr, 2);
  EXPECT_EQ(ae_np_list_count(nullptr), 2);
  EXPECT_FALSE(ae_np_list_get(nullptr, 2, &r));
  ae_np_list_scope_set(nullptr, 0);
  g_lnch_lan_discovered_n = 0;
  psx_lobby_handle_server_json(R"({"op":"lobby_list","lobbies":[]})");
}

TEST_F(LanRoom, MessageTexts) {
  AeLanLobbyState s;
  s.room_name = "";
  s.game_name = "Marrowhelm";
  s.host_endpoint = "10.0.0.5:7780";
  s.seat_count = 3;
  s.session_id = 0;
  s.seat_names[0] = "A";
  s.seat_names[2] = "C";
  s.password = ae_np_lan_password_digest("pw");
  const std::string beacon = ae_np_lan_format_beacon(s);
  EXPECT_EQ(beacon, "QARN1 BEACON\nLAN Lobby\nMarrowhelm\n10.0.0.5:7780\n2\n3\n1\n1\n6\n10\n1\n");
  EXPECT_EQ(beacon.find(s.password), std::string::npos);
  AeLanDiscovered d{};
  ASSERT_TRUE(ae_np_lan_parse_beacon(beacon.data(), beacon.size(), &d));
  EXPECT_EQ(d.players, 2);
  EXPECT_EQ(d.seat_count, 3);
  EXPECT_EQ(d.has_password, 1);
  EXPECT_EQ(d.session_id, 1u);
  const std::string short_beacon = "QARN1 BEACON\nR\nG\n1.2.3.4:7777\n1\n2\n0\n9";
  ASSERT_TRUE(ae_np_lan_parse_beacon(short_beacon.data(), short_beacon.size(), &d));
  EXPECT_EQ(d.session_id, 9u);
  EXPECT_EQ(d.input_delay, 6);
  EXPECT_EQ(d.input_prediction, 10);
  EXPECT_EQ(d.rollback, 1);
  const std::string broken = "QARN1 BEACON\nR\nG\n1.2.3.4:7777\n1\n2";
  EXPECT_FALSE(ae_np_lan_parse_beacon(broken.data(), broken.size(), &d));

  struct Port {
    const char* endpoint;
    int port;
    bool has_host;
  } ports[] = {{"10.0.0.5", 7777, false},     {"10.0.0.5:0", 7777, true}, {"10.0.0.5:70000", 7777, true},
               {":7777", 7777, false},        {"10.0.0.5:7790", 7790, true}, {"10.0.0.5:77x", 7777, true}};
  for (const Port& p : ports) {
    char host[64];
    EXPECT_EQ(ae_np_lan_endpoint_port(p.endpoint), p.port) << p.endpoint;
    EXPECT_EQ(ae_np_lan_endpoint_host(p.endpoint, host), p.has_host) << p.endpoint;
  }
  sockaddr_in a{};
  EXPECT_FALSE(ae_np_lan_endpoint_addr("lanhost:7777", &a)) << "names are never looked up";

  // UPDATE: the player id first, then the name; parsed back.
  s.seat_ids[0] = "id-a";
  s.seat_ids[2] = "id-c";
  const std::string u3 = ae_np_lan_format_update3(s);
  EXPECT_EQ(u3, "QARN3 UPDATE\n3\n0\n0\n1\nid-a\nA\n\n\nid-c\nC\n");
  AeLanLobbyState back;
  ASSERT_EQ(ae_np_lan_parse_qarn3_update(u3.c_str() + 13, &back), 0);
  EXPECT_EQ(back.seat_ids[2], "id-c");
  EXPECT_EQ(back.seat_names[2], "C");
  EXPECT_EQ(ae_np_lan_parse_qarn3_update("3\n0\n0\n", &back), -1);
  // An eight-seat room of long names stops listing seats in time.
  AeLanLobbyState big = s;
  big.seat_count = 8;
  for (int i = 0; i < 8; ++i) {
    big.seat_names[i] = std::string(120, 'a' + i);
    big.seat_ids[i] = std::string(120, '0' + i);
  }
  const std::string u5 = ae_np_lan_format_update(big, 5);
  EXPECT_LT(u5.size(), 2304u);
  EXPECT_EQ(u5.compare(0, 15, "QARN5 UPDATE\n8\n"), 0);
  EXPECT_EQ(u5.back(), '\n') << "the seats stop before a line is cut";

  // START: a session line alone means Open BIOS.
  AeLanStart st;
  ASSERT_TRUE(ae_np_lan_parse_start("77\n", &st));
  EXPECT_EQ(st.session_id, 77u);
  EXPECT_EQ(st.bios_token, "openbios");
  AeLanStart full;
  full.session_id = 5;
  full.input_delay = 50;
  full.input_prediction = 1;
  full.bios_token = "scph1001";
  full.bios_crc = 0x37157331u;
  const std::string start = ae_np_lan_format_start(full);
  EXPECT_EQ(start, "QARN1 START\n5\n20\n2\n1\nscph1001\n0\n37157331\n");
  AeLanStart parsed;
  ASSERT_TRUE(ae_np_lan_parse_start(start.c_str() + 12, &parsed));
  EXPECT_EQ(parsed.bios_crc, 0x37157331u);
  EXPECT_EQ(parsed.input_delay, 20);
  EXPECT_EQ(parsed.input_prediction, 2);
}

TEST(LanIdentity, VersionAndGameLines) {
  const char* join = "openbios\n1\n0\n0\n0\n\n 0.1.1 \nMarrowhelm\n";
  EXPECT_EQ(join_version(join), " 0.1.1 ");
  EXPECT_EQ(join_game(join), "Marrowhelm");
  struct V {
    const char* ours;
    const char* theirs;
    bool ok;
  } versions[] = {{"0.1.1", " 0.1.1 ", true}, {"0.1.1", "0.1.2", false}, {"0.1.1", "0.1.10", false},
                  {"dev", "", true},           {"", nullptr, true},       {"0.1.1", "0.1.1\r", true},
                  {"A", "a", false}};
  for (const V& v : versions)
    EXPECT_EQ(netplay_lan_version_ok(v.ours, v.theirs), v.ok) << v.ours << " / " << (v.theirs ? v.theirs : "null");
  EXPECT_EQ(join_version("a\nb\nc\nd\ne\nf\nv\tx\n"), "v?x");
  EXPECT_EQ(join_game("a\nb\nc\nd\ne\nf\nv\nCaf\xc3\xa9\n"), "Caf\xc3\xa9");
  EXPECT_EQ(join_game("a\nb\nc\nd\ne\nf\nv\n"), "");
  EXPECT_FALSE(netplay_lan_game_ok("Marrowhelm", ""));
  EXPECT_FALSE(netplay_lan_game_ok("", ""));
  EXPECT_EQ(join_version(nullptr), "");
  EXPECT_EQ(join_version(("a\nb\nc\nd\ne\nf\n" + std::string(100, 'v') + "\n").c_str()).size(), 63u);
}

TEST(LanPlan, SessionSlots) {
  struct Case {
    const char* what;
    std::vector<int> seats;
    int host, local, is_host;
    int local_slot, count;
    uint32_t mask;
    std::vector<int> seat_of_slot;
  } cases[] = {
      {"three seats, local in seat 3", {3, 0, 1}, 0, 3, 0, 2, 3, 0x7, {0, 1, 3}},
      {"host's own plan", {3, 0, 1}, 0, 0, 1, 0, 3, 0x7, {0, 1, 3}},
      {"only other member in slot 5", {0, 5}, 0, 5, 0, 1, 2, 0x3, {0, 5}},
      {"host alone", {0}, 0, 0, 1, 0, 2, 0x3, {0, -1}},
      {"duplicates and negatives skipped", {-1, 2, 2, 0}, 0, 2, 0, 1, 2, 0x3, {0, 2}},
  };
  for (const Case& c : cases) {
    AeSlotPlan p{};
    ASSERT_EQ(ae_np_plan_session_slots(c.seats.data(), static_cast<int>(c.seats.size()), c.host, c.local, c.is_host,
                                       &p),
              1);
    EXPECT_EQ(p.local_slot, c.local_slot) << c.what;
    EXPECT_EQ(p.slot_count, c.count) << c.what;
    EXPECT_EQ(p.occupied_mask, c.mask) << c.what;
    for (size_t i = 0; i < c.seat_of_slot.size(); ++i) EXPECT_EQ(p.seat_of_slot[i], c.seat_of_slot[i]) << c.what;
  }
  EXPECT_EQ(ae_np_lan_next_session(0xFFFFFFFFu), 1u);
  EXPECT_EQ(ae_np_lan_next_session(41u), 42u);
}

TEST_F(LanRoom, MatchOptionsHeldInRange) {
  struct Case {
    int (*set)(void*, int);
    int (*get)(void*);
    int value, stored;
  } cases[] = {
      {ae_np_input_delay_set, ae_np_input_delay_get, 0, 2},
      {ae_np_input_delay_set, ae_np_input_delay_get, 50, 20},
      {ae_np_input_delay_set, ae_np_input_delay_get, 9, 9},
      {ae_np_input_prediction_set, ae_np_input_prediction_get, 1, 2},
      {ae_np_input_prediction_set, ae_np_input_prediction_get, 40, 16},
      {ae_np_force_input_relay_set, ae_np_force_input_relay_get, 5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set(nullptr, c.value), 0);
    EXPECT_EQ(c.get(nullptr), c.stored) << c.value;
  }
  EXPECT_EQ(g_lnch_lobby_input_delay, 9);
}

TEST_F(LanRoom, IdentitySavedWithoutBreakingSettings) {
  const std::string path = dir + "/settings.toml";
  g_lnch_settings_path = path;
  // A settings file that does not parse is never rewritten.
  spit(path, "this is [ not toml\n");
  ae_np_set_player_name(nullptr, "Zed");
  EXPECT_STREQ(ae_np_player_name(nullptr), "Zed") << "the name still takes effect";
  EXPECT_EQ(slurp(path), "this is [ not toml\n");
  std::filesystem::remove(path);
  ae_np_set_player_name(nullptr, "Ann \"the\" Host");
  ae_np_set_lobby_url(nullptr, "");
  const std::string script = "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb'))['netplay']; "
                             "print(d['player_name']); print(d['lobby_url'])";
  rig::run({"/usr/bin/python3", "-c", script, path}, dir + "/toml.out");
  const std::string out = slurp(dir + "/toml.out");
  EXPECT_NE(out.find("Ann \"the\" Host\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(psx_lobby_default_url()) + "\n"), std::string::npos)
      << "an empty lobby URL saves the default's text: " << out;
  ae_np_set_player_name(nullptr, "");
  EXPECT_STREQ(ae_np_player_name(nullptr), "Player");
  g_lnch_settings_path.clear();
}

TEST(LanAddresses, IpEchoAnswers) {
  struct Case {
    const char* answer;
    const char* address;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n203.0.113.9\n", "203.0.113.9"},
      {"HTTP/1.1 200 OK\r\n\r\n\"198.51.100.7\"", "198.51.100.7"},
      {"198.51.100.8", "198.51.100.8"},
      {"HTTP/1.1 200 OK\r\n\r\nno address here", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ae_np_parse_ip_echo(c.answer, std::strlen(c.answer)), c.address);
}

// The launcher asks for the public address once when it shows a room and
// shows "Unavailable" for no answer, so the one call gives the address: a
// stand-in IP-echo service on 127.0.0.1 answers the request line and the
// three headers. Asked of the service the build names (its name kept on
// this machine by the tests' resolver, on the service's port 80) and of
// one the setting names with a port of its own.
TEST(LanAddresses, OneAskGivesThePublicAddress) {
  EXPECT_EQ(g_lnch_ip_echo_host, AE_NP_DEFAULT_IP_ECHO_HOST);
  ASSERT_NE(AE_NP_DEFAULT_IP_ECHO_HOST[0], '\0');
  EXPECT_EQ(std::strchr(AE_NP_DEFAULT_IP_ECHO_HOST, ':'), nullptr) << "a host name, asked on port 80";
  test_resolver::Mapping here(AE_NP_DEFAULT_IP_ECHO_HOST, "127.0.0.1", false);
  const std::string was = g_lnch_ip_echo_host;
  for (const bool built_in : {true, false}) {
    SCOPED_TRACE(built_in ? "the build's service" : "a service with its own port");
    const int srv = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(srv, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(built_in ? 80 : 0);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(srv, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
    std::string request;
    std::thread echo([&] {
      const int c = ::accept(srv, nullptr, nullptr);
      if (c < 0) return;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n203.0.113.9\n";
      ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(c);
    });
    g_lnch_ip_echo_host = built_in ? was : "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    char out[64] = "old";
    EXPECT_EQ(ae_np_external_ip(nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "203.0.113.9");
    ::shutdown(srv, SHUT_RDWR);
    echo.join();
    ::close(srv);
    const std::string host = built_in ? AE_NP_DEFAULT_IP_ECHO_HOST : "127.0.0.1";
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: " + host +
                           "\r\nUser-Agent: kestralon-netplay/1.0\r\nConnection: close\r\n\r\n");
    if (built_in) EXPECT_GE(here.lookups(), 1);
    g_lnch_ip_echo_host = was;
  }
  EXPECT_EQ(ae_np_external_ip(nullptr, nullptr, 64), 0);
}


TEST_F(LanRoom, HostHandlesJoins) {
  const int port = 47777;
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Ann's room", endpoint, "hunter2", nullptr, 1, 2), 0);
  ASSERT_TRUE(g_lnch_hosting_lan);
  EXPECT_EQ(slurp(file()).find("hunter2"), std::string::npos) << "the room file holds no password text";

  EXPECT_NE(slurp(file()).find("\nf52fbd32b2b3b86ff88ef6c490628285f482af15ddcb29541f94bcf526a3f6c7\n"),
            std::string::npos)
      << "the eighth line is the password's digest";

  LanGuest b;
  // A wrong password is refused and the room file stays as it was.
  const std::string before = slurp(file());
  b.send(port, join_datagram("id-b", "Ann", "hunter3"));
  EXPECT_EQ(b.await("QARN1 ERR\n"), "QARN1 ERR\nbad_password\n");
  EXPECT_EQ(slurp(file()), before);
  // The right one seats B under a name of its own.
  const std::string good = join_datagram("id-b", "Ann", "hunter2");
  b.send(port, good);
  const std::string update = b.await("QARN3 UPDATE\n");
  ASSERT_FALSE(update.empty());
  EXPECT_NE(update.find("id-b\nAnn (2)\n"), std::string::npos) << update;
  EXPECT_EQ(ae_np_member_count(nullptr), 2);
  ZelvarLauncherCNetplayMember row{};
  ASSERT_EQ(ae_np_member_get(nullptr, 1, &row), 1);
  EXPECT_STREQ(row.display_name, "Ann (2)");
  EXPECT_EQ(row.is_self, 0);

  // Another sender naming B's id while B is heard from takes nothing of B's
  // seat: its address, its name and the START stay B's (player ids are in
  // every UPDATE each guest receives).
  LanGuest c;
  c.send(port, good);
  c.send(port, join_datagram("id-b", "Mallory", "hunter2"));
  EXPECT_EQ(c.await("QARN", 300), "");
  AeLanLobbyState s;
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_EQ(s.seat_names[1], "Ann (2)");
  EXPECT_EQ(ntohs(g_lnch_lan_peers[1].sin_port), [&] {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(b.fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }());

  // START: the room is started with the next session. B repeats its JOIN
  // every 400 ms until its own launcher launches on the START, so one that
  // left B before the START arrived reaches the host after it: a refresh
  // that changes nothing leaves the room started, or the host would stay in
  // the room while B waits for it in the match.
  const uint32_t session = s.session_id;
  ::testing::internal::CaptureStdout();
  const int started = ae_np_request_start(nullptr, nullptr);
  const std::string said = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(started, 0);
  EXPECT_NE(said.find("kestralon: LAN settled session BIOS = openbios\n"), std::string::npos) << said;
  EXPECT_NE(said.find("kestralon: LAN guest memcard (P2 card as slot 2) = off\n"), std::string::npos) << said;
  EXPECT_NE(b.await("QARN1 START\n"), "");
  b.send(port, good);
  for (int i = 0; i < 20; ++i) {
    ae_np_pump(nullptr);
    ::usleep(5000);
  }
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_TRUE(s.started);
  EXPECT_EQ(s.session_id, ae_np_lan_next_session(session));
  ASSERT_EQ(ae_np_launch_pending(nullptr), 1);
  ZelvarLauncherCNetplayLaunch launch{};
  ASSERT_EQ(ae_np_fill_launch(nullptr, &launch), 1);
  EXPECT_EQ(launch.slot, 0);
  EXPECT_EQ(launch.players, 2);
  EXPECT_EQ(launch.occupied_mask, 0x3u);
  EXPECT_EQ(launch.seats, 2);
  EXPECT_EQ(launch.session_id, s.session_id);
  EXPECT_STREQ(launch.peer, "");
  std::string bind = "0.0.0.0:" + std::to_string(port);
  EXPECT_STREQ(launch.bind, bind.c_str());
  ae_np_clear_launch_pending(nullptr);
  // Back in the room after the match: no longer started.
  ae_np_match_ended();
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_FALSE(s.started);

}

TEST_F(LanRoom, VersionAndFullRefusals) {
  const int port = 47781;
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Open room", endpoint, "", nullptr, 1, 2), 0);
  LanGuest a, b, c;
  a.send(port, join_datagram("id-a", "Bo", "", "0.1.2"));
  EXPECT_EQ(a.await("QARN1 ERR\n"), "QARN1 ERR\nversion_mismatch\n");
  ASSERT_NE(ae_np_last_error(nullptr), nullptr);
  EXPECT_STREQ(ae_np_last_error(nullptr),
               "A player with another build of the game tried to join. Both players need the same release.");
  b.send(port, "QARN3 JOIN\nid-x\nNo Lines\n\n");
  EXPECT_EQ(b.await("QARN1 ERR\n"), "QARN1 ERR\nversion_mismatch\n") << "no identity lines: refused";
  b.send(port, join_datagram("id-b", "Bo", "typed"));
  EXPECT_EQ(b.await("QARN1 ERR\n"), "QARN1 ERR\nbad_password\n") << "an open room takes no password";
  b.send(port, join_datagram("id-b", "Bo", ""));
  EXPECT_NE(b.await("QARN3 UPDATE\n"), "");
  const std::string before = slurp(file());
  c.send(port, join_datagram("id-c", "Cy", ""));
  EXPECT_EQ(c.await("QARN1 ERR\n"), "QARN1 ERR\nfull\n");
  EXPECT_EQ(slurp(file()), before);
  // B leaves: its seat empties.
  b.send(port, "QARN3 LEAVE\nid-b\n");
  for (int i = 0; i < 20; ++i) {
    ae_np_pump(nullptr);
    ::usleep(5000);
  }
  EXPECT_EQ(ae_np_member_count(nullptr), 1);
  EXPECT_EQ(ae_np_request_start(nullptr, nullptr), -1) << "a room with only the host does not start";
}

}  // namespace

namespace {

// A fake host on 127.0.0.1:`port` answering a joiner: PONG to PING, then its
// own answer to each JOIN (given the JOIN's text).
struct FakeHost {
  int fd = -1;
  int port = 0;
  explicit FakeHost(int p) : port(p) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~FakeHost() {
    if (fd >= 0) ::close(fd);
  }
};

// Runs ae_np_join on a thread-free loop: the join blocks, so the fake host
// answers from a second thread.
// The room id is the fake host's address unless one is given.
template <typename Answer>
int join_against(FakeHost& host, const char* password, Answer answer, std::vector<std::string>* seen,
                 const std::string& room_id = "") {
  std::atomic<bool> done{false};
  std::thread t([&] {
    char buf[4096];
    while (!done) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(host.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) {
        ::usleep(2000);
        continue;
      }
      const std::string msg(buf, static_cast<size_t>(n));
      seen->push_back(msg);
      const std::string reply = msg.rfind("QARN1 PING", 0) == 0 ? "QARN1 PONG\n" : answer(msg);
      if (!reply.empty())
        ::sendto(host.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
  const std::string id = room_id.empty() ? "lan:127.0.0.1:" + std::to_string(host.port) : room_id;
  const int r = ae_np_join(nullptr, id.c_str(), password, nullptr);
  done = true;
  t.join();
  return r;
}

TEST_F(LanRoom, JoinerHearsRefusals) {
  struct Case {
    const char* what;
    const char* answer;
    int result;
    const char* last_error;
  } cases[] = {
      {"another build", "QARN1 ERR\nversion_mismatch\n", -1,
       "That room runs another build of the game. Both players need the same release."},
      {"another game", "QARN1 ERR\ngame_mismatch\n", -1,
       "That room is for a different game, or the host runs a newer build. Both players need the same game and "
       "release."},
      {"a full room", "QARN1 ERR\nfull\n", -1, nullptr},
      {"a wrong password", "QARN1 ERR\nbad_password\n", -2, nullptr},
      {"no answer", "", -3, nullptr},
  };
  int port = 47790;
  for (const Case& c : cases) {
    FakeHost host(port++);
    ae_np_clear_last_error(nullptr);
    std::vector<std::string> seen;
    const int r = join_against(host, "", [&](const std::string&) { return std::string(c.answer); }, &seen);
    EXPECT_EQ(r, c.result) << c.what;
    if (c.last_error) {
      ASSERT_NE(ae_np_last_error(nullptr), nullptr) << c.what;
      EXPECT_STREQ(ae_np_last_error(nullptr), c.last_error) << c.what;
    }
    EXPECT_FALSE(g_lnch_joined_lan) << c.what << ": a failed join leaves no room";
    EXPECT_EQ(g_lnch_lan_udp, -1) << c.what;
  }
}

// The joiner's JOIN carries the password it was given (the host compares
// its digest); a wrong one is the host's bad_password. An older host that
// answers with the second or the two-seat form of UPDATE seats the joiner
// by its display name.
TEST_F(LanRoom, JoinerSendsItsPasswordAndTakesEveryAnswerForm) {
  FakeHost host(47800);
  std::vector<std::string> seen;
  const std::string digest = ae_np_lan_password_digest("hunter2");
  const int r = join_against(host, "hunter2", [&](const std::string& msg) -> std::string {
    std::istringstream in(msg);
    std::string head, id, name, pass;
    std::getline(in, head);
    std::getline(in, id);
    std::getline(in, name);
    std::getline(in, pass);
    if (!ae_np_lan_password_matches(digest, pass)) return "QARN1 ERR\nbad_password\n";
    return "QARN3 UPDATE\n2\n0\n0\n9\nid-host\nHank\n" + id + "\n" + name + "\n";
  }, &seen);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].rfind("QARN3 JOIN\n" + std::string(ae_np_lan_local_player_id()) + "\nAnn\nhunter2\nopenbios\n", 0),
            0u)
      << seen[1];
  EXPECT_TRUE(g_lnch_joined_lan && g_lnch_remote_lan);
  EXPECT_EQ(g_lnch_lan_my_slot, 1);
  EXPECT_EQ(ae_np_is_host(nullptr), 0);
  EXPECT_EQ(ae_np_member_count(nullptr), 2);
  // The host's UPDATE without this player's id: removed from the room.
  ae_np_lan_guest_handle("QARN3 UPDATE\n2\n0\n0\n9\nid-host\nHank\n\n\n");
  EXPECT_FALSE(g_lnch_joined_lan);
  EXPECT_EQ(g_lnch_lan_udp, -1);
  // A wrong password is refused by the host's verdict.
  FakeHost again(47801);
  const int wrong = join_against(again, "hunter3", [&](const std::string& msg) -> std::string {
    return msg.find("\nhunter2\n") != std::string::npos ? std::string() : std::string("QARN1 ERR\nbad_password\n");
  }, &seen);
  EXPECT_EQ(wrong, -2);

  struct Case {
    const char* what;
    const char* answer;
    int result, seat;
  } older[] = {
      {"second form, seated by name", "QARN2 UPDATE\n3\n0\n0\n4\nHank\nBo\nAnn\n", 0, 2},
      {"second form without the name", "QARN2 UPDATE\n2\n0\n0\n4\nHank\nBo\n", -1, -1},
      {"two-seat form, host in seat 1", "QARN1 UPDATE\nHank\nAnn\n1\n0\n", 0, 0},
      {"two-seat form, another guest", "QARN1 UPDATE\nHank\nBo\n0\n0\n", -1, -1},
  };
  int port = 47803;
  for (const Case& c : older) {
    FakeHost old_host(port++);
    const int got = join_against(old_host, "", [&](const std::string&) { return std::string(c.answer); }, &seen);
    EXPECT_EQ(got, c.result) << c.what;
    if (got != 0) continue;
    EXPECT_EQ(g_lnch_lan_my_slot, c.seat) << c.what;
    ae_np_leave(nullptr);
  }
}

// After a match the guest's room socket is a new one (another port); its
// JOINs carry the same password, so the host refreshes the seat from there.
TEST_F(LanRoom, AfterAMatchTheJoinerKeepsItsSeatFromTheNewSocket) {
  FakeHost host(47802);
  std::vector<uint16_t> ports;
  auto answer = [&](const std::string& msg, uint16_t port) -> std::string {
    if (msg.rfind("QARN3 JOIN\n", 0) != 0) return std::string();
    if (msg.find("\nhunter2\n") == std::string::npos) return "QARN1 ERR\nbad_password\n";
    ports.push_back(port);
    return "QARN3 UPDATE\n2\n0\n0\n9\nid-host\nHank\n" + std::string(ae_np_lan_local_player_id()) + "\nAnn\n";
  };
  std::vector<std::string> seen;
  ASSERT_EQ(join_against(host, "hunter2", [&](const std::string& msg) { return answer(msg, 0); }, &seen), 0);
  ASSERT_TRUE(g_lnch_joined_lan && g_lnch_remote_lan);
  // The match: the launch closed the room socket; back in the room the pump
  // opens another and JOINs from it.
  ae_np_lan_udp_close();
  ae_np_lan_match_ended();
  ports.clear();
  for (int round = 0; round < 3 && g_lnch_joined_lan; ++round) {
    ae_np_lan_udp_pump();
    ::usleep(20000);
    char buf[4096];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(host.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) break;
      const std::string reply = answer(std::string(buf, static_cast<size_t>(n)), ntohs(from.sin_port));
      if (!reply.empty()) ::sendto(host.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
    ae_np_lan_udp_pump();
    ::usleep(420000);
  }
  ASSERT_FALSE(ports.empty());
  EXPECT_TRUE(g_lnch_joined_lan) << "still seated";
  EXPECT_EQ(g_lnch_lan_my_slot, 1);
}

// Whether `done` holds within `ms` (asked every 2 ms).
template <typename F>
bool within_ms(F done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Two sessions of the pair game from two endpoint texts: whether the guest's
// reaches the running state within `ms` against a host bound to `bind`.
bool sessions_meet(const char* host_bind, const char* guest_peer, int ms) {
  pairgame::Game gh, gg;
  gh.seat = 0, gg.seat = 1;
  gh.printing = gg.printing = false;
  ZNetSessionConfig ch{}, cg{};
  for (ZNetSessionConfig* c : {&ch, &cg}) {
    c->seat_count = 2;
    c->input_delay = 2;
    c->redundancy = 3;
    c->session_id = 3;
    c->magic = ZNET_DEFAULT_MAGIC;
  }
  cg.local_slot = 1;
  const ZNetSessionCallbacks bh = pairgame::callbacks(&gh), bg = pairgame::callbacks(&gg);
  ZNetSession* h = znet_session_create(&ch, &bh);
  ZNetSession* g = znet_session_create(&cg, &bg);
  gh.session = h, gg.session = g;
  bool met = false;
  if (h && g && znet_session_start_lan(h, host_bind, nullptr) == 0 &&
      znet_session_start_lan(g, "0.0.0.0:0", guest_peer) == 0)
    met = within_ms([&] {
      znet_session_pump(h);
      znet_session_pump(g);
      return znet_session_is_running(g) != 0;
    }, ms);
  if (g) znet_session_destroy(g);
  if (h) znet_session_destroy(h);
  return met;
}

// A guest of this installation joins through the room file, so its host has
// no address for it until it says where it listens: its pump sends the
// host a JOIN (with the password it joined with), which is where the host's
// START then reaches it. Without that JOIN the START would go to no one and
// the guest would never launch. Its launch record dials a host that listens
// on every address at this machine's loopback: the host's datagrams come
// from 127.0.0.1, and a session whose peer text is 0.0.0.0 drops them as
// coming from someone else.
TEST_F(LanRoom, AGuestOfThisInstallationIsReachedThroughItsJoin) {
  const int port = free_udp_port();
  FakeHost host(port);
  AeLanLobbyState room;
  room.room_name = "Hank's room";
  room.game_name = "Marrowhelm";
  room.host_endpoint = "0.0.0.0:" + std::to_string(port);
  room.password = ae_np_lan_password_digest("pw");
  room.seat_names[0] = "Hank";
  room.seat_ids[0] = "id-host";
  ASSERT_TRUE(ae_np_write_lan_state(room));
  // The fake host answers the joiner's PING meanwhile.
  std::vector<std::string> seen;
  const int joined = join_against(host, "pw", [](const std::string&) { return std::string(); }, &seen,
                                  "lan:" + room.host_endpoint);
  ASSERT_EQ(joined, 0);
  ASSERT_TRUE(g_lnch_joined_lan && !g_lnch_remote_lan) << "joined through the file";
  ASSERT_TRUE(ae_np_read_lan_state(&room));
  EXPECT_EQ(room.seat_names[1], "Ann");

  // The guest's pump tells the host where it listens.
  std::string join;
  sockaddr_in guest{};
  ASSERT_TRUE(within_ms([&] {
    ae_np_pump(nullptr);
    char buf[1024];
    socklen_t len = sizeof guest;
    const ssize_t n = ::recvfrom(host.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&guest), &len);
    if (n > 0) join.assign(buf, static_cast<size_t>(n));
    return join.rfind("QARN3 JOIN\n", 0) == 0;
  }, 2000));
  EXPECT_EQ(join.rfind("QARN3 JOIN\n" + std::string(ae_np_lan_local_player_id()) + "\nAnn\npw\n", 0), 0u) << join;

  // The host starts the room and sends its START there: the guest launches.
  room.started = true;
  room.session_id = 2;
  ASSERT_TRUE(ae_np_write_lan_state(room));
  const std::string start = "QARN1 START\n2\n6\n10\n1\nopenbios\n0\n\n";
  ::sendto(host.fd, start.data(), start.size(), 0, reinterpret_cast<sockaddr*>(&guest), sizeof guest);
  ASSERT_TRUE(pump_room_until([] { return ae_np_launch_pending(nullptr) != 0; }, 2000));
  ZelvarLauncherCNetplayLaunch launch{};
  ASSERT_EQ(ae_np_fill_launch(nullptr, &launch), 1);
  ae_np_clear_launch_pending(nullptr);
  EXPECT_EQ(launch.slot, 1);
  EXPECT_EQ(launch.session_id, 2u);
  EXPECT_STREQ(launch.bind, "0.0.0.0:0");
  const std::string loopback = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(launch.peer, loopback);

  // The record's endpoints meet the host's session; the room's own text
  // would not.
  ::close(host.fd);
  host.fd = -1;
  EXPECT_TRUE(sessions_meet(room.host_endpoint.c_str(), launch.peer, 3000));
  EXPECT_FALSE(sessions_meet(room.host_endpoint.c_str(), room.host_endpoint.c_str(), 1000))
      << "a peer text of 0.0.0.0 never hears the host";
}

// A START goes only to seats whose address the host knows. After a match
// the launch closed the room socket, so every peer address is forgotten
// until that guest's next JOIN (sent every 400 ms once its launcher is back
// in the room). A START the host sent before would miss that guest: the
// host would launch alone and wait for a guest that never comes. The host's
// start waits for every guest to be heard again instead.
TEST_F(LanRoom, ARematchWaitsForEveryGuestToComeBack) {
  const int port = free_udp_port();
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Ann's room", endpoint, "", nullptr, 1, 2), 0);
  LanGuest b;
  const std::string join = join_datagram("id-b", "Bo");
  b.send(port, join);
  ASSERT_NE(b.await("QARN3 UPDATE\n"), "");
  ASSERT_EQ(ae_np_request_start(nullptr, nullptr), 0);
  ASSERT_NE(b.await("QARN1 START\n"), "");
  ASSERT_EQ(ae_np_launch_pending(nullptr), 1);
  ae_np_clear_launch_pending(nullptr);
  // The match ends; B's launcher is not back yet.
  ae_np_match_ended();
  ae_np_clear_last_error(nullptr);
  EXPECT_EQ(ae_np_request_start(nullptr, nullptr), -1);
  ASSERT_NE(ae_np_last_error(nullptr), nullptr);
  EXPECT_STREQ(ae_np_last_error(nullptr), "Waiting for every player to come back to the room.");
  EXPECT_EQ(b.await("QARN1 START\n", 300), "") << "nothing could reach B";
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0) << "the host does not launch alone";
  // B's JOIN: heard again, the rematch starts for both.
  b.send(port, join);
  ASSERT_NE(b.await("QARN3 UPDATE\n"), "");
  ASSERT_EQ(ae_np_request_start(nullptr, nullptr), 0);
  EXPECT_NE(b.await("QARN1 START\n"), "");
  EXPECT_EQ(ae_np_launch_pending(nullptr), 1);
  ae_np_clear_launch_pending(nullptr);
}

TEST_F(LanRoom, JoinIdsThatCannotBeReached) {
  EXPECT_EQ(ae_np_join(nullptr, "lan:", "", nullptr), -1);
  EXPECT_EQ(ae_np_join(nullptr, "lan:lanhost:7777", "", nullptr), -3) << "a name is never looked up";
  char bind[64] = "";
  ae_np_join(nullptr, "lan:", "", bind);
  EXPECT_STREQ(bind, "0.0.0.0:7778") << "an empty guest bind becomes the default";
}

}  // namespace

#include "tests/net/lobby/lobby_test_util.h"

namespace {

// In an online room the pump tells the room this player is ready with its
// offers (no ready call of its own), and a LAN room never touches that flag.
TEST_F(LanRoom, PumpKeepsTheOnlineRoomToldOfReadiness) {
  lobbytest::Standin s(dir + "/standin.log", 8831, true, {"--game", "Marrowhelm"});
  ASSERT_TRUE(s.ready);
  ae_np_set_lobby_url(nullptr, "ws://127.0.0.1:8831");
  ASSERT_EQ(ae_np_connect(nullptr), 0);
  ASSERT_TRUE(pump_room_until([] { return ae_np_connected(nullptr) && psx_lobby_player_id()[0]; }, 20000));
  // The server's chat needs no room; a text of control characters is refused.
  EXPECT_EQ(ae_np_server_chat_send(nullptr, "\x01\x02"), -1);
  ASSERT_EQ(ae_np_server_chat_send(nullptr, "hello\nall"), 0);
  ASSERT_TRUE(pump_room_until([] { return ae_np_server_chat_count(nullptr) == 1; }, 10000));
  ZelvarLauncherCNetplayChatMessage line{};
  ASSERT_EQ(ae_np_server_chat_get(nullptr, 0, &line), 1);
  EXPECT_STREQ(line.text, "hello all");
  EXPECT_EQ(line.is_self, 1);
  char endpoint[96] = "";
  EXPECT_EQ(ae_np_host_can_spectate(nullptr), 0) << "outside a room";
  ASSERT_EQ(ae_np_create(nullptr, "Online", endpoint, "", nullptr, 0, 2), 0);
  ASSERT_TRUE(pump_room_until([] { return ae_np_in_lobby(nullptr) == 1; }, 10000));
  EXPECT_EQ(ae_np_is_host(nullptr), 1);
  EXPECT_EQ(ae_np_host_can_spectate(nullptr), 1);
  EXPECT_EQ(ae_np_local_is_spectator(nullptr), 0);
  EXPECT_TRUE(pump_room_until([] { return ae_np_local_ready(nullptr) == 1; }, 5000)) << "the pump said ready";
  ae_np_leave(nullptr);
  psx_lobby_disconnect();
  s.p.stop();
}

}  // namespace

namespace {

std::string chat_line(int index) {
  ZelvarLauncherCNetplayChatMessage row{};
  if (!ae_np_chat_get(nullptr, index, &row)) return "-";
  return std::string(row.from) + "|" + row.text + (row.system ? "|system" : "") + (row.is_self ? "|self" : "");
}

TEST_F(LanRoom, HostSeatsSwapsChatAndKick) {
  const int port = 47810;
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Seats", endpoint, "", nullptr, 1, 2), 0);
  ae_np_chat_count(nullptr);  // entering the room empties the chat
  LanGuest b, stranger;
  b.send(port, join_datagram("id-b", "Bo", ""));
  ASSERT_NE(b.await("QARN3 UPDATE\n"), "");
  EXPECT_EQ(chat_line(0), "|Bo has joined.|system");
  // A seat request from another address is ignored; from B's it raises the
  // host's swap question.
  stranger.send(port, "QARN5 SEATMOVE\nid-b\n0\n");
  b.await("QARN", 200);
  char name[64] = "";
  int from = -1;
  EXPECT_EQ(ae_np_seat_swap_incoming(nullptr, name, sizeof name, &from), 0);
  b.send(port, "QARN5 SEATMOVE\nid-b\n0\n");
  for (int i = 0; i < 40 && !ae_np_seat_swap_incoming(nullptr, name, sizeof name, &from); ++i) b.await("QARN", 10);
  ASSERT_EQ(ae_np_seat_swap_incoming(nullptr, name, sizeof name, &from), 1);
  EXPECT_STREQ(name, "Bo");
  EXPECT_EQ(from, 1);
  ASSERT_EQ(ae_np_seat_swap_respond(nullptr, 1), 0);
  EXPECT_EQ(ae_np_seat_swap_respond(nullptr, 1), -1) << "answered once";
  EXPECT_EQ(b.await("QARN5 SWAPRES\n"), "QARN5 SWAPRES\n1\n");
  AeLanLobbyState s;
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_EQ(s.host_slot, 1);
  EXPECT_EQ(s.seat_names[0], "Bo");
  // Chat: B's request comes back to everyone cleaned; the host's own line
  // is cut to 255 bytes; control characters alone are refused.
  b.send(port, "QARN5 CHATREQ\nid-b\n\x01\x02\t\x7f\x1b\n");
  EXPECT_EQ(b.await("QARN5 CHAT\n", 200), "QARN5 CHAT\nid-b\nBo\n\x7f\n") << "127 is kept";
  b.send(port, "QARN5 CHATREQ\nid-b\n\x01\x02\t\x1b\n");
  EXPECT_EQ(b.await("QARN5 CHAT\n", 200), "") << "only control characters: dropped";
  b.send(port, "QARN5 CHATREQ\nid-b\nhi\rthere\n");
  EXPECT_EQ(b.await("QARN5 CHAT\n"), "QARN5 CHAT\nid-b\nBo\nhi there\n");
  EXPECT_EQ(ae_np_chat_send(nullptr, "\x01\x02\x03"), -1);
  EXPECT_EQ(ae_np_chat_send(nullptr, std::string(300, 'x').c_str()), 0);
  EXPECT_EQ(ae_np_chat_count(nullptr), 4);
  EXPECT_EQ(chat_line(2), "Bo|hi there");
  ZelvarLauncherCNetplayChatMessage row{};
  ASSERT_EQ(ae_np_chat_get(nullptr, 3, &row), 1);
  EXPECT_EQ(std::strlen(row.text), 255u);
  EXPECT_EQ(row.is_self, 1);
  // B's card offer: stored for its seat and sent to everyone, the room file
  // untouched.
  const std::string file_before = slurp(file());
  b.send(port, "QARN5 MEMCARD\nid-b\n1\n1\n");
  EXPECT_NE(b.await("QARN5 UPDATE\n"), "");
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].present, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].has_card, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].share, 1);
  EXPECT_EQ(slurp(file()), file_before);
  // Kick: the host's own seat, an empty seat and a seat past the room refuse.
  EXPECT_EQ(ae_np_kick_member(nullptr, 1), -1) << "the host's own seat";
  EXPECT_EQ(ae_np_kick_member(nullptr, 2), -1) << "past the seats";
  EXPECT_EQ(ae_np_kick_member(nullptr, 0), 0);
  EXPECT_EQ(b.await("QARN1 KICK"), "QARN1 KICK\n");
  EXPECT_EQ(ae_np_kick_member(nullptr, 0), -1) << "now empty";
  EXPECT_EQ(ae_np_member_count(nullptr), 1);
  EXPECT_EQ(chat_line(4), "|Bo was kicked.|system");
}

TEST(LanChat, RingKeepsTheLast64) {
  g_lnch_lan_chat_head = g_lnch_lan_chat_count = 0;
  g_lnch_lan_chat_seq = g_lnch_lan_chat_seq_base = 0;
  for (int i = 0; i < 65; ++i) ae_np_lan_chat_push("id", "N", std::to_string(i).c_str(), 1);
  EXPECT_EQ(g_lnch_lan_chat_count, 64);
  EXPECT_EQ(g_lnch_lan_chat_seq_base, 1u);
  EXPECT_STREQ(g_lnch_lan_chat[g_lnch_lan_chat_head].text, "1") << "the 65th line dropped the first";
  EXPECT_EQ(ae_np_lan_chat_clean("a\nb\rc\x01", true), "a b c");
  EXPECT_EQ(ae_np_lan_chat_clean("a\nb", false), "ab");
  // The ring goes back empty: a room entered while the chat still counts
  // this player as seated keeps the lines it holds.
  g_lnch_lan_chat_head = g_lnch_lan_chat_count = 0;
  g_lnch_lan_chat_seq = g_lnch_lan_chat_seq_base = 0;
}

}  // namespace

namespace {

// A remote guest following its host's updates of every form.
TEST_F(LanRoom, GuestFollowsEveryUpdateForm) {
  auto joined = [] {
    g_lnch_joined_lan = g_lnch_remote_lan = 1;
    g_lnch_lan_endpoint = "10.0.0.1:7777";
    g_lnch_lan_my_slot = -1;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state.password = "typed";
  };
  const std::string me = ae_np_lan_local_player_id();
  // The two-seat first form: the host in seat 1, this player (Ann) in seat 0.
  joined();
  ae_np_lan_guest_handle("QARN1 UPDATE\nHank\nAnn\n1\n0\n");
  EXPECT_TRUE(g_lnch_joined_lan);
  EXPECT_EQ(g_lnch_remote_lan_state.host_slot, 1);
  EXPECT_EQ(g_lnch_lan_my_slot, 0);
  EXPECT_EQ(g_lnch_remote_lan_state.password, "typed") << "the typed text stays for the JOINs";
  // The second form: names only.
  joined();
  ae_np_lan_guest_handle("QARN2 UPDATE\n3\n0\n0\n5\nHank\n\nAnn\n");
  EXPECT_EQ(g_lnch_lan_my_slot, 2);
  EXPECT_EQ(g_lnch_remote_lan_state.session_id, 5u);
  // The fourth form: ids, names and BIOS offers.
  joined();
  ae_np_lan_guest_handle("QARN4 UPDATE\n2\n0\n1\n0\nid-host\nHank\n1\n0\n0\n0\n" + me + "\nAnn\n0\n1\n1\n0\n");
  EXPECT_EQ(g_lnch_lan_my_slot, 1);
  EXPECT_TRUE(g_lnch_remote_lan_state.started);
  EXPECT_EQ(g_lnch_remote_lan_state.session_id, 1u) << "session 0 reads as 1";
  EXPECT_EQ(g_lnch_lan_slot_bios[0].present, 1);
  EXPECT_EQ(g_lnch_lan_slot_bios[0].can_openbios, 1) << "a seat offering neither BIOS can run Open BIOS";
  // A short fifth form keeps the copy as it was.
  const uint32_t before = g_lnch_remote_lan_state.session_id;
  ae_np_lan_guest_handle("QARN5 UPDATE\n2\n0\n0\n9\n1\nid-host\nHank\n1\n");
  EXPECT_EQ(g_lnch_remote_lan_state.session_id, before);
  EXPECT_TRUE(g_lnch_joined_lan);
  // START with only its session line: Open BIOS.
  ae_np_lan_guest_handle("QARN1 START\n77\n");
  EXPECT_EQ(g_lnch_lan_session_id, 77u);
  EXPECT_STREQ(g_lnch_session_bios, "openbios");
  // An update from a room that no longer seats this player: out of the room.
  ae_np_lan_guest_handle("QARN5 UPDATE\n2\n0\n0\n9\n1\nid-host\nHank\n1\n1\n1\n0\n0\n0\n0\n\n\n0\n1\n1\n0\n0\n0\n0\n");
  EXPECT_FALSE(g_lnch_joined_lan);
  EXPECT_EQ(g_lnch_lan_my_slot, -1);
  // The first form naming someone else: out too.
  joined();
  ae_np_lan_guest_handle("QARN1 UPDATE\nHank\nBo\n0\n0\n");
  EXPECT_FALSE(g_lnch_joined_lan);
}

// The match capabilities a host's room carries (the text of their
// "match_caps" object).
std::string caps_text(int input_delay, const char* bios, const char* mod_id = nullptr) {
  PsxLobbyMatchCaps caps{};
  caps.valid = 1;
  caps.input_delay = input_delay;
  caps.input_prediction = 8;
  caps.rollback = 1;
  std::snprintf(caps.session_bios, sizeof caps.session_bios, "%s", bios);
  if (mod_id) {
    caps.mod_count = 1;
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", std::string(64, 'd').c_str());
    std::snprintf(caps.mods[0].id, sizeof caps.mods[0].id, "%s", mod_id);
    std::snprintf(caps.mods[0].ver, sizeof caps.mods[0].ver, "1.2.0");
    std::snprintf(caps.mods[0].name, sizeof caps.mods[0].name, "Brighter Lanterns");
  }
  char out[8192];
  const size_t n = psx_lobby_encode_match_caps(&caps, out, sizeof out);
  const std::string text(out, n);
  const std::string key = ",\"match_caps\":";
  return text.compare(0, key.size(), key) == 0 ? text.substr(key.size()) : "";
}

TEST(LanStart, BothFormsWrittenAndRead) {
  const std::string caps = caps_text(4, "openbios");
  ASSERT_FALSE(caps.empty());
  struct Case {
    bool plan;
    uint32_t crc;
    std::string text;  // what the host sends
  } cases[] = {
      {false, 0x37157331u, "QARN1 START\n9\n4\n8\n1\nscph1001\n1\n37157331\n"},
      {false, 0u, "QARN1 START\n9\n4\n8\n1\nscph1001\n1\n\n"},
      {true, 0x37157331u, "QARN6 START\n9\n4\n8\n1\nscph1001\n1\n" + caps},
  };
  for (const Case& c : cases) {
    AeLanStart st;
    st.session_id = 9;
    st.input_delay = 4;
    st.input_prediction = 8;
    st.bios_token = "scph1001";
    st.guest_memcard = 1;
    st.bios_crc = c.crc;
    st.plan = c.plan;
    st.caps_json = caps;
    EXPECT_EQ(ae_np_lan_format_start(st), c.text);
    AeLanStart back;
    const char* body = c.text.c_str() + 12;
    ASSERT_TRUE(c.plan ? ae_np_lan_parse_start_plan(body, &back) : ae_np_lan_parse_start(body, &back)) << c.text;
    EXPECT_EQ(back.session_id, 9u);
    EXPECT_EQ(back.input_delay, 4);
    EXPECT_EQ(back.bios_token, "scph1001");
    EXPECT_EQ(back.guest_memcard, 1);
    EXPECT_EQ(back.bios_crc, c.plan ? 0u : c.crc) << "the second form carries no CRC line";
    EXPECT_EQ(back.caps_json, c.plan ? caps : "");
  }
  // A second form short of its six fields; MODS without its session line.
  AeLanStart st;
  EXPECT_FALSE(ae_np_lan_parse_start_plan("9\n4\n8\n1\nopenbios\n", &st));
  std::string text;
  EXPECT_FALSE(ae_np_lan_parse_mods("12", &text));
  ASSERT_TRUE(ae_np_lan_parse_mods(("0\n" + caps).c_str(), &text));
  EXPECT_EQ(text, caps);
}

// With mod content negotiated through the room, a guest on another machine
// takes the room's capabilities from MODS and the second form of START, and
// launches only the match its last such START named.
TEST_F(LanRoom, GuestTakesTheRoomsCapabilitiesWhenContentIsNegotiated) {
  const std::string me = ae_np_lan_local_player_id();
  auto joined = [&] {
    g_lnch_joined_lan = g_lnch_remote_lan = 1;
    g_lnch_lan_endpoint = "10.0.0.1:7777";
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
    ae_np_set_session_bios_token(nullptr, 0);
    ae_np_lan_guest_handle("QARN3 UPDATE\n2\n0\n0\n4\nid-host\nHank\n" + me + "\nAnn\n");
    ASSERT_EQ(g_lnch_lan_my_slot, 1);
  };
  const std::string caps = caps_text(4, "openbios"), later = caps_text(12, "openbios", "lanterns.brighter");
  // Off: the second forms are not this room's language.
  KestralonV4::mod_runtime_set_netplay_content_negotiation(false);
  joined();
  ae_np_lan_guest_handle("QARN6 MODS\n4\n" + caps);
  ae_np_lan_guest_handle("QARN6 START\n5\n4\n8\n1\nopenbios\n0\n" + caps);
  EXPECT_TRUE(g_lnch_remote_lan_state.match_caps_json.empty());
  EXPECT_FALSE(g_lnch_remote_lan_state.started);

  KestralonV4::mod_runtime_set_netplay_content_negotiation(true);
  joined();
  // MODS: kept when the text decodes, an undecodable one ignored; the
  // UPDATEs after it keep it.
  ae_np_lan_guest_handle("QARN6 MODS\n4\n" + caps);
  EXPECT_EQ(g_lnch_remote_lan_state.match_caps_json, caps);
  EXPECT_EQ(psx_lobby_local_match_caps()->input_delay, 4);
  ae_np_lan_guest_handle("QARN6 MODS\n4\n{\"mods\":7");
  EXPECT_EQ(g_lnch_remote_lan_state.match_caps_json, caps);
  ae_np_lan_guest_handle("QARN3 UPDATE\n2\n0\n1\n5\nid-host\nHank\n" + me + "\nAnn\n");
  EXPECT_EQ(g_lnch_remote_lan_state.match_caps_json, caps);
  // Started with the session BIOS of a first-form START, but without a
  // second-form START for session 5: no launch yet.
  ZelvarLauncherCNetplayLaunch pending{};
  ae_np_lan_guest_handle("QARN1 START\n5\n4\n8\n1\nopenbios\n0\n\n");
  EXPECT_FALSE(ae_np_lan_launch_pending(&pending));
  // The second form for session 5: its fields and capabilities, then the launch.
  ae_np_lan_guest_handle("QARN6 START\n5\n6\n8\n1\nopenbios\n0\n" + later);
  EXPECT_EQ(g_lnch_lan_start_plan_session, 5u);
  EXPECT_EQ(g_lnch_lobby_input_delay, 6);
  EXPECT_EQ(g_lnch_remote_lan_state.match_caps_json, later);
  EXPECT_STREQ(g_lnch_session_bios, "openbios");
  ASSERT_TRUE(ae_np_lan_launch_pending(&pending));
  EXPECT_EQ(pending.session_id, 5u);
  EXPECT_EQ(pending.slot, 1);
  EXPECT_EQ(psx_lobby_local_match_caps()->input_delay, 12);
  // The room's capabilities answer as an online room's would: the game's
  // mod commit and the room-mod views see the LAN room's plan.
  const PsxLobbyMatchCaps* room = psx_lobby_match_caps();
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->input_delay, 12);
  ASSERT_EQ(ae_np_lobby_mods_count(nullptr), 1);
  ZelvarLauncherCNetplayLobbyMod mod{};
  ASSERT_EQ(ae_np_lobby_mods_get(nullptr, 0, &mod), 1);
  EXPECT_STREQ(mod.id, "lanterns.brighter");
  EXPECT_STREQ(mod.version, "1.2.0");
  // Leaving forgets the START it took, and the room's capabilities with it.
  ae_np_leave(nullptr);
  EXPECT_EQ(g_lnch_lan_start_plan_session, 0u);
  ASSERT_NE(psx_lobby_match_caps(), nullptr);
  const PsxLobbyMatchCaps& left = *psx_lobby_match_caps();
  EXPECT_EQ(left.valid, 0);
  EXPECT_EQ(left.mod_count, 0);
  EXPECT_EQ(left.aspect_num * 10 + left.aspect_den, 43);
  EXPECT_EQ(left.input_delay, 6);
  EXPECT_EQ(left.input_prediction, 10);
  EXPECT_EQ(left.guest_memcard, 1);
  EXPECT_EQ(ae_np_lobby_mods_count(nullptr), 0);
  KestralonV4::mod_runtime_set_netplay_content_negotiation(false);
}

// With mod content negotiated through the room, the host's START puts its
// capabilities (with the settled BIOS) in the room file, sends MODS with the
// room and the second form of START; the room file reads them back.
TEST_F(LanRoom, HostStartCarriesTheCapabilitiesWhenContentIsNegotiated) {
  const int port = 47779;
  LanGuest b;
  ASSERT_TRUE(host_negotiated_room_with_bo(port, b));
  char endpoint[96];
  g_lnch_lobby_input_delay = 5;
  ASSERT_EQ(ae_np_request_start(nullptr, nullptr), 0);
  // The host's capabilities are published first (MODS of the room as it
  // was); then MODS of the started room reaches the guest ahead of the
  // room's UPDATE, then the START.
  const std::string published = b.await("QARN6 MODS\n");
  const std::string mods = b.await("QARN6 MODS\n");
  const std::string start = b.await("QARN6 START\n");
  ASSERT_FALSE(published.empty());
  ASSERT_FALSE(mods.empty());
  ASSERT_FALSE(start.empty());
  AeLanLobbyState s;
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  ASSERT_FALSE(s.match_caps_json.empty()) << "the room file holds the capabilities";
  EXPECT_EQ(mods, "QARN6 MODS\n" + std::to_string(s.session_id) + "\n" + s.match_caps_json);
  AeLanStart st;
  ASSERT_TRUE(ae_np_lan_parse_start_plan(start.c_str() + 12, &st));
  EXPECT_EQ(st.session_id, s.session_id);
  EXPECT_EQ(st.input_delay, 5);
  EXPECT_EQ(st.caps_json, s.match_caps_json);
  PsxLobbyMatchCaps caps{};
  ASSERT_EQ(psx_lobby_decode_match_caps(s.match_caps_json.c_str(), &caps), 0);
  EXPECT_STREQ(caps.session_bios, g_lnch_session_bios);
  EXPECT_EQ(caps.guest_memcard_active, 0);
  // The host reads its room's capabilities as its guests do.
  const PsxLobbyMatchCaps* room = psx_lobby_match_caps();
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->valid, 1);
  EXPECT_EQ(room->input_delay, 5);
  // A new room starts without the last room's capabilities: it holds its
  // host's as they are now, with no BIOS settled yet.
  ae_np_leave(nullptr);
  EXPECT_TRUE(psx_lobby_match_caps() == nullptr || psx_lobby_match_caps()->valid == 0)
      << "leaving a room forgets its capabilities";
  g_lnch_lobby_input_delay = 8;
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Ann's room", endpoint, "", nullptr, 1, 2), 0);
  room = psx_lobby_match_caps();
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->valid, 1);
  EXPECT_EQ(room->input_delay, 8);
  EXPECT_STREQ(room->session_bios, "");
  ae_np_leave(nullptr);
  KestralonV4::mod_runtime_set_netplay_content_negotiation(false);
}

// With content negotiated through the room, the room holds its host's
// capabilities from its creation on (a guest seated before any option
// changes learns the mod plan it must bring), and a host's change of an
// option publishes them in the room at once: the room file's text and a
// MODS to every guest.
TEST_F(LanRoom, HostPublishesItsCapabilitiesInTheRoomWhenContentIsNegotiated) {
  const int port = 47781;
  LanGuest b;
  ASSERT_TRUE(host_negotiated_room_with_bo(port, b));
  AeLanLobbyState s;
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  PsxLobbyMatchCaps made{};
  ASSERT_EQ(psx_lobby_decode_match_caps(s.match_caps_json.c_str(), &made), 0)
      << "a room just made holds no capabilities: " << s.match_caps_json;
  EXPECT_EQ(made.input_delay, 6);
  ASSERT_NE(psx_lobby_match_caps(), nullptr);
  EXPECT_EQ(psx_lobby_match_caps()->input_delay, 6);
  char endpoint[96];
  ASSERT_EQ(ae_np_input_delay_set(nullptr, 9), 0);
  const std::string mods = b.await("QARN6 MODS\n");
  ASSERT_FALSE(mods.empty());
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_FALSE(s.started);
  PsxLobbyMatchCaps caps{};
  ASSERT_EQ(psx_lobby_decode_match_caps(s.match_caps_json.c_str(), &caps), 0) << s.match_caps_json;
  EXPECT_EQ(caps.input_delay, 9);
  EXPECT_EQ(mods, "QARN6 MODS\n" + std::to_string(s.session_id) + "\n" + s.match_caps_json);
  ASSERT_NE(psx_lobby_match_caps(), nullptr);
  EXPECT_EQ(psx_lobby_match_caps()->input_delay, 9) << "the host reads its own room's capabilities";
  ae_np_leave(nullptr);
  // Without negotiation the options travel in the START only.
  KestralonV4::mod_runtime_set_netplay_content_negotiation(false);
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
  ASSERT_EQ(ae_np_create(nullptr, "Ann's room", endpoint, "", nullptr, 1, 2), 0);
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_TRUE(s.match_caps_json.empty());
  ASSERT_EQ(ae_np_input_delay_set(nullptr, 7), 0);
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_TRUE(s.match_caps_json.empty());
  ae_np_leave(nullptr);
}

// The status line of how a match reaches the players: the ICE hub's line for
// a guest and for the host's seats, else the host relay's line.
TEST(NetplayStatusLine, IceLines) {
  auto peer = [](int seat, uint32_t state, const char* path) {
    ZNetHostIcePeerStatus p{};
    p.seat = seat;
    p.ice_state = state;
    std::snprintf(p.path, sizeof p.path, "%s", path);
    return p;
  };
  struct Case {
    int mode;
    std::vector<ZNetHostIcePeerStatus> peers;
    size_t room;
    std::string line;
  } cases[] = {
      {0, {}, 512, ""},
      {2, {}, 512, "Connecting to the host..."},
      {2, {peer(0, ZNET_ICE_COMPLETED, "relay")}, 512, "Connection to the host: connected (relay)."},
      {2, {peer(0, ZNET_ICE_COMPLETED, "")}, 512, "Connection to the host: connected."},
      {2, {peer(0, ZNET_ICE_CONNECTED, "")}, 512, "Connection to the host: connecting."},
      {2, {peer(0, ZNET_ICE_FAILED, "")}, 512,
       "Connection to the host failed. Check that your firewall allows the game, then rejoin."},
      {1, {}, 512, "Waiting for guests to connect through you..."},
      {1, {peer(1, ZNET_ICE_COMPLETED, "direct")}, 512, "Seat 2: connected (direct)"},
      {1, {peer(1, ZNET_ICE_COMPLETED, "direct"), peer(2, ZNET_ICE_FAILED, "")}, 512,
       "Seat 2: connected (direct)\nSeat 3: failed\nPlay starts once every seat is connected. A seat that stays "
       "on failed can't reach you; check its firewall."},
      // A small buffer: the lines stop where the next would not fit, and the
      // closing advice is left out when it does not fit whole.
      {1, {peer(1, ZNET_ICE_COMPLETED, "direct"), peer(2, ZNET_ICE_FAILED, "")}, 40, "Seat 2: connected (direct)"},
  };
  for (const Case& c : cases) {
    ZNetHostIceStatus st{};
    st.mode = c.mode;
    st.peers_listed = static_cast<int>(c.peers.size());
    for (size_t i = 0; i < c.peers.size(); ++i) st.peers[i] = c.peers[i];
    EXPECT_EQ(ae_np_ice_status_line(st, c.room), c.line) << c.mode << " " << c.peers.size();
  }
}

TEST(NetplayStatusLine, HostRelayLines) {
  struct Case {
    int mode;
    const char* target;
    int probe_active;
    const char* path;
    int port_done;
    const char* endpoint;
    const char* method;
    const char* stage;
    const char* message;
    uint16_t port;
    int guests, reachable;
    std::string line;
  } cases[] = {
      {0, "", 0, "", 0, "", "", "", "", 0, 0, 0, ""},
      {2, "", 1, "", 0, "", "", "", "", 0, 0, 0, "The host carries the match. Checking you can reach the host..."},
      {2, "10.0.0.1:7777", 0, "", 0, "", "", "", "", 0, 0, 0,
       "The host carries the match. Checking you can reach 10.0.0.1:7777..."},
      {2, "10.0.0.1:7777", 0, "direct", 0, "", "", "", "", 0, 0, 0,
       "The host carries the match; you reach it directly (10.0.0.1:7777)."},
      {2, "10.0.0.1:7777", 0, "fail", 0, "", "", "", "", 0, 0, 0,
       "The host's port did not answer (10.0.0.1:7777): the lobby server will relay this match. Retrying."},
      {1, "", 0, "", 0, "", "", "", "", 7777, 1, 0, "You carry the match. Opening UDP port 7777 (starting)..."},
      {1, "", 0, "", 0, "", "", "upnp", "", 7777, 1, 0, "You carry the match. Opening UDP port 7777 (upnp)..."},
      {1, "", 0, "", 0, "", "", "", "UDP port 7777 is in use; retrying.", 0, 1, 0,
       "UDP port 7777 is in use; retrying."},
      {1, "", 0, "", 1, "203.0.113.5:7777", "upnp", "", "", 7777, 2, 1,
       "You carry the match at 203.0.113.5:7777 (upnp). Guests who can reach you: 1 of 2. Any guest who cannot "
       "sends the match through the lobby server's relay."},
      {1, "", 0, "", 1, "203.0.113.5:7777", "stun", "", "", 7777, 1, 1,
       "You carry the match at 203.0.113.5:7777 (stun). Guests who can reach you: 1 of 1."},
      {1, "", 0, "", 1, "203.0.113.5:7777", "stun", "", "", 7777, 0, 0,
       "You carry the match at 203.0.113.5:7777 (stun). Guests who can reach you: 0 of 0."},
      {1, "", 0, "", 1, "", "", "", "No router answered; guests will use the relay.", 7777, 1, 0,
       "No router answered; guests will use the relay."},
  };
  for (const Case& c : cases) {
    ZNetHostRelayStatus st{};
    st.mode = c.mode;
    std::snprintf(st.probe_target, sizeof st.probe_target, "%s", c.target);
    st.probe_active = c.probe_active;
    std::snprintf(st.path, sizeof st.path, "%s", c.path);
    st.port_done = c.port_done;
    std::snprintf(st.endpoint, sizeof st.endpoint, "%s", c.endpoint);
    std::snprintf(st.method, sizeof st.method, "%s", c.method);
    std::snprintf(st.stage, sizeof st.stage, "%s", c.stage);
    std::snprintf(st.message, sizeof st.message, "%s", c.message);
    st.game_port = c.port;
    EXPECT_EQ(ae_np_host_relay_line(st, c.guests, c.reachable), c.line) << c.line;
  }
}

// Outside an online room the slot writes nothing.
TEST(NetplayStatusLine, NoLineOutsideAnOnlineRoom) {
  char out[64] = "old";
  EXPECT_EQ(ae_np_relay_status(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ae_np_relay_status(nullptr, nullptr, 64), 0);
}

}  // namespace
