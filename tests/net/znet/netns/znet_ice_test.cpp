// ICE on libnice between network namespaces: two sessions whose signals
// the test carries (as the lobby would) connect directly ("host" path);
// with a TURN server of our own (coturn) and relay-only mode on both sides
// the path is "relay", every signalled candidate line is a relay one, and a
// capture on A's link sees UDP with the TURN server only.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "net/znet/znet_ice.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_session.h"
#include "tests/net/znet/netns/netns_rig.h"
#include "tests/net/znet/znet_test_util.h"

namespace {

struct Side;

// Carries emitted signals to the other side, as the lobby does.
struct Wire {
  std::deque<ZNetIceSignal> to[2];
  std::vector<std::string> texts;  // every signal text seen
};

struct Side {
  int index = 0;
  Wire* wire = nullptr;
  const rig::Netns* ns = nullptr;
  ZNetSession* session = nullptr;
  uint32_t tick = 0;
  static void sample(uint32_t tick, ZNetInputEntry* out, void*) {
    out->length = 4;
    std::memcpy(out->payload, &tick, 4);
  }
  static void publish(uint32_t, const ZNetInputEntry*, uint8_t, void*) {}
  static void on_signal(const ZNetIceSignal* sig, void* user) {
    Side* s = static_cast<Side*>(user);
    ZNetIceSignal copy = *sig;
    if (copy.kind == ZNET_ICE_SIG_LOCAL_DESCRIPTION) copy.kind = ZNET_ICE_SIG_REMOTE_DESCRIPTION;
    if (copy.kind == ZNET_ICE_SIG_LOCAL_CANDIDATE) copy.kind = ZNET_ICE_SIG_REMOTE_CANDIDATE;
    s->wire->texts.emplace_back(copy.text);
    s->wire->to[1 - s->index].push_back(copy);
  }
};

bool make_session(Side& side, int slot, const ZNetIceConfig& ice) {
  rig::InNetns in(*side.ns);
  if (!in.ok()) return false;
  const ZNetSessionConfig c = znet_test::config(2, static_cast<uint8_t>(slot));
  ZNetSessionCallbacks cb{};
  cb.sample_local = Side::sample;
  cb.publish = Side::publish;
  cb.on_signal = Side::on_signal;
  cb.user = &side;
  side.session = znet_session_create(&c, &cb);
  return side.session && znet_session_start_ice(side.session, &ice) == 0;
}

// Pumps both sides (each inside its namespace, where the agents open their
// sockets) and carries their signals until both ran `ticks` ticks.
bool play(Side* sides, Wire& wire, uint32_t ticks) {
  for (int round = 0; round < 240000; ++round) {  // a safety bound, not a timing check
    bool done = true;
    for (int i = 0; i < 2; ++i) {
      Side& s = sides[i];
      rig::InNetns in(*s.ns);
      znet_session_pump(s.session);
      while (!wire.to[i].empty()) {
        const ZNetIceSignal sig = wire.to[i].front();
        wire.to[i].pop_front();
        znet_session_push_signal(s.session, &sig);
      }
      if (s.tick < ticks && znet_session_try_admit(s.session, s.tick)) {
        znet_session_advance(s.session);
        ++s.tick;
      }
      done = done && s.tick >= ticks;
    }
    if (done) return true;
    znet_os_sleep_micros(1000);
  }
  return false;
}

TEST(ZnetIce, TwoNamespacesConnectDirectly) {
  rig::Netns na, nb;
  ASSERT_TRUE(na.ok() && nb.ok());
  ASSERT_TRUE(rig::link(na, "ia", "10.58.1.2/24", nb, "ib", "10.58.1.1/24"));
  Wire wire;
  Side sides[2];
  sides[0] = {0, &wire, &na};
  sides[1] = {1, &wire, &nb};
  ZNetIceConfig ca{}, cb{};
  ca.bind_address = "10.58.1.2";
  ca.controlling = 1;
  cb.bind_address = "10.58.1.1";
  ASSERT_TRUE(make_session(sides[0], 0, ca));
  ASSERT_TRUE(make_session(sides[1], 1, cb));
  ASSERT_TRUE(play(sides, wire, 120));
  for (Side& s : sides) {
    EXPECT_EQ(znet_session_ice_state(s.session), 4u);
    ZNetSessionStats st{};
    znet_session_get_stats(s.session, &st);
    EXPECT_EQ(st.ice_state, 4u);
    EXPECT_STREQ(st.path, "host");
    EXPECT_NE(std::string(st.selected_local).find("10.58.1."), std::string::npos);
    rig::InNetns in(*s.ns);
    znet_session_send_bye(s.session);
    znet_session_destroy(s.session);
  }
}

TEST(ZnetIce, RelayOnlyThroughOurTurnServer) {
  // A -- R -- B: the TURN server runs in R; A and B could reach each other
  // through R, but relay-only mode must keep every packet of A's with the
  // TURN server.
  rig::Netns na, nb, nr;
  ASSERT_TRUE(na.ok() && nb.ok() && nr.ok());
  ASSERT_TRUE(rig::link(na, "ta", "10.59.1.2/24", nr, "tra", "10.59.1.1/24"));
  ASSERT_TRUE(rig::link(nb, "tb", "10.59.2.2/24", nr, "trb", "10.59.2.1/24"));
  ASSERT_EQ(na.sh("ip route add default via 10.59.1.1"), 0);
  ASSERT_EQ(nb.sh("ip route add default via 10.59.2.1"), 0);
  ASSERT_EQ(nr.sh("echo 1 > /proc/sys/net/ipv4/ip_forward"), 0);
  for (const rig::Netns* ns : {&na, &nb, &nr}) ns->sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
  const std::string dir = rig::scratch_dir("ice-relay");
  rig::Process turn(nr.in({"turnserver", "-n", "--no-tls", "--no-dtls", "--no-cli", "--listening-port=3478",
                           "--listening-ip=10.59.1.1", "--listening-ip=10.59.2.1", "--relay-ip=10.59.1.1",
                           "--lt-cred-mech", "--user=kestralon:netplay", "--realm=kestralon.test",
                           "--min-port=49160", "--max-port=49200", "--no-multicast-peers",
                           "--log-file=stdout", "--simple-log"}),
                    dir + "/turnserver.log");
  ASSERT_TRUE(rig::wait_for([&] { return nr.sh("ss -lun | grep -q 10.59.2.1:3478") == 0; }))
      << turn.output();
  rig::Process capture(na.in({"tshark", "-n", "-i", "ta", "-w", dir + "/a.pcapng"}), dir + "/tshark.log");
  ASSERT_TRUE(rig::wait_for([&] { return rig::read_file(dir + "/tshark.log").find("Capturing on") != std::string::npos; }));

  Wire wire;
  Side sides[2];
  sides[0] = {0, &wire, &na};
  sides[1] = {1, &wire, &nb};
  ZNetIceConfig ca{}, cb{};
  for (ZNetIceConfig* c : {&ca, &cb}) {
    c->turn_host = "10.59.1.1";
    c->turn_port = 3478;
    c->turn_user = "kestralon";
    c->turn_password = "netplay";
    c->force_relay = 1;
  }
  ca.turn_host = "10.59.1.1";
  cb.turn_host = "10.59.2.1";
  ca.bind_address = "10.59.1.2";
  cb.bind_address = "10.59.2.2";
  ca.controlling = 1;
  ASSERT_TRUE(make_session(sides[0], 0, ca));
  ASSERT_TRUE(make_session(sides[1], 1, cb));
  ASSERT_TRUE(play(sides, wire, 120)) << turn.output();
  for (Side& s : sides) {
    ZNetSessionStats st{};
    znet_session_get_stats(s.session, &st);
    EXPECT_STREQ(st.path, "relay");
  }
  size_t candidate_lines = 0;
  for (const std::string& t : wire.texts) {
    std::istringstream lines(t);
    std::string line;
    while (std::getline(lines, line)) {
      const std::string bare = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
      if (bare.rfind("a=candidate:", 0) == 0 || bare.rfind("candidate:", 0) == 0) {
        ++candidate_lines;
        EXPECT_NE(line.find(" typ relay"), std::string::npos) << line;
      }
    }
  }
  EXPECT_GT(candidate_lines, 0u);
  // The capture ends while the path is up: once the agents are gone, A
  // answers the TURN server's late datagrams with ICMP errors.
  ::usleep(300000);
  capture.stop(SIGINT);
  for (Side& s : sides) {
    rig::InNetns in(*s.ns);
    znet_session_send_bye(s.session);
    znet_session_destroy(s.session);
  }
  const std::string peers = rig::capture("tshark -n -r " + dir +
                                         "/a.pcapng -Y ip -T fields -e ip.proto -e ip.src -e udp.srcport -e ip.dst "
                                         "-e udp.dstport 2>/dev/null | sort -u");
  ASSERT_FALSE(peers.empty());
  std::istringstream in(peers);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream f(row);
    std::string proto, src, sport, dst, dport;
    std::getline(f, proto, '\t');
    std::getline(f, src, '\t');
    std::getline(f, sport, '\t');
    std::getline(f, dst, '\t');
    std::getline(f, dport, '\t');
    const bool a_to_turn = src == "10.59.1.2" && dst == "10.59.1.1" && dport == "3478";
    const bool turn_to_a = src == "10.59.1.1" && sport == "3478" && dst == "10.59.1.2";
    EXPECT_TRUE(proto == "17" && (a_to_turn || turn_to_a)) << row;
  }
}

}  // namespace
