// Reachability texts and probes that need no router: the SSDP, HTTP, XML,
// URL and NAT-PMP texts of host reachability, the guest's probe (answers
// count only from the probed address), LAN room beacons (parsed and timed
// with a test clock) and the UDP round-trip probe over loopback.
#include <gtest/gtest.h>

#include <string>

#include "net/znet/znet_host_relay.h"
#include "net/znet/znet_lan_beacon.h"
#include "net/znet/znet_rtt_probe.h"
#include "tests/net/znet/znet_test_util.h"

using namespace znet_test;

namespace {

// These tests call the reachability helpers directly with fixed texts and byte arrays, then run
// the guest probe, the LAN beacon and the round-trip probe over their open, pump and close calls.
// The text helpers write into buffers owned by the test and return 1 for a find and 0 for nothing
// usable. The sockets do their receiving inside the pump calls, so each exchange is a send
// followed by pumps. The beacon test replaces a shared clock, which it must remove again at its
// end.
TEST(ZnetHostRelayTexts, SsdpLocation) {
  char out[512];
  // The three replies cover a name with no space after the colon, mixed case with blanks and tabs
  // on both sides of the value, and lines that end in a bare LF.
  const char* cases[][2] = {
      {"HTTP/1.1 200 OK\r\nLOCATION:http://10.9.0.1:5000/rootDesc.xml\r\n\r\n", "http://10.9.0.1:5000/rootDesc.xml"},
      {"HTTP/1.1 200 OK\r\nLoCaTiOn:   \t http://10.9.0.1/d.xml  \t\r\nST: x\r\n", "http://10.9.0.1/d.xml"},
      {"HTTP/1.1 200 OK\nlocation: http://a/b\n", "http://a/b"},
  };
  for (auto& c : cases) {
    ASSERT_EQ(znet_hr_ssdp_location(c[0], out, sizeof(out)), 1) << c[0];
    EXPECT_STREQ(out, c[1]);
  }
  EXPECT_EQ(znet_hr_ssdp_location("HTTP/1.1 200 OK\r\nST: x\r\n", out, sizeof(out)), 0);
  EXPECT_EQ(znet_hr_ssdp_location("", out, sizeof(out)), 0);
}

TEST(ZnetHostRelayTexts, DescriptionServicesAndUrls) {
  const char* desc =
      "<root><device><serviceList>"
      "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
      "<controlURL>ctl/ip1</controlURL></service>"
      "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>"
      "<controlURL>/ctl/ip2</controlURL></service>"
      "</serviceList></device></root>";
  char ctl[512], svc[160];
  // Both services are usable, but version 2 must win although version 1 comes first in the text,
  // so the first match may not end the search.
  ASSERT_EQ(znet_hr_igd_control_url(desc, "http://10.9.0.1:5000/dev/desc.xml", ctl, sizeof(ctl), svc, sizeof(svc)), 1);
  EXPECT_STREQ(svc, "urn:schemas-upnp-org:service:WANIPConnection:2");
  EXPECT_STREQ(ctl, "http://10.9.0.1:5000/ctl/ip2");  // a leading slash: the root of the host
  char url[512];
  // A path without a leading slash replaces the last part of the base: /dev/desc.xml with ctl/ip1
  // gives /dev/ctl/ip1.
  ASSERT_EQ(znet_hr_absolute_url("http://10.9.0.1:5000/dev/desc.xml", "ctl/ip1", url, sizeof(url)), 1);
  EXPECT_STREQ(url, "http://10.9.0.1:5000/dev/ctl/ip1");  // next to the description
  ASSERT_EQ(znet_hr_absolute_url("http://h/x", "http://other/y", url, sizeof(url)), 1);
  EXPECT_STREQ(url, "http://other/y");

  char text[64];
  // The blanks around the address are trimmed, and the snippet leaves its Body element open, so
  // the lookup may not depend on a well-formed document.
  ASSERT_EQ(znet_hr_xml_text("<s:Body><u:R><NewExternalIPAddress> 11.9.9.1 </NewExternalIPAddress></u:R>",
                             "NewExternalIPAddress", text, sizeof(text)),
            1);
  EXPECT_STREQ(text, "11.9.9.1");
  char host[128], path[512];
  uint16_t port = 0;
  // The URL names neither port nor path, so the defaults 80 and "/" must be filled in. The https
  // form further down is refused.
  ASSERT_EQ(znet_hr_split_url("http://10.9.0.1", host, sizeof(host), &port, path, sizeof(path)), 1);
  EXPECT_EQ(port, 80);
  EXPECT_STREQ(path, "/");
  EXPECT_EQ(znet_hr_split_url("https://10.9.0.1/", host, sizeof(host), &port, path, sizeof(path)), 0);

  const char* names[] = {"NewRemoteHost", "NewExternalPort", "NewProtocol"};
  const char* values[] = {"", "7777", "UDP"};
  char body[1024];
  // The first value is empty and must still yield an element, with open and close tag side by
  // side. The names keep the order of the array.
  const int n = znet_hr_soap_body("DeletePortMapping", "urn:x:1", names, values, 3, body, sizeof(body));
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(body).rfind("<?xml version=\"1.0\"?>\r\n<s:Envelope", 0), 0u);
  EXPECT_NE(std::string(body).find("<u:DeletePortMapping xmlns:u=\"urn:x:1\"><NewRemoteHost></NewRemoteHost>"
                                   "<NewExternalPort>7777</NewExternalPort><NewProtocol>UDP</NewProtocol>"
                                   "</u:DeletePortMapping></s:Body></s:Envelope>\r\n"),
            std::string::npos);
  // Forty bytes cannot hold the envelope, and the result is 0 rather than the length of a cut
  // body.
  EXPECT_EQ(znet_hr_soap_body("DeletePortMapping", "urn:x:1", names, values, 3, body, 40), 0);

  int status = 0;
  const char* b = nullptr;
  // The length passed on leaves out the literal's closing zero. Headers and body are divided by a
  // blank line made of bare LFs.
  const char resp[] = "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi";
  ASSERT_EQ(znet_hr_http_split(resp, sizeof(resp) - 1, &status, &b), 1);
  EXPECT_EQ(status, 200);
  EXPECT_STREQ(b, "hi");
  EXPECT_EQ(znet_hr_http_split("HTTP/1.1", 8, &status, &b), 0);
}

TEST(ZnetHostRelayTexts, NatPmpAndRoutes) {
  uint8_t req[12];
  ASSERT_EQ(znet_hr_natpmp_mapping_request(7777, 7777, 7200, req, sizeof(req)), 1);
  // Numbers are big-endian: 0x1E61 is port 7777, once as internal and once as external port, and
  // 0x1C20 is the lifetime of 7200 seconds. The second byte, 1, is the NAT-PMP operation that maps
  // UDP.
  const uint8_t expect[12] = {0x00, 0x01, 0x00, 0x00, 0x1E, 0x61, 0x1E, 0x61, 0x00, 0x00, 0x1C, 0x20};
  EXPECT_EQ(0, std::memcmp(req, expect, 12));
  const uint8_t addr[12] = {0, 128, 0, 0, 0, 0, 0, 1, 11, 9, 9, 1};
  char text[48];
  ASSERT_EQ(znet_hr_natpmp_parse_address(addr, sizeof(addr), text, sizeof(text)), 1);
  EXPECT_STREQ(text, "11.9.9.1");
  // The router grants 0x1E62, port 7778, instead of the 7777 asked for, so the caller must use the
  // port from the reply. The same reply one byte short is refused.
  const uint8_t map[16] = {0, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20};
  int result = -1;
  uint16_t mapped = 0;
  ASSERT_EQ(znet_hr_natpmp_parse_mapping(map, sizeof(map), &result, &mapped), 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(mapped, 7778);
  EXPECT_EQ(znet_hr_natpmp_parse_mapping(map, 15, &result, &mapped), 0);
  // Linux prints route addresses as little-endian hex, so 0100090A reads backwards as 10.9.0.1.
  // The first row is the local subnet with no gateway and must be passed over for the row with
  // destination 0.
  const char* route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
      "lan1\t0000090A\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
      "lan1\t00000000\t0100090A\t0003\t0\t0\t0\t00000000\n";
  char gw[48];
  ASSERT_EQ(znet_hr_gateway_from_route(route, gw, sizeof(gw)), 1);
  EXPECT_STREQ(gw, "10.9.0.1");
  EXPECT_EQ(znet_hr_gateway_from_route("Iface\tDestination\tGateway\n", gw, sizeof(gw)), 0);
}

TEST(ZnetHostProbe, OnlyTheProbedAddressAcknowledges) {
  RawPeer host(0);  // stands in for the probed host
  ZNetHostProbe* probe = nullptr;
  ASSERT_EQ(znet_host_probe_open(&probe, ep(host.port).c_str(), 6), 0);
  ASSERT_EQ(znet_host_probe_pump(probe), 0);  // first send
  sockaddr_in me{};
  socklen_t len = sizeof(me);
  getsockname(probe->sock, reinterpret_cast<sockaddr*>(&me), &len);
  // The stranger sends the correct acknowledgement bytes to the probe's own port, so its source
  // address is the one thing that can disqualify it.
  RawPeer stranger(ntohs(me.sin_port));
  stranger.send(reinterpret_cast<const uint8_t*>(probe->ack), static_cast<int>(probe->ack_len));
  EXPECT_EQ(znet_host_probe_pump(probe), 0);
  uint8_t buf[128];
  const ssize_t n = ::recv(host.sock, buf, sizeof(buf), 0);
  ASSERT_GT(n, 17);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 17), "VESKO_HOSTPROBE1 ");
  // getsockname may report the wildcard address for this socket, so only the port is kept from it
  // and loopback is filled in as the address.
  host.target = me;
  host.target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  host.send(reinterpret_cast<const uint8_t*>(probe->ack), static_cast<int>(probe->ack_len));
  EXPECT_EQ(znet_host_probe_pump(probe), 1);
  znet_host_probe_close(&probe);
  EXPECT_EQ(probe, nullptr);
}

// ---- LAN room beacons

uint64_t g_now = 100000;
uint64_t test_clock() { return g_now; }

std::string announce(const std::string& key, const std::string& endpoint, const std::string& tail = "") {
  return "ZNETBC1\nANNOUNCE\n" + key + "\n" + endpoint + "\nlabel\ntag\nnote\n" + tail;
}

TEST(ZnetLanBeacon, EndpointRuleAnnouncementsAndTable) {
  znet_lan_beacon_set_clock_for_tests(test_clock);
  for (const char* ok : {"10.0.0.2:7777", "172.16.5.5:1", "192.168.1.9:65535"})
    EXPECT_TRUE(znet_lan_endpoint_ok(ok)) << ok;
  for (const char* bad : {"127.0.0.1:7777", "8.8.4.4:7777", "10.0.0.2:0", "10.0.0.2:70000", "10.0.0.2:7777x",
                          "172.32.0.1:7777", "10.0.0:7777", "host:7777"})
    EXPECT_FALSE(znet_lan_endpoint_ok(bad)) << bad;

  ZNetLanRoom room{};
  std::snprintf(room.key, sizeof(room.key), "room-1");
  std::snprintf(room.endpoint, sizeof(room.endpoint), "10.0.0.2:7777");
  // A line break inside a label would shift the lines after it, so it must leave as a space. Empty
  // tag and note keep their empty lines for the same reason, and the password value 5 is sent as
  // the flag 1.
  std::snprintf(room.label, sizeof(room.label), "two\nlines");
  room.players = 2;
  room.max_players = 4;
  room.password = 5;
  char text[512];
  ASSERT_GT(znet_lan_beacon_format_announce(&room, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "ZNETBC1\nANNOUNCE\nroom-1\n10.0.0.2:7777\ntwo lines\n\n\npw=1 players=2 max=4 started=0\n");

  ZNetLanBeacon* pub = nullptr;
  ASSERT_EQ(znet_lan_beacon_publish_open(&pub, 48999), 0);
  // A refused endpoint must leave the room unset, which the empty key shows.
  EXPECT_EQ(znet_lan_beacon_publish_set(pub, "k", "127.0.0.1:7777", "x"), -1);
  EXPECT_EQ(pub->room.key[0], '\0');
  znet_lan_beacon_close(&pub);

  ZNetLanBeacon* l = nullptr;
  ASSERT_EQ(znet_lan_beacon_listen_open(&l, 48998), 0);
  std::string a = announce("same", "10.0.0.2:7777", "pw=1 players=3 max=8 started=1\n");
  EXPECT_EQ(znet_lan_beacon_listen_inject(l, a.data(), a.size()), 1);
  // The same key updates the existing room instead of adding one. The 3 players of the first
  // announcement must not survive, since this one carries no counts.
  std::string b = announce("same", "10.0.0.3:7777");  // no line 8: counts 0
  EXPECT_EQ(znet_lan_beacon_listen_inject(l, b.data(), b.size()), 1);
  EXPECT_EQ(znet_lan_beacon_count(l), 1);
  ZNetLanRoom got{};
  ASSERT_EQ(znet_lan_beacon_get(l, 0, &got), 1);
  EXPECT_STREQ(got.endpoint, "10.0.0.3:7777");
  EXPECT_EQ(got.players, 0);
  std::string loop = announce("lo", "127.0.0.1:7777");
  EXPECT_EQ(znet_lan_beacon_listen_inject(l, loop.data(), loop.size()), 0);

  // 33 rooms: the 33rd replaces the one heard longest ago.
  for (int i = 0; i < 32; ++i) {
    // Each room gets its own millisecond: "same" was heard at 100000, r0 at 100001 and r31 at
    // 100032. That makes "same" the single oldest entry when r31 finds the table full.
    g_now += 1;
    const std::string r = announce("r" + std::to_string(i), "10.0.1.1:" + std::to_string(1000 + i));
    znet_lan_beacon_listen_inject(l, r.data(), r.size());
  }
  char endpoint[64];
  EXPECT_EQ(znet_lan_beacon_lookup(l, "same", endpoint, sizeof(endpoint)), 0);  // replaced by r31
  EXPECT_EQ(znet_lan_beacon_lookup(l, "r0", endpoint, sizeof(endpoint)), 1);
  const uint64_t heard = g_now;
  // A room is kept up to an age of exactly 5000 ms and gone at 5001. The lookups in between must
  // not count as hearing it, or r0 would still be found at the second time.
  g_now = heard + 5000 - 31;  // r0 was heard 31 ms before the last one
  EXPECT_EQ(znet_lan_beacon_lookup(l, "r0", endpoint, sizeof(endpoint)), 1);
  g_now = heard + 5001 - 31;
  EXPECT_EQ(znet_lan_beacon_lookup(l, "r0", endpoint, sizeof(endpoint)), 0);
  EXPECT_STREQ(endpoint, "");
  znet_lan_beacon_close(&l);
  // The clock is not tied to one beacon, so it is taken out before another test can meet it.
  znet_lan_beacon_set_clock_for_tests(nullptr);
}

// ---- UDP round-trip probe

TEST(ZnetRttProbe, PingPongAndTheRulesOfReplies) {
  ZNetRttProbe* a = nullptr;
  ZNetRttProbe* b = nullptr;
  const uint16_t pa = free_port(), pb = free_port();
  ASSERT_EQ(znet_rtt_probe_open(&a, ep(pa).c_str()), 0);
  ASSERT_EQ(znet_rtt_probe_open(&b, ep(pb).c_str()), 0);
  EXPECT_EQ(znet_rtt_probe_set_peer(a, "127.0.0.1:0"), -1);
  ASSERT_EQ(znet_rtt_probe_set_peer(a, ep(pb).c_str()), 0);
  EXPECT_EQ(znet_rtt_probe_ping(b), -1);  // b knows no peer yet
  ASSERT_EQ(znet_rtt_probe_ping(a), 0);
  // The start value lies above the 60000 limit, so the check after the exchange fails if no time
  // was written.
  uint32_t rtt = 99999;
  // Loopback delivery is not instant, so the loop waits up to 5 ms a round for data and gives up
  // after 1000 rounds instead of hanging.
  for (int i = 0; i < 1000 && znet_rtt_probe_pump(b, &rtt) == 0 && !znet_rtt_probe_peer_known(b); ++i)
    znet_os_poll_recv(b->sock, 5);
  EXPECT_EQ(znet_rtt_probe_peer_known(b), 1);  // learned from the first PING
  int got = 0;
  for (int i = 0; i < 1000 && got == 0; ++i) {
    got = znet_rtt_probe_pump(a, &rtt);
    if (!got) znet_os_poll_recv(a->sock, 5);
  }
  ASSERT_EQ(got, 1);
  EXPECT_LT(rtt, 60000u);

  // A PONG from the future yields nothing; one 70 s old yields 60000.
  RawPeer to_a(pa);
  const uint64_t now = znet_os_monotonic_ms();
  const std::string future = "ZNETDJ1\nPONG\n" + std::to_string(now + 100000) + "\n";
  to_a.send(reinterpret_cast<const uint8_t*>(future.data()), static_cast<int>(future.size()));
  const std::string old = "ZNETDJ1\nPONG\n" + std::to_string(now - 70000) + "\n";
  to_a.send(reinterpret_cast<const uint8_t*>(old.data()), static_cast<int>(old.size()));
  // The future stamp is sent first, so a result for it would end the loop early. The echoed stamp
  // proves that the result belongs to the old one, whose 70000 ms are capped at 60000.
  uint64_t echoed = 0;
  got = 0;
  for (int i = 0; i < 1000 && got == 0; ++i) {
    got = znet_rtt_probe_pump_ex(a, &rtt, &echoed);
    if (!got) znet_os_poll_recv(a->sock, 5);
  }
  ASSERT_EQ(got, 1);
  EXPECT_EQ(rtt, 60000u);
  EXPECT_EQ(echoed, now - 70000);

  // A PING with a 241-character stamp gets no answer; a stranger's PING
  // is answered but does not replace the peer.
  RawPeer stranger(pb);
  const std::string longping = "ZNETDJ1\nPING\n" + std::string(241, '1') + "\n";
  stranger.send(reinterpret_cast<const uint8_t*>(longping.data()), static_cast<int>(longping.size()));
  const std::string ping = "ZNETDJ1\nPING\n42\n";
  stranger.send(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int>(ping.size()));
  for (int i = 0; i < 20; ++i) znet_rtt_probe_pump(b, nullptr);
  ::usleep(2000);
  znet_rtt_probe_pump(b, nullptr);
  char buf[300];
  // The bar after each datagram makes a second reply visible: an answer to the long PING would add
  // another piece to the string.
  std::string replies;
  ssize_t n;
  while ((n = ::recv(stranger.sock, buf, sizeof(buf), MSG_DONTWAIT)) > 0) replies += std::string(buf, n) + "|";
  EXPECT_EQ(replies, "ZNETDJ1\nPONG\n42\n|");
  // Port pa is still b's peer after it has answered the stranger.
  EXPECT_EQ(ntohs(b->peer.sin_port), pa);
  znet_rtt_probe_close(&a);
  znet_rtt_probe_close(&b);
}

}  // namespace
