// External address discovery against our STUN responder (inside the test's
// private network): a good answer, answers that are never usable (-5
// after the time allowed), the time limits and the endpoint rules.
#include <gtest/gtest.h>

#include <string>

#include "net/znet/znet_stun.h"
#include "tests/net/znet/netns/netns_rig.h"

namespace {

// Runs the discovery calls against a Python responder started as a child process, one mode per
// block, and checks the return code and the text left in the output buffer. The config from
// local_server aims at the port the responder binds by default, so the two numbers must change
// together. Every responder here takes that same port, which is why each is confined to its own
// block.
const std::string kResponder = std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/net/znet/standins/stun_responder.py";

struct Responder {
  rig::Process p;
  Responder(const std::string& mode, const std::string& dir, uint16_t port = 3479)
      : p({"python3", kResponder, "--bind", "127.0.0.1:" + std::to_string(port), "--mode", mode, "--mapped",
           "203.0.113.9:4567"},
          dir + "/stun-" + mode + ".log") {
    // Without this wait the first request could go out before the child has bound its socket.
    rig::wait_for([&] { return p.output().find("listening") != std::string::npos; });
  }
};

ZNetExternalIpv4Config local_server(int timeout_ms = 750) {
  ZNetExternalIpv4Config c{};
  znet_external_ipv4_config_init(&c);
  c.stun_host = "127.0.0.1";
  c.stun_port = 3479;
  c.timeout_ms = timeout_ms;
  return c;
}

TEST(ZnetStunDiscovery, AnswersGoodAndBad) {
  const std::string dir = rig::scratch_dir("stun");
  char out[64];
  {
    Responder r("good", dir);
    const ZNetExternalIpv4Config c = local_server();
    ASSERT_EQ(znet_external_ipv4_discover(&c, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "203.0.113.9");
    ASSERT_EQ(znet_external_udp_endpoint_discover(&c, ":7781", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "203.0.113.9:4567");
    char small[8];
    EXPECT_EQ(znet_external_ipv4_discover(&c, small, sizeof(small)), -1);  // 11 characters do not fit
    EXPECT_EQ(znet_external_udp_endpoint_discover(&c, "127.0.0.1:0", out, sizeof(out)), -1);
  }
  for (const char* mode : {"zero", "port0", "ipv6"}) {
    Responder r(mode, dir);
    const ZNetExternalIpv4Config c = local_server(400);
    EXPECT_EQ(znet_external_ipv4_discover(&c, out, sizeof(out)), -5) << mode;
    // On the first pass the buffer still holds the endpoint from the block above, so an empty
    // string shows that the failed call cleared it.
    EXPECT_STREQ(out, "");
  }
  {
    Responder r("stale", dir);
    const ZNetExternalIpv4Config c = local_server(300);
    EXPECT_EQ(znet_external_ipv4_discover(&c, out, sizeof(out)), -4);
  }
  {
    // Nobody answers: at most two requests with the default 750 ms.
    Responder r("silent", dir);
    const ZNetExternalIpv4Config c = local_server(-3);
    EXPECT_EQ(znet_external_ipv4_discover(&c, out, sizeof(out)), -4);
    // The child is stopped before its log is read, so no later request line can be missed.
    r.p.stop();
    const std::string log = r.p.output();
    EXPECT_NE(log.find("request 1"), std::string::npos);
    EXPECT_EQ(log.find("request 3"), std::string::npos);
  }
  ZNetExternalIpv4Config nowhere = local_server();
  // Names under .invalid are reserved never to resolve, so the lookup itself has to fail.
  nowhere.stun_host = "no-such-host.invalid";
  EXPECT_EQ(znet_external_ipv4_discover(&nowhere, out, sizeof(out)), -2);
}

}  // namespace
