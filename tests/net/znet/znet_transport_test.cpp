// The platform layer and the transport: host:port texts, address ranking,
// port texts, the input ring, a LAN hub (slots bound to their first source,
// only this session's datagrams learned and relayed) and the link
// simulator's switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "net/znet/znet_os.h"
#include "net/znet/znet_transport.h"
#include "tests/net/znet/znet_test_util.h"

using namespace znet_test;

namespace {

// Pins down exact results of the platform helpers and the transport, from text parsing up to a hub
// on loopback sockets. The helper tests are plain calls; the hub test sends from raw peers and
// drains the hub before it looks at what the other peers received. The simulator test passes its
// settings through environment variables, which belong to the whole process, so it clears them at
// the end.
TEST(ZnetOs, HostPortTextsAndResolution) {
  char host[64];
  uint16_t port = 0;
  ASSERT_EQ(znet_os_parse_hostport(":7777", host, sizeof(host), &port), 0);
  EXPECT_STREQ(host, "0.0.0.0");
  EXPECT_EQ(port, 7777);
  // The last colon splits host from port, so earlier ones stay in the host.
  ASSERT_EQ(znet_os_parse_hostport("a:b:7777", host, sizeof(host), &port), 0);
  EXPECT_STREQ(host, "a:b");
  // No port digits, a port above 65535, text after the number, and no colon at all: each is
  // refused with -1.
  for (const char* bad : {"host:", "host:99999", "host:12x", "nocolon"})
    EXPECT_EQ(znet_os_parse_hostport(bad, host, sizeof(host), &port), -1) << bad;
  sockaddr_in a{};
  ASSERT_EQ(znet_os_resolve_sockaddr("0.0.0.0", 5, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
  ASSERT_EQ(znet_os_resolve_sockaddr("127.0.0.9", 5, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(0x7F000009));

  // The text is rewritten in place: a port is replaced, a missing one added, and an empty host
  // filled in as 0.0.0.0.
  char text[64] = "10.0.0.2:7777";
  ASSERT_EQ(znet_endpoint_set_port(text, sizeof(text), 7790), 0);
  EXPECT_STREQ(text, "10.0.0.2:7790");
  std::snprintf(text, sizeof(text), "myhost");
  ASSERT_EQ(znet_endpoint_set_port(text, sizeof(text), 7790), 0);
  EXPECT_STREQ(text, "myhost:7790");
  std::snprintf(text, sizeof(text), ":1");
  ASSERT_EQ(znet_endpoint_set_port(text, sizeof(text), 7790), 0);
  EXPECT_STREQ(text, "0.0.0.0:7790");
  // A capacity of 3 cannot hold the result, and port 0 is refused even when there is room.
  EXPECT_EQ(znet_endpoint_set_port(text, 3, 7790), -1);
  EXPECT_EQ(znet_endpoint_set_port(text, sizeof(text), 0), -1);
  uint8_t r[16];
  EXPECT_EQ(znet_os_random_bytes(r, sizeof(r)), 0);
  EXPECT_EQ(znet_os_random_bytes(nullptr, 4), -1);
}

TEST(ZnetOs, AddressRanking) {
  auto cand = [](uint32_t a, const char* name) {
    ZNetIpv4Candidate c{};
    c.address = a;
    std::snprintf(c.name, sizeof(c.name), "%s", name);
    return c;
  };
  const ZNetIpv4Candidate list[] = {cand(0x7F000001, "lo"), cand(0xC0A80105, "eth0"), cand(0x64400302, "tun0"),
                                    cand(0xA9FE0009, "eth1"), cand(0x08080404, "pub"), cand(0xC0A80105, "eth9"),
                                    cand(0xE0000001, "mc"),  cand(0x00000001, "zero")};
  ZNetIpv4Entry out[8];
  ASSERT_EQ(znet_ipv4_normalize_candidates(list, 8, 0, out, 8), 5);
  const char* order[] = {"192.168.1.5", "100.64.3.2", "8.8.4.4", "169.254.0.9", "127.0.0.1"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(out[i].address, order[i]) << i;
  EXPECT_STREQ(out[0].name, "eth0");  // the same address on two interfaces: listed once
  ASSERT_EQ(znet_ipv4_normalize_candidates(list, 8, 0x7F000001, out, 1), 5);  // the route's address first
  EXPECT_STREQ(out[0].address, "127.0.0.1");
  EXPECT_EQ(znet_ipv4_normalize_candidates(nullptr, 1, 0, out, 1), -1);
  EXPECT_EQ(znet_ipv4_normalize_candidates(list, 0, 0, out, 1), 0);
}

// The two ends of a test's link ask for a free port each: the system hands a
// port just closed out again now and then, and a link whose ends share one
// port never starts.
TEST(ZnetTestPorts, NoFreePortIsGivenTwice) {
  // UDP and TCP number their ports apart, so each has its own set and a number may occur once in
  // both.
  std::set<uint16_t> udp;
  std::set<int> tcp;
  for (int i = 0; i < 2000; ++i) {
    const uint16_t u = free_port();
    ASSERT_NE(u, 0);
    ASSERT_TRUE(udp.insert(u).second) << "UDP port " << u << " given twice, call " << i;
    const int t = testports::free_port(SOCK_STREAM);
    ASSERT_NE(t, 0);
    ASSERT_TRUE(tcp.insert(t).second) << "TCP port " << t << " given twice, call " << i;
  }
}

TEST(ZnetTransport, RingHoldsExactTicks) {
  ZNetInputEntry ring[ZNET_RING_SIZE];
  znet_ring_clear(ring);
  ZNetInputEntry e{};
  e.tick = 5;
  e.valid = 1;
  znet_ring_store(ring, &e);
  EXPECT_TRUE(znet_ring_get(ring, 5, nullptr));
  // Tick 133 is 128 past 5 and would share its slot in a ring of 128; the lookup has to compare
  // the stored tick, not just find a valid entry.
  EXPECT_FALSE(znet_ring_get(ring, 133, nullptr));
  e.tick = 300;
  e.valid = 0;
  znet_ring_store(ring, &e);  // not valid: not stored
  EXPECT_EQ(znet_ring_highest_valid(ring), 5u);
}

TEST(ZnetTransport, LanHubBindsSlotsAndRelaysOnlyItsSession) {
  ZNetTransport t;
  znet_transport_init(&t);
  // The hub accepts datagrams of this session only, so both values are set after init and before
  // the first one can arrive.
  t.hub_magic = ZNET_DEFAULT_MAGIC;
  t.hub_session_id = 0x1234;
  const uint16_t port = free_port();
  ASSERT_EQ(znet_transport_start_lan_hub(&t, ep(port).c_str()), 0);
  RawPeer g1(port), g2(port), stranger(port);
  uint8_t b[64], buf[1200];
  auto drain_hub = [&] {
    int n = 0;
    while (znet_transport_recv(&t, buf, sizeof(buf)) > 0) ++n;
    return n;
  };
  g1.send(b, znet_proto_encode_ready(b, sizeof(b), ZNET_DEFAULT_MAGIC, 0x1234, 1));
  g2.send(b, znet_proto_encode_ready(b, sizeof(b), ZNET_DEFAULT_MAGIC, 0x1234, 2));
  EXPECT_EQ(drain_hub(), 2);
  EXPECT_EQ(t.slot_known[1] + t.slot_known[2], 2);
  // g2's READY reached g1 (g2 was not known yet when g1's arrived).
  EXPECT_EQ(g1.drain().size(), 1u);
  EXPECT_EQ(g2.drain().size(), 0u);
  g1.send(b, znet_proto_encode_ready(b, sizeof(b), ZNET_DEFAULT_MAGIC, 0x1234, 1));
  EXPECT_EQ(drain_hub(), 1);
  auto got = g2.drain();
  ASSERT_EQ(got.size(), 1u);  // relayed to g2, not back to g1
  EXPECT_EQ(got[0].sender_slot, 1);
  EXPECT_TRUE(g1.drain().empty());

  // A stranger claiming seat 1, and datagrams of another session: neither
  // learned nor relayed.
  stranger.send(b, znet_proto_encode_bye(b, sizeof(b), ZNET_DEFAULT_MAGIC, 0x1234, 1));
  stranger.send(b, znet_proto_encode_ready(b, sizeof(b), ZNET_DEFAULT_MAGIC, 0x9999, 3));
  stranger.send(reinterpret_cast<const uint8_t*>("garbage datagram"), 16);
  EXPECT_EQ(drain_hub(), 0);
  // Only the first of the three counts as a claim: it names the right session, but seat 1 is bound
  // to g1's address. The other two are dropped without being counted here.
  EXPECT_EQ(t.hub_claims_dropped, 1u);
  EXPECT_FALSE(t.slot_known[3]);
  EXPECT_TRUE(g1.drain().empty());
  EXPECT_TRUE(g2.drain().empty());
  // The hub's own sends reach every known slot.
  EXPECT_GT(znet_transport_send(&t, b, static_cast<size_t>(znet_proto_encode_start(b, sizeof(b), ZNET_DEFAULT_MAGIC,
                                                                                    0x1234, 0))),
            0);
  EXPECT_EQ(g1.drain().size(), 1u);
  EXPECT_EQ(g2.drain().size(), 1u);
  znet_transport_shutdown(&t);
  EXPECT_EQ(t.socket, -1);
}

TEST(ZnetTransport, LinkSimulatorSwitches) {
  // A null setting leaves its variable unset; an empty message means no text is checked. Loss and
  // jitter are clamped and still engage, too long a latency refuses, and zeros make no simulator.
  struct Case {
    const char *latency, *loss, *jitter, *message;
    bool engaged;
  } cases[] = {
      {nullptr, "100", nullptr, "znet: ZNET_SIM_LOSS_PCT=100 clamped to 90 — above that the handshakes never complete "
                                "and the run measures nothing\n",
       true},
      {"2500", nullptr, nullptr, "znet: ZNET_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling — refusing to engage (a "
                                 "hold that long is indistinguishable from a hung link)\n",
       false},
      {"50", nullptr, "80", "znet: ZNET_SIM_JITTER_MS=80 clamped to the 50 ms latency (a wider spread would need "
                            "negative delay)\n",
       true},
      {"0", "0", nullptr, "", false},
  };
  for (const Case& c : cases) {
    // Null has to unset, or a case would inherit the value of the one before it.
    auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    set("ZNET_SIM_LATENCY_MS", c.latency);
    set("ZNET_SIM_LOSS_PCT", c.loss);
    set("ZNET_SIM_JITTER_MS", c.jitter);
    testing::internal::CaptureStderr();
    ZNetLinkSim* sim = znet_netsim_create();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim != nullptr, c.engaged) << c.message;
    if (c.message[0]) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    if (sim) {
      // The fixed numbers fit this table: 80 is the one jitter given (cut to the latency, 50) and
      // 100 the one loss that engages (cut to 90). A new case with other values needs its own
      // expectation.
      if (c.jitter) {
        EXPECT_EQ(sim->jitter_ms, 50u);
      }
      if (c.loss) {
        EXPECT_EQ(sim->loss_pct, 90u);
      }
      testing::internal::CaptureStderr();
      znet_netsim_destroy(sim);
      testing::internal::GetCapturedStderr();
    }
  }
  // Left set, they would reach simulators made by later tests in this process.
  unsetenv("ZNET_SIM_LATENCY_MS");
  unsetenv("ZNET_SIM_LOSS_PCT");
  unsetenv("ZNET_SIM_JITTER_MS");
}

}  // namespace
