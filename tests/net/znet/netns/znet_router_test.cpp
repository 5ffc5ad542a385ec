// Host reachability against a router of our own: a router namespace runs
// miniupnpd (UPnP IGD and NAT-PMP) on a LAN bridge shared by the host and
// a rogue device that answers SSDP, HTTP and NAT-PMP although it is not the
// gateway. The WAN side carries 11.9.9.1, an address miniupnpd accepts as
// public; like every address here it exists only in the test's namespaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/znet/znet_host_relay.h"
#include "tests/net/znet/netns/netns_rig.h"

namespace {

const std::string kRogue = std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/net/znet/standins/rogue_router.py";
const std::string kIgd = std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/net/znet/standins/igd_gateway.py";

// Plays the lobby connection: the relay calls send with a JSON message and its `user` pointer, and
// the text is copied, so the tests can compare it after the call has returned. The Lobby has to
// outlive the updates that carry its address.
struct Lobby {
  std::vector<std::string> sent;
  static int send(const char* json, void* user) {
    static_cast<Lobby*>(user)->sent.emplace_back(json);
    return 0;
  }
};

class Router : public testing::Test {
 protected:
  rig::Netns host, rogue, router, wan;
  std::string dir;

  void SetUp() override {
    ASSERT_TRUE(host.ok() && rogue.ok() && router.ok() && wan.ok());
    dir = rig::scratch_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
    // The bridge has to exist before lanh and lang can be made its ports below. It alone holds the
    // router's LAN address, which is why those two links are given an empty address on the
    // router's side.
    ASSERT_EQ(router.sh("ip link add br0 type bridge && ip link set br0 up && ip addr add 10.9.0.1/24 dev br0"), 0);
    ASSERT_TRUE(rig::link(host, "lan1", "10.9.0.2/24", router, "lanh", ""));
    ASSERT_TRUE(rig::link(rogue, "lanr", "10.9.0.66/24", router, "lang", ""));
    ASSERT_EQ(router.sh("ip link set lanh master br0 && ip link set lang master br0"), 0);
    ASSERT_TRUE(rig::link(router, "wan0", "11.9.9.1/24", wan, "wan1", "11.9.9.2/24"));
    ASSERT_EQ(host.sh("ip route add default via 10.9.0.1"), 0);
    ASSERT_EQ(rogue.sh("ip route add default via 10.9.0.1"), 0);
    ASSERT_EQ(router.sh("echo 1 > /proc/sys/net/ipv4/ip_forward"), 0);
    // The result is not checked here, unlike the steps above: a kernel without this setting does
    // not fail the setup.
    for (const rig::Netns* ns : {&host, &rogue, &router, &wan}) ns->sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
  }

  // miniupnpd on the bridge, with UPnP on or off (NAT-PMP always on).
  std::unique_ptr<rig::Process> start_miniupnpd(bool upnp) {
    const std::string nft = dir + "/miniupnpd.nft", conf = dir + "/miniupnpd.conf";
    // miniupnpd puts its rules into the three empty chains, and they take effect only through the
    // jumps from the hooked chains. The policies accept, so ordinary forwarding works with no
    // mapping present. The table is loaded before the daemon starts.
    std::ofstream(nft) << "table inet filter {\n chain miniupnpd {\n }\n chain prerouting_miniupnpd {\n }\n"
                          " chain postrouting_miniupnpd {\n }\n"
                          " chain forward {\n  type filter hook forward priority 0; policy accept;\n  jump miniupnpd\n }\n"
                          " chain prerouting {\n  type nat hook prerouting priority -100; policy accept;\n"
                          "  jump prerouting_miniupnpd\n }\n"
                          " chain postrouting {\n  type nat hook postrouting priority 100; policy accept;\n"
                          "  jump postrouting_miniupnpd\n }\n}\n";
    std::ofstream(conf) << "ext_ifname=wan0\nlistening_ip=br0\nhttp_port=5000\nenable_natpmp=yes\nenable_upnp="
                        << (upnp ? "yes" : "no")
                        << "\nsecure_mode=yes\nsystem_uptime=yes\nuuid=8f5c7e3a-1d2b-4c5d-9e8f-0a1b2c3d4e5f\n"
                           "allow 1024-65535 10.9.0.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    EXPECT_EQ(router.sh("nft -f " + nft), 0);
    auto p = std::make_unique<rig::Process>(
        router.in({"miniupnpd", "-f", conf, "-d", "-P", dir + "/miniupnpd.pid"}), dir + "/miniupnpd.log");
    // NAT-PMP is on in both modes, so this log line marks readiness whether or not UPnP is
    // enabled. A function that returns a value cannot use ASSERT, so a timeout is recorded as a
    // failure and the test goes on.
    EXPECT_TRUE(rig::wait_for([&] { return p->output().find("Listening for NAT-PMP") != std::string::npos; }))
        << p->output();
    return p;
  }

  std::unique_ptr<rig::Process> start_rogue() {
    auto p = std::make_unique<rig::Process>(rogue.in({"python3", kRogue, "--ip", "10.9.0.66"}), dir + "/rogue.log");
    EXPECT_TRUE(rig::wait_for([&] { return p->output().find("rogue listening") != std::string::npos; }));
    return p;
  }

  // Returns once tshark reports that it is capturing, so start it before the relay's first update.
  // Stop it with SIGINT before read_capture, which lets it finish the file.
  std::unique_ptr<rig::Process> capture(const std::string& name) {
    auto p = std::make_unique<rig::Process>(host.in({"tshark", "-n", "-i", "lan1", "-w", dir + "/" + name + ".pcapng"}),
                                            dir + "/" + name + ".tshark.log");
    EXPECT_TRUE(rig::wait_for([&] { return p->output().find("Capturing on") != std::string::npos; }));
    return p;
  }

  // The filter is placed between single quotes in a shell command, so it must not contain one
  // itself. The result has one line for each matching packet and is empty when none matches.
  std::string read_capture(const std::string& name, const std::string& filter, const std::string& fields) {
    return rig::capture("tshark -n -r " + dir + "/" + name + ".pcapng -Y '" + filter + "' -T fields " + fields +
                        " 2>/dev/null");
  }

  // Runs host updates (inside the host namespace) until the port mapper is done.
  bool update_until_done(ZNetHostRelay* relay, const ZNetHostRelayInput& in) {
    // Each poll enters the host namespace anew and leaves it when the lambda returns, so only the
    // relay's work runs there. "done" means the mapper has finished, not that it succeeded: the
    // test with an unusable external address reaches it too, with an empty method.
    return rig::wait_for(
        [&] {
          rig::InNetns ns(host);
          znet_host_relay_update(relay, &in);
          ZNetHostRelayStatus st{};
          znet_host_relay_status(relay, &st);
          return std::string(st.stage) == "done";
        },
        120);
  }

  // Goes straight to the router's description URL instead of searching for a device, so the rogue
  // has no part in the answer. It needs UPnP enabled and the http_port from the configuration
  // above.
  std::string mappings() { return host.out("upnpc -u http://10.9.0.1:5000/rootDesc.xml -l 2>&1"); }
};

ZNetHostRelayInput host_input(Lobby* lobby) {
  ZNetHostRelayInput in{};
  in.active = 1;
  in.is_host = 1;
  in.port = 7777;
  in.stun_server = "11.9.9.2:3478";
  in.send = Lobby::send;
  in.user = lobby;
  return in;
}

TEST_F(Router, EndpointOverrideAdvertisesWithoutRouterTraffic) {
  auto tshark = capture("env");
  Lobby lobby;
  ZNetHostRelay* relay = znet_host_relay_create();
  // The environment belongs to the whole process, so the variable is removed again after the
  // updates; otherwise later tests would advertise this endpoint as well.
  setenv("ZNET_HOST_RELAY_ENDPOINT", "10.9.0.1:7777", 1);
  const ZNetHostRelayInput in = host_input(&lobby);
  {
    rig::InNetns ns(host);
    znet_host_relay_update(relay, &in);
    // The second update with unchanged input must stay silent: exactly one message is expected
    // below.
    znet_host_relay_update(relay, &in);
  }
  unsetenv("ZNET_HOST_RELAY_ENDPOINT");
  ASSERT_EQ(lobby.sent.size(), 1u);
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"10.9.0.1:7777\"}");
  ZNetHostRelayStatus st{};
  znet_host_relay_status(relay, &st);
  EXPECT_STREQ(st.method, "env");
  EXPECT_STREQ(st.message, "Advertising ZNET_HOST_RELAY_ENDPOINT (test override).");
  {
    rig::InNetns ns(host);
    // Leaving happens inside the host namespace while the capture still runs, so a packet sent at
    // this point would show up in it too.
    znet_host_relay_leave(relay);
  }
  znet_host_relay_destroy(&relay);
  ::usleep(300000);  // let the capture see anything that was sent
  tshark->stop(SIGINT);
  EXPECT_EQ(read_capture("env", "ip.src==10.9.0.2", "-e ip.dst"), "");
}

TEST_F(Router, UpnpMapsThePortUntilLeaveAndTheRogueIsIgnored) {
  auto upnp = start_miniupnpd(true);
  auto rogue_dev = start_rogue();
  Lobby lobby;
  ZNetHostRelay* relay = znet_host_relay_create();
  const ZNetHostRelayInput in = host_input(&lobby);
  ASSERT_TRUE(update_until_done(relay, in)) << upnp->output();
  ZNetHostRelayStatus st{};
  znet_host_relay_status(relay, &st);
  EXPECT_STREQ(st.method, "upnp");
  EXPECT_STREQ(st.message, "Your router forwards UDP port 7777 (UPnP).");
  ASSERT_EQ(lobby.sent.size(), 1u);
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"11.9.9.1:7777\"}");
  EXPECT_NE(mappings().find("7777->10.9.0.2:7777"), std::string::npos) << mappings();
  {
    rig::InNetns ns(host);
    znet_host_relay_leave(relay);
  }
  // Asks the router itself again: leaving has to remove the mapping there, not just forget it in
  // the relay.
  EXPECT_EQ(mappings().find("7777->10.9.0.2:7777"), std::string::npos) << mappings();
  znet_host_relay_destroy(&relay);
  rogue_dev->stop();
  const std::string rogue_log = rogue_dev->output();
  // Without this check the next one would prove little, since a rogue that never heard the search
  // would log no HTTP connection either.
  EXPECT_NE(rogue_log.find("m-search from 10.9.0.2"), std::string::npos) << rogue_log;  // it did answer...
  EXPECT_EQ(rogue_log.find("http connection"), std::string::npos) << rogue_log;          // ...and was never believed
}

TEST_F(Router, NatPmpWhenTheRouterOffersNoUpnp) {
  auto pmp = start_miniupnpd(false);
  auto tshark = capture("natpmp");
  Lobby lobby;
  ZNetHostRelay* relay = znet_host_relay_create();
  const ZNetHostRelayInput in = host_input(&lobby);
  ASSERT_TRUE(update_until_done(relay, in)) << pmp->output();
  ZNetHostRelayStatus st{};
  znet_host_relay_status(relay, &st);
  EXPECT_STREQ(st.method, "nat-pmp");
  EXPECT_STREQ(st.message, "Your router forwards UDP port 7777 (NAT-PMP).");
  ASSERT_EQ(lobby.sent.size(), 1u);
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"11.9.9.1:7777\"}");
  {
    rig::InNetns ns(host);
    znet_host_relay_leave(relay);
  }
  znet_host_relay_destroy(&relay);
  ::usleep(300000);
  tshark->stop(SIGINT);
  const std::string requests = read_capture("natpmp", "udp.dstport==5351 && ip.dst==10.9.0.1", "-e udp.payload");
  // In NAT-PMP's layout this is version 0, opcode 1 (map UDP), two reserved bytes, the internal
  // and the external port, then the lifetime: 0x1e61 is 7777 and 0x1c20 is 7200 seconds. The
  // deletion below repeats the internal port with external port and lifetime zero.
  EXPECT_NE(requests.find("000100001e611e6100001c20"), std::string::npos) << requests;  // the mapping request
  EXPECT_NE(requests.find("000100001e61000000000000"), std::string::npos) << requests;  // the deletion at leave
}

TEST_F(Router, GuestProbeReportsDirectOrFail) {
  Lobby lobby;
  // A host on 10.9.0.2:7777 (advertising by override) and a guest that
  // probes it, then a guest that probes a port where nobody answers.
  ZNetHostRelay* host_relay = znet_host_relay_create();
  ZNetHostRelay* guest = znet_host_relay_create();
  Lobby host_lobby;
  setenv("ZNET_HOST_RELAY_ENDPOINT", "10.9.0.2:7777", 1);
  const ZNetHostRelayInput hin = host_input(&host_lobby);
  // is_host stays zero, which makes this relay the guest; `endpoint` is the address it probes.
  ZNetHostRelayInput gin{};
  gin.active = 1;
  gin.endpoint = "10.9.0.2:7777";
  gin.send = Lobby::send;
  gin.user = &lobby;
  ASSERT_TRUE(rig::wait_for([&] {
    rig::InNetns ns(host);
    // Host and guest are updated in the same round, so the host's side keeps running while the
    // guest waits for its answer.
    znet_host_relay_update(host_relay, &hin);
    znet_host_relay_update(guest, &gin);
    return !lobby.sent.empty();
  }));
  unsetenv("ZNET_HOST_RELAY_ENDPOINT");
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"path_report\",\"path\":\"direct\"}");

  // A silent endpoint on the router counts what reaches it.
  int sink = -1;
  {
    rig::InNetns ns(router);
    // A socket stays in the namespace it was created in, so it can be read later from outside. It
    // is non-blocking so that the counting loop at the end stops once the queue is empty.
    sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7999);
    inet_pton(AF_INET, "10.9.0.1", &a.sin_addr);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  }
  // Emptied so that the wait below sees the second report and not the "direct" one. The same guest
  // relay is kept, and the new endpoint alone makes it probe again; hence path_reports is 2
  // further down.
  lobby.sent.clear();
  gin.endpoint = "10.9.0.1:7999";
  ASSERT_TRUE(rig::wait_for([&] {
    rig::InNetns ns(host);
    znet_host_relay_update(guest, &gin);
    return !lobby.sent.empty();
  }));
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
  ZNetHostRelayStatus st{};
  znet_host_relay_status(guest, &st);
  EXPECT_STREQ(st.path, "fail");
  EXPECT_EQ(st.path_reports, 2);
  znet_host_relay_destroy(&guest);
  {
    rig::InNetns ns(host);
    znet_host_relay_destroy(&host_relay);
  }
  int probes = 0;
  char buf[128];
  while (::recv(sink, buf, sizeof(buf), 0) > 0) ++probes;
  ::close(sink);
  // Counted after the guest is destroyed, so the number is final: a probe that gets no answer
  // sends six datagrams before it reports "fail".
  EXPECT_EQ(probes, 6);
}

// The gateway's word for the external address goes into a lobby message:
// an answer that is no IPv4 address (here one that would add a field to
// the message) is not an endpoint. As with "0.0.0.0" the mapper goes on
// to NAT-PMP and STUN (neither answers here) and advertises nothing, and
// leaving still deletes the UPnP mapping it made.
TEST_F(Router, AnExternalAddressThatIsNoAddressIsNotAdvertised) {
  for (const char* external : {"11.9.9.1\",\"op\":\"kick", "0.0.0.0"}) {
    SCOPED_TRACE(external);
    auto gw = std::make_unique<rig::Process>(
        router.in({"python3", kIgd, "--ip", "10.9.0.1", "--external", external}), dir + "/igd.log");
    ASSERT_TRUE(rig::wait_for([&] { return gw->output().find("gateway listening") != std::string::npos; }));
    Lobby lobby;
    ZNetHostRelay* relay = znet_host_relay_create();
    const ZNetHostRelayInput in = host_input(&lobby);
    ASSERT_TRUE(update_until_done(relay, in)) << gw->output();
    ZNetHostRelayStatus st{};
    znet_host_relay_status(relay, &st);
    EXPECT_STREQ(st.endpoint, "");
    EXPECT_STREQ(st.method, "");
    EXPECT_STREQ(st.message, "Could not find a public address for this machine: the lobby server will relay the match.");
    // The streamed sent[0] is evaluated only if the check fails, which is when there is at least
    // one message to show.
    EXPECT_TRUE(lobby.sent.empty()) << lobby.sent[0];
    {
      rig::InNetns ns(host);
      znet_host_relay_leave(relay);
    }
    znet_host_relay_destroy(&relay);
    gw->stop();
    const std::string log = gw->output();
    EXPECT_NE(log.find("soap AddPortMapping"), std::string::npos) << log;
    EXPECT_NE(log.find("soap GetExternalIPAddress"), std::string::npos) << log;
    // The mapping was made before the address turned out to be unusable, so its removal cannot
    // depend on an endpoint having been advertised.
    EXPECT_NE(log.find("soap DeletePortMapping"), std::string::npos) << log;
  }
}

}  // namespace
