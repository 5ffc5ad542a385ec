// Where a match binds and whom it talks to, the server's input relay and
// its endpoint rewrite, the signals the client takes (acceptance, the ring,
// round-trip reports), the waiting room's round-trip probe, the host's
// endpoint advertisement and its LAN beacon. Against our stand-in lobby on
// 127.0.0.1 where a connection is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <atomic>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/znet/znet_ice.h"
#include "net/znet/znet_host_ice.h"
#include "net/znet/znet_host_relay.h"
#include "net/znet/znet_lan_beacon.h"
#include "net/znet/znet_rtt_probe.h"
#include "tests/net/lobby/lobby_test_util.h"
#include "tests/net/lobby/test_resolver.h"

namespace {

using lobbytest::pump_until;

// A launch record whose lobby was reached at `server_ip` through `url`: a
// guest (G1) seated with the host (H1).
std::string record(const std::string& server_ip, const std::string& url, const std::string& launch) {
  return R"({"handoff_player_id":"G1","handoff_lobby_url":")" + url + R"(","handoff_server_ip":")" + server_ip +
         R"(","handoff_seat":{"op":"joined","lobby_id":"R1","local_slot":1,"host_player_id":"H1","player_count":2,)"
         R"("slots":[{"slot":0,"player_id":"H1"},{"slot":1,"player_id":"G1"}]},"handoff_launch":)" +
         launch + "}";
}

class LobbyEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_lobby_disconnect();
    saved_handoff_ = psx_lobby_handoff_active();
    dir_ = rig::scratch_dir(std::string("lobby-ep-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    psx_lobby_set_display_name("P1");
    psx_lobby_set_game_identity("G", "0.1.1");
  }
  void TearDown() override {
    psx_lobby_disconnect();
    psx_lobby_handoff_set_for_tests(saved_handoff_);
  }
  bool saved_handoff_ = false;
  std::string dir_;
};

TEST_F(LobbyEndpoints, RelayEndpointRewrite) {
  struct Case {
    const char* server_ip;
    const char* url;
    const char* relay;
    const char* want;
  } cases[] = {
      // A loopback relay is reached at the lobby's private address...
      {"192.168.1.5", "ws://192.168.1.5:8765", "127.0.0.1:9000", "192.168.1.5:9000"},
      // ...or, from a public server, at the URL's host.
      {"198.51.100.7", "ws://lobby.example:8765", "127.0.0.1:9000", "lobby.example:9000"},
      // A private relay address is used as it stands.
      {"192.168.1.5", "ws://192.168.1.5:8765", "10.0.0.3:9000", "10.0.0.3:9000"},
      // A public relay stays unless the lobby itself is near.
      {"198.51.100.7", "ws://lobby.example:8765", "203.0.113.9:9000", "203.0.113.9:9000"},
      {"10.1.2.3", "ws://lobby.example:8765", "203.0.113.9:9000", "10.1.2.3:9000"},
  };
  for (const Case& c : cases) {
    const std::string launch = std::string(R"({"op":"launch","transport":"direct","relay_endpoint":")") + c.relay +
                               R"(","host_endpoint":"198.51.100.1:7777","guest_endpoint":"198.51.100.2:7778"})";
    char error[256];
    testing::internal::CaptureStderr();
    const int rc = psx_lobby_ingest_record(record(c.server_ip, c.url, launch).c_str(), error, sizeof error);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << c.relay << ": " << error;
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    EXPECT_STREQ(j->host_endpoint, c.want) << c.relay;
    EXPECT_STREQ(j->guest_endpoint, c.want) << c.relay;
    // Over the relay the match binds any port and talks to the relay.
    EXPECT_STREQ(j->local_bind, "0.0.0.0:0") << c.relay;
    EXPECT_STREQ(j->peer_endpoint, c.want) << c.relay;
    EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, 1) << c.relay;
    if (std::strcmp(c.relay, c.want) != 0) {
      EXPECT_NE(err.find(std::string("psx_lobby: relay_endpoint ") + c.relay + " → " + c.want), std::string::npos)
          << err;
    }
  }
  // The server relay carries even an ice_p2p launch.
  char error[256];
  const std::string p2p =
      R"({"op":"launch","transport":"ice_p2p","relay_endpoint":"10.0.0.3:9000"})";
  EXPECT_EQ(psx_lobby_ingest_record(record("10.0.0.1", "ws://10.0.0.1:8765", p2p).c_str(), error, sizeof error), 0)
      << error;
  // Without a relay the same launch is refused.
  EXPECT_EQ(psx_lobby_ingest_record(record("10.0.0.1", "ws://10.0.0.1:8765", R"({"op":"launch","transport":"ice_p2p"})")
                                        .c_str(),
                                    error, sizeof error),
            -1);
  EXPECT_STREQ(psx_lobby_last_error(), "sfu_required");
  // A guest of a room without its host's endpoint cannot launch directly.
  EXPECT_EQ(psx_lobby_ingest_record(record("10.0.0.1", "ws://10.0.0.1:8765", R"({"op":"launch","transport":"host"})")
                                        .c_str(),
                                    error, sizeof error),
            -1);
  EXPECT_STREQ(psx_lobby_last_error(), "missing_endpoints");
}

TEST_F(LobbyEndpoints, SignalsAcceptedRingAndRoundTripReports) {
  char error[256];
  ASSERT_EQ(psx_lobby_replay_room(record("127.0.0.1", "ws://127.0.0.1:8765", "{}").c_str(), error, sizeof error), 0)
      << error;
  auto signal = [](int type, const std::string& text, const char* from = "H1") {
    psx_lobby_handle_server_json(("{\"op\":\"signal\",\"type\":" + std::to_string(type) + ",\"flag\":0,\"text\":\"" +
                                  text + "\",\"from_player_id\":\"" + from + "\"}")
                                     .c_str());
  };
  int type = 0;
  uint8_t flag = 0;
  char text[64];
  // In a waiting room of two the round-trip probe takes the peer's signals
  // from the start (its offer can come with the room itself).
  signal(1, "early");
  ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
  EXPECT_STREQ(text, "early");
  // Alone in the room nobody takes them: they are lost.
  psx_lobby_handle_server_json(R"({"op":"lobby_update","player_count":1,"slots":[{"slot":1,"player_id":"G1"}]})");
  ASSERT_EQ(psx_lobby_member_count(), 1);
  signal(1, "lost");
  EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
  psx_lobby_handle_server_json(
      R"({"op":"lobby_update","player_count":2,"slots":[{"slot":0,"player_id":"H1"},{"slot":1,"player_id":"G1"}]})");
  ASSERT_EQ(psx_lobby_member_count(), 2);
  psx_lobby_set_ice_signal_accept(1);
  for (int i = 0; i < 33; ++i) signal(7, "s" + std::to_string(i));
  signal(100, "dropped");
  int n = 0;
  std::string first;
  while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
    if (n++ == 0) first = text;
  }
  EXPECT_EQ(n, 32);
  EXPECT_EQ(first, "s1");
  signal(7, "x");
  psx_lobby_clear_signals();
  EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
  // Taking and queueing in turn goes round the ring: 20 in, 10 out, 30 in
  // leaves the last 32 of those in order.
  for (int i = 0; i < 20; ++i) signal(7, "a" + std::to_string(i));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
  EXPECT_STREQ(text, "a9");
  for (int i = 0; i < 30; ++i) signal(7, "b" + std::to_string(i));
  std::vector<std::string> kept;
  while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) kept.push_back(text);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.front(), "a18");
  EXPECT_EQ(kept[2], "b0");
  EXPECT_EQ(kept.back(), "b29");
  // An entry holds at most 2,047 characters of the text.
  signal(7, std::string(2100, 'z'));
  char whole[4096];
  ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, whole, sizeof whole), 1);
  EXPECT_EQ(std::strlen(whole), 2047u);

  // Round trips reported by the host for its seat: the larger one is kept,
  // an absurd one ignored; this player's own seat has none.
  EXPECT_EQ(psx_lobby_member_latency_ms(0), -1);
  signal(102, "80");
  signal(102, "50");
  signal(102, "70000");
  signal(102, "12x");
  EXPECT_EQ(psx_lobby_member_latency_ms(0), 80);
  signal(102, "90", "G1");
  EXPECT_EQ(psx_lobby_member_latency_ms(1), -1);
  EXPECT_EQ(psx_lobby_member_latency_ms(8), -1);
  EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
}

TEST_F(LobbyEndpoints, GuestBindsByRoomSize) {
  lobbytest::Standin s(dir_ + "/standin.log", 8830, true, {});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8830"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  ASSERT_EQ(psx_lobby_join("R-none", "", "0.0.0.0:7790"), 0);
  const std::string me = psx_lobby_player_id();
  // The room as the server would answer (the stand-in knows no such room;
  // its refusal is not pumped in).
  psx_lobby_handle_server_json((R"({"op":"joined","lobby_id":"R9","max_slots":2,"player_count":2,)"
                                R"("host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7790",)"
                                R"("host_player_id":"H","slots":[{"slot":0,"player_id":"H"},{"slot":1,"player_id":")" +
                                me + R"("}]})")
                                   .c_str());
  EXPECT_STREQ(psx_lobby_join_info()->local_bind, "0.0.0.0:7790");
  EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "127.0.0.1:7777");
  psx_lobby_handle_server_json(R"({"op":"lobby_update","max_slots":4,"player_count":3})");
  EXPECT_STREQ(psx_lobby_join_info()->local_bind, "0.0.0.0:0");
  // Host and guest given the same relay address: the server relays inputs.
  psx_lobby_handle_server_json(
      R"({"op":"lobby_update","player_count":2,"max_slots":2,"host_endpoint":"10.9.9.9:9100","guest_endpoint":"10.9.9.9:9100"})");
  EXPECT_STREQ(psx_lobby_join_info()->local_bind, "0.0.0.0:0");
  EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "10.9.9.9:9100");
}

TEST_F(LobbyEndpoints, HostAdvertisesProbesAndAnnounces) {
  lobbytest::Standin s(dir_ + "/standin.log", 8831, true, {"--bot", "--host-endpoint", "127.0.0.1:7801"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8831"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  // The guest's side of the waiting-room probe: it answers pings.
  ZNetRttProbe* guest = nullptr;
  ASSERT_EQ(znet_rtt_probe_open(&guest, "127.0.0.1:7802"), 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_lobby_create("Room", "", "", "", "127.0.0.1:7801", nullptr), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }, 10));
  const std::string me = psx_lobby_player_id();
  psx_lobby_handle_server_json((R"({"op":"lobby_update","player_count":2,"host_player_id":")" + me +
                                R"(","host_endpoint":"127.0.0.1:7801","guest_endpoint":"127.0.0.1:7802",)"
                                R"("slots":[{"slot":0,"player_id":")" +
                                me + R"("},{"slot":1,"player_id":"BOT"}]})")
                                   .c_str());
  EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "127.0.0.1:7802");
  const bool measured = pump_until(
      [&] {
        uint32_t rtt = 0;
        znet_rtt_probe_pump(guest, &rtt);
        return psx_lobby_member_latency_ms(1) >= 0 &&
               s.p.output().find("msg {\"op\":\"set_host_endpoint\"") != std::string::npos;
      },
      10);
  const std::string err = testing::internal::GetCapturedStderr();
  znet_rtt_probe_close(&guest);
  EXPECT_TRUE(measured);
  EXPECT_EQ(psx_lobby_member_latency_ms(0), -1);
  // A loopback host endpoint is advertised as it stands, without STUN; a
  // bind on no private address publishes no LAN beacon.
  EXPECT_NE(err.find("psx_lobby: advertised host_endpoint=127.0.0.1:7801"), std::string::npos) << err;
  EXPECT_EQ(err.find("STUN advertise"), std::string::npos) << err;
  EXPECT_EQ(err.find("LAN beacon publish"), std::string::npos) << err;
  psx_lobby_leave();

  // A host bound to a private address announces it on the LAN.
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_lobby_create("Lan", "", "", "", "192.168.1.20:7777", nullptr), 0);
  pump_until([] { return psx_lobby_in_lobby() != 0; }, 10);
  const std::string lan = testing::internal::GetCapturedStderr();
  EXPECT_NE(lan.find(std::string("psx_lobby: LAN beacon publish ") + psx_lobby_join_info()->lobby_id +
                     " → 192.168.1.20:7777"),
            std::string::npos)
      << lan;
  psx_lobby_disconnect();
  s.p.stop();
  const std::string log = s.p.output();
  EXPECT_NE(log.find(R"(msg {"op":"set_host_endpoint","host_endpoint":"127.0.0.1:7801"})"), std::string::npos) << log;
}

TEST_F(LobbyEndpoints, ListedRoomsAreProbedOnce) {
  lobbytest::Standin s(dir_ + "/standin.log", 8832, true, {"--rooms", "3", "--room-endpoint", "127.0.0.1:7852"});
  ASSERT_TRUE(s.ready);
  // The rooms' host answers pings.
  ZNetRttProbe* host = nullptr;
  ASSERT_EQ(znet_rtt_probe_open(&host, "127.0.0.1:7852"), 0);
  auto answer = [&] {
    uint32_t rtt = 0;
    znet_rtt_probe_pump(host, &rtt);
  };
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8832"), 0);
  // The opening list probes every room whose round trip is unknown.
  const bool measured = pump_until(
      [&] {
        answer();
        if (psx_lobby_list_count() != 3) return false;
        for (int i = 0; i < 3; ++i)
          if (psx_lobby_room(i)->rtt_ms < 0) return false;
        return true;
      },
      10);
  ASSERT_TRUE(measured);
  // A list with the same rooms keeps their round trips (nothing to probe)...
  const int before = psx_lobby_room(0)->rtt_ms;
  psx_lobby_handle_server_json(
      R"({"op":"lobby_list","lobbies":[{"lobby_id":"L00","name":"Room 0","game_name":"G","game_version":"0.1.1",)"
      R"("host_endpoint":"127.0.0.1:7852","lan_endpoints":["10.1.1.1:7777"]},)"
      R"({"lobby_id":"L01","name":"Room 1","game_name":"G","game_version":"0.1.1","host_endpoint":"127.0.0.1:9"}]})");
  ASSERT_EQ(psx_lobby_list_count(), 2);
  EXPECT_EQ(psx_lobby_room(0)->rtt_ms, before);
  // ...but not when its host endpoint changed.
  EXPECT_EQ(psx_lobby_room(1)->rtt_ms, -1);
  // Asking for the list again measures every room afresh.
  znet_rtt_probe_close(&host);
  ASSERT_EQ(psx_lobby_request_list(), 0);
  EXPECT_TRUE(pump_until([] { return psx_lobby_list_count() == 3 && psx_lobby_room(0)->rtt_ms == -1; }, 10));
  // Nobody answers now: the rooms stay unmeasured after the batch's 1.5 s.
  pump_until([] { return false; }, 2.0);
  EXPECT_EQ(psx_lobby_room(0)->rtt_ms, -1);
}

// A room heard on the LAN beacon while browsing is measured at the endpoint
// it announced, without waiting for the next list.
TEST_F(LobbyEndpoints, BeaconHeardWhileBrowsingProbesThatRoom) {
  // This test's namespace gets a private LAN: a veth pair the broadcast
  // leaves by (and is looped back from).
  ASSERT_EQ(std::system("ip link add lan0 type veth peer name lan1 && ip addr add 10.74.0.1/24 dev lan0 && "
                        "ip link set lan1 up && ip link set lan0 up && ip route add default dev lan0"),
            0);
  // The pair and its default route go with the test: left behind, a later
  // name lookup sends its queries out by them and waits out the resolver's
  // timeout, and a second run of this test cannot make the pair again.
  struct DropLan {
    ~DropLan() { (void)std::system("ip link del lan0"); }
  } drop_lan;
  lobbytest::Standin s(dir_ + "/standin.log", 8833, true, {"--rooms", "3", "--room-endpoint", "127.0.0.1:9"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8833"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_list_count() == 3; }, 10));
  // Nobody answers at the listed endpoints: the opening batch ends unmeasured.
  pump_until([] { return false; }, 2.0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(psx_lobby_room(i)->rtt_ms, -1);
  // Room L01's host announces its LAN endpoint and answers pings there.
  const std::string key = psx_lobby_room(1)->lobby_id;
  ZNetRttProbe* host = nullptr;
  ASSERT_EQ(znet_rtt_probe_open(&host, "10.74.0.1:7861"), 0);
  ZNetLanBeacon* pub = nullptr;
  ASSERT_EQ(znet_lan_beacon_publish_open(&pub, ZNET_LAN_BEACON_PORT), 0);
  ASSERT_EQ(znet_lan_beacon_publish_set(pub, key.c_str(), "10.74.0.1:7861", "G"), 0);
  const bool measured = pump_until(
      [&] {
        znet_lan_beacon_publish_tick(pub);
        uint32_t rtt = 0;
        znet_rtt_probe_pump(host, &rtt);
        return psx_lobby_room(1)->rtt_ms >= 0;
      },
      10);
  znet_lan_beacon_close(&pub);
  znet_rtt_probe_close(&host);
  EXPECT_TRUE(measured);
  EXPECT_EQ(psx_lobby_room(0)->rtt_ms, -1);
  EXPECT_EQ(psx_lobby_room(2)->rtt_ms, -1);
}

// A UDP socket at `endpoint` that counts the datagrams it is sent.
class Listener {
 public:
  explicit Listener(const std::string& endpoint) {
    const size_t colon = endpoint.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::stoi(endpoint.substr(colon + 1))));
    inet_pton(AF_INET, endpoint.substr(0, colon).c_str(), &a.sin_addr);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ok = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  int heard() {
    uint8_t d[64];
    while (recv(fd_, d, sizeof d, 0) >= 0) ++count_;
    return count_;
  }
  bool ok = false;

 private:
  int fd_ = -1;
  int count_ = 0;
};

// A listed room is pinged at five endpoints at most, in this order: the one
// heard on the LAN beacon, its LAN endpoints on this machine's /24
// networks, its other private ones, its host endpoint. A LAN endpoint that
// is not private, or has no port, is never pinged; a room keeps four LAN
// endpoints.
TEST_F(LobbyEndpoints, ListedRoomsArePingedAtFiveCandidatesAtMost) {
  ASSERT_EQ(std::system("ip link add lan0 type veth peer name lan1 && ip addr add 10.74.0.1/24 dev lan0 && "
                        "ip link set lan1 up && ip link set lan0 up && ip route add default dev lan0 && "
                        "ip addr add 192.168.77.1/32 dev lo && ip addr add 203.0.113.9/32 dev lo"),
            0);
  struct DropLan {
    ~DropLan() {
      (void)std::system("ip link del lan0; ip addr del 192.168.77.1/32 dev lo; ip addr del 203.0.113.9/32 dev lo");
    }
  } drop_lan;
  lobbytest::Standin s(dir_ + "/standin.log", 8835, true, {});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8835"), 0);
  ASSERT_TRUE(pump_until([&] { return s.p.output().find("op list") != std::string::npos; }, 10));
  // Room LX is announced on the LAN while this client browses.
  ZNetLanBeacon* pub = nullptr;
  ASSERT_EQ(znet_lan_beacon_publish_open(&pub, ZNET_LAN_BEACON_PORT), 0);
  ASSERT_EQ(znet_lan_beacon_publish_set(pub, "LX", "10.74.0.1:7871", "G"), 0);
  pump_until(
      [&] {
        znet_lan_beacon_publish_tick(pub);
        return false;
      },
      1.5);
  znet_lan_beacon_close(&pub);
  std::vector<std::unique_ptr<Listener>> pinged, quiet;
  for (const char* e : {"10.74.0.1:7871", "10.74.0.1:7872", "10.74.0.1:7874", "192.168.77.1:7873",
                        "192.168.77.1:7876", "127.0.0.1:7881"})
    pinged.push_back(std::make_unique<Listener>(e));
  for (const char* e : {"127.0.0.1:7877", "203.0.113.9:7875", "203.0.113.9:7880", "10.74.0.1:7879"})
    quiet.push_back(std::make_unique<Listener>(e));
  for (auto& l : pinged) ASSERT_TRUE(l->ok);
  for (auto& l : quiet) ASSERT_TRUE(l->ok);
  psx_lobby_handle_server_json(
      R"({"op":"lobby_list","lobbies":[{"lobby_id":"LX","name":"X","game_name":"G","game_version":"0.1.1",)"
      R"("host_endpoint":"127.0.0.1:7877","lan_endpoints":["192.168.77.1:7873","10.74.0.1:7872","10.74.0.1:7874",)"
      R"("192.168.77.1:7876","10.74.0.1:7879"]},)"
      R"({"lobby_id":"LY","name":"Y","game_name":"G","game_version":"0.1.1","host_endpoint":"127.0.0.1:7881",)"
      R"("lan_endpoints":["203.0.113.9:7880","10.74.0.1:0"]}]})");
  ASSERT_EQ(psx_lobby_list_count(), 2);
  EXPECT_EQ(psx_lobby_room(0)->lan_count, 4);
  EXPECT_EQ(psx_lobby_room(1)->lan_count, 2);
  pump_until([] { return false; }, 0.3);
  for (size_t i = 0; i < pinged.size(); ++i) EXPECT_EQ(pinged[i]->heard(), 1) << i;
  for (size_t i = 0; i < quiet.size(); ++i) EXPECT_EQ(quiet[i]->heard(), 0) << i;
}

// Our STUN stand-in on 127.0.0.1: answers Binding requests with the mapped
// addresses it is given, one per request (the last repeats); none: silent.
// `others` counts the requests sent from a port other than `own_port` (the
// host's advertisement asks from its game port).
class StunStandin {
 public:
  StunStandin(uint16_t port, std::vector<std::string> answers, uint16_t own_port = 0)
      : answers_(std::move(answers)), own_port_(own_port) {
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = sock_ >= 0 && bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{0, 50000};
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (ok) thread_ = std::thread([this] { run(); });
  }
  ~StunStandin() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (sock_ >= 0) close(sock_);
  }
  bool ok = false;
  std::atomic<int> requests{0};
  std::atomic<int> others{0};

 private:
  void run() {
    while (!stop_) {
      uint8_t req[548];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(sock_, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 20 || req[0] != 0 || req[1] != 1) continue;
      const int k = requests++;
      if (ntohs(from.sin_port) != own_port_) ++others;
      if (answers_.empty()) continue;
      const std::string& e = answers_[std::min<size_t>(size_t(k), answers_.size() - 1)];
      const size_t colon = e.rfind(':');
      in_addr addr{};
      inet_pton(AF_INET, e.substr(0, colon).c_str(), &addr);
      const uint32_t ip = ntohl(addr.s_addr) ^ 0x2112A442u;
      const uint16_t port = uint16_t(std::stoi(e.substr(colon + 1)) ^ 0x2112);
      uint8_t r[32] = {0x01, 0x01, 0, 12};
      std::memcpy(r + 4, req + 4, 16);  // cookie and transaction id
      const uint8_t attr[12] = {0x00, 0x20, 0, 8, 0, 1, uint8_t(port >> 8), uint8_t(port),
                                uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
      std::memcpy(r + 20, attr, 12);
      sendto(sock_, r, 32, 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
  std::vector<std::string> answers_;
  uint16_t own_port_ = 0;
  int sock_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The host learns its public endpoint from STUN on a worker and advertises
// it; private answers are retried; without any answer the lobby's endpoint
// is kept. The pump keeps running all the while.
TEST_F(LobbyEndpoints, HostAdvertisesStunMappedEndpoint) {
  struct Case {
    std::vector<std::string> answers;
    const char* advertised;
    const char* line;
  } cases[] = {
      {{"203.0.113.7:41000"}, "203.0.113.7:41000", nullptr},
      {{"10.0.0.5:7813", "203.0.113.8:41001"}, "203.0.113.8:41001",
       "psx_lobby: STUN mapped private 10.0.0.5:7813 (bind=127.0.0.1:7813 stun=127.0.0.1:3478) — retrying"},
      {{}, "198.51.100.9:7777", "psx_lobby: STUN advertise failed ("},
  };
  lobbytest::Standin s(dir_ + "/standin.log", 8834, true,
                       {"--turn-secret", "s3cret", "--host-endpoint", "198.51.100.9:7777"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8834"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 0 && psx_lobby_turn_credentials()->valid; }, 20));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advertised);
    StunStandin stun(3478, c.answers);
    ASSERT_TRUE(stun.ok);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_lobby_create("Room", "", "", "", "127.0.0.1:7813", nullptr), 0);
    int pumps = 0;
    const std::string want = std::string("psx_lobby: advertised host_endpoint=") + c.advertised;
    const bool done = pump_until(
        [&] {
          ++pumps;
          return std::strcmp(psx_lobby_join_info()->host_endpoint, c.advertised) == 0 && stun.requests > 0 &&
                 s.p.output().find(std::string(R"(msg {"op":"set_host_endpoint","host_endpoint":")") + c.advertised) !=
                     std::string::npos;
        },
        15);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done) << err;
    EXPECT_NE(err.find(want), std::string::npos) << err;
    if (c.line) EXPECT_NE(err.find(c.line), std::string::npos) << err;
    // Discovery ran beside the pump: passes went on while STUN waited.
    if (c.answers.empty()) EXPECT_GT(pumps, 50);
    psx_lobby_leave();
    pump_until([] { return psx_lobby_in_lobby() == 0; }, 5);
  }
}

// A lobby whose credentials name no STUN server: the waiting room's ICE
// probe (here of a host with a guest) and the ICE hub of a guest in a room
// relayed over ICE ask the public STUN server (here a stand-in on this
// machine, at its fixed port 19302).
TEST_F(LobbyEndpoints, IceAsksThePublicStunServerWhenTheLobbyNamesNone) {
  EXPECT_STREQ(psx_lobby_public_stun_host(), ZNET_DEFAULT_STUN_HOST);
  psx_lobby_set_public_stun_host("127.0.0.1");
  struct Restore {
    ~Restore() { psx_lobby_set_public_stun_host(nullptr); }
  } restore;
  lobbytest::Standin s(dir_ + "/standin.log", 8836, true,
                       {"--turn-secret", "s3cret", "--no-stun-host", "--bot", "--bot-room"});
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8836"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_turn_credentials()->valid != 0 && psx_lobby_list_count() > 0; }, 10));
  EXPECT_STREQ(psx_lobby_turn_credentials()->stun_host, "");
  {
    SCOPED_TRACE("waiting-room probe");
    StunStandin stun(19302, {"203.0.113.50:40000"});
    ASSERT_TRUE(stun.ok);
    ASSERT_EQ(psx_lobby_create("Room", "G", "0.1.1", "", "127.0.0.1:7815", nullptr), 0);
    EXPECT_TRUE(pump_until([&] { return psx_lobby_member_count() >= 2 && stun.requests > 0; }, 15));
    psx_lobby_leave();
    pump_until([] { return false; }, 0.3);
  }
  {
    SCOPED_TRACE("host ICE hub");
    StunStandin stun(19302, {"203.0.113.50:40000"});
    ASSERT_TRUE(stun.ok);
    ASSERT_EQ(psx_lobby_join("B1", ""), 0);
    EXPECT_TRUE(pump_until([&] { return psx_lobby_in_lobby() && stun.requests > 0; }, 15));
    EXPECT_EQ(psx_lobby_match_caps()->relay_via_ice, 1);
    ZNetHostIceStatus hub{};
    EXPECT_EQ(psx_lobby_host_ice_status(&hub), 1);
    EXPECT_EQ(hub.peers_listed, 1);
    EXPECT_EQ(psx_lobby_ice_rtt_ms(), -1);  // the hub measures instead of the probe
  }
}

// The lobby names its STUN and TURN server by a name that its resolver
// answers only late (a slow name server). The waiting room's ICE probe asks
// for the name when it starts, yet the pump's passes go on while the answer
// is outstanding: asked on the pump's own thread, the first pass would stand
// still until the resolver gave up, and the room with it. Once the name
// resolves, the probe's agent asks that STUN server.
TEST_F(LobbyEndpoints, ASlowStunNameLeavesThePumpRunning) {
  test_resolver::Mapping slow("stun.slow.test", "127.0.0.1", true);
  lobbytest::Standin s(dir_ + "/standin.log", 8837, true,
                       {"--turn-secret", "s3cret", "--turn-host", "stun.slow.test", "--bot"});
  ASSERT_TRUE(s.ready);
  StunStandin stun(3478, {"203.0.113.60:40000"}, 7817);
  ASSERT_TRUE(stun.ok);
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8837"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_turn_credentials()->valid != 0; }, 10));
  EXPECT_STREQ(psx_lobby_turn_credentials()->stun_host, "stun.slow.test");
  ASSERT_EQ(psx_lobby_create("Room", "G", "0.1.1", "", "127.0.0.1:7817", nullptr), 0);
  ASSERT_TRUE(pump_until([&] { return psx_lobby_member_count() >= 2 && slow.waiting() > 0; }, 15))
      << "the probe's agent asks for the STUN server's name (lookups " << slow.lookups() << ")";
  int passes = 0;
  pump_until([&] { return ++passes >= 100; }, 10, 1);
  EXPECT_EQ(passes, 100);
  EXPECT_GT(slow.waiting(), 0) << "the passes ran while the name was still being looked up";
  EXPECT_EQ(stun.requests.load(), 0);
  slow.release();
  EXPECT_TRUE(pump_until([&] { return stun.others > 0; }, 15)) << "the agent asks the server once it is known";
  EXPECT_FALSE(slow.timed_out());
  psx_lobby_leave();
  pump_until([] { return false; }, 0.3);
}

// The same late name for the host relay, which the pump updates on every
// pass while the local player carries a relayed match: it opens the game
// port and asks the STUN server for its public endpoint. The name is looked
// up beside the updates, which go on meanwhile, and its answer then gives
// the endpoint. (This machine has no router, so STUN is asked at once.)
TEST_F(LobbyEndpoints, ASlowStunNameLeavesTheHostRelayUpdatesRunning) {
  test_resolver::Mapping slow("relay-stun.slow.test", "127.0.0.1", true);
  StunStandin stun(3478, {"203.0.113.61:40001"});
  ASSERT_TRUE(stun.ok);
  ZNetHostRelay* relay = znet_host_relay_create();
  ASSERT_NE(relay, nullptr);
  ZNetHostRelayInput in{};
  in.active = 1;
  in.is_host = 1;
  in.port = 7818;
  in.stun_server = "relay-stun.slow.test:3478";
  auto update = [&] {
    znet_host_relay_update(relay, &in);
    ZNetHostRelayStatus st{};
    znet_host_relay_status(relay, &st);
    return st;
  };
  ASSERT_TRUE(rig::wait_for([&] { return update().port_done || slow.waiting() > 0; }, 15))
      << "the relay asks for the STUN server's name (lookups " << slow.lookups() << ")";
  int passes = 0;
  for (; passes < 100 && slow.waiting() > 0; ++passes) {
    EXPECT_STREQ(update().stage, "stun");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(passes, 100) << "the updates ran while the name was still being looked up";
  slow.release();
  ZNetHostRelayStatus st{};
  EXPECT_TRUE(rig::wait_for([&] { return (st = update()).port_done != 0; }, 15)) << st.stage << " " << st.message;
  EXPECT_STREQ(st.endpoint, "203.0.113.61:40001") << st.message;
  EXPECT_STREQ(st.method, "stun");
  EXPECT_FALSE(slow.timed_out());
  znet_host_relay_destroy(&relay);
}

}  // namespace
