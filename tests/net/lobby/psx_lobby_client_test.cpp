// The lobby client against our stand-in lobby server (aiohttp WebSocket on
// 127.0.0.1): the opening exchange, the room list filters, TURN credentials
// kept out of the log, asked for again near their end and, from a lobby that
// has none, asked again only after a pause; upgrades that must fail, the
// server's heartbeat, hostile frames and a close frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "include/zelvar_launcher_c.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/lobby/znet_auth.h"
#include "net/znet/znet_host_relay.h"
#include "tests/net/lobby/lobby_test_util.h"

namespace {

using lobbytest::count_of;
using lobbytest::pump_until;
using lobbytest::Standin;


class LobbyClient : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = rig::scratch_dir(std::string("lobby-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    psx_lobby_set_display_name("P1");
    psx_lobby_set_game_identity("G", "0.1.1");
  }
  void TearDown() override { psx_lobby_disconnect(); }
  std::string dir_;
};

TEST(LobbyUrl, Parsing) {
  struct Case {
    const char* url;
    int rc;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"wss://lobby.example", -1, "", 0, ""},  // refused to a caller that cannot speak TLS
      {"lobby.example:9000/lobby", 0, "lobby.example", 9000, "/lobby"},
      {"ws://[::1]:9000", 0, "[::1]:9000", 8765, "/"},
      {"ws://host:abc", 0, "host", 0, "/"},
      {"ws://127.0.0.1", 0, "127.0.0.1", 8765, "/"},
  };
  for (const Case& c : cases) {
    char host[128] = "", path[128] = "";
    int port = 0;
    EXPECT_EQ(psx_lobby_parse_url(c.url, host, sizeof host, &port, path, sizeof path), c.rc) << c.url;
    if (c.rc != 0) continue;
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
  }
  char host[128], path[128];
  int port = 0, tls = 0;
  ASSERT_EQ(psx_lobby_parse_url("wss://lobby.example/l", host, sizeof host, &port, path, sizeof path, &tls), 0);
  EXPECT_EQ(tls, 1);
  EXPECT_STREQ(host, "lobby.example");
  EXPECT_EQ(port, 443);
  EXPECT_STREQ(path, "/l");
  ASSERT_EQ(psx_lobby_parse_url("ws://h:1", host, sizeof host, &port, path, sizeof path, &tls), 0);
  EXPECT_EQ(tls, 0);
}

// A "wss://" lobby: TLS with the server's certificate verified against the
// test's own CA; one signed by nobody we trust leaves the client offline.
// A "wss://" lobby is reached over TLS with its certificate verified, so
// that the session token its hello carries reaches only that lobby: a
// server whose certificate this machine does not trust gets nothing, not
// even the hello.
TEST_F(LobbyClient, WssVerifiedOrRefused) {
  {
    Standin s(dir_ + "/tls.log", 8840, false, {"--rooms", "1"});
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(psx_lobby_connect("wss://127.0.0.1:8840"), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_list_count() == 1; }, 20));
    EXPECT_TRUE(psx_lobby_connected());
    // Messages both ways over the session, and the server's ping answered.
    ASSERT_EQ(psx_lobby_send_server_chat("over tls"), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_server_chat_count() == 1; }, 10));
    psx_lobby_disconnect();
    s.p.stop();
    EXPECT_NE(s.p.output().find("op hello"), std::string::npos) << s.p.output();
  }
  const std::string script = "cd '" + dir_ +
                             "' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout rogue.key -out rogue.pem";
  rig::run({"sh", "-c", script}, dir_ + "/openssl.log");
  Standin s(dir_ + "/rogue.log", 8841, true, {"--cert", dir_ + "/rogue.pem", "--key", dir_ + "/rogue.key"});
  ASSERT_TRUE(s.ready);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_lobby_connect("wss://127.0.0.1:8841"), 0);
  pump_until([] { return !psx_lobby_connecting(); }, 20);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(psx_lobby_connected());
  EXPECT_NE(err.find("psx_lobby: TLS to 127.0.0.1:8841 failed"), std::string::npos) << err;
  psx_lobby_disconnect();
  s.p.stop();
  EXPECT_EQ(s.p.output().find("op hello"), std::string::npos) << s.p.output();
}

TEST_F(LobbyClient, OpeningExchangeRoomsAndTurn) {
  Standin s(dir_ + "/standin.log", 8765, true, {"--rooms", "40", "--turn-secret", "coturn-secret"});
  ASSERT_TRUE(s.ready);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8765"), 0);
  const bool got = pump_until(
      [] { return psx_lobby_turn_credentials()->valid && psx_lobby_list_count() > 0; }, 20);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << err;
  EXPECT_TRUE(psx_lobby_connected());
  EXPECT_EQ(std::string(psx_lobby_player_id()).rfind("P-", 0), 0u);
  EXPECT_NE(err.find("psx_lobby: hello as \"P1\" for game \"G\""), std::string::npos) << err;
  const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
  EXPECT_NE(err.find("psx_lobby: turn_credentials ok stun=127.0.0.1:3478 turn=127.0.0.1:3478 user=" +
                     std::string(t->username) + " ttl=86400s\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find(t->password), std::string::npos);
  // Credentials good for another day are not asked for again.
  EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
  // 40 rooms, every tenth for another game: the first 32 that pass.
  ASSERT_EQ(psx_lobby_list_count(), 32);
  std::string ids;
  for (int i = 0; i < 32; ++i) ids += std::string(psx_lobby_room(i)->lobby_id) + " ";
  EXPECT_EQ(ids.find("L09"), std::string::npos);
  EXPECT_STREQ(psx_lobby_room(0)->lobby_id, "L00");
  EXPECT_STREQ(psx_lobby_room(9)->lobby_id, "L10");
  EXPECT_STREQ(psx_lobby_room(31)->lobby_id, "L34");
  EXPECT_EQ(psx_lobby_room(0)->rtt_ms, -1);
  EXPECT_EQ(psx_lobby_room(0)->lan_count, 1);
  psx_lobby_disconnect();
  s.p.stop();
  const std::string log = s.p.output();
  const size_t hello = log.find("op hello"), list = log.find("op list"), turn = log.find("op get_turn_credentials");
  ASSERT_NE(hello, std::string::npos) << log;
  EXPECT_EQ(count_of(log, "op get_turn_credentials"), 1u) << log;
  EXPECT_LT(hello, list);
  EXPECT_LT(list, turn);
  EXPECT_EQ(log.find("bad json"), std::string::npos) << log;
  EXPECT_EQ(log.find("bad message"), std::string::npos) << log;
}

// A room created for a game the caller names: that game and version go in
// `create` and become this client's; without a name the client's own are
// sent (and kept); the bind endpoint is the one given, else the default.
TEST_F(LobbyClient, CreateNamesTheGameAndVersion) {
  // The room settings are the process's: this test's own, given back after.
  const std::string fp = psx_lobby_disc_fp();
  const int slots = psx_lobby_max_slots(), spectators = psx_lobby_allow_spectators_pref();
  struct Restore {
    std::string fp;
    int slots, spectators;
    ~Restore() {
      psx_lobby_set_disc_fp(fp.c_str());
      psx_lobby_set_max_slots(slots);
      psx_lobby_set_allow_spectators(spectators);
      psx_lobby_set_game_identity("G", "0.1.1");
    }
  } restore{fp, slots, spectators};
  psx_lobby_set_disc_fp("");
  psx_lobby_set_max_slots(2);
  psx_lobby_set_allow_spectators(0);
  Standin s(dir_ + "/standin.log", 8778, true, {});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8778"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0] != 0; }, 10));
  ASSERT_EQ(psx_lobby_create("Room", "Other", "2.0", "pw", "", nullptr), 0);
  EXPECT_STREQ(psx_lobby_game_version(), "2.0");
  ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() != 0; }, 10));
  psx_lobby_leave();
  ASSERT_EQ(psx_lobby_create("", nullptr, nullptr, nullptr, "127.0.0.1:7790", nullptr), 0);
  ASSERT_TRUE(pump_until([&] { return count_of(s.p.output(), "msg {\"op\":\"create\"") == 2; }, 10));
  s.p.stop();
  const std::string log = s.p.output();
  EXPECT_NE(log.find(R"(msg {"op":"create","name":"Room","game_name":"Other","game_version":"2.0","password":"pw",)"
                     R"("max_slots":2,"allow_spectators":false,"host_bind":"0.0.0.0:7777","display_name":"P1",)"
                     R"("disc_fp":""})"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(msg {"op":"create","name":"Lobby","game_name":"Other","game_version":"2.0","password":"",)"
                     R"("max_slots":2,"allow_spectators":false,"host_bind":"127.0.0.1:7790","display_name":"P1",)"
                     R"("disc_fp":""})"),
            std::string::npos)
      << log;
}

TEST_F(LobbyClient, TurnAskedAgainNearItsEnd) {
  EXPECT_FALSE(psx_lobby_turn_refresh_due(1000, 100, 1039));
  EXPECT_TRUE(psx_lobby_turn_refresh_due(1000, 100, 1040));
  // ttl 61: one second later the credentials are within 60 s of their end.
  Standin s(dir_ + "/standin.log", 8766, true, {"--turn-secret", "k", "--turn-ttl", "61"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8766"), 0);
  auto asked = [&] {
    const std::string log = s.p.output();
    size_t n = 0;
    for (size_t at = 0; (at = log.find("op get_turn_credentials", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_TRUE(pump_until([&] { return asked() >= 2; }, 10));
  EXPECT_TRUE(psx_lobby_connected());
}

// A lobby with no TURN credentials to give (a refusal, or an answer without
// a password) is asked again by the pump only after a pause, however many
// passes a waiting room with a peer makes meanwhile; the game's own request
// goes at once. Only lower bounds on time are checked: a slow machine makes
// fewer passes, never a shorter pause.
TEST_F(LobbyClient, TurnWithoutCredentialsAskedAgainOnlyAfterAPause) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"refused", {}},
      {"incomplete", {"--turn-secret", "k", "--turn-incomplete"}},
  };
  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point t) {
    return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
  };
  int port = 8784;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--bot", "--host-endpoint", "127.0.0.1:7801"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Standin s(dir_ + "/standin-" + c.what + ".log", port, true, args);
    ASSERT_TRUE(s.ready);
    const std::string url = "ws://127.0.0.1:" + std::to_string(port++);
    auto asked = [&] { return count_of(s.p.output(), "op get_turn_credentials"); };
    // Without pumping, waits until the stand-in has read all this client
    // sent: a server chat line sent now reaches it after the rest.
    int marks = 0;
    auto settle = [&] {
      const std::string mark = "mark-" + std::to_string(++marks);
      if (psx_lobby_send_server_chat(mark.c_str()) != 0) return false;
      return rig::wait_for([&] { return s.p.output().find("\"text\":\"" + mark + "\"") != std::string::npos; }, 20);
    };
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
    ASSERT_EQ(psx_lobby_create("Room", "G", "0.1.1", "", "127.0.0.1:7801", nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() && psx_lobby_member_count() >= 2; }, 10));
    for (int i = 0; i < 50; ++i) {
      psx_lobby_pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(settle());
    // The opening request, then at most one for each pause gone by.
    const size_t opened = asked();
    EXPECT_GE(opened, 1u);
    EXPECT_LE(opened, size_t(1 + ms_since(start) / 5000)) << s.p.output();
    EXPECT_EQ(psx_lobby_turn_credentials()->valid, 0);

    // The game's own request is sent at once, pause or not.
    const Clock::time_point explicit_at = Clock::now();
    ASSERT_EQ(psx_lobby_request_turn_credentials(), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(asked(), opened + 1) << s.p.output();
    // Its answer holds the pump back again, and then the pump asks once more.
    EXPECT_TRUE(pump_until([&] { return asked() >= opened + 2; }, 30)) << s.p.output();
    EXPECT_GE(ms_since(explicit_at), 5000);
    psx_lobby_disconnect();
    s.p.stop();
  }
}

// Read after their lifetime, held credentials are none (nothing is pumped
// meanwhile, so no new answer replaces them).
TEST_F(LobbyClient, TurnCredentialsEndWithTheirLifetime) {
  Standin s(dir_ + "/standin.log", 8767, true, {"--turn-secret", "k", "--turn-ttl", "1"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8767"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_turn_credentials()->valid != 0; }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(psx_lobby_turn_credentials()->valid, 0);
  EXPECT_STREQ(psx_lobby_turn_credentials()->password, "");
}

TEST_F(LobbyClient, UpgradesThatMustFail) {
  int port = 8770;
  for (const char* mode : {"bad-accept", "400", "silent"}) {
    Standin s(dir_ + "/" + mode + ".log", port, true, {"--handshake", mode});
    ASSERT_TRUE(s.ready) << mode;
    ASSERT_EQ(psx_lobby_connect(("ws://127.0.0.1:" + std::to_string(port)).c_str()), 0);
    // The upgrade reaches the server; the client is refused at once (a
    // silent server within the 5 s upgrade limit) and never opens. Without
    // that limit a silent server would hold the client "connected" for good:
    // connect does nothing while connected, and the launcher has no
    // disconnect of its own.
    bool opened = false;
    EXPECT_TRUE(pump_until([&] {
      opened = opened || psx_lobby_ws_open();
      return s.p.output().find("upgrade asked") != std::string::npos;
    }, 10)) << mode;
    EXPECT_TRUE(pump_until([&] {
      opened = opened || psx_lobby_ws_open();
      return !psx_lobby_connected() && !psx_lobby_connecting();
    }, 10)) << mode;
    EXPECT_FALSE(opened) << mode;
    ++port;
  }
}

TEST_F(LobbyClient, StaysUnderServerHeartbeat) {
  Standin s(dir_ + "/standin.log", 8775, true, {"--heartbeat", "1.0"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8775"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open(); }, 10));
  // The server pings every second and closes a connection whose pong is
  // not back within half a second; the client keeps no clock of its own
  // once the socket is open, so eight rounds of pongs show it stays (a
  // client that answers no ping is gone within 1.5 s). The server keeps its
  // full second, so a loaded machine's late pump still answers in time.
  EXPECT_FALSE(pump_until([] { return !psx_lobby_connected(); }, 8));
  EXPECT_EQ(s.p.output().find("client gone"), std::string::npos);
}

TEST_F(LobbyClient, HostileFramesAndClose) {
  {
    Standin s(dir_ + "/hostile.log", 8776, true, {"--hostile"});
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8776"), 0);
    // Masked, 64-bit, oversize, ping, bad JSON and binary frames: the
    // client stays, and the message after them (a server chat line) arrives.
    EXPECT_TRUE(pump_until([] { return psx_lobby_server_chat_count() == 1; }, 15));
    PsxLobbyChatLine line{};
    ASSERT_EQ(psx_lobby_server_chat_get(0, &line), 1);
    EXPECT_STREQ(line.text, "after-hostile");
    EXPECT_TRUE(psx_lobby_connected());
    psx_lobby_disconnect();
  }
  {
    Standin s(dir_ + "/close.log", 8777, true, {"--hostile", "--close-after-hostile"});
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8777"), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open(); }, 10));
    EXPECT_TRUE(pump_until([] { return !psx_lobby_connected(); }, 15));
  }
}

}  // namespace

namespace {

// Two players in two processes meet in a room through the stand-in: the
// guest finds the room in the list and joins, each one's ICE signal reaches
// the other through the lobby, and chat arrives filtered.
TEST(LobbyRoom, TwoDriversSignalAndChat) {
  const std::string dir = rig::scratch_dir("lobby-two-drivers");
  lobbytest::Standin s(dir + "/standin.log", 8780, true, {});
  ASSERT_TRUE(s.ready);
  const std::string url = "ws://127.0.0.1:8780";
  rig::Process host({LOBBY_DRIVER, "--url", url, "--name", "Host", "--create", "Duel", "--signal", "offer-from-host",
                     "--chat", "you assh0le gg", "--expect-chat", "1"},
                    dir + "/host.log");
  rig::Process guest({LOBBY_DRIVER, "--url", url, "--name", "Guest", "--join", "Duel", "--signal",
                      "answer-from-guest", "--expect-chat", "1"},
                     dir + "/guest.log");
  EXPECT_EQ(host.wait(60), 0) << host.output();
  EXPECT_EQ(guest.wait(60), 0) << guest.output();
  const std::string h = host.output(), g = guest.output();
  EXPECT_NE(h.find("host=1"), std::string::npos) << h;
  EXPECT_NE(g.find("host=0"), std::string::npos) << g;
  EXPECT_NE(h.find("signal 1 0 answer-from-guest"), std::string::npos) << h;
  EXPECT_NE(g.find("signal 1 0 offer-from-host"), std::string::npos) << g;
  EXPECT_NE(g.find("chat Host: you ******* gg"), std::string::npos) << g;
  EXPECT_EQ(g.find("assh0le"), std::string::npos) << g;
  s.p.stop();
  EXPECT_EQ(s.p.output().find("bad json"), std::string::npos);
}

// A room relayed through the host, not over ICE: this process hosts and a
// driver joins. The host's relay holds the game port while the room waits,
// so the guest's reachability probe of the host is answered ("direct"), and
// the seat round trip still reaches both sides: the relay answers the
// guest's pings on that port and the guest tells the host the value.
TEST(LobbyRoom, HostRelayHoldsTheGamePortWhileTheRoomWaits) {
  const std::string dir = rig::scratch_dir("lobby-host-relay-port");
  lobbytest::Standin s(dir + "/standin.log", 8782, true, {"--host-endpoint", "127.0.0.1:7777", "--room-endpoints"});
  ASSERT_TRUE(s.ready);
  const std::string name_was = psx_lobby_display_name();
  const int via_pref = psx_lobby_relay_via_ice_pref();
  psx_lobby_set_relay_via_ice_pref(0);
  psx_lobby_set_display_name("Host");
  psx_lobby_set_game_identity("G", "0.1.1");
  struct Restore {
    std::string name;
    int via;
    ~Restore() {
      psx_lobby_disconnect();
      psx_lobby_set_relay_via_ice_pref(via);
      psx_lobby_set_display_name(name.c_str());
    }
  } restore{name_was, via_pref};
  const std::string url = "ws://127.0.0.1:8782";
  ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  PsxLobbyMatchCaps caps{};
  caps.valid = 1;
  caps.aspect_num = 4;
  caps.aspect_den = 3;
  caps.input_delay = 2;
  caps.input_prediction = 8;
  caps.relay = 1;
  ASSERT_EQ(psx_lobby_create("Relayed", "G", "0.1.1", "", nullptr, &caps), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby(); }, 10));
  ASSERT_NE(psx_lobby_match_caps(), nullptr);
  EXPECT_EQ(psx_lobby_match_caps()->relay, 1);
  EXPECT_EQ(psx_lobby_match_caps()->relay_via_ice, 0);

  rig::Process guest({LOBBY_DRIVER, "--url", url, "--name", "Guest", "--join", "Relayed", "--relay", "1",
                      "--timeout", "40"},
                     dir + "/guest.log");
  const bool measured = pump_until(
      [&] {
        return guest.output().find("relay path ") != std::string::npos && psx_lobby_member_latency_ms(1) >= 0;
      },
      30);
  ZNetHostRelayStatus st{};
  psx_lobby_host_relay_status(&st);
  psx_lobby_leave();
  pump_until([] { return !psx_lobby_in_lobby(); }, 5);
  psx_lobby_disconnect();
  EXPECT_EQ(guest.wait(30), 0) << guest.output();
  const std::string g = guest.output();
  EXPECT_TRUE(measured) << g;
  EXPECT_EQ(st.mode, 1);
  EXPECT_EQ(st.game_port, 7777);
  EXPECT_EQ(std::string(st.message).find("is in use"), std::string::npos) << st.message;
  EXPECT_NE(g.find("relay path direct rtt "), std::string::npos) << g;
  s.p.stop();
  const std::string log = s.p.output();
  EXPECT_NE(log.find(R"(path_report {"op":"path_report","path":"direct"})"), std::string::npos) << log;
  EXPECT_EQ(log.find(R"("path":"fail")"), std::string::npos) << log;
}

}  // namespace

namespace {

const char* kDiscFp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class Automatch : public LobbyClient {};

TEST_F(Automatch, QueueFoundDeclineCooldown) {
  psx_lobby_set_disc_fp(kDiscFp);
  Standin s(dir_ + "/standin.log", 8790, true, {"--probe-port", "8791"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8790"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }, 10));
  ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_available(); }, 10));
  EXPECT_EQ(psx_lobby_automatch_ruleset_count(), 3);  // the one without an id is not counted
  // The launcher's rows: each rule set, none past the last or without a row.
  ZelvarLauncherCNetplayRuleset rule{};
  ASSERT_EQ(ae_np_automatch_ruleset_get(nullptr, 0, &rule), 1);
  EXPECT_STREQ(rule.id, "duel");
  EXPECT_STREQ(rule.label, "Duel");
  EXPECT_EQ(rule.max_slots, 2);
  ASSERT_EQ(ae_np_automatch_ruleset_get(nullptr, 1, &rule), 1);
  EXPECT_STREQ(rule.id, "casual");
  EXPECT_EQ(rule.max_slots, 2);  // none given
  ASSERT_EQ(ae_np_automatch_ruleset_get(nullptr, 2, &rule), 1);
  EXPECT_STREQ(rule.id, "open");
  EXPECT_EQ(rule.max_slots, 2);  // 0 given
  PsxLobbyAutomatchRuleset kept{};
  ASSERT_EQ(psx_lobby_automatch_ruleset_get(2, &kept), 1);
  EXPECT_EQ(kept.max_slots, 0);
  EXPECT_EQ(ae_np_automatch_ruleset_get(nullptr, 3, &rule), 0);
  EXPECT_EQ(ae_np_automatch_ruleset_get(nullptr, -1, &rule), 0);
  EXPECT_EQ(ae_np_automatch_ruleset_get(nullptr, 0, nullptr), 0);
  ZelvarLauncherCNetplayFound offer{};
  EXPECT_EQ(ae_np_automatch_found_get(nullptr, &offer), 0) << "no offer before one is found";
  // The probe endpoint is the lobby server's own address: measured.
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_rtt() >= 0; }, 10));
  ASSERT_EQ(psx_lobby_automatch_queue(nullptr, 0, "a;b\n;"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 2; }, 10));
  PsxLobbyAutomatchFound f{};
  ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
  EXPECT_STREQ(f.handle, "Rival");
  EXPECT_GE(f.accept_secs, 14);
  ASSERT_EQ(ae_np_automatch_found_get(nullptr, &offer), 1);
  EXPECT_STREQ(offer.opponent_handle, "Rival");
  EXPECT_STREQ(offer.opponent_country, "SE");
  EXPECT_EQ(offer.est_rtt_ms, 20);
  EXPECT_GE(offer.seconds_left, 14);
  EXPECT_LE(offer.seconds_left, 15);
  EXPECT_EQ(ae_np_automatch_found_get(nullptr, nullptr), 0);
  EXPECT_EQ(psx_lobby_automatch_pool(), 3);  // from the queued answer
  EXPECT_EQ(psx_lobby_automatch_room(), 0);
  ASSERT_EQ(psx_lobby_automatch_accept(0), 0);
  EXPECT_EQ(psx_lobby_automatch_pool(), 0);  // declining forgets the offer
  EXPECT_EQ(psx_lobby_automatch_queued_secs(), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 4; }, 10));
  EXPECT_STREQ(psx_lobby_automatch_error(), "30 Second Cooldown For Declining");
  // Cancelling is sent in any state; the state waits for the server.
  ASSERT_EQ(psx_lobby_automatch_cancel(), 0);
  EXPECT_EQ(psx_lobby_automatch_state(), 4);
  ASSERT_TRUE(pump_until([&] { return s.p.output().find("op automatch_cancel") != std::string::npos; }, 10));
  s.p.stop();
  const std::string log = s.p.output();
  EXPECT_NE(log.find("probe 14 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("queue ruleset=duel rtt="), std::string::npos) << log;
  EXPECT_EQ(log.find("rtt=none"), std::string::npos) << log;
  // Each automatch message with its keys in their order ("op" first; the
  // exemptions split at ';' and line feeds, empty pieces dropped; the
  // measured round trip last).
  EXPECT_NE(log.find(R"(msg {"op":"automatch_rulesets","game_name":"G"})"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(R"(msg {"op":"automatch_queue","titles":[{"game_name":"G","game_version":"0.1.1",)") +
                     R"("disc_fp":")" + kDiscFp +
                     R"(","ruleset_id":"duel","max_slots":2}],"mods_enabled":false,"mod_exempt":["a","b"],"rtt_ms":)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(msg {"op":"automatch_accept","match_id":"M1","accept":false})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(msg {"op":"automatch_cancel"})"), std::string::npos) << log;
}

// After a match in a room automatch made there is no host to rematch with:
// the launcher shown again leaves that room, unless a LAN room keeps this
// process (and a room joined by hand is kept).
TEST_F(Automatch, TheRematchLeavesAnAutomatchRoom) {
  psx_lobby_set_disc_fp(kDiscFp);
  Standin s(dir_ + "/standin.log", 8794, true, {"--probe-port", "8795"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8794"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }, 10));
  EXPECT_FALSE(ae_np_rematch_leave_automatch()) << "no room";
  ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_available(); }, 10));
  ASSERT_EQ(psx_lobby_automatch_queue("duel", 0, nullptr), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 2; }, 10));
  ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby(); }, 10));
  ASSERT_EQ(psx_lobby_automatch_room(), 1);
  // A LAN room keeps the process: nothing is left.
  g_lnch_hosting_lan = 1;
  EXPECT_FALSE(ae_np_rematch_leave_automatch());
  g_lnch_hosting_lan = 0;
  EXPECT_TRUE(psx_lobby_in_lobby());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ae_np_rematch_leave_automatch());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: leaving the automatch room (no host to rematch with)\n"), std::string::npos) << err;
  EXPECT_FALSE(psx_lobby_in_lobby());
  // The room (and its automatch mark) goes with the server's answer.
  EXPECT_TRUE(pump_until([] { return psx_lobby_automatch_room() == 0; }, 10));
  EXPECT_FALSE(ae_np_rematch_leave_automatch()) << "left once";
}

// Queued before the probe answered: the queue goes without "rtt_ms", and
// the round trip follows once, as its own message, when the answer comes.
TEST_F(Automatch, RoundTripFollowsTheQueueOnce) {
  psx_lobby_set_disc_fp(kDiscFp);
  // The probe endpoint (the lobby's own address) is this test's socket: it
  // answers when the test says so.
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(8797);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_probe{probe};
  Standin s(dir_ + "/standin.log", 8796, true, {"--probe-port", "8797", "--probe-elsewhere", "--automatch-hold"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8796"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }, 10));
  ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_available(); }, 10));
  uint8_t d[64];
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  timeval tv{5, 0};
  ::setsockopt(probe, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(::recvfrom(probe, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &fl), 14);
  ASSERT_EQ(psx_lobby_automatch_queue("duel", 0, nullptr), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 1; }, 10));
  EXPECT_EQ(psx_lobby_automatch_rtt(), -1);
  ASSERT_EQ(::sendto(probe, d, 14, 0, reinterpret_cast<sockaddr*>(&from), fl), 14);
  ASSERT_TRUE(pump_until([&] { return s.p.output().find("rtt ") != std::string::npos; }, 10));
  pump_until([] { return false; }, 0.3);
  const int rtt = psx_lobby_automatch_rtt();
  ASSERT_GE(rtt, 0);
  s.p.stop();
  const std::string log = s.p.output();
  EXPECT_NE(log.find(R"(,"mod_exempt":[]})"), std::string::npos) << log;
  EXPECT_NE(log.find("queue ruleset=duel rtt=none"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(msg {"op":"automatch_rtt","rtt_ms":)" + std::to_string(rtt) + "}"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "op automatch_rtt"), 1u) << log;
}

TEST_F(Automatch, RefusalsAndForeignProbe) {
  psx_lobby_set_disc_fp(kDiscFp);
  Standin s(dir_ + "/standin.log", 8792, true,
            {"--automatch-error", "cooldown", "--probe-host", "10.9.9.9", "--probe-port", "8793"});
  ASSERT_TRUE(s.ready);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8792"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }, 10));
  ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_available(); }, 10));
  ASSERT_EQ(psx_lobby_automatch_queue("duel", 1, nullptr), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 4; }, 10));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(psx_lobby_automatch_error(), "30 Second Cooldown For Declining");
  // Without a measured round trip the queue goes without "rtt_ms"; the mods
  // switch as given.
  s.p.stop();
  EXPECT_NE(s.p.output().find(R"(,"mods_enabled":true,"mod_exempt":[]})"), std::string::npos) << s.p.output();
  // A probe endpoint that is not the lobby server gets nothing.
  EXPECT_NE(err.find("automatch probe endpoint 10.9.9.9 is not the lobby server"), std::string::npos) << err;
  EXPECT_EQ(psx_lobby_automatch_rtt(), -1);
  // Without a disc fingerprint nothing is queued.
  psx_lobby_set_disc_fp("");
  EXPECT_EQ(psx_lobby_automatch_queue("duel", 0, nullptr), -1);
  EXPECT_STREQ(psx_lobby_automatch_error(), "this build cannot fingerprint its disc, so it cannot queue");
}

}  // namespace

namespace {

struct DriverPair {
  std::string host_out, guest_out;
  int host_rc = -1, guest_rc = -1;
};

DriverPair run_launch(const std::string& dir, const std::string& url_host, const std::string& url_guest,
                      const std::string& start, const std::vector<std::string>& host_prefix = {},
                      const std::vector<std::string>& guest_prefix = {},
                      const std::vector<std::string>& host_extra = {},
                      const std::vector<std::string>& guest_extra = {}) {
  std::vector<std::string> h = host_prefix, g = guest_prefix;
  for (const std::string& a : {std::string(LOBBY_DRIVER), std::string("--url"), url_host, std::string("--name"),
                               std::string("Host"), std::string("--create"), std::string("Match"),
                               std::string("--launch"), std::string("1"), std::string("--start"), start,
                               std::string("--timeout"), std::string("75")})
    h.push_back(a);
  for (const std::string& a : {std::string(LOBBY_DRIVER), std::string("--url"), url_guest, std::string("--name"),
                               std::string("Guest"), std::string("--join"), std::string("Match"),
                               std::string("--launch"), std::string("1"), std::string("--timeout"),
                               std::string("75")})
    g.push_back(a);
  h.insert(h.end(), host_extra.begin(), host_extra.end());
  g.insert(g.end(), guest_extra.begin(), guest_extra.end());
  rig::Process host(h, dir + "/host.log");
  rig::Process guest(g, dir + "/guest.log");
  DriverPair r;
  r.host_rc = host.wait(120);
  r.guest_rc = guest.wait(120);
  r.host_out = host.output();
  r.guest_out = guest.output();
  return r;
}

// Launch refusals the client decides itself: a peer-to-peer ICE transport
// the room cannot carry, a host transport without endpoints, and an ICE
// hub launch before the hub has connected the guest.
TEST(LobbyLaunch, Refusals) {
  const std::string dir = rig::scratch_dir("lobby-launch-refusals");
  {
    lobbytest::Standin s(dir + "/p2p.log", 8800, true, {"--launch-transport", "ice_p2p"});
    ASSERT_TRUE(s.ready);
    const DriverPair r = run_launch(dir, "ws://127.0.0.1:8800", "ws://127.0.0.1:8800", "now");
    EXPECT_NE(r.host_out.find("launch refused sfu_required"), std::string::npos) << r.host_out;
    EXPECT_NE(r.guest_out.find("launch refused sfu_required"), std::string::npos) << r.guest_out;
    EXPECT_NE(r.host_out.find("psx_lobby: launch transport=ice_p2p refused \u2014 online lobbies require SFU "
                              "(\u00a7108; upgrade lobby server)"),
              std::string::npos)
        << r.host_out;
  }
  {
    // Host transport without the relay over ICE and without endpoints.
    lobbytest::Standin s(dir + "/noend.log", 8801, true, {"--launch-transport", "direct"});
    ASSERT_TRUE(s.ready);
    const DriverPair r = run_launch(dir, "ws://127.0.0.1:8801", "ws://127.0.0.1:8801", "now");
    EXPECT_NE(r.host_out.find("launch refused missing_endpoints"), std::string::npos) << r.host_out;
    EXPECT_NE(r.guest_out.find("launch refused missing_endpoints"), std::string::npos) << r.guest_out;
    // The code alone tells it (the client writes no line of its own).
    EXPECT_EQ(r.guest_out.find("psx_lobby: launch refused"), std::string::npos) << r.guest_out;
  }
  {
    // The host starts before its hub connected the guest.
    lobbytest::Standin s(dir + "/ice.log", 8802, true, {});
    ASSERT_TRUE(s.ready);
    const DriverPair r = run_launch(dir, "ws://127.0.0.1:8802", "ws://127.0.0.1:8802", "now");
    EXPECT_NE(r.host_out.find("launch refused ice_not_connected \"Guest\" (seat 1) is not connected over ICE"),
              std::string::npos)
        << r.host_out;
    EXPECT_NE(r.host_out.find("psx_lobby: launch refused - \"Guest\" (seat 1) is not connected over ICE\n"),
              std::string::npos)
        << r.host_out;
    EXPECT_NE(r.guest_out.find("launch refused ice_not_connected this client is not connected to the host over ICE"),
              std::string::npos)
        << r.guest_out;
  }
}

// A launch whose transport is ICE signalled over the lobby (no hub) is
// taken on both sides and says so.
TEST(LobbyLaunch, PeerToPeerIceTransportAccepted) {
  const std::string dir = rig::scratch_dir("lobby-launch-p2p-ice");
  lobbytest::Standin s(dir + "/standin.log", 8803, true, {"--launch-transport", "ice"});
  ASSERT_TRUE(s.ready);
  const DriverPair r = run_launch(dir, "ws://127.0.0.1:8803", "ws://127.0.0.1:8803", "now");
  for (const std::string* out : {&r.host_out, &r.guest_out}) {
    EXPECT_NE(out->find("psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)"),
              std::string::npos)
        << *out;
    EXPECT_EQ(out->find("launch refused"), std::string::npos) << *out;
  }
}

// Two networks (host 10.N.1.2, guest 10.N.2.2) behind a router namespace
// (10.N.1.1, 10.N.2.1) that runs the lobby stand-in and our TURN server
// (coturn, credentials minted by the stand-in from the shared secret).
struct RoutedRoom {
  rig::Netns router, h, g;
  std::string net;
  std::unique_ptr<rig::Process> standin, turn;
  bool ok = false;
  RoutedRoom(const std::string& dir, int n) : net("10." + std::to_string(n)) {
    if (!router.ok() || !h.ok() || !g.ok()) return;
    if (!rig::link(router, "rh", net + ".1.1/24", h, "hr", net + ".1.2/24") ||
        !rig::link(router, "rg", net + ".2.1/24", g, "gr", net + ".2.2/24"))
      return;
    if (router.sh("echo 1 > /proc/sys/net/ipv4/ip_forward") != 0 ||
        h.sh("ip route add default via " + net + ".1.1") != 0 || g.sh("ip route add default via " + net + ".2.1") != 0)
      return;
    for (const rig::Netns* ns : {&router, &h, &g}) ns->sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    turn = std::make_unique<rig::Process>(
        router.in({"turnserver", "-n", "--no-tls", "--no-dtls", "--no-cli", "--listening-port=3478",
                   "--listening-ip=" + net + ".1.1", "--listening-ip=" + net + ".2.1", "--relay-ip=" + net + ".1.1",
                   "--use-auth-secret", "--static-auth-secret=s3cret", "--realm=kestralon.test", "--min-port=49160",
                   "--max-port=49200", "--no-multicast-peers", "--log-file=stdout", "--simple-log"}),
        dir + "/turnserver.log");
    standin = std::make_unique<rig::Process>(
        router.in({"/usr/bin/python3", lobbytest::standin_path(), "--host", "0.0.0.0", "--port", "8765",
                   "--probe-port", "7999", "--turn-secret", "s3cret", "--turn-host", net + ".1.1"}),
        dir + "/standin.log");
    ok = rig::wait_for([&] { return router.sh("ss -lun | grep -q " + net + ".2.1:3478") == 0; }, 60) &&
         rig::wait_for([&] { return standin->output().find("listening") != std::string::npos; }, 60);
  }
};

// The rows two sides printed: equal and `ticks` long.
void expect_equal_rows(const std::string& a_path, const std::string& b_path, size_t ticks) {
  const std::string a = rig::read_file(a_path), b = rig::read_file(b_path);
  EXPECT_EQ(static_cast<size_t>(std::count(a.begin(), a.end(), '\n')), ticks);
  EXPECT_TRUE(a == b) << "rows differ: " << a_path << " " << b_path;
}

// Two players on two networks behind a router that also runs the lobby
// stand-in and a TURN server: the host's ICE hub connects the guest while
// the room waits (the hub reports the path), the launch hands the connected
// agents over on both sides, and they carry a whole match of the toy game.
TEST(LobbyLaunch, IceHubHandOverAcrossNamespaces) {
  const std::string dir = rig::scratch_dir("lobby-launch-ice");
  RoutedRoom room(dir, 70);
  ASSERT_TRUE(room.ok);
  const DriverPair r = run_launch(dir, "ws://10.70.1.1:8765", "ws://10.70.2.1:8765", "ice", room.h.enter(),
                                  room.g.enter(), {"--play-ticks", "3600", "--rows", dir + "/host.rows"},
                                  {"--play-ticks", "3600", "--rows", dir + "/guest.rows"});
  EXPECT_EQ(r.host_rc, 0) << r.host_out;
  EXPECT_EQ(r.guest_rc, 0) << r.guest_out;
  EXPECT_NE(r.host_out.find("launch accepted hub=1"), std::string::npos) << r.host_out;
  EXPECT_NE(r.guest_out.find("launch accepted guest=1"), std::string::npos) << r.guest_out;
  EXPECT_NE(r.host_out.find("played 3600 path host"), std::string::npos) << r.host_out;
  EXPECT_NE(r.guest_out.find("played 3600 path host"), std::string::npos) << r.guest_out;
  expect_equal_rows(dir + "/host.rows", dir + "/guest.rows", 3600);
  room.standin->stop();
  EXPECT_NE(room.standin->output().find(
                "path_report {\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}"),
            std::string::npos)
      << room.standin->output();
}

// Two players on a machine with loopback only (this test's namespace), in a
// room of the stand-in lobby on 127.0.0.1 with neither STUN nor TURN: the
// hub's agents gather host candidates on 127.0.0.1, connect, and the
// handed-over agents carry the match.
TEST(LobbyLaunch, IceHubOnLoopbackConnectsWithHostCandidates) {
  const std::string dir = rig::scratch_dir("lobby-launch-loopback");
  lobbytest::Standin s(dir + "/standin.log", 8804, true, {});
  ASSERT_TRUE(s.ready);
  const DriverPair r = run_launch(dir, "ws://127.0.0.1:8804", "ws://127.0.0.1:8804", "ice", {}, {},
                                  {"--play-ticks", "600", "--rows", dir + "/host.rows"},
                                  {"--play-ticks", "600", "--rows", dir + "/guest.rows"});
  EXPECT_EQ(r.host_rc, 0) << r.host_out;
  EXPECT_EQ(r.guest_rc, 0) << r.guest_out;
  EXPECT_NE(r.host_out.find("launch accepted hub=1"), std::string::npos) << r.host_out;
  EXPECT_NE(r.guest_out.find("launch accepted guest=1"), std::string::npos) << r.guest_out;
  EXPECT_NE(r.host_out.find("played 600 path host"), std::string::npos) << r.host_out;
  EXPECT_NE(r.guest_out.find("played 600 path host"), std::string::npos) << r.guest_out;
  expect_equal_rows(dir + "/host.rows", dir + "/guest.rows", 600);
}

// A room that forces TURN: the hub's agents take the lobby's TURN
// credentials and connect over the relay only; every datagram the host
// sends or receives (captured on its link; name lookups aside) is with the
// TURN server, and the
// handed-over agents still carry the match.
TEST(LobbyLaunch, IceHubForcedTurnCarriesTheMatchOverTheRelayOnly) {
  const std::string dir = rig::scratch_dir("lobby-launch-turn");
  RoutedRoom room(dir, 72);
  ASSERT_TRUE(room.ok);
  rig::Process capture(room.h.in({"tshark", "-n", "-i", "hr", "-w", dir + "/host.pcapng"}), dir + "/tshark.log");
  ASSERT_TRUE(rig::wait_for(
      [&] { return rig::read_file(dir + "/tshark.log").find("Capturing on") != std::string::npos; }, 60));
  const DriverPair r = run_launch(dir, "ws://10.72.1.1:8765", "ws://10.72.2.1:8765", "ice", room.h.enter(),
                                  room.g.enter(),
                                  {"--force-turn", "1", "--play-ticks", "3600", "--rows", dir + "/host.rows"},
                                  {"--play-ticks", "3600", "--rows", dir + "/guest.rows"});
  capture.stop(SIGINT);
  EXPECT_EQ(r.host_rc, 0) << r.host_out << room.turn->output();
  EXPECT_EQ(r.guest_rc, 0) << r.guest_out;
  EXPECT_NE(r.host_out.find("played 3600 path relay"), std::string::npos) << r.host_out;
  EXPECT_NE(r.guest_out.find("played 3600 path relay"), std::string::npos) << r.guest_out;
  expect_equal_rows(dir + "/host.rows", dir + "/guest.rows", 3600);
  const std::string flows = rig::capture("tshark -n -r " + dir +
                                         "/host.pcapng -Y 'udp && !dns' -T fields -e ip.src -e udp.srcport -e ip.dst "
                                         "-e udp.dstport 2>/dev/null | sort -u");
  ASSERT_FALSE(flows.empty());
  std::istringstream in(flows);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream f(row);
    std::string src, sport, dst, dport;
    std::getline(f, src, '\t');
    std::getline(f, sport, '\t');
    std::getline(f, dst, '\t');
    std::getline(f, dport, '\t');
    const bool to_turn = src == "10.72.1.2" && dst == "10.72.1.1" && dport == "3478";
    const bool from_turn = src == "10.72.1.1" && sport == "3478" && dst == "10.72.1.2";
    EXPECT_TRUE(to_turn || from_turn) << row;
  }
}

// The waiting room's ICE probe: two drivers in two namespaces behind a
// router running the stand-in (TURN credentials given) measure their round
// trip over ICE and report the direct path. The host's offer often reaches
// the guest in the same pump pass as the guest's room; it must not be lost.
TEST(LobbyLaunch, WaitingRoomIceRoundTrip) {
  const std::string dir = rig::scratch_dir("lobby-ice-rtt");
  rig::Netns router, h, g;
  ASSERT_TRUE(router.ok() && h.ok() && g.ok());
  ASSERT_TRUE(rig::link(router, "rh", "10.71.1.1/24", h, "hr", "10.71.1.2/24"));
  ASSERT_TRUE(rig::link(router, "rg", "10.71.2.1/24", g, "gr", "10.71.2.2/24"));
  ASSERT_EQ(router.sh("echo 1 > /proc/sys/net/ipv4/ip_forward"), 0);
  ASSERT_EQ(h.sh("ip route add default via 10.71.1.1"), 0);
  ASSERT_EQ(g.sh("ip route add default via 10.71.2.1"), 0);
  rig::Process s(router.in({"/usr/bin/python3", lobbytest::standin_path(), "--host", "0.0.0.0", "--port", "8765",
                            "--turn-secret", "s3cret"}),
                 dir + "/standin.log");
  ASSERT_TRUE(rig::wait_for([&] { return s.output().find("listening") != std::string::npos; }, 60));
  std::vector<std::string> ha = h.enter(), ga = g.enter();
  for (const char* a : {LOBBY_DRIVER, "--url", "ws://10.71.1.1:8765", "--name", "Host", "--create", "Wait",
                        "--ice-rtt", "1", "--timeout", "45"})
    ha.push_back(a);
  for (const char* a : {LOBBY_DRIVER, "--url", "ws://10.71.2.1:8765", "--name", "Guest", "--join", "Wait",
                        "--ice-rtt", "1", "--timeout", "45"})
    ga.push_back(a);
  rig::Process host(ha, dir + "/host.log");
  rig::Process guest(ga, dir + "/guest.log");
  EXPECT_EQ(host.wait(90), 0) << host.output();
  EXPECT_EQ(guest.wait(90), 0) << guest.output();
  EXPECT_NE(host.output().find("ice rtt "), std::string::npos) << host.output();
  EXPECT_NE(host.output().find(" path direct"), std::string::npos) << host.output();
  EXPECT_NE(host.output().find("psx_lobby: ICE RTT probe start (controlling=1 force_relay=0)"), std::string::npos)
      << host.output();
  EXPECT_NE(guest.output().find("ice path direct"), std::string::npos) << guest.output();
  s.stop();
  EXPECT_NE(s.output().find(R"(path_report {"op":"path_report","path":"direct"})"), std::string::npos) << s.output();
}

}  // namespace

namespace {

// Signs the account in at the stand-in `account` on `port` (its secret
// file in `dir`).
::testing::AssertionResult signed_in(const std::string& dir, Standin& account, int port) {
  if (!account.ready) return ::testing::AssertionFailure() << "no stand-in on " << port;
  FILE* f = std::fopen((dir + "/secret").c_str(), "w");
  std::fputs("p-7 tok-secret\n", f);
  std::fclose(f);
  if (!znet_account_reset(5000)) return ::testing::AssertionFailure() << "an account job did not stop";
  znet_account_set_secret_path((dir + "/secret").c_str());
  znet_account_init(("ws://127.0.0.1:" + std::to_string(port)).c_str());
  znet_account_pump();
  if (!rig::wait_for([] { return znet_account_state() == 2; }, 30))
    return ::testing::AssertionFailure() << znet_account_error();
  return ::testing::AssertionSuccess();
}

// The hello carries the account's session token, a secret. A server that
// answers the upgrade with "101" but without the Accept value proving it
// read this client's key is no WebSocket server of this client's: were its
// answer taken, its welcome would be answered with that hello. The client
// refuses the upgrade, so nothing at all goes out after it.
TEST_F(LobbyClient, TheSessionTokenGoesOnlyToAServerThatProvedTheUpgrade) {
  Standin account(dir_ + "/account.log", 8812, true, {"--account", "p-7:tok-secret"});
  ASSERT_TRUE(signed_in(dir_, account, 8812));
  Standin rogue(dir_ + "/rogue.log", 8813, true, {"--handshake", "bad-accept"});
  ASSERT_TRUE(rogue.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8813"), 0);
  EXPECT_TRUE(pump_until([&] { return rogue.p.output().find("upgrade asked") != std::string::npos; }, 10));
  EXPECT_TRUE(pump_until([] { return !psx_lobby_connected() && !psx_lobby_connecting(); }, 10));
  EXPECT_FALSE(psx_lobby_ws_open());
  psx_lobby_disconnect();
  rogue.p.stop();
  EXPECT_EQ(rogue.p.output().find("frame "), std::string::npos) << rogue.p.output();
  EXPECT_EQ(rogue.p.output().find("\"session\""), std::string::npos) << rogue.p.output();
  EXPECT_TRUE(znet_account_reset(5000));
}

// Over a plain "ws://" lobby on another machine the hello would carry the
// session token across the network in the clear: it goes without it
// (a "wss://" lobby, its certificate verified, or one on this machine
// gets it). The other machine is an address of this test's namespace that
// is not a loopback one.
TEST_F(LobbyClient, NoSessionTokenInTheClearToAnotherMachine) {
  ASSERT_EQ(std::system("ip addr add 10.77.0.1/32 dev lo"), 0);
  struct DropAddress {
    ~DropAddress() { (void)std::system("ip addr del 10.77.0.1/32 dev lo"); }
  } drop_address;
  Standin account(dir_ + "/account.log", 8815, true, {"--account", "p-7:tok-secret"});
  ASSERT_TRUE(signed_in(dir_, account, 8815));
  Standin remote(dir_ + "/remote.log", 8816, true, {"--host", "10.77.0.1", "--probe-port", "8817"});
  ASSERT_TRUE(remote.ready);
  ASSERT_EQ(psx_lobby_connect("ws://10.77.0.1:8816"), 0);
  EXPECT_TRUE(pump_until([&] { return remote.p.output().find("hello session=") != std::string::npos; }, 10));
  EXPECT_NE(remote.p.output().find("hello session=none"), std::string::npos) << remote.p.output();
  psx_lobby_disconnect();
  EXPECT_TRUE(znet_account_reset(5000));
}

// The signed-in session token rides in `hello` to a lobby on this machine.
TEST_F(LobbyClient, SessionTokenInHelloToLoopback) {
  Standin s(dir_ + "/standin.log", 8810, true, {"--account", "p-7:tok-secret"});
  ASSERT_TRUE(signed_in(dir_, s, 8810));
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8810"), 0);
  EXPECT_TRUE(pump_until([&] { return s.p.output().find("hello session=") != std::string::npos; }, 10));
  EXPECT_NE(s.p.output().find("hello session=set"), std::string::npos) << s.p.output();
  psx_lobby_disconnect();
  EXPECT_TRUE(znet_account_reset(5000));
}

}  // namespace
